// Quantities and other plain numbers as text. Two needs, two functions: a person reading a
// message wants a short quantity ("0.8", not the 0.7999999999999998 that sums of parts
// give), while a form field that is typed back must hold exactly the stored number.
// Money has its own formatting in util/money.h.
#pragma once

#include <string>

namespace qm::util {

// A quantity for reading: three decimals, then trailing zeros and a trailing point removed;
// "0" when nothing is left (0.7999999999999998 gives "0.8", 2.0 gives "2", -0.0001 "0").
std::string fmt_qty(double qty);

// The shortest plain decimal text that reads back as the same number ("0.018",
// "1234567.5"), never an exponent; "0" for zero (no "-0") and for NaN and infinities.
std::string fmt_exact(double v);

}  // namespace qm::util
