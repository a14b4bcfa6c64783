/*
 * Decides whether the Host header of a request names this server. The constructor reduces each
 * configured entry to a bare name, and allows() reduces the header with the same host_name_of, so
 * both sides compare in one form.
 */
#include "http/host_check.h"

#include <arpa/inet.h>

#include "util/text.h"

namespace qm::http {

namespace {

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool is_ip_literal(const std::string& name) {
    unsigned char buf[16];
    // Only an IPv6 address in brackets counts; inet_pton wants it without them.
    if (name.size() > 2 && name.front() == '[' && name.back() == ']')
        return ::inet_pton(AF_INET6, name.substr(1, name.size() - 2).c_str(), buf) == 1;
    return ::inet_pton(AF_INET, name.c_str(), buf) == 1;
}

// A configured entry: a bare name or the host part of a URL.
std::string configured_name(std::string_view entry) {
    std::string e = util::trim(entry);
    auto scheme = e.find("://");
    if (scheme != std::string::npos) {
        e = e.substr(scheme + 3);
        e = e.substr(0, e.find_first_of("/?#"));
        auto at = e.find('@');
        if (at != std::string::npos) e = e.substr(at + 1);
    }
    return host_name_of(e);
}

}  // namespace

std::string host_name_of(std::string_view host_header) {
    std::string h = util::to_lower_ascii(util::trim(host_header));
    if (!h.empty() && h.front() == '[') {
        auto close = h.find(']');
        if (close == std::string::npos) return "";
        std::string rest = h.substr(close + 1);
        if (!rest.empty() && !(rest[0] == ':' && all_digits(std::string_view(rest).substr(1))))
            return "";
        return h.substr(0, close + 1);
    }
    auto colon = h.rfind(':');
    if (colon != std::string::npos) {
        // A colon must be followed by digits alone, so "shop:" and "shop:x" are malformed and give
        // an empty name.
        if (!all_digits(std::string_view(h).substr(colon + 1))) return "";
        h.resize(colon);
    }
    if (!h.empty() && h.back() == '.') h.pop_back();
    return h;
}

HostAllowList::HostAllowList(bool cloud, const std::vector<std::string>& names) {
    for (const auto& n : names)
        for (const auto& part : util::split(n, ',')) {
            std::string name = configured_name(part);
            if (!name.empty()) names_.push_back(name);
        }
    // Evaluated after the loop, since it depends on the names kept: a list of blanks counts as
    // none.
    any_name_ = cloud && names_.empty();
}

bool HostAllowList::allows(std::string_view host_header) const {
    if (util::trim(host_header).empty()) return true;
    std::string name = host_name_of(host_header);
    // A header that is present but malformed is refused even when any name is allowed.
    if (name.empty()) return false;
    if (any_name_ || name == "localhost" || is_ip_literal(name)) return true;
    for (const auto& n : names_)
        if (n == name) return true;
    return false;
}

}  // namespace qm::http
