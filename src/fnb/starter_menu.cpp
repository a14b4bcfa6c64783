/*
 * Fills a shop's database with starter ingredients, menu items, option groups, recipes and menu
 * listings, driven by constant tables keyed by item and ingredient codes. One savepoint encloses
 * the run, which first reads the marker setting and the shop's existing rows and gives up with 0
 * before writing if they do not fit. Otherwise it takes one of three routes to the option groups:
 * new ones, an older starter menu's groups converted in place, or those groups plus a new size
 * group. Later steps find earlier rows by code, so the order of the inserts matters. Setting the
 * marker at the end makes later calls return at once.
 */
#include "fnb/starter_menu.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fnb/schema.h"
#include "storage/settings.h"

namespace qm::fnb {

using storage::Db;

namespace {

// An ingredient's stock row. The uom is the unit that recipe and option quantities are counted in,
// so changing it means rescaling every quantity that uses the code.
struct Ingredient {
    const char* code;
    const char* name;
    const char* uom;
};

// Built on the first call and shared by reference afterwards. A code used in recipes() or in an
// option's adds or replaces needs a row here, since those are resolved by looking the code up in
// the item table.
const std::vector<Ingredient>& ingredients() {
    static const std::vector<Ingredient> rows = {
        {"ING-BEANS", "Coffee beans", "kg"},
        {"ING-MILK", "Whole milk", "l"},
        {"ING-OAT", "Oat milk", "l"},
        {"ING-ALMOND", "Almond milk", "l"},
        {"ING-VANILLA", "Vanilla syrup", "l"},
        {"ING-CUP", "Cup", "pcs"},
        {"ING-WATER", "Filtered water", "l"},
        {"ING-BLACK-TEA", "Black tea leaves", "kg"},
        {"ING-GREEN-TEA", "Green tea leaves", "kg"},
        {"ING-EARL-GREY", "Earl Grey tea leaves", "kg"},
        {"ING-HERBAL-TEA", "Herbal tea blend", "kg"},
        {"ING-SEA-BUCKTHORN", "Sea buckthorn", "kg"},
        {"ING-BERRIES", "Mixed berries", "kg"},
        {"ING-LEMON", "Lemon", "kg"},
        {"ING-SUGAR", "Sugar", "kg"},
        {"ING-CHOCOLATE", "Chocolate", "kg"},
        {"ING-COCOA", "Cocoa powder", "kg"},
        {"ING-CREAM", "Cream", "l"},
        {"ING-ORANGE-JUICE", "Orange juice", "l"},
        {"ING-APPLE-JUICE", "Apple juice", "l"},
        {"ING-MORS", "Mors berry drink", "l"},
        {"ING-STILL-WATER", "Still water bottle", "pcs"},
        {"ING-SPARK-WATER", "Sparkling water bottle", "pcs"},
        {"ING-COLA-BOTTLE", "Cola bottle", "pcs"},
        {"ING-CROISSANT", "Butter croissant portion", "pcs"},
        {"ING-CHOC-CROISSANT", "Chocolate croissant portion", "pcs"},
        {"ING-CHEESECAKE", "Cheesecake slice", "pcs"},
        {"ING-MEDOVIK", "Medovik slice", "pcs"},
        {"ING-NAPOLEON", "Napoleon cake slice", "pcs"},
        {"ING-BROWNIE", "Brownie portion", "pcs"},
        {"ING-MUFFIN", "Muffin portion", "pcs"},
        {"ING-COTTAGE-CHEESE", "Cottage cheese", "kg"},
        {"ING-FLOUR", "Flour", "kg"},
        {"ING-EGG", "Egg", "pcs"},
        {"ING-SOUR-CREAM", "Sour cream", "kg"},
        {"ING-OATS", "Oats", "kg"},
        {"ING-BUTTER", "Butter", "kg"},
        {"ING-BREAD", "Sandwich bread slice", "pcs"},
        {"ING-CHEESE", "Cheese", "kg"},
        {"ING-CHICKEN", "Cooked chicken", "kg"},
        {"ING-TOMATO", "Tomato", "kg"},
        {"ING-GREENS", "Salad greens", "kg"},
        {"ING-TORTILLA", "Tortilla", "pcs"},
        {"ING-SAMSA", "Samsa portion", "pcs"},
    };
    return rows;
}

using Recipe = std::vector<std::pair<const char*, double>>;

// Per serving, in each ingredient's stock unit.
const std::map<std::string, Recipe>& recipes() {
    // With beans stocked in kg, 0.018 is 18 g, and with milk in l, 0.15 is 150 ml. Piece units may
    // be fractional: syrniki take 0.25 of an egg per serving. Each starter item needs an entry,
    // because seed reads this map with at(), which throws on a missing code.
    static const std::map<std::string, Recipe> rows = {
        {"CFE-ESP", {{"ING-BEANS", 0.009}, {"ING-CUP", 1}}},
        {"CFE-DBL-ESP", {{"ING-BEANS", 0.018}, {"ING-CUP", 1}}},
        {"CFE-AMER", {{"ING-BEANS", 0.018}, {"ING-WATER", 0.2}, {"ING-CUP", 1}}},
        {"CFE-CAPP", {{"ING-BEANS", 0.018}, {"ING-MILK", 0.15}, {"ING-CUP", 1}}},
        {"CFE-LATTE", {{"ING-BEANS", 0.018}, {"ING-MILK", 0.2}, {"ING-CUP", 1}}},
        {"CFE-FLAT", {{"ING-BEANS", 0.018}, {"ING-MILK", 0.15}, {"ING-CUP", 1}}},
        {"CFE-RAF",
         {{"ING-BEANS", 0.018},
          {"ING-CREAM", 0.15},
          {"ING-VANILLA", 0.015},
          {"ING-SUGAR", 0.01},
          {"ING-CUP", 1}}},
        {"CFE-MOCHA",
         {{"ING-BEANS", 0.018}, {"ING-MILK", 0.15}, {"ING-CHOCOLATE", 0.02}, {"ING-CUP", 1}}},
        {"CFE-HOT-CHOC", {{"ING-CHOCOLATE", 0.04}, {"ING-MILK", 0.2}, {"ING-CUP", 1}}},
        {"CFE-COCOA",
         {{"ING-COCOA", 0.02}, {"ING-MILK", 0.2}, {"ING-SUGAR", 0.01}, {"ING-CUP", 1}}},
        {"TEA-BLACK", {{"ING-BLACK-TEA", 0.004}, {"ING-WATER", 0.3}, {"ING-CUP", 1}}},
        {"TEA-GREEN", {{"ING-GREEN-TEA", 0.004}, {"ING-WATER", 0.3}, {"ING-CUP", 1}}},
        {"TEA-EARL", {{"ING-EARL-GREY", 0.004}, {"ING-WATER", 0.3}, {"ING-CUP", 1}}},
        {"TEA-HERBAL", {{"ING-HERBAL-TEA", 0.005}, {"ING-WATER", 0.3}, {"ING-CUP", 1}}},
        {"TEA-SEABUCK",
         {{"ING-SEA-BUCKTHORN", 0.06},
          {"ING-BLACK-TEA", 0.003},
          {"ING-WATER", 0.3},
          {"ING-SUGAR", 0.01},
          {"ING-CUP", 1}}},
        {"TEA-BERRY",
         {{"ING-BERRIES", 0.06},
          {"ING-BLACK-TEA", 0.003},
          {"ING-WATER", 0.3},
          {"ING-SUGAR", 0.01},
          {"ING-CUP", 1}}},
        {"TEA-TASHKENT",
         {{"ING-GREEN-TEA", 0.003}, {"ING-LEMON", 0.03}, {"ING-WATER", 0.3}, {"ING-CUP", 1}}},
        {"CLD-WATER", {{"ING-STILL-WATER", 1}}},
        {"CLD-SPARK", {{"ING-SPARK-WATER", 1}}},
        {"CLD-COLA", {{"ING-COLA-BOTTLE", 1}}},
        {"CLD-ORANGE", {{"ING-ORANGE-JUICE", 0.25}, {"ING-CUP", 1}}},
        {"CLD-APPLE", {{"ING-APPLE-JUICE", 0.25}, {"ING-CUP", 1}}},
        {"CLD-ICED-AMER", {{"ING-BEANS", 0.018}, {"ING-WATER", 0.15}, {"ING-CUP", 1}}},
        {"CLD-ICED-LATTE", {{"ING-BEANS", 0.018}, {"ING-MILK", 0.2}, {"ING-CUP", 1}}},
        {"CLD-LEMONADE",
         {{"ING-LEMON", 0.05}, {"ING-SUGAR", 0.03}, {"ING-WATER", 0.25}, {"ING-CUP", 1}}},
        {"CLD-MORS", {{"ING-MORS", 0.25}, {"ING-CUP", 1}}},
        {"PST-CROISSANT", {{"ING-CROISSANT", 1}}},
        {"PST-CHOC-CROISSANT", {{"ING-CHOC-CROISSANT", 1}}},
        {"PST-CHEESECAKE", {{"ING-CHEESECAKE", 1}}},
        {"PST-MEDOVIK", {{"ING-MEDOVIK", 1}}},
        {"PST-NAPOLEON", {{"ING-NAPOLEON", 1}}},
        {"PST-BROWNIE", {{"ING-BROWNIE", 1}}},
        {"PST-MUFFIN", {{"ING-MUFFIN", 1}}},
        {"BRK-SYRNIKI",
         {{"ING-COTTAGE-CHEESE", 0.18},
          {"ING-FLOUR", 0.025},
          {"ING-EGG", 0.25},
          {"ING-SUGAR", 0.015},
          {"ING-SOUR-CREAM", 0.03}}},
        {"BRK-OATMEAL", {{"ING-OATS", 0.06}, {"ING-MILK", 0.2}, {"ING-BUTTER", 0.01}}},
        {"BRK-OMELETTE", {{"ING-EGG", 3}, {"ING-MILK", 0.05}, {"ING-BUTTER", 0.01}}},
        {"BRK-BLINI",
         {{"ING-FLOUR", 0.06}, {"ING-MILK", 0.12}, {"ING-EGG", 0.5}, {"ING-SOUR-CREAM", 0.03}}},
        {"BRK-BREAKFAST-SAND",
         {{"ING-BREAD", 2}, {"ING-EGG", 1}, {"ING-CHEESE", 0.03}, {"ING-TOMATO", 0.03}}},
        {"BRK-CLUB",
         {{"ING-BREAD", 3},
          {"ING-CHICKEN", 0.12},
          {"ING-CHEESE", 0.03},
          {"ING-TOMATO", 0.04},
          {"ING-GREENS", 0.02}}},
        {"BRK-CHICKEN-WRAP",
         {{"ING-TORTILLA", 1}, {"ING-CHICKEN", 0.1}, {"ING-TOMATO", 0.03}, {"ING-GREENS", 0.02}}},
        {"BRK-SAMSA", {{"ING-SAMSA", 1}}},
    };
    return rows;
}

enum Group { size, milk, extras };

// The option groups each menu item carries, in order.
std::vector<Group> groups_of(const std::string& code) {
    static const std::map<std::string, std::vector<Group>> rows = {
        {"CFE-ESP", {extras}},
        {"CFE-DBL-ESP", {extras}},
        {"CFE-AMER", {size, extras}},
        {"CFE-CAPP", {size, milk, extras}},
        {"CFE-LATTE", {size, milk, extras}},
        {"CFE-FLAT", {size, milk, extras}},
        {"CFE-RAF", {extras}},
        {"CFE-MOCHA", {milk, extras}},
        {"CFE-HOT-CHOC", {milk}},
        {"CFE-COCOA", {milk}},
        {"CLD-ICED-AMER", {size, extras}},
        {"CLD-ICED-LATTE", {size, milk, extras}},
        {"BRK-OATMEAL", {milk}},
    };
    // A code without a row, such as TEA-BLACK, is normal and gives an empty list, so that item
    // gets no option groups.
    auto it = rows.find(code);
    return it == rows.end() ? std::vector<Group>{} : it->second;
}

// One choice in a group. The price is a difference from the item's own price, not a price in
// itself. The ingredient codes adds and replaces may be null, and qty counts only when adds is
// set, in that ingredient's stock unit.
struct Option {
    const char* label;
    double price;
    const char* adds;
    double qty;
    const char* replaces;
};

// Filled by position, so the field order matters: "Milk", 0, 1, 0, 1 means choose none or one, not
// required, shown second. The integer fields are stored unchanged in the modifier_group row.
struct GroupDef {
    const char* name;
    int64_t min, max, required, sort;
    std::vector<Option> options;
};

// Medium keeps the item's own price, so every displayed price stays true.
const std::vector<Option> kSizes = {{"Small", -5, nullptr, 0, nullptr},
                                    {"Medium", 0, nullptr, 0, nullptr},
                                    {"Large", 5, nullptr, 0, nullptr}};

// Inserts the group, then its options with their list position as sort_order, and returns the new
// group's id. The ingredients must already be in the item table when this runs.
int64_t create_group(Db& c, const GroupDef& d) {
    // Turns an ingredient code into its item id. Both a null code and a code with no item row give
    // an empty value, so an absent ingredient would be stored as no link rather than stop the
    // seed.
    auto id_of = [&](const char* code) -> std::optional<int64_t> {
        if (!code) return std::nullopt;
        return c.scalar_i64("SELECT id FROM item WHERE code = ?", code);
    };
    c.run(
        "INSERT INTO modifier_group(name, min_select, max_select, required, sort_order, "
        "active) VALUES(?, ?, ?, ?, ?, 1)",
        d.name, d.min, d.max, d.required, d.sort);
    // Read before the options are inserted, because each of those inserts moves the last id on.
    const int64_t gid = c.last_insert_id();
    for (size_t i = 0; i < d.options.size(); ++i) {
        const auto& o = d.options[i];
        // The quantity is written only together with an added ingredient; otherwise it is null,
        // not 0. Oat milk stores price 5, 0.2 l of ING-OAT and ING-MILK as the replaced item,
        // while Small stores -5 and three nulls.
        c.run(
            "INSERT INTO modifier(group_id, label, pricing_mode, price_tmt, "
            "inventory_item_id, inventory_qty, active, sort_order, replaces_item_id) "
            "VALUES(?, ?, 'delta', ?, ?, ?, 1, ?, ?)",
            gid, o.label, o.price, id_of(o.adds),
            o.adds ? std::optional<double>(o.qty) : std::nullopt, static_cast<int64_t>(i),
            id_of(o.replaces));
    }
    return gid;
}

// Creates the three groups of a fresh shop; returns their ids by Group.
std::map<Group, int64_t> create_groups(Db& c) {
    // A braced list is evaluated left to right, so the groups are inserted as Size, Milk, Extras.
    return {
        {size, create_group(c, {"Size", 1, 1, 1, 0, kSizes})},
        {milk, create_group(c, {"Milk",
                                0,
                                1,
                                0,
                                1,
                                {{"Whole", 0, nullptr, 0, nullptr},
                                 {"Oat", 5, "ING-OAT", 0.2, "ING-MILK"},
                                 {"Almond", 5, "ING-ALMOND", 0.2, "ING-MILK"}}})},
        {extras, create_group(c, {"Extras",
                                  0,
                                  3,
                                  0,
                                  2,
                                  {{"Extra shot", 5, "ING-BEANS", 0.009, nullptr},
                                   {"Vanilla syrup", 3, "ING-VANILLA", 0.015, nullptr}}})},
    };
}

// ---- the older starter cohort ---------------------------------------------------------

// An item's attachments: group id → name, and whether any group is attached twice.
struct Attached {
    // Keyed by id, so two different groups sharing a name stay two entries.
    std::map<int64_t, std::string> groups;
    bool repeated = false;
};

Attached attached_groups(Db& c, int64_t item_id) {
    Attached out;
    // The join passes over attachments whose group row no longer exists. If group 7 is attached
    // twice, the second emplace finds the key taken and returns false, which sets repeated while
    // the map keeps one entry.
    auto s = c.prepare(
        "SELECT g.id, g.name FROM item_modifier_group a JOIN modifier_group g ON g.id = "
        "a.group_id WHERE a.item_id = ?");
    s.bind(1, item_id);
    while (s.step())
        out.repeated |= !out.groups.emplace(s.i64(0), s.text(1)).second;
    return out;
}

// Reduces the attachments to which of the three starter names occur. Groups with other names are
// ignored, so a shop that added its own group to a latte can still be recognised. Two groups with
// the same name collapse into one here; the caller detects that by counting ids.
std::set<std::string> starter_names(const Attached& a) {
    std::set<std::string> out;
    for (const auto& [id, name] : a.groups)
        if (name == "Size" || name == "Milk" || name == "Extras") out.insert(name);
    return out;
}

// The shops an older starter menu seeded: latte and cappuccino carry exactly the groups
// named Size, Milk and Extras among those three names, espresso exactly Size and Extras,
// and each name is one single group. Names and prices of the items are not looked at (users
// change them). The groups' ids by Group, or none when the shop is not one of them.
std::optional<std::map<Group, int64_t>> legacy_sample_group_ids(Db& c) {
    const std::set<std::string> with_milk = {"Extras", "Milk", "Size"},
                                without = {"Extras", "Size"};
    // Gathers, per name, the group ids seen across the three items. If the latte's Size is group 1
    // and the cappuccino's is group 4, the set becomes {1, 4} and the shop is not recognised.
    std::map<std::string, std::set<int64_t>> ids;
    for (const auto& [code, wanted] :
         {std::pair{"CFE-LATTE", &with_milk}, {"CFE-CAPP", &with_milk}, {"CFE-ESP", &without}}) {
        const auto item = c.scalar_i64("SELECT id FROM item WHERE code = ?", code);
        if (!item) return std::nullopt;
        const Attached a = attached_groups(c, *item);
        if (starter_names(a) != *wanted) return std::nullopt;
        for (const auto& [id, name] : a.groups)
            if (wanted->count(name)) ids[name].insert(id);
    }
    for (const auto& [name, set] : ids)
        if (set.size() != 1) return std::nullopt;
    // None of the three sets can be empty here: the latte had to carry all three names to get this
    // far, and the loop above left exactly one id in each.
    return std::map<Group, int64_t>{{size, *ids["Size"].begin()},
                                    {milk, *ids["Milk"].begin()},
                                    {extras, *ids["Extras"].begin()}};
}

// Whether the cohort's size group is exactly as the older starter menu made it, on items
// exactly as it made them: only then is converting it certain to be what the shop wants.
bool pristine_legacy_size(Db& c, const std::map<Group, int64_t>& groups) {
    // A row of the older menu as it was seeded. The required flag marks items that must exist;
    // Americano may be missing, but if present it has to match like the others.
    struct Expected {
        const char* code;
        const char* name;
        double price;
        bool with_milk;
        bool required;
    };
    for (const auto& e : {Expected{"CFE-LATTE", "Latte", 25, true, true},
                          Expected{"CFE-CAPP", "Cappuccino", 25, true, true},
                          Expected{"CFE-ESP", "Espresso", 15, false, true},
                          Expected{"CFE-AMER", "Americano", 20, false, false}}) {
        auto s = c.prepare(
            "SELECT id, name, COALESCE(retail_tmt, 0), uom, category, COALESCE(is_service, 0), "
            "active FROM item WHERE code = ?");
        s.bind(1, e.code);
        if (!s.step()) {
            if (e.required) return false;
            continue;
        }
        // Every column has to be untouched: one renamed or repriced drink, or one made inactive,
        // is enough to refuse the conversion. Prices are compared with a small tolerance because
        // they are floating point.
        if (s.text(1) != e.name || std::abs(s.f64(2) - e.price) > 1e-9 ||
            s.opt_text(3).value_or("") != "pcs" || s.opt_text(4).value_or("") != "Coffee" ||
            s.i64(5) != 0 || s.i64(6) != 1)
            return false;
        const Attached a = attached_groups(c, s.i64(0));
        // Compares whole maps, so ids, names and the number of groups must all agree. This is
        // stricter than the recognition step: a latte with an additional group of the shop's own
        // passes there but fails here.
        std::map<int64_t, std::string> want = {{groups.at(size), "Size"},
                                               {groups.at(extras), "Extras"}};
        if (e.with_milk) want.emplace(groups.at(milk), "Milk");
        if (a.repeated || a.groups != want) return false;
    }
    // The group's own settings must still be choose exactly one, required, first in order and
    // active.
    auto g = c.prepare(
        "SELECT min_select, max_select, required, sort_order, active FROM modifier_group "
        "WHERE id = ?");
    g.bind(1, groups.at(size));
    if (!g.step() || g.i64(0) != 1 || g.i64(1) != 1 || g.i64(2) != 1 || g.i64(3) != 0 ||
        g.i64(4) != 1)
        return false;
    // The fifth column folds three null tests into one value, which is 1 only if the option
    // touches no stock at all.
    auto m = c.prepare(
        "SELECT label, pricing_mode, price_tmt, sort_order, inventory_item_id IS NULL AND "
        "inventory_qty IS NULL AND replaces_item_id IS NULL, active FROM modifier "
        "WHERE group_id = ? ORDER BY sort_order, id");
    m.bind(1, groups.at(size));
    const std::vector<std::pair<std::string, double>> sizes = {
        {"Small", 20}, {"Medium", 25}, {"Large", 30}};
    // Counts the rows matched so far and doubles as the expected sort_order. A fourth option fails
    // inside the loop because n reaches 3, and a missing one fails at the end because n stops
    // short of 3.
    size_t n = 0;
    for (; m.step(); ++n) {
        if (n >= sizes.size() || m.text(0) != sizes[n].first || m.text(1) != "absolute" ||
            std::abs(m.f64(2) - sizes[n].second) > 1e-9 || m.i64(3) != static_cast<int64_t>(n) ||
            m.i64(4) != 1 || m.i64(5) != 1)
            return false;
    }
    return n == sizes.size();
}

// The older cohort priced sizes absolutely (Small 20, Medium 25, Large 30), so the required
// size overrode the 15 of an espresso. Sizes become deltas (-5, 0, +5) and the espresso
// loses the group.
void upgrade_pristine_legacy_size(Db& c, int64_t size_group) {
    // A latte at 25 keeps the prices it had: 25 - 5 = 20, 25 + 0 = 25 and 25 + 5 = 30. Matching by
    // label relies on pristine_legacy_size having just confirmed these three labels.
    for (const auto& [label, delta] : {std::pair{"Small", -5.0}, {"Medium", 0.0}, {"Large", 5.0}})
        c.run(
            "UPDATE modifier SET pricing_mode = 'delta', price_tmt = ? WHERE group_id = ? AND "
            "label = ?",
            delta, size_group, label);
    // Removes only the espresso's link; the size group itself remains for the other drinks.
    c.run(
        "DELETE FROM item_modifier_group WHERE group_id = ? AND item_id = (SELECT id FROM item "
        "WHERE code = 'CFE-ESP')",
        size_group);
}

// The checks that make the seed give nothing rather than misread the shop's own data.
bool compatible(Db& c) {
    // An ingredient code already in use must have the same unit, no selling price and no service
    // flag, because the seed will reuse that row. If ING-MILK were stocked in ml, a recipe's 0.2
    // would mean 0.2 ml instead of 200 ml. Codes not present yet pass.
    for (const auto& ing : ingredients()) {
        auto s = c.prepare(
            "SELECT uom, COALESCE(retail_tmt, 0), COALESCE(is_service, 0) FROM item "
            "WHERE code = ?");
        s.bind(1, ing.code);
        if (!s.step()) continue;
        if (s.opt_text(0).value_or("") != ing.uom || s.f64(1) > 0 || s.i64(2) != 0) return false;
    }
    // Only the first category by id with a matching key decides, hence the break. An inactive one
    // that still has listings refuses the seed, while an inactive one without listings is
    // accepted. Both names go through menu_category_key, so they are compared in the same form.
    for (const auto& cat : starter_categories()) {
        auto s = c.prepare("SELECT id, name, active FROM menu_category ORDER BY id");
        const std::string key = menu_category_key(cat.name);
        while (s.step()) {
            if (menu_category_key(s.text(1)) != key) continue;
            if (s.i64(2) == 0 &&
                c.scalar_i64("SELECT 1 FROM menu_listing WHERE category_id = ? LIMIT 1", s.i64(0)))
                return false;
            break;
        }
    }
    return true;
}

// Does the work within the caller's savepoint and returns the number of menu items created. The
// result 0 can mean already seeded, refused, or that all starter codes were taken.
int64_t seed(Db& c) {
    // Only the value "2" stops the run here; a missing or different marker goes on to the checks.
    // A refusal below leaves the marker unset, so a later call tries again.
    if (storage::get_setting(c, kStarterMenuMarker).value_or("") == "2") return 0;
    if (!compatible(c)) return 0;
    // Groups of the shop's own: the starter's options would be confused with them. Only the
    // groups an older starter menu made are built on.
    std::optional<std::map<Group, int64_t>> legacy;
    // A single group of any kind is enough to leave the fresh shop route; from then on the shop
    // must be recognised as the older cohort.
    if (c.scalar_i64("SELECT 1 FROM modifier_group LIMIT 1")) {
        legacy = legacy_sample_group_ids(c);
        if (!legacy) return 0;
    }
    // Rows that already exist are left untouched; compatible() has checked their unit, price and
    // service flag. This has to come before any create_group call and before the recipe lines. The
    // code also serves as the barcode through the repeated ?1.
    for (const auto& ing : ingredients())
        c.run(
            "INSERT OR IGNORE INTO item(code, barcode, name, uom, category, retail_tmt, "
            "is_service, active) VALUES(?1, ?1, ?2, ?3, 'Ingredients', 0, 0, 1)",
            ing.code, ing.name, ing.uom);
    // Must hold all three keys whichever branch runs, since the items below look their groups up
    // with at().
    std::map<Group, int64_t> groups;
    if (!legacy) {
        groups = create_groups(c);
    } else if (pristine_legacy_size(c, *legacy)) {
        upgrade_pristine_legacy_size(c, legacy->at(size));
        groups = *legacy;
    } else {
        // The shop changed its sizes: they stay as they are, and the new items get sizes
        // that keep their own prices.
        groups = *legacy;
        // Replaces only the size entry in the copy, so new items share the shop's existing Milk
        // and Extras groups. The different name keeps this group apart from the shop's own Size.
        groups[size] = create_group(c, {"Coffee size", 1, 1, 1, 0, kSizes});
    }
    backfill_preset_photos_in_tx(c);
    std::vector<int64_t> created;
    for (const auto& it : starter_items()) {
        // A code the shop already has is skipped completely: the existing item gets no groups,
        // recipe or listing from this loop or the next. The skip must also come before
        // last_insert_id, which after an ignored insert would still give an earlier row's id.
        if (c.run("INSERT OR IGNORE INTO item(code, barcode, name, uom, category, retail_tmt, "
                  "is_service, active, menu_image_key) VALUES(?1, ?1, ?2, 'pcs', ?3, ?4, 0, 1, ?5)",
                  it.code, it.name, it.category, it.price_tmt, it.preset_key) == 0)
            continue;
        const int64_t id = c.last_insert_id();
        created.push_back(id);
        const auto gs = groups_of(it.code);
        // The order is the position in the item's own list, not the group's number: milk is 1 for
        // a cappuccino but 0 for a hot chocolate.
        for (size_t i = 0; i < gs.size(); ++i)
            c.run("INSERT INTO item_modifier_group(item_id, group_id, sort_order) VALUES(?, ?, ?)",
                  id, groups.at(gs[i]), static_cast<int64_t>(i));
        const auto& r = recipes().at(it.code);
        // A bare ? takes the number after the highest used so far, so the parameters are item id,
        // quantity (used twice), position and ingredient code. For the cappuccino's cup that is
        // its id, 1, 2 and ING-CUP.
        for (size_t i = 0; i < r.size(); ++i)
            c.run(
                "INSERT INTO recipe_line(item_id, ingredient_item_id, qty, qty_entered, "
                "uom_entered, sort_order) SELECT ?, id, ?2, ?2, NULL, ? FROM item WHERE code = ?",
                id, r[i].second, static_cast<int64_t>(i), r[i].first);
    }
    // Listings of the items made now, by category name then item name: a fresh shop gets its
    // categories in alphabetical order.
    auto s = c.prepare(
        "SELECT i.id, TRIM(i.category) FROM item i WHERE i.active = 1 AND i.retail_tmt > 0 "
        "AND NOT EXISTS(SELECT 1 FROM menu_listing l WHERE l.item_id = i.id) "
        "AND i.code IN (SELECT value FROM json_each(?)) "
        "ORDER BY TRIM(i.category) COLLATE NOCASE, i.name COLLATE NOCASE, i.id");
    // Builds a JSON array for json_each, so one bound value carries the whole list of codes. The
    // length test puts a comma before each code but the first, as in ["CFE-ESP","CFE-LATTE"].
    // Codes are not escaped, so a starter code must not contain a quote or a backslash.
    std::string codes = "[";
    for (const auto& it : starter_items())
        codes += std::string(codes.size() > 1 ? "," : "") + "\"" + it.code + "\"";
    s.bind(1, codes + "]");
    // Collects the rows before anything is listed, because the query itself tests menu_listing and
    // inserting while stepping through it could change what it returns. The check against created
    // drops items that share a starter code but were there before this run.
    std::vector<std::pair<int64_t, std::string>> to_list;
    while (s.step())
        if (std::find(created.begin(), created.end(), s.i64(0)) != created.end())
            to_list.emplace_back(s.i64(0), s.text(1));
    // Ends the read before the loop below writes to the table it was reading.
    s.reset();
    // Follows the sorted order of the query, which decides both when a category is first asked for
    // and the order of items within it.
    for (const auto& [id, category] : to_list) {
        const int64_t cat = menu_category_for_listing_in_tx(c, category);
        // Appends to the end of the category: an empty one has no maximum, so COALESCE gives 0,
        // and one whose highest sort_order is 4 gives 5. The ?2 reuses the category id already
        // bound for the column.
        c.run(
            "INSERT INTO menu_listing(item_id, category_id, sort_order, visible_till, "
            "visible_guest) VALUES(?, ?, (SELECT COALESCE(MAX(sort_order) + 1, 0) FROM "
            "menu_listing WHERE category_id = ?2), 1, 1)",
            id, cat);
    }
    backfill_starter_translations_in_tx(c);
    // Written last and inside the same savepoint as the rows, so the marker and the seeded data
    // are kept together.
    storage::set_setting(c, kStarterMenuMarker, "2");
    return static_cast<int64_t>(created.size());
}

}  // namespace

int64_t seed_sample_fnb_menu(Db& c) {
    // A savepoint can nest, so this also works when the caller already has a transaction open. The
    // release is reached only if seed returns normally; an exception, for example from a missing
    // recipe, passes over it.
    storage::Savepoint sp(c, "quillmar_sample_fnb_seed");
    const int64_t n = seed(c);
    sp.release();
    return n;
}

}  // namespace qm::fnb
