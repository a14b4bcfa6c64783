// The guest identity store: one database of guest accounts, sessions, sign-in code
// challenges, saved addresses and the SMS outbox, shared by every company of the
// deployment and separate from every company database. A company only ever records a
// guest's opaque id.
//
// A Store names the file, the deployment's guest settings and the clock; it keeps no
// connection. Every operation opens its own connection (connect()) and closes it, so one
// Store may be shared by every request thread. The schema upkeep of a file runs once per
// process under one lock; later connections only test that the schema is ready.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/config.h"
#include "storage/db.h"

namespace qm::guest_identity {

inline constexpr const char* kIdentityCookie = "quillmar_guest_identity";
inline constexpr long kIdentityCookieMaxAge = 2592000;  // 30 days, also a session's life
inline constexpr const char* kOtpBrowserCookie = "quillmar_guest_otp";
inline constexpr int kOtpTtlSeconds = 300;
inline constexpr int kOtpResendSeconds = 60;
inline constexpr int kOtpMaxAttempts = 5;
inline constexpr int kOtpPhoneHourlyLimit = 5;
inline constexpr int kMaxSavedAddresses = 12;
inline constexpr int kSmsMaxAttempts = 5;
inline constexpr const char* kIdentityFile = "guest_identity.db";
inline constexpr const char* kSecretFile = ".guest_identity_secret";

// What the deployment set for guest accounts.
struct Settings {
    std::string data_dir;
    bool cloud = false;
    bool accounts = false;
    bool required = false;
    std::string mobile_prefixes = "6,71,72";
    std::string otp_test_code;  // as set; development_otp_code() says whether it counts
    std::string gateway_token;
    std::string secret;  // the key's text from the environment, "" for the key file
};
Settings settings_of(const app::Config& config);

// A refusal of the identity flow: a stable code and, where useful, seconds to wait.
class IdentityError : public std::runtime_error {
  public:
    explicit IdentityError(std::string code, int retry_after = 0)
        : std::runtime_error(code), code_(std::move(code)), retry_after_(retry_after) {}
    const std::string& code() const { return code_; }
    int retry_after() const { return retry_after_; }

  private:
    std::string code_;
    int retry_after_;
};

using Clock = std::function<std::chrono::sys_seconds()>;

class Store {
  public:
    explicit Store(Settings settings, Clock clock = {});

    const Settings& settings() const { return settings_; }
    const std::string& path() const { return path_; }

    // An open connection with the schema ready. Throws storage::DbError when the file
    // cannot be opened.
    storage::Db connect() const;

    bool accounts_enabled() const { return settings_.accounts; }
    bool accounts_required() const { return settings_.accounts && settings_.required; }
    // The fixed development code: exactly six digits, and never in cloud mode; else "".
    std::string development_otp_code() const;
    // The gateway token when it is at least 32 characters after trimming, else "".
    std::string gateway_token() const;
    bool gateway_configured() const;

    // The 32-byte identity key (raw): from the setting, else from the key file, which is
    // created (exclusively, mode 0600) when missing or blank. Throws std::runtime_error
    // when an existing file cannot be read.
    std::string key() const;

    std::chrono::sys_seconds now() const;
    // A time as the database's own "now" writes it: "YYYY-MM-DD HH:MM:SS" in UTC.
    std::string now_text(int64_t offset_seconds = 0) const;

  private:
    Settings settings_;
    std::string path_;
    Clock clock_;
};

std::string time_text(std::chrono::sys_seconds t);
// The seconds of a time text written by time_text (nullopt when it is not one).
std::optional<std::chrono::sys_seconds> parse_time_text(std::string_view text);

// Plain SHA-256 of a token's ASCII text, as lowercase hex.
std::string token_digest(std::string_view token);
// Whether `s` is `min` to `max` characters of the URL-safe base64 alphabet.
bool url_safe_token(std::string_view s, size_t min, size_t max);
// Whether `s` is 32 lowercase hexadecimal characters.
bool hex32(std::string_view s);

}  // namespace qm::guest_identity
