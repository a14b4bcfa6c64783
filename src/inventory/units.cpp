#include "inventory/units.h"

#include "util/text.h"

namespace qm::inventory {

namespace {

struct Unit {
    const char* code;
    const char* category;
    // How many of the family's smallest unit one of this unit holds. Whole numbers keep a
    // conversion to one multiplication and one division, each correctly rounded: 18 g is
    // exactly the double nearest 0.018 kg, where 18 * 0.001 would be 0.018000000000000002.
    double scale;
};

// Table order is the order recipe choices are offered in.
constexpr Unit kUnits[] = {
    {"g", "mass", 1},      {"kg", "mass", 1000}, {"ml", "volume", 1},
    {"l", "volume", 1000}, {"pcs", "count", 1},
};

const Unit* find_unit(std::string_view code) {
    const std::string key = util::to_lower_ascii(util::trim(code));
    for (const auto& u : kUnits)
        if (key == u.code) return &u;
    return nullptr;
}

}  // namespace

std::optional<std::string> uom_category(std::string_view code) {
    const Unit* u = find_unit(code);
    if (!u) return std::nullopt;
    return std::string(u->category);
}

double convert_to_stock_uom(double qty, std::string_view from, std::string_view to) {
    const Unit* f = find_unit(from);
    const Unit* t = find_unit(to);
    if (!f) {
        throw UnitError(UnitError::Kind::unknown_unit, std::string(from),
                        "unknown unit: " + std::string(from));
    }
    if (!t) {
        throw UnitError(UnitError::Kind::unknown_unit, std::string(to),
                        "unknown unit: " + std::string(to));
    }
    if (std::string_view(f->category) != t->category) {
        throw UnitError(UnitError::Kind::different_kinds, std::string(from),
                        "cannot convert " + std::string(from) + " to " + std::string(to) +
                            " (different kinds of unit)");
    }
    return qty * f->scale / t->scale;
}

std::vector<std::string> recipe_uom_choices(std::string_view stock_uom) {
    std::vector<std::string> out;
    const Unit* s = find_unit(stock_uom);
    if (!s) return out;
    for (const auto& u : kUnits)
        if (std::string_view(u.category) == s->category) out.emplace_back(u.code);
    return out;
}

}  // namespace qm::inventory
