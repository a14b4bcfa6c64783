/*
 * Turns a loaded catalogue, the shop's settings and the translations into the JSON from which the
 * guest pages are rendered; it reads no database itself. The menu page and the about page both
 * start from the same language context and add their own values. One builder serves the
 * storefront, the QR menu and the staff preview, with p.surface choosing what each may offer. The
 * menu goes out twice: as rows grouped by category for the markup, and as one escaped JSON text
 * for the page's script.
 */
#include "storefront/guest_view.h"

#include <map>
#include <nlohmann/json.hpp>

#include "storefront/guest.h"
#include "util/money.h"
#include "util/text.h"

namespace qm::storefront {

using nlohmann::json;

namespace {

// The texts the page's script shows (the options sheet, the cart, the badges).
json script_texts(const app::Translations& tr, const std::string& lang) {
    // The result is keyed by the translation keys themselves, so a text the script newly asks for
    // must be added to this list too.
    json t = json::object();
    for (const char* k :
         {"guest.add", "guest.customize", "guest.cart", "guest.your_order", "guest.cart_empty",
          "guest.choose_required", "guest.item_unavailable", "guest.added_to_cart",
          "guest.increase_quantity", "guest.decrease_quantity", "guest.pull_down_to_close",
          "pos.total", "till.n_left", "till.out", "till.required", "btn.close",
          // the checkout (guest_checkout.js)
          "guest.name", "guest.phone", "guest.address", "guest.pickup", "guest.delivery",
          "guest.place_order", "guest.placing", "guest.order_error", "guest.name_required",
          "guest.phone_required", "guest.address_required", "guest.location_required",
          "guest.delivery_out_of_zone", "guest.orders_paused", "guest.table",
          "guest.no_table_available", "guest.use_my_location", "guest.location_selected",
          "guest.location_unavailable", "identity.saved_addresses"})
        t[k] = tr.t(k, lang);
    return t;
}

std::string price_text(double v, const std::string& currency) {
    return util::fmt_money(v) + " " + currency;
}

}  // namespace

json guest_language_context(const std::vector<app::Language>& langs, const GuestPageContext& p) {
    json list = json::array();
    // The direction is taken from the language that matches p.lang. If none matches, no entry is
    // active and the page stays left to right.
    bool rtl = false;
    for (const auto& l : langs) {
        const bool active = l.code == p.lang;
        if (active) rtl = l.rtl;
        list.push_back(
            {{"code", l.code}, {"name", l.name}, {"short", l.short_label}, {"active", active}});
    }
    const bool qr = p.surface == GuestSurface::qr_menu;
    return {{"GUEST_LANGUAGES", list},
            {"guest_language_action", p.root + "/language"},
            {"guest_language_product", qr ? kQrProduct : kGuestProduct},
            {"guest_language_return_to", p.return_to},
            {"language_chosen", p.language_chosen},
            {"lang", p.lang},
            {"rtl", rtl},
            {"dir", rtl ? "rtl" : "ltr"}};
}

// Works for all three surfaces. Links a surface lacks are given as false and not left out, so the
// template finds the same keys each time; only the table list is left to the QR menu.
json guest_menu_page_data(const app::Translations& tr, const std::vector<app::Language>& langs,
                          const GuestCatalogue& cat, const json& settings, const json& tables,
                          const GuestPageContext& p) {
    json d = guest_language_context(langs, p);
    // A copy, because the daypart is added to it and the caller's settings are const.
    json shop = settings;
    shop["daypart"] = cat.daypart;
    const std::string currency = shop.value("currency", "TMT");
    const bool qr = p.surface == GuestSurface::qr_menu;
    const bool preview = p.surface == GuestSurface::preview;
    const bool storefront = p.surface == GuestSurface::storefront;
    d["slug"] = p.slug;
    d["public_menu_root"] = p.root;
    d["qr_mode"] = qr;
    d["preview_mode"] = preview;
    d["storefront_mode"] = storefront;
    d["static_version"] = p.static_version;
    d["logo_url"] = p.logo_url.empty() ? json(false) : json(p.logo_url);
    d["google_maps_api_key"] = p.google_maps_api_key;
    d["about_url"] = storefront ? json(p.root + "/about") : json(false);
    d["manifest_url"] = storefront ? json(p.root + "/manifest.webmanifest") : json(false);
    d["worker_url"] = storefront ? json(p.root + "/service-worker.js") : json(false);
    d["worker_scope"] = p.root + "/";
    // Home stays inside the installed app's scope ("/g/<slug>/"); the preview has no home.
    d["home_url"] = storefront ? p.root + "/" : p.root;
    d["add_label"] = tr.t("guest.add", p.lang);
    // A choice of one language is no choice, and the preview never offers the switch.
    d["show_languages"] = !preview && langs.size() > 1;
    d["page_title"] = shop.value("shop_name", "") + " · " +
                      (qr ? std::string(kQrProduct) : std::string(kGuestProduct));
    d["daypart_label"] = tr.t("guest.daypart_" + cat.daypart, p.lang);
    // The preview shows the cart but never sends an order.
    d["ordering"] = !preview && settings.value("accepting_orders", false);
    d["active_order"] = false;
    // The currency and the page title were read from shop above; after this move it must not be
    // used again.
    d["shop"] = std::move(shop);

    // Stock badges: sold out at zero, "n left" at or below the threshold.
    auto row_of = [&](const MenuItemBrief& it) {
        json row = {{"id", it.id},
                    {"name", it.name},
                    {"price_text", price_text(it.retail, currency)},
                    {"image_url", it.image_url ? json(*it.image_url) : json(false)}};
        // An item without a count gets no badge: it is neither sold out nor nearly so. A count of
        // 0 or less marks it sold out, and a count of 3 gives the "n left" text with 3. No
        // threshold is compared here, so each positive count in cat.counts produces the text.
        const auto n = cat.counts.find(it.id);
        row["sold_out"] = n != cat.counts.end() && n->second <= 0;
        row["left_text"] =
            n != cat.counts.end() && n->second > 0
                ? json(tr.t("till.n_left", p.lang,
                            {{"n", std::to_string(static_cast<int64_t>(n->second))}}))
                : json(false);
        return row;
    };
    std::map<int64_t, json> by_category;
    for (const auto& it : cat.menu.items) {
        json row = row_of(it);
        row["has_description"] = !it.description.empty();
        row["description"] = it.description;
        row["has_options"] = !it.group_ids.empty();
        // The first access to a category creates a null value, which push_back turns into an
        // array. Items keep the catalogue's order within their category.
        by_category[it.category_id].push_back(std::move(row));
    }
    json categories = json::array();
    for (const auto& c : cat.menu.categories)
        categories.push_back({{"id", c.id},
                              {"name", c.name},
                              {"anchor", "cat-" + std::to_string(c.id)},
                              {"items", std::move(by_category[c.id])}});
    d["has_categories"] = !categories.empty();
    d["categories"] = std::move(categories);
    json featured = json::array();
    // cat.featured holds positions in cat.menu.items, not item ids, so the two must come from the
    // same catalogue.
    for (const size_t i : cat.featured)
        featured.push_back(row_of(cat.menu.items[i]));
    d["has_featured"] = !featured.empty();
    d["featured"] = std::move(featured);
    if (qr) {
        d["tables"] = tables;
        d["has_tables"] = !tables.empty();
    }

    // What the page's script needs, escaped for a <script> element: each item's price, photo
    // and option groups by id, each group once (a menu's items share a few groups).
    json counts = json::object();
    for (const auto& [id, n] : cat.counts)
        counts[std::to_string(id)] = n;
    json items = json::array();
    for (const auto& it : cat.menu.items)
        items.push_back({{"id", it.id},
                         {"name", it.name},
                         {"description", it.description},
                         {"retail_tmt", it.retail},
                         {"image_url", it.image_url ? json(*it.image_url) : json(nullptr)},
                         {"groups", it.group_ids}});
    const json head = {{"root", p.root},
                       {"surface", qr ? "qr" : (preview ? "preview" : "storefront")},
                       {"currency", currency},
                       {"availability", {{"counts", counts}}},
                       {"items", std::move(items)},
                       {"texts", script_texts(tr, p.lang)}};
    // Invalid UTF-8 in merchant text is replaced here; by default dump() would throw and the whole
    // page would fail.
    std::string script = head.dump(-1, ' ', false, json::error_handler_t::replace);
    // The groups are already JSON text, so they are appended without parsing. Dropping the final
    // brace reopens the object: {"root":"/g/shop"} becomes {"root":"/g/shop","groups":{"7":...}}.
    // The leading comma is valid because head always has members, and each group's text must be
    // valid JSON.
    script.pop_back();
    script += ",\"groups\":{";
    bool first = true;
    for (const auto& [id, text] : cat.menu.groups) {
        if (!first) script += ',';
        first = false;
        script += '"';
        script += std::to_string(id);
        script += "\":";
        script += text;
    }
    // The first brace closes the groups and the second the object reopened above.
    script += "}}";
    // Escaping comes last, over the joined text, so that it covers the appended groups as well as
    // the head.
    d["guest_json"] = util::json_for_script(script);
    return d;
}

json guest_about_page_data(const app::Translations& tr, const std::vector<app::Language>& langs,
                           const json& about, const GuestPageContext& p) {
    json d = guest_language_context(langs, p);
    d["slug"] = p.slug;
    d["public_menu_root"] = p.root;
    d["static_version"] = p.static_version;
    d["shop"] = about;
    d["logo_url"] = p.logo_url.empty() ? json(false) : json(p.logo_url);
    d["show_languages"] = langs.size() > 1;
    d["home_url"] = p.root + "/";
    // This is the about page itself, so it gets no link to itself.
    d["about_url"] = false;
    d["page_title"] =
        about.value("shop_name", "") + " · " + tr.t("guest.place_information", p.lang);
    std::vector<std::string> parts;
    // Blank parts are skipped, so a shop with only a city gets no stray comma.
    for (const char* k : {"shop_address", "shop_city"})
        if (auto v = util::trim(about.value(k, "")); !v.empty()) parts.push_back(v);
    d["address"] = util::join(parts, ", ");
    d["has_address"] = !d["address"].get<std::string>().empty();
    d["maps_url"] = d["has_address"].get<bool>()
                        ? json("https://www.google.com/maps/search/?api=1&query=" +
                               util::url_encode(d["address"].get<std::string>()))
                        : json(false);
    const std::string phone = about.value("shop_phone", "");
    d["phone"] = phone;
    std::string tel;
    // Keeps digits and plus signs only: "+1 (23) 45-67" is shown as written but dials "+1234567".
    // A phone text without any of them gives no link.
    for (char ch : phone)
        if ((ch >= '0' && ch <= '9') || ch == '+') tel += ch;
    d["tel_url"] = tel.empty() ? json(false) : json("tel:" + tel);
    // The opening time alone decides whether hours are shown.
    d["has_hours"] = !about.value("order_open_time", "").empty();
    return d;
}

}  // namespace qm::storefront
