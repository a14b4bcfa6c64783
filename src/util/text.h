// Small text helpers shared by every layer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qm::util {

std::string trim(std::string_view s);
std::string to_lower_ascii(std::string_view s);
std::string to_upper_ascii(std::string_view s);
std::vector<std::string> split(std::string_view s, char sep);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
bool iequals(std::string_view a, std::string_view b);
bool icontains(std::string_view haystack, std::string_view needle);
std::string replace_all(std::string s, std::string_view from, std::string_view to);

// HTML escaping of text for element content and attribute values.
std::string html_escape(std::string_view s);

// The slug of a name: NFKD, non-ASCII dropped, runs of other characters become "-",
// trimmed of "-", lower case, at most 40 characters, "company" when empty.
std::string slugify(std::string_view name);

// Percent-decoding of a URL component; `plus_is_space` for form bodies.
std::string url_decode(std::string_view s, bool plus_is_space);
std::string url_encode(std::string_view s);

}  // namespace qm::util
