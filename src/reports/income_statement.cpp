/*
 * Computes a period's profit and loss from separate sums over sales, returns, payments, bills and
 * two ledger accounts. One shared SQL condition limits each query to the same days and store, so
 * the sums can be combined. Revenue, cost, gross profit and net are then derived in memory, each
 * from figures set before it.
 */
#include "reports/income_statement.h"

#include <algorithm>
#include <map>

#include "money/chart.h"
#include "reports/sales_reports.h"

namespace qm::reports {

using storage::Db;

namespace {

namespace chart = money::chart;

// ?1, ?2: the period's days (a stored date may carry a time of day); ?3: the store or NULL.
std::string in_scope(const std::string& date_column) {
    // The upper bound is the day after the end, exclusive: with an end of 2024-01-31, a row
    // stamped 2024-01-31 18:30 still counts. The text starts with AND, so it must follow an
    // existing condition, and its closing space lets GROUP BY come next. When a store is given,
    // rows without a store drop out.
    return " AND " + date_column + " >= ?1 AND " + date_column +
           " < date(?2, '+1 day') AND (?3 IS NULL OR store_id = ?3) ";
}

struct Scope {
    std::string start, end;
    std::optional<int64_t> store;
};

// Takes up ?1 to ?3, so a query's own parameters start at ?4 and are bound by the caller before
// the first step.
storage::Stmt run(Db& c, const Scope& s, const std::string& sql) {
    auto st = c.prepare(sql);
    st.bind_all(s.start, s.end, s.store);
    return st;
}

// Credits − debits of one ledger account over the scope.
double ledger_credit_net(Db& c, const Scope& s, std::string_view coa) {
    // Credits of 10 and debits of 30 give -20; an account with no lines in the scope gives 0.
    auto st = run(c, s,
                  "SELECT COALESCE(SUM(credit_tmt - debit_tmt), 0) FROM gl_entry WHERE "
                  "coa_code = ?4" +
                      in_scope("dated_at"));
    st.bind(4, coa);
    st.step();
    return st.f64(0);
}

}  // namespace

ProfitAndLoss profit_and_loss(Db& c, std::string_view start, std::string_view end,
                              std::optional<int64_t> store_id) {
    const Scope s{std::string(start), std::string(end), store_id};
    ProfitAndLoss p;
    p.start = s.start;
    p.end = s.end;
    p.store_id = store_id;

    {
        // An aggregate without GROUP BY returns one row even when nothing matches, so a single
        // step is enough, and COALESCE turns the NULL sums into 0.
        auto st = run(c, s,
                      "SELECT COALESCE(SUM(total_tmt), 0), COALESCE(SUM(discount_tmt), 0), "
                      "COALESCE(SUM(cogs_tmt), 0) FROM sale WHERE status = 'posted'" +
                          in_scope("doc_date"));
        st.step();
        p.sales = st.f64(0);
        p.discount = st.f64(1);
        p.sales_cogs = st.f64(2);
    }
    {
        // Returns are picked by their own date, so goods sold in an earlier period lower the
        // period in which they came back.
        auto st = run(c, s,
                      "SELECT COALESCE(SUM(total_tmt), 0), COALESCE(SUM(cogs_tmt), 0) FROM "
                      "sales_return WHERE status = 'posted'" +
                          in_scope("doc_date"));
        st.step();
        p.returns_rev = st.f64(0);
        p.returns_cogs = st.f64(1);
    }

    // Expenses by account: the payments, and the bills booked straight to an account that
    // is neither cost of goods nor direct cost, merged by code.
    std::map<std::string, ExpenseRow> by_code;
    {
        // The sums are made before the chart is joined, so names are looked up once per account. A
        // code the chart lacks is kept, with the code as its name.
        auto st = run(c, s,
                      "SELECT t.code, COALESCE(a.name, t.code), t.total FROM (SELECT "
                      "COALESCE(coa_code, '') AS code, SUM(amount_tmt) AS total FROM payment "
                      "WHERE status = 'posted' AND kind IN ('expense', 'salary', 'bonus')" +
                          in_scope("doc_date") +
                          "GROUP BY coa_code) t LEFT JOIN coa a ON a.code = t.code");
        while (st.step())
            by_code[st.text(0)] = {st.text(0), st.text(1), st.f64(2)};
    }
    {
        auto st = run(c, s,
                      "SELECT t.code, COALESCE(a.name, t.code), t.total, t.direct FROM (SELECT "
                      "cost_coa AS code, SUM(total_tmt) AS total, cost_coa IN (?4, ?5) AS direct "
                      "FROM purchase WHERE status = 'posted' AND cost_coa IS NOT NULL" +
                          in_scope("doc_date") +
                          "GROUP BY cost_coa) t LEFT JOIN coa a ON a.code = t.code");
        st.bind(4, chart::kCostOfGoodsSold);
        st.bind(5, chart::kDirectCost);
        while (st.step()) {
            // Direct bills belong to cost of goods; skipping the rest of the loop keeps them from
            // being deducted again as expenses.
            if (st.i64(3) != 0) {
                p.direct_bills += st.f64(2);
                continue;
            }
            // An account already filled by payments keeps its row and gains the bills: 100 paid
            // and 40 billed make one row of 140.
            auto [it, fresh] = by_code.try_emplace(st.text(0), ExpenseRow{st.text(0), st.text(1)});
            it->second.total += st.f64(2);
        }
    }
    // The rows are moved out of the map, so it must not be read after this loop.
    for (auto& [code, row] : by_code) {
        p.total_exp += row.total;
        p.expenses.push_back(std::move(row));
    }
    // Rows arrive in code order, and the stable sort keeps that order among equal totals.
    std::stable_sort(p.expenses.begin(), p.expenses.end(),
                     [](const ExpenseRow& a, const ExpenseRow& b) { return a.total > b.total; });

    {
        auto st = run(c, s,
                      "SELECT COALESCE(SUM(amount_tmt), 0) FROM payment WHERE status = 'posted' "
                      "AND kind = 'dividend'" +
                          in_scope("doc_date"));
        st.step();
        p.div_total = st.f64(0);
    }

    p.svc_rev = ledger_credit_net(c, s, chart::kServiceRevenue);
    p.inv_adj = ledger_credit_net(c, s, chart::kInventoryAdjustment);

    // With sales 1000, returns 100 and service 200, revenue is 900, of which 700 is goods. Service
    // revenue only splits revenue and is not added to it.
    p.rev = p.sales - p.returns_rev;
    p.goods_rev = p.rev - p.svc_rev;
    p.cogs = p.sales_cogs - p.returns_cogs + p.direct_bills;
    // The adjustment is added because a loss is already negative: 900 revenue, 480 cost and -20
    // give 400, and expenses of 150 then leave a net of 250.
    p.gp = p.rev - p.cogs + p.inv_adj;
    p.margin = margin_pct(p.gp, p.rev);
    p.net = p.gp - p.total_exp;
    p.net_margin = margin_pct(p.net, p.rev);
    return p;
}

}  // namespace qm::reports
