// Thin handlers: parse, call the domain (each change one write transaction with its audit
// row), answer.
#include "fnb/routes.h"

#include <nlohmann/json.hpp>

#include "access/signin.h"
#include "app/app.h"
#include "fnb/menu_stock.h"
#include "fnb/modifier_routes.h"

namespace qm::fnb {

namespace {

void availability(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleOps);
    ctx.send_json(menu_availability(ctx.db(), "till"));
}

}  // namespace

void register_routes(app::App& app) {
    // Registered before any public "/fnb/menu/{slug}" pattern: the fixed word wins.
    app.route({"GET", "/fnb/menu/availability",
               "Stock badges of the till's menu: counts at or below the threshold", "fnb"},
              availability);
    register_modifier_routes(app);
}

}  // namespace qm::fnb
