// The reports module's routes: the report pages (reports/report_routes), and the ledger
// rebuild, its page and its status.
#include <nlohmann/json.hpp>

#include "access/roles.h"
#include "access/signin.h"
#include "app/app.h"
#include "reports/dashboard_view.h"
#include "reports/export_routes.h"
#include "reports/gl_rebuild.h"
#include "reports/gl_rebuild_jobs.h"
#include "reports/gl_rebuild_view.h"
#include "reports/ledger_report.h"
#include "reports/module.h"
#include "reports/report_routes.h"
#include "reports/statements_routes.h"
#include "reports/stock_views.h"
#include "storage/connection.h"
#include "util/text.h"

namespace qm::reports {

using nlohmann::json;

namespace {

constexpr const char* kRebuildPage = "/reports/gl/rebuild";

std::string shop_path(const app::Ctx& ctx) {
    return storage::active_db_path(ctx.app.config().layout(), ctx.binding);
}

bool wants_json(const app::Ctx& ctx) {
    return util::icontains(ctx.req.get_header_value("Accept"), "application/json");
}

void rebuild_page(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleAdmin);
    json data = rebuild_status_view(ctx, rebuild_snapshot(shop_path(ctx)));
    data["title"] = ctx.t("rep_gl.rebuild");
    ctx.page("report_gl_rebuild.html", std::move(data));
}

void rebuild_status(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleAdmin);
    ctx.send_json(rebuild_status_view(ctx, rebuild_snapshot(shop_path(ctx))));
}

// Starts the rebuild on the background worker and answers at once: a person goes to the
// page, which follows the progress and shows the result; a script gets 202 and polls the
// status. A second rebuild while one runs is refused and changes nothing.
void rebuild_start(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleAdmin);
    const bool started = start_rebuild(ctx.app, shop_path(ctx), ctx.user_id());
    if (wants_json(ctx)) {
        if (!started) throw HttpError(409, ctx.t("rep_gl.rebuild_busy"));
        return ctx.send_json(rebuild_status_view(ctx, rebuild_snapshot(shop_path(ctx))), 202);
    }
    if (!started) ctx.flash(ctx.t("rep_gl.rebuild_busy"), "warning");
    ctx.redirect(kRebuildPage);
}

}  // namespace

app::Module module() {
    app::Module m;
    m.name = "reports";
    m.schema_steps.push_back({"report indexes", ensure_report_indexes});
    m.schema_steps.push_back({"dashboard indexes", ensure_dashboard_indexes});
    m.opening_balance_check = assert_party_control_sound;
    m.routes = [](app::App& app) {
        register_report_routes(app);
        register_stock_report_routes(app);
        register_dashboard_routes(app);
        register_statement_routes(app);
        register_export_routes(app);
        app.route({"GET",
                   kRebuildPage,
                   "The ledger rebuild: start it, follow it, see its result",
                   "reports",
                   {},
                   {},
                   {},
                   true},
                  rebuild_page);
        app.route({"GET", "/reports/gl/rebuild/status",
                   "The latest ledger rebuild: state, documents done of total, result or refusal",
                   "reports"},
                  rebuild_status);
        app.route(
            {"POST", kRebuildPage,
             "Rebuild the general ledger from the documents in the background (admin)", "reports"},
            rebuild_start);
    };
    return m;
}

}  // namespace qm::reports
