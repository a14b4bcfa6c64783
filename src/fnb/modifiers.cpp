/*
 * Checks and stores modifier groups, their options and their attachment to items, and builds the
 * JSON for the pages that edit them. The write functions take raw form text, refuse bad input with
 * an HttpError, then change the rows and add an audit entry. They neither begin nor commit a
 * transaction: the caller must hold one, so that the several statements and the audit entry stand
 * or fall together. The view functions only read, and prepare flags and marked choices in advance
 * because the templates cannot compare values.
 */
#include "fnb/modifiers.h"

#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "storage/connection.h"
#include "util/errors.h"
#include "util/money.h"
#include "util/numbers.h"
#include "util/strict.h"
#include "util/text.h"

namespace qm::fnb {

using nlohmann::json;
using storage::Db;

namespace {

// Applied to the absolute value of the price, so a delta may run from minus to plus this limit.
constexpr double kMaxPrice = 1e9;
constexpr double kMaxQty = 1e6;

// Being noreturn, it lets callers test an optional, call this, and dereference the value on the
// next line.
[[noreturn]] void bad(const std::string& text) {
    throw HttpError(400, text);
}

// Returns the trimmed text, so a field of spaces counts as missing. Length is counted in
// characters and not bytes: "Süt" is 3 towards the limit though it takes 4 bytes in UTF-8.
std::string checked_text(const std::string& raw, const char* field, size_t max) {
    std::string v = util::trim(raw);
    if (v.empty()) bad(std::string(field) + " is required");
    if (util::utf8_length(v) > max)
        bad(std::string(field) + " is too long (at most " + std::to_string(max) + " characters)");
    return v;
}

// Blank gives the fallback, while text that is not a number is refused and never replaced by it.
// Both 0 and 1000000 are accepted.
int64_t small_int(const std::string& raw, const char* field, int64_t fallback) {
    if (util::trim(raw).empty()) return fallback;
    auto v = util::parse_int(raw);
    if (!v || *v < 0 || *v > 1'000'000)
        bad(std::string(field) + " must be a whole number 0 or more");
    return *v;
}

// An id the form names: blank is none; anything but a plain positive id is refused.
std::optional<int64_t> id_field(const std::string& raw, const char* field) {
    if (util::trim(raw).empty()) return std::nullopt;
    auto v = util::parse_positive_id(raw);
    if (!v) bad(std::string(field) + " must be numeric");
    return v;
}

bool group_exists(Db& c, int64_t id) {
    return c.scalar_i64("SELECT 1 FROM modifier_group WHERE id = ?", id).has_value();
}

// Reads columns by name, so it fits any query that selects the whole modifier_group row, with or
// without extra columns such as the counts in the list.
json group_json(const storage::Stmt& s) {
    return {{"id", s.i64("id")},
            {"name", s.text("name")},
            {"min_select", s.i64("min_select")},
            {"max_select", s.i64("max_select")},
            {"required", s.i64("required") != 0},
            {"sort_order", s.i64("sort_order")},
            {"active", s.i64("active") != 0}};
}

}  // namespace

// An id means update, a blank id means insert; either way the group's id is returned. All fields
// are checked before the first write.
int64_t save_group_in_tx(Db& c, std::optional<int64_t> user, const GroupForm& in) {
    const auto id = id_field(in.id, "id");
    const std::string name = checked_text(in.name, "name", kMaxGroupName);
    const int64_t min = small_int(in.min_select, "min_select", 0);
    const int64_t max = small_int(in.max_select, "max_select", 1);
    const int64_t sort = small_int(in.sort_order, "sort_order", 0);
    // Compared after the fallbacks are filled in: min_select 2 with a blank max_select is 2
    // against 1 and is refused.
    if (min > max) bad("min_select must not be greater than max_select");
    if (id) {
        // Checked first because an UPDATE that matches no row would pass silently and still be
        // audited.
        if (!group_exists(c, *id)) throw HttpError(404, "modifier group not found");
        c.run(
            "UPDATE modifier_group SET name = ?, min_select = ?, max_select = ?, required = ?, "
            "sort_order = ?, active = ? WHERE id = ?",
            name, min, max, int64_t{in.required}, sort, int64_t{in.active}, *id);
        storage::write_audit(c, user, "update", "modifier_group", *id);
        return *id;
    }
    c.run(
        "INSERT INTO modifier_group(name, min_select, max_select, required, sort_order, active) "
        "VALUES(?, ?, ?, ?, ?, ?)",
        name, min, max, int64_t{in.required}, sort, int64_t{in.active});
    // Read before write_audit, which may insert a row of its own and so change the last id.
    const int64_t made = c.last_insert_id();
    storage::write_audit(c, user, "insert", "modifier_group", made);
    return made;
}

// Refuses while the group is attached to an item or one of its options is on a check line. The
// name is fetched up front both to prove that the group exists and to keep it for the audit entry
// after the row is gone.
void delete_group_in_tx(Db& c, std::optional<int64_t> user, int64_t group_id) {
    const auto name = c.scalar_text("SELECT name FROM modifier_group WHERE id = ?", group_id);
    if (!name) throw HttpError(404, "modifier group not found");
    const int64_t n_items =
        c.scalar_i64("SELECT COUNT(*) FROM item_modifier_group WHERE group_id = ?", group_id)
            .value_or(0);
    if (n_items > 0)
        bad("Can't delete — group is attached to " + std::to_string(n_items) +
            " item(s). Detach it first.");
    // Looks only at check_line_modifier, so a line counts here even when it has been voided.
    const int64_t n_ref = c.scalar_i64(
                               "SELECT COUNT(*) FROM check_line_modifier WHERE modifier_id IN "
                               "(SELECT id FROM modifier WHERE group_id = ?)",
                               group_id)
                              .value_or(0);
    if (n_ref > 0)
        bad("Can't delete — an option of this group is used on " + std::to_string(n_ref) +
            " check line(s). Switch the group off instead.");
    // Options go first, so that none is left pointing at a group that no longer exists.
    c.run("DELETE FROM modifier WHERE group_id = ?", group_id);
    c.run("DELETE FROM modifier_group WHERE id = ?", group_id);
    storage::write_audit(c, user, "delete", "modifier_group", group_id, *name);
}

// Creates or updates one option and returns its group's id. Every check comes before the write, so
// a refusal leaves the table as it was.
int64_t save_modifier_in_tx(Db& c, std::optional<int64_t> user, const ModifierForm& in) {
    const std::string mode =
        util::trim(in.pricing_mode).empty() ? "delta" : util::trim(in.pricing_mode);
    if (mode != "delta" && mode != "absolute") bad("pricing_mode must be 'delta' or 'absolute'");
    std::optional<int64_t> inv_item, replaces;
    std::optional<double> inv_qty;
    {
        // Blank and unreadable must be told apart: both leave the optional empty, but blank means
        // "none" and is stored so, while unreadable text is refused. The blank flags keep that
        // difference after parsing.
        const bool blank_a = util::trim(in.inventory_item_id).empty();
        const bool blank_q = util::trim(in.inventory_qty).empty();
        const bool blank_r = util::trim(in.replaces_item_id).empty();
        if (!blank_a) inv_item = util::parse_positive_id(in.inventory_item_id);
        if (!blank_q) inv_qty = util::parse_number(in.inventory_qty);
        if (!blank_r) replaces = util::parse_positive_id(in.replaces_item_id);
        if ((!blank_a && !inv_item) || (!blank_q && !inv_qty) || (!blank_r && !replaces))
            bad("inventory_item_id/inventory_qty/replaces_item_id must be numeric");
    }
    if (inv_qty && (*inv_qty < 0 || *inv_qty > kMaxQty))
        bad("inventory_qty must be between 0 and 1000000");
    // A blank price is 0. The limit is tested on the typed value, the sign below on the rounded
    // one.
    double price = 0;
    if (!util::trim(in.price_tmt).empty()) {
        auto p = util::parse_number(in.price_tmt);
        if (!p || std::fabs(*p) > kMaxPrice) bad("price_tmt must be a number");
        price = util::round_cents(*p);
    }
    // Only an absolute price must be 0 or more; a delta may be negative, so an option can make the
    // item cheaper.
    if (mode == "absolute" && price < 0) bad("an absolute price must not be negative");
    const int64_t sort = small_int(in.sort_order, "sort_order", 0);
    const std::string label = checked_text(in.label, "label", kMaxModifierLabel);

    const auto id = id_field(in.id, "id");
    std::optional<int64_t> group;
    if (id) {
        // For an existing option the group comes from its row and the form's group_id is not read,
        // so an update cannot move an option to another group.
        group = c.scalar_i64("SELECT group_id FROM modifier WHERE id = ?", *id);
        if (!group) throw HttpError(404, "modifier not found");
    } else {
        group = util::parse_positive_id(in.group_id);
        if (!group) bad("group_id must be numeric");
        if (!group_exists(c, *group)) throw HttpError(404, "modifier group not found");
    }
    // Blank fields are skipped. An unknown ingredient is an error in the form and gives 400,
    // unlike an unknown option or group, which gives 404.
    for (const auto& ing : {inv_item, replaces}) {
        if (ing && !c.scalar_i64("SELECT 1 FROM item WHERE id = ?", *ing))
            bad("ingredient not found: " + std::to_string(*ing));
    }
    if (id) {
        c.run(
            "UPDATE modifier SET label = ?, pricing_mode = ?, price_tmt = ?, active = ?, "
            "sort_order = ?, inventory_item_id = ?, inventory_qty = ?, replaces_item_id = ? "
            "WHERE id = ?",
            label, mode, price, int64_t{in.active}, sort, inv_item, inv_qty, replaces, *id);
        storage::write_audit(c, user, "update", "modifier", *id);
    } else {
        c.run(
            "INSERT INTO modifier(group_id, label, pricing_mode, price_tmt, active, sort_order, "
            "inventory_item_id, inventory_qty, replaces_item_id) VALUES(?,?,?,?,?,?,?,?,?)",
            *group, label, mode, price, int64_t{in.active}, sort, inv_item, inv_qty, replaces);
        // The new id is taken as an argument, before write_audit runs, so it is still the option's
        // own.
        storage::write_audit(c, user, "insert", "modifier", c.last_insert_id());
    }
    return *group;
}

// Returns the group the option belonged to, so that the caller can go back to its page.
int64_t delete_modifier_in_tx(Db& c, std::optional<int64_t> user, int64_t modifier_id) {
    auto s = c.prepare("SELECT group_id, label FROM modifier WHERE id = ?");
    s.bind(1, modifier_id);
    if (!s.step()) throw HttpError(404, "modifier not found");
    // Group and label are copied out before the reset, because both are needed after the row has
    // been deleted.
    const int64_t group = s.i64(0);
    const std::string label = s.text(1);
    s.reset();
    const int64_t n_ref =
        c.scalar_i64("SELECT COUNT(*) FROM check_line_modifier WHERE modifier_id = ?", modifier_id)
            .value_or(0);
    if (n_ref > 0) bad("Can't delete — used on " + std::to_string(n_ref) + " open-check line(s).");
    c.run("DELETE FROM modifier WHERE id = ?", modifier_id);
    storage::write_audit(c, user, "delete", "modifier", modifier_id, label);
    return group;
}

// Replaces the item's whole list of groups with the given one; an empty list leaves the item with
// none. All ids are checked before the old rows are removed.
void attach_groups_in_tx(Db& c, std::optional<int64_t> user, int64_t item_id,
                         const std::vector<std::string>& group_ids) {
    if (!c.scalar_i64("SELECT 1 FROM item WHERE id = ?", item_id))
        throw HttpError(404, "item not found");
    std::vector<int64_t> ids;
    std::set<int64_t> seen;
    for (const auto& raw : group_ids) {
        auto id = util::parse_positive_id(raw);
        if (!id) bad("group_ids must be numeric");
        if (!group_exists(c, *id)) bad("modifier group not found: " + std::to_string(*id));
        // A repeated id keeps its first place: "3", "1", "3" becomes 3, 1, stored with sort_order
        // 0 and 1.
        if (seen.insert(*id).second) ids.push_back(*id);
    }
    c.run("DELETE FROM item_modifier_group WHERE item_id = ?", item_id);
    for (size_t i = 0; i < ids.size(); ++i)
        c.run("INSERT INTO item_modifier_group(item_id, group_id, sort_order) VALUES(?, ?, ?)",
              item_id, ids[i], static_cast<int64_t>(i));
    storage::write_audit(c, user, "update", "item_modifier_group", item_id,
                         std::to_string(group_ids.size()) + " group(s)");
}

json modifier_groups_view(Db& c) {
    json rows = json::array();
    // The counts are subqueries and not joins, so a group without options or items still appears
    // with 0, and the two do not multiply: 3 options and 2 items stay 3 and 2, where a double join
    // would count 6.
    auto s = c.prepare(
        "SELECT g.*, (SELECT COUNT(*) FROM modifier m WHERE m.group_id = g.id) AS n_mods, "
        "(SELECT COUNT(*) FROM item_modifier_group a WHERE a.group_id = g.id) AS n_items "
        "FROM modifier_group g ORDER BY g.sort_order, g.name, g.id");
    while (s.step()) {
        json r = group_json(s);
        r["n_mods"] = s.i64("n_mods");
        r["n_items"] = s.i64("n_items");
        rows.push_back(std::move(r));
    }
    return {{"rows", rows}, {"has_rows", !rows.empty()}};
}

// Feeds both the new and the edit form. Without an id, "group" stays null and "modifiers" empty,
// but the item list is filled in either case.
json modifier_group_view(Db& c, std::optional<int64_t> group_id) {
    json data = json::object();
    data["group"] = nullptr;
    data["modifiers"] = json::array();
    std::map<int64_t, std::string> names;
    json items = json::array();
    {
        // Offers active items that are not services; a null is_service counts as not a service.
        auto s = c.prepare(
            "SELECT id, name, uom FROM item WHERE active = 1 AND COALESCE(is_service, 0) = 0 "
            "ORDER BY name, id");
        while (s.step()) {
            names[s.i64(0)] = s.text(1);
            items.push_back(
                {{"id", s.i64(0)}, {"name", s.text(1)}, {"uom", s.opt_text(2).value_or("")}});
        }
    }
    if (group_id) {
        auto s = c.prepare("SELECT * FROM modifier_group WHERE id = ?");
        s.bind(1, *group_id);
        if (!s.step()) throw HttpError(404, "modifier group not found");
        data["group"] = group_json(s);
        auto m = c.prepare(
            "SELECT id, label, pricing_mode, price_tmt, active, sort_order, inventory_item_id, "
            "inventory_qty, replaces_item_id FROM modifier WHERE group_id = ? "
            "ORDER BY sort_order, label, id");
        m.bind(1, *group_id);
        while (m.step()) {
            json r = {{"id", m.i64("id")},
                      {"label", m.text("label")},
                      {"pricing_mode", m.text("pricing_mode")},
                      {"is_absolute", m.text("pricing_mode") == "absolute"},
                      {"price_tmt", m.f64("price_tmt")},
                      {"price_text", util::fmt_exact(m.f64("price_tmt"))},
                      {"active", m.i64("active") != 0},
                      {"sort_order", m.i64("sort_order")},
                      {"inventory_qty_text", m.is_null("inventory_qty")
                                                 ? std::string()
                                                 : util::fmt_exact(m.f64("inventory_qty"))}};
            // Each option's pickers with its own choices marked (Mustache cannot compare).
            for (const char* col : {"inventory_item_id", "replaces_item_id"}) {
                // Each option gets two full copies of the item list, one per picker, so the data
                // grows with both: 10 options and 200 items make 4000 entries. With nothing
                // chosen, no entry is marked and the column is null.
                const auto chosen = m.opt_i64(col);
                json opts = json::array();
                for (const auto& it : items)
                    opts.push_back({{"id", it["id"]},
                                    {"name", it["name"]},
                                    {"uom", it["uom"]},
                                    {"selected", chosen && it["id"] == *chosen}});
                r[std::string(col) + "_options"] = std::move(opts);
                r[col] = chosen ? json(*chosen) : json(nullptr);
            }
            data["modifiers"].push_back(std::move(r));
        }
    }
    // Moved only here, since the loop above reads the list again for each option.
    data["items"] = std::move(items);
    data["has_modifiers"] = !data["modifiers"].empty();
    return data;
}

}  // namespace qm::fnb
