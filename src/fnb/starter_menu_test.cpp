// The starter café menu: complete in a new shop, once only, and nothing at all for a shop
// whose own data it could misread.
#include "fnb/starter_menu.h"

#include <gtest/gtest.h>

#include "books.h"
#include "fnb/schema.h"
#include "inventory/item_images.h"
#include "shop.h"
#include "site.h"

namespace qm::fnb {
namespace {

struct StarterMenu : test::ShopTest {
    int64_t seed() {
        return in_tx([&] { return seed_sample_fnb_menu(c()); });
    }
    std::string marker() {
        return text(
            "SELECT value FROM app_setting WHERE key = 'quillmar_sample_fnb_catalog_version'");
    }
};

TEST_F(StarterMenu, ANewShopGetsTheWholeMenuOnce) {
    EXPECT_EQ(seed(), 41);
    EXPECT_EQ(count("SELECT COUNT(*) FROM item WHERE category = 'Ingredients'"), 44);
    EXPECT_EQ(rows("SELECT name, min_select, max_select, required FROM modifier_group ORDER BY "
                   "sort_order"),
              "Size|1|1|1|\nMilk|0|1|0|\nExtras|0|3|0|\n");
    EXPECT_EQ(rows("SELECT name FROM menu_category ORDER BY sort_order"),
              "Breakfast & Snacks|\nCoffee|\nCold Drinks|\nPastries & Desserts|\nTea|\n");
    EXPECT_EQ(count("SELECT COUNT(*) FROM menu_listing WHERE visible_till = 1 AND "
                    "visible_guest = 1"),
              41);
    // An espresso carries no size group: it sells for its own 15.
    EXPECT_EQ(rows("SELECT g.name FROM item_modifier_group a JOIN modifier_group g ON g.id = "
                   "a.group_id JOIN item i ON i.id = a.item_id WHERE i.code = 'CFE-ESP'"),
              "Extras|\n");
    EXPECT_EQ(rows("SELECT x.code, r.qty FROM recipe_line r JOIN item i ON i.id = r.item_id "
                   "JOIN item x ON x.id = r.ingredient_item_id WHERE i.code = 'CFE-LATTE' "
                   "ORDER BY r.sort_order"),
              "ING-BEANS|0.018|\nING-MILK|0.2|\nING-CUP|1.0|\n");
    EXPECT_EQ(text("SELECT t.name FROM menu_item_translation t JOIN item i ON i.id = t.item_id "
                   "WHERE i.code = 'PST-NAPOLEON' AND t.lang = 'ru'"),
              "Торт «Наполеон»");
    EXPECT_EQ(count("SELECT COUNT(*) FROM item WHERE menu_image_key IS NOT NULL"), 41);
    // Every menu item is ready to show and every preset is in the library.
    EXPECT_EQ(count("SELECT COUNT(*) FROM item i WHERE i.retail_tmt > 0 AND NOT EXISTS("
                    "SELECT 1 FROM recipe_line r WHERE r.item_id = i.id)"),
              0);
    for (const auto& it : starter_items())
        EXPECT_TRUE(inventory::menu_image_preset_path(it.preset_key)) << it.preset_key;
    EXPECT_EQ(marker(), "2");
    EXPECT_EQ(seed(), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM item"), 85);
    EXPECT_EQ(test::books_problems(c()), std::vector<std::string>{});
}

TEST_F(StarterMenu, AShopWhoseDataItCouldMisreadGetsNothing) {
    struct Case {
        const char* name;
        const char* setup;
    };
    for (const auto& tc : std::vector<Case>{
             {"milk sold",
              "INSERT INTO item(code, name, uom, retail_tmt) VALUES('ING-MILK', 'M', "
              "'l', 3)"},
             {"milk in pieces", "INSERT INTO item(code, name, uom) VALUES('ING-MILK', 'M', 'pcs')"},
             {"own group", "INSERT INTO modifier_group(name) VALUES('Sauces')"},
         }) {
        test::ShopDb shop;
        auto c = shop.connect();
        c.exec(tc.setup);
        const auto before = test::count(c, "SELECT COUNT(*) FROM item");
        EXPECT_EQ(test::in_tx(c, [&] { return seed_sample_fnb_menu(c); }), 0) << tc.name;
        EXPECT_EQ(test::count(c, "SELECT COUNT(*) FROM item"), before) << tc.name;
        EXPECT_EQ(test::text(c,
                             "SELECT value FROM app_setting WHERE key = "
                             "'quillmar_sample_fnb_catalog_version'"),
                  "<null>")
            << tc.name;
    }
}

struct StarterMenuRoute : test::SiteTest {};

TEST_F(StarterMenuRoute, TheManagerInstallsItOnceFromTheWelcomePage) {
    auto r = site->post_form("mara", "/fnb/seed-sample-menu", "");
    ASSERT_EQ(r->status, 303);
    EXPECT_EQ(r->get_header_value("Location"), "/fnb/modifier-groups");
    EXPECT_TRUE(test::has(html("mara", "/fnb/modifier-groups"), "Added 41 starter menu items"));
    site->post_form("mara", "/fnb/seed-sample-menu", "");
    EXPECT_TRUE(
        test::has(html("mara", "/fnb/modifier-groups"), "Starter menu is already installed"));
    EXPECT_EQ(site->post_form("till", "/fnb/seed-sample-menu", "")->status, 403);
}

}  // namespace
}  // namespace qm::fnb
