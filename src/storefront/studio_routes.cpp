// Menu Studio's handlers: each parses its request (studio_request), calls one domain change
// (studio.h, in its own write transaction) and answers. Every action answers a JSON client
// and an HTML form alike: JSON when the request is JSON or accepts it, else a flash and a
// 303. Input is read and checked (photographs decoded) before the write transaction begins.
#include "storefront/studio_routes.h"

#include <functional>
#include <nlohmann/json.hpp>

#include "access/signin.h"
#include "app/app.h"
#include "storage/settings.h"
#include "storefront/settings.h"
#include "storefront/studio.h"
#include "storefront/studio_request.h"
#include "storefront/studio_view.h"
#include "util/errors.h"

namespace qm::storefront {

using nlohmann::json;

namespace {

// Serves as the route of the studio page and as the target of most redirects. The helpers below
// and the other routes spell the same prefix out again, so a change has to reach them too.
constexpr const char* kStudio = "/fnb/menu-studio";

std::string item_url(int64_t id) {
    return "/fnb/menu-studio/items/" + std::to_string(id);
}
std::string category_anchor(int64_t id) {
    // The fragment has to match the element id the studio page gives the category, for example
    // menu-category-12 for id 12; otherwise the redirect lands at the top of the page.
    return "/fnb/menu-studio#menu-category-" + std::to_string(id);
}

// The refusal's {"code": ...} detail, or null when it has none.
json code_detail(const HttpError& e) {
    // The result is either null or an object whose "code" is a string. flash_key_of and form_place
    // read the code with no check beyond the null test, so keep that promise. Text that does not
    // parse gives a discarded value, which is not an object and so ends as null as well.
    if (!e.detail_is_json()) return nullptr;
    json d = json::parse(e.detail(), nullptr, false);
    return d.is_object() && d.contains("code") && d["code"].is_string() ? d : json(nullptr);
}

// The refusals a person mends in the form, as the danger flash a form gets.
std::optional<std::string> flash_key_of(const json& detail) {
    // A code missing from this table makes action rethrow the refusal. A new refusal that people
    // should see as a flash needs an entry here, and one that belongs in the item form needs a
    // case in form_place instead.
    static const std::map<std::string, std::string> keys = {
        {"category_exists", "studio.error_category_exists"},
        {"category_not_empty", "studio.error_category_not_empty"},
        {"invalid_image", "studio.error_invalid_image"},
        {"image_too_large", "studio.error_image_too_large"},
        {"item_not_ready", "studio.error_item_not_ready"},
    };
    if (detail.is_null()) return std::nullopt;
    const auto it = keys.find(detail["code"].get<std::string>());
    return it == keys.end() ? std::nullopt : std::optional(it->second);
}

// Runs one action: `work` returns the JSON answer; a form gets the flash and the redirect to
// `success`. With a `failure` target, the refusals people mend come back to it as a danger
// flash; every other failure answers as it is.
void action(app::Ctx& ctx, const char* flash_key, const std::string& success,
            const std::optional<std::string>& failure,
            const std::function<json(const StudioInput&)>& work) {
    // The role check stands outside the try block, so a refusal for lack of the role is not turned
    // into a flash.
    access::require_role(ctx, access::kRoleMgmt);
    const bool as_json = wants_json(ctx);
    ctx.res.set_header("Cache-Control", "no-store");
    try {
        // The input is built inside the try block, so a refusal while reading it is handled like
        // one from the work itself. It is a temporary that ends with this statement, so `work`
        // must not keep a reference to it.
        const json out = work(StudioInput(ctx));
        if (as_json) return ctx.send_json(out);
        ctx.flash(ctx.t(flash_key));
        ctx.redirect(success);
    } catch (const HttpError& e) {
        // A form that tries to create a category whose name is refused with category_exists is
        // sent back to `failure` with a danger flash. The error is rethrown for a JSON client, for
        // an action without a failure target and for a code without a flash key. Errors of other
        // types are not caught here.
        const auto key = as_json || !failure ? std::nullopt : flash_key_of(code_detail(e));
        if (!key) throw;
        ctx.flash(ctx.t(*key), "danger");
        ctx.redirect(*failure);
    }
}

// ---- the pages --------------------------------------------------------------------------

std::optional<std::string> guest_url(app::Ctx& ctx, const json& settings) {
    const auto slug = studio_guest_slug(ctx, settings);
    if (!slug) return std::nullopt;
    // A path on this host, unlike the full addresses printed on the QR cards. None tells the page
    // data that there is no guest page to link to.
    return "/g/" + *slug;
}

void studio_page(app::Ctx& ctx) {
    const json& user = access::require_role(ctx, access::kRoleMgmt);
    auto& c = ctx.db();
    const json settings = guest_settings(c);
    // The page data and the guest link come from the same settings object, so they cannot disagree
    // about whether the guest page is on.
    json data = studio_page_data(c, ctx.lang, settings, guest_url(ctx, settings));
    data["user"] = user;
    data["title"] = ctx.t("studio.title");
    ctx.res.set_header("Cache-Control", "no-store");
    ctx.page("menu_studio.html", std::move(data));
}

// Serves three cases: an empty form (no id), the form of an existing item, and a refused form
// shown again with its draft and the refusal's status. The draft is borrowed for the length of the
// call and may be null.
void render_item_form(app::Ctx& ctx, std::optional<int64_t> id, const ItemDraft* draft,
                      int status = 200) {
    const json& user = access::require_role(ctx, access::kRoleMgmt);
    json data = item_form_data(ctx.db(), id, ctx.lang, draft);
    data["user"] = user;
    data["title"] = ctx.t(id ? "studio.form_edit_title" : "studio.form_new_title");
    ctx.res.set_header("Cache-Control", "no-store");
    ctx.page("menu_studio_item_form.html", std::move(data), status);
}

void new_item_page(app::Ctx& ctx) {
    render_item_form(ctx, std::nullopt, nullptr);
}

void item_page(app::Ctx& ctx) {
    render_item_form(ctx, path_id(ctx, "item_id", "invalid_item_id"), nullptr);
}

void logo(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleMgmt);
    auto& c = ctx.db();
    std::optional<std::string> png;
    try {
        png = c.scalar_text("SELECT png FROM company_logo WHERE kind = 'screen'");
    } catch (const storage::DbError&) {
        png.reset();  // no logo table yet: the shop never had a logo
    }
    if (!png) throw HttpError(404, "Not Found");
    // The one-year lifetime relies on links that carry the logo's etag, as the preview's do; a
    // link without it could keep showing an old logo. "private" keeps the picture out of shared
    // caches.
    ctx.res.set_header("Cache-Control", "private, max-age=31536000");
    ctx.res.set_header("X-Content-Type-Options", "nosniff");
    ctx.res.set_content(*png, "image/png");
}

// ---- categories -------------------------------------------------------------------------

void create_category(app::Ctx& ctx) {
    // The failure target is the heading of the category section, so the message appears near the
    // form that was refused.
    action(ctx, "studio.flash_category_saved", kStudio, "/fnb/menu-studio#menu-categories-title",
           [&](const StudioInput& in) {
               const std::string name = category_name_of(in);
               const auto tr = translations_of(in, false);
               // The new id goes back to a JSON client, while a form just gets the flash and the
               // redirect. Translations that were not sent become an empty set.
               return json{{"category_id", create_category_tx(ctx.db(), ctx.user_id(), name,
                                                              tr.value_or(Translations{}))}};
           });
}

void rename_category(app::Ctx& ctx) {
    // The id is read before action runs because the failure target is built from it. A malformed
    // id is therefore answered as it is, without a flash.
    const int64_t id = path_id(ctx, "category_id", "invalid_category_id");
    action(ctx, "studio.flash_category_saved", kStudio, category_anchor(id),
           [&](const StudioInput& in) {
               const std::string name = category_name_of(in);
               const auto tr = translations_of(in, false);
               // Not sent and sent empty are the same thing here: both reach the change as an
               // empty set. An item update, by contrast, passes the difference on.
               rename_category_tx(ctx.db(), ctx.user_id(), id, name, tr.value_or(Translations{}));
               return json{{"category_id", id}};
           });
}

void archive_category(app::Ctx& ctx) {
    const int64_t id = path_id(ctx, "category_id", "invalid_category_id");
    // The work ignores the input, yet action still builds it, so a JSON request with a broken body
    // is refused before anything is archived. A category_not_empty refusal brings a form back to
    // that category's own place on the page.
    action(ctx, "studio.flash_category_archived", kStudio, category_anchor(id),
           [&](const StudioInput&) {
               archive_category_tx(ctx.db(), ctx.user_id(), id);
               return json{{"ok", true}};
           });
}

void reorder_categories(app::Ctx& ctx) {
    // With no failure target, a refused order is answered as it is, to forms as well.
    action(ctx, "studio.flash_order_saved", kStudio, std::nullopt, [&](const StudioInput& in) {
        reorder_categories_tx(ctx.db(), ctx.user_id(), category_reorder_of(in));
        return json{{"ok", true}};
    });
}

// ---- items ------------------------------------------------------------------------------

// Where a refusal of the item form belongs, and its message key: the field it names, or the
// form as a whole.
std::optional<std::pair<std::string, std::string>> form_place(const json& detail) {
    if (detail.is_null()) return std::nullopt;
    const std::string code = detail["code"].get<std::string>();
    // translations_of adds the language to its refusals; for others this stays empty.
    const std::string lang = detail.value("lang", "");
    if (code == "invalid_item_name") return {{"name", "studio.error_item_name"}};
    if (code == "invalid_price") return {{"price", "studio.error_price"}};
    if (code == "invalid_category_id" || code == "category_not_found")
        return {{"category_id", "studio.error_category"}};
    // The same code serves two fields, and the language tells them apart: with "fr" the message
    // goes beside translation_description_fr, without a language beside description.
    if (code == "description_too_long")
        return {{lang.empty() ? "description" : "translation_description_" + lang,
                 "studio.error_description_too_long"}};
    if (code == "invalid_translation_name")
        return {{"translation_name_" + lang, "studio.error_translation_name"}};
    if (code == "translation_name_required")
        return {{"translation_name_" + lang, "studio.error_translation_name_required"}};
    if (code == "invalid_image") return {{"image", "studio.error_invalid_image"}};
    if (code == "image_too_large") return {{"image", "studio.error_image_too_large"}};
    // "publication" here and "form" below are not names of submitted fields but places in the
    // form: the first stands for both visibility flags, the second for the form as a whole.
    if (code == "item_not_ready") return {{"publication", "studio.error_item_not_ready"}};
    if (code == "invalid_visible_till" || code == "invalid_visible_guest")
        return {{"publication", "studio.error_visibility"}};
    if (code == "invalid_uom") return {{"form", "studio.error_uom"}};
    // Codes without a place, such as invalid_translations, give none, and save_item then lets the
    // refusal through unchanged.
    return std::nullopt;
}

// What the refused form had typed, with the message beside the field it names; none for a
// refusal the form cannot mend (an item gone, a body that is no form).
std::optional<ItemDraft> draft_of(app::Ctx& ctx, const HttpError& e) {
    const auto place = form_place(code_detail(e));
    if (!place) return std::nullopt;
    ItemDraft d;
    // The raw text is kept, not the trimmed or rounded values, so people see exactly what they
    // typed, including the value that was refused.
    for (const auto& [key, value] : ctx.form.fields())
        d.fields[key] = value;  // the last of a repeated field wins, as when it is read
    d.error_field = place->first;
    d.message = ctx.t(place->second);
    return d;
}

// Creates (no id) or updates or promotes an item. A form refused for what it holds comes
// back with everything typed and the message beside the field (a chosen photo cannot be
// kept by a browser: the page asks for it again).
void save_item(app::Ctx& ctx, std::optional<int64_t> id) {
    // Does not go through action, because a refused item form has to be shown again with its
    // contents, and a redirect would lose them.
    access::require_role(ctx, access::kRoleMgmt);
    const bool as_json = wants_json(ctx);
    ctx.res.set_header("Cache-Control", "no-store");
    try {
        const StudioInput in(ctx);
        int64_t saved = 0;
        if (!id) {
            // The order of reading decides which mistake is reported, as the first refusal ends
            // the attempt. With both a bad price and an unreadable photo, a new item is marked at
            // the price, while an update, which reads the photo before the values, is marked at
            // the image.
            const ItemValues v = item_values_of(in, true);
            const auto tr = translations_of(in, true);
            const PhotoChange photo = photo_of(in);
            saved = create_item_tx(ctx.db(), ctx.user_id(), v, tr.value_or(Translations{}), photo);
        } else {
            const auto tr = translations_of(in, true);
            const PhotoChange photo = photo_of(in);
            const ItemValues v = item_values_of(in, false);
            // The optional is passed on as it is, so the update can tell translations that were
            // not sent from ones sent empty. A new item has nothing to preserve and gets an empty
            // set instead.
            update_item_tx(ctx.db(), ctx.user_id(), *id, v, tr, photo);
            saved = *id;
        }
        if (as_json) return ctx.send_json({{"item_id", saved}});
        ctx.flash(ctx.t(id ? "studio.flash_item_saved" : "studio.flash_item_created"));
        ctx.redirect(item_url(saved));
    } catch (const HttpError& e) {
        // A JSON client gets the refusal itself, as there is no form to show again.
        if (as_json) throw;
        auto draft = draft_of(ctx, e);
        // A refusal with no place in the form, such as invalid_item_id, is not dressed up as a
        // form error.
        if (!draft) throw;
        const auto* file = ctx.form.file("image");
        // The reminder to choose the photo again is for a form refused for some other field. When
        // the image itself was refused, the message beside it already says so.
        if (file && !file->filename.empty() && draft->error_field != "image")
            draft->photo_message = ctx.t("studio.image_again");
        // The form is answered directly with the refusal's own status, for example 413 for a photo
        // that is too large, not with a redirect.
        render_item_form(ctx, id, &*draft, e.status());
    }
}

void create_item(app::Ctx& ctx) {
    save_item(ctx, std::nullopt);
}

void update_item(app::Ctx& ctx) {
    save_item(ctx, path_id(ctx, "item_id", "invalid_item_id"));
}

void reorder_items(app::Ctx& ctx) {
    action(ctx, "studio.flash_order_saved", kStudio, std::nullopt, [&](const StudioInput& in) {
        // item_reorder_of decides between a whole list and a single move, and carries the category
        // along in either case.
        reorder_items_tx(ctx.db(), ctx.user_id(), item_reorder_of(in));
        return json{{"ok", true}};
    });
}

void set_visibility(app::Ctx& ctx) {
    const int64_t id = path_id(ctx, "item_id", "invalid_item_id");
    action(ctx, "studio.flash_visibility_saved", kStudio, std::string(kStudio),
           [&](const StudioInput& in) {
               // A form with just the till box ticked gives till true and guest false, so saving
               // it hides the item from guests. JSON with just visible_till leaves guest as none.
               const auto [till, guest] = visibility_of(in);
               set_visibility_tx(ctx.db(), ctx.user_id(), id, till, guest);
               return json{{"item_id", id}};
           });
}

void unpublish(app::Ctx& ctx) {
    const int64_t id = path_id(ctx, "item_id", "invalid_item_id");
    // Needs no fields, as the path names the item. Refusals are answered as they are, since no
    // failure target is given.
    action(ctx, "studio.flash_item_unpublished", kStudio, std::nullopt, [&](const StudioInput&) {
        unpublish_tx(ctx.db(), ctx.user_id(), id);
        return json{{"item_id", id}};
    });
}

}  // namespace

std::optional<std::string> studio_guest_slug(app::Ctx& ctx, const json& settings) {
    // The settings page, the QR page and the code images all depend on this one answer. A missing
    // "enabled" counts as off, and the slug is then not even looked up.
    if (!settings.value("enabled", false)) return std::nullopt;
    std::optional<std::string> slug;
    // In the cloud the slug is the tenant held in the session; otherwise it is the stored
    // guest_slug setting. A tenant that is missing or not text counts as no slug.
    if (ctx.app.config().cloud) {
        if (ctx.session.contains("tenant") && ctx.session["tenant"].is_string())
            slug = ctx.session["tenant"].get<std::string>();
    } else {
        slug = storage::get_setting(ctx.db(), "guest_slug");
    }
    if (!slug || slug->empty()) return std::nullopt;
    return slug;
}

void register_studio_routes(app::App& app) {
    using http::FieldSpec;
    const std::string tag = "menu-studio";
    app.route({"GET", kStudio, "Menu Studio", tag, {}, {}, {}, true}, studio_page);
    app.route({"GET", "/fnb/menu-studio/logo", "The shop's screen logo for the preview", tag},
              logo);
    // The fixed paths, here and at items/new and items/reorder, are registered ahead of the
    // {category_id} and {item_id} patterns of the same method that could match them too. Keep that
    // order: if the first match wins, "reorder" would otherwise be read as an id and refused.
    app.route({"POST",
               "/fnb/menu-studio/categories/reorder",
               "Reorder categories",
               tag,
               {FieldSpec{"category_ids", "string", false, "", "comma-separated; or move mode"},
                FieldSpec{"category_id", "integer"},
                FieldSpec{"direction", "string", false, "", "up or down"}}},
              reorder_categories);
    app.route({"POST",
               "/fnb/menu-studio/categories",
               "Create or reactivate a category",
               tag,
               {FieldSpec{"name", "string", true}}},
              create_category);
    app.route({"POST",
               "/fnb/menu-studio/categories/{category_id}",
               "Rename a category",
               tag,
               {FieldSpec{"name", "string", true}}},
              rename_category);
    app.route({"POST", "/fnb/menu-studio/categories/{category_id}/archive",
               "Archive an empty category", tag},
              archive_category);
    app.route({"GET", "/fnb/menu-studio/items/new", "New menu item form", tag, {}, {}, {}, true},
              new_item_page);
    app.route({"POST",
               "/fnb/menu-studio/items/reorder",
               "Reorder the listings of a category",
               tag,
               {FieldSpec{"item_ids", "string", false, "", "comma-separated; or move mode"},
                FieldSpec{"category_id", "integer"}, FieldSpec{"item_id", "integer"},
                FieldSpec{"direction", "string", false, "", "up or down"}}},
              reorder_items);
    app.route(
        {"POST",
         "/fnb/menu-studio/items",
         "Create a menu item with its listing",
         tag,
         {FieldSpec{"name", "string", true}, FieldSpec{"price", "number", true},
          FieldSpec{"category_id", "integer", true}, FieldSpec{"uom", "string", false, "pcs"},
          FieldSpec{"description"}, FieldSpec{"visible_till", "boolean"},
          FieldSpec{"visible_guest", "boolean"}, FieldSpec{"preset"}, FieldSpec{"image", "file"}}},
        create_item);
    app.route({"GET",
               "/fnb/menu-studio/items/{item_id}",
               "Menu item form (edit or promote)",
               tag,
               {},
               {},
               {},
               true},
              item_page);
    // Name, price and category are optional here but required for creating, which mirrors the
    // is_new cases in item_values_of. The unit is not listed because an update does not read it.
    app.route(
        {"POST",
         "/fnb/menu-studio/items/{item_id}",
         "Update or promote a menu item",
         tag,
         {FieldSpec{"name"}, FieldSpec{"price", "number"}, FieldSpec{"category_id", "integer"},
          FieldSpec{"description"}, FieldSpec{"visible_till", "boolean"},
          FieldSpec{"visible_guest", "boolean"}, FieldSpec{"preset"},
          FieldSpec{"remove_image", "boolean"}, FieldSpec{"image", "file"}}},
        update_item);
    app.route({"POST",
               "/fnb/menu-studio/items/{item_id}/visibility",
               "Show or hide an item at the till and on the storefront",
               tag,
               {FieldSpec{"visible_till", "boolean"}, FieldSpec{"visible_guest", "boolean"}}},
              set_visibility);
    app.route({"POST", "/fnb/menu-studio/items/{item_id}/unpublish",
               "Hide an item from the till and the storefront", tag},
              unpublish);
}

}  // namespace qm::storefront
