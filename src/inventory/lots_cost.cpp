// The cost side of the lots: the look-ups that value goods without a lot of their own
// (placeholders, returns, counts) and the correction of a lot's cost.
#include <cmath>

#include "inventory/lots.h"
#include "inventory/lots_detail.h"
#include "money/chart.h"
#include "money/currency.h"
#include "money/ledger.h"
#include "money/period.h"
#include "storage/catalog.h"
#include "storage/connection.h"
#include "storage/settings.h"
#include "util/dates.h"
#include "util/errors.h"
#include "util/money.h"
#include "util/numbers.h"

namespace qm::inventory {

using storage::Db;
namespace chart = money::chart;

namespace {

// Σ qty and the quantity-weighted costs of the item's lots with stock; none without stock.
std::optional<AvgCost> average_of_stock(Db& c, int64_t item_id, std::optional<int64_t> wh) {
    auto st = c.prepare(
        "SELECT SUM(qty_remaining), SUM(qty_remaining * unit_cost_tmt), "
        "SUM(qty_remaining * unit_cost_usd) FROM lot "
        "WHERE item_id = ? AND (? IS NULL OR warehouse_id = ?) AND qty_remaining > 0");
    st.bind_all(item_id, wh, wh);
    if (!st.step() || st.is_null(0)) return std::nullopt;
    const double qty = st.f64(0);
    if (qty <= util::kQtyTolerance) return std::nullopt;
    return AvgCost{st.f64(1) / qty, st.f64(2) / qty};
}

std::optional<AvgCost> positive_costs(Db& c, std::string_view sql, int64_t item_id) {
    auto st = c.prepare(sql);
    st.bind(1, item_id);
    if (!st.step() || !(st.f64(0) > 0)) return std::nullopt;
    return AvgCost{st.f64(0), st.f64(1)};
}

}  // namespace

LastCost last_known_cost(Db& c, int64_t item_id, int64_t warehouse_id) {
    // Two statements rather than one with "(? IS NULL OR warehouse_id = ?)": the
    // warehouse's own newest lot is one step back along the FIFO index, where the OR would
    // read every lot the item ever had.
    auto here = c.prepare(
        "SELECT unit_cost_tmt, unit_cost_usd, COALESCE(fx_rate, 0) FROM lot "
        "WHERE item_id = ? AND warehouse_id = ? AND COALESCE(is_backorder, 0) = 0 "
        "ORDER BY received_at DESC, id DESC LIMIT 1");
    here.bind_all(item_id, warehouse_id);
    if (here.step()) return {here.f64(0), here.f64(1), here.f64(2)};
    auto anywhere = c.prepare(
        "SELECT unit_cost_tmt, unit_cost_usd, COALESCE(fx_rate, 0) FROM lot "
        "WHERE item_id = ? AND COALESCE(is_backorder, 0) = 0 "
        "ORDER BY received_at DESC, id DESC LIMIT 1");
    anywhere.bind(1, item_id);
    if (anywhere.step()) return {anywhere.f64(0), anywhere.f64(1), anywhere.f64(2)};
    return {};
}

AvgCost current_avg_cost(Db& c, int64_t item_id, int64_t warehouse_id) {
    if (auto v = average_of_stock(c, item_id, warehouse_id)) return *v;
    if (auto v = average_of_stock(c, item_id, std::nullopt)) return *v;
    // The latest own-stock draw: a recipe line's allocations point at its ingredients'
    // lots, whose costs are not this item's.
    if (auto v = positive_costs(c,
                                "SELECT a.unit_cost_tmt, a.unit_cost_usd FROM sale_lot_alloc a "
                                "JOIN sale_line sl ON sl.id = a.sale_line_id "
                                "LEFT JOIN lot l ON l.id = a.lot_id "
                                "WHERE sl.item_id = ?1 AND (l.id IS NULL OR l.item_id = ?1) "
                                "ORDER BY a.id DESC LIMIT 1",
                                item_id))
        return *v;
    if (auto v = positive_costs(c,
                                "SELECT unit_cost_tmt, unit_cost_usd FROM lot WHERE item_id = ? "
                                "ORDER BY received_at DESC, id DESC LIMIT 1",
                                item_id))
        return *v;
    return {};
}

double item_book_qty(Db& c, int64_t item_id, int64_t warehouse_id) {
    auto st = c.prepare(
        "SELECT COALESCE(SUM(qty_remaining), 0) FROM lot "
        "WHERE item_id = ? AND warehouse_id = ? AND COALESCE(is_backorder, 0) = 0");
    st.bind_all(item_id, warehouse_id);
    st.step();
    return st.f64(0);
}

void ensure_lot_adjust_table(Db& c) {
    c.exec(
        "CREATE TABLE IF NOT EXISTS lot_adjust ("
        " id INTEGER PRIMARY KEY,"
        " lot_id INTEGER NOT NULL REFERENCES lot(id),"
        " dated_at TEXT NOT NULL,"
        " qty_at_adjust REAL NOT NULL,"
        " old_cost_tmt REAL NOT NULL,"
        " new_cost_tmt REAL NOT NULL,"
        " delta_tmt REAL NOT NULL,"
        " user_id INTEGER,"
        " created_at TEXT NOT NULL DEFAULT (datetime('now')))");
}

void ensure_list_indexes(Db& c) {
    // The item list's pages walk the active items in name order, and count them (or the
    // ones a search matches) from this index alone, without reading the items' rows.
    if (storage::table_exists(c, "item"))
        c.exec("CREATE INDEX IF NOT EXISTS ix_item_list ON item(active, name, id, code, barcode)");
    if (!storage::table_exists(c, "lot")) return;
    // Covering: the sums read quantity and both costs from the index alone. Queries name
    // the term "qty_remaining <> 0" for the planner to take it.
    c.exec(
        "CREATE INDEX IF NOT EXISTS ix_lot_item_live ON lot(item_id, warehouse_id, "
        "qty_remaining, unit_cost_tmt, unit_cost_usd) WHERE qty_remaining <> 0");
}

// Correcting a lot's cost. Invariant: 1300 keeps equal to the lots' value — the lot's value
// changes by (quantity still held) × (new − old), and exactly that delta is journalled in
// `lot_adjust` and posted against 5100 in the same transaction; units drawn earlier keep
// the cost they were drawn at (their allocation rows and their sales' COGS never move).
// Only the positive remainder is revalued: 1300 holds lots with stock only, so an old
// negative ordinary lot has no value there to revalue. A placeholder is refused: its cost
// is what 2300 owes, and only the purchase that fills it settles the difference.
CostCorrection correct_lot_cost_in_tx(Db& c, int64_t lot_id, double new_cost_tmt,
                                      std::optional<int64_t> user_id) {
    storage::require_transaction(c, "correct_lot_cost_in_tx");
    if (std::isnan(new_cost_tmt)) throw HttpError(400, "Cost must be a number");
    if (new_cost_tmt < 0) throw HttpError(400, "Cost cannot be negative");
    if (!std::isfinite(new_cost_tmt) || new_cost_tmt > kMaxUnitCost)
        throw HttpError(400, "Cost is too large");
    auto lot = detail::read_lot(c, lot_id);
    if (!lot) throw HttpError(404, "Lot not found");
    if (lot->is_backorder) throw HttpError(400, kPlaceholderCostText);

    double rate = lot->fx_rate;
    if (!(std::isfinite(rate) && rate > 0)) {
        auto day = util::parse_day_prefix(lot->received_at);
        rate = money::secondary_rate(c, day ? day->iso() : storage::shop_today(c).iso());
    }
    const double new_cost_usd = (std::isfinite(rate) && rate > 0) ? new_cost_tmt / rate : 0.0;

    CostCorrection r;
    r.item_id = lot->item_id;
    r.old_cost_tmt = lot->unit_cost_tmt;
    r.new_cost_tmt = new_cost_tmt;
    const double held = std::max(lot->qty_remaining, 0.0);
    r.delta_tmt = held * (new_cost_tmt - lot->unit_cost_tmt);

    c.run("UPDATE lot SET unit_cost_tmt = ?, unit_cost_usd = ? WHERE id = ?", new_cost_tmt,
          new_cost_usd, lot_id);
    if (std::fabs(r.delta_tmt) > util::kPostingTolerance) {
        const std::string today = storage::shop_today(c).iso();
        money::assert_period_open(c, today);
        ensure_lot_adjust_table(c);
        c.run(
            "INSERT INTO lot_adjust(lot_id, dated_at, qty_at_adjust, old_cost_tmt, new_cost_tmt, "
            "delta_tmt, user_id) VALUES(?, ?, ?, ?, ?, ?, ?)",
            lot_id, today, held, r.old_cost_tmt, new_cost_tmt, r.delta_tmt, user_id);
        r.lot_adjust_id = c.last_insert_id();
        replay_lot_adjust_gl(c, *r.lot_adjust_id);
    }
    storage::write_audit(c, user_id, "edit_cost", "lot", lot_id,
                         "unit_cost_tmt: " + util::fmt_exact(r.old_cost_tmt) + " → " +
                             util::fmt_exact(new_cost_tmt) + " (Δinv " +
                             util::two_decimals(r.delta_tmt) + ")");
    return r;
}

// A correction is the company's, not the store's that typed it: its pair is posted at
// company level, where a rebuild posts it too.
void replay_lot_adjust_gl(Db& c, int64_t lot_adjust_id) {
    auto st = c.prepare(
        "SELECT lot_id, dated_at, old_cost_tmt, new_cost_tmt, delta_tmt FROM lot_adjust "
        "WHERE id = ?");
    st.bind(1, lot_adjust_id);
    if (!st.step())
        throw std::invalid_argument("replay_lot_adjust_gl: no lot_adjust #" +
                                    std::to_string(lot_adjust_id));
    const int64_t lot_id = st.i64(0);
    std::string date = st.text(1);
    if (date.size() > 10) date.resize(10);
    const double delta = st.f64(4);
    const std::string memo = "Lot #" + std::to_string(lot_id) + " cost " +
                             util::fmt_exact(st.f64(2)) + "→" + util::fmt_exact(st.f64(3));
    money::StoreScope company_level(c, std::nullopt);
    if (delta > util::kPostingTolerance)
        money::post_gl(c, date, "lot_adjust", lot_adjust_id, chart::kInventory,
                       chart::kInventoryAdjustment, delta, memo);
    else if (delta < -util::kPostingTolerance)
        money::post_gl(c, date, "lot_adjust", lot_adjust_id, chart::kInventoryAdjustment,
                       chart::kInventory, -delta, memo);
}

CostCorrection correct_lot_cost_tx(Db& c, int64_t lot_id, double new_cost_tmt,
                                   std::optional<int64_t> user_id) {
    storage::WriteTx tx(c);
    CostCorrection r = correct_lot_cost_in_tx(c, lot_id, new_cost_tmt, user_id);
    tx.commit();
    return r;
}

}  // namespace qm::inventory
