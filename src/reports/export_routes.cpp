// The report workbooks' downloads. Every date of the query is checked as a real day before
// it reaches a query or a file name (report_input), so a link cannot put quotes or line
// breaks into the Content-Disposition header.
#include "reports/export_routes.h"

#include <nlohmann/json.hpp>

#include "access/roles.h"
#include "access/signin.h"
#include "access/stores.h"
#include "app/app.h"
#include "reports/ageing.h"
#include "reports/export_jobs.h"
#include "reports/report_input.h"
#include "reports/workbooks.h"
#include "storage/connection.h"
#include "util/dates.h"
#include "util/errors.h"
#include "util/text.h"
#include "util/xlsx.h"

namespace qm::reports {

using http::FieldSpec;

namespace {

// The common end of the downloads here. no-store keeps the figures out of browser and proxy
// caches.
void send_workbook(app::Ctx& ctx, const std::string& filename, std::string bytes) {
    ctx.res.set_header("Content-Disposition", attachment_disposition(filename));
    ctx.res.set_header("Cache-Control", "no-store");
    ctx.res.set_content(std::move(bytes), util::xlsx::kMediaType);
}

// The role check is the first step, as in the other handlers here, so nothing is read from the
// shop or the query before it.
void pl_export(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleReports);
    auto& c = ctx.db();
    const Days d = report_days(c);
    // With no dates given, the period runs from the first of the month to today.
    const Period p = period_param(ctx, d.month_start, d.today);
    const auto store = store_param(ctx, c);
    std::string name = "Quillmar_IncomeStatement";
    // The store's code goes into the name so that files of different stores can be told apart:
    // code S2 for January 2026 ends in _S2_2026-01-01_to_2026-01-31.xlsx.
    if (store) name += "_" + access::find_store(c, *store)->code;
    name += "_" + p.start + "_to_" + p.end + ".xlsx";
    send_workbook(ctx, name, income_statement_workbook(c, p.start, p.end, store));
}

void bs_export(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleReports);
    auto& c = ctx.db();
    // A balance sheet is a state at one date, so there is one date here and no period; left out,
    // it is today.
    const std::string as_of = date_param(ctx, "as_of", report_days(c).today);
    send_workbook(ctx, "Quillmar_BalanceSheet_" + as_of + ".xlsx",
                  balance_sheet_workbook(c, as_of));
}

void sales_export(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleReports);
    auto& c = ctx.db();
    const Days d = report_days(c);
    // Both defaults are today, so a plain link gives the day's sales, not the month's as for
    // income and expenses.
    const Period p = period_param(ctx, d.today, d.today);
    send_workbook(ctx, "Quillmar_Sales_" + p.start + "_to_" + p.end + ".xlsx",
                  sales_workbook(c, p.start, p.end));
}

void stock_export(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleReports);
    auto& c = ctx.db();
    // The workbook takes no date, so the name carries the shop's current day to say when the stock
    // was read.
    send_workbook(ctx, "Quillmar_Inventory_" + report_days(c).today + ".xlsx",
                  inventory_workbook(c));
}

void aged_inventory_export(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleReports);
    auto& c = ctx.db();
    // The numbers after the name are the default, the least and the greatest value: 90 days unless
    // asked otherwise, and 0 is allowed.
    const int64_t threshold = bounded_param(ctx, "threshold_days", 90, 0, 36500);
    send_workbook(ctx, "Quillmar_AgedInventory_" + report_days(c).today + ".xlsx",
                  aged_inventory_workbook(c, threshold));
}

void aged_export(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleReports);
    auto& c = ctx.db();
    const std::string as_of = date_param(ctx, "as_of", report_days(c).today);
    // Any kind but "AR" is payables, as on the ageing page.
    const bool ar = age_kind(ctx.query.get_or("kind", "AR")) == AgeKind::receivable;
    // The same flag picks the file name and the content, so the two cannot disagree.
    send_workbook(ctx,
                  std::string("Quillmar_") + (ar ? "AgedReceivables" : "AgedPayables") + "_" +
                      as_of + ".xlsx",
                  aged_workbook(c, ar, as_of));
}

void expenses_export(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleReports);
    auto& c = ctx.db();
    const Days d = report_days(c);
    const Period p = period_param(ctx, d.month_start, d.today);
    send_workbook(ctx, "Quillmar_Expenses_" + p.start + "_to_" + p.end + ".xlsx",
                  expenses_workbook(c, p.start, p.end));
}

void profitability_export(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleReports);
    auto& c = ctx.db();
    const Days d = report_days(c);
    const Period p = period_param(ctx, d.month_start, d.today);
    // Caps the number of items: 1000 by default, from 1 up to 100000.
    const int64_t limit = bounded_param(ctx, "limit", 1000, 1, 100000);
    send_workbook(ctx, "Quillmar_Profitability_" + p.start + "_to_" + p.end + ".xlsx",
                  profitability_workbook(c, p.start, p.end, limit));
}

void to_buy_export(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleReports);
    auto& c = ctx.db();
    // The defaults and ranges of these three are repeated as text in the route's description
    // below, so a change belongs in both places.
    const int64_t days = bounded_param(ctx, "days", 30, 1, 365);
    const int64_t horizon = bounded_param(ctx, "horizon", 10, 1, 90);
    const int64_t cover = bounded_param(ctx, "cover", 30, 1, 180);
    send_workbook(ctx, "Quillmar_ToBuy_" + report_days(c).today + ".xlsx",
                  to_buy_workbook(c, days, horizon, cover));
}

// Builds the whole workbook before answering and leaves the export jobs alone: a build under way
// for the same user neither blocks it nor is replaced by it.
void all_export(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleReports);
    auto& c = ctx.db();
    const AllPeriod p = all_period(ctx, c);
    send_workbook(ctx, all_file_name(p), consolidated_workbook(c, p.start, p.end, p.as_of));
}

// Shared by the route and by the redirect after a start, so that both keep the same address.
constexpr const char* kAllPage = "/reports/all";

// Together with user_of this is the key of an export run. Starting, following and downloading must
// all use the same pair, or a build would not be found again.
std::string shop_path(const app::Ctx& ctx) {
    return storage::active_db_path(ctx.app.config().layout(), ctx.binding);
}

// Gives 0 when the request has no user id.
int64_t user_of(const app::Ctx& ctx) {
    return ctx.user_id().value_or(0);
}

// The one form of a run's state, used for the page as well as the JSON answers, so both show the
// same fields.
nlohmann::json export_status_view(const app::Ctx& ctx, const ExportSnapshot& s) {
    // An idle snapshot has a total of 0; raising it to 1 keeps the percentage from dividing by
    // zero and gives 0 of 1. Clamping done keeps the result within 0 to 100, and whole-number
    // division rounds down: 5 of 12 is 41.
    const int total = std::max(s.total, 1), done = std::clamp(s.done, 0, total);
    return {{"state", state_name(s.state)},
            {"running", s.state == ExportSnapshot::State::running},
            {"ready", s.state == ExportSnapshot::State::ready},
            {"failed", s.state == ExportSnapshot::State::failed},
            {"done", done},
            {"total", total},
            {"percent", done * 100 / total},
            {"progress_text", ctx.t("rep.export_progress", {{"done", std::to_string(done)},
                                                            {"total", std::to_string(total)}})},
            {"file_name", s.file_name},
            {"error", s.error},
            {"finished_at", s.finished_at}};
}

void all_page(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleReports);
    auto& c = ctx.db();
    const AllPeriod p = all_period(ctx, c);
    // The state of the run is the base, and the dates for the form are added to it. They come from
    // this request's query and need not be those of the build being shown.
    nlohmann::json data = export_status_view(ctx, export_snapshot(shop_path(ctx), user_of(ctx)));
    data["start"] = p.start;
    data["end"] = p.end;
    data["as_of"] = p.as_of;
    data["title"] = ctx.t("rep.export_all");
    ctx.page("report_export_all.html", std::move(data));
}

// Looks for the type anywhere in the header, so a list of several types that includes it counts as
// well.
bool wants_json(const app::Ctx& ctx) {
    return ctx.req.get_header_value("Accept").find("application/json") != std::string::npos;
}

// Starts the build on the background worker and answers at once; the page follows it.
void all_start(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleReports);
    auto& c = ctx.db();
    const Days d = report_days(c);
    // These dates come from the posted form, not the query, so they are checked here. Blank or
    // only spaces means the fallback; anything else must have at most 10 characters and be a real
    // day, since the dates go on into the file name.
    auto field = [&](const char* name, const std::string& fallback) {
        const std::string v = util::trim(ctx.form.get_or(name, ""));
        if (v.empty()) return fallback;
        if (v.size() > 10 || !util::parse_iso_date(v))
            throw HttpError(400, std::string(name) + " must be a date (YYYY-MM-DD)");
        return v;
    };
    AllPeriod p;
    p.start = field("start", d.month_start);
    p.end = field("end", d.today);
    // Compared as text, which for YYYY-MM-DD is also the order of the days: 2026-02-01 sorts after
    // 2026-01-31. Equal dates pass and give a single day.
    if (p.end < p.start) throw HttpError(400, "end must not be before start");
    // Set after the end because it falls back to it: a period ending 2026-01-31 gets its balances
    // at that day, not at today's.
    p.as_of = field("as_of", p.end);
    // False means that a build is already running for this user or that the worker did not take
    // the job; both are answered as busy.
    const bool started = start_export(ctx.app, shop_path(ctx), user_of(ctx), p);
    if (wants_json(ctx)) {
        if (!started) throw HttpError(409, ctx.t("rep.export_busy"));
        // 202 because the work is accepted but not finished. The snapshot is read again here, so
        // it may already show some progress.
        return ctx.send_json(export_status_view(ctx, export_snapshot(shop_path(ctx), user_of(ctx))),
                             202);
    }
    if (!started) ctx.flash(ctx.t("rep.export_busy"), "warning");
    // Redirecting after the post means that reloading the page does not send the form again.
    ctx.redirect(kAllPage);
}

// Reads the state and changes nothing, so it can be asked again and again while the build runs.
void all_status(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleReports);
    ctx.send_json(export_status_view(ctx, export_snapshot(shop_path(ctx), user_of(ctx))));
}

void all_download(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleReports);
    std::string name;
    // This takes the run out of the table, so a second request for the same file gets the 404
    // below, as does one made before the build is ready.
    auto bytes = take_export(shop_path(ctx), user_of(ctx), &name);
    if (!bytes) throw HttpError(404, ctx.t("rep.export_none"));
    // The text behind the pointer is const, so it is copied into the response here rather than
    // moved.
    send_workbook(ctx, name, *bytes);
}

}  // namespace

// Used by the page and the direct download, so both read the same query in the same way. The as_of
// date falls back to the end of the chosen period.
AllPeriod all_period(const app::Ctx& ctx, storage::Db& c) {
    const Days d = report_days(c);
    const Period p = period_param(ctx, d.month_start, d.today);
    return {p.start, p.end, date_param(ctx, "as_of", p.end)};
}

// Used by the direct download and the background job alike. The name leaves out as_of, so two
// workbooks that differ in that date alone share a name.
std::string all_file_name(const AllPeriod& p) {
    return "Quillmar_AllReports_" + p.start + "_to_" + p.end + ".xlsx";
}

void register_export_routes(app::App& app) {
    const char* tag = "reports";
    // The text gives no default for the start because it depends on the report: today for sales,
    // the first of the month for the others.
    const FieldSpec start{"start", "string", false, "", "YYYY-MM-DD"};
    const FieldSpec end{"end", "string", false, "", "YYYY-MM-DD; today"};
    app.route(
        {"GET",
         "/reports/pl/export.xlsx",
         "The income statement of a period as a workbook",
         tag,
         {},
         {},
         {start, end, FieldSpec{"store", "integer", false, "", "a store's id; blank for all"}},
         true},
        pl_export);
    app.route({"GET",
               "/reports/balance-sheet/export.xlsx",
               "The balance sheet at a date as a workbook",
               tag,
               {},
               {},
               {FieldSpec{"as_of", "string", false, "", "YYYY-MM-DD; today"}},
               true},
              bs_export);
    app.route({"GET",
               "/reports/sales/export.xlsx",
               "The sales of a period as a workbook",
               tag,
               {},
               {},
               {start, end},
               true},
              sales_export);
    app.route({"GET",
               "/reports/stock/export.xlsx",
               "Stock on hand and its FIFO value as a workbook",
               tag,
               {},
               {},
               {},
               true},
              stock_export);
    app.route({"GET",
               "/reports/aged-inventory/export.xlsx",
               "The lots held at least a number of days as a workbook",
               tag,
               {},
               {},
               {FieldSpec{"threshold_days", "integer", false, "", "days; 90"}},
               true},
              aged_inventory_export);
    app.route({"GET",
               "/reports/aged/export.xlsx",
               "Aged receivables or payables as a workbook",
               tag,
               {},
               {},
               {FieldSpec{"kind", "string", false, "", "AR or AP; AR"},
                FieldSpec{"as_of", "string", false, "", "YYYY-MM-DD; today"}},
               true},
              aged_export);
    app.route({"GET",
               "/reports/expenses/export.xlsx",
               "The expenses of a period by category, with their detail, as a workbook",
               tag,
               {},
               {},
               {start, end},
               true},
              expenses_export);
    app.route({"GET",
               "/reports/profitability/export.xlsx",
               "The profit of each item sold in a period as a workbook",
               tag,
               {},
               {},
               {start, end, FieldSpec{"limit", "integer", false, "", "items; 1000"}},
               true},
              profitability_export);
    app.route({"GET",
               "/reports/to-buy/export.xlsx",
               "The reorder suggestions as a workbook",
               tag,
               {},
               {},
               {FieldSpec{"days", "integer", false, "", "1..365; 30"},
                FieldSpec{"horizon", "integer", false, "", "1..90; 10"},
                FieldSpec{"cover", "integer", false, "", "1..180; 30"}},
               true},
              to_buy_export);
    // The direct way to the consolidated workbook; the routes after it serve the background build.
    app.route({"GET",
               "/reports/all/export.xlsx",
               "Every report in one workbook behind a Cover index, built in this request",
               tag,
               {},
               {},
               {start, end, FieldSpec{"as_of", "string", false, "", "YYYY-MM-DD; the end"}},
               true},
              all_export);
    app.route({"GET",
               kAllPage,
               "The consolidated workbook: ask for it, follow its build, download it",
               tag,
               {},
               {},
               {start, end, FieldSpec{"as_of", "string", false, "", "YYYY-MM-DD; the end"}},
               true},
              all_page);
    // A post, because it changes the table of runs: it replaces a finished file that has not been
    // downloaded yet.
    app.route({"POST", "/reports/all/export",
               "Start building the consolidated workbook on the background worker", tag},
              all_start);
    app.route({"GET", "/reports/all/export/status",
               "The consolidated workbook's build: state and progress", tag},
              all_status);
    // Unlike the other downloads, this one uses up what it returns, so a repeat needs a new build.
    app.route({"GET", "/reports/all/export/download",
               "The consolidated workbook once built (handed over once)", tag},
              all_download);
}

}  // namespace qm::reports
