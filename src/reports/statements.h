// The balance sheet at a date, built twice: once from the subledgers (money movements,
// lots, party ledgers, declared capital, the documents' own totals), once from the general
// ledger; and the reconciliation of the control accounts of the two, which is also the gate
// every ledger rebuild must pass. These functions are the one home of the figures: the
// statement pages, the exports and the rebuild all read them from here.
//
// Read-only; they run in whatever transaction the caller holds (the rebuild calls them
// inside its write transaction, on the ledger it has just written). Thread-safety: plain
// functions over the connection they are given.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "money/gl_balance.h"
#include "storage/db.h"

namespace qm::reports {

// The subledger side. Amounts in the base currency unless the name ends in `_usd`.
// Every figure is of `as_of`: movements, party rows and documents dated on or before it,
// every money account and party counted whether active or not (a deactivated one that
// still holds a balance still holds it).
struct BalanceSheetFigures {
    std::string as_of;
    double cur_fx = 1.0;  // the secondary rate on `as_of` (1 without a secondary currency)
    double cash_tmt = 0;  // money accounts of kind cash (and any kind that is not bank/card)
    double bank_tmt = 0;  // bank and card accounts
    // Each party's customer side and supplier side of its ledger, counted once each: what a
    // customer owes is receivable, what the shop owes it an advance; what the shop owes a
    // supplier is payable, what a supplier owes the shop (paid in advance) a prepayment. A
    // party that is both has both sides, each counted on its own.
    double ar_tmt = 0;
    double ap_tmt = 0;
    double sup_prepay_tmt = 0;  // rounded to cents
    // Lots on `as_of`: today's lots less what moved them after that date.
    double inv_tmt = 0;
    double backorder_tmt = 0;     // every lot below zero, valued at its cost
    double backorder_gl_tmt = 0;  // placeholder lots only: what 2300 owes
    double cust_advance_tmt = 0;  // ledger 2100, credits − debits
    double emp_advance_tmt = 0;   // ledger 1250, debits − credits
    double tips_payable_tmt = 0;  // ledger 2200, credits − debits
    double capital_usd = 0;       // declared capital of the shareholders (secondary currency)
    double capital_tmt = 0;       // the same at the rate of `as_of`
    double retained_tmt = 0;
    double prior_period_adj = 0;  // the stored reclassification offset
    double opening_adj_tmt = 0;   // the balancing line
    double assets = 0, liabilities = 0, equity = 0, diff = 0;
    money::GlBalance gl;  // the ledger side of the same date

    // A base figure in the secondary currency at `cur_fx` (0 when the rate is 0).
    double usd(double tmt) const { return cur_fx != 0 ? tmt / cur_fx : 0.0; }
};

// "YYYY-MM-DD" (a bug otherwise: dates are checked where they enter).
BalanceSheetFigures balance_sheet_figures(storage::Db& c, std::string_view as_of);

struct ReconciliationRow {
    std::string label;
    double sub = 0, gl = 0, delta = 0;  // delta = sub − gl
};

struct Reconciliation {
    std::vector<ReconciliationRow> rows;
    double suspense_9999 = 0;  // credits − debits of the suspense account
    bool any_delta = false;    // a row or the suspense beyond 1
    // The rows whose |delta| exceeds a cent: what refuses a rebuild.
    std::vector<ReconciliationRow> failing() const;
};

// Each control account of the ledger, rows dated on or before `as_of`, against its
// subledger figure: cash (1000), bank and card (1100), receivable (1200), inventory (1300),
// payables net of supplier prepayments (2000), goods consumed not yet purchased (2300),
// and capital (3000) — compared in the secondary currency, the declared capital against
// the secondary-currency credit balance of 3000, both shown in base at the rate of
// `as_of`, so a later rate change moves both alike.
// `figures.gl` is used when the figures are of `as_of`.
Reconciliation gl_reconciliation(storage::Db& c, std::string_view as_of,
                                 const BalanceSheetFigures& figures);

// The retained earnings the documents dated through `as_of` explain: sales less returns,
// less their costs, less expense, salary and bonus payments and dividends, less the
// absorption variance of purchases; without the reclassification offset.
double retained_from_documents(storage::Db& c, std::string_view as_of);

// The retained earnings of every document, whatever its date (the combined export's figure):
// retained_from_documents with no end.
double retained_earnings_tmt(storage::Db& c);

// The one-figure forms of the balance sheet's lines, for the pages and exports that show one
// of them alone; each is what balance_sheet_figures shows for `as_of`. Supplier
// prepayments: what suppliers owe back for payments beyond their bills, to the cent;
// advances and tips: the ledger balances of 1250 (debit), 2100 and 2200 (credit).
double supplier_prepayments(storage::Db& c, std::string_view as_of);
double employee_advances_outstanding(storage::Db& c, std::string_view as_of);
double customer_advances_outstanding(storage::Db& c, std::string_view as_of);
double tips_payable_outstanding(storage::Db& c, std::string_view as_of);

// The stock's value now, from the lots alone (never the netted stock view, so every
// inventory figure a page shows ties to the balance sheet): lots above zero at their cost,
// every lot below zero as what is owed for it, and of those the placeholders, which 2300
// carries. The secondary amounts are the lots' own frozen costs.
struct InventoryValuation {
    double asset_tmt = 0, asset_usd = 0;
    double backorder_tmt = 0, backorder_usd = 0;
    double backorder_gl_tmt = 0, backorder_gl_usd = 0;
};
// The whole company's, or one warehouse's.
InventoryValuation inventory_valuation(storage::Db& c,
                                       std::optional<int64_t> warehouse_id = std::nullopt);
// Warehouse id → its valuation, for every warehouse holding a lot not at zero.
std::map<int64_t, InventoryValuation> inventory_valuation_by_warehouse(storage::Db& c);

}  // namespace qm::reports
