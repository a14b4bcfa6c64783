/*
 * Runs the open part of a check's life on the caller's connection: opening it, pricing, adding,
 * editing and voiding its lines, and answering the list and detail views. A change first passes
 * the guards that the check is open and not held, then the chosen options are priced and
 * validated, and the rows are written last. The answer's total is then read back from the stored
 * lines, so no running total is kept that could drift from them. The functions hold no state
 * between calls; what they share is the database and two SQL fragments for the totals.
 */
#include "fnb/checks.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "fnb/listing.h"
#include "storage/connection.h"
#include "util/errors.h"
#include "util/money.h"
#include "util/text.h"

namespace qm::fnb {

using nlohmann::json;
using storage::Db;

namespace {

// Turns an absent optional into JSON null, so the key stays in the answer instead of disappearing.
template <typename T>
json or_null(const std::optional<T>& v) {
    return v ? json(*v) : json(nullptr);
}

struct CheckState {
    std::string status;
    bool awaiting = false;
};

// Status and guest hold come from one statement, so both describe the same moment. An unknown
// check gives no value and leaves the choice of refusal to the caller.
std::optional<CheckState> read_check(Db& c, int64_t check_id) {
    auto st = c.prepare(
        "SELECT m.status, EXISTS(SELECT 1 FROM guest_order g WHERE g.check_id = m.id "
        "AND g.status = 'awaiting') FROM menu_check m WHERE m.id = ?");
    st.bind(1, check_id);
    if (!st.step()) return std::nullopt;
    return CheckState{st.text(0), st.i64(1) != 0};
}

// The check exists, is open and is not held by a guest order awaiting acceptance.
void require_open_check(Db& c, int64_t check_id) {
    // The order decides which refusal wins: a missing check is 404, and a check that is not open
    // is reported as such even if a guest order is still awaiting on it.
    const auto chk = read_check(c, check_id);
    if (!chk) throw HttpError(404, "check not found");
    if (chk->status != "open") throw HttpError(409, "check is not open");
    if (chk->awaiting) refuse_code(409, "guest_order_awaiting");
}

// A line as it stood before the change being made. The control log needs this old quantity and
// price, so it has to be read before any update.
struct LineRow {
    int64_t check_id = 0, item_id = 0;
    double qty = 0, unit_price = 0;
    std::optional<std::string> notes;
    bool voided = false;
};

// Loads a line and applies the open-check guard to its check. A voided line passes, because the
// callers differ: an edit refuses it, while a repeated void leaves it alone.
LineRow require_line(Db& c, int64_t line_id) {
    auto st = c.prepare(
        "SELECT check_id, item_id, qty, COALESCE(computed_unit_price_tmt, 0), notes, "
        "COALESCE(voided, 0) FROM check_line WHERE id = ?");
    st.bind(1, line_id);
    if (!st.step()) throw HttpError(404, "line not found");
    LineRow r{st.i64(0), st.i64(1), st.f64(2), st.f64(3), st.opt_text(4), st.i64(5) != 0};
    require_open_check(c, r.check_id);
    return r;
}

// Appends one row per snapshot through a single reused statement. It does not clear earlier rows,
// so an edit has to delete them first; an empty choice writes nothing.
void insert_snapshots(Db& c, int64_t line_id, const std::vector<ModifierSnapshot>& snaps) {
    auto ins = c.prepare(
        "INSERT INTO check_line_modifier(check_line_id, modifier_id, label_snapshot, "
        "price_delta_tmt, pricing_mode_snapshot) VALUES(?, ?, ?, ?, ?)");
    for (const auto& s : snaps) {
        ins.reset();
        ins.bind_all(line_id, s.modifier_id, s.label, s.price_tmt, s.pricing_mode);
        ins.run();
    }
}

// Writes the control row for money taken off a line, whether by a full void or a lowered quantity.
// The amount is the value removed, not what remains.
void log_line_void(Db& c, std::optional<int64_t> user, int64_t line_id, const std::string& reason,
                   double amount) {
    c.run(
        "INSERT INTO void_comp_log(action, target_table, target_id, reason_code, authorized_by, "
        "amount_tmt) VALUES('void', 'check_line', ?, ?, ?, ?)",
        line_id, reason, user, amount);
}

}  // namespace

// Check 7 gives "fnb-check-7". The text is the sale's idempotency key, so a changed format would
// no longer match sales already stored under the old one.
std::string check_sale_ref(int64_t check_id) {
    return "fnb-check-" + std::to_string(check_id);
}

void refuse_json(int status, const json& detail) {
    throw HttpError::json(status, detail.dump());
}

// The choice is checked against the item's active groups in their attached order, so the
// first group a guest or cashier sees is the one a refusal names.
PricedLine price_and_validate_modifiers(Db& c, int64_t item_id,
                                        const std::vector<int64_t>& modifier_ids) {
    double retail = 0;
    {
        auto st = c.prepare("SELECT active, COALESCE(retail_tmt, 0) FROM item WHERE id = ?");
        st.bind(1, item_id);
        if (!st.step()) throw HttpError(404, "item not found");
        if (st.i64(0) != 1) refuse_code(400, "inactive_item");
        retail = st.f64(1);
    }
    // One active group attached to the item, with its limits and a running count of the distinct
    // options chosen from it.
    struct Group {
        int64_t id;
        std::string name;
        int64_t min, max;
        bool required;
        int64_t chosen = 0;
    };
    std::vector<Group> groups;
    {
        auto st = c.prepare(
            "SELECT g.id, g.name, g.min_select, g.max_select, g.required "
            "FROM item_modifier_group a JOIN modifier_group g ON g.id = a.group_id "
            "WHERE a.item_id = ? AND g.active = 1 ORDER BY a.sort_order, g.id");
        st.bind(1, item_id);
        while (st.step())
            groups.push_back({st.i64(0), st.text(1), st.i64(2), st.i64(3), st.i64(4) != 0});
    }
    PricedLine out;
    std::set<int64_t> seen;
    auto mod = c.prepare(
        "SELECT group_id, label, pricing_mode, price_tmt, active FROM modifier WHERE id = ?");
    for (int64_t id : modifier_ids) {
        // A repeated id is dropped before it is counted, so sending Oat twice is one choice: it
        // neither breaks a maximum of one nor adds its price twice.
        if (!seen.insert(id).second) continue;
        mod.reset();
        mod.bind(1, id);
        if (!mod.step()) refuse_code(400, "bad_modifier");
        const int64_t group_id = mod.i64(0);
        auto g = std::find_if(groups.begin(), groups.end(),
                              [&](const Group& x) { return x.id == group_id; });
        // An option that exists but belongs to a group not attached to this item, or to an
        // inactive one, gets the same code as an unknown id. This comes before the switched-off
        // test, so "modifier_86" is answered just for options of this item.
        if (g == groups.end()) refuse_code(400, "bad_modifier");
        if (mod.i64(4) != 1) refuse_code(400, "modifier_86");
        ++g->chosen;
        out.snapshots.push_back({id, mod.text(1), mod.f64(3), mod.text(2)});
    }
    for (const auto& g : groups) {
        // A required group needs at least one choice even when its stored minimum is 0: max(1, 0)
        // = 1.
        if (g.required && g.chosen < std::max<int64_t>(1, g.min))
            refuse_json(400, {{"code", "required_group"}, {"group", g.name}});
        // In an optional group the minimum applies once something is chosen. With limits of two to
        // three, no choice passes and a single one is refused.
        if (g.chosen > 0 && g.chosen < g.min)
            refuse_json(400, {{"code", "min_select"}, {"group", g.name}});
        if (g.chosen > g.max) refuse_json(400, {{"code", "max_select"}, {"group", g.name}});
    }
    // Points into the snapshot list, which is complete by now; adding to it after this could move
    // its elements and leave the pointer dangling. Two absolute prices conflict even when they
    // come from different groups.
    const ModifierSnapshot* absolute = nullptr;
    for (const auto& s : out.snapshots)
        if (s.pricing_mode == "absolute") {
            if (absolute) refuse_code(400, "absolute_conflict");
            absolute = &s;
        }
    // An absolute option replaces the retail price, and deltas apply on top of either. Retail 25
    // with +5 and +5 gives 35; an absolute 20 with +5 gives 25; retail 25 with -40 gives -15,
    // which is raised to 0.
    double price = absolute ? absolute->price_tmt : retail;
    for (const auto& s : out.snapshots)
        if (s.pricing_mode == "delta") price += s.price_tmt;
    out.unit_price = std::max(0.0, price);
    return out;
}

// Belongs in the ON clause of a LEFT JOIN. In WHERE it would still pass the null row of a check
// without lines, but would drop a check whose lines are all voided.
const char* const kLiveCheckLineSql = "COALESCE(l.voided, 0) = 0";
// Counts l.id rather than rows, because a LEFT JOIN yields one row of nulls for a check with no
// live line, and that must count as 0. The sum over such a row is null, hence the fallback to 0.
const char* const kCheckTotalsSql =
    "COUNT(l.id) AS n_lines, COALESCE(SUM(l.qty * l.computed_unit_price_tmt), 0) AS total_tmt";

CheckTotals check_totals(Db& c, int64_t check_id) {
    static const std::string sql = std::string("SELECT ") + kCheckTotalsSql +
                                   " FROM check_line l WHERE l.check_id = ? AND " +
                                   kLiveCheckLineSql;
    auto st = c.prepare(sql);
    st.bind(1, check_id);
    // An aggregate without GROUP BY yields exactly one row, so the result of the step needs no
    // test. A check without live lines, or an unknown id, gives 0 and 0.
    st.step();
    return {st.i64(0), st.f64(1)};
}

int64_t open_check_in_tx(Db& c, std::optional<int64_t> user, const NewCheck& in) {
    storage::require_transaction(c, "open_check_in_tx");
    if (in.order_type != "dine_in" && in.order_type != "takeaway")
        throw HttpError(400, "order_type must be 'dine_in' or 'takeaway'");
    // The caller's label stands when no table is named; otherwise the table's stored label
    // replaces it below.
    std::optional<std::string> table_label = in.table_label;
    if (in.table_id) {
        auto label =
            c.scalar_text("SELECT label FROM fnb_table WHERE id = ? AND active = 1", *in.table_id);
        if (!label) refuse_code(400, "unknown_table");
        table_label = label;
    }
    try {
        c.run(
            "INSERT INTO menu_check(label, order_type, table_label, table_id, opened_by) "
            "VALUES(?, ?, ?, ?, ?)",
            in.label, in.order_type, table_label, in.table_id, user);
    } catch (const storage::DbError& e) {
        // The partial unique index allows one open check per table.
        if (e.is_constraint()) refuse_code(409, "table_occupied");
        throw;
    }
    // Read before the audit call, since any insert made there would change the last id.
    const int64_t id = c.last_insert_id();
    storage::write_audit(c, user, "fnb_check", "menu_check", id);
    return id;
}

// An empty status lists checks of any status, while one that matches nothing gives an empty array
// rather than a refusal.
json list_checks(Db& c, const std::string& status) {
    // Two statements, not one with "(? = '' OR status = ?)": the open checks the till polls
    // for are found through the status index, whatever number of closed ones lies beside.
    static const std::string head =
        std::string("SELECT m.id, m.label, m.table_label, m.order_type, m.opened_at, ") +
        kCheckTotalsSql + " FROM menu_check m LEFT JOIN check_line l ON l.check_id = m.id AND " +
        kLiveCheckLineSql + " WHERE ";
    static const std::string tail =
        " AND NOT EXISTS(SELECT 1 FROM guest_order g "
        "WHERE g.check_id = m.id AND g.status = 'awaiting') GROUP BY m.id "
        "ORDER BY m.opened_at DESC, m.id DESC";
    // Both statements differ in the filter alone: the constant 1 is true for any row and takes no
    // parameter, so the status is bound just for the other.
    static const std::string any = head + "1" + tail, one = head + "m.status = ?" + tail;
    auto st = c.prepare(status.empty() ? any : one);
    if (!status.empty()) st.bind(1, status);
    json rows = json::array();
    while (st.step())
        rows.push_back({{"id", st.i64(0)},
                        {"label", or_null(st.opt_text(1))},
                        {"table_label", or_null(st.opt_text(2))},
                        {"order_type", st.text(3)},
                        {"opened_at", st.text(4)},
                        {"n_lines", st.i64(5)},
                        {"total_tmt", st.f64(6)}});
    return {{"checks", rows}};
}

// Builds the answer in three parts: the check itself, its lines with their option snapshots, and
// the guest order if there is one.
json check_detail(Db& c, int64_t check_id) {
    json out;
    {
        auto st = c.prepare("SELECT id, label, status, order_type FROM menu_check WHERE id = ?");
        st.bind(1, check_id);
        if (!st.step()) throw HttpError(404, "check not found");
        out = {{"id", st.i64(0)},
               {"label", or_null(st.opt_text(1))},
               {"status", st.text(2)},
               {"order_type", st.text(3)}};
    }
    json lines = json::array();
    {
        // Prepared once and rebound for each line, while the outer statement keeps its place in
        // the list.
        auto mods = c.prepare(
            "SELECT label_snapshot, price_delta_tmt, pricing_mode_snapshot FROM "
            "check_line_modifier WHERE check_line_id = ? ORDER BY id");
        // The LEFT JOIN keeps a line whose item row cannot be found; its name is then null.
        auto st = c.prepare(
            "SELECT l.id, l.item_id, i.name, l.qty, COALESCE(l.computed_unit_price_tmt, 0), "
            "COALESCE(l.voided, 0), l.notes FROM check_line l LEFT JOIN item i ON i.id = l.item_id "
            "WHERE l.check_id = ? ORDER BY l.id");
        st.bind(1, check_id);
        while (st.step()) {
            json m = json::array();
            mods.reset();
            mods.bind(1, st.i64(0));
            while (mods.step())
                m.push_back({{"label_snapshot", mods.text(0)},
                             {"price_delta_tmt", mods.f64(1)},
                             {"pricing_mode_snapshot", mods.text(2)}});
            // A voided line still shows its own line total here, so adding up the line totals can
            // exceed the check's total, which leaves voided lines out.
            const double qty = st.f64(3), price = st.f64(4);
            lines.push_back({{"id", st.i64(0)},
                             {"item_id", st.i64(1)},
                             {"item_name", or_null(st.opt_text(2))},
                             {"qty", qty},
                             {"computed_unit_price_tmt", price},
                             {"line_total", qty * price},
                             {"voided", st.i64(5) != 0},
                             {"notes", or_null(st.opt_text(6))},
                             {"modifiers", std::move(m)}});
        }
    }
    out["lines"] = std::move(lines);
    out["total_tmt"] = check_totals(c, check_id).total_tmt;
    // Set to null first, so the key is present for a check without a guest order too.
    out["guest_order"] = nullptr;
    auto g = c.prepare(
        "SELECT id, COALESCE(service_mode, fulfillment_type), status, customer_name, phone, "
        "delivery_address, delivery_latitude, delivery_longitude, fulfillment_stage, "
        "requested_table_id FROM guest_order WHERE check_id = ?");
    g.bind(1, check_id);
    if (g.step()) {
        // Zero is a valid coordinate, so a missing one has to stay null instead of reading as a
        // place.
        auto real_or_null = [&](int i) -> json {
            return g.is_null(i) ? json(nullptr) : json(g.f64(i));
        };
        out["guest_order"] = {{"id", g.i64(0)},
                              {"fulfillment_type", g.text(1)},
                              {"status", g.text(2)},
                              {"customer_name", g.text(3)},
                              {"phone", g.text(4)},
                              {"delivery_address", or_null(g.opt_text(5))},
                              {"delivery_latitude", real_or_null(6)},
                              {"delivery_longitude", real_or_null(7)},
                              {"fulfillment_stage", or_null(g.opt_text(8))},
                              {"requested_table_id", or_null(g.opt_i64(9))}};
    }
    return out;
}

// The refusals come before the first insert: check open, item listed for the till, options valid.
// The total returned already includes the new line.
LineAnswer add_line_in_tx(Db& c, int64_t check_id, const NewLine& in) {
    storage::require_transaction(c, "add_line_in_tx");
    require_open_check(c, check_id);
    if (!menu_item_is_listed(c, in.item_id, "till")) refuse_code(400, "item_unavailable");
    const PricedLine priced = price_and_validate_modifiers(c, in.item_id, in.modifier_ids);
    // The priced result carries just the final unit price, so the retail price is read again to be
    // stored as the base. Retail 25 with a +5 option stores 25 as base and 30 as computed.
    double retail = 0;
    {
        auto st = c.prepare("SELECT COALESCE(retail_tmt, 0) FROM item WHERE id = ?");
        st.bind(1, in.item_id);
        if (st.step()) retail = st.f64(0);
    }
    c.run(
        "INSERT INTO check_line(check_id, item_id, qty, base_unit_price_tmt, "
        "computed_unit_price_tmt, notes) VALUES(?, ?, ?, ?, ?, ?)",
        check_id, in.item_id, in.qty, retail, priced.unit_price, in.notes);
    // Taken before the snapshots are inserted, because their rows would replace it as the last
    // inserted id.
    const int64_t line_id = c.last_insert_id();
    insert_snapshots(c, line_id, priced.snapshots);
    return {line_id, priced.unit_price, check_totals(c, check_id).total_tmt};
}

// An edit re-prices the line against today's options (a switched-off one now fails) and
// never touches its base price or void flag. Taking quantity off is a void of the
// difference, so the control log sees every amount that left a check before its close.
LineAnswer edit_line_in_tx(Db& c, std::optional<int64_t> user, int64_t line_id,
                           const LineEdit& in) {
    storage::require_transaction(c, "edit_line_in_tx");
    const LineRow line = require_line(c, line_id);
    if (line.voided) refuse_code(409, "line_voided");
    const double qty = in.qty.value_or(line.qty);
    std::vector<int64_t> mods;
    if (in.modifier_ids) {
        mods = *in.modifier_ids;
    } else {
        // Without a new choice, the line's own options are validated and priced again. Snapshots
        // that no longer point to a modifier are skipped here, and since the old rows are deleted
        // below, they drop off the line.
        auto st = c.prepare(
            "SELECT modifier_id FROM check_line_modifier WHERE check_line_id = ? "
            "AND modifier_id IS NOT NULL ORDER BY id");
        st.bind(1, line_id);
        while (st.step())
            mods.push_back(st.i64(0));
    }
    // The flag separates two cases an empty optional cannot: notes not sent, which keeps the old
    // text, and notes sent as null, which clears it.
    const auto notes = in.notes_given ? in.notes : line.notes;
    // Must run before the delete below: if it refuses, the old snapshots and price are still
    // untouched.
    const PricedLine priced = price_and_validate_modifiers(c, line.item_id, mods);
    c.run("DELETE FROM check_line_modifier WHERE check_line_id = ?", line_id);
    insert_snapshots(c, line_id, priced.snapshots);
    c.run("UPDATE check_line SET qty = ?, computed_unit_price_tmt = ?, notes = ? WHERE id = ?", qty,
          priced.unit_price, notes, line_id);
    // The tolerance keeps a tiny floating-point difference from being logged as a void. The
    // removed part is valued at the price before this edit: 3 at 30 lowered to 1 logs 2 × 30 = 60,
    // even if the new unit price differs.
    if (qty < line.qty - util::kQtyTolerance) {
        const std::string reason = in.reason.empty() ? "qty reduced" : in.reason;
        log_line_void(c, user, line_id, reason, (line.qty - qty) * line.unit_price);
    }
    return {line_id, priced.unit_price, check_totals(c, line.check_id).total_tmt};
}

double void_line_in_tx(Db& c, std::optional<int64_t> user, int64_t line_id,
                       const std::string& reason) {
    storage::require_transaction(c, "void_line_in_tx");
    const LineRow line = require_line(c, line_id);
    // Repeating a void adds no second control row and keeps the first reason; the caller still
    // gets the current total. The check must be open in either case.
    if (!line.voided) {
        c.run("UPDATE check_line SET voided = 1, void_reason = ? WHERE id = ?", reason, line_id);
        log_line_void(c, user, line_id, reason, line.qty * line.unit_price);
    }
    return check_totals(c, line.check_id).total_tmt;
}

}  // namespace qm::fnb
