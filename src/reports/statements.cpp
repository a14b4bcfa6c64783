/*
 * Computes the balance sheet from the subledgers and compares it with the general ledger.
 * balance_sheet_figures gathers money, party, lot, capital and document totals for one date, takes
 * the advances and tips from the ledger, and closes the sheet with a balancing line.
 * gl_reconciliation then sets those figures against the control accounts, reusing the ledger
 * balances already read when the dates match. Stock is the one figure worked backwards, from
 * today's lots less the ledger movements after the date. The smaller functions give single lines
 * through the same helpers, so they agree with the full sheet.
 */
#include "reports/statements.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "money/chart.h"
#include "money/currency.h"
#include "money/gl_balance.h"
#include "money/party_ledger.h"
#include "storage/catalog.h"
#include "storage/settings.h"
#include "trade/purchases.h"
#include "util/dates.h"
#include "util/money.h"
#include "util/strict.h"

namespace qm::reports {

namespace {

// SUM over no rows is NULL in SQL, which becomes 0 here. The query must yield its value in the
// first column.
double sum_of(storage::Db& c, const std::string& sql) {
    auto st = c.prepare(sql);
    return st.step() && !st.is_null(0) ? st.f64(0) : 0.0;
}

// The same with a cutoff: the SQL must hold exactly one placeholder, for the date.
double sum_of(storage::Db& c, const std::string& sql, std::string_view as_of) {
    auto st = c.prepare(sql);
    st.bind(1, as_of);
    return st.step() && !st.is_null(0) ? st.f64(0) : 0.0;
}

// Debits − credits of one account over the rows dated on or before `as_of`, or over those
// dated after it: how far the account moved since, which the lots (kept as of now) have
// moved too.
enum class Rows { through, after };
// The bound is the start of the next day, so times of day are kept: for 2024-03-31, `through`
// takes an entry at 18:20 that day and `after` begins at 2024-04-01. The two cases split the
// account's rows without gap or overlap. An aggregate without GROUP BY yields one row even when
// nothing matches, hence the single unconditional step.
double account_net(storage::Db& c, std::string_view coa, std::string_view as_of, Rows rows) {
    auto st = c.prepare(std::string("SELECT COALESCE(SUM(debit_tmt - credit_tmt), 0) FROM gl_entry "
                                    "WHERE coa_code = ? AND dated_at ") +
                        (rows == Rows::through ? "<" : ">=") + " date(?, '+1 day')");
    st.bind_all(coa, as_of);
    st.step();
    return st.f64(0);
}

// Each side of each party's ledger through the date, counted once each.
struct PartyPositions {
    // None of these is negative. Only `prepaid` is rounded.
    double receivable = 0, payable = 0, prepaid = 0;
};

// The inner query marks each ledger row as customer side (1) or supplier side (0); the outer one
// nets debits less credits per party and side. The netting must stay per party, because the loop
// below drops balances of the opposite sign before adding.
PartyPositions party_positions(storage::Db& c, std::string_view as_of) {
    auto st = c.prepare(
        "SELECT SUM(CASE WHEN side = 1 THEN net ELSE 0 END), "
        "SUM(CASE WHEN side = 0 THEN net ELSE 0 END) FROM (SELECT l.party_id, "
        "COALESCE(l.debit_tmt, 0) - COALESCE(l.credit_tmt, 0) AS net, " +
        money::customer_side_sql("l") +
        " AS side FROM ledger l WHERE substr(l.dated_at, 1, 10) <= ?) GROUP BY party_id");
    st.bind(1, as_of);
    PartyPositions p;
    double prepay = 0;
    while (st.step()) {
        const double customer = st.is_null(0) ? 0.0 : st.f64(0);
        const double supplier = st.is_null(1) ? 0.0 : st.f64(1);
        // One customer owing 100 and another with 30 in advance give a receivable of 100, not 70.
        p.receivable += std::max(0.0, customer);
        // Supplier balances are credits, so a net of -80 adds 80 to payables, while a net of +20
        // adds 20 to prepayments.
        p.payable += std::max(0.0, -supplier);
        // Every prepayment, however small: the payables row nets them all.
        if (supplier > 0) prepay += supplier;
    }
    // Rounded once, after the sum: two prepayments of 0.004 make 0.01, where rounding each first
    // would give 0.
    p.prepaid = util::round_cents(prepay);
    return p;
}

}  // namespace

double supplier_prepayments(storage::Db& c, std::string_view as_of) {
    return party_positions(c, as_of).prepaid;
}

double employee_advances_outstanding(storage::Db& c, std::string_view as_of) {
    return account_net(c, money::chart::kEmployeeAdvances, as_of, Rows::through);
}

// A liability grows by credits, so the debit-less-credit net is negated: credits of 500 and debits
// of 200 give 300.
double customer_advances_outstanding(storage::Db& c, std::string_view as_of) {
    return -account_net(c, money::chart::kCustomerAdvances, as_of, Rows::through);
}

double tips_payable_outstanding(storage::Db& c, std::string_view as_of) {
    return -account_net(c, money::chart::kTipsPayable, as_of, Rows::through);
}

// The cutoff is compared as text and sorts after other four-digit-year dates, so it works as no
// end.
double retained_earnings_tmt(storage::Db& c) {
    return retained_from_documents(c, "9999-12-31");
}

// Adds up the per-warehouse map, so the company figure equals the sum of its warehouses. A
// warehouse missing from the map gives all zeros.
InventoryValuation inventory_valuation(storage::Db& c, std::optional<int64_t> warehouse_id) {
    const auto all = inventory_valuation_by_warehouse(c);
    InventoryValuation v;
    for (const auto& [wh, x] : all) {
        if (warehouse_id && wh != *warehouse_id) continue;
        v.asset_tmt += x.asset_tmt;
        v.asset_usd += x.asset_usd;
        v.backorder_tmt += x.backorder_tmt;
        v.backorder_usd += x.backorder_usd;
        v.backorder_gl_tmt += x.backorder_gl_tmt;
        v.backorder_gl_usd += x.backorder_gl_usd;
    }
    return v;
}

std::map<int64_t, InventoryValuation> inventory_valuation_by_warehouse(storage::Db& c) {
    // Without the column no lot counts as a placeholder and both `backorder_gl` sums are 0; a NULL
    // flag counts as not a placeholder too.
    const std::string placeholder =
        storage::has_column(c, "lot", "is_backorder") ? "COALESCE(is_backorder, 0) = 1" : "0";
    // Lots above and below zero are summed apart and never netted: 10 at cost 5 and -3 at cost 12
    // give an asset of 50 and a backorder of 36, not 14.
    auto st = c.prepare(
        "SELECT warehouse_id, "
        "SUM(CASE WHEN qty_remaining > 0 THEN qty_remaining * unit_cost_tmt ELSE 0 END), "
        "SUM(CASE WHEN qty_remaining > 0 THEN qty_remaining * unit_cost_usd ELSE 0 END), "
        "SUM(CASE WHEN qty_remaining < 0 THEN -qty_remaining * unit_cost_tmt ELSE 0 END), "
        "SUM(CASE WHEN qty_remaining < 0 THEN -qty_remaining * unit_cost_usd ELSE 0 END), "
        "SUM(CASE WHEN qty_remaining < 0 AND " +
        placeholder +
        " THEN -qty_remaining * unit_cost_tmt ELSE 0 END), "
        "SUM(CASE WHEN qty_remaining < 0 AND " +
        placeholder +
        " THEN -qty_remaining * unit_cost_usd ELSE 0 END) "
        "FROM lot WHERE qty_remaining != 0 GROUP BY warehouse_id");
    std::map<int64_t, InventoryValuation> out;
    // The initialiser below is positional, so the six sums must stay in the order of
    // InventoryValuation's fields.
    while (st.step())
        out[st.i64(0)] = {st.f64(1), st.f64(2), st.f64(3), st.f64(4), st.f64(5), st.f64(6)};
    return out;
}

// With a sales margin of 400, a returned margin of 40, payments of 150 and a variance of 10, the
// result is 200.
double retained_from_documents(storage::Db& c, std::string_view as_of) {
    const double sales = sum_of(c,
                                "SELECT SUM(total_tmt - cogs_tmt) FROM sale WHERE status = "
                                "'posted' AND substr(doc_date, 1, 10) <= ?",
                                as_of);
    const double returns = storage::table_exists(c, "sales_return")
                               ? sum_of(c,
                                        "SELECT SUM(total_tmt - cogs_tmt) FROM sales_return WHERE "
                                        "status = 'posted' AND substr(doc_date, 1, 10) <= ?",
                                        as_of)
                               : 0.0;
    // Dividends are no expense, but they take earnings out, so they belong in this list.
    const double spent = sum_of(c,
                                "SELECT SUM(amount_tmt) FROM payment WHERE status = 'posted' AND "
                                "kind IN ('expense', 'salary', 'bonus', 'dividend') AND "
                                "substr(doc_date, 1, 10) <= ?",
                                as_of);
    return sales - returns - spent - trade::absorption_variance(c, as_of);
}

BalanceSheetFigures balance_sheet_figures(storage::Db& c, std::string_view as_of) {
    // Checked before any query, since the date is compared as text and a malformed one would still
    // select some rows.
    if (!util::parse_iso_date(as_of))
        throw std::invalid_argument("balance_sheet_figures: not a date: " + std::string(as_of));
    BalanceSheetFigures f;
    f.as_of = std::string(as_of);
    f.cur_fx = money::secondary_rate(c, as_of);

    // Money: every account, by the ledger account its kind posts to.
    {
        // Movements are netted per account, then split by kind. The left join keeps movements
        // whose account row is gone: their kind is NULL, so they fall to cash instead of vanishing
        // from the assets.
        auto st = c.prepare(
            "SELECT COALESCE(SUM(CASE WHEN a.kind IN ('bank', 'card') THEN 0 ELSE v END), 0), "
            "COALESCE(SUM(CASE WHEN a.kind IN ('bank', 'card') THEN v ELSE 0 END), 0) FROM "
            "(SELECT account_id, SUM(CASE direction WHEN 'in' THEN amount_tmt ELSE -amount_tmt "
            "END) AS v FROM cash_move WHERE substr(dated_at, 1, 10) <= ? GROUP BY account_id) m "
            "LEFT JOIN account a ON a.id = m.account_id");
        st.bind(1, as_of);
        st.step();
        f.cash_tmt = st.f64(0);
        f.bank_tmt = st.f64(1);
    }

    {
        const PartyPositions parties = party_positions(c, as_of);
        f.ar_tmt = parties.receivable;
        f.ap_tmt = parties.payable;
        f.sup_prepay_tmt = parties.prepaid;
    }

    // Lots: the value held now, less what the lots' documents moved after the date (their
    // pairs move the inventory account by exactly what they move the lots).
    {
        // If the lots are worth 1000 now and the inventory account has gained 250 since the date,
        // the stock was worth 750 then.
        const InventoryValuation now = inventory_valuation(c);
        const double stock_since = account_net(c, money::chart::kInventory, as_of, Rows::after);
        // The owed side is a credit balance, hence the minus: 40 more owed since the date turns
        // 100 now into 60 then.
        const double owed_since =
            -account_net(c, money::chart::kConsumedNotPurchased, as_of, Rows::after);
        f.inv_tmt = now.asset_tmt - stock_since;
        f.backorder_tmt = now.backorder_tmt - owed_since;
        f.backorder_gl_tmt = now.backorder_gl_tmt - owed_since;
    }

    // Kept whole in the result so gl_reconciliation can reuse it. The three figures below are
    // copied from it, which is why they have no reconciliation row: they would be compared with
    // themselves.
    f.gl = money::gl_balance_sheet(c, as_of);
    f.cust_advance_tmt = f.gl.cust_advance_tmt;
    f.emp_advance_tmt = f.gl.emp_advance_tmt;
    f.tips_payable_tmt = f.gl.tips_payable_tmt;

    f.capital_usd = storage::table_exists(c, "shareholder")
                        ? sum_of(c, "SELECT SUM(capital_invested) FROM shareholder")
                        : 0.0;
    f.capital_tmt = f.capital_usd * f.cur_fx;

    // The setting is stored as text; a missing one reads as 0, and so does one that does not
    // parse.
    f.prior_period_adj =
        util::parse_number(storage::setting_text(c, "prior_period_retained_adj_tmt", "0"))
            .value_or(0.0);
    f.retained_tmt = retained_from_documents(c, as_of) + f.prior_period_adj;

    f.assets =
        f.cash_tmt + f.bank_tmt + f.ar_tmt + f.inv_tmt + f.emp_advance_tmt + f.sup_prepay_tmt;
    // Uses every lot below zero, not just the placeholders; `backorder_gl_tmt` serves the
    // reconciliation alone.
    f.liabilities = f.ap_tmt + f.backorder_tmt + f.cust_advance_tmt + f.tips_payable_tmt;
    // Takes whatever capital and retained earnings leave unexplained: assets 1000, liabilities
    // 300, capital 400 and retained 250 leave 50.
    f.opening_adj_tmt = f.assets - f.liabilities - (f.capital_tmt + f.retained_tmt);
    f.equity = f.capital_tmt + f.retained_tmt + f.opening_adj_tmt;
    // Zero by construction, apart from floating-point residue, because the balancing line has
    // absorbed the gap. Disagreement with the ledger shows in gl_reconciliation instead.
    f.diff = f.assets - f.liabilities - f.equity;
    return f;
}

// Looks at the rows alone; a suspense balance affects `any_delta` but is not listed here.
std::vector<ReconciliationRow> Reconciliation::failing() const {
    std::vector<ReconciliationRow> out;
    for (const auto& r : rows)
        if (std::fabs(r.delta) > util::kMoneyTolerance) out.push_back(r);
    return out;
}

Reconciliation gl_reconciliation(storage::Db& c, std::string_view as_of,
                                 const BalanceSheetFigures& f) {
    // For another date only the ledger side is read again; the subledger side still comes from
    // `f`.
    const money::GlBalance g = f.as_of == as_of ? f.gl : money::gl_balance_sheet(c, as_of);
    Reconciliation r;
    // A positive delta means the subledger figure is above the ledger's.
    auto row = [&](const char* label, double sub, double gl) {
        r.rows.push_back({label, sub, gl, sub - gl});
    };
    row("Cash (1000)", f.cash_tmt, g.cash_tmt);
    row("Bank & card (1100)", f.bank_tmt, g.bank_tmt);
    row("Accounts receivable (1200)", f.ar_tmt, g.ar_tmt);
    row("Inventory at cost (1300)", f.inv_tmt, g.inv_tmt);
    // 2000 carries the supplier side net: a prepayment is a debit on the same account.
    row("Accounts payable (2000)", f.ap_tmt - f.sup_prepay_tmt, g.ap_tmt);
    // Account 2300 carries placeholder lots only, so the wider `backorder_tmt` would show a false
    // difference here.
    row("Goods consumed not yet purchased (2300)", f.backorder_gl_tmt, g.backorder_gl_tmt);
    // Capital is declared and posted in the secondary currency; both sides at one rate.
    row("Shareholders' capital (3000)", f.capital_usd * f.cur_fx, g.capital_usd * f.cur_fx);
    r.suspense_9999 = g.suspense_tmt;
    // This flag is coarser than failing(): a row off by 0.40 is listed there but does not set it,
    // while one off by 1.50 does both.
    r.any_delta = std::fabs(r.suspense_9999) > 1;
    for (const auto& x : r.rows)
        if (std::fabs(x.delta) > 1) r.any_delta = true;
    return r;
}

}  // namespace qm::reports
