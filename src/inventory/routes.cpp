// The item pages, the units of measure and the pickers' JSON endpoints: parse the input,
// call the domain (every change in one write transaction with its audit row), answer with
// a page, a redirect with a flash, or JSON.
#include "inventory/routes.h"

#include <algorithm>
#include <iostream>
#include <nlohmann/json.hpp>

#include "access/signin.h"
#include "app/app.h"
#include "app/paging.h"
#include "http/form.h"
#include "http/json_read.h"
#include "inventory/item_editor.h"
#include "inventory/items.h"
#include "inventory/items_view.h"
#include "inventory/lots.h"
#include "inventory/lots_routes.h"
#include "inventory/module.h"
#include "inventory/stock_counts.h"
#include "inventory/stock_counts_routes.h"
#include "storage/connection.h"
#include "storage/settings.h"
#include "util/errors.h"
#include "util/money.h"
#include "util/strict.h"
#include "util/text.h"

namespace qm::inventory {

using nlohmann::json;

namespace {

// An absent value is sent as JSON null, so the pickers get the key with null instead of an empty
// string or a missing key.
json opt_json(const std::optional<std::string>& v) {
    return v ? json(*v) : json(nullptr);
}

// Needs a login but no role. The role only sets can_manage for the template; the handlers that
// change items check it again themselves.
void items_page(app::Ctx& ctx) {
    const json& user = access::require_login(ctx);
    const std::string q = ctx.query.get_or("q", "");
    const std::string sort = app::pick(ctx.query.get_or("sort", ""), {"name", "code"});
    auto& c = ctx.db();
    json data = items_view(c, q, sort, app::page_request(ctx.query), ctx.query);
    // These keys are set after items_view has built the object, so they would replace keys of the
    // same name coming from the view.
    data["title"] = ctx.t("items.title");
    data["user"] = user;
    data["can_manage"] = access::has_role(user, access::kRoleMgmt);
    ctx.page("items.html", std::move(data));
}

// An exception from the reset leaves before commit() and before the redirect, so the list is shown
// again only after the new prices are committed.
void reset_prices(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleMgmt);
    auto& c = ctx.db();
    storage::WriteTx tx(c);
    reset_prices_in_tx(c, ctx.user_id());
    tx.commit();
    ctx.redirect("/items");
}

void new_item(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleMgmt);
    auto& c = ctx.db();
    json data = new_item_editor(c);
    data["title"] = ctx.t("ie.new_title");
    ctx.page("item_edit.html", std::move(data));
}

void edit_item(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleMgmt);
    // The name given to path_int must be the one in the route pattern: this route declares
    // item_id, while delete and deactivate declare iid.
    const int64_t id = ctx.path_int("item_id");
    auto& c = ctx.db();
    json data = item_editor(c, id, app::page_request(ctx.query));
    data["title"] = ctx.t("ie.edit_title");
    ctx.page("item_edit.html", std::move(data));
}

// The field of the item form a refusal is about and the key of its message; a refusal
// not listed shows above the form as it stands.
struct ItemRefusal {
    // The opening words of the refusal's detail text, compared from its first character and
    // case-sensitively.
    const char* starts;
    // The key under data["errors"], so the message lands beside this field of the form.
    const char* field;
    // A translation key for ctx.t; the English detail itself is not shown when a row matches.
    const char* key;
};
// Searched from the top, and the first matching row wins. The prefixes repeat the wording of the
// thrown messages, so rewording one there without changing its row here moves that refusal from
// its field to the top of the form.
constexpr ItemRefusal kItemRefusals[] = {
    {"name required", "name", "ie.err.name"},
    {"Unknown unit of measure", "uom", "ie.err.uom"},
    {"Barcode '", "barcode", "ie.err.barcode_taken"},
    {"retail_tmt must be", "retail_tmt", "ie.err.number"},
    {"retail_tmt cannot be negative", "retail_tmt", "ie.err.negative"},
    {"retail_tmt is too large", "retail_tmt", "ie.err.too_large"},
    {"wholesale_tmt must be", "wholesale_tmt", "ie.err.number"},
    {"wholesale_tmt cannot be negative", "wholesale_tmt", "ie.err.negative"},
    {"wholesale_tmt is too large", "wholesale_tmt", "ie.err.too_large"},
};

// The item form again after a refusal: what was typed, and the reason beside its field.
void refused_item_form(app::Ctx& ctx, std::optional<int64_t> id, const HttpError& e) {
    auto& c = ctx.db();
    // Starts from the same data as the normal editor page, so the parts that were not typed in are
    // filled from the database; the lines below then lay the submitted text over it.
    json data = id ? item_editor(c, *id) : new_item_editor(c);
    data["title"] = ctx.t(id ? "ie.edit_title" : "ie.new_title");
    json& f = data["form"];
    for (const char* key : {"name", "barcode", "brand", "category", "cover_days"})
        f[key] = ctx.optional(key);
    // Prices go back as the raw text, not as parsed numbers: input such as "12x" has no number to
    // show, and the user should be able to correct it in place.
    f["retail_text"] = ctx.optional("retail_tmt");
    f["wholesale_text"] = ctx.optional("wholesale_tmt");
    f["is_service_on"] = storage::is_on(ctx.optional("is_service"));
    const std::string uom = util::trim(ctx.optional("uom"));
    bool found = false;
    for (auto& o : data["uom_options"]) {
        // Written for every option, not just the match, so a unit marked from the stored item
        // loses its mark when another one was submitted.
        o["selected"] = o["code"] == uom;
        found = found || o["code"] == uom;
    }
    // A code missing from the list is added as a selected option, so the form still shows what was
    // refused. With "boxx" submitted and no such code, found stays false and "boxx" is appended; a
    // blank unit adds nothing.
    if (!found && !uom.empty())
        data["uom_options"].push_back({{"code", uom}, {"name", uom}, {"selected", true}});
    // rfind with position 0 can match only at the start, which makes it a prefix test. No match
    // yields the end pointer, which must be checked before why is dereferenced.
    const auto* why = std::find_if(std::begin(kItemRefusals), std::end(kItemRefusals),
                                   [&](auto& r) { return e.detail().rfind(r.starts, 0) == 0; });
    // The doubled braces build an object with one key, such as {"barcode": message}; single braces
    // around two strings would build an array.
    data["errors"] = why == std::end(kItemRefusals) ? json{{"form", e.detail()}}
                                                    : json{{why->field, ctx.t(why->key)}};
    // The request came in on /items/save, which is registered for POST only, so the page is given
    // the address of the matching editor instead.
    data["page_url"] = id ? "/items/" + std::to_string(*id) : std::string("/items/new");
    // The page keeps the refusal's status, so the answer is not reported as a success although it
    // carries a full form.
    ctx.page("item_edit.html", std::move(data), e.status());
}

void save_item(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleMgmt);
    ItemInput in;
    const std::string id = util::trim(ctx.optional("id"));
    // A blank id leaves in.id unset, which means a new item; "12" updates item 12. The id and the
    // name are read before the try, so an error from either goes out as thrown and does not bring
    // the form back.
    if (!id.empty()) in.id = app::int_or(ctx.form, "body", "id", 0);
    in.name = ctx.required("name");
    // Declared outside the try because the redirect needs it after the transaction's scope has
    // ended.
    int64_t saved = 0;
    try {
        in.barcode = util::blank_to_null(ctx.optional("barcode"));
        in.uom = ctx.optional("uom", "pcs");
        in.brand = util::blank_to_null(ctx.optional("brand"));
        in.category = util::blank_to_null(ctx.optional("category"));
        // Both prices and the cover days are parsed before the write transaction opens, so
        // malformed input is refused without starting one.
        in.retail_tmt = parse_price("retail_tmt", ctx.optional("retail_tmt", "0"));
        in.wholesale_tmt = parse_price("wholesale_tmt", ctx.optional("wholesale_tmt", "0"));
        in.is_service = storage::is_on(ctx.optional("is_service"));
        // No row of kItemRefusals points at cover_days, so a refusal of this value is shown above
        // the form.
        in.cover_days = parse_cover_days(ctx.optional("cover_days"));
        auto& c = ctx.db();
        storage::WriteTx tx(c);
        saved = save_item_in_tx(c, ctx.user_id(), in);
        tx.commit();
    } catch (const HttpError& e) {
        // A person at the form gets it back as typed; a script gets the refusal itself.
        if (e.status() != 400 || !ctx.wants_page()) throw;
        // The transaction object was destroyed when the exception left the try block, so the
        // form's data is read after the uncommitted write has ended.
        return refused_item_form(ctx, in.id, e);
    }
    ctx.flash(ctx.t("flash.item_saved"));
    ctx.redirect("/items/" + std::to_string(saved));
}

// Turns three repeated form fields into recipe rows by position and hands them over as the whole
// new recipe. Failures other than HttpError become a flash, and the user returns to the item's
// page either way; a success shows no flash.
void save_recipe(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleMgmt);
    const int64_t id = ctx.path_int("item_id");
    const auto ids = ctx.form.get_all("ingredient_item_id");
    const auto qtys = ctx.form.get_all("qty_entered");
    const auto units = ctx.form.get_all("uom_entered");
    std::vector<RecipeRowInput> rows;
    // The ingredient list decides the number of rows. With three ids and two quantities the third
    // row gets an empty quantity; a quantity beyond the last id is ignored. No ids at all passes
    // an empty list on.
    for (size_t i = 0; i < ids.size(); ++i)
        rows.push_back({ids[i], i < qtys.size() ? qtys[i] : "", i < units.size() ? units[i] : ""});
    auto& c = ctx.db();
    try {
        storage::WriteTx tx(c);
        save_recipe_in_tx(c, ctx.user_id(), id, rows);
        tx.commit();
    } catch (const RecipeError& e) {
        // Handlers are tried from top to bottom, so this one must stay above std::exception, or a
        // translatable recipe refusal could end as the generic message.
        ctx.flash(ctx.t(e.key(), e.args()), "danger");
    } catch (const HttpError&) {
        // Passed on unchanged to keep its own status instead of turning into a flash and a
        // redirect.
        throw;
    } catch (const std::exception& e) {
        // The user gets a plain message; the cause goes to the error stream for whoever
        // looks after the shop.
        std::cerr << "recipe save failed for item " << id << ": " << e.what() << std::endl;
        ctx.flash(ctx.t("recipe.err_generic"), "danger");
    }
    ctx.redirect("/items/" + std::to_string(id));
}

// A refusal from the domain call is not caught here: it leaves before the commit, and neither the
// flash nor the redirect happens.
void delete_item(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleMgmt);
    const int64_t id = ctx.path_int("iid");
    auto& c = ctx.db();
    storage::WriteTx tx(c);
    delete_item_in_tx(c, ctx.user_id(), id);
    tx.commit();
    ctx.flash(ctx.t("flash.item_deleted"));
    // Back to the list, since the item's own page no longer exists; deactivating keeps the item
    // and returns to its page.
    ctx.redirect("/items");
}

void deactivate_item(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleMgmt);
    const int64_t id = ctx.path_int("iid");
    auto& c = ctx.db();
    storage::WriteTx tx(c);
    deactivate_item_in_tx(c, ctx.user_id(), id);
    tx.commit();
    ctx.flash(ctx.t("flash.deactivated"));
    ctx.redirect("/items/" + std::to_string(id));
}

void uoms_page(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleMgmt);
    auto& c = ctx.db();
    json data = uoms_view(c);
    data["title"] = ctx.t("uom.title");
    ctx.page("uoms.html", std::move(data));
}

void save_uom(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleMgmt);
    UomRow row;
    row.code = ctx.required("code");
    row.name = ctx.required("name");
    row.category = util::trim(ctx.optional("category"));
    row.sort_order = app::int_or(ctx.form, "body", "sort_order", 0);
    // A missing field counts as "on", so a unit is saved active unless the form sends a value that
    // is_on does not accept.
    row.active = storage::is_on(ctx.optional("active", "on"));
    auto& c = ctx.db();
    storage::WriteTx tx(c);
    save_uom_in_tx(c, ctx.user_id(), row);
    tx.commit();
    ctx.flash(ctx.t("flash.uom_saved"));
    ctx.redirect("/uoms");
}

void search_api(app::Ctx& ctx) {
    access::require_login(ctx);
    access::require_section(ctx, {"sales", "warehouse"});
    const int64_t wh = app::int_or(ctx.query, "query", "wh", 0);
    auto& c = ctx.db();
    // Started as an array so that a search without hits answers [] and not null, which is what a
    // default json value would give.
    json out = json::array();
    for (const auto& h :
         search_items(c, ctx.query.get_or("q", ""), ctx.query.get_or("barcode", ""), wh))
        out.push_back({{"id", h.id},
                       {"code", h.code},
                       {"name", h.name},
                       {"barcode", opt_json(h.barcode)},
                       {"uom", opt_json(h.uom)},
                       {"retail_tmt", h.retail_tmt},
                       {"wholesale_tmt", h.wholesale_tmt},
                       {"is_service", h.is_service ? 1 : 0},
                       {"qty", h.qty},
                       {"committed", h.committed}});
    ctx.send_json(out);
}

// The company defaults of replenishment: the days of sales a velocity is measured over and
// the days of stock an order should cover.
void set_replenish(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleMgmt);
    // Holds both settings between 1 and 365 days: 0 becomes 1, 400 becomes 365 and 90 stays.
    // Out-of-range input is adjusted, not refused.
    auto clamp = [](int64_t v) { return std::clamp<int64_t>(v, 1, 365); };
    const int64_t velocity = clamp(ctx.form_int("velocity_days", 90));
    const int64_t cover = clamp(ctx.form_int("cover_days", 15));
    auto& c = ctx.db();
    storage::WriteTx tx(c);
    storage::set_setting(c, "replenish_velocity_days", std::to_string(velocity));
    storage::set_setting(c, "replenish_cover_days", std::to_string(cover));
    // The audit text carries the stored values, not the submitted ones: 400 and 0 are recorded as
    // "replenish 365/1". It shares the transaction with both settings, so the three are committed
    // together.
    storage::write_audit(c, ctx.user_id(), "update", "app_setting", std::nullopt,
                         "replenish " + std::to_string(velocity) + "/" + std::to_string(cover));
    tx.commit();
    ctx.flash(ctx.t("set.saved"));
    ctx.redirect(ctx.back_url());
}

void create_api(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleMgmt);
    access::require_section(ctx, {"warehouse"});
    const json body = ctx.json_body();
    // Checked before the members are read by name, because valid JSON may also be an array or a
    // bare value.
    if (!body.is_object()) throw HttpError(400, "a JSON object is expected");
    // Filled by position: the order here must follow the order of QuickItem's fields, and since
    // the values come from the same function, a swap could go unnoticed by the compiler.
    QuickItem in{http::text_member(body, "name"), http::text_member(body, "uom"),
                 http::text_member(body, "barcode"), http::text_member(body, "brand"),
                 http::text_member(body, "category")};
    auto& c = ctx.db();
    storage::WriteTx tx(c);
    const CreatedItem made = quick_add_item_in_tx(c, ctx.user_id(), in);
    tx.commit();
    // Answers from the created item, not from the request, so the picker gets the id and code
    // assigned during the insert.
    ctx.send_json({{"id", made.id}, {"code", made.code}, {"name", made.name}, {"uom", made.uom}});
}

}  // namespace

void register_routes(app::App& app) {
    using http::FieldSpec;
    // The fields are positional. After method, path, description and area come the form fields,
    // the JSON body fields and the query fields; the last flag is true on the GET routes that
    // render a page. Empty braces hold a place so that later ones stay in their slot.
    app.route({"GET",
               "/items",
               "Items with stock figures, one page at a time",
               "inventory",
               {},
               {},
               app::list_query(
                   {FieldSpec{"q"}, FieldSpec{"sort", "string", false, "name", "name or code"}}),
               true},
              items_page);
    app.route(
        {"POST", "/items/reset-prices", "Set both default prices of every item to 0", "inventory"},
        reset_prices);
    // Before the editor's pattern: "/items/new" would otherwise match it and fail as an id.
    app.route({"GET", "/items/new", "Empty item editor", "inventory", {}, {}, {}, true}, new_item);
    app.route({"GET",
               "/items/{item_id:int}",
               "Item editor with history, its lots one page at a time",
               "inventory",
               {},
               {},
               app::list_query({}),
               true},
              edit_item);
    // The defaults "pcs" and "0" are written again in save_item's ctx.optional calls, so change
    // both places together.
    app.route({"POST",
               "/items/save",
               "Create or update an item",
               "inventory",
               {FieldSpec{"id", "string", false, "", "empty for a new item"},
                FieldSpec{"code", "string", false, "", "ignored: codes are generated"},
                FieldSpec{"name", "string", true},
                FieldSpec{"barcode", "string", false, "", "blank: the item's code"},
                FieldSpec{"uom", "string", false, "pcs"}, FieldSpec{"brand"}, FieldSpec{"category"},
                FieldSpec{"retail_tmt", "number", false, "0", "0 or more; 0: priced at sale"},
                FieldSpec{"wholesale_tmt", "number", false, "0", "0 or more"},
                FieldSpec{"is_service", "boolean"},
                FieldSpec{"cover_days", "string", false, "", "integer; blank: company default"}}},
              save_item);
    // save_recipe pairs these three by position, so the form must send one of each for every row,
    // in the same order.
    app.route({"POST",
               "/items/{item_id:int}/recipe",
               "Replace an item's recipe",
               "inventory",
               {FieldSpec{"ingredient_item_id", "string", false, "", "repeated, one per row"},
                FieldSpec{"qty_entered", "string", false, "", "repeated, one per row"},
                FieldSpec{"uom_entered", "string", false, "", "repeated, one per row"}}},
              save_recipe);
    app.route({"POST", "/items/{iid:int}/delete", "Delete an item nothing refers to", "inventory"},
              delete_item);
    app.route({"POST", "/items/{iid:int}/deactivate", "Deactivate an item", "inventory"},
              deactivate_item);
    app.route({"GET", "/uoms", "Units of measure", "inventory", {}, {}, {}, true}, uoms_page);
    app.route({"POST",
               "/uoms/save",
               "Add or change a unit of measure",
               "inventory",
               {FieldSpec{"code", "string", true}, FieldSpec{"name", "string", true},
                FieldSpec{"category"}, FieldSpec{"sort_order", "integer", false, "0"},
                FieldSpec{"active", "string", false, "on", "on, 1, true or y for active"}}},
              save_uom);
    app.route({"GET",
               "/api/items/search",
               "Active items by barcode or by text, with stock and committed quantities",
               "inventory",
               {},
               {},
               {FieldSpec{"q"}, FieldSpec{"barcode"},
                FieldSpec{"wh", "integer", false, "0", "warehouse id; 0 for all"}}},
              search_api);
    // The specs sit in the sixth slot, the JSON body, because create_api reads json_body() and not
    // the form.
    app.route({"POST",
               "/api/items/create",
               "Quick-add an item",
               "inventory",
               {},
               {FieldSpec{"name", "string", true}, FieldSpec{"uom", "string", false, "pcs"},
                FieldSpec{"barcode"}, FieldSpec{"brand"}, FieldSpec{"category"}}},
              create_api);
    // Listed under "settings" although the handler lives here. The defaults 90 and 15 are repeated
    // in set_replenish, which also applies the limits of 1 to 365.
    app.route({"POST",
               "/settings/replenish",
               "Save the replenishment parameters",
               "settings",
               {FieldSpec{"velocity_days", "integer", false, "90"},
                FieldSpec{"cover_days", "integer", false, "15"}}},
              set_replenish);
}

app::Module module() {
    app::Module m;
    m.name = "inventory";
    m.schema_steps.push_back({"inventory_list_indexes", ensure_list_indexes});
    m.schema_steps.push_back({"inventory_item_search", ensure_item_search_index});
    // Adds the cost columns to stock_count_alloc and fills older rows from lots and count lines.
    // The filling depends on unit_cost_tmt having just been added, so a repeated run leaves
    // recorded costs alone.
    m.schema_steps.push_back({"inventory_count_alloc_costs", ensure_count_alloc_costs});
    // Covers (count_id, item_id), the pair a draft save looks up for each counted item; it does
    // nothing while the table does not exist.
    m.schema_steps.push_back({"inventory_count_line_index", ensure_count_line_index});
    // Only stored here; the routes are registered when this function is called with the
    // application.
    m.routes = [](app::App& app) {
        register_routes(app);
        register_lot_routes(app);
        register_stock_count_routes(app);
    };
    return m;
}

}  // namespace qm::inventory
