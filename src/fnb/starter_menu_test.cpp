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

// Runs the starter seed inside a transaction and reads the outcome back with plain SQL, so the
// stored rows are checked as well as the returned count. One fixture starts from a new shop; the
// one derived from it first loads the rows of an older starter menu, after which each case applies
// one change and checks whether the seed adds its own size group or refuses. Looped cases get a
// database of their own, and where the fixture's helpers must read it, its connection is swapped
// in. The last test goes through the web route and checks who may call it.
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
    // Each column ends with a bar and each row with a newline, so "Size|1|1|1|" reads as at least
    // one choice, at most one, required. Milk may be skipped, and up to three extras may be
    // picked.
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
    // The order of the lines is part of the check, and quantities come back as decimals, so one
    // cup reads 1.0.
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
    // A key stored on an item proves nothing about the picture behind it, so each preset is also
    // looked up in the image library.
    for (const auto& it : starter_items())
        EXPECT_TRUE(inventory::menu_image_preset_path(it.preset_key)) << it.preset_key;
    EXPECT_EQ(marker(), "2");
    // The marker written by the first run makes the second create nothing. The total of 85 is the
    // 44 ingredients plus the 41 menu items, so neither kind was doubled.
    EXPECT_EQ(seed(), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM item"), 85);
    EXPECT_EQ(test::books_problems(c()), std::vector<std::string>{});
}

TEST_F(StarterMenu, AShopWhoseDataItCouldMisreadGetsNothing) {
    struct Case {
        const char* name;
        const char* setup;
    };
    // Each case gives one ground for refusal by itself: milk in litres but with a price, milk
    // without a price but in another unit, and an option group that no starter menu made.
    for (const auto& tc : std::vector<Case>{
             {"milk sold",
              "INSERT INTO item(code, name, uom, retail_tmt) VALUES('ING-MILK', 'M', "
              "'l', 3)"},
             {"milk in pieces", "INSERT INTO item(code, name, uom) VALUES('ING-MILK', 'M', 'pcs')"},
             {"own group", "INSERT INTO modifier_group(name) VALUES('Sauces')"},
         }) {
        // A fresh shop per case keeps one setup from causing the next refusal. The local
        // connection hides the fixture's c() inside the loop.
        test::ShopDb shop;
        auto c = shop.connect();
        c.exec(tc.setup);
        const auto before = test::count(c, "SELECT COUNT(*) FROM item");
        EXPECT_EQ(test::in_tx(c, [&] { return seed_sample_fnb_menu(c); }), 0) << tc.name;
        EXPECT_EQ(test::count(c, "SELECT COUNT(*) FROM item"), before) << tc.name;
        // A refusal must leave no marker behind: with one stored, the seed would count as done and
        // the shop could not get the menu later.
        EXPECT_EQ(test::text(c,
                             "SELECT value FROM app_setting WHERE key = "
                             "'quillmar_sample_fnb_catalog_version'"),
                  "<null>")
            << tc.name;
    }
}

// A shop an older starter menu seeded: its latte, cappuccino and espresso with the groups
// Size (absolute prices 20, 25, 30), Milk and Extras.
struct OlderStarterShop : StarterMenu {
    // Also called by hand on databases swapped in by the looped tests, so it writes only through
    // c(). The fixed ids matter: later cases refer to espresso as 103 and to the groups as 1 to 3,
    // and add 104 and group 4 as new rows. No marker is stored, so the seed does not take this
    // shop as done.
    void SetUp() override {
        c().exec(R"(
            INSERT INTO modifier_group(id, name, min_select, max_select, required, sort_order,
                                       active)
                VALUES(1, 'Size', 1, 1, 1, 0, 1), (2, 'Milk', 0, 1, 0, 1, 1),
                      (3, 'Extras', 0, 3, 0, 2, 1);
            INSERT INTO modifier(group_id, label, pricing_mode, price_tmt, active, sort_order)
                VALUES(1, 'Small', 'absolute', 20, 1, 0), (1, 'Medium', 'absolute', 25, 1, 1),
                      (1, 'Large', 'absolute', 30, 1, 2), (2, 'Whole', 'delta', 0, 1, 0),
                      (3, 'Extra shot', 'delta', 5, 1, 0);
            INSERT INTO item(id, code, barcode, name, uom, category, retail_tmt, is_service,
                             active)
                VALUES(101, 'CFE-LATTE', 'CFE-LATTE', 'Latte', 'pcs', 'Coffee', 25, 0, 1),
                      (102, 'CFE-CAPP', 'CFE-CAPP', 'Cappuccino', 'pcs', 'Coffee', 25, 0, 1),
                      (103, 'CFE-ESP', 'CFE-ESP', 'Espresso', 'pcs', 'Coffee', 15, 0, 1);
            INSERT INTO item_modifier_group(item_id, group_id, sort_order)
                VALUES(101, 1, 0), (101, 2, 1), (101, 3, 2), (102, 1, 0), (102, 2, 1),
                      (102, 3, 2), (103, 1, 0), (103, 3, 1);
        )");
    }
    // The pattern matches both "Size" and "Coffee size" but not Milk or Extras. Ordering by group
    // id puts the older group before one the seed adds.
    std::string sizes() {
        return rows(
            "SELECT g.name, m.label, m.pricing_mode, m.price_tmt FROM modifier m JOIN "
            "modifier_group g ON g.id = m.group_id WHERE g.name LIKE '%ize' "
            "ORDER BY g.id, m.sort_order");
    }
    // Lists an item's groups in the order of its own attachments, not of the groups themselves.
    std::string groups_of(const std::string& code) {
        return rows(
            "SELECT g.name FROM item_modifier_group a JOIN modifier_group g ON g.id = "
            "a.group_id JOIN item i ON i.id = a.item_id WHERE i.code = '" +
            code + "' ORDER BY a.sort_order");
    }
};

// Latte and cappuccino both cost 25, so the absolute 20, 25 and 30 turn into 20 - 25 = -5, 0 and
// 30 - 25 = 5, and a small latte still sells for 20.
TEST_F(OlderStarterShop, UntouchedAbsoluteSizesBecomeDeltasAndTheEspressoLosesThem) {
    EXPECT_EQ(seed(), 38);  // the three it had are left as they are
    EXPECT_EQ(sizes(), "Size|Small|delta|-5.0|\nSize|Medium|delta|0.0|\nSize|Large|delta|5.0|\n");
    // Left attached, the converted deltas would price the 15 espresso at 10, 15 or 20, so it keeps
    // only Extras.
    EXPECT_EQ(groups_of("CFE-ESP"), "Extras|\n");
    EXPECT_EQ(groups_of("CFE-LATTE"), "Size|\nMilk|\nExtras|\n");
    // New items use the converted groups; no other group is made.
    EXPECT_EQ(groups_of("CFE-FLAT"), "Size|\nMilk|\nExtras|\n");
    EXPECT_EQ(count("SELECT COUNT(*) FROM modifier_group"), 3);
    EXPECT_EQ(marker(), "2");
    EXPECT_EQ(test::books_problems(c()), std::vector<std::string>{});
}

// Any one of these changes is enough to leave the older sizes absolute: a new size price, a
// renamed drink, or a further item using the size group. The seed still runs, but its new items
// need relative sizes, which come in a separate group.
TEST_F(OlderStarterShop, SizesTheShopChangedStayAndNewItemsGetCoffeeSize) {
    struct Case {
        const char* name;
        const char* change;
    };
    for (const auto& tc : std::vector<Case>{
             {"medium repriced", "UPDATE modifier SET price_tmt = 26 WHERE label = 'Medium'"},
             {"latte renamed", "UPDATE item SET name = 'Our latte' WHERE code = 'CFE-LATTE'"},
             {"americano with milk",
              "INSERT INTO item(id, code, name, uom, category, retail_tmt) VALUES(104, "
              "'CFE-AMER', 'Americano', 'pcs', 'Coffee', 20); INSERT INTO "
              "item_modifier_group(item_id, group_id, sort_order) VALUES(104, 1, 0), (104, 2, 1), "
              "(104, 3, 2)"},
         }) {
        test::ShopDb shop;
        auto db = shop.connect();
        // The local connection hides the member of the same name, hence this->db. After the swap,
        // c() and the query helpers work on this case's shop, which SetUp then fills before the
        // change is applied.
        std::swap(db, this->db);
        SetUp();
        c().exec(tc.change);
        // Read after the change and before the seed, so the expected text holds the shop's own
        // edit, such as Medium at 26.
        const std::string before = sizes();
        EXPECT_GT(seed(), 0) << tc.name;
        EXPECT_EQ(sizes(), before +
                               "Coffee size|Small|delta|-5.0|\nCoffee size|Medium|delta|0.0|"
                               "\nCoffee size|Large|delta|5.0|\n")
            << tc.name;
        // Espresso keeps its Size group here, because the prices in it are still absolute and do
        // not add to its 15.
        EXPECT_EQ(groups_of("CFE-ESP"), "Size|\nExtras|\n") << tc.name;
        // Only the size group is new: Milk and Extras are shared with the older items.
        EXPECT_EQ(groups_of("CFE-FLAT"), "Coffee size|\nMilk|\nExtras|\n") << tc.name;
        EXPECT_EQ(rows("SELECT min_select, max_select, required, sort_order FROM modifier_group "
                       "WHERE name = 'Coffee size'"),
                  "1|1|1|0|\n")
            << tc.name;
        // Swapping back must come before the end of the loop body, where the local connection and
        // then its shop are destroyed. Otherwise the fixture would be left holding a connection to
        // a shop that is gone.
        std::swap(db, this->db);
    }
}

// Unlike the changes above, these break the pattern by which the older groups are recognised:
// latte, cappuccino and espresso sharing one Size, with no milk on the espresso. The seed then
// stops altogether instead of adding a size group.
TEST_F(OlderStarterShop, GroupsNotShapedLikeTheOlderMenuGetNothing) {
    struct Case {
        const char* name;
        const char* change;
    };
    for (const auto& tc : std::vector<Case>{
             {"espresso gone", "DELETE FROM item WHERE code = 'CFE-ESP'"},
             {"espresso with milk",
              "INSERT INTO item_modifier_group(item_id, group_id, sort_order) VALUES(103, 2, 2)"},
             {"two groups named Size",
              "INSERT INTO modifier_group(id, name) VALUES(4, 'Size'); UPDATE "
              "item_modifier_group SET group_id = 4 WHERE item_id = 103 AND group_id = 1"},
         }) {
        test::ShopDb shop;
        auto db = shop.connect();
        std::swap(db, this->db);
        SetUp();
        c().exec(tc.change);
        // Counted after the change, since one case deletes an item before the seed runs.
        const auto items = count("SELECT COUNT(*) FROM item");
        EXPECT_EQ(seed(), 0) << tc.name;
        EXPECT_EQ(count("SELECT COUNT(*) FROM item"), items) << tc.name;
        EXPECT_EQ(marker(), "<null>") << tc.name;
        std::swap(db, this->db);
    }
}

struct StarterMenuRoute : test::SiteTest {};

TEST_F(StarterMenuRoute, TheManagerInstallsItOnceFromTheWelcomePage) {
    auto r = site->post_form("mara", "/fnb/seed-sample-menu", "");
    // Stops the test here on another status, as the next check reads the redirect's target.
    ASSERT_EQ(r->status, 303);
    EXPECT_EQ(r->get_header_value("Location"), "/fnb/modifier-groups");
    EXPECT_TRUE(test::has(html("mara", "/fnb/modifier-groups"), "Added 41 starter menu items"));
    // The outcome of a post is shown on the page loaded after it, so each post is followed by its
    // own page load. The repeat is answered with a message, not an error.
    site->post_form("mara", "/fnb/seed-sample-menu", "");
    EXPECT_TRUE(
        test::has(html("mara", "/fnb/modifier-groups"), "Starter menu is already installed"));
    // The till user is refused by role, whether or not the menu is installed.
    EXPECT_EQ(site->post_form("till", "/fnb/seed-sample-menu", "")->status, 403);
}

}  // namespace
}  // namespace qm::fnb
