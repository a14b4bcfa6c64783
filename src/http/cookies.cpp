/*
 * Turns a Cookie request header into a map and builds the value of a Set-Cookie response header
 * from a name, a value and options.
 */
#include "http/cookies.h"

#include "util/text.h"

namespace qm::http {

std::map<std::string, std::string> parse_cookies(std::string_view header) {
    std::map<std::string, std::string> out;
    for (const auto& part : util::split(header, ';')) {
        auto eq = part.find('=');
        // The first equals sign divides the pair, so "a=b=c" gives a the value "b=c".
        if (eq == std::string::npos) continue;
        std::string name = util::trim(std::string_view(part).substr(0, eq));
        std::string value = util::trim(std::string_view(part).substr(eq + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // emplace leaves an existing entry alone, which is what keeps the first of repeated names.
        if (!name.empty()) out.emplace(name, value);
    }
    return out;
}

std::string set_cookie_header(std::string_view name, std::string_view value,
                              const CookieOptions& o) {
    std::string h = std::string(name) + "=" + std::string(value) + "; Path=" + o.path;
    if (o.max_age >= 0) {
        h += "; Max-Age=" + std::to_string(o.max_age);
        // A past date deletes the cookie in clients that ignore Max-Age.
        if (o.max_age == 0) h += "; Expires=Thu, 01 Jan 1970 00:00:00 GMT";
    }
    if (o.http_only) h += "; HttpOnly";
    if (o.secure) h += "; Secure";
    if (!o.same_site.empty()) h += "; SameSite=" + o.same_site;
    return h;
}

}  // namespace qm::http
