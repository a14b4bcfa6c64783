// Unit conversion for recipe quantities.
//
// A recipe row may be typed in a unit other than the ingredient's stock unit (18 g of beans
// stocked in kg); it is stored in the stock unit, because every draw from lots counts in
// that unit. Only a few units convert, and only within their family: mass (g, kg), volume
// (ml, l) and count (pcs). The `category` column of the `uom` table is descriptive and
// never decides convertibility: "bottle" or "dozen" stay what they are.
//
// Unit codes are matched after trimming and lower-casing, so "KG" typed is "kg".
//
// Thread-safety: pure functions over a constant table.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::inventory {

// A conversion that cannot be made. `what()` is the plain text ("unknown unit: cup",
// "cannot convert ml to kg (different kinds of unit)"); `kind` and `unit` let a page show
// its own translated message.
class UnitError : public std::invalid_argument {
  public:
    enum class Kind { unknown_unit, different_kinds };
    UnitError(Kind kind, std::string unit, const std::string& message)
        : std::invalid_argument(message), kind_(kind), unit_(std::move(unit)) {}
    Kind kind() const { return kind_; }
    // The offending unit as the caller gave it: the unknown one, or the from-unit.
    const std::string& unit() const { return unit_; }

  private:
    Kind kind_;
    std::string unit_;
};

// "mass", "volume" or "count"; none for a unit outside the conversion table.
std::optional<std::string> uom_category(std::string_view code);

// `qty` expressed in `from` converted into `to`. Fails with UnitError when either unit is
// outside the table (naming the from-unit first when both are) or when the two belong to
// different families. The result is not range-checked: a caller storing it tests it.
double convert_to_stock_uom(double qty, std::string_view from, std::string_view to);

// The units a recipe row may be typed in for an ingredient stocked in `stock_uom`: every
// unit of its family in table order (g, kg; ml, l; pcs), or nothing when the stock unit
// does not convert (the row is then typed in the stock unit, one to one).
std::vector<std::string> recipe_uom_choices(std::string_view stock_uom);

}  // namespace qm::inventory
