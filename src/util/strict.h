// The one strict parser of numbers and dates that come from outside: no NaN, no infinity,
// no trailing junk, no silent truncation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qm::util {

// Decimal integer with optional sign and surrounding blanks; nullopt when anything else.
std::optional<int64_t> parse_int(std::string_view s);
// An id as people and pages write it: digits only (blanks around them allowed), no sign,
// no leading zero, no fraction, at least 1; nullopt otherwise ("+3", "03", "3.0", "0").
std::optional<int64_t> parse_positive_id(std::string_view s);
// Finite decimal number (digits, one point, optional exponent); nullopt otherwise. A
// magnitude below 1e-9 reads as 0 (see significant).
std::optional<double> parse_number(std::string_view s);
// `v`, or 0 when its magnitude is below 1e-9 (kQtyTolerance, kPostingTolerance). No
// quantity, amount or tip is that small, and a 1e-320 would pass a "more than zero" check
// while the ledger posts nothing below 1e-9: read as 0, it is refused as zero is.
double significant(double v);

struct Date {
    int year = 0, month = 0, day = 0;
    std::string iso() const;  // "YYYY-MM-DD"
    friend bool operator==(const Date&, const Date&) = default;
};
// Exactly "YYYY-MM-DD" naming a real calendar day; nullopt otherwise.
std::optional<Date> parse_iso_date(std::string_view s);

}  // namespace qm::util
