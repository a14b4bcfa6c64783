/*
 * Computes a balance sheet as of a given day straight from the ledger entries, in two currencies
 * side by side. One grouped query yields a net debit per account code, a chain of comparisons adds
 * each net to its line with the sign of its side, and the totals are then derived from those
 * lines. The usd figures are sums of the amounts booked on the entries, not conversions; the rate
 * of the day enters only in the last step.
 */
#include "money/gl_balance.h"

#include <cmath>
#include <stdexcept>

#include "money/chart.h"
#include "money/currency.h"
#include "util/money.h"
#include "util/strict.h"

namespace qm::money {

// Throws std::invalid_argument when as_of does not parse, before any query runs. From there on the
// parsed day in ISO form is used, not the caller's text.
GlBalance gl_balance_sheet(storage::Db& c, std::string_view as_of) {
    auto day = util::parse_iso_date(as_of);
    if (!day)
        throw std::invalid_argument("gl_balance_sheet: not a date: '" + std::string(as_of) + "'");
    GlBalance g;
    g.as_of = day->iso();
    g.cur_fx = secondary_rate(c, g.as_of);
    // The rate is a divisor further down, so a zero, negative, infinite or NaN value is replaced
    // by 1.
    if (!(std::isfinite(g.cur_fx) && g.cur_fx > 0)) g.cur_fx = 1.0;

    // The ledger's net per account; a row posted with a time of day counts on its day.
    auto st = c.prepare(
        "SELECT coa_code, SUM(debit_tmt) - SUM(credit_tmt), "
        "SUM(COALESCE(debit_usd, 0)) - SUM(COALESCE(credit_usd, 0)) "
        "FROM gl_entry WHERE dated_at < date(?, '+1 day') GROUP BY coa_code");
    // For 2024-03-31 the bound is 2024-04-01, exclusive, so an entry at 2024-03-31 18:20 counts
    // and one dated 2024-04-01 does not.
    st.bind_all(g.as_of);
    namespace ch = chart;
    while (st.step()) {
        const std::string code = st.text(0);
        const double t = st.f64(1), u = st.f64(2);
        // Debit-side accounts take the net as it is, credit-side ones its negation.
        auto take = [&](double& tmt, double& usd, double sign) {
            tmt += sign * t;
            usd += sign * u;
        };
        // Named accounts are tested before the range of first digits at the end, so a name wins
        // over its digit. A code that matches no branch is added to no line, and its balance can
        // then surface in diff. Capital credited with 3000 has a net of -3000, which the sign -1
        // turns into 3000.
        if (code == ch::kCash)
            take(g.cash_tmt, g.cash_usd, 1);
        else if (code == ch::kBank)
            take(g.bank_tmt, g.bank_usd, 1);
        else if (code == ch::kReceivable)
            take(g.ar_tmt, g.ar_usd, 1);
        else if (code == ch::kEmployeeAdvances)
            take(g.emp_advance_tmt, g.emp_advance_usd, 1);
        else if (code == ch::kInventory)
            take(g.inv_tmt, g.inv_usd, 1);
        else if (code == ch::kPayable)
            take(g.ap_tmt, g.ap_usd, -1);
        else if (code == ch::kCustomerAdvances)
            take(g.cust_advance_tmt, g.cust_advance_usd, -1);
        else if (code == ch::kTipsPayable)
            take(g.tips_payable_tmt, g.tips_payable_usd, -1);
        else if (code == ch::kConsumedNotPurchased)
            take(g.backorder_gl_tmt, g.backorder_gl_usd, -1);
        else if (code == ch::kCapital)
            take(g.capital_tmt, g.capital_usd, -1);
        else if (code == ch::kRetainedEarnings || code == ch::kPriorPeriodAdjustment ||
                 code == ch::kSuspense) {
            // These accounts share one line, in which a debit balance of 200 becomes -200.
            take(g.opening_loss_tmt, g.opening_loss_usd, -1);
            // Suspense is also kept by itself as a part of the line above; adding it to equity
            // again would count it twice.
            if (code == ch::kSuspense) take(g.suspense_tmt, g.suspense_usd, -1);
        } else if (!code.empty() && code[0] >= '4' && code[0] <= '7')
            take(g.net_income_tmt, g.net_income_usd, -1);
    }

    g.assets_tmt = g.cash_tmt + g.bank_tmt + g.ar_tmt + g.emp_advance_tmt + g.inv_tmt;
    g.assets_usd = g.cash_usd + g.bank_usd + g.ar_usd + g.emp_advance_usd + g.inv_usd;
    g.liabilities_tmt = g.ap_tmt + g.cust_advance_tmt + g.tips_payable_tmt;
    g.liabilities_usd = g.ap_usd + g.cust_advance_usd + g.tips_payable_usd;
    g.equity_tmt = g.capital_tmt + g.net_income_tmt + g.opening_loss_tmt;
    g.equity_usd = g.capital_usd + g.net_income_usd + g.opening_loss_usd;
    // Rounded to cents so that the residue of summing doubles does not pass for a difference.
    g.diff_tmt = util::round_cents(g.assets_tmt - g.liabilities_tmt - g.equity_tmt);
    g.diff_usd = util::round_cents(g.assets_usd - g.liabilities_usd - g.equity_usd);
    g.retained_disp_tmt = g.net_income_tmt;
    g.retained_disp_usd = g.net_income_usd;
    g.opening_disp_tmt = g.opening_loss_tmt;
    g.opening_disp_usd = g.opening_loss_usd;
    g.cta_tmt = 0;
    // Net assets at the day's rate less the equity at its booked usd amounts: 3600 tmt at a rate
    // of 4 is 900, and against a booked 1000 this gives -100. The tmt side needs no conversion,
    // hence its zero.
    g.cta_usd = util::round_cents((g.assets_tmt - g.liabilities_tmt) / g.cur_fx -
                                  (g.capital_usd + g.retained_disp_usd + g.opening_disp_usd));
    return g;
}

}  // namespace qm::money
