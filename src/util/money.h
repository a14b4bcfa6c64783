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

// The amount rounded to the cent, half away from zero, as journal lines store it.
double round_cents(double value);
// Two decimals without grouping, for messages and audit notes: 1234.5 -> "1234.50".
std::string two_decimals(double value);

inline constexpr double kMoneyTolerance = 0.01;
// Tenders are compared with the total they pay at half a cent, both taken to the cent.
inline constexpr double kTenderTolerance = 0.005;

}  // namespace qm::util
