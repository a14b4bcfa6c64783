/*
 * Turns the ledger report and the expenses query into the JSON their pages are drawn from. Most
 * formatted amounts travel beside their raw base figure, and the filter or period goes back out
 * with the data so the page can show what was asked. The two views treat the secondary currency
 * differently: ledger figures use the amounts stored with each line, while expenses are converted
 * by the single rate in Shown. Nothing here checks the filter or the period, so the caller must
 * pass values it has already checked.
 */
#include <cmath>
#include <nlohmann/json.hpp>

#include "reports/expenses_report.h"
#include "reports/report_views.h"
#include "util/money.h"

namespace qm::reports {

using nlohmann::json;

namespace {

// In the secondary currency the ledger has its own frozen amounts, translated at each
// line's date; the page shows those rather than one rate over the whole period, so its
// trial balance is the books' own in either currency.
std::string fmt_side(const Shown& shown, double base, double secondary) {
    return util::fmt_money(shown.secondary ? secondary : base);
}

// v is the base amount even when text is in the secondary currency, so a side is blank in both
// currencies or in neither: 0.004 gives an empty text, 0.005 keeps its figure.
std::string blank_zero(const std::string& text, double v) {
    return std::abs(v) < 0.005 ? "" : text;
}

}  // namespace

json gl_view(storage::Db& c, const GlFilter& f, const Shown& shown) {
    const GlReport r = gl_report(c, f);
    json rows = json::array();
    for (const auto& l : r.lines)
        rows.push_back(
            {{"id", l.id},
             {"dated_at", l.dated_at.substr(0, 10)},
             {"coa_code", l.coa_code},
             {"coa_name", l.coa_name},
             {"source_table", l.source_table},
             {"source_id", l.source_id},
             {"memo", l.memo},
             {"debit_tmt", l.debit},
             {"credit_tmt", l.credit},
             {"debit_fmt", blank_zero(fmt_side(shown, l.debit, l.debit_usd), l.debit)},
             {"credit_fmt", blank_zero(fmt_side(shown, l.credit, l.credit_usd), l.credit)}});
    json tb = json::array();
    for (const auto& t : r.tb) {
        // Debit less credit, so an account with more credit than debit has a negative net: 100
        // against 250 gives -150. The secondary net comes from the secondary sides, not from
        // converting the base net.
        const double net = t.debit - t.credit, net_usd = t.debit_usd - t.credit_usd;
        tb.push_back({{"code", t.code},
                      {"name", t.name},
                      {"type", t.type},
                      {"debit_tmt", t.debit},
                      {"credit_tmt", t.credit},
                      {"debit_fmt", fmt_side(shown, t.debit, t.debit_usd)},
                      {"credit_fmt", fmt_side(shown, t.credit, t.credit_usd)},
                      {"net_fmt", fmt_side(shown, net, net_usd)}});
    }
    // The whole chart is offered whatever the filter, with the current account marked; a blank
    // filter or a code outside the chart marks none.
    json coas = json::array();
    for (const auto& a : chart_accounts(c))
        coas.push_back({{"code", a.code}, {"name", a.name}, {"selected", a.code == f.coa_code}});
    json sources = json::array();
    for (const auto& s : gl_source_tables(c))
        sources.push_back({{"source", s}, {"selected", s == f.source}});
    // Both differences are taken because balanced is judged in the currency shown: 0.004 passes,
    // 0.005 does not. A ledger can pass in one currency and not in the other.
    const double diff = r.debit - r.credit, diff_usd = r.debit_usd - r.credit_usd;
    // With 2500 matching lines the report holds 2000, so shown_n is 2000, matching is 2500 and
    // truncated is true.
    return {{"rows", rows},
            {"has_rows", !rows.empty()},
            {"truncated", r.matching > static_cast<int64_t>(r.lines.size())},
            {"shown_n", r.lines.size()},
            {"matching", r.matching},
            {"totals",
             {{"debit", r.debit},
              {"credit", r.credit},
              {"debit_fmt", fmt_side(shown, r.debit, r.debit_usd)},
              {"credit_fmt", fmt_side(shown, r.credit, r.credit_usd)},
              {"diff_fmt", fmt_side(shown, diff, diff_usd)},
              {"balanced", std::abs(shown.secondary ? diff_usd : diff) < 0.005}}},
            {"tb", tb},
            {"coas", coas},
            {"sources", sources},
            {"start", f.start},
            {"end", f.end},
            {"coa_code", f.coa_code},
            {"source", f.source},
            {"currency", shown.code}};
}

json expenses_view(storage::Db& c, const Period& p, const Shown& shown) {
    const Expenses e = expenses_query(c, p.start, p.end);
    json by_cat = json::array();
    // The share is the category's part of the total, so 30 of 120 gives 25. A total of practically
    // zero gives 0 for each category instead of a division by zero.
    for (const auto& a : e.by_cat)
        by_cat.push_back(
            {{"code", a.code},
             {"name", a.name},
             {"count", a.count},
             {"total", a.total},
             {"total_fmt", shown.fmt(a.total)},
             {"share_fmt",
              util::two_decimals(std::abs(e.total) > 1e-9 ? a.total / e.total * 100 : 0) + " %"}});
    json lines = json::array();
    for (const auto& l : e.lines)
        lines.push_back({{"id", l.id},
                         {"doc_no", l.doc_no},
                         {"doc_date", l.doc_date.substr(0, 10)},
                         {"kind", l.kind},
                         {"is_accrued", l.kind == "accrued"},
                         {"amount", l.amount},
                         {"amount_fmt", shown.fmt(l.amount)},
                         {"notes", l.notes},
                         {"coa_code", l.coa_code},
                         {"coa_name", l.coa_name},
                         {"money_account", l.money_account},
                         {"party", l.party},
                         {"employee", l.employee}});
    return {{"by_cat", by_cat},
            {"lines", lines},
            {"has_rows", !lines.empty()},
            {"total", e.total},
            {"total_fmt", shown.fmt(e.total)},
            {"start", p.start},
            {"end", p.end},
            {"currency", shown.code}};
}

}  // namespace qm::reports
