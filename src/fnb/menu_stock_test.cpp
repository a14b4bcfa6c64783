// The menu stock state: badges from ingredients and open checks, the till's warehouse of
// the acting store, the guest cart test, and the words fixed routes keep from slugs.
#include "fnb/menu_stock.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "shop.h"
#include "storage/connection.h"
#include "storage/provision.h"
#include "trade/sales.h"

namespace qm::fnb {
namespace {

using nlohmann::json;

struct MenuStock : test::ShopTest {
    int64_t cat = 0;
    void SetUp() override {
        c().run("INSERT INTO menu_category(name) VALUES('Coffee')");
        cat = c().last_insert_id();
    }
    int64_t item(const std::string& code, const std::string& uom, double price,
                 bool service = false) {
        c().run("INSERT INTO item(code, name, uom, retail_tmt, is_service) VALUES(?,?,?,?,?)", code,
                code, uom, price, int64_t{service});
        return c().last_insert_id();
    }
    int64_t listed(const std::string& code, bool till = true, bool guest = false) {
        const int64_t id = item(code, "pcs", 25);
        c().run(
            "INSERT INTO menu_listing(item_id, category_id, visible_till, visible_guest) "
            "VALUES(?,?,?,?)",
            id, cat, int64_t{till}, int64_t{guest});
        return id;
    }
    void recipe(int64_t item_id, int64_t ing, double qty) {
        c().run("INSERT INTO recipe_line(item_id, ingredient_item_id, qty) VALUES(?,?,?)", item_id,
                ing, qty);
    }
    void lot(int64_t item_id, double qty, bool backorder = false, const std::string& wh = "MAIN") {
        c().run(
            "INSERT INTO lot(item_id, warehouse_id, qty_received, qty_remaining, received_at, "
            "is_backorder) VALUES(?, ?, ?, ?, '2024-01-01', ?)",
            item_id, id_of("warehouse", wh), backorder ? 0.0 : qty, qty, int64_t{backorder});
    }
    int64_t open_line(int64_t item_id, double qty, std::vector<int64_t> mods = {}) {
        c().run("INSERT INTO menu_check(label) VALUES('t')");
        const int64_t check = c().last_insert_id();
        c().run("INSERT INTO check_line(check_id, item_id, qty) VALUES(?,?,?)", check, item_id,
                qty);
        const int64_t line = c().last_insert_id();
        for (int64_t m : mods)
            c().run(
                "INSERT INTO check_line_modifier(check_line_id, modifier_id, label_snapshot) "
                "VALUES(?, ?, 'm')",
                line, m);
        return check;
    }
    json counts(std::string_view audience = "till") {
        return menu_availability(c(), audience)["counts"];
    }
};

// The latte of the house: milk 0.2 l, beans 0.018 kg, one cup; an oat option adds 0.2 l of
// oat milk and replaces the milk.
struct Latte : MenuStock {
    int64_t latte = 0, milk = 0, beans = 0, cup = 0, oat = 0, oat_mod = 0;
    void SetUp() override {
        MenuStock::SetUp();
        latte = listed("LATTE", true, true);
        milk = item("MILK", "l", 0);
        beans = item("BEANS", "kg", 0);
        cup = item("CUP", "pcs", 0);
        oat = item("OAT", "l", 0);
        recipe(latte, milk, 0.2);
        recipe(latte, beans, 0.018);
        recipe(latte, cup, 1);
        c().run("INSERT INTO modifier_group(name) VALUES('Milk')");
        c().run(
            "INSERT INTO modifier(group_id, label, inventory_item_id, inventory_qty, "
            "replaces_item_id) VALUES(?, 'Oat', ?, 0.2, ?)",
            c().last_insert_id(), oat, milk);
        oat_mod = c().last_insert_id();
    }
};

TEST_F(Latte, OpenChecksReserveWhatTheirLinesWillDraw) {
    lot(milk, 1);
    lot(beans, 10);
    lot(cup, 500);
    EXPECT_EQ(counts(), json({{std::to_string(latte), 5}}));
    // Two lattes promised: 0.6 l left makes three more, not two (floor with a tolerance).
    open_line(latte, 2);
    EXPECT_EQ(counts(), json({{std::to_string(latte), 3}}));
    // An oat latte reserves oat milk instead of milk.
    open_line(latte, 1, {oat_mod});
    const auto r = open_check_reservations(c());
    EXPECT_DOUBLE_EQ(r.at(milk), 0.4);
    EXPECT_DOUBLE_EQ(r.at(oat), 0.2);
    EXPECT_DOUBLE_EQ(r.at(cup), 3);
    EXPECT_EQ(r.count(latte), 0u);  // a recipe item draws no stock of its own
    // Voided lines and closed checks promise nothing.
    c().run("UPDATE check_line SET voided = 1");
    EXPECT_EQ(counts(), json({{std::to_string(latte), 5}}));
}

TEST_F(Latte, NoReceiptHistoryMeansNoBadge) {
    // Never received: no badge (not "Out").
    EXPECT_EQ(counts(), json::object());
    lot(beans, 10);
    lot(cup, 500);
    lot(milk, -0.5, true);  // only a placeholder lot of milk
    EXPECT_EQ(counts(), json::object());
    lot(milk, 0.5);  // real receipt, and the placeholder's shortfall nets it to 0
    EXPECT_EQ(counts(), json({{std::to_string(latte), 0}}));
}

TEST_F(Latte, EmptiedLotsStillCountAsReceiptHistory) {
    // A year of deliveries, all used up: the empty lots are read only to know that the
    // ingredient was bought, so a sold-out latte shows "Out", not no badge.
    for (int i = 0; i < 30; ++i)
        lot(milk, 0);
    lot(beans, 10);
    lot(cup, 500);
    EXPECT_EQ(counts(), json({{std::to_string(latte), 0}}));
    const auto state = menu_stock_state(c());
    ASSERT_TRUE(state);
    EXPECT_EQ(state->known.count(milk), 1u);
    EXPECT_EQ(state->on_hand.count(milk), 0u);  // nothing left is nothing on hand
    // A placeholder's hole beside them counts against the next delivery.
    lot(milk, -0.4, true);
    lot(milk, 0.6);
    EXPECT_EQ(counts(), json({{std::to_string(latte), 1}}));
    EXPECT_DOUBLE_EQ(menu_stock_state(c())->on_hand.at(milk), 0.2);
}

TEST_F(Latte, ThresholdDecidesWhichCountsShow) {
    lot(milk, 0.2);
    lot(beans, 10);
    lot(cup, 500);
    const int64_t cake = listed("CAKE");
    lot(cake, 0);  // a received item now at zero
    const std::string l = std::to_string(latte), k = std::to_string(cake);
    struct Case {
        const char* stored;  // nullptr: no row
        int64_t threshold;
        json counts;
    };
    for (const auto& tc : std::vector<Case>{
             {nullptr, 5, {{l, 1}, {k, 0}}},
             {"0", 0, {{k, 0}}},  // quiet mode: only "Out"
             {"7.9", 7, {{l, 1}, {k, 0}}},
             {"-3", 0, {{k, 0}}},
             {"lots", 5, {{l, 1}, {k, 0}}},
         }) {
        c().run("DELETE FROM app_setting WHERE key = 'till_low_stock_threshold'");
        if (tc.stored)
            c().run("INSERT INTO app_setting(key, value) VALUES('till_low_stock_threshold', ?)",
                    tc.stored);
        const json got = menu_availability(c());
        EXPECT_EQ(got["threshold"], tc.threshold) << (tc.stored ? tc.stored : "none");
        EXPECT_EQ(got["counts"], tc.counts) << (tc.stored ? tc.stored : "none");
    }
}

TEST_F(MenuStock, OnlyItemsListedForTheAudienceAreCounted) {
    const int64_t till_only = listed("TILL", true, false);
    const int64_t guest_only = listed("GUEST", false, true);
    const int64_t service = listed("SERVICE", true, true);
    c().run("UPDATE item SET is_service = 1 WHERE id = ?", service);
    for (int64_t id : {till_only, guest_only, service})
        lot(id, 2);
    EXPECT_EQ(counts("till"), json({{std::to_string(till_only), 2}}));
    EXPECT_EQ(counts("guest"), json({{std::to_string(guest_only), 2}}));
    c().run("UPDATE menu_category SET active = 0");
    EXPECT_EQ(counts("till"), json::object());
    EXPECT_THROW(menu_availability(c(), "kitchen"), std::invalid_argument);
}

TEST_F(MenuStock, TheTillSellsFromTheActingStoresWarehouse) {
    const int64_t cake = listed("CAKE");
    lot(cake, 4);  // MAIN, of the first store
    // A second branch with its own warehouse, holding one cake.
    c().run("INSERT INTO store(code, name) VALUES('B2', 'Branch')");
    const int64_t b2 = c().last_insert_id();
    c().run("INSERT INTO warehouse(code, name, store_id) VALUES('B2', 'Branch', ?)", b2);
    lot(cake, 1, false, "B2");
    EXPECT_EQ(trade::till_warehouse_id(c()), id_of("warehouse", "MAIN"));
    EXPECT_EQ(counts(), json({{std::to_string(cake), 4}}));
    c().set_store(b2);
    EXPECT_EQ(trade::till_warehouse_id(c()), id_of("warehouse", "B2"));
    EXPECT_EQ(counts(), json({{std::to_string(cake), 1}}));
    // A store without a warehouse of its own falls back to MAIN.
    c().run("INSERT INTO store(code, name) VALUES('B3', 'Bare')");
    c().set_store(c().last_insert_id());
    EXPECT_EQ(trade::till_warehouse_id(c()), id_of("warehouse", "MAIN"));
}

TEST_F(Latte, GuestCartSharesOneFreeQuantityAcrossItems) {
    const int64_t espresso = listed("ESP", true, true);
    recipe(espresso, beans, 0.018);
    recipe(espresso, cup, 1);
    lot(milk, 5);
    lot(beans, 0.05);  // enough for two drinks
    lot(cup, 500);
    EXPECT_EQ(guest_cart_unavailable_item(c(), {{latte, 1, {}}, {espresso, 1, {}}}), std::nullopt);
    // Three drinks need 0.054 kg of beans: the first item that needed beans is named.
    EXPECT_EQ(guest_cart_unavailable_item(c(), {{latte, 2, {}}, {espresso, 1, {}}}), latte);
    // Open checks hold part of the stock too.
    open_line(espresso, 2);
    EXPECT_EQ(guest_cart_unavailable_item(c(), {{espresso, 1, {}}}), espresso);
    // Oat milk, never received, blocks nothing; the beans the open check holds do.
    EXPECT_EQ(guest_cart_unavailable_item(c(), {{latte, 1, {oat_mod}}}), latte);  // beans short
    c().run("DELETE FROM check_line");
    EXPECT_EQ(guest_cart_unavailable_item(c(), {{latte, 1, {oat_mod}}}), std::nullopt);
}

TEST(PublicSlugs, FixedRouteWordsAreNeverGivenOut) {
    test::TempDir dir;
    storage::Layout layout{true, "", dir.file("companies")};
    std::filesystem::create_directories(layout.companies_dir);
    EXPECT_TRUE(storage::reserved_slug("availability"));
    EXPECT_FALSE(storage::reserved_slug("availability-2"));
    EXPECT_EQ(storage::mint_slug(layout, "Availability"), "availability-2");
    EXPECT_EQ(storage::mint_slug(layout, "Availability Café"), "availability-cafe");

    test::ShopDb shop;
    auto c = shop.connect();
    c.run("UPDATE app_setting SET value = 'Availability' WHERE key = 'shop_name'");
    c.run("DELETE FROM app_setting WHERE key = 'guest_slug'");
    storage::Layout desktop{false, shop.path(), ""};
    EXPECT_EQ(storage::guest_slug(c, desktop, storage::Binding{}, std::nullopt), "availability-2");
}

}  // namespace
}  // namespace qm::fnb
