/*
 * Text helpers without shared state: they take views or strings and return new values. The case,
 * trimming and escaping functions look at single ASCII bytes and leave the bytes of multi-byte
 * characters alone, while fold and slugify hand the text to utf8proc for Unicode normalisation.
 * Both of those fall back to an ASCII-only treatment when utf8proc reports an error, so they give
 * a result for malformed text too.
 */
#include "util/text.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace qm::util {

namespace {
// A fixed set, unlike std::isspace, does not depend on the locale and is defined for negative char
// values.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
}  // namespace

std::string trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && is_space(s[b]))
        ++b;
    // Stopping at b keeps the length from going below zero when the text is all blanks; the result
    // is then empty.
    while (e > b && is_space(s[e - 1]))
        --e;
    return std::string(s.substr(b, e - b));
}

std::string rtrim(std::string_view s) {
    size_t e = s.size();
    while (e > 0 && is_space(s[e - 1]))
        --e;
    return std::string(s.substr(0, e));
}

std::optional<std::string> blank_to_null(std::string_view raw) {
    std::string v = trim(raw);
    if (v.empty()) return std::nullopt;
    return v;
}

std::string fold(std::string_view s) {
    // Plain ASCII folds to its lower case: the lists fold every name they search.
    if (std::all_of(s.begin(), s.end(),
                    [](char ch) { return static_cast<unsigned char>(ch) < 0x80; }))
        return to_lower_ascii(s);
    utf8proc_uint8_t* out = nullptr;
    // COMPAT with COMPOSE gives NFKC. The length is passed explicitly, so the text needs no
    // terminator. A negative result is an error, such as malformed UTF-8.
    auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(s.data()),
                          static_cast<utf8proc_ssize_t>(s.size()), &out,
                          static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPAT |
                                                         UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD));
    if (n < 0 || !out) return to_lower_ascii(s);
    // utf8proc allocates the result with malloc, so free must release it, even if building the
    // string throws.
    std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> guard(out, &std::free);
    return std::string(reinterpret_cast<const char*>(out), static_cast<size_t>(n));
}

bool valid_utf8(std::string_view s) {
    size_t i = 0, n = s.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        uint32_t cp;
        // The lead byte fixes the sequence length, and the mask keeps its payload bits. Two-byte
        // leads start at 0xC2, so their code points are at least 0x80 and need no overlong check
        // later.
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;  // a continuation byte first, 0xC0/0xC1 (overlong) or past U+10FFFF
        }
        // The sequence must fit in what is left before its bytes are read.
        if (n - i < len) return false;
        for (size_t k = 1; k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: E2 82 AC goes 2, then 130, then 8364, which is
            // U+20AC.
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms such as E0 80 80, surrogates and values past U+10FFFF can be told only
        // from the finished code point.
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

size_t utf8_length(std::string_view s) {
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::string utf8_prefix(std::string_view s, size_t chars) {
    size_t n = 0, i = 0;
    for (; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            // Breaks at the start of the next character, not at the end of the count, so the
            // continuation bytes of the last kept one stay with it: for "éa" and 1, the result is
            // the two bytes of "é".
            if (n == chars) break;
            ++n;
        }
    }
    return std::string(s.substr(0, i));
}

std::string to_lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string to_upper_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::vector<std::string> split(std::string_view s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    // Runs one step past the end to emit the last piece. Empty pieces are kept: "a,,b" gives
    // three, "a," gives two, and empty text gives one empty piece.
    for (size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == sep) {
            out.emplace_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

bool iequals(std::string_view a, std::string_view b) {
    // ASCII lowering keeps the length, so unequal sizes settle it without making copies.
    return a.size() == b.size() && to_lower_ascii(a) == to_lower_ascii(b);
}

bool icontains(std::string_view haystack, std::string_view needle) {
    // An empty needle is found in any haystack.
    return to_lower_ascii(haystack).find(to_lower_ascii(needle)) != std::string::npos;
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
    // An empty pattern matches at every position, so the loop below would not end.
    if (from.empty()) return s;
    size_t pos = 0;
    while ((pos = s.find(from, pos)) != std::string::npos) {
        s.replace(pos, from.size(), to);
        // Skips the inserted text, so replacing "a" with "aa" ends and turns "aa" into "aaaa".
        pos += to.size();
    }
    return s;
}

std::string json_for_script(std::string_view json_text) {
    std::string out;
    out.reserve(json_text.size() + 64);
    for (size_t i = 0; i < json_text.size(); ++i) {
        const char c = json_text[i];
        if (c == '<') {
            out += "\\u003c";
        } else if (c == '>') {
            out += "\\u003e";
        } else if (c == '&') {
            out += "\\u0026";
        } else if (c == '\xe2' && i + 2 < json_text.size() && json_text[i + 1] == '\x80' &&
                   (json_text[i + 2] == '\xa8' || json_text[i + 2] == '\xa9')) {
            // E2 80 A8 is U+2028 and E2 80 A9 is U+2029 in UTF-8.
            out += json_text[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
            // The loop's own step passes the third byte.
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::string html_escape(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 16);
    // One pass, so the "&" of an entity written here is not escaped again. A second call would do
    // that: "&lt;" becomes "&amp;lt;".
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string slugify(std::string_view name) {
    std::string ascii;
    utf8proc_uint8_t* mapped = nullptr;
    // Decomposition splits "é" into "e" and a combining mark; the ASCII filter below then drops
    // the mark and keeps the letter. Letters with no ASCII part vanish, so a wholly Cyrillic name
    // ends as "company".
    auto n = utf8proc_map(
        reinterpret_cast<const utf8proc_uint8_t*>(name.data()),
        static_cast<utf8proc_ssize_t>(name.size()), &mapped,
        static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPAT | UTF8PROC_DECOMPOSE));
    if (n >= 0 && mapped) {
        std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> guard(mapped, &std::free);
        for (utf8proc_ssize_t i = 0; i < n; ++i)
            if (mapped[i] < 0x80) ascii += static_cast<char>(mapped[i]);
    } else {
        // Invalid UTF-8: keep the ASCII bytes only, as the decomposition would.
        for (unsigned char c : name)
            if (c < 0x80) ascii += static_cast<char>(c);
    }
    std::string slug;
    bool pending_dash = false;
    for (char c : ascii) {
        bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (alnum) {
            // The dash is written only once another letter or digit follows, which collapses runs
            // and leaves none at either end: "Café & Bar" gives "cafe-bar".
            if (pending_dash && !slug.empty()) slug += '-';
            pending_dash = false;
            slug += c;
        } else {
            pending_dash = true;
        }
    }
    slug = to_lower_ascii(slug);
    // The cut can fall just after a dash, hence the trimming that follows it. The text is ASCII by
    // now, so no character is split.
    if (slug.size() > 40) slug.resize(40);
    while (!slug.empty() && slug.back() == '-')
        slug.pop_back();
    return slug.empty() ? "company" : slug;
}

namespace {
// Gives -1 for anything but a hex digit, which url_decode tests before combining two of them.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::string url_decode(std::string_view s, bool plus_is_space) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '+' && plus_is_space) {
            out += ' ';
        } else if (c == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 &&
                   hex_value(s[i + 2]) >= 0) {
            // "%41" gives 4 * 16 + 1 = 65, "A". The result can be any byte, NUL or malformed UTF-8
            // included.
            out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            // An incomplete or malformed escape is copied as it stands: "100%" and "%zz" come out
            // unchanged.
            out += c;
        }
    }
    return out;
}

std::string url_encode(std::string_view s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Unsigned, because a negative char shifted right would index outside the hex table.
    for (unsigned char c : s) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            // For single components, not whole URLs: "/" is encoded too. A space becomes "%20" and
            // "+" becomes "%2B", so url_decode restores the text with either setting of
            // plus_is_space.
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace qm::util
