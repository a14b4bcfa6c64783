/*
 * Prints doubles as text in two ways: fixed at three decimals and then stripped, or as the
 * shortest digits that std::to_chars finds for an exact round trip.
 */
#include "util/numbers.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace qm::util {

std::string fmt_qty(double qty) {
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.3f", qty);
    std::string s = buf;
    if (s.find('.') != std::string::npos) {
        // The point ends the stripping, so "100.000" becomes "100." and then "100", keeping its
        // whole zeros.
        while (s.back() == '0')
            s.pop_back();
        if (s.back() == '.') s.pop_back();
    }
    if (s == "-0" || s.empty()) return "0";
    return s;
}

std::string fmt_exact(double v) {
    if (!std::isfinite(v)) return "0";
    if (v == 0) return "0";  // no "-0"
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    if (ec != std::errc()) return std::to_string(v);
    return std::string(buf, end);
}

}  // namespace qm::util
