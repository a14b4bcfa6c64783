/*
 * Turns the figures of the sales reports into JSON objects for display. Each view runs the report
 * functions for the period it is given, formats amounts through the caller's `Shown`, and echoes
 * the period and currency code back beside the rows. Flags such as `has_rows`, `truncated` and
 * `net_negative` are decided here from the raw numbers, not from the formatted text. Nothing is
 * kept between calls.
 */
#include <cmath>
#include <nlohmann/json.hpp>

#include "reports/report_views.h"
#include "reports/sales_reports.h"
#include "util/money.h"
#include "util/numbers.h"

namespace qm::reports {

using nlohmann::json;

namespace {

// Takes a value already in percent, as margin_pct returns it, so nothing is multiplied by 100
// here.
std::string pct(double v) {
    return util::two_decimals(v) + " %";
}

// Branches and the totals line share this shape, so a key added here appears in both. The last
// flag ignores a loss under half a cent: a net of -0.004 is not negative, -0.006 is.
json store_json(const StoreLine& l, const Shown& shown) {
    return {{"id", l.id},
            {"code", l.code},
            {"name", l.name},
            {"active", l.active},
            {"n", l.n},
            {"revenue", l.revenue},
            {"cost", l.cost},
            {"gross", l.gross},
            {"margin", l.margin},
            {"expenses", l.expenses},
            {"net", l.net},
            {"revenue_fmt", shown.fmt(l.revenue)},
            {"cost_fmt", shown.fmt(l.cost)},
            {"gross_fmt", shown.fmt(l.gross)},
            {"margin_fmt", pct(l.margin)},
            {"expenses_fmt", shown.fmt(l.expenses)},
            {"net_fmt", shown.fmt(l.net)},
            {"net_negative", l.net < -0.005}};
}

}  // namespace

json sales_view(storage::Db& c, const Period& p, const Shown& shown) {
    // The cap limits the listed rows only; revenue, cost and count still cover the whole period.
    const SalesReport r = sales_report(c, p.start, p.end, kSalesShown);
    json sales = json::array();
    // Dates are cut to their first ten characters, which drops a time of day if one is stored.
    // Gross is subtracted before formatting, so it does not inherit the rounding of the two shown
    // amounts.
    for (const auto& s : r.sales)
        sales.push_back({{"id", s.id},
                         {"doc_no", s.doc_no},
                         {"doc_date", s.doc_date.substr(0, 10)},
                         {"customer", s.customer},
                         {"total_tmt", s.total_tmt},
                         {"cogs_tmt", s.cogs_tmt},
                         {"total_fmt", shown.fmt(s.total_tmt)},
                         {"cogs_fmt", shown.fmt(s.cogs_tmt)},
                         {"gross_fmt", shown.fmt(s.total_tmt - s.cogs_tmt)}});
    // Taken from the period totals, not summed from the rows, so it stays right when the list is
    // cut. With 250 sales and 200 rows returned, `truncated` is true and the totals still cover
    // 250.
    const double gross = r.revenue - r.cogs;
    return {{"sales", sales},
            {"has_rows", !sales.empty()},
            {"truncated", r.count > static_cast<int64_t>(r.sales.size())},
            {"shown_n", r.sales.size()},
            {"tot",
             {{"revenue", r.revenue},
              {"cogs", r.cogs},
              {"count", r.count},
              {"gross", gross},
              {"revenue_fmt", shown.fmt(r.revenue)},
              {"cogs_fmt", shown.fmt(r.cogs)},
              {"gross_fmt", shown.fmt(gross)},
              {"margin_fmt", pct(margin_pct(gross, r.revenue))}}},
            {"start", p.start},
            {"end", p.end},
            {"currency", shown.code}};
}

json stores_view(storage::Db& c, const Period& p, const Shown& shown) {
    const StoreScorecard s = store_scorecard(c, p.start, p.end);
    json rows = json::array();
    int rank = 0;
    // Rank is the position in the scorecard's own order, largest revenue first, counted from 1.
    // Stores with equal revenue still get different ranks, and the totals line gets none.
    for (const auto& l : s.rows) {
        json row = store_json(l, shown);
        row["rank"] = ++rank;
        rows.push_back(std::move(row));
    }
    // Without shared expenses the raw value is null and its text empty; `has_shared` tells the two
    // cases apart.
    return {{"rows", rows},
            {"totals", store_json(s.totals, shown)},
            {"shared", s.shared ? json(*s.shared) : json(nullptr)},
            {"shared_fmt", s.shared ? shown.fmt(*s.shared) : ""},
            {"has_shared", s.shared.has_value()},
            {"start", p.start},
            {"end", p.end},
            {"currency", shown.code}};
}

json profitability_view(storage::Db& c, const Period& p, int64_t limit, const Shown& shown) {
    json rows = json::array();
    double revenue = 0, cost = 0;
    // These totals add up the returned rows, so they cover at most `limit` items, unlike the
    // totals of sales_view.
    for (const auto& i : profitability(c, p.start, p.end, limit)) {
        revenue += i.revenue;
        cost += i.cost;
        rows.push_back({{"item_id", i.item_id},
                        {"code", i.code},
                        {"name", i.name},
                        {"qty", i.qty},
                        {"qty_fmt", util::fmt_qty(i.qty)},
                        {"revenue", i.revenue},
                        {"cost", i.cost},
                        {"gross", i.gross},
                        {"revenue_fmt", shown.fmt(i.revenue)},
                        {"cost_fmt", shown.fmt(i.cost)},
                        {"gross_fmt", shown.fmt(i.gross)},
                        {"margin_fmt", pct(margin_pct(i.gross, i.revenue))}});
    }
    // Reported beside the totals and not added to the cost. It arrives rounded to cents, so the
    // 0.005 threshold below separates zero from a cent or more of either sign.
    const double variance = absorption_variance(c, p.start, p.end);
    return {{"rows", rows},
            {"has_rows", !rows.empty()},
            {"total_revenue_fmt", shown.fmt(revenue)},
            {"total_cost_fmt", shown.fmt(cost)},
            {"total_gross_fmt", shown.fmt(revenue - cost)},
            {"absorption_variance_tmt", variance},
            {"absorption_variance_fmt", shown.fmt(variance)},
            {"has_variance", std::abs(variance) >= 0.005},
            {"limit", limit},
            {"start", p.start},
            {"end", p.end},
            {"currency", shown.code}};
}

}  // namespace qm::reports
