/*
 * Serves the management pages for modifier groups and their options, and takes their form posts.
 * Each handler first requires the management role. The two pages then render JSON built by the
 * view functions, with a title and the user added. Each post opens one write transaction, hands
 * the form text to a single *_in_tx function, commits, and only then sets the flash message and
 * redirects. Nothing here catches an error, so a refused form leaves the handler before the commit
 * and before the message.
 */
#include "fnb/modifier_routes.h"

#include <nlohmann/json.hpp>

#include "access/signin.h"
#include "app/app.h"
#include "fnb/modifiers.h"
#include "http/form.h"
#include "storage/db.h"
#include "storage/settings.h"

namespace qm::fnb {

using nlohmann::json;

namespace {

// The view supplies the rows and their counts; only the title and user are added here, because
// they depend on the request.
void groups_page(app::Ctx& ctx) {
    const json& user = access::require_role(ctx, access::kRoleMgmt);
    json data = modifier_groups_view(ctx.db());
    data["title"] = ctx.t("mod.groups_title");
    data["user"] = user;
    ctx.page("modifier_groups.html", std::move(data));
}

// Shared by the empty form and the edit page. With no id the view leaves "group" null; with an
// unknown id it throws a 404 before anything is rendered.
void group_page(app::Ctx& ctx, std::optional<int64_t> id) {
    const json& user = access::require_role(ctx, access::kRoleMgmt);
    json data = modifier_group_view(ctx.db(), id);
    // The group's name may be read only when there is an id, since "group" is null for a new one
    // and indexing further would not give a string.
    data["title"] = id ? data["group"]["name"].get<std::string>() : ctx.t("mod.new_group");
    data["user"] = user;
    ctx.page("modifier_group_edit.html", std::move(data));
}

// Numbers and the id are passed on as raw text, so blanks and bad input are judged in one place,
// save_group_in_tx. The id it returns is the redirect target, which for a new group is not known
// until the insert.
void save_group(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleMgmt);
    GroupForm in;
    in.id = ctx.optional("id");
    in.name = ctx.optional("name");
    in.min_select = ctx.optional("min_select");
    in.max_select = ctx.optional("max_select");
    in.sort_order = ctx.optional("sort_order");
    // The two switches are read from the post alone, so a form that leaves out "active" saves the
    // group as switched off even if it was on before.
    in.required = storage::is_on(ctx.optional("required"));
    in.active = storage::is_on(ctx.optional("active"));
    auto& c = ctx.db();
    storage::WriteTx tx(c);
    const int64_t id = save_group_in_tx(c, ctx.user_id(), in);
    tx.commit();
    ctx.flash(ctx.t("flash.saved"));
    ctx.redirect("/fnb/modifier-groups/" + std::to_string(id));
}

// The redirect goes to the list, because the group's own page would answer 404 once the row is
// gone.
void delete_group(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleMgmt);
    const int64_t id = ctx.path_int("gid");
    auto& c = ctx.db();
    storage::WriteTx tx(c);
    delete_group_in_tx(c, ctx.user_id(), id);
    tx.commit();
    ctx.flash(ctx.t("flash.deleted"));
    ctx.redirect("/fnb/modifier-groups");
}

// The option's page is its group's page, so the redirect uses the group returned by the save and
// not the posted group_id, which an update does not read.
void save_modifier(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleMgmt);
    ModifierForm in;
    in.id = ctx.optional("id");
    in.group_id = ctx.optional("group_id");
    in.label = ctx.optional("label");
    in.pricing_mode = ctx.optional("pricing_mode");
    in.price_tmt = ctx.optional("price_tmt");
    in.sort_order = ctx.optional("sort_order");
    in.inventory_item_id = ctx.optional("inventory_item_id");
    in.inventory_qty = ctx.optional("inventory_qty");
    in.replaces_item_id = ctx.optional("replaces_item_id");
    in.active = storage::is_on(ctx.optional("active"));
    auto& c = ctx.db();
    storage::WriteTx tx(c);
    const int64_t group = save_modifier_in_tx(c, ctx.user_id(), in);
    tx.commit();
    ctx.flash(ctx.t("flash.saved"));
    ctx.redirect("/fnb/modifier-groups/" + std::to_string(group));
}

// The URL names only the option. Its group has to come back from the delete call, since after the
// delete the row can no longer be asked.
void delete_modifier(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleMgmt);
    const int64_t id = ctx.path_int("mid");
    auto& c = ctx.db();
    storage::WriteTx tx(c);
    const int64_t group = delete_modifier_in_tx(c, ctx.user_id(), id);
    tx.commit();
    ctx.flash(ctx.t("flash.deleted"));
    ctx.redirect("/fnb/modifier-groups/" + std::to_string(group));
}

// The posted order of group_ids becomes the order of the groups on the item. A post without the
// field gives an empty list, which detaches them all.
void attach_groups(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleMgmt);
    const int64_t id = ctx.path_int("item_id");
    auto& c = ctx.db();
    storage::WriteTx tx(c);
    attach_groups_in_tx(c, ctx.user_id(), id, ctx.form.get_all("group_ids"));
    tx.commit();
    ctx.flash(ctx.t("flash.saved"));
    ctx.redirect("/items/" + std::to_string(id));
}

}  // namespace

// Binds paths to the handlers above. The names in braces must match the path_int calls, and the
// field names must match what the handlers read from the form.
void register_modifier_routes(app::App& app) {
    using http::FieldSpec;
    app.route({"GET", "/fnb/modifier-groups", "Modifier groups", "fnb", {}, {}, {}, true},
              groups_page);
    app.route(
        {"GET", "/fnb/modifier-groups/new", "Empty modifier group form", "fnb", {}, {}, {}, true},
        [](app::Ctx& ctx) { group_page(ctx, std::nullopt); });
    app.route({"GET",
               "/fnb/modifier-groups/{gid:int}",
               "A modifier group with its options",
               "fnb",
               {},
               {},
               {},
               true},
              [](app::Ctx& ctx) { group_page(ctx, ctx.path_int("gid")); });
    // The listed 0 for min_select and sort_order and 1 for max_select repeat the fallbacks in
    // save_group_in_tx, so a change to one needs the same change to the other.
    app.route({"POST",
               "/fnb/modifier-groups/save",
               "Create or update a modifier group",
               "fnb",
               {FieldSpec{"id", "string", false, "", "empty for a new group"},
                FieldSpec{"name", "string", true}, FieldSpec{"min_select", "integer", false, "0"},
                FieldSpec{"max_select", "integer", false, "1", "not below min_select"},
                FieldSpec{"required", "boolean"}, FieldSpec{"sort_order", "integer", false, "0"},
                FieldSpec{"active", "boolean", false, "", "unticked: the group is switched off"}}},
              save_group);
    app.route({"POST", "/fnb/modifier-groups/{gid:int}/delete",
               "Delete a modifier group attached to no item", "fnb"},
              delete_group);
    app.route({"POST",
               "/fnb/modifiers/save",
               "Create or update an option of a modifier group",
               "fnb",
               {FieldSpec{"id", "string", false, "", "empty for a new option"},
                FieldSpec{"group_id", "integer", true}, FieldSpec{"label", "string", true},
                FieldSpec{"pricing_mode", "string", false, "delta", "delta or absolute"},
                FieldSpec{"price_tmt", "number", false, "0"}, FieldSpec{"active", "boolean"},
                FieldSpec{"sort_order", "integer", false, "0"},
                FieldSpec{"inventory_item_id", "integer", false, "", "ingredient it adds"},
                FieldSpec{"inventory_qty", "number", false, "", "per unit sold, stock unit"},
                FieldSpec{"replaces_item_id", "integer", false, "", "ingredient it removes"}}},
              save_modifier);
    app.route({"POST", "/fnb/modifiers/{mid:int}/delete", "Delete an option never used", "fnb"},
              delete_modifier);
    app.route({"POST",
               "/fnb/items/{item_id:int}/modifier-groups",
               "Attach modifier groups to an item, in order",
               "fnb",
               {FieldSpec{"group_ids", "integer", false, "", "repeated; none detaches all"}}},
              attach_groups);
}

}  // namespace qm::fnb
