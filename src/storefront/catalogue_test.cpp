// The audience projection of the menu on a small catalogue that has one of each awkward case:
// hidden, unpriced and inactive items, an archived category, a translation with an empty
// description, option groups shared between items and attached out of id order, inactive
// groups and options, photographs by upload and by preset, and texts that need escaping.
#include "storefront/catalogue.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "shop.h"

namespace qm::storefront {
namespace {

using nlohmann::json;

// Inserts rows through small builders that return the new ids, so tests can state expectations
// without assuming id values. Each id is read straight after its insert, before another insert can
// change it.
struct Catalogue : test::ShopTest {
    int64_t category(const std::string& name, int64_t sort, bool active = true) {
        db.run("INSERT INTO menu_category(name, sort_order, active) VALUES(?, ?, ?)", name, sort,
               int64_t{active});
        return db.last_insert_id();
    }
    // Creates the item together with its one listing, whose description is always "About " plus
    // the name; the expected entries rely on that. Without a preset the image key is stored as
    // NULL.
    int64_t item(const std::string& code, const std::string& name, double price, int64_t cat,
                 int64_t sort, bool till, bool guest, const char* preset = nullptr) {
        db.run(
            "INSERT INTO item(code, name, uom, retail_tmt, menu_image_key) VALUES(?, ?, 'pcs', "
            "?, ?)",
            code, name, price,
            preset ? std::optional<std::string>(preset) : std::optional<std::string>());
        // Read before the listing is inserted, since that insert would change the last id.
        const int64_t id = db.last_insert_id();
        db.run(
            "INSERT INTO menu_listing(item_id, category_id, description, sort_order, "
            "visible_till, visible_guest) VALUES(?, ?, ?, ?, ?, ?)",
            id, cat, "About " + name, sort, int64_t{till}, int64_t{guest});
        return id;
    }
    // Every group allows 1 to 2 choices and is required, which is why the expected JSON can spell
    // those values out.
    int64_t group(const std::string& name, bool active = true) {
        db.run(
            "INSERT INTO modifier_group(name, min_select, max_select, required, active) "
            "VALUES(?, 1, 2, 1, ?)",
            name, int64_t{active});
        return db.last_insert_id();
    }
    // The pricing mode is not given here, so the column's default applies; the expected JSON has
    // it as "delta".
    void option(int64_t g, const std::string& label, double price, int64_t sort,
                bool active = true) {
        db.run(
            "INSERT INTO modifier(group_id, label, price_tmt, sort_order, active) VALUES(?, ?, "
            "?, ?, ?)",
            g, label, price, sort, int64_t{active});
    }
    void attach(int64_t item, int64_t g, int64_t sort) {
        db.run("INSERT INTO item_modifier_group(item_id, group_id, sort_order) VALUES(?, ?, ?)",
               item, g, sort);
    }
};

// Sets up all the rows first, then checks the till's menu as a whole and the guest's menu by its
// differences. Rows that must not appear are created beside those that must, so a lost filter
// shows up as an extra entry.
TEST_F(Catalogue, AudienceProjectionOfEveryKindOfListing) {
    const int64_t food = category("Food", 0);
    const int64_t drinks = category("Drinks", 1);
    const int64_t old = category("Old", 2, false);
    const int64_t empty = category("Empty", 3);
    db.run("INSERT INTO menu_category_translation(category_id, lang, name) VALUES(?, 'ru', ?)",
           drinks, "Напитки");
    // Drinks come first through their items' order, not their own ids.
    db.run("UPDATE menu_category SET sort_order = 5 WHERE id = ?", food);
    // Created before the tea but placed after it (sort 1 against 0), so output in id order would
    // fail. Its preset key is a known one and gives a path.
    const int64_t latte = item("LAT", "Latte", 25, drinks, 1, true, true, "latte");
    // Hidden from guests, with a name full of characters to escape and a preset key that leads to
    // no image, so its URL is expected to be null.
    const int64_t tea = item("TEA", "Tea \"green\"\\\n\t", 0.1, drinks, 0, true, false, "nope");
    const int64_t cake = item("CAKE", "Cake", 27.5, food, 0, true, true);
    // These four must be missing from the till's menu for one reason each: not visible to the
    // till, price 0, inactive item, inactive category.
    item("HID", "Hidden", 5, food, 1, false, true);
    item("FREE", "Free", 0, food, 2, true, true);
    const int64_t gone = item("GONE", "Gone", 5, food, 3, true, true);
    db.run("UPDATE item SET active = 0 WHERE id = ?", gone);
    item("ARCH", "Archived", 5, old, 0, true, true);
    (void)empty;
    // The cake has an upload and no preset, so its URL must carry the etag.
    db.run(
        "INSERT INTO item_image(item_id, webp, width, height, etag) VALUES(?, x'00', 1, 1, "
        "'e1')",
        cake);
    // The description is empty but not NULL: the guest must see the empty text, not fall back to
    // "About Latte".
    db.run(
        "INSERT INTO menu_item_translation(item_id, lang, name, description) VALUES(?, 'ru', "
        "?, '')",
        latte, "Латте");
    const int64_t size = group("Size");
    const int64_t milk = group("Milk");
    const int64_t off = group("Retired", false);
    // Large is inserted before Small but sorts after it, so the expected order proves that
    // sort_order decides. Huge is inactive and must not appear.
    option(size, "Large", 5, 1);
    option(size, "Small", 0, 0);
    option(size, "Huge", 9, 2, false);
    option(milk, "Oat", 2.25, 0);
    // An active option in an inactive group; neither it nor its group may reach the latte,
    // although the group is attached below.
    option(off, "Never", 1, 0);
    // Milk goes first although its id is higher than that of Size, which separates attachment
    // order from id order.
    attach(latte, milk, 0);
    attach(latte, size, 1);
    attach(latte, off, 2);
    attach(tea, size, 0);

    const json size_json = R"({"id": 0, "name": "Size", "required": true, "min_select": 1,
        "max_select": 2, "modifiers": [
          {"id": 0, "label": "Small", "pricing_mode": "delta", "price_tmt": 0.0, "active": true},
          {"id": 0, "label": "Large", "pricing_mode": "delta", "price_tmt": 5.0, "active": true}
        ]})"_json;
    // Fills in the group's id and its options' ids from the database. The query steps alongside
    // the JSON list, so the list must hold exactly the active options in sort order.
    auto with_ids = [&](json g, int64_t gid) {
        g["id"] = gid;
        auto s = db.prepare(
            "SELECT id FROM modifier WHERE group_id = ? AND active = 1 ORDER BY sort_order");
        s.bind(1, gid);
        for (auto& mod : g["modifiers"]) {
            s.step();
            mod["id"] = s.i64(0);
        }
        return g;
    };
    json milk_json = with_ids(R"({"name": "Milk", "required": true, "min_select": 1,
        "max_select": 2, "modifiers": [{"label": "Oat", "pricing_mode": "delta",
        "price_tmt": 2.25, "active": true}]})"_json,
                              milk);
    const json sized = with_ids(size_json, size);
    // Builds one expected menu object. The fixture never marks an item as a service, so that flag
    // is fixed to false; "id" and "item_id" carry the same value.
    auto entry = [](int64_t id, const std::string& code, const std::string& name,
                    const std::string& description, int64_t cat, const std::string& cat_name,
                    int64_t sort, bool till, bool guest, double price, json image, json groups) {
        return json{{"id", id},
                    {"item_id", id},
                    {"code", code},
                    {"name", name},
                    {"category_id", cat},
                    {"category", cat_name},
                    {"description", description},
                    {"sort_order", sort},
                    {"visible_till", till},
                    {"visible_guest", guest},
                    {"retail_tmt", price},
                    {"is_service", false},
                    {"image_url", image},
                    {"modifier_groups", groups}};
    };
    const std::string tea_name = "Tea \"green\"\\\n\t";
    // Drinks (sort 1) precede Food (moved to 5) though Food has the lower id. Both items with Size
    // expect the same group object, which covers text shared between items.
    const json till = {
        {"categories",
         {{{"id", drinks}, {"name", "Drinks"}, {"sort_order", 1}},
          {{"id", food}, {"name", "Food"}, {"sort_order", 5}}}},
        {"items",
         {entry(tea, "TEA", tea_name, "About " + tea_name, drinks, "Drinks", 0, true, false, 0.1,
                nullptr, {sized}),
          entry(latte, "LAT", "Latte", "About Latte", drinks, "Drinks", 1, true, true, 25,
                "/static/img/menu/latte.webp", {milk_json, sized}),
          entry(cake, "CAKE", "Cake", "About Cake", food, "Food", 0, true, true, 27.5,
                "/items/" + std::to_string(cake) + "/image?v=e1", json::array())}}};
    EXPECT_EQ(menu_payload(db), till);
    // The answer's text is what the library would print for the same values.
    const std::string text = menu_payload_text(db);
    // Comparing values, as above, would not notice keys out of order or stray blanks. The library
    // prints keys sorted and without blanks, so this comparison does.
    EXPECT_EQ(text, json::parse(text).dump());

    // A guest asking in Russian (in any case, with blanks): the guest's listings, the
    // translated category and name, and the translation's empty description in place of
    // the listing's.
    const json guest = menu_payload(db, "/g/shop/items/", "guest", " RU ");
    // Latte, cake and the item hidden from the till; the tea is for the till only.
    ASSERT_EQ(guest["items"].size(), 3u);
    EXPECT_EQ(guest["items"][2]["name"], "Hidden");
    EXPECT_EQ(guest["categories"], json::parse(R"([{"id": )" + std::to_string(drinks) +
                                               R"(, "name": "Напитки", "sort_order": 1},
        {"id": )" + std::to_string(food) + R"(, "name": "Food", "sort_order": 5}])"));
    EXPECT_EQ(guest["items"][0]["name"], "Латте");
    EXPECT_EQ(guest["items"][0]["base_name"], "Latte");  // for a search by either name
    // An item without a translation has no second name to search by, so the key is absent rather
    // than null.
    EXPECT_FALSE(guest["items"][2].contains("base_name"));
    const std::string ru_text = menu_payload_text(db, "/items", "guest", "ru");
    // Repeated for a translated menu because only there does "base_name" occur, and it has to
    // stand in its sorted place.
    EXPECT_EQ(ru_text, json::parse(ru_text).dump());
    EXPECT_EQ(guest["items"][0]["description"], "");
    EXPECT_EQ(guest["items"][0]["category"], "Напитки");
    // The base was given with a trailing slash, which must not be doubled.
    EXPECT_EQ(guest["items"][1]["image_url"],
              "/g/shop/items/" + std::to_string(cake) + "/image?v=e1");
    // A language without rows shows the canonical texts.
    EXPECT_EQ(menu_payload(db, "/items", "guest", "tk")["items"][0]["name"], "Latte");
    // An unknown audience must raise an error and not quietly fall back to the till's or the
    // guests' menu.
    EXPECT_THROW(menu_payload(db, "/items", "kiosk"), std::invalid_argument);
}

// The answer's text is byte for byte what the JSON library prints for the same values:
// escapes, UTF-8 passed through or replaced where broken, and number layouts.
TEST_F(Catalogue, TextIsWhatTheLibraryPrints) {
    // Neither the slash nor 0x7f is escaped by the library, so both have to come through
    // unchanged.
    const int64_t cat = category("Käse </script> \x7f", 0);
    // Each price aims at a number layout: 0.1 and 0.0001 plain below one, 123456789.125 with a
    // point inside, 25 whole, 1e15 and 1e16 with a positive exponent, 1e-7 and 1.5e-300 with a
    // negative one. All are above zero, so the price filter drops none.
    const struct {
        const char* name;
        double price;
        const char* shown;  // the name read back
    } cases[] = {
        {"Quote \" back \\ nl \n tab \t bell \x07 esc \x1b", 0.1, nullptr},
        {"Çaý, чай, 茶, \xf0\x9f\x8d\xb5", 1e-7, nullptr},
        {"Bad \xff byte", 123456789.125, "Bad \xef\xbf\xbd byte"},
        {"Overlong \xc0\xaf", 1e15, "Overlong \xef\xbf\xbd\xef\xbf\xbd"},
        {"Surrogate \xed\xa0\x80", 1e16, nullptr},
        {"Cut \xe2\x82", 0.0001, nullptr},
        {"Whole", 25, nullptr},
        {"Tiny", 1.5e-300, nullptr},
    };
    // Serves as both the code's suffix and the listing's place, so the menu returns the cases in
    // table order and index i matches in the loop below.
    int64_t sort = 0;
    for (const auto& tc : cases)
        item("C" + std::to_string(sort), tc.name, tc.price, cat, sort, true, true), ++sort;
    const std::string text = menu_payload_text(db);
    const json menu = json::parse(text);
    EXPECT_EQ(text, menu.dump());
    EXPECT_EQ(menu["categories"][0]["name"], "Käse </script> \x7f");
    ASSERT_EQ(menu["items"].size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        // Exact equality is intended: the shortest digits must read back as the very same double,
        // even for 1.5e-300.
        EXPECT_EQ(menu["items"][i]["retail_tmt"].get<double>(), cases[i].price) << i;
        // Set for two of the broken texts, where the replacement is spelled out: the overlong pair
        // becomes two replacement characters, one per byte. The remaining names rest on the
        // comparison with dump() and the two checks below.
        if (cases[i].shown) {
            EXPECT_EQ(menu["items"][i]["name"], cases[i].shown) << i;
        }
    }
    // Escaped and multi-byte texts must survive the round trip unchanged, which a matching dump
    // alone would not show.
    EXPECT_EQ(menu["items"][0]["name"], cases[0].name);
    EXPECT_EQ(menu["items"][1]["name"], cases[1].name);
}

}  // namespace
}  // namespace qm::storefront
