// Cookie header parsing and Set-Cookie building (the HTTP library has neither).
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace qm::http {

// name -> value of a Cookie request header; the first of repeated names wins; malformed
// pairs are skipped.
std::map<std::string, std::string> parse_cookies(std::string_view header);

struct CookieOptions {
    long max_age = -1;  // seconds; -1 = session cookie; 0 = delete
    std::string path = "/";
    bool http_only = true;
    bool secure = false;
    std::string same_site = "Lax";
};
std::string set_cookie_header(std::string_view name, std::string_view value,
                              const CookieOptions& o);

}  // namespace qm::http
