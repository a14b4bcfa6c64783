// The stock report pages. Each reads only, after checking its query the one way every report
// checks it (reports/report_input.h): a count that is not a whole number is refused with a
// sentence naming it, one out of bounds is held to them, and 0 takes the page's default.
#include <nlohmann/json.hpp>

#include "access/signin.h"
#include "app/app.h"
#include "reports/stock_views.h"
#include "storage/connection.h"

namespace qm::reports {

using http::FieldSpec;
using nlohmann::json;

namespace {

// A count of days: blank or 0 is the default, anything else held within [1, hi].
int64_t days_param(const app::Ctx& ctx, const char* name, int64_t fallback, int64_t hi) {
    // The lower bound handed over is 0, not 1, so that a 0 in the query comes through and can be
    // swapped for the default. A negative is held up to 0 and takes the default too: horizon=-4
    // gives 10, while days=99999 is held to 365.
    const int64_t v = bounded_param(ctx, name, fallback, 0, hi);
    return v == 0 ? fallback : v;
}

// Adds what the six pages share to the view's data and renders it. The data comes by value and is
// moved on, so callers hand it over with std::move or as a temporary. A "title" or "can_manage"
// key set by a view would be overwritten here.
void show(app::Ctx& ctx, const char* tpl, const char* title_key, json data) {
    data["title"] = ctx.t(title_key);
    // Links to the item and stock pages only for those who may open them.
    data["can_manage"] = access::has_role(ctx.user, access::kRoleMgmt) &&
                         access::can_section(ctx.user, std::string("warehouse"));
    ctx.page(tpl, std::move(data));
}

bool multistore(storage::Db& c) {
    return storage::store_count(c) > 1;
}

void stock_page(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleReports);
    auto& c = ctx.db();
    // The upper bound is the type's own, so a large id is looked up as given and not held to some
    // other warehouse. A negative id is held to 0 and shows every warehouse, as wh=-3 does.
    const int64_t wh = bounded_param(ctx, "wh", 0, 0, INT64_MAX);
    const Days d = report_days(c);
    // The page's 0 becomes an empty optional here, because stock_view takes "no warehouse chosen"
    // as nullopt and not as an id.
    json data = stock_view(c, wh == 0 ? std::nullopt : std::optional<int64_t>(wh),
                           shown_currency(ctx, c, d.today));
    data["multistore"] = multistore(c);
    show(ctx, "report_stock.html", "stk.title", std::move(data));
}

void to_buy_page(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleReports);
    auto& c = ctx.db();
    const int64_t days = days_param(ctx, "days", 30, 365);
    const int64_t horizon = days_param(ctx, "horizon", 10, 90);
    const int64_t cover = days_param(ctx, "cover", 30, 180);
    const Days d = report_days(c);
    // The same d.today goes to the figures and to the choice of currency, so one page never mixes
    // two days when midnight passes during the request.
    json data = to_buy_view(c, d.today, days, horizon, cover, shown_currency(ctx, c, d.today));
    data["multistore"] = multistore(c);
    show(ctx, "report_to_buy.html", "tobuy.title", std::move(data));
}

void replenishment_page(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleReports);
    auto& c = ctx.db();
    // The role check stays above this redirect, so a user without the reports role gets a 403 even
    // in a shop with one store, where this page would otherwise send them on.
    if (!multistore(c)) return ctx.redirect("/reports/to-buy");
    const Days d = report_days(c);
    json data = replenishment_view(c, d.today, shown_currency(ctx, c, d.today));
    // This asks for the management role alone. It is wider than can_manage in show(), which also
    // needs the warehouse section, so the two flags can differ for the same user.
    data["can_set"] = access::has_role(ctx.user, access::kRoleMgmt);
    show(ctx, "report_replenishment.html", "rep.replenishment", std::move(data));
}

void availability_page(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleReports);
    auto& c = ctx.db();
    if (!multistore(c)) return ctx.redirect("/reports/stock");
    // The store this installation is bound to is passed along so that the view can mark its own
    // column. It may be empty, and then no column is marked.
    show(ctx, "report_stock_availability.html", "rep.availability",
         availability_view(c, ctx.binding.store_id));
}

void aged_page(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleReports);
    auto& c = ctx.db();
    const int64_t threshold = days_param(ctx, "threshold_days", 90, 3650);
    const Days d = report_days(c);
    show(ctx, "report_aged_inventory.html", "rep.aged_inv",
         aged_inventory_view(c, d.today, threshold, shown_currency(ctx, c, d.today)));
}

void recipe_attention_page(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleReports);
    auto& c = ctx.db();
    const Days d = report_days(c);
    show(ctx, "report_recipe_attention.html", "recipe.attention_title",
         recipe_attention_view(c, shown_currency(ctx, c, d.today)));
}

}  // namespace

// Binds each path to its handler. The defaults and ranges in the FieldSpec entries are text that
// repeats the numbers in the handlers: "30" and "1 to 365" for days stand beside days_param(ctx,
// "days", 30, 365). Change both together, or the description no longer matches what the page does.
void register_stock_report_routes(app::App& app) {
    const char* tag = "reports";
    app.route({"GET",
               "/reports/stock",
               "Stock on hand per warehouse, valued by lot",
               tag,
               {},
               {},
               {FieldSpec{"wh", "integer", false, "0", "warehouse id; 0 for every warehouse"}},
               true},
              stock_page);
    app.route({"GET",
               "/reports/to-buy",
               "What to buy: items that run out soon at the current sales rate",
               tag,
               {},
               {},
               {FieldSpec{"days", "integer", false, "30", "sales window, 1 to 365"},
                FieldSpec{"horizon", "integer", false, "10", "alert horizon, 1 to 90"},
                FieldSpec{"cover", "integer", false, "30", "days to cover, 1 to 180"}},
               true},
              to_buy_page);
    app.route({"GET",
               "/reports/replenishment",
               "Replenishment between stores: transfers first, then purchases",
               tag,
               {},
               {},
               {},
               true},
              replenishment_page);
    app.route({"GET",
               "/reports/stock-availability",
               "Each item's stock at every branch",
               tag,
               {},
               {},
               {},
               true},
              availability_page);
    app.route({"GET",
               "/reports/aged-inventory",
               "The age of the stock lots",
               tag,
               {},
               {},
               {FieldSpec{"threshold_days", "integer", false, "90", "lots at least this old"}},
               true},
              aged_page);
    app.route({"GET",
               "/reports/recipe-attention",
               "Recipe ingredients that need attention",
               tag,
               {},
               {},
               {},
               true},
              recipe_attention_page);
}

}  // namespace qm::reports
