/*
 * Reads the sales figures of a period straight from the document tables: the list of sales, a
 * scorecard per store, profit per item, and one cost variance taken from the ledger. Each function
 * runs its own queries on the connection it is given and keeps nothing between calls. They share
 * one date filter, which takes the first two SQL parameters, so start and end are bound first
 * everywhere. Sales, returns and payments count only while posted.
 */
#include "reports/sales_reports.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "money/chart.h"
#include "util/money.h"

namespace qm::reports {

using storage::Db;

namespace {

// ?1, ?2: the period's days. Document dates are "YYYY-MM-DD", possibly with a time part.
std::string in_period(const std::string& column) {
    // The upper bound is the day after the end, exclusive, so "2026-03-31 18:00" still falls in a
    // period ending 2026-03-31. The trailing space lets callers append GROUP BY or ORDER BY
    // directly.
    return column + " >= ?1 AND " + column + " < date(?2, '+1 day') ";
}

}  // namespace

// Gross as a percentage of revenue: 95 on 380 gives 25. Revenue within 1e-9 of zero gives 0
// instead of a division by zero.
double margin_pct(double gross, double revenue) {
    return std::abs(revenue) > 1e-9 ? gross / revenue * 100.0 : 0.0;
}

// The totals come from a query of their own, so they cover the whole period however few sales the
// limit lets into the list. A sale without a customer stays listed, with an empty name.
SalesReport sales_report(Db& c, std::string_view start, std::string_view end, int64_t limit) {
    SalesReport r;
    const std::string s(start), e(end);
    auto tot = c.prepare(
        "SELECT COUNT(*), COALESCE(SUM(total_tmt), 0), COALESCE(SUM(cogs_tmt), 0) "
        "FROM sale WHERE status = 'posted' AND " +
        in_period("doc_date"));
    tot.bind_all(s, e);
    if (tot.step()) {
        r.count = tot.i64(0);
        r.revenue = tot.f64(1);
        r.cogs = tot.f64(2);
    }
    auto st = c.prepare(
        "SELECT s.id, s.doc_no, s.doc_date, COALESCE(p.name, ''), s.total_tmt, s.cogs_tmt, "
        "s.paid_tmt FROM sale s LEFT JOIN party p ON p.id = s.customer_id "
        "WHERE s.status = 'posted' AND " +
        in_period("s.doc_date") + "ORDER BY s.doc_date DESC, s.id DESC LIMIT ?3");
    st.bind_all(s, e, limit);
    while (st.step())
        r.sales.push_back(
            {st.i64(0), st.text(1), st.text(2), st.text(3), st.f64(4), st.f64(5), st.f64(6)});
    return r;
}

// Seeds a line for each store first, so a store without documents still shows zeros, then adds the
// grouped sums to those lines by store id.
StoreScorecard store_scorecard(Db& c, std::string_view start, std::string_view end) {
    const std::string s(start), e(end);
    StoreScorecard out;
    std::map<int64_t, StoreLine> by_id;
    std::vector<int64_t> order;
    std::optional<int64_t> shared_id;
    auto stores = c.prepare(
        "SELECT id, code, name, active, COALESCE(is_shared, 0) FROM store "
        "ORDER BY active DESC, id");
    while (stores.step()) {
        if (stores.i64(4) != 0) {
            // The shared store gets no line of its own; its id is kept to pick out its expenses
            // below.
            shared_id = stores.i64(0);
            continue;
        }
        StoreLine l;
        l.id = stores.i64(0);
        l.code = stores.text(1);
        l.name = stores.text(2);
        l.active = stores.i64(3) != 0;
        by_id[l.id] = l;
        order.push_back(l.id);
    }
    auto sales = c.prepare(
        "SELECT store_id, COUNT(*), COALESCE(SUM(total_tmt), 0), COALESCE(SUM(cogs_tmt), 0) "
        "FROM sale WHERE status = 'posted' AND " +
        in_period("doc_date") + "GROUP BY store_id");
    sales.bind_all(s, e);
    while (sales.step()) {
        auto it = by_id.find(sales.i64(0));
        if (it == by_id.end()) continue;
        it->second.n += sales.i64(1);
        it->second.revenue += sales.f64(2);
        it->second.cost += sales.f64(3);
    }
    auto returns = c.prepare(
        "SELECT store_id, COALESCE(SUM(total_tmt), 0), COALESCE(SUM(cogs_tmt), 0) "
        "FROM sales_return WHERE status = 'posted' AND " +
        in_period("doc_date") + "GROUP BY store_id");
    returns.bind_all(s, e);
    while (returns.step()) {
        auto it = by_id.find(returns.i64(0));
        if (it == by_id.end()) continue;
        // A return lowers both revenue and cost in the period of its own date, not that of the
        // sale; the sale count stays as it was.
        it->second.revenue -= returns.f64(1);
        it->second.cost -= returns.f64(2);
    }
    double shared = 0;
    auto expenses = c.prepare(
        "SELECT store_id, COALESCE(SUM(amount_tmt), 0) FROM payment WHERE status = 'posted' "
        "AND kind IN ('expense', 'salary', 'bonus') AND " +
        in_period("doc_date") + "GROUP BY store_id");
    expenses.bind_all(s, e);
    while (expenses.step()) {
        if (shared_id && !expenses.is_null(0) && expenses.i64(0) == *shared_id) {
            shared += expenses.f64(1);
            continue;
        }
        auto it = by_id.find(expenses.i64(0));
        if (it != by_id.end()) it->second.expenses += expenses.f64(1);
    }
    for (int64_t id : order) {
        StoreLine l = by_id[id];
        l.gross = l.revenue - l.cost;
        l.margin = margin_pct(l.gross, l.revenue);
        l.net = l.gross - l.expenses;
        out.totals.n += l.n;
        out.totals.revenue += l.revenue;
        out.totals.cost += l.cost;
        out.totals.gross += l.gross;
        out.totals.expenses += l.expenses;
        out.rows.push_back(l);
    }
    // Stores of equal revenue keep the query's order, active ones first and then by id.
    std::stable_sort(out.rows.begin(), out.rows.end(),
                     [](const StoreLine& a, const StoreLine& b) { return a.revenue > b.revenue; });
    if (std::abs(shared) > 1e-9) out.shared = shared;
    // Shared costs belong to no row, so they join the totals here, before net is worked out: store
    // expenses of 35 plus 50 shared make 85, and a gross of 380 leaves 295.
    out.totals.expenses += shared;
    out.totals.net = out.totals.gross - out.totals.expenses;
    out.totals.margin = margin_pct(out.totals.gross, out.totals.revenue);
    return out;
}

std::vector<ItemProfit> profitability(Db& c, std::string_view start, std::string_view end,
                                      int64_t limit) {
    // Sum the lines by item first; the items' names join the sums, not the lines.
    auto st = c.prepare(
        "SELECT i.id, i.code, i.name, t.qty, t.revenue, t.cost, t.revenue - t.cost AS gp FROM "
        "(SELECT l.item_id, SUM(l.qty) AS qty, SUM(l.line_total_tmt) AS revenue, "
        "SUM(l.line_cogs_tmt) AS cost FROM sale s JOIN sale_line l ON l.sale_id = s.id "
        "WHERE s.status = 'posted' AND " +
        in_period("s.doc_date") +
        "GROUP BY l.item_id) t JOIN item i ON i.id = t.item_id ORDER BY gp DESC, i.name "
        "LIMIT ?3");
    // The limit cuts after sorting by gross profit, so the most profitable items remain; 0 returns
    // none.
    st.bind_all(std::string(start), std::string(end), limit);
    std::vector<ItemProfit> out;
    while (st.step())
        out.push_back(
            {st.i64(0), st.text(1), st.text(2), st.f64(3), st.f64(4), st.f64(5), st.f64(6)});
    return out;
}

// Nets debits against credits, so a positive result is extra cost. Entries are recognised by the
// ending of their memo, so the posting side must keep that wording or they drop out of the sum.
double absorption_variance(Db& c, std::string_view start, std::string_view end) {
    auto st = c.prepare(
        "SELECT COALESCE(SUM(debit_tmt - credit_tmt), 0) FROM gl_entry WHERE coa_code = ?3 "
        "AND source_table = 'purchase' AND memo LIKE '% backorder cost variance' AND " +
        in_period("dated_at"));
    st.bind_all(std::string(start), std::string(end), money::chart::kCostOfGoodsSold);
    return st.step() ? util::round_cents(st.f64(0)) : 0.0;
}

}  // namespace qm::reports
