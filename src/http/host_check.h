// The host names the server answers to, a guard against DNS rebinding: a web page on a
// name the attacker controls, pointed at this machine's address, would otherwise reach the
// server (the desktop setup wizard of a new install needs no sign-in) with the browser's
// same-origin rules on its side. The Host header of such a request names the attacker's
// name, so only known names are answered.
//
// Always answered: no Host header (not a browser), IP literals (a page on an address is on
// this server's own origin; rebinding needs a name) and "localhost". Desktop mode answers
// nothing else; cloud mode answers the configured names, or any name when none is set.
// The port, letter case and a final dot do not matter.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qm::http {

class HostAllowList {
  public:
    // `names`: host names or URLs ("https://shop.example.com/"), blanks ignored.
    HostAllowList(bool cloud, const std::vector<std::string>& names);
    bool allows(std::string_view host_header) const;

  private:
    bool any_name_ = false;
    std::vector<std::string> names_;
};

// "Host" header value -> the lower-case name without port or final dot ("" when malformed).
std::string host_name_of(std::string_view host_header);

}  // namespace qm::http
