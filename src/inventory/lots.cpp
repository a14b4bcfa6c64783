#include "inventory/lots.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "inventory/lots_detail.h"
#include "money/currency.h"
#include "storage/connection.h"
#include "util/errors.h"
#include "util/strict.h"

namespace qm::inventory {

using storage::Db;

namespace detail {

std::optional<LotRow> read_lot(Db& c, int64_t lot_id) {
    auto st = c.prepare(
        "SELECT id, item_id, warehouse_id, qty_received, qty_remaining, unit_cost_tmt, "
        "unit_cost_usd, COALESCE(fx_rate, 0), received_at, COALESCE(is_backorder, 0) "
        "FROM lot WHERE id = ?");
    st.bind(1, lot_id);
    if (!st.step()) return std::nullopt;
    LotRow r;
    r.id = st.i64(0);
    r.item_id = st.i64(1);
    r.warehouse_id = st.i64(2);
    r.qty_received = st.f64(3);
    r.qty_remaining = st.f64(4);
    r.unit_cost_tmt = st.f64(5);
    r.unit_cost_usd = st.f64(6);
    r.fx_rate = st.f64(7);
    r.received_at = st.text(8);
    r.is_backorder = st.i64(9) != 0;
    return r;
}

}  // namespace detail

namespace {

using detail::LotRow;
using detail::read_lot;
using storage::require_transaction;

// A quantity handed to a draw by another module: the caller parsed and checked it, so
// anything else is a bug there.
void check_draw_qty(double qty, const char* what) {
    if (!std::isfinite(qty) || qty < 0)
        throw std::invalid_argument(std::string(what) +
                                    ": quantity must be a finite number not below 0");
}

// Inserts a lot as given; the callers have checked every value.
int64_t insert_lot(Db& c, const NewLot& n, double qty_received, bool backorder) {
    c.run(
        "INSERT INTO lot(item_id, warehouse_id, qty_received, qty_remaining, unit_cost_tmt, "
        "unit_cost_usd, fx_rate, received_at, is_seed, notes, supplier_id, purchase_id, "
        "purchase_line_id, is_backorder) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        n.item_id, n.warehouse_id, qty_received, n.qty, n.unit_cost_tmt, n.unit_cost_usd, n.fx_rate,
        n.received_at, n.is_seed ? 1 : 0, n.notes, n.supplier_id, n.purchase_id, n.purchase_line_id,
        backorder ? 1 : 0);
    return c.last_insert_id();
}

void write_alloc_rows(Db& c, int64_t sale_line_id, const std::vector<Alloc>& allocs) {
    auto ins = c.prepare(
        "INSERT INTO sale_lot_alloc(sale_line_id, lot_id, qty, unit_cost_tmt, unit_cost_usd) "
        "VALUES(?, ?, ?, ?, ?)");
    for (const auto& a : allocs) {
        ins.reset();
        ins.bind_all(sale_line_id, a.lot_id, a.qty, a.unit_cost_tmt, a.unit_cost_usd);
        ins.run();
    }
}

std::string three_decimals(double qty) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3f", qty);
    return buf;
}

[[noreturn]] void refuse(const std::string& text) {
    throw HttpError(400, text);
}

// The same refusals as the cost correction's.
void check_cost(double v) {
    if (std::isnan(v)) refuse("Cost must be a number");
    if (v < 0) refuse("Cost cannot be negative");
    if (!(v <= kMaxUnitCost)) refuse("Cost is too large");
}

}  // namespace

// The FIFO draw. Invariant: units leave only lots that hold them — ordinary lots with
// qty_remaining > 0, never a placeholder — in (`received_at`, `id`) order, so same-day
// receipts go in the order they were entered and an older date always goes first; each
// allocation carries the lot's costs at this moment, and the sum of the allocations is
// exactly what left the lots, so the caller's COGS pair moves 1300 by what the lots lost.
// The decrement is relative (qty_remaining − take), so should the row have moved since it
// was read the database's guard, not this code, has the last word. Phase by phase:
//   1. Read the candidates in FIFO order until they cover the need.
//   2. Take the smaller of the need and each lot's remainder, decrement, record.
//   3. What is left above 1e-9 is the shortfall; the caller decides what it means.
Draw fifo_draw_in_tx(Db& c, int64_t item_id, int64_t warehouse_id, double qty) {
    check_draw_qty(qty, "fifo_draw_in_tx");
    require_transaction(c, "fifo_draw_in_tx");
    Draw d;
    if (qty <= util::kQtyTolerance) return d;

    struct Candidate {
        int64_t id;
        double qty, cost_tmt, cost_usd;
    };
    std::vector<Candidate> candidates;
    {
        auto st = c.prepare(
            "SELECT id, qty_remaining, unit_cost_tmt, unit_cost_usd FROM lot "
            "WHERE item_id = ? AND warehouse_id = ? AND qty_remaining > 0 "
            "AND COALESCE(is_backorder, 0) = 0 ORDER BY received_at, id");
        st.bind_all(item_id, warehouse_id);
        double covered = 0;
        while (covered < qty && st.step()) {
            candidates.push_back({st.i64(0), st.f64(1), st.f64(2), st.f64(3)});
            covered += st.f64(1);
        }
    }

    double need = qty;
    auto dec = c.prepare("UPDATE lot SET qty_remaining = qty_remaining - ? WHERE id = ?");
    for (const auto& lot : candidates) {
        if (need <= util::kQtyTolerance) break;
        const double take = std::min(need, lot.qty);
        dec.reset();
        dec.bind_all(take, lot.id);
        dec.run();
        d.allocs.push_back({lot.id, take, lot.cost_tmt, lot.cost_usd, item_id, warehouse_id});
        d.cost_tmt += take * lot.cost_tmt;
        d.cost_usd += take * lot.cost_usd;
        need -= take;
    }
    d.shortfall_qty = need > util::kQtyTolerance ? need : 0;
    return d;
}

Draw fifo_draw_for_sale_line_in_tx(Db& c, int64_t sale_line_id, int64_t item_id,
                                   int64_t warehouse_id, double qty) {
    Draw d = fifo_draw_in_tx(c, item_id, warehouse_id, qty);
    write_alloc_rows(c, sale_line_id, d.allocs);
    return d;
}

// The ingredient draw. Invariant: a recipe sale always gets its ingredient, and the books
// always know what part of it was really held: the part drawn from lots with stock leaves
// 1300 at their costs (the FIFO draw above), the missing part digs the ingredient's one
// placeholder hole at the placeholder's cost and is owed in 2300. One open hole has one
// cost: while the placeholder is below zero its cost stays frozen (so its value in 2300 is
// exactly what the sales credited there); only at zero is it refreshed to the last known
// cost, where the refresh changes no value.
IngredientDraw draw_ingredient_in_tx(Db& c, int64_t sale_line_id, int64_t ingredient_id,
                                     int64_t warehouse_id, double qty) {
    check_draw_qty(qty, "draw_ingredient_in_tx");
    require_transaction(c, "draw_ingredient_in_tx");
    IngredientDraw r;
    if (qty <= util::kQtyTolerance) return r;

    Draw d = fifo_draw_in_tx(c, ingredient_id, warehouse_id, qty);
    r.cost_tmt = d.cost_tmt;
    r.cost_usd = d.cost_usd;
    r.allocs = std::move(d.allocs);
    const double need = d.shortfall_qty;
    if (need > util::kQtyTolerance) {
        std::optional<LotRow> ph;
        if (auto id = c.scalar_i64(
                "SELECT id FROM lot WHERE item_id = ? AND warehouse_id = ? AND is_backorder = 1 "
                "ORDER BY id LIMIT 1",
                ingredient_id, warehouse_id))
            ph = read_lot(c, *id);
        if (!ph || ph->qty_remaining >= -util::kQtyTolerance) {
            const LastCost last = last_known_cost(c, ingredient_id, warehouse_id);
            const double rate = last.fx_rate != 0 ? last.fx_rate : 1.0;
            if (ph) {
                c.run(
                    "UPDATE lot SET unit_cost_tmt = ?, unit_cost_usd = ?, fx_rate = ? WHERE id = ?",
                    last.unit_cost_tmt, last.unit_cost_usd, rate, ph->id);
                ph = read_lot(c, ph->id);
            } else {
                c.run(
                    "INSERT INTO lot(item_id, warehouse_id, qty_received, qty_remaining, "
                    "unit_cost_tmt, unit_cost_usd, fx_rate, received_at, is_backorder) "
                    "VALUES(?, ?, 0, 0, ?, ?, ?, date('now'), 1)",
                    ingredient_id, warehouse_id, last.unit_cost_tmt, last.unit_cost_usd, rate);
                ph = read_lot(c, c.last_insert_id());
            }
        }
        c.run("UPDATE lot SET qty_remaining = qty_remaining - ? WHERE id = ?", need, ph->id);
        r.allocs.push_back(
            {ph->id, need, ph->unit_cost_tmt, ph->unit_cost_usd, ingredient_id, warehouse_id});
        r.shortfall_qty = need;
        r.shortfall_tmt = need * ph->unit_cost_tmt;
        r.shortfall_usd = need * ph->unit_cost_usd;
        r.cost_tmt += r.shortfall_tmt;
        r.cost_usd += r.shortfall_usd;
        r.placeholder_id = ph->id;
    }
    write_alloc_rows(c, sale_line_id, r.allocs);
    return r;
}

int64_t create_lot_in_tx(Db& c, const NewLot& n) {
    require_transaction(c, "create_lot_in_tx");
    if (!std::isfinite(n.qty) || n.qty <= util::kQtyTolerance)
        refuse("Quantity must be a number above 0");
    if (n.qty > kMaxLotQty) refuse("Quantity is too large");
    check_cost(n.unit_cost_tmt);
    check_cost(n.unit_cost_usd);
    if (!std::isfinite(n.fx_rate) || n.fx_rate < 0)
        refuse("Exchange rate must be a number not below 0");
    auto day = util::parse_iso_date(n.received_at);
    if (!day) refuse("received_at must be YYYY-MM-DD");
    auto service = c.scalar_i64("SELECT COALESCE(is_service, 0) FROM item WHERE id = ?", n.item_id);
    if (!service) throw HttpError(404, "Item not found");
    if (*service != 0) refuse("A service item holds no stock, so it takes no lots");
    if (!c.scalar_i64("SELECT 1 FROM warehouse WHERE id = ?", n.warehouse_id))
        throw HttpError(404, "Warehouse not found");
    NewLot clean = n;
    clean.received_at = day->iso();
    return insert_lot(c, clean, n.qty, false);
}

// Backorder absorption. Invariant: quantity only moves from the new lot into holes, never
// more than the new lot holds nor more than a hole lacks, so the new lot stays at or above
// zero and a hole at or below it; the result values each moved unit twice — at the hole's
// frozen cost (what 2300 owed for it) and at the new lot's cost (what 1300 gives up) — so
// the purchase's pairs bring both accounts back to the lots exactly.
AbsorbResult absorb_backorders_in_tx(Db& c, int64_t new_lot_id, std::optional<int64_t> user_id) {
    require_transaction(c, "absorb_backorders_in_tx");
    auto lot = read_lot(c, new_lot_id);
    if (!lot) throw HttpError(404, "Lot not found");
    if (lot->is_backorder)
        throw std::invalid_argument("absorb_backorders_in_tx: lot #" + std::to_string(new_lot_id) +
                                    " is a placeholder, not a receipt");
    AbsorbResult r;
    double avail = lot->qty_remaining;
    if (avail <= util::kQtyTolerance) return r;

    struct Hole {
        int64_t id;
        double qty, cost_tmt, cost_usd;
    };
    std::vector<Hole> holes;
    {
        auto st = c.prepare(
            "SELECT id, qty_remaining, unit_cost_tmt, unit_cost_usd FROM lot "
            "WHERE item_id = ? AND warehouse_id = ? AND is_backorder = 1 AND qty_remaining < ? "
            "ORDER BY received_at DESC, id DESC");
        st.bind_all(lot->item_id, lot->warehouse_id, -util::kQtyTolerance);
        while (st.step())
            holes.push_back({st.i64(0), st.f64(1), st.f64(2), st.f64(3)});
    }
    auto move = c.prepare("UPDATE lot SET qty_remaining = qty_remaining + ? WHERE id = ?");
    for (const auto& h : holes) {
        if (avail <= util::kQtyTolerance) break;
        const double take = std::min(avail, -h.qty);
        move.reset();
        move.bind_all(take, h.id);
        move.run();
        move.reset();
        move.bind_all(-take, lot->id);
        move.run();
        avail -= take;
        r.qty += take;
        r.liability_tmt += take * h.cost_tmt;
        r.liability_usd += take * h.cost_usd;
        r.cost_tmt += take * lot->unit_cost_tmt;
        r.cost_usd += take * lot->unit_cost_usd;
        r.holes.push_back({h.id, take});
        storage::write_audit(
            c, user_id, "backorder_absorb", "lot", h.id,
            "absorbed " + three_decimals(take) + " from new lot " + std::to_string(lot->id));
    }
    return r;
}

// Giving drawn units back. The rule: units return AT THE COST THEY WERE DRAWN AT, so that
// the voiding document, which reverses its own cost of goods with the allocation costs,
// moves 1300 and 2300 by exactly what the lots gain. Where each allocation goes:
//   - an ordinary lot that still exists, holds no negative quantity and still has the
//     allocation's base cost (within 1e-9): back into that lot;
//   - a placeholder that still has the allocation's cost: back into its hole, at most up to
//     zero (a hole a purchase has filled meanwhile takes nothing more); a placeholder left
//     at zero with nothing received and no allocation row pointing at it any longer is
//     deleted (delete the document's allocation rows first to have it go);
//   - everything else — the lot's cost was corrected since, the lot is gone, the hole was
//     already filled — becomes a lot of its own in the same item and warehouse at the
//     allocation's costs, dated like the original lot (or `date` when it is gone), with a
//     note naming its origin. A correction already revalued what stayed in the old lot;
//     mixing returned units into it at the new cost would move 1300 by a value no
//     document posts.
// The result splits the value by account, in the ordinary case the allocation costs of
// real and of placeholder allocations; the voiding document posts DR 1300 / CR 5000 and
// DR 2300 / CR 5000 from it.
RestoreResult restore_drawn_in_tx(Db& c, const std::vector<Alloc>& allocs, std::string_view date,
                                  std::string_view notes) {
    require_transaction(c, "restore_drawn_in_tx");
    if (!util::parse_iso_date(date))
        throw std::invalid_argument("restore_drawn_in_tx: not a date: '" + std::string(date) + "'");
    for (const auto& a : allocs) {
        if (!std::isfinite(a.qty) || a.qty <= 0 || !std::isfinite(a.unit_cost_tmt) ||
            a.unit_cost_tmt < 0 || !std::isfinite(a.unit_cost_usd) || a.unit_cost_usd < 0)
            throw std::invalid_argument("restore_drawn_in_tx: bad allocation of lot #" +
                                        std::to_string(a.lot_id));
    }
    RestoreResult r;
    auto raise = c.prepare("UPDATE lot SET qty_remaining = ? WHERE id = ?");
    for (const auto& a : allocs) {
        auto lot = read_lot(c, a.lot_id);
        const bool same_cost =
            lot && std::fabs(lot->unit_cost_tmt - a.unit_cost_tmt) <= util::kQtyTolerance;
        double rest = a.qty;
        if (lot && same_cost && !lot->is_backorder && lot->qty_remaining > -util::kQtyTolerance) {
            raise.reset();
            raise.bind_all(lot->qty_remaining + a.qty, lot->id);
            raise.run();
            r.to_stock_tmt += a.qty * a.unit_cost_tmt;
            r.to_stock_usd += a.qty * a.unit_cost_usd;
            continue;
        }
        if (lot && same_cost && lot->is_backorder && lot->qty_remaining < -util::kQtyTolerance) {
            const double back = std::min(a.qty, -lot->qty_remaining);
            double left = lot->qty_remaining + back;
            if (std::fabs(left) <= util::kQtyTolerance) left = 0;  // a closed hole, not float dust
            raise.reset();
            raise.bind_all(left, lot->id);
            raise.run();
            r.to_backorder_tmt += back * a.unit_cost_tmt;
            r.to_backorder_usd += back * a.unit_cost_usd;
            rest -= back;
            if (left == 0 && lot->qty_received == 0 &&
                !c.scalar_i64("SELECT 1 FROM sale_lot_alloc WHERE lot_id = ? LIMIT 1", lot->id))
                c.run("DELETE FROM lot WHERE id = ?", lot->id);
        }
        if (rest <= util::kQtyTolerance) continue;

        NewLot n;
        n.item_id = lot ? lot->item_id : a.item_id;
        n.warehouse_id = lot ? lot->warehouse_id : a.warehouse_id;
        if (n.item_id == 0 || n.warehouse_id == 0)
            throw std::invalid_argument("restore_drawn_in_tx: lot #" + std::to_string(a.lot_id) +
                                        " is gone and the allocation names no item and "
                                        "warehouse");
        n.qty = rest;
        n.unit_cost_tmt = a.unit_cost_tmt;
        n.unit_cost_usd = a.unit_cost_usd;
        n.received_at = lot ? lot->received_at : std::string(date);
        n.fx_rate = lot ? lot->fx_rate : money::secondary_rate(c, date);
        const std::string origin = notes.empty() ? std::string("Restock") : std::string(notes);
        n.notes = origin + " — units drawn from lot #" + std::to_string(a.lot_id) +
                  (lot ? "" : " (no longer exists)");
        r.new_lot_ids.push_back(insert_lot(c, n, rest, false));
        r.to_stock_tmt += rest * a.unit_cost_tmt;
        r.to_stock_usd += rest * a.unit_cost_usd;
    }
    return r;
}

}  // namespace qm::inventory
