// The report workbooks' downloads. Every date of the query is checked as a real day before
// it reaches a query or a file name (report_input), so a link cannot put quotes or line
// breaks into the Content-Disposition header.
#include "reports/export_routes.h"

#include "access/roles.h"
#include "access/signin.h"
#include "access/stores.h"
#include "app/app.h"
#include "reports/report_input.h"
#include "reports/workbooks.h"
#include "util/xlsx.h"

namespace qm::reports {

using http::FieldSpec;

namespace {

void send_workbook(app::Ctx& ctx, const std::string& filename, std::string bytes) {
    ctx.res.set_header("Content-Disposition", attachment_disposition(filename));
    ctx.res.set_header("Cache-Control", "no-store");
    ctx.res.set_content(std::move(bytes), util::xlsx::kMediaType);
}

void pl_export(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleReports);
    auto& c = ctx.db();
    const Days d = report_days(c);
    const Period p = period_param(ctx, d.month_start, d.today);
    const auto store = store_param(ctx, c);
    std::string name = "Quillmar_IncomeStatement";
    if (store) name += "_" + access::find_store(c, *store)->code;
    name += "_" + p.start + "_to_" + p.end + ".xlsx";
    send_workbook(ctx, name, income_statement_workbook(c, p.start, p.end, store));
}

void bs_export(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleReports);
    auto& c = ctx.db();
    const std::string as_of = date_param(ctx, "as_of", report_days(c).today);
    send_workbook(ctx, "Quillmar_BalanceSheet_" + as_of + ".xlsx",
                  balance_sheet_workbook(c, as_of));
}

void sales_export(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleReports);
    auto& c = ctx.db();
    const Days d = report_days(c);
    const Period p = period_param(ctx, d.today, d.today);
    send_workbook(ctx, "Quillmar_Sales_" + p.start + "_to_" + p.end + ".xlsx",
                  sales_workbook(c, p.start, p.end));
}

}  // namespace

void register_export_routes(app::App& app) {
    const char* tag = "reports";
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
}

}  // namespace qm::reports
