// Sales returns (credit notes): money or account credit back to a customer for goods or
// services sold earlier, as a document of its own dated the day of the return; the sale
// itself never changes.
//
// Goods in good condition come back into stock as a new lot at cost (the cost they were
// drawn at when the return names the sale line, else the current average cost, never a
// selling price); damaged goods, services and recipe items come back to nobody's shelf.
// The refund first settles what the customer owes; only the rest leaves a money account,
// under the overdraft rule.
//
// What a posted return keeps true: total = Σ line totals = applied + refunded; 4000 is
// debited by the total; the applied part is a credit on the customer's ledger and is
// posted against 1200 up to the customer side of the balance just before the return, the
// rest against 2100 (so an earlier-dated receipt entered later, which the replay puts
// before it, moves the split and 1200 never goes below what customers owe); the refund is
// one "out" movement of the refund account; 1300 gains the returned goods' cost, exactly
// the new lots' value. A voided return leaves no movement, party row, pair or lot.
//
// Functions ending in `_in_tx` run inside the caller's write transaction and never commit.
// Refusals are qm::HttpError. Thread-safety: plain functions over the given connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/db.h"

namespace qm::trade {

struct ReturnLineInput {
    int64_t item_id = 0;
    double qty = 0;                // above 0
    double unit_price = 0;         // 0 or more, base currency
    std::string condition = "ok";  // "ok" or "damaged"
    std::optional<int64_t> sale_line_id;
    std::optional<int64_t> warehouse_id;  // none: the default warehouse
};

struct NewReturn {
    int64_t customer_id = 0;
    std::optional<int64_t> default_wh_id;  // none: the till warehouse
    std::vector<ReturnLineInput> lines;
    std::string notes;
    std::optional<int64_t> refund_account_id;
    std::string doc_date;  // blank: the shop's today
    std::optional<std::string> external_ref;
    std::optional<int64_t> original_sale_id;
};

struct CreatedReturn {
    int64_t id = 0;
    std::string doc_no;
    double applied_tmt = 0, refunded_tmt = 0;
};

// Creates a posted return ("SR" number) in the caller's transaction. Refusals (400 unless
// said): a bad date, no lines, an unknown customer, item, warehouse, sale line or refund
// account, a quantity that is not a finite number above 0, a price that is negative or
// not finite, "condition must be ok or damaged", a sale line of another item or returned
// beyond what it sold (counting earlier posted returns of that line), "Negative line
// total", the refund-account refusal when cash must be paid out and no account is named,
// the overdraft refusal of the refund account, and 422 for a closed period.
CreatedReturn create_sales_return_in_tx(storage::Db& c, const NewReturn& in,
                                        std::optional<int64_t> user_id);

// Posts one return's pairs from its stored rows and the customer side of the balance just
// before it (the caller cleared its old pairs). Used live and by party replays.
void replay_return_gl(storage::Db& c, int64_t return_id);

// Voids a return in the caller's transaction. Refusals: 404 "Return not found"; 400
// "<number> is already voided."; 422 for a closed period; 400 "Can't delete — restocked
// items have already been re-sold: ..." when a lot it made gave anything away.
void delete_sales_return_in_tx(storage::Db& c, int64_t return_id, std::optional<int64_t> user_id,
                               std::string_view action = "delete");

}  // namespace qm::trade
