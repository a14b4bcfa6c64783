// Menu Studio's handlers. Every action answers a JSON client and an HTML form alike: the
// body is JSON when its content type says so, else form fields (the last of a repeated field
// wins); the answer is JSON when the request is JSON or accepts it, else a flash and a 303.
// Input is read and checked (photographs decoded) before the write transaction begins.
#include "storefront/studio_routes.h"

#include <cmath>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>

#include "access/signin.h"
#include "app/app.h"
#include "inventory/item_images.h"
#include "storage/settings.h"
#include "storefront/catalogue.h"
#include "storefront/settings.h"
#include "storefront/studio.h"
#include "util/errors.h"
#include "util/images.h"
#include "util/money.h"
#include "util/numbers.h"
#include "util/strict.h"
#include "util/text.h"

namespace qm::storefront {

using nlohmann::json;

namespace {

bool starts_with_ci(const std::string& v, std::string_view prefix) {
    return util::to_lower_ascii(util::trim(v)).starts_with(prefix);
}

// One request's input, from a JSON object or from form fields.
class Input {
  public:
    explicit Input(app::Ctx& ctx) : ctx_(ctx) {
        is_json_ = starts_with_ci(ctx.req.get_header_value("Content-Type"), "application/json");
        if (is_json_) {
            body_ = json::parse(ctx.body, nullptr, false);
            if (body_.is_discarded() || !body_.is_object()) studio_error(400, "invalid_payload");
        }
    }
    bool is_json() const { return is_json_; }
    bool has(const std::string& k) const { return is_json_ ? body_.contains(k) : ctx_.form.has(k); }
    // The value as text: a JSON text as it is; anything else of JSON refused as `code`.
    std::optional<std::string> text(const std::string& k, const std::string& code) const {
        if (!has(k)) return std::nullopt;
        if (is_json_) {
            const json& v = body_[k];
            if (v.is_null()) return std::string();
            if (!v.is_string()) studio_error(400, code);
            return v.get<std::string>();
        }
        return ctx_.form.get_all(k).back();
    }
    const json* member(const std::string& k) const {
        return is_json_ && body_.contains(k) ? &body_[k] : nullptr;
    }

    std::optional<bool> boolean(const std::string& k) const {
        if (!has(k)) return std::nullopt;
        if (is_json_) {
            if (!body_[k].is_boolean()) studio_error(400, "invalid_" + k);
            return body_[k].get<bool>();
        }
        const std::string v = util::to_lower_ascii(util::trim(ctx_.form.get_all(k).back()));
        static const std::set<std::string> no = {"0", "false", "no", "off", "n", ""};
        if (storage::is_on(v)) return true;
        if (no.count(v)) return false;
        studio_error(400, "invalid_" + k);
    }
    std::optional<int64_t> id(const std::string& k) const {
        if (!has(k)) return std::nullopt;
        return positive_id(is_json_ ? body_[k] : json(ctx_.form.get_all(k).back()), "invalid_" + k);
    }
    static int64_t positive_id(const json& v, const std::string& code) {
        std::optional<int64_t> out;
        if (v.is_number_integer())
            out = v.get<int64_t>() >= 1 ? std::optional(v.get<int64_t>()) : std::nullopt;
        else if (v.is_string())
            out = util::parse_positive_id(v.get<std::string>());
        if (!out) studio_error(400, code);
        return *out;
    }

  private:
    app::Ctx& ctx_;
    bool is_json_ = false;
    json body_;
};

bool wants_json(app::Ctx& ctx) {
    return starts_with_ci(ctx.req.get_header_value("Content-Type"), "application/json") ||
           util::icontains(ctx.req.get_header_value("Accept"), "application/json");
}

std::string checked_name(const std::optional<std::string>& raw, const std::string& code,
                         size_t max) {
    if (!raw) studio_error(400, code);
    std::string v = util::trim(*raw);
    if (v.empty() || !util::valid_utf8(v) || util::utf8_length(v) > max) studio_error(400, code);
    return v;
}

std::optional<double> price_of(const Input& in) {
    if (!in.has("price")) return std::nullopt;
    std::optional<double> p;
    if (const json* m = in.member("price")) {
        if (m->is_number() && !m->is_boolean())
            p = m->get<double>();
        else if (m->is_string())
            p = util::parse_number(m->get<std::string>());
    } else {
        p = util::parse_number(*in.text("price", "invalid_price"));
    }
    if (!p || !std::isfinite(*p) || *p <= 0 || *p > 1e9) studio_error(400, "invalid_price");
    const double rounded = util::round_cents(*p);
    if (rounded < 0.01) studio_error(400, "invalid_price");
    return rounded;
}

std::optional<std::string> description_of(const Input& in) {
    auto d = in.text("description", "description_too_long");
    if (!d) return std::nullopt;
    std::string v = util::trim(*d);
    if (util::utf8_length(v) > kMaxDescription) studio_error(400, "description_too_long");
    return v;
}

// Translations for the menu languages; none when the request supplies no key at all.
std::optional<Translations> translations_of(app::Ctx& ctx, const Input& in, bool item) {
    const size_t max_name = item ? kMaxItemName : kMaxCategoryName;
    Translations out;
    bool any = false;
    auto check = [&](const std::string& lang, std::string name, std::string desc) {
        name = util::trim(name);
        desc = util::trim(desc);
        if (util::utf8_length(name) > max_name)
            studio_error(400, "invalid_translation_name", {{"lang", lang}});
        if (util::utf8_length(desc) > kMaxDescription)
            studio_error(400, "description_too_long", {{"lang", lang}});
        if (name.empty() && !desc.empty())
            studio_error(400, "translation_name_required", {{"lang", lang}});
        out[lang] = {name, desc};
    };
    if (in.is_json()) {
        const json* t = in.member("translations");
        if (!t) return std::nullopt;
        if (!t->is_object()) studio_error(400, "invalid_translations");
        const auto& langs = menu_languages();
        for (const auto& [lang, v] : t->items()) {
            if (std::find(langs.begin(), langs.end(), lang) == langs.end())
                studio_error(400, "invalid_language");
            std::string name, desc;
            if (!item && v.is_string()) {
                name = v.get<std::string>();
            } else if (v.is_object() && v.contains("name") && v["name"].is_string()) {
                name = v["name"].get<std::string>();
                if (v.contains("description")) {
                    if (!v["description"].is_string()) studio_error(400, "invalid_translations");
                    desc = v["description"].get<std::string>();
                }
            } else {
                studio_error(400, "invalid_translations");
            }
            check(lang, name, desc);
        }
        return out;
    }
    for (const auto& lang : menu_languages()) {
        const std::string kn = "translation_name_" + lang, kd = "translation_description_" + lang;
        if (!ctx.form.has(kn) && !ctx.form.has(kd)) continue;
        any = true;
        check(lang, ctx.form.has(kn) ? ctx.form.get_all(kn).back() : "",
              ctx.form.has(kd) ? ctx.form.get_all(kd).back() : "");
    }
    if (!any) return std::nullopt;
    return out;
}

std::optional<std::vector<int64_t>> order_of(const Input& in, const std::string& key) {
    const std::string k = in.has(key) ? key : (in.has("ordered_ids") ? "ordered_ids" : "");
    if (k.empty()) return std::nullopt;
    std::vector<json> entries;
    if (const json* m = in.member(k)) {
        if (m->is_array()) {
            for (const auto& e : *m)
                entries.push_back(e);
        } else if (m->is_string()) {
            for (const auto& p : util::split(m->get<std::string>(), ','))
                entries.emplace_back(p);
        } else {
            studio_error(400, "invalid_order");
        }
    } else {
        for (const auto& p : util::split(*in.text(k, "invalid_order"), ','))
            entries.emplace_back(p);
    }
    std::vector<int64_t> out;
    std::set<int64_t> seen;
    for (const auto& e : entries) {
        const int64_t id = Input::positive_id(e, "invalid_order");
        if (!seen.insert(id).second) studio_error(400, "invalid_order");
        out.push_back(id);
    }
    return out;
}

PhotoChange photo_of(app::Ctx& ctx, const Input& in) {
    PhotoChange p;
    if (const auto* f = ctx.form.file("image"); f && !f->filename.empty()) {
        if (f->size > util::kMaxPhotoBytes || f->content.size() > util::kMaxPhotoBytes)
            studio_error(413, "image_too_large", {{"max_bytes", util::kMaxPhotoBytes}});
        auto made = util::menu_photo(f->content);
        if (auto* photo = std::get_if<util::MenuPhoto>(&made))
            p.upload = std::move(*photo);
        else
            studio_error(400, "invalid_image");
    } else if (!ctx.form.file("image") && in.has("image") && !in.is_json()) {
        // A text field where a file belongs.
        if (!util::trim(ctx.form.get_all("image").back()).empty())
            studio_error(400, "invalid_image");
    }
    if (in.has("preset")) {
        const auto raw = in.text("preset", "invalid_image");
        const std::string key = util::trim(*raw);
        if (!key.empty()) {
            if (!inventory::menu_image_preset_path(key)) studio_error(400, "invalid_image");
            p.preset = key;
        }
    }
    if (auto r = in.boolean("remove_image")) p.remove = *r;
    return p;
}

ItemValues item_values_of(const Input& in, bool is_new) {
    ItemValues v;
    if (in.has("name") || is_new)
        v.name =
            checked_name(in.text("name", "invalid_item_name"), "invalid_item_name", kMaxItemName);
    v.price = price_of(in);
    if (is_new && !v.price) studio_error(400, "invalid_price");
    v.category_id = in.id("category_id");
    v.description = description_of(in);
    if (is_new) {
        auto u = in.text("uom", "invalid_uom");
        std::string code = u ? util::to_lower_ascii(util::trim(*u)) : "pcs";
        if (code.empty()) code = "pcs";
        if (code.size() > 20) studio_error(400, "invalid_uom");
        v.uom = code;
    }
    v.visible_till = in.boolean("visible_till");
    v.visible_guest = in.boolean("visible_guest");
    // An unticked checkbox is absent from a form: absent means hidden there.
    if (!in.is_json()) {
        if (!v.visible_till) v.visible_till = false;
        if (!v.visible_guest) v.visible_guest = false;
    }
    return v;
}

const std::map<std::string, std::string>& flash_codes() {
    static const std::map<std::string, std::string> m = {
        {"category_exists", "studio.error_category_exists"},
        {"category_not_empty", "studio.error_category_not_empty"},
        {"invalid_image", "studio.error_invalid_image"},
        {"image_too_large", "studio.error_image_too_large"},
        {"item_not_ready", "studio.error_item_not_ready"},
    };
    return m;
}

// Runs one action. `work` returns the JSON answer; HTML gets the flash and the redirect.
// On the routes with a return target, the refusals people can mend in the form come back
// as a danger flash there; every other failure answers as it is.
void action(app::Ctx& ctx, const std::string& flash_key,
            const std::function<std::string(const json&)>& success_target,
            const std::function<std::string()>& failure_target,
            const std::function<json(const Input&)>& work) {
    access::require_role(ctx, access::kRoleMgmt);
    const bool as_json = wants_json(ctx);
    ctx.res.set_header("Cache-Control", "no-store");
    try {
        Input in(ctx);
        const json out = work(in);
        if (as_json) return ctx.send_json(out);
        ctx.flash(ctx.t(flash_key));
        ctx.redirect(success_target(out));
    } catch (const HttpError& e) {
        if (as_json || !failure_target || !e.detail_is_json()) throw;
        const json d = json::parse(e.detail(), nullptr, false);
        const auto it = d.is_object() && d.contains("code") && d["code"].is_string()
                            ? flash_codes().find(d["code"].get<std::string>())
                            : flash_codes().end();
        if (it == flash_codes().end()) throw;
        ctx.flash(ctx.t(it->second), "danger");
        ctx.redirect(failure_target());
    }
}

json write(app::Ctx& ctx, const std::function<json(storage::Db&)>& fn) {
    auto& c = ctx.db();
    storage::WriteTx tx(c);
    json out = fn(c);
    tx.commit();
    return out;
}

int64_t path_id(app::Ctx& ctx, const std::string& name, const std::string& code) {
    return Input::positive_id(json(ctx.path_str(name)), code);
}

std::optional<std::string> guest_url(app::Ctx& ctx, const json& settings) {
    if (!settings.value("enabled", false)) return std::nullopt;
    std::optional<std::string> slug;
    if (ctx.app.config().cloud) {
        if (ctx.session.contains("tenant") && ctx.session["tenant"].is_string())
            slug = ctx.session["tenant"].get<std::string>();
    } else {
        slug = storage::get_setting(ctx.db(), "guest_slug");
    }
    if (!slug || slug->empty()) return std::nullopt;
    return "/g/" + *slug;
}

json languages_json() {
    json out = json::array();
    for (const auto& l : menu_languages())
        out.push_back(l);
    return out;
}

void studio_page(app::Ctx& ctx) {
    const json& user = access::require_role(ctx, access::kRoleMgmt);
    auto& c = ctx.db();
    json data = menu_studio_payload(c, "/items");
    const json settings = guest_settings(c);
    const auto url = guest_url(ctx, settings);
    // The page's switches and each listing's place among its category's listings.
    std::map<int64_t, json> by_category;
    for (auto& it : data["items"]) {
        it["price_text"] = util::fmt_money(it["retail_tmt"].get<double>());
        it["has_image"] = !it["image_url"].is_null();
        by_category[it["category_id"].get<int64_t>()].push_back(it);
    }
    for (auto& cat : data["categories"]) {
        auto list = by_category[cat["id"].get<int64_t>()];
        cat["items"] = list.is_null() ? json::array() : list;
        cat["has_items"] = !cat["items"].empty();
        cat["empty"] = cat["item_count"].get<int64_t>() == 0;
    }
    data["has_categories"] = !data["categories"].empty();
    data["has_unlisted"] = !data["unlisted_items"].empty();
    data["guest_url"] = url ? json(*url) : json(false);
    data["qr_manage_url"] = "/fnb/menu-studio/qr";
    data["preview_url"] = "/fnb/menu-studio/preview";
    data["studio_shop_name"] = settings.value("shop_name", "");
    const json etag = settings.value("logo_etag", json(nullptr));
    data["shop_logo_url"] = etag.is_string() && !etag.get<std::string>().empty()
                                ? json("/company/logo?kind=screen&v=" + etag.get<std::string>())
                                : json(nullptr);
    data["ccy_label"] = settings.value("currency", "");
    data["menu_languages"] = languages_json();
    data["user"] = user;
    data["title"] = ctx.t("studio.title");
    ctx.res.set_header("Cache-Control", "no-store");
    ctx.page("menu_studio.html", std::move(data));
}

// Each language's inputs of the form with their current texts.
json translation_rows(const json& translations) {
    json out = json::array();
    for (const auto& l : menu_languages()) {
        const json t =
            translations.is_object() && translations.contains(l) ? translations[l] : json::object();
        out.push_back({{"lang", l},
                       {"name", t.value("name", "")},
                       {"description", t.value("description", "")}});
    }
    return out;
}

void item_form_page(app::Ctx& ctx, std::optional<int64_t> id) {
    const json& user = access::require_role(ctx, access::kRoleMgmt);
    auto& c = ctx.db();
    json data = json::object();
    data["item"] = id ? studio_item_row(c, *id) : json(nullptr);
    data["is_listed"] = id && c.scalar_i64("SELECT 1 FROM menu_listing WHERE item_id = ?", *id);
    json cats = studio_categories(c);
    const json chosen = id ? data["item"]["category_id"] : json(nullptr);
    for (auto& cat : cats)
        cat["selected"] = cat["id"] == chosen;
    data["categories"] = cats;
    json presets = json::array();
    const json key = id ? data["item"]["menu_image_key"] : json(nullptr);
    for (const auto& k : inventory::menu_image_presets())
        presets.push_back(
            {{"key", k}, {"path", *inventory::menu_image_preset_path(k)}, {"selected", key == k}});
    data["menu_image_presets"] = presets;
    data["menu_languages"] = languages_json();
    data["translation_rows"] = translation_rows(id ? data["item"]["translations"] : json::object());
    if (id) {
        data["item"]["price_text"] = util::fmt_exact(data["item"]["retail_tmt"].get<double>());
    }
    data["action"] = id ? "/fnb/menu-studio/items/" + std::to_string(*id)
                        : std::string("/fnb/menu-studio/items");
    data["user"] = user;
    data["title"] = ctx.t(id ? "studio.form_edit_title" : "studio.form_new_title");
    ctx.res.set_header("Cache-Control", "no-store");
    ctx.page("menu_studio_item_form.html", std::move(data));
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
    ctx.res.set_header("Cache-Control", "private, max-age=31536000");
    ctx.res.set_header("X-Content-Type-Options", "nosniff");
    ctx.res.set_content(*png, "image/png");
}

std::string item_url(int64_t id) {
    return "/fnb/menu-studio/items/" + std::to_string(id);
}

}  // namespace

void register_studio_routes(app::App& app) {
    using http::FieldSpec;
    const std::string tag = "menu-studio";
    app.route({"GET", "/fnb/menu-studio", "Menu Studio", tag, {}, {}, {}, true}, studio_page);
    app.route({"GET", "/fnb/menu-studio/logo", "The shop's screen logo for the preview", tag},
              logo);
    app.route({"POST",
               "/fnb/menu-studio/categories/reorder",
               "Reorder categories",
               tag,
               {FieldSpec{"category_ids", "string", false, "", "comma-separated; or move mode"},
                FieldSpec{"category_id", "integer"},
                FieldSpec{"direction", "string", false, "", "up or down"}}},
              [](app::Ctx& ctx) {
                  action(
                      ctx, "studio.flash_order_saved",
                      [](const json&) { return std::string("/fnb/menu-studio"); }, nullptr,
                      [&](const Input& in) {
                          Reorder r;
                          r.ids = order_of(in, "category_ids");
                          if (!r.ids) {
                              r.move_id = in.id("category_id");
                              if (!r.move_id) studio_error(400, "invalid_category_id");
                              r.direction = util::to_lower_ascii(util::trim(
                                  in.text("direction", "invalid_category_order").value_or("")));
                          }
                          write(ctx, [&](storage::Db& c) {
                              reorder_categories_in_tx(c, ctx.user_id(), r);
                              return json();
                          });
                          return json{{"ok", true}};
                      });
              });
    app.route({"POST",
               "/fnb/menu-studio/categories",
               "Create or reactivate a category",
               tag,
               {FieldSpec{"name", "string", true}}},
              [](app::Ctx& ctx) {
                  action(
                      ctx, "studio.flash_category_saved",
                      [](const json&) { return std::string("/fnb/menu-studio"); },
                      [] { return std::string("/fnb/menu-studio#menu-categories-title"); },
                      [&](const Input& in) {
                          const std::string name =
                              checked_name(in.text("name", "invalid_category_name"),
                                           "invalid_category_name", kMaxCategoryName);
                          const auto tr = translations_of(ctx, in, false);
                          return write(ctx, [&](storage::Db& c) {
                              return json{{"category_id",
                                           create_category_in_tx(c, ctx.user_id(), name,
                                                                 tr.value_or(Translations{}))}};
                          });
                      });
              });
    app.route({"POST",
               "/fnb/menu-studio/categories/{category_id}",
               "Rename a category",
               tag,
               {FieldSpec{"name", "string", true}}},
              [](app::Ctx& ctx) {
                  const int64_t id = path_id(ctx, "category_id", "invalid_category_id");
                  action(
                      ctx, "studio.flash_category_saved",
                      [](const json&) { return std::string("/fnb/menu-studio"); },
                      [id] { return "/fnb/menu-studio#menu-category-" + std::to_string(id); },
                      [&](const Input& in) {
                          const std::string name =
                              checked_name(in.text("name", "invalid_category_name"),
                                           "invalid_category_name", kMaxCategoryName);
                          const auto tr = translations_of(ctx, in, false);
                          write(ctx, [&](storage::Db& c) {
                              rename_category_in_tx(c, ctx.user_id(), id, name,
                                                    tr.value_or(Translations{}));
                              return json();
                          });
                          return json{{"category_id", id}};
                      });
              });
    app.route({"POST", "/fnb/menu-studio/categories/{category_id}/archive",
               "Archive an empty category", tag},
              [](app::Ctx& ctx) {
                  const int64_t id = path_id(ctx, "category_id", "invalid_category_id");
                  action(
                      ctx, "studio.flash_category_archived",
                      [](const json&) { return std::string("/fnb/menu-studio"); },
                      [id] { return "/fnb/menu-studio#menu-category-" + std::to_string(id); },
                      [&](const Input&) {
                          write(ctx, [&](storage::Db& c) {
                              archive_category_in_tx(c, ctx.user_id(), id);
                              return json();
                          });
                          return json{{"ok", true}};
                      });
              });
    app.route({"GET", "/fnb/menu-studio/items/new", "New menu item form", tag, {}, {}, {}, true},
              [](app::Ctx& ctx) { item_form_page(ctx, std::nullopt); });
    app.route({"POST",
               "/fnb/menu-studio/items/reorder",
               "Reorder the listings of a category",
               tag,
               {FieldSpec{"item_ids", "string", false, "", "comma-separated; or move mode"},
                FieldSpec{"category_id", "integer"}, FieldSpec{"item_id", "integer"},
                FieldSpec{"direction", "string", false, "", "up or down"}}},
              [](app::Ctx& ctx) {
                  action(
                      ctx, "studio.flash_order_saved",
                      [](const json&) { return std::string("/fnb/menu-studio"); }, nullptr,
                      [&](const Input& in) {
                          Reorder r;
                          r.ids = order_of(in, "item_ids");
                          r.category_id = in.id("category_id");
                          if (!r.ids) {
                              r.move_id = in.id("item_id");
                              if (!r.move_id) studio_error(400, "invalid_item_id");
                              r.direction = util::to_lower_ascii(util::trim(
                                  in.text("direction", "invalid_item_order").value_or("")));
                          }
                          write(ctx, [&](storage::Db& c) {
                              reorder_items_in_tx(c, ctx.user_id(), r);
                              return json();
                          });
                          return json{{"ok", true}};
                      });
              });
    app.route(
        {"POST",
         "/fnb/menu-studio/items",
         "Create a menu item with its listing",
         tag,
         {FieldSpec{"name", "string", true}, FieldSpec{"price", "number", true},
          FieldSpec{"category_id", "integer", true}, FieldSpec{"uom", "string", false, "pcs"},
          FieldSpec{"description"}, FieldSpec{"visible_till", "boolean"},
          FieldSpec{"visible_guest", "boolean"}, FieldSpec{"preset"}, FieldSpec{"image", "file"}}},
        [](app::Ctx& ctx) {
            action(
                ctx, "studio.flash_item_created",
                [](const json& out) { return item_url(out["item_id"].get<int64_t>()); },
                [] { return std::string("/fnb/menu-studio/items/new"); },
                [&](const Input& in) {
                    const ItemValues v = item_values_of(in, true);
                    const auto tr = translations_of(ctx, in, true);
                    const PhotoChange photo = photo_of(ctx, in);
                    return write(ctx, [&](storage::Db& c) {
                        return json{
                            {"item_id", create_item_in_tx(c, ctx.user_id(), v,
                                                          tr.value_or(Translations{}), photo)}};
                    });
                });
        });
    app.route(
        {"GET",
         "/fnb/menu-studio/items/{item_id}",
         "Menu item form (edit or promote)",
         tag,
         {},
         {},
         {},
         true},
        [](app::Ctx& ctx) { item_form_page(ctx, path_id(ctx, "item_id", "invalid_item_id")); });
    app.route(
        {"POST",
         "/fnb/menu-studio/items/{item_id}",
         "Update or promote a menu item",
         tag,
         {FieldSpec{"name"}, FieldSpec{"price", "number"}, FieldSpec{"category_id", "integer"},
          FieldSpec{"description"}, FieldSpec{"visible_till", "boolean"},
          FieldSpec{"visible_guest", "boolean"}, FieldSpec{"preset"},
          FieldSpec{"remove_image", "boolean"}, FieldSpec{"image", "file"}}},
        [](app::Ctx& ctx) {
            const int64_t id = path_id(ctx, "item_id", "invalid_item_id");
            action(
                ctx, "studio.flash_item_saved", [id](const json&) { return item_url(id); },
                [id] { return item_url(id); },
                [&](const Input& in) {
                    const auto tr = translations_of(ctx, in, true);
                    const PhotoChange photo = photo_of(ctx, in);
                    const ItemValues v = item_values_of(in, false);
                    write(ctx, [&](storage::Db& c) {
                        update_item_in_tx(c, ctx.user_id(), id, v, tr, photo);
                        return json();
                    });
                    return json{{"item_id", id}};
                });
        });
    app.route({"POST",
               "/fnb/menu-studio/items/{item_id}/visibility",
               "Show or hide an item at the till and on the storefront",
               tag,
               {FieldSpec{"visible_till", "boolean"}, FieldSpec{"visible_guest", "boolean"}}},
              [](app::Ctx& ctx) {
                  const int64_t id = path_id(ctx, "item_id", "invalid_item_id");
                  action(
                      ctx, "studio.flash_visibility_saved",
                      [](const json&) { return std::string("/fnb/menu-studio"); },
                      [] { return std::string("/fnb/menu-studio"); },
                      [&](const Input& in) {
                          auto till = in.boolean("visible_till");
                          auto guest = in.boolean("visible_guest");
                          if (!in.is_json()) {
                              till = till.value_or(false);
                              guest = guest.value_or(false);
                          }
                          write(ctx, [&](storage::Db& c) {
                              set_visibility_in_tx(c, ctx.user_id(), id, till, guest);
                              return json();
                          });
                          return json{{"item_id", id}};
                      });
              });
    app.route({"POST", "/fnb/menu-studio/items/{item_id}/unpublish",
               "Hide an item from the till and the storefront", tag},
              [](app::Ctx& ctx) {
                  const int64_t id = path_id(ctx, "item_id", "invalid_item_id");
                  action(
                      ctx, "studio.flash_item_unpublished",
                      [](const json&) { return std::string("/fnb/menu-studio"); }, nullptr,
                      [&](const Input&) {
                          write(ctx, [&](storage::Db& c) {
                              unpublish_in_tx(c, ctx.user_id(), id);
                              return json();
                          });
                          return json{{"item_id", id}};
                      });
              });
}

}  // namespace qm::storefront
