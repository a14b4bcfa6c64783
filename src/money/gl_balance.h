// The balance sheet as the general ledger sees it: each balance-sheet account's net at a
// date, in the base and the secondary currency, with the totals and the profit that the
// ledger holds. The reports set it beside the subledgers' balance sheet (their
// reconciliation) and the shareholder page shares retained earnings out of it.
//
// Thread-safety: a plain function over the connection it is given; it only reads.
#pragma once

#include <string>
#include <string_view>

#include "storage/db.h"

namespace qm::money {

// Every figure sums the rows dated on or before `as_of`, in the base currency (`_tmt`) and
// in the secondary one (`_usd`, each row's own frozen secondary amount, so history does not
// move with a new rate). Assets are debit − credit; liabilities and equity credit − debit,
// so a healthy shop shows them positive.
struct GlBalance {
    std::string as_of;
    double cur_fx = 1.0;  // the secondary rate on `as_of`; 1.0 without one (or for a rate of 0)

    double cash_tmt = 0, cash_usd = 0;                  // 1000
    double bank_tmt = 0, bank_usd = 0;                  // 1100
    double ar_tmt = 0, ar_usd = 0;                      // 1200
    double emp_advance_tmt = 0, emp_advance_usd = 0;    // 1250
    double inv_tmt = 0, inv_usd = 0;                    // 1300
    double ap_tmt = 0, ap_usd = 0;                      // 2000
    double cust_advance_tmt = 0, cust_advance_usd = 0;  // 2100
    double tips_payable_tmt = 0, tips_payable_usd = 0;  // 2200
    double capital_tmt = 0, capital_usd = 0;            // 3000
    // Retained earnings, the prior-period adjustment and suspense together (3100, 3300,
    // 9999), credit − debit: the equity that earlier periods and opening balances left.
    double opening_loss_tmt = 0, opening_loss_usd = 0;
    // Every income and expense account (codes starting 4 to 7), credit − debit.
    double net_income_tmt = 0, net_income_usd = 0;

    double assets_tmt = 0, assets_usd = 0;            // cash + bank + ar + emp_advance + inv
    double liabilities_tmt = 0, liabilities_usd = 0;  // ap + cust_advance + tips_payable
    double equity_tmt = 0, equity_usd = 0;            // capital + net_income + opening_loss
    double diff_tmt = 0, diff_usd = 0;  // assets − liabilities − equity, to the cent

    double retained_disp_tmt = 0, retained_disp_usd = 0;  // net_income, as the statement shows it
    double opening_disp_tmt = 0, opening_disp_usd = 0;    // opening_loss, likewise
    // The translation difference of the secondary column: net assets at the rate of `as_of`
    // less the equity at its historical amounts, to the cent; the base column has none.
    double cta_tmt = 0, cta_usd = 0;

    // Not among the statement's lines (2300 stays out of the liabilities), but compared
    // with the subledgers beside them: credit − debit of 2300 and of 9999.
    double backorder_gl_tmt = 0, backorder_gl_usd = 0;
    double suspense_tmt = 0, suspense_usd = 0;
};

// The ledger-side balance sheet at `as_of` ("YYYY-MM-DD"; anything else is a bug of the
// caller, std::invalid_argument: dates are checked where they enter the system). One
// aggregate read of the ledger.
GlBalance gl_balance_sheet(storage::Db& c, std::string_view as_of);

}  // namespace qm::money
