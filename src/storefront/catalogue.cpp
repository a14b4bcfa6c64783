#include "storefront/catalogue.h"

#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "fnb/schema.h"

namespace qm::storefront {

using nlohmann::json;
using storage::Db;

namespace {

json opt(const std::optional<std::string>& v) {
    return v ? json(*v) : json(nullptr);
}

// Every active modifier group with its active options, by id, in the shape the till and
// the storefront price and validate against.
std::map<int64_t, json> active_groups(Db& c) {
    std::map<int64_t, json> groups;
    auto g = c.prepare(
        "SELECT id, name, required, min_select, max_select FROM modifier_group WHERE active = 1");
    while (g.step())
        groups[g.i64(0)] = {
            {"id", g.i64(0)},         {"name", g.text(1)},      {"required", g.i64(2) != 0},
            {"min_select", g.i64(3)}, {"max_select", g.i64(4)}, {"modifiers", json::array()}};
    auto m = c.prepare(
        "SELECT id, group_id, label, pricing_mode, price_tmt FROM modifier WHERE active = 1 "
        "ORDER BY group_id, sort_order, id");
    while (m.step()) {
        auto it = groups.find(m.i64(1));
        if (it == groups.end()) continue;
        it->second["modifiers"].push_back({{"id", m.i64(0)},
                                           {"label", m.text(2)},
                                           {"pricing_mode", m.text(3)},
                                           {"price_tmt", m.f64(4)},
                                           {"active", true}});
    }
    return groups;
}

// Item id → its active groups in attachment order.
std::map<int64_t, json> item_groups(Db& c) {
    const auto groups = active_groups(c);
    std::map<int64_t, json> out;
    auto a = c.prepare(
        "SELECT item_id, group_id FROM item_modifier_group ORDER BY item_id, sort_order, "
        "group_id");
    while (a.step()) {
        auto g = groups.find(a.i64(1));
        if (g == groups.end()) continue;
        auto& list = out[a.i64(0)];
        if (list.is_null()) list = json::array();
        list.push_back(g->second);
    }
    return out;
}

}  // namespace

const std::vector<std::string>& menu_image_presets() {
    static const std::vector<std::string> keys = {"latte",
                                                  "cappuccino",
                                                  "espresso",
                                                  "americano",
                                                  "double-espresso",
                                                  "flat-white",
                                                  "raf-coffee",
                                                  "mocha",
                                                  "hot-chocolate",
                                                  "cocoa",
                                                  "black-tea",
                                                  "green-tea",
                                                  "earl-grey",
                                                  "herbal-tea",
                                                  "sea-buckthorn-tea",
                                                  "berry-tea",
                                                  "tashkent-tea",
                                                  "still-water",
                                                  "sparkling-water",
                                                  "cola",
                                                  "orange-juice",
                                                  "apple-juice",
                                                  "iced-americano",
                                                  "iced-latte",
                                                  "classic-lemonade",
                                                  "mors",
                                                  "butter-croissant",
                                                  "chocolate-croissant",
                                                  "cheesecake",
                                                  "medovik",
                                                  "napoleon",
                                                  "brownie",
                                                  "muffin",
                                                  "syrniki",
                                                  "oatmeal",
                                                  "omelette",
                                                  "blini",
                                                  "breakfast-sandwich",
                                                  "chicken-club",
                                                  "chicken-wrap",
                                                  "samsa"};
    return keys;
}

std::optional<std::string> menu_image_preset_path(std::string_view key) {
    const auto& keys = menu_image_presets();
    for (size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] != key) continue;
        // The first four were made as WebP, the rest as JPEG.
        return "/static/img/menu/" + keys[i] + (i < 4 ? ".webp" : ".jpg");
    }
    return std::nullopt;
}

std::optional<std::string> menu_image_url(int64_t item_id, const std::optional<std::string>& key,
                                          const std::optional<std::string>& etag,
                                          std::string_view base) {
    if (etag && !etag->empty()) {
        std::string b(base);
        while (!b.empty() && b.back() == '/')
            b.pop_back();
        return b + "/" + std::to_string(item_id) + "/image?v=" + *etag;
    }
    if (key) return menu_image_preset_path(*key);
    return std::nullopt;
}

const std::vector<std::string>& menu_languages() {
    static const std::vector<std::string> langs = {"tk", "ru", "en"};
    return langs;
}

std::optional<CategoryRef> menu_category_by_name(Db& c, std::string_view name,
                                                 std::optional<int64_t> exclude, bool active_only) {
    const std::string key = fnb::menu_category_key(name);
    auto s = c.prepare(
        "SELECT id, name, active FROM menu_category WHERE id IS NOT ?1 AND (?2 = 0 OR active = 1) "
        "ORDER BY id");
    s.bind(1, exclude);
    s.bind(2, int64_t{active_only});
    while (s.step())
        if (fnb::menu_category_key(s.text(1)) == key)
            return CategoryRef{s.i64(0), s.text(1), s.i64(2) != 0};
    return std::nullopt;
}

const char* menu_audience_column(std::string_view audience) {
    if (audience == "till") return "visible_till";
    if (audience == "guest") return "visible_guest";
    throw std::invalid_argument("audience must be 'till' or 'guest'");
}

bool menu_item_is_listed(Db& c, int64_t item_id, std::string_view audience) {
    const std::string col = menu_audience_column(audience);
    return c
        .scalar_i64(
            "SELECT 1 FROM item i JOIN menu_listing l ON l.item_id = i.id "
            "JOIN menu_category g ON g.id = l.category_id AND g.active = 1 "
            "WHERE i.id = ? AND i.active = 1 AND COALESCE(i.retail_tmt, 0) > 0 AND l." +
                col + " = 1",
            item_id)
        .has_value();
}

bool item_publication_ready(Db& c, int64_t item_id) {
    auto s = c.prepare("SELECT active, COALESCE(is_service, 0) FROM item WHERE id = ?");
    s.bind(1, item_id);
    if (!s.step() || s.i64(0) != 1) return false;
    if (s.i64(1) != 0) return true;
    s.reset();
    if (c.scalar_i64("SELECT 1 FROM recipe_line WHERE item_id = ? AND qty > 0 LIMIT 1", item_id))
        return true;
    return c
        .scalar_i64(
            "SELECT 1 FROM lot WHERE item_id = ? AND qty_received > 0 "
            "AND COALESCE(is_backorder, 0) = 0 LIMIT 1",
            item_id)
        .has_value();
}

json menu_payload(Db& c, std::string_view image_base, std::string_view audience,
                  std::string_view lang_in) {
    const std::string col = menu_audience_column(audience);
    std::string lang;
    for (char ch : lang_in)
        if (ch != ' ' && ch != '\t') lang += static_cast<char>(std::tolower(ch));
    auto groups = item_groups(c);
    json categories = json::array();
    json items = json::array();
    auto s = c.prepare(
        "SELECT i.id, i.code, i.name, i.retail_tmt, COALESCE(i.is_service, 0) AS is_service, "
        "i.menu_image_key, l.category_id, l.description, l.sort_order, l.visible_till, "
        "l.visible_guest, g.name AS category_name, g.sort_order AS category_sort, img.etag, "
        "t.name AS t_name, t.description AS t_description, ct.name AS ct_name "
        "FROM menu_listing l JOIN item i ON i.id = l.item_id "
        "JOIN menu_category g ON g.id = l.category_id AND g.active = 1 "
        "LEFT JOIN item_image img ON img.item_id = i.id "
        "LEFT JOIN menu_item_translation t ON t.item_id = i.id AND t.lang = ?1 "
        "LEFT JOIN menu_category_translation ct ON ct.category_id = g.id AND ct.lang = ?1 "
        "WHERE i.active = 1 AND COALESCE(i.retail_tmt, 0) > 0 AND l." +
        col +
        " = 1 "
        "ORDER BY g.sort_order, g.id, l.sort_order, i.id");
    s.bind(1, lang);
    int64_t last_category = -1;
    while (s.step()) {
        const int64_t id = s.i64(0);
        const int64_t category_id = s.i64(6);
        const bool translated = !s.is_null(14);
        const std::string category_name = s.is_null(16) ? s.text(11) : s.text(16);
        if (category_id != last_category) {
            categories.push_back(
                {{"id", category_id}, {"name", category_name}, {"sort_order", s.i64(12)}});
            last_category = category_id;
        }
        auto g = groups.find(id);
        items.push_back(
            {{"id", id},
             {"item_id", id},
             {"code", s.text(1)},
             {"name", translated ? s.text(14) : s.text(2)},
             {"category_id", category_id},
             {"category", category_name},
             {"description", translated ? s.text(15) : s.text(7)},
             {"sort_order", s.i64(8)},
             {"visible_till", s.i64(9) != 0},
             {"visible_guest", s.i64(10) != 0},
             {"retail_tmt", s.f64(3)},
             {"is_service", s.i64(4) != 0},
             {"image_url", opt(menu_image_url(id, s.opt_text(5), s.opt_text(13), image_base))},
             {"modifier_groups", g == groups.end() ? json::array() : g->second}});
    }
    return {{"categories", std::move(categories)}, {"items", std::move(items)}};
}

json menu_studio_payload(Db& c, std::string_view image_base) {
    json categories = json::array();
    std::map<int64_t, json> cat_tr;
    {
        auto t = c.prepare("SELECT category_id, lang, name FROM menu_category_translation");
        while (t.step())
            cat_tr[t.i64(0)][t.text(1)] = t.text(2);
    }
    {
        auto s = c.prepare(
            "SELECT g.id, g.name, g.sort_order, g.active, "
            "(SELECT COUNT(*) FROM menu_listing l WHERE l.category_id = g.id) AS n "
            "FROM menu_category g WHERE g.active = 1 ORDER BY g.sort_order, g.id");
        while (s.step()) {
            auto tr = cat_tr.find(s.i64(0));
            categories.push_back(
                {{"id", s.i64(0)},
                 {"name", s.text(1)},
                 {"sort_order", s.i64(2)},
                 {"active", s.i64(3) != 0},
                 {"item_count", s.i64(4)},
                 {"translations", tr == cat_tr.end() ? json::object() : tr->second}});
        }
    }
    std::map<int64_t, json> item_tr;
    {
        auto t = c.prepare("SELECT item_id, lang, name, description FROM menu_item_translation");
        while (t.step())
            item_tr[t.i64(0)][t.text(1)] = {{"name", t.text(2)}, {"description", t.text(3)}};
    }
    json items = json::array();
    auto s = c.prepare(
        "SELECT i.id, i.name, i.code, i.uom, COALESCE(i.retail_tmt, 0) AS retail_tmt, "
        "l.category_id, g.name AS category_name, g.sort_order AS category_sort, l.sort_order, "
        "l.visible_guest, l.visible_till, l.description, i.menu_image_key, img.etag, "
        "(SELECT COUNT(*) FROM recipe_line r WHERE r.item_id = i.id) AS recipe_count, "
        "(SELECT COUNT(*) FROM item_modifier_group a WHERE a.item_id = i.id) AS group_count "
        "FROM menu_listing l JOIN item i ON i.id = l.item_id AND i.active = 1 "
        "JOIN menu_category g ON g.id = l.category_id AND g.active = 1 "
        "LEFT JOIN item_image img ON img.item_id = i.id "
        "ORDER BY g.sort_order, g.id, l.sort_order, i.id");
    while (s.step()) {
        const int64_t id = s.i64(0);
        auto tr = item_tr.find(id);
        items.push_back(
            {{"id", id},
             {"item_id", id},
             {"name", s.text(1)},
             {"code", s.text(2)},
             {"uom", opt(s.opt_text(3))},
             {"retail_tmt", s.f64(4)},
             {"category_id", s.i64(5)},
             {"category_name", s.text(6)},
             {"category_sort_order", s.i64(7)},
             {"sort_order", s.i64(8)},
             {"visible_guest", s.i64(9) != 0},
             {"visible_till", s.i64(10) != 0},
             {"description", s.text(11)},
             {"menu_image_key", opt(s.opt_text(12))},
             {"etag", opt(s.opt_text(13))},
             {"recipe_count", s.i64(14)},
             {"modifier_group_count", s.i64(15)},
             {"image_url", opt(menu_image_url(id, s.opt_text(12), s.opt_text(13), image_base))},
             {"translations", tr == item_tr.end() ? json::object() : tr->second}});
    }
    json unlisted = json::array();
    auto u = c.prepare(
        "SELECT id, name, code, uom, COALESCE(retail_tmt, 0), category FROM item i "
        "WHERE active = 1 AND NOT EXISTS(SELECT 1 FROM menu_listing l WHERE l.item_id = i.id) "
        "ORDER BY name COLLATE NOCASE, id");
    while (u.step())
        unlisted.push_back({{"id", u.i64(0)},
                            {"name", u.text(1)},
                            {"code", u.text(2)},
                            {"uom", opt(u.opt_text(3))},
                            {"retail_tmt", u.f64(4)},
                            {"category", opt(u.opt_text(5))}});
    return {{"categories", std::move(categories)},
            {"items", std::move(items)},
            {"unlisted_items", std::move(unlisted)}};
}

}  // namespace qm::storefront
