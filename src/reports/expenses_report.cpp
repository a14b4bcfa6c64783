/*
 * Gathers a period's expenses from two sources, posted payments and posted supplier bills booked
 * to an expense account. Both queries feed one helper, which keeps the line and adds it to its
 * account's roll-up. The roll-up is then summed and both lists are sorted for display.
 */
#include "reports/expenses_report.h"

#include <algorithm>
#include <map>

#include "money/chart.h"

namespace qm::reports {

using storage::Db;

Expenses expenses_query(Db& c, std::string_view start, std::string_view end) {
    Expenses out;
    const std::string s(start), e(end);
    // Keyed by account code, so payments and bills on the same account fall into one total.
    std::map<std::string, ExpenseAccount> roll;
    auto add = [&](const ExpenseLine& l) {
        auto& a = roll[l.coa_code];
        a.code = l.coa_code;
        a.name = l.coa_name;
        a.count += 1;
        a.total += l.amount;
        out.lines.push_back(l);
    };
    // The end day is included by comparing with the day after it: for an end of 2026-01-31 the
    // test is below 2026-02-01, which also takes in a date carrying a time. The left joins keep
    // payments that have no party, employee or account.
    auto pay = c.prepare(
        "SELECT p.id, p.doc_no, p.doc_date, p.kind, COALESCE(p.notes, ''), "
        "COALESCE(NULLIF(p.coa_code, ''), ?3), COALESCE(a.name, ''), COALESCE(m.name, ''), "
        "COALESCE(pt.name, ''), COALESCE(e.full_name, ''), p.amount_tmt FROM payment p "
        "LEFT JOIN coa a ON a.code = COALESCE(NULLIF(p.coa_code, ''), ?3) LEFT JOIN account m ON "
        "m.id = p.account_id "
        "LEFT JOIN party pt ON pt.id = p.party_id LEFT JOIN employee e ON e.id = p.employee_id "
        "WHERE p.status = 'posted' AND p.kind IN ('expense', 'salary', 'advance', 'bonus') "
        "AND p.doc_date >= ?1 AND p.doc_date < date(?2, '+1 day')");
    // An expense without an account code posts to other expenses; so it counts there.
    pay.bind_all(s, e, money::chart::kOtherExpenses);
    while (pay.step())
        add({pay.i64(0), pay.text(1), pay.text(2), pay.text(3), pay.text(4), pay.text(5),
             pay.text(6), pay.text(7), pay.text(8), pay.text(9), pay.f64(10)});
    // Bills booked to an expense account are expenses of their date whether paid or not;
    // those on cost of goods or direct cost are not expenses of the period.
    auto bills = c.prepare(
        "SELECT p.id, p.doc_no, p.doc_date, COALESCE(p.notes, ''), p.cost_coa, "
        "COALESCE(a.name, ''), COALESCE(pt.name, ''), p.total_tmt FROM purchase p "
        "LEFT JOIN coa a ON a.code = p.cost_coa LEFT JOIN party pt ON pt.id = p.supplier_id "
        "WHERE p.status = 'posted' AND p.cost_coa IS NOT NULL AND p.cost_coa <> '' "
        "AND p.cost_coa NOT IN (?3, ?4) "
        "AND p.doc_date >= ?1 AND p.doc_date < date(?2, '+1 day')");
    bills.bind_all(s, e, money::chart::kCostOfGoodsSold, money::chart::kDirectCost);
    while (bills.step())
        add({bills.i64(0), bills.text(1), bills.text(2), "accrued", bills.text(3), bills.text(4),
             bills.text(5), "", bills.text(6), "", bills.f64(7)});
    for (auto& [code, a] : roll) {
        out.total += a.total;
        out.by_cat.push_back(a);
    }
    // The roll-up arrives in code order and the sort is stable, so accounts with equal totals stay
    // ordered by code.
    std::stable_sort(
        out.by_cat.begin(), out.by_cat.end(),
        [](const ExpenseAccount& a, const ExpenseAccount& b) { return a.total > b.total; });
    std::stable_sort(out.lines.begin(), out.lines.end(),
                     [](const ExpenseLine& a, const ExpenseLine& b) {
                         if (a.doc_date != b.doc_date) return a.doc_date > b.doc_date;
                         // Ids come from two tables and can coincide on one date; the payment then
                         // stays ahead of the bill, as it was added first.
                         return a.id > b.id;
                     });
    return out;
}

}  // namespace qm::reports
