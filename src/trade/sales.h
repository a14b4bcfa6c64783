// Sales: the one path by which money comes in for goods, and its void.
//
// A sale turns sold lines and tenders into one posted document in one write transaction:
// it takes a number, refuses when stocked goods are short, draws stock first in, first out
// (own stock for ordinary items, recipe ingredients for menu items, nothing for services),
// records the exact cost of every line, records each tender on a money account with its
// movement, carries any unpaid or overpaid part on the customer's ledger, and posts the
// general ledger. Its pairs are a pure function of its stored rows and of the customer's
// balance just before it (customer side only), so a replay or a rebuild posts the same.
//
// What a posted sale keeps true (the books checker tests each):
//   - subtotal = Σ line totals, total = subtotal − sale discount, paid = Σ non-tip tenders,
//     tips = Σ tip tenders, cost = Σ line costs = Σ allocations (qty × drawn cost);
//   - revenue (4000 + 4500) = total; 5000 = cost, of which 2300 carries the placeholder part
//     and 1300 the rest; 2200 = tips; the money accounts' ledger accounts = paid + tips;
//   - the customer's ledger carries total − paid, split between 1200 and 2100 by the
//     customer side of the balance before the sale.
// A voided sale ("reversed") keeps its number, lines and tenders as history and leaves no
// movement, party row, ledger pair or allocation; its units are back in their lots.
//
// Functions ending in `_in_tx` run inside the caller's write transaction and never commit;
// `_tx` functions own theirs. Refusals are qm::HttpError. Thread-safety: plain functions
// over the connection they are given.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "money/party_ledger.h"
#include "storage/db.h"

namespace qm::trade {

// The largest tender, tip or cash amount a sale takes; far beyond any real sale.
inline constexpr double kMaxSaleAmount = 1e12;

struct SaleLineInput {
    int64_t item_id = 0;
    double qty = 0;                       // stock units of the item, above 0
    double unit_price = 0;                // base currency, 0 or more
    double discount = 0;                  // line discount amount, 0 or more
    std::optional<int64_t> warehouse_id;  // none: the sale's default warehouse
    std::vector<int64_t> modifier_ids;    // modifiers chosen on a till line
};

struct TenderInput {
    std::string method;  // "cash", "card", "bank", "tip" or "credit"
    double amount = 0;
    std::optional<int64_t> account_id;  // required except for "credit"
};

struct NewSale {
    int64_t customer_id = 0;
    std::optional<int64_t> default_wh_id;  // none: the till warehouse
    std::vector<SaleLineInput> lines;
    std::vector<TenderInput> payments;
    double discount_total = 0;
    std::string notes;
    std::optional<int64_t> replace_sale_id;
    std::optional<std::string> external_ref;  // idempotency key of the caller
    std::string doc_date;                     // blank: the shop's today
    std::optional<double> cash_received;
};

struct CreatedSale {
    int64_t id = 0;
    std::string doc_no;
    bool replayed = false;  // the key named a sale already made: nothing new was written
    double total_tmt = 0;   // the total stored on the sale
};

// Creates a posted sale in the caller's transaction; see the definition for the phases.
// With `external_ref` naming a sale already posted (other than the one being replaced),
// writes nothing and returns that sale with `replayed` set, so a retried call never posts
// twice. Refusals (400 unless said; nothing is written on any): a bad date, no lines, an
// unknown customer, item or warehouse, a quantity that is not a finite number above 0, a
// price or discount that is negative or not finite, a tender or tip amount that is not a
// finite number above 0 or above 1e12, an unknown method, a tender without account, an
// unknown or deactivated account, a method that does not fit the account's kind, a bad
// cash received, "Negative line total", the structured stock-short refusal
// {"code": "stock_short", "shortages": [...]}, the out-of-stock text when the stock went
// between the check and the draw, the revenue check, and 422 for a closed period.
CreatedSale create_sale_in_tx(storage::Db& c, const NewSale& in, std::optional<int64_t> user_id);
// The same in its own write transaction ("BEGIN IMMEDIATE"): everything or nothing. Any
// failure that is not a refusal comes back as 400 with its text.
CreatedSale create_sale_tx(storage::Db& c, const NewSale& in, std::optional<int64_t> user_id);

// Posts one sale's ledger pairs from its stored rows and the customer's balance before it
// (the caller cleared its old pairs). Used live, by party replays and by a rebuild.
void replay_sale_gl(storage::Db& c, int64_t sale_id);

struct SaleRow {
    int64_t id = 0;
    std::string doc_no, doc_date, status, notes;
    std::optional<int64_t> customer_id, cashier_id, cash_session_id, store_id;
    std::optional<std::string> external_ref;
    double fx_rate = 0, subtotal_tmt = 0, discount_tmt = 0, total_tmt = 0, total_usd = 0;
    double cogs_tmt = 0, cogs_usd = 0, shortfall_cogs_tmt = 0, shortfall_cogs_usd = 0;
    double paid_tmt = 0, tip_tmt = 0, cash_received_tmt = 0;
};
std::optional<SaleRow> find_sale(storage::Db& c, int64_t id);

// Why a posted sale cannot be voided, or none: 422 for a closed period ("period_locked"),
// 400 when posted returns credit the sale or its lines ("sale_has_returns", up to five of
// their numbers in `doc_nos`), 400 when a purchase has since absorbed a backorder hole the
// sale dug ("backorder_absorbed"). `text` is the refusal in words, `code` its machine name.
struct VoidBlock {
    int status = 400;
    std::string code, text;
    std::vector<std::string> doc_nos;
};
std::optional<VoidBlock> sale_void_block(storage::Db& c, const SaleRow& sale);

// Voids a sale inside the caller's transaction and returns its row as it was. Refusals in
// this order: 404 "Sale not found"; 400 "<number> is already voided."; then the text of
// sale_void_block. Every drawn unit goes back at
// the cost it was drawn at (into its lot, its placeholder hole, or a lot of its own);
// movements, party rows, pairs and allocations go; the customer's later documents are
// re-derived; audit row `action` ("delete", "void", "replace").
SaleRow delete_sale_in_tx(storage::Db& c, int64_t sale_id, std::optional<int64_t> user_id,
                          std::string_view action = "delete");
// The same in its own write transaction.
SaleRow delete_sale_tx(storage::Db& c, int64_t sale_id, std::optional<int64_t> user_id,
                       std::string_view action = "delete");

// ---- shared rules ---------------------------------------------------------------------------

// The party replay's steps for this module's balance-dependent documents: sales and sales
// returns, which the module hands in.
std::vector<app::ReplayStep> replay_steps();

// What one unit of the item consumes with these modifiers: ingredient id → quantity in the
// ingredient's stock unit (recipe rows, then each modifier in id order removes the
// ingredient it replaces and adds its own).
std::map<int64_t, double> effective_ingredients(storage::Db& c, int64_t item_id,
                                                const std::vector<int64_t>& modifier_ids);
// False for a service or an item with recipe rows; true otherwise.
bool item_consumes_own_stock(storage::Db& c, int64_t item_id);
// The warehouse the till sells from: the acting store's own (its "MAIN" first, then active
// ones, lowest id), else the warehouse coded "MAIN", else the active one with the lowest id.
std::optional<int64_t> till_warehouse_id(storage::Db& c);
// The newest open till session, or none (also when the session table is missing).
std::optional<int64_t> open_cash_session_id(storage::Db& c);
// The walk-in customer's id, or none.
std::optional<int64_t> walk_in_customer_id(storage::Db& c);

}  // namespace qm::trade
