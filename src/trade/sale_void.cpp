// Voiding a sale: everything it did to stock, money and the books undone, its number and
// lines kept as history.
#include <cmath>
#include <set>

#include "inventory/lots.h"
#include "money/ledger.h"
#include "money/party_ledger.h"
#include "money/period.h"
#include "storage/connection.h"
#include "trade/sales.h"
#include "util/errors.h"
#include "util/numbers.h"
#include "util/text.h"

namespace qm::trade {

using storage::Db;

namespace {

constexpr const char* kAbsorbed =
    "This sale's stock shortfall was later replenished by a purchase (backorder absorbed into "
    "the lot). Delete/reverse that purchase first, then delete this sale — otherwise inventory "
    "would be overstated.";

struct AllocRow {
    int64_t id = 0, line_id = 0, lot_id = 0, line_item = 0, line_wh = 0;
    double qty = 0, cost_tmt = 0, cost_usd = 0;
    std::optional<int64_t> lot_item;  // none: the lot is gone
    bool line_has_recipe = false;
};

}  // namespace

// What the void must not undo: a return that credits this sale (its refund and restock
// were made against the sale's lines, and a voided sale would leave them crediting nothing),
// and a placeholder hole a purchase has since filled (that purchase already valued those
// units). A return of the same customer that credits another sale does not depend on this
// one: its split between receivable and refund is re-derived by the customer's replay.
std::optional<VoidBlock> sale_void_block(Db& c, const SaleRow& s) {
    try {
        money::assert_period_open(c, s.doc_date);
    } catch (const HttpError& e) {
        return VoidBlock{e.status(), "period_locked", e.detail(), {}};
    }
    std::vector<std::string> returns;
    {
        auto st = c.prepare(
            "SELECT r.doc_no FROM sales_return r WHERE r.status = 'posted' AND "
            "(r.original_sale_id = ? OR EXISTS(SELECT 1 FROM sales_return_line rl "
            "JOIN sale_line l ON l.id = rl.sale_line_id WHERE rl.return_id = r.id "
            "AND l.sale_id = ?)) ORDER BY r.doc_date, r.id LIMIT 5");
        st.bind_all(s.id, s.id);
        while (st.step())
            returns.push_back(st.text(0));
    }
    if (!returns.empty())
        return VoidBlock{400, "sale_has_returns",
                         "This sale has posted returns (" + util::join(returns, ", ") +
                             "). Delete those returns first, or reverse them through "
                             "/sales/returns/{id}/delete.",
                         returns};
    if (c.scalar_i64("SELECT 1 FROM sale_lot_alloc a JOIN sale_line l ON l.id = a.sale_line_id "
                     "JOIN audit au ON au.table_name = 'lot' AND au.row_id = a.lot_id "
                     "AND au.action = 'backorder_absorb' WHERE l.sale_id = ? LIMIT 1",
                     s.id))
        return VoidBlock{400, "backorder_absorbed", kAbsorbed, {}};
    return std::nullopt;
}

// The void. Invariant: the books end as if the sale had never been posted, but for its
// number and history rows:
//   1. Refusals first, in order: missing, already voided (before the lock, so a voided sale
//      in a closed period still says so), then sale_void_block: closed period, returns
//      that credit this sale, an absorbed hole.
//   2. Units go back AT THE COST THEY WERE DRAWN AT (inventory::restore_drawn_in_tx): into
//      their lot, their placeholder hole, or a lot of their own where the lot's cost was
//      corrected meanwhile; so removing the sale's cost pairs moves 1300 and 2300 exactly
//      as the lots move. The allocation rows go first, so a placeholder this sale alone
//      dug is deleted once its hole is closed.
//   3. Movements, party rows and pairs go; the customer's later documents are replayed,
//      since their splits read the balance this sale made.
SaleRow delete_sale_in_tx(Db& c, int64_t sale_id, std::optional<int64_t> user_id,
                          std::string_view action) {
    storage::require_transaction(c, "delete_sale_in_tx");
    auto s = find_sale(c, sale_id);
    if (!s) throw HttpError(404, "Sale not found");
    if (s->status == "reversed") throw HttpError(400, s->doc_no + " is already voided.");
    if (const auto block = sale_void_block(c, *s)) throw HttpError(block->status, block->text);

    std::vector<AllocRow> rows;
    {
        auto st = c.prepare(
            "SELECT a.id, l.id, a.lot_id, l.item_id, COALESCE(l.warehouse_id, 0), a.qty, "
            "a.unit_cost_tmt, a.unit_cost_usd, lot.item_id, "
            "EXISTS(SELECT 1 FROM recipe_line r WHERE r.item_id = l.item_id) "
            "FROM sale_lot_alloc a JOIN sale_line l ON l.id = a.sale_line_id "
            "LEFT JOIN lot ON lot.id = a.lot_id WHERE l.sale_id = ? ORDER BY a.id");
        st.bind(1, sale_id);
        while (st.step())
            rows.push_back({st.i64(0), st.i64(1), st.i64(2), st.i64(3), st.i64(4), st.f64(5),
                            st.f64(6), st.f64(7), st.opt_i64(8), st.i64(9) != 0});
    }
    std::vector<inventory::Alloc> back;
    for (const auto& r : rows) {
        if (r.qty <= util::kQtyTolerance) continue;
        if (!r.lot_item && r.line_has_recipe) {
            storage::write_audit(c, user_id, "restock_skipped_recipe", "lot", r.lot_id,
                                 s->doc_no + ": ingredient lot " + std::to_string(r.lot_id) +
                                     " vanished; " + util::fmt_qty(r.qty) +
                                     " units not restocked (ingredient unknown)");
            continue;
        }
        if (!r.lot_item)
            storage::write_audit(c, user_id, "restock_recreate_lot", "lot", r.lot_id,
                                 s->doc_no + ": consumed lot " + std::to_string(r.lot_id) +
                                     " was missing — recreated to return " + util::fmt_qty(r.qty) +
                                     " units");
        back.push_back({r.lot_id, r.qty, r.cost_tmt, r.cost_usd, r.lot_item.value_or(r.line_item),
                        r.lot_item ? 0 : r.line_wh});
    }
    // Lines from before allocations were recorded: their quantity comes back at the line's
    // own cost.
    std::vector<std::pair<int64_t, double>> unallocated;
    {
        auto st = c.prepare(
            "SELECT l.id, l.item_id, COALESCE(l.warehouse_id, 0), l.qty, l.line_cogs_tmt, "
            "l.line_cogs_usd, COALESCE((SELECT SUM(a.qty) FROM sale_lot_alloc a "
            "WHERE a.sale_line_id = l.id), 0) FROM sale_line l JOIN item i ON i.id = l.item_id "
            "WHERE l.sale_id = ? AND COALESCE(i.is_service, 0) = 0 "
            "AND NOT EXISTS(SELECT 1 FROM recipe_line r WHERE r.item_id = l.item_id) "
            "AND NOT EXISTS(SELECT 1 FROM sale_lot_alloc a JOIN lot ON lot.id = a.lot_id "
            "WHERE a.sale_line_id = l.id AND lot.item_id != l.item_id)");
        st.bind(1, sale_id);
        while (st.step()) {
            const double missing = st.f64(3) - st.f64(6);
            if (missing <= util::kQtyTolerance || st.i64(2) == 0) continue;
            const double per = st.f64(3) != 0 ? st.f64(3) : 1.0;
            inventory::NewLot n;
            n.item_id = st.i64(1);
            n.warehouse_id = st.i64(2);
            n.qty = missing;
            n.unit_cost_tmt = std::max(0.0, st.f64(4) / per);
            n.unit_cost_usd = std::max(0.0, st.f64(5) / per);
            n.fx_rate = s->fx_rate > 0 ? s->fx_rate : 1.0;
            n.received_at = s->doc_date.substr(0, 10);
            n.notes = s->doc_no + " restock";
            inventory::create_lot_in_tx(c, n);
            unallocated.push_back({st.i64(0), missing});
        }
    }
    for (const auto& [line, qty] : unallocated)
        storage::write_audit(c, user_id, "restock_unallocated", "sale_line", line,
                             s->doc_no + ": line had no lot record — returned " +
                                 util::fmt_qty(qty) + " units to stock");

    c.run(
        "DELETE FROM sale_lot_alloc WHERE sale_line_id IN (SELECT id FROM sale_line "
        "WHERE sale_id = ?)",
        sale_id);
    if (!back.empty())
        inventory::restore_drawn_in_tx(c, back, s->doc_date.substr(0, 10), "Void of " + s->doc_no);
    c.run("DELETE FROM cash_move WHERE source_table = 'sale_payment' AND source_id = ?", sale_id);
    const auto removed = money::remove_ledger_rows_in_tx(c, "sale", sale_id);
    money::clear_gl_for(c, "sale", sale_id);
    c.run("UPDATE sale SET status = 'reversed' WHERE id = ?", sale_id);
    for (const auto& r : removed)
        money::replay_party_gl_from(c, r.party_id, r.dated_at, r.first_id);
    storage::write_audit(c, user_id, action, "sale", sale_id,
                         std::string(action) + " " + s->doc_no);
    return *s;
}

SaleRow delete_sale_tx(Db& c, int64_t sale_id, std::optional<int64_t> user_id,
                       std::string_view action) {
    return storage::document_tx(c, [&] { return delete_sale_in_tx(c, sale_id, user_id, action); });
}

}  // namespace qm::trade
