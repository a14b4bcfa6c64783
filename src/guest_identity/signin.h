// Phone sign-in by one-time code: the phone rules, the code challenge (request, resend,
// verify), sessions and form tokens.
//
// A code exists in clear only inside its outbox message until that is sent, used or ended;
// the challenge keeps a keyed digest of it. A challenge is bound to the browser that asked
// for it (the digest of a token in that browser's cookie), so a code read off another
// screen cannot be entered elsewhere. Sessions are stored as digests of their tokens and
// are never extended. Every write of the flow runs in one immediate transaction, so the
// resend spacing, the hourly count and the attempt counter hold under concurrent requests,
// and every refusal of verify still commits the attempt it counted.
//
// Thread-safety: plain functions over a Store; each opens its own connection.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "guest_identity/store.h"

namespace qm::guest_identity {

// "+993" and the 8 national digits; IdentityError "invalid_phone" otherwise.
std::string normalize_turkmen_mobile(std::string_view raw, std::string_view prefixes);
// "+993 •• •• " and the last four digits.
std::string mask_phone(std::string_view e164);

struct OtpStart {
    std::string challenge_id, browser_token, masked_phone;
    int expires_in = kOtpTtlSeconds;
};
// Errors: "sms_unavailable", "invalid_phone", "otp_too_soon" (with the seconds left),
// "otp_rate_limited" (3600).
OtpStart request_otp(const Store& store, std::string_view phone, std::string_view language);
// "otp_expired" unless the challenge is pending and bound to this browser, then as
// request_otp for its phone.
OtpStart resend_otp(const Store& store, std::string_view challenge_id, std::string_view language,
                    std::string_view browser_token);

struct SignedIn {
    std::string session_token;
    nlohmann::json customer;  // the guest record (never the avatar's bytes)
};
// Errors: "otp_invalid", "otp_expired", "otp_locked".
SignedIn verify_otp(const Store& store, std::string_view challenge_id, std::string_view code,
                    std::string_view language, std::string_view browser_token);

// The display state of a pending challenge (challenge_id, masked_phone, expires_at,
// resend_after); nothing for one that ended (an expired one is retired here).
std::optional<nlohmann::json> challenge_summary(const Store& store, std::string_view challenge_id);

// The guest of a live session, or nothing; a malformed token reads nothing.
std::optional<nlohmann::json> customer_for_session(const Store& store, std::string_view token);
// The form token of a session for one scope (a storefront's slug): 64 hex characters, ""
// for a malformed session token.
std::string csrf_token(const Store& store, std::string_view session_token, std::string_view scope);
bool csrf_valid(const Store& store, std::string_view session_token, std::string_view scope,
                std::string_view supplied);
void revoke_session(const Store& store, std::string_view session_token);

// The guest record of `id` read on `c` (nothing when there is none).
std::optional<nlohmann::json> customer_record(storage::Db& c, std::string_view id);

}  // namespace qm::guest_identity
