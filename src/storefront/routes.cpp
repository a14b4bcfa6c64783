// The catalogue JSON of the till and the module's registration.
#include <nlohmann/json.hpp>

#include "access/signin.h"
#include "app/app.h"
#include "storefront/catalogue.h"
#include "storefront/guest_routes.h"
#include "storefront/module.h"
#include "storefront/order_routes.h"
#include "storefront/reservation_routes.h"
#include "storefront/studio_routes.h"

namespace qm::storefront {

namespace {

void till_menu(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleOps);
    // Moved into the answer rather than copied: it is the largest body the till asks for.
    // Names in the cashier's language where the menu has them, the base names elsewhere.
    ctx.res.status = 200;
    ctx.res.body = menu_payload_text(ctx.db(), "/items", "till", ctx.lang);
    ctx.res.set_header("Content-Type", "application/json");
}

}  // namespace

app::Module module() {
    app::Module m;
    m.name = "storefront";
    m.company_settings = company_settings_block();
    m.routes = [](app::App& app) {
        app.route({"GET", "/fnb/menu",
                   "The till's menu: categories and listed items with their "
                   "modifier groups, named in the cashier's language",
                   "storefront"},
                  till_menu);
        register_studio_routes(app);
        register_photo_routes(app);
        register_studio_guest_routes(app);
        register_guest_routes(app);
        register_order_routes(app);
        register_reservation_routes(app);
    };
    return m;
}

}  // namespace qm::storefront
