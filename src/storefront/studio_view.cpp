/*
 * Builds the JSON that the studio's list page and item form are rendered from. The list starts
 * from the catalogue's payload, gives each row a name in the user's language and its display
 * values, and then nests the items under their categories. The form picks each value in a fixed
 * order: what a refused save had typed, else what is stored, else empty. Base names stay beside
 * the display names, so a page can show the translation and still edit the original. The queries
 * here only read.
 */
#include "storefront/studio_view.h"

#include <nlohmann/json.hpp>

#include "inventory/item_images.h"
#include "storage/settings.h"
#include "storefront/catalogue.h"
#include "storefront/studio.h"
#include "util/money.h"
#include "util/numbers.h"

namespace qm::storefront {

using nlohmann::json;
using storage::Db;

namespace {

json languages_json() {
    json out = json::array();
    for (const auto& l : menu_languages())
        out.push_back(l);
    return out;
}

// The name a list shows: the translation into `lang` when there is one, else the base name.
std::string shown_name(const json& row, std::string_view lang, bool item) {
    const auto tr = row.find("translations");
    if (tr != row.end() && tr->is_object()) {
        const auto t = tr->find(std::string(lang));
        if (t != tr->end()) {
            // An item's translation is an object and a category's a bare string: {"ru": {"name":
            // "Латте"}} against {"ru": "Кофе"}. `item` has to match the row, because value()
            // throws on anything but an object.
            const json& name = item ? t->value("name", json()) : *t;
            // An empty translation counts as none and falls through to the base name.
            if (name.is_string() && !name.get<std::string>().empty())
                return name.get<std::string>();
        }
    }
    return row.value("name", "");
}

// Each category's name in `lang`, where translated.
std::map<int64_t, std::string> category_names(Db& c, std::string_view lang) {
    // Untranslated categories have no entry, so the caller has to fall back to the base name.
    std::map<int64_t, std::string> out;
    auto s = c.prepare("SELECT category_id, name FROM menu_category_translation WHERE lang = ?");
    s.bind(1, lang);
    while (s.step())
        out[s.i64(0)] = s.text(1);
    return out;
}

// A key the draft lacks gives the stored value, but a key with an empty text gives that empty
// text: a name the user cleared stays cleared and is not filled in again.
std::string field_or(const ItemDraft* d, const std::string& key, const std::string& stored) {
    if (!d) return stored;
    auto it = d->fields.find(key);
    return it == d->fields.end() ? stored : it->second;
}

// A missing, null or non-string value gives "". row.value(key, "") would throw on a null.
std::string text_of(const json& row, const char* key) {
    const auto it = row.find(key);
    return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

json studio_page_data(Db& c, std::string_view lang, const json& settings,
                      const std::optional<std::string>& guest_url) {
    json data = menu_studio_payload(c, "/items");
    // The page's switches and each listing's place among its category's listings.
    std::map<int64_t, json> by_category;
    // push_back copies the item, so the fields added here must be set before it or the copies
    // under the categories would lack them.
    for (auto& it : data["items"]) {
        it["display_name"] = shown_name(it, lang, true);
        it["price_text"] = util::fmt_money(it["retail_tmt"].get<double>());
        it["has_image"] = !it["image_url"].is_null();
        by_category[it["category_id"].get<int64_t>()].push_back(it);
    }
    for (auto& cat : data["categories"]) {
        cat["display_name"] = shown_name(cat, lang, false);
        // A category without listings gets a null from the map, which becomes an empty array so
        // that the page can loop over it.
        auto list = by_category[cat["id"].get<int64_t>()];
        cat["items"] = list.is_null() ? json::array() : list;
        cat["has_items"] = !cat["items"].empty();
        // Decided by the payload's item_count and not by the nested list, so it is separate from
        // has_items.
        cat["empty"] = cat["item_count"].get<int64_t>() == 0;
    }
    {
        // Names of the unlisted items, fetched with one query for the language and then matched by
        // id.
        std::map<int64_t, std::string> names;
        auto s = c.prepare("SELECT item_id, name FROM menu_item_translation WHERE lang = ?");
        s.bind(1, lang);
        while (s.step())
            names[s.i64(0)] = s.text(1);
        for (auto& it : data["unlisted_items"]) {
            const auto found = names.find(it["id"].get<int64_t>());
            it["display_name"] = found == names.end() ? it["name"] : json(found->second);
        }
    }
    data["has_categories"] = !data["categories"].empty();
    data["has_unlisted"] = !data["unlisted_items"].empty();
    // false, not null, when there is no guest address.
    data["guest_url"] = guest_url ? json(*guest_url) : json(false);
    data["qr_manage_url"] = "/fnb/menu-studio/qr";
    data["preview_url"] = "/fnb/menu-studio/preview";
    data["studio_shop_name"] = settings.value("shop_name", "");
    // The json default lets a stored null through; a string default would throw on it. The etag
    // goes into the logo's address, which therefore changes with the logo.
    const json etag = settings.value("logo_etag", json(nullptr));
    data["shop_logo_url"] = etag.is_string() && !etag.get<std::string>().empty()
                                ? json("/company/logo?kind=screen&v=" + etag.get<std::string>())
                                : json(nullptr);
    data["ccy_label"] = settings.value("currency", "");
    data["menu_languages"] = languages_json();
    return data;
}

// Without `id` the form is for a new item, and without `draft` it is shown for the first time. The
// two are independent: a refused new item has a draft but no id.
json item_form_data(Db& c, std::optional<int64_t> id, std::string_view lang,
                    const ItemDraft* draft) {
    json data = json::object();
    const json item = id ? studio_item_row(c, *id) : json(nullptr);
    data["item"] = item;
    data["is_listed"] = id && c.scalar_i64("SELECT 1 FROM menu_listing WHERE item_id = ?", *id);

    // The values the fields show: the stored ones, or what the refused save had typed.
    const bool stored = item.is_object();
    // Kept as text, because the draft holds text. The options below compare it with the dumped id,
    // so 7 matches "7" whether it was stored or typed.
    const std::string category =
        field_or(draft, "category_id",
                 stored && item["category_id"].is_number() ? item["category_id"].dump() : "");
    // Unlike field_or, a draft never falls back to the stored flag here: browsers send nothing for
    // an unticked box, so a missing key means the user cleared it.
    const auto ticked = [&](const char* key) {
        if (draft) return draft->fields.count(key) > 0 && storage::is_on(draft->fields.at(key));
        return stored && item.value(key, false);
    };
    const std::string preset =
        field_or(draft, "preset", stored ? text_of(item, "menu_image_key") : std::string());
    data["values"] = {
        {"name", field_or(draft, "name", stored ? text_of(item, "name") : "")},
        {"price",
         field_or(draft, "price", stored ? util::fmt_exact(item["retail_tmt"].get<double>()) : "")},
        {"description", field_or(draft, "description", stored ? text_of(item, "description") : "")},
        {"visible_till", ticked("visible_till")},
        {"visible_guest", ticked("visible_guest")},
    };
    // Keyed by the name of the form field. If the draft's error field is "image" too, its message
    // replaces the photo message.
    json errors = json::object();
    if (draft && !draft->photo_message.empty()) errors["image"] = draft->photo_message;
    if (draft && !draft->error_field.empty()) errors[draft->error_field] = draft->message;
    data["errors"] = errors;

    const auto names = category_names(c, lang);
    json cats = studio_categories(c);
    for (auto& cat : cats) {
        const auto found = names.find(cat["id"].get<int64_t>());
        cat["display_name"] = found == names.end() ? cat["name"] : json(found->second);
        // At most the one category whose id equals the chosen text is selected; an unknown id such
        // as "999" selects none.
        cat["selected"] = cat["id"].dump() == category;
    }
    data["categories"] = cats;

    json presets = json::array();
    for (const auto& k : inventory::menu_image_presets())
        presets.push_back({{"key", k},
                           {"path", *inventory::menu_image_preset_path(k)},
                           {"selected", preset == k}});
    data["menu_image_presets"] = presets;
    data["menu_languages"] = languages_json();

    // Each language's inputs with their current texts (and a refusal that names one).
    json rows = json::array();
    const json tr = stored ? item["translations"] : json::object();
    for (const auto& l : menu_languages()) {
        // A language without a translation gives an empty object, so its row is still listed, with
        // empty inputs.
        const json t = tr.contains(l) ? tr[l] : json::object();
        // These are the form's field names, such as translation_name_ru. The same key finds the
        // typed text in the draft and the message in `errors`.
        const std::string kn = "translation_name_" + l, kd = "translation_description_" + l;
        rows.push_back({{"lang", l},
                        {"name", field_or(draft, kn, t.value("name", ""))},
                        {"description", field_or(draft, kd, t.value("description", ""))},
                        {"name_error", errors.value(kn, "")},
                        {"description_error", errors.value(kd, "")}});
    }
    data["translation_rows"] = rows;
    // An existing item posts to its own address, a new one to the collection.
    data["action"] = id ? "/fnb/menu-studio/items/" + std::to_string(*id)
                        : std::string("/fnb/menu-studio/items");
    return data;
}

}  // namespace qm::storefront
