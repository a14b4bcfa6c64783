// The signed-cookie session: the session data travels in the cookie itself, as
// base64url(JSON) "." issue-time "." base64url(HMAC-SHA256(key, first two parts)).
// A cookie whose signature does not match, whose stamp is older than the lifetime, or
// that does not parse is an empty session.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace qm::http {

std::string encode_session(std::string_view key, const nlohmann::json& data, int64_t now);
// An object: the session data, or an empty object when the cookie is not valid.
nlohmann::json decode_session(std::string_view key, std::string_view cookie, int64_t now,
                              int64_t max_age);
// The issue time of a cookie's stamp, when it has one; the signature is decode_session's to
// check.
std::optional<int64_t> session_issued_at(std::string_view cookie);

}  // namespace qm::http
