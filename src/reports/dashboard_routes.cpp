// The dashboard: the figures of the user's sections, the takings of the last 30 days as a
// chart, the set-up checklist of a new company (its administrator's, until dismissed), and
// the section cards the page chrome provides.
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>

#include "access/backup_routes.h"
#include "access/roles.h"
#include "access/signin.h"
#include "app/app.h"
#include "money/currency.h"
#include "reports/dashboard_view.h"
#include "storage/connection.h"
#include "storage/settings.h"
#include "util/money.h"
#include "util/numbers.h"
#include "util/svg_chart.h"

namespace qm::reports {

using nlohmann::json;

namespace {

// Counts today as one of the days.
constexpr int kChartDays = 30;

// "2027-01-04" → "04.01".
std::string day_label(const std::string& day) {
    // Anything shorter than a full date is returned unchanged, as substr would throw for a start
    // past the end of the text.
    return day.size() >= 10 ? day.substr(8, 2) + "." + day.substr(5, 2) : day;
}

// Everything the dashboard shows depends on the file, the day, the language, the shown
// currency and its rate, and which of the user's sections it covers: nothing else of a user is
// in it. It is kept on the connection under that key until the file changes, so a page read
// again and again between two sales reads nothing but the key's few figures.
std::string dashboard_key(const app::Ctx& ctx, const std::string& today, const Shown& shown,
                          const DashboardScope& scope) {
    // Large enough: a double printed with 17 significant digits takes at most 24 characters and
    // the terminator.
    char rate[32];
    // Seventeen significant digits tell any two different doubles apart, so even a tiny change of
    // rate makes a new key. Without a secondary currency the rate is fixed at 1.0, so it plays no
    // part in the key.
    std::snprintf(rate, sizeof rate, "%.17g", shown.secondary ? shown.rate : 1.0);
    // The line breaks keep neighbouring parts from running together into the key of another
    // combination.
    std::string key =
        "dashboard\n" + today + '\n' + ctx.lang + '\n' + shown.code + '\n' + rate + '\n';
    // The order is fixed and each flag takes one character: a user with sales and money only gets
    // "11000".
    for (const bool b : {scope.sales, scope.money, scope.warehouse, scope.reports, scope.admin})
        key += b ? '1' : '0';
    return key;
}

json recent_takings_chart(const app::Ctx& ctx, storage::Db& c, const std::string& today,
                          const Shown& shown) {
    // Goes back 29 days, because the chart includes today: for 2027-01-30 it starts on 2027-01-01
    // and covers 30 days.
    const std::string start =
        *c.scalar_text("SELECT date(?, '-' || ? || ' days')", today, int64_t{kChartDays - 1});
    return takings_chart(ctx, c, start, today, shown, "dash-takings");
}

// Builds the data that dashboard_data keeps under dashboard_key. Whatever this function reads must
// come from the file or be part of that key. A user's name added here, for instance, would be
// shown to the next user with the same sections.
json dashboard_figures_data(app::Ctx& ctx, storage::Db& c, const Days& d, const Shown& shown,
                            const DashboardScope& scope) {
    const DashboardFigures f = dashboard_figures(c, d.today, scope);

    json cash = json::array();
    for (const auto& a : f.cash)
        cash.push_back({{"id", a.id},
                        {"code", a.code},
                        {"name", a.name},
                        {"kind", a.kind},
                        {"currency", a.currency},
                        {"balance_tmt", a.balance_tmt},
                        {"balance_fmt", shown.fmt(a.balance_tmt)}});
    json recent = json::array();
    for (const auto& s : f.recent_sales)
        recent.push_back({{"id", s.id},
                          {"doc_no", s.doc_no},
                          {"doc_date", s.doc_date},
                          {"total_tmt", s.total_tmt},
                          {"paid_tmt", s.paid_tmt},
                          {"customer_name", s.customer_name},
                          {"total_qty", s.total_qty},
                          {"total_qty_fmt", util::fmt_qty(s.total_qty)},
                          {"line_count", s.line_count},
                          {"total_fmt", shown.fmt(s.total_tmt)}});
    // Stays null when there are no steps, which tells a dismissed or withheld checklist from one
    // with steps still open.
    json onboarding = nullptr;
    if (!f.onboarding.empty()) {
        // A step whose page is not built yet is shown without a link. The routes are fixed
        // once the application is built, so the process asks once.
        const auto built = ctx.app.memo("onboarding-links", [&] {
            // The map is made from the first checklist shown and serves later ones, which works
            // because dashboard_figures fills in the same set of links each time. A step that
            // appeared only sometimes could be missing from it and would then get no link.
            json b = json::object();
            for (const auto& s : f.onboarding)
                b[s.href] = ctx.app.routes().find("GET", s.href).route != nullptr;
            return b;
        });
        json steps = json::array();
        int done = 0;
        for (const auto& s : f.onboarding) {
            // Counted along with the steps, so that done_n and all_done agree with the flags in
            // the list.
            done += s.done ? 1 : 0;
            steps.push_back({{"key", s.key},
                             {"label_key", std::string("onb.") + s.key},
                             {"done", s.done},
                             {"href", built->value(s.href, false) ? json(s.href) : json(nullptr)}});
        }
        onboarding = {{"steps", steps},
                      {"done_n", done},
                      {"total", f.onboarding.size()},
                      {"all_done", done == static_cast<int>(f.onboarding.size())}};
    }
    // Either section is enough for the chart, so a user with reports but not sales still gets it.
    const bool takings = scope.sales || scope.reports;
    const int64_t pending = f.pending_guest_orders + f.pending_guest_reservations;
    // A position the scope left out becomes null with an empty text, while a real zero stays 0
    // with a formatted amount. The "has_" flags are worked out here from the lists and counts.
    // Gross profit is formed before formatting: takings of 500 with a cost of 320 give 180.
    json data = {
        {"title", ctx.t("dash.title")},
        {"today", f.today},
        {"sales_today",
         {{"n", f.sales_n},
          {"rev", f.sales_rev},
          {"cogs", f.sales_cogs},
          {"rev_fmt", shown.fmt(f.sales_rev)},
          {"gp_fmt", shown.fmt(f.sales_rev - f.sales_cogs)}}},
        {"open_checks",
         {{"n", f.open_checks_n},
          {"total_tmt", f.open_checks_total},
          {"total_fmt", shown.fmt(f.open_checks_total)}}},
        {"pending_guest_orders", f.pending_guest_orders},
        {"pending_guest_reservations", f.pending_guest_reservations},
        {"has_pending_guest", pending > 0},
        {"has_pending_orders", f.pending_guest_orders > 0},
        {"has_pending_reservations", f.pending_guest_reservations > 0},
        {"has_cash", !cash.empty()},
        {"cash", cash},
        {"cash_on_hand", f.cash_on_hand ? json(*f.cash_on_hand) : json(nullptr)},
        {"cash_on_hand_fmt", f.cash_on_hand ? shown.fmt(*f.cash_on_hand) : ""},
        {"inv_value", f.inv_value ? json(*f.inv_value) : json(nullptr)},
        {"inv_value_fmt", f.inv_value ? shown.fmt(*f.inv_value) : ""},
        {"item_count", f.item_count},
        {"cust_count", f.cust_count},
        {"sup_count", f.sup_count},
        {"onboarding", onboarding},
        {"recent_sales", recent},
        {"has_recent_sales", !recent.empty()},
        {"display_ccy", shown.code},
        {"current_fx_usd", money::secondary_rate(c, d.today)},
        {"can_money", scope.money},
        {"can_wh", scope.warehouse},
        {"can_sales", scope.sales},
        {"can_reports", scope.reports},
        {"show_takings", takings},
        {"is_admin", scope.admin},
    };
    // The "chart" key exists only when show_takings is true; otherwise the takings query is not
    // run at all.
    if (takings) data["chart"] = recent_takings_chart(ctx, c, d.today, shown);
    return data;
}

// Turns the user's rights into a scope and looks for kept data before building any. The day and
// the shown currency are worked out first, since both are part of the key.
json dashboard_data(app::Ctx& ctx, storage::Db& c) {
    const json& user = ctx.user;
    DashboardScope scope;
    scope.sales = access::can_section(user, std::string("sales"));
    scope.money = access::can_section(user, std::string("money"));
    scope.warehouse = access::can_section(user, std::string("warehouse"));
    // Reports need the section and the role together; the other sections go by can_section alone.
    scope.reports = access::can_section(user, std::string("reports")) &&
                    access::has_role(user, access::kRoleReports);
    scope.admin = access::has_role(user, access::kRoleAdmin);
    const Days d = report_days(c);
    const Shown shown = shown_currency(ctx, c, d.today);
    return *c.kept<json>(dashboard_key(ctx, d.today, shown, scope),
                         [&] { return dashboard_figures_data(ctx, c, d, shown, scope); });
}

// The login check comes first because everything after it relies on a signed-in user.
void dashboard(app::Ctx& ctx) {
    access::require_login(ctx);
    access::queue_auto_backup(ctx.app, ctx.app.config().db_path);
    auto& c = ctx.db();
    // Declared outside the block so that the data outlives the read transaction. The lock ends
    // with the block, and the page is rendered without holding it.
    json data;
    {
        // Every figure of one state of the books, under one read lock.
        storage::ReadTx read(c);
        data = dashboard_data(ctx, c);
    }
    ctx.page("dashboard.html", std::move(data));
}

// The flag and its audit entry are written in one transaction. The stored "1" is the exact text
// dashboard_figures compares with, so any other value would leave the checklist showing.
void dismiss_onboarding(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleAdmin);
    auto& c = ctx.db();
    storage::WriteTx tx(c);
    storage::set_setting(c, "onboarding_done", "1");
    storage::write_audit(c, ctx.user_id(), "update", "app_setting", std::nullopt,
                         "onboarding_done=1");
    tx.commit();
    // Sent after the commit, so the dashboard it leads to already finds the flag set.
    ctx.redirect("/dashboard");
}

}  // namespace

// Groups the daily takings into bars and returns the drawn chart together with the same figures as
// rows. The raw values stay in TMT; the Shown currency shapes the bars and the texts.
json takings_chart(const app::Ctx& ctx, storage::Db& c, const std::string& start,
                   const std::string& end, const Shown& shown, const std::string& id) {
    // Up to 62 days give a bar for each day; from 63 on the days are added up by month.
    const auto days = takings_by_day(c, start, end);
    // A long period reads better by month than as hundreds of hairlines.
    const bool by_month = days.size() > 62;
    util::BarChart chart;
    chart.id = id;
    std::vector<std::pair<std::string, double>> buckets;
    for (const auto& d : days) {
        const std::string key = by_month ? d.day.substr(0, 7) : d.day;
        // Comparing with the last bucket alone is enough because the days arrive in date order. By
        // month, 2027-01-31 and 2027-02-01 fall under "2027-01" and "2027-02". The first and last
        // month hold only the days inside the period.
        if (buckets.empty() || buckets.back().first != key) buckets.emplace_back(key, 0.0);
        buckets.back().second += d.total_tmt;
    }
    // Starting below zero lets a first bucket of 0 become the best, so a period without takings
    // still has a label.
    double total = 0, best = -1;
    std::string best_label;
    json rows = json::array();
    for (const auto& [key, value] : buckets) {
        const std::string label = by_month ? key : day_label(key);
        chart.bars.push_back({label, shown.of(value), shown.fmt(value)});
        rows.push_back(
            {{"key", key}, {"label", label}, {"value", value}, {"value_fmt", shown.fmt(value)}});
        total += value;
        // Strictly greater, so of several equal bars the earliest is named as the best.
        if (value > best) {
            best = value;
            best_label = label;
        }
    }
    chart.label_every = by_month ? 3 : 7;
    chart.title = ctx.t(by_month ? "chart.takings_by_month" : "chart.takings_by_day");
    // Left empty when nothing was taken, as there is no highest amount to print.
    chart.max_text = best > 0 ? shown.fmt(best) : "";
    // The lower limit of 0 keeps the starting value of -1 out of the text if no bucket replaced
    // it.
    chart.summary = ctx.t("chart.summary", {{"from", start},
                                            {"to", end},
                                            {"total", shown.fmt(total)},
                                            {"best", shown.fmt(std::max(0.0, best))},
                                            {"best_label", best_label}});
    return {{"svg", util::bar_chart_svg(chart)},
            {"id", id},
            {"title", chart.title},
            {"summary", chart.summary},
            {"rows", rows},
            {"by_month", by_month},
            {"total", total},
            {"total_fmt", shown.fmt(total)}};
}

// The dismissal is a POST because it changes a setting. The checklist looks up its links among the
// application's routes and remembers the answer, so routes have to be registered before the first
// dashboard is served.
void register_dashboard_routes(app::App& app) {
    app.route({"GET", "/dashboard", "Dashboard", "reports", {}, {}, {}, true}, dashboard);
    app.route(
        {"POST", "/settings/onboarding/dismiss", "Hide the set-up checklist (admin)", "reports"},
        dismiss_onboarding);
}

}  // namespace qm::reports
