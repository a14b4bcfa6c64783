/*
 * Packs session data into a signed cookie and unpacks it again. The signature covers the encoded
 * data and the issue time together, so changing either one breaks it. Base64url has no dot, which
 * is why splitting at dots gives exactly three parts.
 */
#include "http/signed_session.h"

#include <nlohmann/json.hpp>

#include "util/crypto.h"
#include "util/strict.h"
#include "util/text.h"

namespace qm::http {

using nlohmann::json;

std::string encode_session(std::string_view key, const json& data, int64_t now) {
    // Bytes that are not valid UTF-8 are replaced, where a plain dump would throw.
    std::string payload =
        util::base64url_encode(data.dump(-1, ' ', false, json::error_handler_t::replace));
    std::string signed_part = payload + "." + std::to_string(now);
    return signed_part + "." + util::base64url_encode(util::hmac_sha256(key, signed_part));
}

json decode_session(std::string_view key, std::string_view cookie, int64_t now, int64_t max_age) {
    json empty = json::object();
    auto parts = util::split(cookie, '.');
    if (parts.size() != 3 || parts[0].empty() || parts[2].empty()) return empty;
    std::string signed_part = parts[0] + "." + parts[1];
    std::string sig;
    if (!util::base64url_decode(parts[2], sig)) return empty;
    // Checked before the stamp and the JSON are read, so neither is parsed from a cookie with a
    // wrong signature.
    if (!util::constant_time_equal(sig, util::hmac_sha256(key, signed_part))) return empty;
    auto issued = util::parse_int(parts[1]);
    // With now = 1000 and max_age = 100, stamps from 900 to 1060 pass; the 60 ahead leaves room
    // for clocks that differ.
    if (!issued || *issued > now + 60 || now - *issued > max_age) return empty;
    std::string raw;
    if (!util::base64url_decode(parts[0], raw)) return empty;
    json data = json::parse(raw, nullptr, false);
    if (data.is_discarded() || !data.is_object()) return empty;
    return data;
}

std::optional<int64_t> session_issued_at(std::string_view cookie) {
    auto parts = util::split(cookie, '.');
    if (parts.size() != 3) return std::nullopt;
    return util::parse_int(parts[1]);
}

}  // namespace qm::http
