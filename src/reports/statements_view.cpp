/*
 * Turns the computed figures of the two statements into the JSON their page templates read.
 * pl_view receives a finished ProfitAndLoss and only arranges and formats it, while bs_view
 * fetches the balance sheet figures itself and hands those same figures to the reconciliation.
 * Amounts stay in the JSON as plain numbers, and those meant for display also get a text made by
 * Shown, usually under the same name with _fmt added. Nothing is stored between calls. Minor lines
 * are left out when they would read as zero, while the main ones stay on the page even when empty.
 */
#include "reports/statements_view.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "money/chart.h"
#include "reports/statements.h"
#include "util/money.h"

namespace qm::reports {

using nlohmann::json;

namespace {

// Expects a value that is already a percentage: 25 stands for 25 %, and 0.25 is not scaled up.
std::string pct(double v) {
    return util::two_decimals(v) + " %";
}

// Half of the second decimal is the limit, so 0.004 counts as zero and 0.005 does not, whatever
// the sign. The test is made on the amount before it is converted for display.
bool nonzero(double v) {
    return std::fabs(v) >= 0.005;
}

// One line of a statement: its translation key, its value and how it reads.
json line(const char* key, double base, const Shown& shown, const char* hint = nullptr) {
    // The value stays unconverted and only fmt is in the shown currency. Negative has the same
    // half-hundredth margin, so a leftover of -0.003 from floating-point sums is not marked as a
    // loss.
    json l = {{"key", key}, {"value", base}, {"fmt", shown.fmt(base)}, {"negative", base < -0.005}};
    // The key is present even without a hint, as a null, so a template can test it for each line.
    l["hint"] = hint ? json(hint) : json(nullptr);
    return l;
}

// The translation of a reconciliation row, by its account.
const char* recon_key(const std::string& code) {
    namespace ch = money::chart;
    if (code == ch::kCash) return "bs.cash";
    if (code == ch::kBank) return "bs.bank";
    if (code == ch::kReceivable) return "bs.ar_line";
    if (code == ch::kInventory) return "bs.inv_line";
    if (code == ch::kPayable) return "bs.ap_net";
    if (code == ch::kConsumedNotPurchased) return "bs.backorder";
    return "bs.capital";
}

}  // namespace

json pl_view(const ProfitAndLoss& p, const Shown& shown) {
    json expenses = json::array();
    for (const auto& e : p.expenses)
        expenses.push_back({{"coa_code", e.coa_code},
                            {"coa_name", e.coa_name},
                            {"total", e.total},
                            {"total_fmt", shown.fmt(e.total)}});
    json revenue = json::array();
    revenue.push_back(line("pl.goods_revenue", p.goods_rev, shown));
    // Goods revenue is listed even at zero; service revenue appears only when there is some.
    if (nonzero(p.svc_rev)) revenue.push_back(line("pl.service_revenue", p.svc_rev, shown));
    json v = {{"start", p.start},
              {"end", p.end},
              {"rev", p.rev},
              {"goods_rev", p.goods_rev},
              {"svc_rev", p.svc_rev},
              {"discount", p.discount},
              {"returns_rev", p.returns_rev},
              {"returns_cogs", p.returns_cogs},
              {"cogs", p.cogs},
              {"inv_adj", p.inv_adj},
              {"gp", p.gp},
              {"margin", p.margin},
              {"total_exp", p.total_exp},
              {"net", p.net},
              {"net_margin", p.net_margin},
              {"div_total", p.div_total},
              {"expenses", expenses},
              {"has_expenses", !expenses.empty()},
              {"revenue_lines", revenue},
              {"currency", shown.code}};
    // Each name here has to be a numeric key of the object built above, since the loop reads the
    // value back from it and get<double> throws on a null. The margins are percentages, not
    // amounts, so they are formatted apart.
    for (const char* k : {"rev", "goods_rev", "svc_rev", "discount", "returns_rev", "cogs",
                          "inv_adj", "gp", "total_exp", "net", "div_total"})
        v[std::string(k) + "_fmt"] = shown.fmt(v[k].get<double>());
    // The sign is turned for display only: returns of 30 read as -30 here, while returns_rev stays
    // 30.
    v["returns_shown_fmt"] = shown.fmt(-p.returns_rev);  // what the returns take off
    v["margin_fmt"] = pct(p.margin);
    v["net_margin_fmt"] = pct(p.net_margin);
    v["has_discount"] = nonzero(p.discount);
    v["has_returns"] = nonzero(p.returns_rev);
    v["has_dividends"] = nonzero(p.div_total);
    v["net_negative"] = p.net < -0.005;
    v["inv_adj_negative"] = p.inv_adj < -0.005;
    return v;
}

json bs_view(storage::Db& c, const std::string& as_of, const Shown& shown) {
    const BalanceSheetFigures f = balance_sheet_figures(c, as_of);
    // The reconciliation gets the figures already computed, so its rows and the lines of the sheet
    // come from one calculation.
    const Reconciliation r = gl_reconciliation(c, as_of, f);

    // These four lines are listed even at zero; advances and prepayments join them only when they
    // hold an amount.
    json assets =
        json::array({line("bs.cash", f.cash_tmt, shown), line("bs.bank", f.bank_tmt, shown),
                     line("bs.ar_line", f.ar_tmt, shown), line("bs.inv_line", f.inv_tmt, shown)});
    if (nonzero(f.emp_advance_tmt))
        assets.push_back(line("bs.emp_advance", f.emp_advance_tmt, shown, "bs.emp_advance_hint"));
    if (nonzero(f.sup_prepay_tmt))
        assets.push_back(line("bs.sup_prepay", f.sup_prepay_tmt, shown, "bs.sup_prepay_hint"));
    json liabilities = json::array({line("bs.ap_line", f.ap_tmt, shown)});
    if (nonzero(f.backorder_tmt))
        liabilities.push_back(line("bs.backorder", f.backorder_tmt, shown, "bs.backorder_hint"));
    if (nonzero(f.cust_advance_tmt))
        liabilities.push_back(
            line("bs.cust_advance", f.cust_advance_tmt, shown, "bs.cust_advance_hint"));
    if (nonzero(f.tips_payable_tmt))
        liabilities.push_back(line("bs.tips_payable", f.tips_payable_tmt, shown));
    // The balancing line stays in the list at zero too, so the page can show that nothing is left
    // to explain.
    json equity = json::array(
        {line("bs.capital", f.capital_tmt, shown), line("bs.retained", f.retained_tmt, shown),
         line("bs.opening_adj", f.opening_adj_tmt, shown, "bs.opening_adj_hint")});

    json rows = json::array();
    for (const auto& x : r.rows) {
        // The account's code is the label's last word, in parentheses.
        const auto open = x.label.rfind('(');
        // The length leaves out the opening and closing parentheses: in "Cash (1000)" the
        // parenthesis is at 5 and the size is 11, so 4 characters from position 6 give 1000. A
        // label without one gives an empty code.
        const std::string code =
            open == std::string::npos ? "" : x.label.substr(open + 1, x.label.size() - open - 2);
        rows.push_back({{"label", x.label},
                        {"code", code},
                        {"key", recon_key(code)},
                        {"sub", x.sub},
                        {"gl", x.gl},
                        {"delta", x.delta},
                        {"sub_fmt", shown.fmt(x.sub)},
                        {"gl_fmt", shown.fmt(x.gl)},
                        {"delta_fmt", shown.fmt(x.delta)},
                        {"off", std::fabs(x.delta) > util::kMoneyTolerance}});
    }
    // The suspense balance is judged by the same tolerance as the rows, but it has its own flag
    // because it is not one of them.
    const bool suspense_off = std::fabs(r.suspense_9999) > util::kMoneyTolerance;
    const json recon = {{"rows", rows},
                        {"suspense_9999", r.suspense_9999},
                        {"suspense_fmt", shown.fmt(r.suspense_9999)},
                        {"suspense_off", suspense_off},
                        {"any_delta", r.any_delta},
                        {"reconciled", r.failing().empty()}};
    const money::GlBalance& g = f.gl;
    const json gl = {{"assets_tmt", g.assets_tmt},         {"liabilities_tmt", g.liabilities_tmt},
                     {"equity_tmt", g.equity_tmt},         {"diff_tmt", g.diff_tmt},
                     {"net_income_tmt", g.net_income_tmt}, {"opening_loss_tmt", g.opening_loss_tmt},
                     {"capital_tmt", g.capital_tmt}};

    // fx_reserve_tmt and opening_adj_tmt carry the same figure under two names. The flags
    // can_reclassify and can_reverse look at the amounts alone; bs_page then narrows them by role
    // and date, so they must remain booleans.
    json v = {{"as_of", as_of},
              {"assets_lines", assets},
              {"liabilities_lines", liabilities},
              {"equity_lines", equity},
              {"recon", recon},
              {"g", gl},
              {"cash_tmt", f.cash_tmt},
              {"bank_tmt", f.bank_tmt},
              {"ar_tmt", f.ar_tmt},
              {"inv_tmt", f.inv_tmt},
              {"emp_advance_tmt", f.emp_advance_tmt},
              {"sup_prepay_tmt", f.sup_prepay_tmt},
              {"ap_tmt", f.ap_tmt},
              {"backorder_tmt", f.backorder_tmt},
              {"backorder_gl_tmt", f.backorder_gl_tmt},
              {"cust_advance_tmt", f.cust_advance_tmt},
              {"tips_payable_tmt", f.tips_payable_tmt},
              {"capital_tmt", f.capital_tmt},
              {"retained_tmt", f.retained_tmt},
              {"fx_reserve_tmt", f.opening_adj_tmt},
              {"opening_adj_tmt", f.opening_adj_tmt},
              {"prior_period_adj", f.prior_period_adj},
              {"assets", f.assets},
              {"liabilities", f.liabilities},
              {"equity", f.equity},
              {"diff", f.diff},
              {"assets_fmt", shown.fmt(f.assets)},
              {"liabilities_fmt", shown.fmt(f.liabilities)},
              {"equity_fmt", shown.fmt(f.equity)},
              {"liab_eq_fmt", shown.fmt(f.liabilities + f.equity)},
              {"diff_fmt", shown.fmt(f.diff)},
              {"balanced", std::fabs(f.diff) < util::kMoneyTolerance},
              {"prior_period_adj_fmt", shown.fmt(f.prior_period_adj)},
              {"opening_adj_fmt", shown.fmt(f.opening_adj_tmt)},
              {"can_reclassify", nonzero(f.opening_adj_tmt)},
              {"can_reverse", std::fabs(f.prior_period_adj) >= util::kMoneyTolerance},
              {"currency", shown.code}};
    return v;
}

}  // namespace qm::reports
