// The stock reports over real documents: purchases make the lots, sales (and the recipes of
// the sold items) draw them, stores own warehouses. Each case is one of the rules a person
// reading the page relies on: the rate of a young company, the days left and the quantity
// to buy, transfers before purchases, the age buckets, and the ingredients that need care.
#include "reports/stock_reports.h"

#include <gtest/gtest.h>

#include <string>

#include "access/stores.h"
#include "payment_shop.h"
#include "reports/statements.h"
#include "trade/purchases.h"
#include "trade/sales.h"

namespace qm::reports {
namespace {

constexpr const char* kToday = "2026-06-30";

struct StockReportsTest : test::PaymentsTest {
    int64_t supplier = 0, walk_in = 0;

    void SetUp() override {
        supplier = party("Roastery", "S");
        walk_in = id_of("party", "WALK-IN");
    }
    std::string day(int back) {
        return *c().scalar_text("SELECT date(?, '-' || ? || ' days')", kToday, int64_t{back});
    }
    int64_t item(const std::string& code, double price = 10) {
        return in_tx([&] {
            c().run("INSERT INTO item(code, name, uom, retail_tmt) VALUES(?, ?, 'pcs', ?)", code,
                    "Item " + code, price);
            return c().last_insert_id();
        });
    }
    void recipe(int64_t dish, int64_t ingredient, double qty) {
        c().run("INSERT INTO recipe_line(item_id, ingredient_item_id, qty) VALUES(?, ?, ?)", dish,
                ingredient, qty);
    }
    void buy(int64_t item_id, double qty, const std::string& date, int64_t warehouse = 0,
             double cost = 4) {
        trade::NewPurchase p;
        p.supplier_id = supplier;
        p.doc_date = date;
        p.lines.push_back({item_id, warehouse ? warehouse : wh, qty, cost});
        in_tx([&] { trade::create_purchase_in_tx(c(), p, user); });
    }
    void sell(int64_t item_id, double qty, const std::string& date, int64_t warehouse = 0) {
        trade::NewSale s;
        s.customer_id = walk_in;
        s.default_wh_id = warehouse ? warehouse : wh;
        s.lines.push_back({item_id, qty, 10});
        s.payments.push_back({"cash", qty * 10, cash});
        s.doc_date = date;
        trade::create_sale_tx(c(), s, user);
    }
    const ToBuyRow* row_of(const ToBuy& t, int64_t id) {
        for (const auto& r : t.rows)
            if (r.item_id == id) return &r;
        return nullptr;
    }
};

TEST_F(StockReportsTest, AYoungCompanysRateCountsOnlyTheDaysSinceItsFirstSale) {
    const int64_t beans = item("BEANS");
    buy(beans, 10, day(20));
    sell(beans, 10, day(4));  // the first sale, five days ago counting today
    const ToBuy t = compute_to_buy(c(), kToday, 30, 10, 30);
    EXPECT_EQ(t.days_of_data, 5);
    const ToBuyRow* r = row_of(t, beans);
    ASSERT_NE(r, nullptr);
    EXPECT_DOUBLE_EQ(r->sold, 10);
    EXPECT_DOUBLE_EQ(r->per_day, 2);
    // Nothing left: out today, and a month's cover to buy.
    EXPECT_DOUBLE_EQ(r->on_hand, 0);
    EXPECT_DOUBLE_EQ(r->days_left, 0);
    EXPECT_EQ(r->suggest, 60);
    EXPECT_EQ(r->supplier, "Roastery");
    EXPECT_DOUBLE_EQ(r->last_cost, 4);
    EXPECT_EQ(r->last_sold, day(4));
}

TEST_F(StockReportsTest, TheHorizonDecidesWhoIsListedAndTheCoverHowMuchToBuy) {
    const int64_t cups = item("CUPS"), lids = item("LIDS");
    // One a day over a full window of 30 days.
    buy(cups, 42, day(40));
    buy(lids, 39, day(40));
    sell(cups, 30, day(29));
    sell(lids, 30, day(29));
    const ToBuy t = compute_to_buy(c(), kToday, 30, 10, 30);
    EXPECT_EQ(t.days_of_data, 30);
    EXPECT_EQ(row_of(t, cups), nullptr);  // 12 on hand: twelve days left, past the horizon
    const ToBuyRow* r = row_of(t, lids);  // 9 on hand
    ASSERT_NE(r, nullptr);
    EXPECT_DOUBLE_EQ(r->days_left, 9);
    EXPECT_EQ(r->suggest, 21);
    // A wider horizon lists both; the sooner out comes first.
    const ToBuy wide = compute_to_buy(c(), kToday, 30, 15, 30);
    ASSERT_EQ(wide.rows.size(), 2u);
    EXPECT_EQ(wide.rows[0].item_id, lids);
}

TEST_F(StockReportsTest, IngredientsAreBoughtForTheirRecipesAndAnOversoldOneComesFirst) {
    const int64_t milk = item("MILK"), latte = item("LATTE"), sugar = item("SUGAR");
    recipe(latte, milk, 1);
    buy(milk, 2, day(10));
    buy(sugar, 10, day(10));
    sell(sugar, 9, day(9));  // 1 left: out within the horizon
    sell(latte, 5, day(9));  // draws five milk from two: three owed
    const ToBuy t = compute_to_buy(c(), kToday, 30, 10, 30);
    ASSERT_EQ(t.rows.size(), 2u);
    EXPECT_EQ(t.rows[0].item_id, milk);
    EXPECT_DOUBLE_EQ(t.rows[0].on_hand, -3);
    EXPECT_LT(t.rows[0].days_left, 0);
    EXPECT_EQ(t.rows[0].suggest, 18);  // 0.5 a day for 30 days, and the 3 owed
    // The latte itself is never bought.
    EXPECT_EQ(row_of(t, latte), nullptr);
    // The recipe attention page names the milk used below zero.
    const RecipeAttention a = recipe_attention(c());
    ASSERT_EQ(a.negative.size(), 1u);
    EXPECT_EQ(a.negative[0].code, "MILK");
    EXPECT_DOUBLE_EQ(a.negative[0].qty, -3);
}

// Two stores selling beans for ten days with a cover of ten: MAIN sells 20 (2 a day, 20
// required) and keeps 50; NORTH sells everything it had, `north_sold`.
struct TwoStores : StockReportsTest {
    int64_t main_store = 0, north = 0;
    Replenishment plan(double north_sold) {
        main_store = id_of("store", "MAIN");
        const auto made = in_tx([&] {
            return access::create_store_in_tx(c(), user, {"north", "North"});
        });
        north = made.id;
        const int64_t north_wh = id_of("warehouse", made.warehouse_code);
        const int64_t beans = item("BEANS");
        c().run("UPDATE item SET cover_days = 10 WHERE id = ?", beans);
        buy(beans, 70, day(12));
        c().set_store(main_store);
        sell(beans, 20, day(9));
        c().set_store(north);
        buy(beans, north_sold, day(12), north_wh);
        sell(beans, north_sold, day(9), north_wh);
        c().set_store(std::nullopt);
        return compute_replenishment(c(), kToday);
    }
};

TEST_F(TwoStores, TransfersCoverAStoreBeforeAnythingIsBought) {
    const Replenishment p = plan(25);
    EXPECT_EQ(p.days_of_data, 10);
    ASSERT_EQ(p.items.size(), 1u);
    const ReplenishItem& it = p.items[0];
    EXPECT_EQ(it.cover_days, 10);
    ASSERT_EQ(it.transfers.size(), 1u);
    EXPECT_EQ(it.transfers[0].from, main_store);
    EXPECT_EQ(it.transfers[0].to, north);
    EXPECT_EQ(it.transfers[0].qty, 25);
    EXPECT_EQ(it.buy_qty, 0);
    ASSERT_EQ(it.positions.size(), 2u);
    EXPECT_DOUBLE_EQ(it.positions[0].required, 20);
    EXPECT_DOUBLE_EQ(it.positions[1].required, 25);
    EXPECT_DOUBLE_EQ(*it.positions[1].days_cover, 0);
}

TEST_F(TwoStores, WhatNoTransferCanCoverIsBought) {
    const Replenishment p = plan(40);
    ASSERT_EQ(p.items.size(), 1u);
    ASSERT_EQ(p.items[0].transfers.size(), 1u);
    EXPECT_EQ(p.items[0].transfers[0].qty, 30);
    EXPECT_EQ(p.items[0].buy_qty, 10);
    // MAIN gave only its surplus away; nothing held only what it needs.
    EXPECT_TRUE(p.items[0].protected_sources.empty());
}

TEST_F(StockReportsTest, LotsAgeIntoTheirBucketsAndTheThresholdIsInclusive) {
    const int64_t jam = item("JAM"), tea = item("TEA");
    buy(jam, 3, day(90), 0, 5);   // 61_90, and at the threshold of 90
    buy(jam, 2, day(91), 0, 5);   // 91_180
    buy(tea, 4, day(30), 0, 2);   // 0_30
    buy(tea, 1, day(400), 0, 2);  // 181_plus
    const AgedInventory a = aged_inventory(c(), kToday, 90);
    EXPECT_DOUBLE_EQ(a.buckets[0], 8);
    EXPECT_DOUBLE_EQ(a.buckets[2], 15);
    EXPECT_DOUBLE_EQ(a.buckets[3], 10);
    EXPECT_DOUBLE_EQ(a.buckets[4], 2);
    ASSERT_EQ(a.rows.size(), 3u);  // the lots of 90, 91 and 400 days
    EXPECT_EQ(a.rows[0].value_tmt, 15);
    EXPECT_EQ(a.rows[0].age_days, 90);
    ASSERT_EQ(a.item_rows.size(), 2u);
    EXPECT_EQ(a.item_rows[0].item_code, "JAM");
    EXPECT_DOUBLE_EQ(a.item_rows[0].qty[2], 3);
    EXPECT_DOUBLE_EQ(a.item_rows[0].qty[3], 2);
    EXPECT_EQ(a.item_rows[1].oldest_age, 400);
    EXPECT_DOUBLE_EQ(a.col_qty_total, 10);
    EXPECT_DOUBLE_EQ(a.col_val_total, 35);
    // A threshold past every lot lists none of them.
    EXPECT_TRUE(aged_inventory(c(), kToday, 401).rows.empty());
}

TEST_F(StockReportsTest, StockOnHandIsValuedAsTheBalanceSheetValuesIt) {
    const int64_t milk = item("MILK"), latte = item("LATTE"), beans = item("BEANS");
    recipe(latte, milk, 1);
    buy(milk, 2, day(10), 0, 3);
    buy(beans, 5, day(10), 0, 7);
    buy(beans, 4, day(10), id_of("warehouse", "SHOP"), 7);
    sell(latte, 5, day(9));  // milk at -3
    const StockReport all = stock_report(c(), std::nullopt);
    const InventoryValuation v = inventory_valuation(c());
    EXPECT_DOUBLE_EQ(all.total_tmt, v.asset_tmt);
    EXPECT_DOUBLE_EQ(all.total_tmt, 63);
    EXPECT_DOUBLE_EQ(all.backorder_tmt, v.backorder_tmt);
    EXPECT_GT(all.backorder_tmt, 0);
    ASSERT_EQ(all.summary.size(), 2u);
    EXPECT_EQ(all.summary[0].code, "MAIN");
    EXPECT_DOUBLE_EQ(all.summary[0].value_tmt, 35);
    EXPECT_EQ(all.summary[0].n_items, 1);  // the milk owed holds no value
    const StockReport shop = stock_report(c(), id_of("warehouse", "SHOP"));
    ASSERT_EQ(shop.rows.size(), 1u);
    EXPECT_DOUBLE_EQ(shop.total_tmt, 28);
    EXPECT_EQ(shop.summary.size(), 2u);  // every warehouse's summary stays
}

}  // namespace
}  // namespace qm::reports
