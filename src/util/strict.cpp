/*
 * Turns outside text into integers, ids, doubles and dates, answering nullopt rather than a partly
 * read value. The number parsers trim first, then require from_chars to consume the text to its
 * end; the date parser does not trim. Doubles leave through significant(), which reads tiny
 * magnitudes as 0.
 */
#include "util/strict.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "util/money.h"
#include "util/text.h"

namespace qm::util {

std::optional<int64_t> parse_int(std::string_view raw) {
    std::string s = trim(raw);
    if (s.empty()) return std::nullopt;
    const char* b = s.data();
    const char* e = b + s.size();
    if (*b == '+') ++b;
    if (b == e) return std::nullopt;
    int64_t v = 0;
    auto [p, ec] = std::from_chars(b, e, v);
    // Overflow sets ec, while junk as in "12x" leaves p short of the end.
    if (ec != std::errc() || p != e) return std::nullopt;
    return v;
}

std::optional<int64_t> parse_positive_id(std::string_view raw) {
    const std::string s = trim(raw);
    // A first digit of 1 to 9 rules out signs, leading zeros and zero itself.
    if (s.empty() || s.front() < '1' || s.front() > '9') return std::nullopt;
    for (char c : s)
        if (c < '0' || c > '9') return std::nullopt;
    int64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // With digits only, what can still fail here is a value too large for int64_t.
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

std::optional<double> parse_number(std::string_view raw) {
    std::string s = trim(raw);
    if (s.empty()) return std::nullopt;
    // Only plain decimal notation: from_chars would also take "inf" and "nan".
    size_t i = 0;
    if (s[i] == '+' || s[i] == '-') ++i;
    size_t digits = 0, points = 0;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (c >= '0' && c <= '9') {
            ++digits;
        } else if (c == '.') {
            if (++points > 1) return std::nullopt;
        } else if (c == 'e' || c == 'E') {
            break;
        } else {
            return std::nullopt;
        }
    }
    // Refuses ".", "-" and "e5"; "5." and ".5" pass.
    if (digits == 0) return std::nullopt;
    if (i < s.size()) {  // exponent
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        if (i == s.size()) return std::nullopt;
        for (; i < s.size(); ++i)
            if (s[i] < '0' || s[i] > '9') return std::nullopt;
    }
    const char* b = s.data();
    // from_chars takes a leading minus but no plus.
    if (*b == '+') ++b;
    double v = 0;
    auto [p, ec] = std::from_chars(b, s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
    return significant(v);
}

double significant(double v) {
    // A magnitude equal to the tolerance is kept, and a tiny negative becomes plain 0.
    return std::fabs(v) < kQtyTolerance ? 0.0 : v;
}

std::string Date::iso() const {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, month, day);
    return buf;
}

std::optional<Date> parse_iso_date(std::string_view s) {
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
    auto num = [&](size_t pos, size_t len) {
        int v = 0;
        for (size_t i = pos; i < pos + len; ++i)
            v = v * 10 + (s[i] - '0');
        return v;
    };
    Date d{num(0, 4), num(5, 2), num(8, 2)};
    // The month must be in range before it indexes days[] below.
    if (d.year < 1 || d.month < 1 || d.month > 12 || d.day < 1) return std::nullopt;
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // So 2000 is a leap year and 1900 is not: 2000-02-29 passes, 1900-02-29 is refused.
    bool leap = (d.year % 4 == 0 && d.year % 100 != 0) || d.year % 400 == 0;
    int max = days[d.month - 1] + (d.month == 2 && leap ? 1 : 0);
    if (d.day > max) return std::nullopt;
    return d;
}

}  // namespace qm::util
