// The lot cost correction form: parse, correct in one write transaction (lot, journal row,
// ledger pair and audit row together), redirect to the item with a flash.
#include "inventory/lots_routes.h"

#include <nlohmann/json.hpp>

#include "access/signin.h"
#include "app/app.h"
#include "inventory/lots.h"
#include "util/errors.h"
#include "util/strict.h"

namespace qm::inventory {

namespace {

void save_lot_cost(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleMgmt);
    const int64_t lot_id = ctx.path_int("lot_id");
    auto cost = util::parse_number(ctx.required("unit_cost_tmt"));
    if (!cost) throw HttpError(400, "Cost must be a number");
    auto& c = ctx.db();
    const CostCorrection r = correct_lot_cost_tx(c, lot_id, *cost, ctx.user_id());
    ctx.flash(ctx.t("flash.saved"));
    ctx.redirect("/items/" + std::to_string(r.item_id));
}

}  // namespace

void register_lot_routes(app::App& app) {
    using http::FieldSpec;
    app.route({"POST",
               "/lots/{lot_id:int}/save",
               "Correct a lot's unit cost",
               "inventory",
               {FieldSpec{"unit_cost_tmt", "number", true, "",
                          "unit cost in the base currency, not below 0"}}},
              save_lot_cost);
}

}  // namespace qm::inventory
