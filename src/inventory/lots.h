// Stock held in lots, drawn first in, first out.
//
// Stock is never one number per item. Every receipt makes a lot: a quantity of one item in
// one warehouse at one unit cost (base and secondary currency). Sales, recipe ingredients
// and count shortages draw from the oldest lots first — by (`received_at`, `id`) — and
// record which lots gave what at which cost, so the cost of every sale line is known, a
// void can give every unit back, and the stock's value is what remains in the lots.
//
// A recipe sale is never refused for a missing ingredient: the missing part is drawn from a
// backorder placeholder (`is_backorder` = 1), a lot that goes negative and stands for goods
// consumed before they were bought, until a purchase absorbs the hole.
//
// The books these functions keep in step (the documents that call them post the pairs):
//   - ledger account 1300 = Σ qty_remaining × unit_cost_tmt over lots with qty_remaining > 0;
//   - ledger account 2300 = Σ −qty_remaining × unit_cost_tmt over placeholders below zero.
// Every function documents the value it moves, so its caller can post exactly that.
//
// Functions ending in `_in_tx` run inside the caller's write transaction ("BEGIN
// IMMEDIATE") and never commit; called outside one they throw std::logic_error, for a draw
// outside the write lock could give the same units to two sales. `_tx` functions own
// their transaction. Refusals are qm::HttpError; programmer errors (a NaN quantity handed
// to a draw, an allocation that names nothing) are std::invalid_argument. The database's
// guard triggers stay the last word: an ordinary lot pushed below −0.0001 aborts the
// statement with "inventory cannot go negative".
//
// Thread-safety: plain functions over the connection they are given; concurrent writers on
// other connections are serialised by the database write lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/db.h"
#include "util/money.h"

namespace qm::inventory {

// The largest quantity one lot may hold and the largest unit cost, far beyond any real
// receipt: a typo of that size is refused instead of poisoning the stock value.
inline constexpr double kMaxLotQty = 1e9;
inline constexpr double kMaxUnitCost = 1e12;

// ---- drawing ------------------------------------------------------------------------

// One draw from one lot, at the lot's costs at the moment of the draw (frozen).
// `item_id` and `warehouse_id` are the lot's; filled by the draws, needed by
// restore_drawn_in_tx only when the lot no longer exists.
struct Alloc {
    int64_t lot_id = 0;
    double qty = 0, unit_cost_tmt = 0, unit_cost_usd = 0;
    int64_t item_id = 0, warehouse_id = 0;
};

struct Draw {
    double cost_tmt = 0, cost_usd = 0;  // Σ qty × lot cost over `allocs`
    double shortfall_qty = 0;           // the need no lot could give (0 below util::kQtyTolerance)
    std::vector<Alloc> allocs;          // in draw order
};

// Draws `qty` of the item in the warehouse from its ordinary lots with stock, oldest first,
// decrementing them; placeholders are never drawn here. Writes no allocation rows: the
// caller records `allocs` in its own table (sale_lot_alloc, stock_count_alloc). The value
// drawn leaves 1300: the caller posts `cost_tmt` against it. What is missing comes back as
// `shortfall_qty`; a sale refuses it, a count reports it. `qty` must be a finite number
// not below 0 (std::invalid_argument otherwise); 0 draws nothing.
Draw fifo_draw_in_tx(storage::Db& c, int64_t item_id, int64_t warehouse_id, double qty);

// fifo_draw_in_tx, then one sale_lot_alloc row per allocation for the sale line.
Draw fifo_draw_for_sale_line_in_tx(storage::Db& c, int64_t sale_line_id, int64_t item_id,
                                   int64_t warehouse_id, double qty);

struct IngredientDraw {
    double cost_tmt = 0, cost_usd = 0;            // everything drawn, placeholder included
    double shortfall_tmt = 0, shortfall_usd = 0;  // the part drawn from the placeholder
    double shortfall_qty = 0;
    std::optional<int64_t> placeholder_id;  // the placeholder drawn, when one was
    std::vector<Alloc> allocs;              // rows written, in draw order
};

// One recipe ingredient of one sale line: draws `qty` (in the ingredient's stock unit) from
// the ingredient's lots in the warehouse, oldest first, and the rest from its backorder
// placeholder, writing a sale_lot_alloc row for every lot drawn. Never refuses for want of
// stock. The sale posts cost − shortfall against 1300 and the shortfall against 2300.
// `qty` at or below util::kQtyTolerance draws nothing; not finite or negative is a bug.
IngredientDraw draw_ingredient_in_tx(storage::Db& c, int64_t sale_line_id, int64_t ingredient_id,
                                     int64_t warehouse_id, double qty);

// ---- costs and quantities -------------------------------------------------------------

struct LastCost {
    double unit_cost_tmt = 0, unit_cost_usd = 0, fx_rate = 0;
};
// The costs of the newest ordinary lot (by `received_at`, then `id`) of the item in the
// warehouse, whatever is left in it; else the newest in any warehouse; else zeros.
LastCost last_known_cost(storage::Db& c, int64_t item_id, int64_t warehouse_id);

struct AvgCost {
    double unit_cost_tmt = 0, unit_cost_usd = 0;
};
// The cost at which goods coming back are valued, the first of: the quantity-weighted
// average of the item's lots with stock in the warehouse; the same over every warehouse;
// the costs of the item's latest own-stock sale allocation, when its base cost is above 0;
// the costs of the item's newest lot of any kind, when its base cost is above 0; zeros.
// Never a selling price.
AvgCost current_avg_cost(storage::Db& c, int64_t item_id, int64_t warehouse_id);

// The book quantity a physical count compares with: Σ qty_remaining over the item's
// ordinary lots in the warehouse (an old negative ordinary lot counts; placeholders do not,
// for a count cannot find goods already consumed — only a purchase settles those).
double item_book_qty(storage::Db& c, int64_t item_id, int64_t warehouse_id);

// ---- receiving -------------------------------------------------------------------------

struct NewLot {
    int64_t item_id = 0, warehouse_id = 0;
    double qty = 0;
    double unit_cost_tmt = 0, unit_cost_usd = 0;
    double fx_rate = 0;       // the document's rate; 0 when unknown
    std::string received_at;  // "YYYY-MM-DD"
    std::optional<int64_t> supplier_id, purchase_id, purchase_line_id;
    bool is_seed = false;  // opening stock
    std::optional<std::string> notes;
};

// Inserts an ordinary lot holding `qty` (received and remaining) and returns its id. The
// value it adds to 1300 is qty × unit_cost_tmt; the caller posts it. Refusals (400): the
// quantity not a finite number above 0 or above kMaxLotQty; a cost refused as by the cost
// correction; a rate negative or not finite; `received_at` not "YYYY-MM-DD"; a service item
// (services hold no stock). 404 for an unknown item or warehouse. No audit row: the
// document that receives the goods writes its own.
int64_t create_lot_in_tx(storage::Db& c, const NewLot& lot);

struct Absorption {
    int64_t hole_lot_id = 0;
    double qty = 0;
};
struct AbsorbResult {
    double qty = 0;                               // Σ quantity moved into holes
    double liability_tmt = 0, liability_usd = 0;  // at the holes' frozen costs
    double cost_tmt = 0, cost_usd = 0;            // at the new lot's costs
    std::vector<Absorption> holes;                // newest hole first
};

// Fills the backorder holes of the new lot's item and warehouse from the new lot, newest
// hole first, each by the smaller of what the new lot still holds and the hole, writing one
// audit row per hole ("backorder_absorb", table "lot", the hole's id, "absorbed 0.200 from
// new lot 17"). Posts nothing — the purchase does, from the result, in its own pairs:
// DR 2300 / CR 1300 `liability_tmt` ("backorder absorbed"), then the difference
// `cost_tmt` − `liability_tmt` to 5000 (DR 5000 / CR 1300 when positive, DR 1300 / CR 5000
// when negative: "backorder cost variance"). With those pairs 1300 and 2300 keep equal to
// the lots. Only placeholders are filled: an ordinary lot below zero (an old data artifact)
// is outside both accounts, so moving stock into it would have no pair to post; a count
// settles it. 404 "Lot not found" for an unknown lot; a placeholder as the new lot is a bug.
AbsorbResult absorb_backorders_in_tx(storage::Db& c, int64_t new_lot_id,
                                     std::optional<int64_t> user_id);

// ---- giving drawn units back -------------------------------------------------------------

struct RestoreResult {
    // Value put back into lots with stock: the voiding document posts DR 1300 / CR 5000.
    double to_stock_tmt = 0, to_stock_usd = 0;
    // Value that closed placeholder holes: the voiding document posts DR 2300 / CR 5000.
    double to_backorder_tmt = 0, to_backorder_usd = 0;
    std::vector<int64_t> new_lot_ids;  // lots made for units that could not go home
};

// Puts drawn units back (a voided sale, a reversed count), each allocation AT THE COST IT
// WAS DRAWN AT, so the voiding document reverses its cost of goods with the allocation
// costs and 1300 and 2300 stay equal to the lots. See the definition for where the units
// go. `date` ("YYYY-MM-DD") dates a lot made for units whose lot is gone; `notes` (the
// voiding document, say) starts the origin text of any lot made. Posts nothing.
// Programmer errors (std::invalid_argument): a malformed date, an allocation whose
// quantity is not a finite number above 0 or whose cost is negative or not finite, an
// allocation of a lot that is gone and that names no item and warehouse.
RestoreResult restore_drawn_in_tx(storage::Db& c, const std::vector<Alloc>& allocs,
                                  std::string_view date, std::string_view notes);

// ---- cost correction ----------------------------------------------------------------------

// The text shown when a placeholder's cost is corrected.
inline constexpr const char* kPlaceholderCostText =
    "This is a backorder placeholder, not stock you hold — its cost was already expensed and "
    "is owed on the balance sheet. Record the purchase that covers it instead; that is what "
    "settles it and books any price difference.";

struct CostCorrection {
    int64_t item_id = 0;
    double old_cost_tmt = 0, new_cost_tmt = 0;
    double delta_tmt = 0;                  // 1300's change
    std::optional<int64_t> lot_adjust_id;  // none when nothing was revalued
};

// Sets a lot's unit cost (both currencies) and revalues what it still holds: the delta
// qty_remaining × (new − old) goes into `lot_adjust` (dated the shop's today) and the
// ledger (1300 against 5100). Past draws keep the cost they were drawn at. Writes the audit
// row "edit_cost" in any case. Refusals, in this order: 400 "Cost must be a number" (NaN),
// 400 "Cost cannot be negative", 400 "Cost is too large" (above kMaxUnitCost, infinity
// included), 404 "Lot not found", 400 kPlaceholderCostText. Nothing is written on any.
CostCorrection correct_lot_cost_in_tx(storage::Db& c, int64_t lot_id, double new_cost_tmt,
                                      std::optional<int64_t> user_id);
// The same in its own write transaction: everything or nothing.
CostCorrection correct_lot_cost_tx(storage::Db& c, int64_t lot_id, double new_cost_tmt,
                                   std::optional<int64_t> user_id);

// The cost-correction journal; created on first use.
void ensure_lot_adjust_table(storage::Db& c);

// Posts one cost correction's pair from its `lot_adjust` row (its old pair already
// cleared), at company level: a positive delta DR 1300 / CR 5100, a negative one the
// reverse, memo "Lot #<id> cost <old>→<new>". Used live and by the ledger rebuild. An
// unknown id is a bug (std::invalid_argument).
void replay_lot_adjust_gl(storage::Db& c, int64_t lot_adjust_id);

// The indexes of the item list (a schema step): the active items by name, and the lots
// that still hold or owe stock, which the item list, the item search and the till's
// availability sum: a used-up lot, which stays at zero forever, must cost them nothing.
// A no-op without the tables.
void ensure_list_indexes(storage::Db& c);

}  // namespace qm::inventory
