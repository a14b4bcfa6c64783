// Recipe unit conversion: which units convert, into what, and the failures that name the
// offending unit.
#include "inventory/units.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace qm::inventory;

// Lookup trims the ends and lower-cases before it compares whole codes, so "KG" and " ml " match
// while "k g", with its inner space, does not. The empty code equals no table entry and gives
// nullopt like any unknown unit.
TEST(Units, CategoriesComeOnlyFromTheConversionTable) {
    struct Case {
        const char* code;
        const char* category;  // nullptr: not convertible
    } cases[] = {
        {"g", "mass"},   {"kg", "mass"},   {"KG", "mass"},      {" ml ", "volume"},
        {"l", "volume"}, {"pcs", "count"}, {"bottle", nullptr}, {"dozen", nullptr},
        {"m3", nullptr}, {"ton", nullptr}, {"", nullptr},       {"k g", nullptr},
    };
    for (const auto& k : cases) {
        auto got = uom_category(k.code);
        // A std::string cannot be built from a null pointer, so rows without a category take their
        // own branch and expect nullopt.
        if (k.category)
            EXPECT_EQ(got, std::optional<std::string>(k.category)) << k.code;
        else
            EXPECT_EQ(got, std::nullopt) << k.code;
    }
}

// Each result is qty times the from-scale, divided by the to-scale: 18 g gives 18 * 1 / 1000, and
// 0.5 l gives 0.5 * 1000 / 1 = 500. For 1e306 kg the product would be 1e309, beyond the largest
// double, so it becomes infinity.
TEST(Units, ConvertsWithinAFamily) {
    struct Case {
        double qty;
        const char* from;
        const char* to;
        double want;
    } cases[] = {
        {18, "g", "kg", 0.018}, {250, "ml", "l", 0.25}, {1.5, "kg", "g", 1500},
        {2, "pcs", "pcs", 2},   {18, "G", "kg", 0.018}, {0.5, " L ", "ml", 500},
        {0, "g", "kg", 0},      {-3, "kg", "g", -3000},
    };
    // Exactly the double nearest the decimal result, not merely close to it.
    for (const auto& k : cases)
        EXPECT_EQ(convert_to_stock_uom(k.qty, k.from, k.to), k.want)
            << k.qty << " " << k.from << " -> " << k.to;
    // Huge quantities are not refused here: the caller tests what it stores.
    EXPECT_TRUE(std::isinf(convert_to_stock_uom(1e306, "kg", "g")));
}

// The from-unit is looked up first, then the to-unit, and the families are compared last. That is
// why "cup" to "bottle" reports "cup", and a mismatch is reported only when both units are known.
TEST(Units, FailuresNameTheUnitAsTyped) {
    struct Case {
        const char* from;
        const char* to;
        UnitError::Kind kind;
        const char* unit;
        const char* message;
    } cases[] = {
        {"ml", "kg", UnitError::Kind::different_kinds, "ml",
         "cannot convert ml to kg (different kinds of unit)"},
        {"PCS", "l", UnitError::Kind::different_kinds, "PCS",
         "cannot convert PCS to l (different kinds of unit)"},
        {"cup", "kg", UnitError::Kind::unknown_unit, "cup", "unknown unit: cup"},
        {"kg", "bottle", UnitError::Kind::unknown_unit, "bottle", "unknown unit: bottle"},
        {"cup", "bottle", UnitError::Kind::unknown_unit, "cup", "unknown unit: cup"},
        {"", "kg", UnitError::Kind::unknown_unit, "", "unknown unit: "},
    };
    for (const auto& k : cases) {
        try {
            convert_to_stock_uom(1, k.from, k.to);
            // ADD_FAILURE records the failure without throwing or returning, so the remaining rows
            // still run.
            ADD_FAILURE() << k.from << " -> " << k.to << " converted";
        } catch (const UnitError& e) {
            EXPECT_EQ(e.kind(), k.kind) << k.from;
            // Keeps the caller's spelling: "PCS" is matched as "pcs" but reported unchanged.
            EXPECT_EQ(e.unit(), k.unit);
            EXPECT_STREQ(e.what(), k.message);
        }
    }
    // Callers that only know the standard library still see a value error.
    EXPECT_THROW(convert_to_stock_uom(1, "cup", "kg"), std::invalid_argument);
}

TEST(Units, RecipeChoicesAreTheFamilyInTableOrder) {
    using V = std::vector<std::string>;
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(recipe_uom_choices("kg"), (V{"g", "kg"}));
    EXPECT_EQ(recipe_uom_choices("g"), (V{"g", "kg"}));
    EXPECT_EQ(recipe_uom_choices("L"), (V{"ml", "l"}));
    EXPECT_EQ(recipe_uom_choices("pcs"), (V{"pcs"}));
    EXPECT_EQ(recipe_uom_choices("bottle"), V{});
    EXPECT_EQ(recipe_uom_choices(""), V{});
}
