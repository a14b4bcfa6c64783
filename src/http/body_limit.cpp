/*
 * Picks the body cap for a request path and judges the declared Content-Length against it, before
 * any of the body needs to be read.
 */
#include "http/body_limit.h"

#include "util/text.h"

namespace qm::http {

uint64_t body_cap(std::string_view path) {
    if (path == "/cloud/backup") return kCapCloudBackup;
    if (path == "/settings/backup/restore") return kCapRestore;
    // Has to come before the general "/g/" test, which also matches these paths and would cut
    // avatars to 256 KiB.
    if (path.starts_with("/g/") && path.ends_with("/profile/avatar")) return kCapGuestAvatar;
    if (path.starts_with("/api/") || path.starts_with("/g/") || path.starts_with("/fnb/menu/") ||
        path.starts_with("/internal/guest-sms/"))
        return kCapApi;
    return kCapDefault;
}

DeclaredLength check_declared_length(bool present, std::string_view value, uint64_t cap) {
    if (!present) return DeclaredLength::Absent;
    std::string v = util::trim(value);
    if (v.empty()) return DeclaredLength::Invalid;
    for (char c : v)
        if (c < '0' || c > '9') return DeclaredLength::Invalid;
    // The largest 19-digit number is below 2^64, so stoull cannot overflow. Leading zeros count as
    // digits too.
    if (v.size() > 19) return DeclaredLength::TooLarge;
    uint64_t n = std::stoull(v);
    return n > cap ? DeclaredLength::TooLarge : DeclaredLength::Ok;
}

DeclaredLength check_declared_lengths(const std::vector<std::string>& values, bool chunked,
                                      uint64_t cap) {
    if (values.empty()) return DeclaredLength::Absent;
    // Checked after the empty case, so a chunked request without a length is Absent, not Invalid.
    if (chunked) return DeclaredLength::Invalid;
    for (const auto& v : values)
        if (util::trim(v) != util::trim(values.front())) return DeclaredLength::Invalid;
    return check_declared_length(true, values.front(), cap);
}

}  // namespace qm::http
