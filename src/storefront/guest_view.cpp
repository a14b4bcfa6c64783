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
    json t = json::object();
    for (const char* k :
         {"guest.add", "guest.customize", "guest.cart", "guest.your_order", "guest.cart_empty",
          "guest.choose_required", "guest.item_unavailable", "guest.added_to_cart",
          "guest.increase_quantity", "guest.decrease_quantity", "guest.pull_down_to_close",
          "pos.total", "till.n_left", "till.out", "till.required", "btn.close"})
        t[k] = tr.t(k, lang);
    return t;
}

std::string price_text(double v, const std::string& currency) {
    return util::fmt_money(v) + " " + currency;
}

}  // namespace

json guest_language_context(const std::vector<app::Language>& langs, const GuestPageContext& p) {
    json list = json::array();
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

json guest_menu_page_data(const app::Translations& tr, const std::vector<app::Language>& langs,
                          const json& payload, const GuestPageContext& p) {
    json d = guest_language_context(langs, p);
    const json& shop = payload["shop"];
    const std::string currency = shop.value("currency", "TMT");
    const bool qr = p.surface == GuestSurface::qr_menu;
    const bool preview = p.surface == GuestSurface::preview;
    d["slug"] = p.slug;
    d["public_menu_root"] = p.root;
    d["qr_mode"] = qr;
    d["preview_mode"] = preview;
    d["storefront_mode"] = p.surface == GuestSurface::storefront;
    d["static_version"] = p.static_version;
    d["shop"] = shop;
    d["logo_url"] = p.logo_url.empty() ? json(false) : json(p.logo_url);
    d["google_maps_api_key"] = p.google_maps_api_key;
    d["about_url"] = p.surface == GuestSurface::storefront ? json(p.root + "/about") : json(false);
    d["manifest_url"] = p.surface == GuestSurface::storefront
                            ? json(p.root + "/manifest.webmanifest")
                            : json(false);
    d["worker_url"] =
        p.surface == GuestSurface::storefront ? json(p.root + "/service-worker.js") : json(false);
    d["worker_scope"] = p.root + "/";
    // Home stays inside the installed app's scope ("/g/<slug>/"); the preview has no home.
    d["home_url"] = p.surface == GuestSurface::storefront ? p.root + "/" : p.root;
    d["add_label"] = tr.t("guest.add", p.lang);
    d["show_languages"] = !preview && langs.size() > 1;
    d["page_title"] = shop.value("shop_name", "") + " · " +
                      (qr ? std::string(kQrProduct) : std::string(kGuestProduct));
    d["daypart_label"] = tr.t("guest.daypart_" + shop.value("daypart", "all"), p.lang);
    // Guest orders come later: until then the cart collects, and nothing is sent.
    d["ordering"] = false;
    d["active_order"] = false;

    // Stock badges: sold out at zero, "n left" at or below the threshold.
    std::map<int64_t, double> counts;
    for (const auto& [id, n] : payload["availability"]["counts"].items())
        if (n.is_number()) counts[std::stoll(id)] = n.get<double>();
    auto badge = [&](int64_t id, json& row) {
        const auto it = counts.find(id);
        row["sold_out"] = it != counts.end() && it->second <= 0;
        row["left_text"] =
            it != counts.end() && it->second > 0
                ? json(tr.t("till.n_left", p.lang,
                            {{"n", std::to_string(static_cast<int64_t>(it->second))}}))
                : json(false);
    };

    std::map<int64_t, json> by_category;
    for (const auto& it : payload["items"]) {
        const int64_t id = it["id"].get<int64_t>();
        json row = {{"id", id},
                    {"name", it["name"]},
                    {"description", it["description"]},
                    {"has_description", !it["description"].get<std::string>().empty()},
                    {"price_text", price_text(it["retail_tmt"].get<double>(), currency)},
                    {"image_url", it["image_url"].is_string() ? it["image_url"] : json(false)},
                    {"has_options", !it["modifier_groups"].empty()}};
        badge(id, row);
        by_category[it["category_id"].get<int64_t>()].push_back(std::move(row));
    }
    json categories = json::array();
    for (const auto& cat : payload["categories"]) {
        const int64_t id = cat["id"].get<int64_t>();
        categories.push_back({{"id", id},
                              {"name", cat["name"]},
                              {"anchor", "cat-" + std::to_string(id)},
                              {"items", std::move(by_category[id])}});
    }
    d["categories"] = std::move(categories);
    d["has_categories"] = !d["categories"].empty();

    json featured = json::array();
    for (const auto& it : payload["featured_items"]) {
        json row = {{"id", it["id"]},
                    {"name", it["name"]},
                    {"price_text", price_text(it["retail_tmt"].get<double>(), currency)},
                    {"image_url", it["image_url"].is_string() ? it["image_url"] : json(false)}};
        badge(it["id"].get<int64_t>(), row);
        featured.push_back(std::move(row));
    }
    d["has_featured"] = !featured.empty();
    d["featured"] = std::move(featured);

    if (qr) {
        d["tables"] = payload.value("tables", json::array());
        d["has_tables"] = !d["tables"].empty();
    }
    // What the page's script needs, escaped for a <script> element.
    const json script = {{"root", p.root},
                         {"surface", qr ? "qr" : (preview ? "preview" : "storefront")},
                         {"currency", currency},
                         {"items", payload["items"]},
                         {"availability", payload["availability"]},
                         {"texts", script_texts(tr, p.lang)}};
    d["guest_json"] =
        util::json_for_script(script.dump(-1, ' ', false, json::error_handler_t::replace));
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
    d["about_url"] = false;
    d["page_title"] =
        about.value("shop_name", "") + " · " + tr.t("guest.place_information", p.lang);
    std::vector<std::string> parts;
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
    for (char ch : phone)
        if ((ch >= '0' && ch <= '9') || ch == '+') tel += ch;
    d["tel_url"] = tel.empty() ? json(false) : json("tel:" + tel);
    d["has_hours"] = !about.value("order_open_time", "").empty();
    return d;
}

}  // namespace qm::storefront
