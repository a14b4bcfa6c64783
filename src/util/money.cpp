/*
 * Turns amounts into text through snprintf's two-decimal rounding, adds thousands commas for
 * display, and passes text input through parse_number before it is formatted.
 */
#include "util/money.h"

#include <cmath>
#include <cstdio>

#include "util/strict.h"
#include "util/text.h"

namespace qm::util {

std::string fmt_money(double value) {
    if (!std::isfinite(value)) return std::isnan(value) ? "nan" : (value > 0 ? "inf" : "-inf");
    // Room for every finite double: 1e308 has 309 digits before the point.
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.2f", value);
    std::string s = buf;
    bool neg = !s.empty() && s[0] == '-';
    // The sign comes off before grouping so that only digits are counted; "-123" would otherwise
    // become "-,123".
    if (neg) s.erase(0, 1);
    size_t point = s.find('.');
    std::string whole = s.substr(0, point), frac = s.substr(point);
    std::string grouped;
    for (size_t i = 0; i < whole.size(); ++i) {
        // For "1234" three digits remain at i = 1, giving "1,234"; testing i keeps a comma from
        // leading "123".
        if (i && (whole.size() - i) % 3 == 0) grouped += ',';
        grouped += whole[i];
    }
    // "-0.00" reads as a debt of nothing: show it as zero.
    if (neg && grouped == "0" && frac == ".00") neg = false;
    return (neg ? "-" : "") + grouped + frac;
}

double round_cents(double value) {
    return std::round(value * 100.0) / 100.0;
}

std::string two_decimals(double value) {
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.2f", value);
    return buf;
}

std::string fmt_money_text(std::string_view value) {
    std::string t = trim(value);
    if (t.empty()) return "0.00";
    if (auto v = parse_number(t)) return fmt_money(*v);
    // The caller's text goes back with its blanks, not the trimmed copy.
    return std::string(value);
}

}  // namespace qm::util
