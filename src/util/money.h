// Money formatting and comparison: the one place that knows how amounts are shown.
#pragma once

#include <string>
#include <string_view>

namespace qm::util {

// 1234.5 -> "1,234.50"; -1234 -> "-1,234.00"; rounding half away from zero at the cent,
// as the stored binary value gives it.
std::string fmt_money(double value);
// The template filter: empty text gives "0.00", a number is formatted, anything else is
// returned unchanged.
std::string fmt_money_text(std::string_view value);

inline constexpr double kMoneyTolerance = 0.01;

}  // namespace qm::util
