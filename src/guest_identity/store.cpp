/*
 * Opens the guest identity database and supplies what the sign-in and outbox code builds on: the
 * schema, the secret key, the clock and the token checks. A Store holds only settings, a path and
 * a clock; connect() returns a new connection each time and creates or upgrades the file when its
 * schema is incomplete. Which files this process has prepared is shared by all Stores, under one
 * mutex. Times are kept as UTC text of fixed width, so SQL can compare them as strings, and key()
 * takes its value from the configured secret or else from a key file it creates on first need.
 */
#include "guest_identity/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>

#include "storage/connection.h"
#include "util/crypto.h"
#include "util/text.h"

namespace qm::guest_identity {

namespace fs = std::filesystem;

namespace {

// Each statement has IF NOT EXISTS, so the script can run again on a complete or half-built file.
// The UNIQUE columns carry rules of the flow: one customer per phone, one session per token digest
// and one outbox message per challenge.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS guest_customer(
  id TEXT PRIMARY KEY,
  phone_e164 TEXT NOT NULL UNIQUE,
  phone_last4 TEXT NOT NULL,
  display_name TEXT NOT NULL DEFAULT '',
  email TEXT,
  birthday TEXT,
  language TEXT NOT NULL DEFAULT 'tk',
  marketing_consent INTEGER NOT NULL DEFAULT 0 CHECK (marketing_consent IN (0, 1)),
  avatar_webp BLOB,
  avatar_etag TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now')),
  last_login_at TEXT);
CREATE TABLE IF NOT EXISTS guest_session(
  id INTEGER PRIMARY KEY,
  customer_id TEXT NOT NULL REFERENCES guest_customer(id) ON DELETE CASCADE,
  token_hash TEXT NOT NULL UNIQUE,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  expires_at TEXT NOT NULL,
  revoked_at TEXT);
CREATE INDEX IF NOT EXISTS ix_guest_session_customer ON guest_session(customer_id, expires_at);
CREATE TABLE IF NOT EXISTS guest_otp_challenge(
  id TEXT PRIMARY KEY,
  phone_e164 TEXT NOT NULL,
  purpose TEXT NOT NULL DEFAULT 'signin' CHECK (purpose = 'signin'),
  code_digest TEXT NOT NULL,
  browser_binding_hash TEXT,
  language TEXT NOT NULL DEFAULT 'tk',
  status TEXT NOT NULL DEFAULT 'pending'
    CHECK (status IN ('pending', 'verified', 'expired', 'locked')),
  attempts INTEGER NOT NULL DEFAULT 0,
  max_attempts INTEGER NOT NULL DEFAULT 5,
  created_at TEXT NOT NULL,
  expires_at TEXT NOT NULL,
  resend_after TEXT NOT NULL,
  verified_at TEXT);
CREATE INDEX IF NOT EXISTS ix_guest_otp_phone_created ON guest_otp_challenge(phone_e164, created_at);
CREATE TABLE IF NOT EXISTS guest_sms_outbox(
  id INTEGER PRIMARY KEY,
  challenge_id TEXT NOT NULL UNIQUE REFERENCES guest_otp_challenge(id) ON DELETE CASCADE,
  destination_e164 TEXT NOT NULL,
  body TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'queued' CHECK (status IN ('queued', 'leased', 'sent', 'failed')),
  attempt_count INTEGER NOT NULL DEFAULT 0,
  available_at TEXT NOT NULL,
  leased_until TEXT,
  lease_token_hash TEXT,
  provider_ref TEXT,
  last_error TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now')),
  sent_at TEXT);
CREATE INDEX IF NOT EXISTS ix_guest_sms_outbox_claim ON guest_sms_outbox(status, available_at, id);
CREATE TABLE IF NOT EXISTS guest_saved_address(
  id INTEGER PRIMARY KEY,
  customer_id TEXT NOT NULL REFERENCES guest_customer(id) ON DELETE CASCADE,
  label TEXT NOT NULL,
  address TEXT NOT NULL,
  latitude REAL CHECK (latitude IS NULL OR latitude BETWEEN -90 AND 90),
  longitude REAL CHECK (longitude IS NULL OR longitude BETWEEN -180 AND 180),
  is_default INTEGER NOT NULL DEFAULT 0 CHECK (is_default IN (0, 1)),
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now')));
CREATE INDEX IF NOT EXISTS ix_guest_address_customer
  ON guest_saved_address(customer_id, is_default DESC, id);
-- The claim walks the queue in id order and the expiry sweep reads pending challenges by
-- expiry: with thousands waiting, each claim then costs what the first did.
CREATE INDEX IF NOT EXISTS ix_guest_sms_outbox_queue ON guest_sms_outbox(status, id);
CREATE INDEX IF NOT EXISTS ix_guest_otp_status_expires ON guest_otp_challenge(status, expires_at);
)sql";

// A table added to kSchema belongs here too, or schema_ready() would not miss it in an existing
// file.
const char* const kTables[] = {"guest_customer", "guest_session", "guest_otp_challenge",
                               "guest_sms_outbox", "guest_saved_address"};

bool has_column(storage::Db& c, const char* table, const char* column) {
    auto s = c.prepare("SELECT 1 FROM pragma_table_info(?) WHERE name = ?");
    s.bind_all(table, column);
    return s.step();
}

// Only reads, so it can run on every connect(). Besides the tables it looks for later additions,
// which sends an older file with all five tables through upkeep() again.
bool schema_ready(storage::Db& c) {
    for (const char* t : kTables)
        if (!c.scalar_i64("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", t))
            return false;
    return has_column(c, "guest_customer", "avatar_webp") &&
           has_column(c, "guest_customer", "avatar_etag") &&
           has_column(c, "guest_otp_challenge", "browser_binding_hash") &&
           c.scalar_i64("SELECT 1 FROM sqlite_master WHERE name = 'ix_guest_sms_outbox_queue'");
}

// Called with upkeep_mutex() held. The ALTER statements are needed because CREATE TABLE IF NOT
// EXISTS skips an existing table, whatever columns it lacks. The added columns allow NULL, so old
// rows stay valid.
void upkeep(storage::Db& c) {
    // A file of an earlier release lacks the later columns; the tables it has stay.
    for (const char* t : kTables)
        if (c.scalar_i64("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", t)) {
            if (std::string_view(t) == "guest_customer") {
                if (!has_column(c, t, "avatar_webp"))
                    c.exec("ALTER TABLE guest_customer ADD COLUMN avatar_webp BLOB");
                if (!has_column(c, t, "avatar_etag"))
                    c.exec("ALTER TABLE guest_customer ADD COLUMN avatar_etag TEXT");
            }
            if (std::string_view(t) == "guest_otp_challenge" &&
                !has_column(c, t, "browser_binding_hash"))
                c.exec("ALTER TABLE guest_otp_challenge ADD COLUMN browser_binding_hash TEXT");
        }
    c.exec(kSchema);
}

// Guards ready_files() and the schema work among the threads of this process. As a local static it
// is built on first use, so it is ready even for a Store used during static initialization.
std::mutex& upkeep_mutex() {
    static std::mutex m;
    return m;
}
std::set<std::string>& ready_files() {
    static std::set<std::string> s;
    return s;
}

// `ok` separates a file that cannot be opened from an empty one, since both return "". key() stops
// on the first and writes a new key over the second.
std::string read_all(const std::string& path, bool& ok) {
    std::ifstream in(path, std::ios::binary);
    ok = static_cast<bool>(in);
    if (!ok) return {};
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes a fresh key into `path`, created exclusively with mode 0600 (or, `replace`, over
// a blank file). False when another process created the file first.
bool write_fresh_key(const std::string& path, bool replace, std::string& text) {
    // The trailing newline is part of the file only: callers trim before hashing, so the key made
    // now equals the one read back later.
    text = util::random_hex(32) + "\n";
    if (replace) {
        // The blank file is replaced by a new one, never written through, so its old mode
        // cannot leave the key readable by others.
        const std::string tmp = path + ".new-" + util::random_hex(6);
        const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd < 0) throw std::runtime_error("cannot create the guest identity key file");
        const bool wrote = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
        ::close(fd);
        // The rename swaps the file in one step, so a reader finds either the blank file or the
        // complete key. On failure the temporary file is removed.
        if (!wrote || ::rename(tmp.c_str(), path.c_str()) != 0) {
            ::unlink(tmp.c_str());
            throw std::runtime_error("cannot write the guest identity key file");
        }
        return true;
    }
    // O_EXCL lets one creator win. For the loser EEXIST is not an error: it gets false, and its
    // `text` must not be used as the key.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
        if (errno == EEXIST) return false;
        throw std::runtime_error("cannot create the guest identity key file");
    }
    const bool wrote = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ::close(fd);
    if (!wrote) throw std::runtime_error("cannot write the guest identity key file");
    return true;
}

}  // namespace

// Token, secret and test code are copied as configured; Store trims or checks them when they are
// read.
Settings settings_of(const app::Config& config) {
    Settings s;
    s.data_dir = config.data;
    s.cloud = config.cloud;
    s.accounts = config.guest_accounts;
    s.required = config.guest_account_required;
    s.mobile_prefixes = config.tm_mobile_prefixes;
    s.otp_test_code = config.guest_otp_test_code;
    s.gateway_token = config.sms_gateway_token;
    s.secret = config.guest_identity_secret;
    return s;
}

// The path is built from settings_, because the parameter has been moved from by then; this relies
// on settings_ being declared before path_. An empty clock means the system clock.
Store::Store(Settings settings, Clock clock)
    : settings_(std::move(settings)),
      path_((fs::path(settings_.data_dir) / kIdentityFile).string()),
      clock_(std::move(clock)) {}

storage::Db Store::connect() const {
    storage::Db c = storage::connect(path_);
    bool known = false;
    {
        std::lock_guard lock(upkeep_mutex());
        known = ready_files().count(path_) > 0;
    }
    // The usual path does no schema work under the mutex. A known file is still checked, because
    // it may have been deleted or replaced while the process runs.
    if (known && schema_ready(c)) return c;
    std::lock_guard lock(upkeep_mutex());
    // Asked again under the mutex: another thread may have finished the upkeep while this one
    // waited.
    if (!schema_ready(c)) {
        upkeep(c);
        // Owner only: the file holds every guest's phone and sessions. A failure to narrow
        // it leaves the file as the system made it.
        for (const char* suffix : {"", "-wal", "-shm"})
            (void)::chmod((path_ + suffix).c_str(), 0600);
    }
    ready_files().insert(path_);
    return c;
}

// Gives a code only outside cloud mode and only for exactly six ASCII digits. Nothing is trimmed,
// so " 123456" with its seven characters counts as not set.
std::string Store::development_otp_code() const {
    if (settings_.cloud) return "";
    const std::string& code = settings_.otp_test_code;
    if (code.size() != 6) return "";
    for (char ch : code)
        if (ch < '0' || ch > '9') return "";
    return code;
}

// The length is measured after trimming: 31 characters and a blank still give "", which callers
// treat as no gateway.
std::string Store::gateway_token() const {
    std::string t = util::trim(settings_.gateway_token);
    return t.size() >= 32 ? t : std::string();
}

bool Store::gateway_configured() const {
    return !gateway_token().empty() || !development_otp_code().empty();
}

// A configured secret wins, and the key file is then neither read nor created. Hashing gives 32
// bytes whatever the length of the source. A different secret or a new file means a different key.
std::string Store::key() const {
    const std::string env = util::trim(settings_.secret);
    if (!env.empty()) return util::sha256(env);
    const std::string file = (fs::path(settings_.data_dir) / kSecretFile).string();
    for (int round = 0; round < 3; ++round) {
        std::error_code ec;
        // With `ec` a failed lookup does not throw but counts as absent; the exclusive create
        // below then reports the real error.
        if (fs::exists(file, ec)) {
            bool ok = false;
            const std::string text = util::trim(read_all(file, ok));
            if (!ok) throw std::runtime_error("the guest identity key file cannot be read");
            // A file of nothing but whitespace counts as blank too, and gets a fresh key instead
            // of the digest of an empty text.
            if (!text.empty()) return util::sha256(text);
            std::string fresh;
            write_fresh_key(file, true, fresh);
            return util::sha256(util::trim(fresh));
        }
        std::string fresh;
        if (write_fresh_key(file, false, fresh)) return util::sha256(util::trim(fresh));
        // Another process created it at that moment: its content is the key.
    }
    throw std::runtime_error("the guest identity key file cannot be settled");
}

// Whole seconds, as the stored text has no fractions; a time written and parsed back compares
// equal.
std::chrono::sys_seconds Store::now() const {
    if (clock_) return clock_();
    return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
}

// A negative offset gives a time in the past: now_text(-100) is 100 seconds ago.
std::string Store::now_text(int64_t offset_seconds) const {
    return time_text(now() + std::chrono::seconds(offset_seconds));
}

// Same UTC format as SQLite's datetime('now'), so both kinds of value can be compared in one
// query. Zero gives "1970-01-01 00:00:00".
std::string time_text(std::chrono::sys_seconds t) {
    const std::time_t tt = t.time_since_epoch().count();
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

std::optional<std::chrono::sys_seconds> parse_time_text(std::string_view text) {
    std::tm tm{};
    const std::string s(text);
    const char* end = strptime(s.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
    // Text left over after the seconds, such as a "Z", is refused as well as text that does not
    // match.
    if (!end || *end) return std::nullopt;
    return std::chrono::sys_seconds(std::chrono::seconds(timegm(&tm)));
}

// Plain SHA-256 as 64 hex characters, without key(), so the same token gives the same digest in
// any Store.
std::string token_digest(std::string_view token) {
    return util::to_hex(util::sha256(token));
}

// Both bounds are inclusive. The alphabet is that of URL-safe Base64 without the "=" padding.
bool url_safe_token(std::string_view s, size_t min, size_t max) {
    if (s.size() < min || s.size() > max) return false;
    for (char ch : s)
        if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
              ch == '_' || ch == '-'))
            return false;
    return true;
}

// Upper-case digits are refused, so an id has one accepted spelling.
bool hex32(std::string_view s) {
    if (s.size() != 32) return false;
    for (char ch : s)
        if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'))) return false;
    return true;
}

}  // namespace qm::guest_identity
