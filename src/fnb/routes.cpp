// Thin handlers: parse, call the domain (each change one write transaction with its audit
// row), answer.
#include "fnb/routes.h"

#include <nlohmann/json.hpp>

#include "access/signin.h"
#include "app/app.h"
#include "fnb/check_routes.h"
#include "fnb/day_routes.h"
#include "fnb/floor_routes.h"
#include "fnb/menu_stock.h"
#include "fnb/modifier_routes.h"
#include "fnb/starter_menu.h"
#include "fnb/till_page.h"
#include "storage/db.h"

namespace qm::fnb {

namespace {

// The role is checked before the database is touched.
void availability(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleOps);
    ctx.send_json(menu_availability(ctx.db(), "till"));
}

// Seeding and its audit row share one transaction, so neither can be stored without the other.
void seed_menu(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleMgmt);
    auto& c = ctx.db();
    storage::WriteTx tx(c);
    const int64_t n = seed_sample_fnb_menu(c);
    // A count of 0 means nothing was added, so no audit row is written. The entry covers many
    // items and therefore names no single row id; the note carries the count.
    if (n > 0)
        storage::write_audit(c, ctx.user_id(), "seed_sample_menu", "item", std::nullopt,
                             std::to_string(n) + " menu items");
    // Committed before the flash message is set, so success is announced only for data that is
    // stored.
    tx.commit();
    if (n > 0)
        ctx.flash(ctx.t("wel.fnb_seeded", {{"n", std::to_string(n)}}));
    else
        ctx.flash(ctx.t("wel.fnb_already"), "warning");
    ctx.redirect("/fnb/modifier-groups");
}

}  // namespace

// The order of registration matters here, as the fixed path must come before any pattern that
// could match it.
void register_routes(app::App& app) {
    // Registered before any public "/fnb/menu/{slug}" pattern: the fixed word wins.
    app.route({"GET", "/fnb/menu/availability",
               "Stock badges of the till's menu: counts at or below the threshold", "fnb"},
              availability);
    register_modifier_routes(app);
    register_check_routes(app);
    register_day_routes(app);
    register_floor_routes(app);
    register_till_page(app);
    app.route({"POST", "/fnb/seed-sample-menu",
               "Install the starter café menu into a shop without one", "fnb"},
              seed_menu);
}

}  // namespace qm::fnb
