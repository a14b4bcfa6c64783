/*
 * Serves the report pages: each handler checks who is asking, reads the shop's days for its
 * defaults, checks its query, has a view function build the JSON, adds a title and any labels, and
 * renders a template. The order matters, since a refused user or a bad parameter stops the handler
 * by an exception before the report's figures are read. Amounts are shown at the rate of the
 * period's last day or of the as-of day. The handlers keep no state between requests;
 * register_report_routes ties each to its path and describes its parameters.
 */
#include "reports/report_routes.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "access/audit_routes.h"
#include "access/signin.h"
#include "app/app.h"
#include "reports/dashboard_view.h"
#include "reports/report_views.h"
#include "storage/connection.h"
#include "util/strict.h"

namespace qm::reports {

using http::FieldSpec;
using nlohmann::json;

namespace {

// The most items the profitability table lists.
constexpr int64_t kMaxItems = 1000;

// A source table's name: the common ones have their label, the ledger's own (counts, lot
// changes, opening entries) have theirs here.
void label_sources(const app::Ctx& ctx, json& rows, const char* field, const char* out) {
    // Adds the label beside the code and leaves the code itself in place. The English table
    // decides whether this module has a label of its own; the text then comes from the reader's
    // translation. The field must already hold a string, or get throws.
    for (auto& r : rows) {
        const std::string code = r[field].get<std::string>();
        r[out] = ctx.app.tr().has("rpt.src." + code, "en")
                     ? ctx.t("rpt.src." + code)
                     : access::code_name(ctx, "lbl.src.", code);
    }
}

// data is taken by value so that callers can move their JSON in; the title is added here and
// replaces one the view may have set.
void show(app::Ctx& ctx, const char* tpl, const char* title_key, json data) {
    data["title"] = ctx.t(title_key);
    ctx.page(tpl, std::move(data));
}

void sales_page(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleReports);
    auto& c = ctx.db();
    const Days d = report_days(c);
    // Both ends default to today, so a bare visit shows the day's sales.
    const Period p = period_param(ctx, d.today, d.today);
    const Shown shown = shown_currency(ctx, c, p.end);
    json data = sales_view(c, p, shown);
    data["chart"] = takings_chart(ctx, c, p.start, p.end, shown, "sales-takings");
    show(ctx, "report_sales.html", "rep.sales", std::move(data));
}

void stores_page(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleReports);
    auto& c = ctx.db();
    const Days d = report_days(c);
    // The period is checked before the branch count, so a bad date is refused even where the page
    // would only redirect.
    const Period p = period_param(ctx, d.month_start, d.today);
    // A company of one branch has nothing to compare.
    if (storage::store_count(c) <= 1) return ctx.redirect("/reports");
    show(ctx, "report_stores.html", "rep.stores", stores_view(c, p, shown_currency(ctx, c, p.end)));
}

void profitability_page(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleReports);
    auto& c = ctx.db();
    const Days d = report_days(c);
    const Period p = period_param(ctx, d.month_start, d.today);
    // 50 items unless asked otherwise; -5 becomes 1 and 99999999 becomes 1000.
    const int64_t limit = bounded_param(ctx, "limit", 50, 1, kMaxItems);
    show(ctx, "report_profitability.html", "rep.profitability",
         profitability_view(c, p, limit, shown_currency(ctx, c, p.end)));
}

void aged_page(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleReports);
    auto& c = ctx.db();
    const Days d = report_days(c);
    const std::string as_of = date_param(ctx, "as_of", d.today);
    // Anything but an exact AP, a blank or a lower-case ap included, falls back to AR, so only
    // these two values reach the view and the choice of title.
    const std::string kind = ctx.query.get_or("kind", "AR") == "AP" ? "AP" : "AR";
    json data = aged_view(c, age_kind(kind), as_of, shown_currency(ctx, c, as_of));
    show(ctx, "report_aged.html", kind == "AR" ? "rep.ar" : "rep.ap", std::move(data));
}

void collections_page(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleReports);
    auto& c = ctx.db();
    const Days d = report_days(c);
    const std::string as_of = date_param(ctx, "as_of", d.today);
    show(ctx, "report_collections.html", "rep.collections",
         collections_view(c, as_of, shown_currency(ctx, c, as_of)));
}

void statement_page(app::Ctx& ctx) {
    // A login is enough at this point, where the other pages ask for a role.
    access::require_login(ctx);
    const int64_t pid = ctx.path_int("pid");
    auto& c = ctx.db();
    const Days d = report_days(c);
    const Period p = period_param(ctx, d.year_back, d.today);
    json data = statement_view(c, pid, p, shown_currency(ctx, c, p.end));
    label_sources(ctx, data["rows"], "source_table", "source_label");
    // The title carries the party's name, so it is put together here and the page is rendered
    // without show.
    data["title"] = ctx.t("stmt.title") + " — " + data["party"]["name"].get<std::string>();
    data["auto_print"] = ctx.query.get_or("print", "") == "1";
    ctx.page("party_statement.html", std::move(data));
}

// The notice of a ledger rebuild that sent the administrator here with its counts.
json rebuilt_notice(const app::Ctx& ctx) {
    // The presence of rebuilt decides, not its value; without it the page gets a null in place of
    // a text.
    if (!ctx.query.has("rebuilt")) return nullptr;
    std::map<std::string, std::string> counts;
    for (const char* k : {"sales", "purchases", "payments", "rows"}) {
        // rows falls back to the value of rebuilt, the other counts to 0. So rebuilt=12 alone
        // reports 12 rows, and rebuilt=x reports 0, because a value that is negative or not a
        // whole number counts as 0.
        const auto v = util::parse_int(
            ctx.query.get_or(k, k == std::string("rows") ? ctx.query.get_or("rebuilt", "0") : "0"));
        counts[k] = std::to_string(v && *v >= 0 ? *v : 0);
    }
    return ctx.t("rep_gl.rebuild_done", counts);
}

void gl_page(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleAdmin);
    auto& c = ctx.db();
    const Days d = report_days(c);
    const Period p = period_param(ctx, d.days_back_30, d.today);
    // Both text filters are checked while the filter is built, so a bad one is refused before
    // gl_view reads the ledger.
    GlFilter f{p.start, p.end, text_param(ctx, "coa_code"), text_param(ctx, "source")};
    json data = gl_view(c, f, shown_currency(ctx, c, p.end));
    data["rebuilt"] = rebuilt_notice(ctx);
    // The view hands over codes only, so labels are added afterwards, to the listed lines and to
    // the choices of the source filter.
    label_sources(ctx, data["rows"], "source_table", "source_label");
    label_sources(ctx, data["sources"], "source", "label");
    for (auto& t : data["tb"])
        t["type_label"] = access::code_name(ctx, "rpt.coa_type.", t["type"].get<std::string>());
    show(ctx, "report_gl.html", "rep_gl.title", std::move(data));
}

void expenses_page(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleReports);
    auto& c = ctx.db();
    const Days d = report_days(c);
    const Period p = period_param(ctx, d.month_start, d.today);
    show(ctx, "report_expenses.html", "rep_exp.title",
         expenses_view(c, p, shown_currency(ctx, c, p.end)));
}

// These texts only describe the defaults; the handlers set them. A changed default needs changing
// in both places.
std::vector<FieldSpec> period(const char* start_default, const char* end_default) {
    return {FieldSpec{"start", "string", false, "", start_default},
            FieldSpec{"end", "string", false, "", end_default}};
}

}  // namespace

void register_report_routes(app::App& app) {
    const char* tag = "reports";
    app.route({"GET",
               "/reports/sales",
               "Posted sales of a period with their totals",
               tag,
               {},
               {},
               period("YYYY-MM-DD; today", "YYYY-MM-DD; today"),
               true},
              sales_page);
    app.route({"GET",
               "/reports/stores",
               "Each store's revenue, gross profit and expenses",
               tag,
               {},
               {},
               period("YYYY-MM-DD; first of this month", "YYYY-MM-DD; today"),
               true},
              stores_page);
    auto items = period("YYYY-MM-DD; first of this month", "YYYY-MM-DD; today");
    // The default and the range restate what profitability_page passes to bounded_param, so they
    // must change together with it and with kMaxItems.
    items.push_back(FieldSpec{"limit", "integer", false, "50", "items listed, 1 to 1000"});
    app.route({"GET", "/reports/profitability", "Gross profit by item", tag, {}, {}, items, true},
              profitability_page);
    app.route({"GET",
               "/reports/aged",
               "Receivables or payables by age",
               tag,
               {},
               {},
               {FieldSpec{"kind", "string", false, "AR", "AR or AP"},
                FieldSpec{"as_of", "string", false, "", "YYYY-MM-DD; today"}},
               true},
              aged_page);
    app.route({"GET",
               "/reports/collections",
               "Customers who owe money, oldest debt first",
               tag,
               {},
               {},
               {FieldSpec{"as_of", "string", false, "", "YYYY-MM-DD; today"}},
               true},
              collections_page);
    // The name pid in the path must match the one statement_page passes to path_int.
    app.route({"GET",
               "/parties/{pid:int}/statement",
               "A party's printable statement",
               tag,
               {},
               {},
               period("YYYY-MM-DD; a year before today", "YYYY-MM-DD; today"),
               true},
              statement_page);
    auto gl = period("YYYY-MM-DD; 30 days before today", "YYYY-MM-DD; today");
    gl.push_back(FieldSpec{"coa_code", "string", false, "", "one account"});
    gl.push_back(FieldSpec{"source", "string", false, "", "one source table"});
    app.route({"GET", "/reports/gl", "Ledger lines and the trial balance", tag, {}, {}, gl, true},
              gl_page);
    app.route({"GET",
               "/reports/expenses",
               "Expenses by account with their detail",
               tag,
               {},
               {},
               period("YYYY-MM-DD; first of this month", "YYYY-MM-DD; today"),
               true},
              expenses_page);
}

}  // namespace qm::reports
