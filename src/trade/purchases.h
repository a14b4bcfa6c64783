// Purchases: goods received from a supplier into stock, and the non-inventory supplier bill.
//
// A purchase is one document with lines; every line makes one lot at the line's unit cost
// in the base currency. Part of the bill may be paid at once from a money account; the
// rest is owed to the supplier on the party ledger. A new lot first fills the backorder
// holes of its item and warehouse, and the difference between what those holes were
// valued at and what the goods really cost goes to cost of goods sold. A purchase can be
// voided only while its stock is untouched; editing is voiding and creating anew.
//
// What a posted purchase keeps true in the books (its postings are a pure function of its
// stored row, so a ledger rebuild posts the same):
//   - 1300 receives total − absorbed cost (the goods that stayed on the shelf);
//   - the pay account's ledger account gives the paid part, 2000 the unpaid part, and the
//     supplier's ledger row carries exactly that unpaid part;
//   - 2300 gives up the liability the filled holes stood for.
// A voided purchase ("reversed") leaves no lot, money movement, party row or ledger pair.
//
// Functions ending in `_in_tx` run inside the caller's write transaction ("BEGIN
// IMMEDIATE") and never commit; `_tx` functions own theirs. Refusals are qm::HttpError; the
// texts of the purchase paths are bilingual (Turkmen " / " English). Thread-safety: plain
// functions over the connection they are given.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/db.h"

namespace qm::trade {

// ---- creating and voiding ---------------------------------------------------------------

// One line as the caller received it: an empty member is one that was missing or not a
// number (the caller's strict parser decides), and is refused with the line's position.
struct PurchaseLineInput {
    std::optional<int64_t> item_id, warehouse_id;
    std::optional<double> qty;        // stock units
    std::optional<double> unit_cost;  // in the purchase currency
};

struct NewPurchase {
    int64_t supplier_id = 0;
    std::string doc_date;  // "YYYY-MM-DD"
    std::string currency;  // blank: the base currency
    double fx_rate = 1.0;  // base-currency units per one unit of `currency`
    std::optional<int64_t> pay_account_id;
    double paid_tmt = 0;
    std::string notes;
    std::vector<PurchaseLineInput> lines;
};

struct CreatedPurchase {
    int64_t id = 0;
    std::string doc_no;
};

// Creates a posted purchase ("P" number) with its lines, lots, absorption of backorder
// holes, money movement, supplier ledger row, ledger pairs and audit row; see the
// definition for the invariant. Every input is checked before anything is written.
// Refusals (400 unless said): a bad date, a rate that is not a finite number above 0, a
// paid amount that is negative or not finite, a paid amount without a pay account, an
// unknown pay account, an unknown supplier or one that is not a supplier, no lines, a line
// whose item, warehouse, quantity or unit cost is missing, out of range or unknown (the
// text ends " (setir i / line i)"), a paid amount above the total by more than 0.01, and
// 422 for a closed period. The overdraft test of the pay account is the caller's.
CreatedPurchase create_purchase_in_tx(storage::Db& c, const NewPurchase& in,
                                      std::optional<int64_t> user_id);

struct PurchaseRow {
    int64_t id = 0;
    std::string doc_no, doc_date, currency, status, notes;
    std::optional<int64_t> supplier_id, pay_account_id, user_id;
    double fx_rate = 1, paid_tmt = 0, total_tmt = 0, total_usd = 0;
    double absorb_liab_tmt = 0, absorb_cost_tmt = 0;
    std::optional<std::string> cost_coa, external_ref;
};
std::optional<PurchaseRow> find_purchase(storage::Db& c, int64_t id);

// Voids a purchase whose stock is untouched: deletes its money movements, supplier ledger
// rows, ledger pairs and lots, marks it "reversed", repairs the supplier's running balance
// and replays the supplier's later balance-dependent documents; audit row `action` with
// notes "<action> <number>". Returns the row as it was. Refusals: 404 "Purchase not found";
// 400 "Can't modify — ..." naming what was sold and what went to backorder holes (or was
// drawn otherwise); 400 "<number> is already voided."; 422 for a closed period; 400 with
// the database's message when the database refuses to drop a lot (a cost correction
// refers to it).
PurchaseRow delete_purchase_in_tx(storage::Db& c, int64_t purchase_id,
                                  std::optional<int64_t> user_id,
                                  std::string_view action = "delete");

// Posts a posted purchase's pairs from its stored rows (its old pairs already cleared):
// the paid part DR inventory (or the bill's `cost_coa`) / CR the pay account's ledger
// account ("<number> cash"), the unpaid part against 2000 ("<number> AP"; an overpaid
// bill the other way round), then the absorption pairs. What the live purchase posts and
// what a rebuild posts. An unknown id is a bug (std::invalid_argument).
void replay_purchase_gl(storage::Db& c, int64_t purchase_id);

// Posts the absorption pairs of a purchase from its stored `absorb_liab_tmt` and
// `absorb_cost_tmt`, so a rebuild posts what the live purchase did: DR 2300 / CR 1300 the
// liability ("<number> backorder absorbed"), then the variance cost − liability to 5000
// (DR 5000 / CR 1300 when above 1e-6, DR 1300 / CR 5000 below −1e-6, "<number> backorder
// cost variance"). `liability` and `cost` are what the caller read or just stored.
void post_absorb_gl(storage::Db& c, std::string_view date, int64_t purchase_id,
                    std::string_view doc_no, double liability, double cost);

// Σ (absorb_cost_tmt − absorb_liab_tmt) over posted purchases dated on or before `as_of`,
// or from `start` through `as_of`; positive is extra cost of goods sold. Dates
// "YYYY-MM-DD" (400 otherwise).
double absorption_variance(storage::Db& c, std::string_view as_of,
                           std::optional<std::string_view> start = std::nullopt);

struct FinancialBill {
    int64_t supplier_id = 0;
    std::string date;      // "YYYY-MM-DD"
    std::string cost_coa;  // the debit account
    double amount = 0;
    std::optional<std::string> external_ref;
    std::string notes;
    std::string prefix;  // the number prefix
};

// A non-inventory supplier bill in its own write transaction: a purchase without lines
// carrying `cost_coa`, the supplier's ledger credit, DR cost account / CR 2000 ("<number>
// AP") and the audit row "purchase_api". Refusals (400): a bad date, an amount that is not
// a finite number above 0 or above the largest money amount, an unknown supplier, a cost
// account that is not an active account of the chart or that another document owns
// (money accounts, inventory, receivables, payables and the like — 5000 and 5200 are
// allowed), an empty prefix, an external reference already used by a live purchase; 422
// for a closed period.
CreatedPurchase create_financial_bill_tx(storage::Db& c, const FinancialBill& in,
                                         std::optional<int64_t> user_id);

struct PriceUpdate {
    int64_t item_id = 0;
    std::optional<double> retail, wholesale;
};

// Sets the selling prices given that differ from the stored ones by more than 1e-9, one
// audit row per changed item ("price_update", table "item", notes "via <source>"). Returns
// the number of items changed. Refusals (400): "Sell price cannot be negative"; a price
// that is not finite or above the largest price; 400 "Haryt tapylmady / item not found: <id>."
int apply_item_price_updates_in_tx(storage::Db& c, const std::vector<PriceUpdate>& updates,
                                   std::optional<int64_t> user_id, std::string_view source);

// A purchase as the form saves it.
struct PurchaseSave {
    NewPurchase purchase;               // an empty date is the shop's today
    std::optional<int64_t> replace_id;  // the purchase this one replaces
    std::vector<PriceUpdate> prices;    // the selling prices its lines set
};
// Saves a purchase from the form in its own write transaction, all or nothing: voids the
// purchase it replaces (action "replace"), checks the paid part against the pay account's
// balance once the replaced payment is back, creates the purchase and applies the selling
// prices (source "purchase"). Refusals: those of the steps, a bad date before anything
// is read, 400 "Nädogry töleg hasaby / invalid payment account." for an unknown pay
// account, and ensure_can_pay's overdraft refusal.
CreatedPurchase save_purchase_tx(storage::Db& c, PurchaseSave in, std::optional<int64_t> user_id);

// ---- pages ------------------------------------------------------------------------------

struct PurchaseListRow {
    int64_t id = 0;
    std::string doc_no, doc_date, status, supplier_name, currency;
    double total_tmt = 0, paid_tmt = 0;
    int64_t line_count = 0;
};
// Purchases of any status, newest first by id (oldest first when `sort` is "oldest"); with
// a search text, those whose number or supplier's name contains it (ASCII letters in any
// case).
struct PurchaseFilter {
    std::string q;
    std::string sort = "newest";
};
// One page of them: at most `limit` rows (-1: all) after skipping `offset`, read in the
// key's order, so a page costs the same however many purchases there are.
std::vector<PurchaseListRow> list_purchases(storage::Db& c, const PurchaseFilter& f = {},
                                            int64_t limit = -1, int64_t offset = 0);
int64_t count_purchases(storage::Db& c, const PurchaseFilter& f);

struct PurchaseLineView {
    int64_t id = 0, item_id = 0;
    std::optional<int64_t> warehouse_id, lot_id;
    std::string item_code, item_name, uom, warehouse_name;
    double qty = 0, unit_cost_ccy = 0, unit_cost_tmt = 0, unit_cost_usd = 0, line_total_tmt = 0;
    std::optional<double> lot_remaining;
};
struct PurchasePayment {
    int64_t id = 0;
    std::string doc_no, doc_date, account_name;
    double amount_tmt = 0;
};
struct PurchaseDetail {
    PurchaseRow p;
    std::string supplier_name, supplier_code, pay_account_name, user_name;
    std::vector<PurchaseLineView> lines;
    // The supplier's "bill" payments going out, dated on or after the purchase.
    std::vector<PurchasePayment> payments;
    double outstanding = 0;                   // total − paid
    std::map<std::string, std::string> shop;  // every app setting, for the printed header
};
std::optional<PurchaseDetail> purchase_detail(storage::Db& c, int64_t id);

struct EditLine {
    int64_t item_id = 0;
    std::optional<int64_t> warehouse_id;
    double qty = 0, unit_cost = 0;  // the cost as typed, in the purchase currency
    std::string item_label;         // "code — name"
};
struct EditData {
    int64_t id = 0;
    std::string doc_no, doc_date, currency, notes;
    std::optional<int64_t> supplier_id, pay_account_id;
    double fx_rate = 1, paid_tmt = 0;
    std::vector<EditLine> lines;
};
// The purchase to re-enter in the form. Refusals: 404 "Purchase not found"; 400 "<number>
// is already voided."; 400 "Cannot edit this purchase — some of its stock has already
// been sold." when any of its lots gave anything away.
EditData purchase_edit_data(storage::Db& c, int64_t id);

}  // namespace qm::trade
