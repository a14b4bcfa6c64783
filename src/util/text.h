// Small text helpers shared by every layer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::util {

std::string trim(std::string_view s);
std::string rtrim(std::string_view s);
// Trimmed text, or none when nothing is left (optional columns stored as NULL).
std::optional<std::string> blank_to_null(std::string_view raw);
std::string to_lower_ascii(std::string_view s);
std::string to_upper_ascii(std::string_view s);
std::vector<std::string> split(std::string_view s, char sep);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
bool iequals(std::string_view a, std::string_view b);
bool icontains(std::string_view haystack, std::string_view needle);
std::string replace_all(std::string s, std::string_view from, std::string_view to);

// UTF-8: whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing
// above U+10FFFF); the number of characters (code points); the first `chars` characters,
// never cut inside one.
bool valid_utf8(std::string_view s);
size_t utf8_length(std::string_view s);
std::string utf8_prefix(std::string_view s, size_t chars);

// The folded form of text for comparisons and "contains" searches: NFKC (so wide and
// compatibility forms read as their plain letters) and Unicode case folding, which SQLite's
// ASCII lower() and NOCASE lack for Turkmen and Russian. Text that is not UTF-8 gets ASCII
// lower case only.
std::string fold(std::string_view s);

// HTML escaping of text for element content and attribute values.
std::string html_escape(std::string_view s);
// JSON text made safe inside an HTML <script> element: "<", ">", "&" and the line
// separators U+2028 and U+2029 written as \u escapes (the same value to a JSON reader), so
// no merchant text can close the element or open a comment.
std::string json_for_script(std::string_view json_text);

// The slug of a name: NFKD, non-ASCII dropped, runs of other characters become "-",
// trimmed of "-", lower case, at most 40 characters, "company" when empty.
std::string slugify(std::string_view name);

// Percent-decoding of a URL component; `plus_is_space` for form bodies.
std::string url_decode(std::string_view s, bool plus_is_space);
std::string url_encode(std::string_view s);

}  // namespace qm::util
