// Lots and FIFO costing: the draw order, backorder placeholders and their absorption, the
// cost look-ups, the cost correction (domain and route), the return of drawn units, the
// database guard and two writers drawing at once. After every scenario the books must
// agree with the lots: 1300 = value of lots with stock, 2300 = value of placeholder holes,
// and every document's pairs balance.
#include "inventory/lots.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <latch>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "money/books_check.h"
#include "money/currency.h"
#include "money/ledger.h"
#include "shop.h"
#include "site.h"
#include "storage/connection.h"
#include "storage/provision.h"
#include "storage/schema.h"
#include "storage/settings.h"
#include "util/errors.h"
#include "util/password.h"
#include "util/text.h"

using namespace qm;
using inventory::Alloc;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// NaN fails ordinary comparisons, so a check such as `qty <= 0` alone would let it pass. Both
// constants feed the refusal tests below.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

using test::real;

// The two lot equalities and the balance of every document, spelled out because they are
// what these tests are about; then every rule of the books checker, but those a test breaks
// on purpose (old data it sets up).
void expect_books_match_lots(storage::Db& c, const std::string& where,
                             const std::set<std::string>& tolerated = {}) {
    // 1300 is read as debit minus credit because it is a stock account. COALESCE turns the NULL
    // that SUM gives over no rows into 0, so an empty shop passes. The tolerance covers rounding
    // in sums of doubles.
    EXPECT_NEAR(real(c,
                     "SELECT COALESCE(SUM(debit_tmt - credit_tmt), 0) FROM gl_entry "
                     "WHERE coa_code = '1300'"),
                real(c,
                     "SELECT COALESCE(SUM(qty_remaining * unit_cost_tmt), 0) FROM lot "
                     "WHERE qty_remaining > 0"),
                1e-6)
        << where << ": 1300 against the lots with stock";
    // The mirror case: 2300 is a liability, so credit minus debit, and the negative quantity of a
    // hole is flipped. A hole of -0.2 at 50 must stand at 10 here.
    EXPECT_NEAR(real(c,
                     "SELECT COALESCE(SUM(credit_tmt - debit_tmt), 0) FROM gl_entry "
                     "WHERE coa_code = '2300'"),
                real(c,
                     "SELECT COALESCE(SUM(-qty_remaining * unit_cost_tmt), 0) FROM lot "
                     "WHERE is_backorder = 1 AND qty_remaining < 0"),
                1e-6)
        << where << ": 2300 against the placeholder holes";
    // A document is one (source_table, source_id) pair, however many entries it has. It must
    // balance in each currency on its own, so a difference in one cannot be hidden by the other.
    EXPECT_EQ(c.scalar_i64("SELECT COUNT(*) FROM (SELECT 1 FROM gl_entry "
                           "GROUP BY source_table, source_id "
                           "HAVING ABS(SUM(debit_tmt - credit_tmt)) > 1e-6 "
                           "OR ABS(SUM(debit_usd - credit_usd)) > 1e-6)"),
              0)
        << where << ": unbalanced documents";
    // ADD_FAILURE does not stop the test, so one run reports each broken rule that is not
    // tolerated. The match is on the rule's name, whichever row broke it.
    for (const auto& v : money::check_books(c))
        if (!tolerated.count(v.rule)) ADD_FAILURE() << where << ": " << v.rule << " " << v.detail;
}

using test::refusal;

// A shop with its chart, warehouses and administrator.
struct Lots : test::ShopTest {
    // These initialisers already query the database, so the shop has to be open once the base
    // class is constructed. `docs` counts the sales made and feeds both document numbers and
    // recipe item names.
    int64_t wh = id_of("warehouse", "MAIN"), wh2 = id_of("warehouse", "SHOP"),
            user = *c().scalar_i64("SELECT id FROM app_user WHERE username = ?", test::kShopAdmin),
            docs = 0;
    // Read by TearDown, so a test that leaves such data behind must fill it before its body ends.
    // The two lot equalities and the document balance are checked whatever it holds.
    std::set<std::string> tolerated;  // checker rules the test's old data breaks on purpose

    // googletest also runs this after a failed ASSERT in the body, so an early exit may add book
    // mismatches to the output. The first failure is the one to look at.
    void TearDown() override { expect_books_match_lots(c(), "at the end", tolerated); }
    // Posts by hand the pair that a real document would have posted, for tests that change lots
    // without going through `sell` or `absorb`. Without it the equalities in TearDown would fail.
    void post(const char* source, int64_t id, const char* dr, const char* cr, double amount) {
        in_tx([&] { money::post_gl(c(), "2026-03-10", source, id, dr, cr, amount, "test"); });
    }
    int64_t item(const std::string& name, bool service = false) {
        // Code and name both derive from `name`, so tests that loop over cases pass a different
        // text each time and get an item of their own.
        c().run("INSERT INTO item(code, name, uom, is_service) VALUES(?, ?, 'pcs', ?)", "T-" + name,
                name, service ? 1 : 0);
        return c().last_insert_id();
    }
    // A receipt, with the pair its purchase would post.
    int64_t receive(int64_t item_id, double qty, double cost, const std::string& day,
                    int64_t in_wh = 0, double fx = 1) {
        // The lot and its pair are written in one transaction, so 1300 rises by exactly the value
        // the lot adds. Open holes are left alone: a test that wants them filled calls `absorb`
        // afterwards.
        return in_tx([&] {
            inventory::NewLot n;
            n.item_id = item_id;
            n.warehouse_id = in_wh ? in_wh : wh;
            n.qty = qty;
            n.unit_cost_tmt = cost;
            // The rate is base currency per secondary unit: 10 at a rate of 25 gives 0.4. A rate
            // of 0 means none, and the guard avoids dividing by it.
            n.unit_cost_usd = fx > 0 ? cost / fx : cost;
            n.fx_rate = fx;
            n.received_at = day;
            const int64_t id = inventory::create_lot_in_tx(c(), n);
            // The lot id serves as the purchase's document id. `absorb` posts under the same id,
            // so receipt and absorption form one document in the balance check.
            money::post_gl(c(), day, "purchase", id, "1300", "9999", qty * cost, "receipt");
            return id;
        });
    }
    int64_t sale_line(int64_t item_id) {
        char no[32];
        // Incremented before use, so the first sale is 0001. The cast matches %lld, since int64_t
        // need not be long long.
        std::snprintf(no, sizeof no, "S-20260310-%04lld", static_cast<long long>(++docs));
        c().run("INSERT INTO sale(doc_no, doc_date) VALUES(?, '2026-03-10')", no);
        const int64_t sale = c().last_insert_id();
        // The quantity on the line is 1 whatever the test then draws. The tests compare costs and
        // allocations, which come from the draw, not from this column.
        c().run("INSERT INTO sale_line(sale_id, item_id, warehouse_id, qty) VALUES(?, ?, ?, 1)",
                sale, item_id, wh);
        return c().last_insert_id();
    }
    int64_t sale_of(int64_t line) {
        return *c().scalar_i64("SELECT sale_id FROM sale_line WHERE id = ?", line);
    }
    // The cost a draw gave, stored on the line and its sale as the sale transaction does.
    void record_cost(int64_t line, double cost, double cost_usd, double shortfall = 0) {
        // Added to what is there rather than set, so several draws for one line would add up, as
        // happens when a recipe has several ingredients.
        c().run(
            "UPDATE sale_line SET line_cogs_tmt = line_cogs_tmt + ?, line_cogs_usd = "
            "line_cogs_usd + ? WHERE id = ?",
            cost, cost_usd, line);
        // The shortfall is a part of cogs_tmt, not an extra: a recipe draw costing 15 with 10 of
        // it short stores 15 and 10.
        c().run(
            "UPDATE sale SET cogs_tmt = cogs_tmt + ?, cogs_usd = cogs_usd + ?, "
            "shortfall_cogs_tmt = shortfall_cogs_tmt + ? WHERE id = ?",
            cost, cost_usd, shortfall, sale_of(line));
    }
    // An own-stock sale line with its COGS pair.
    inventory::Draw sell(int64_t item_id, double qty, int64_t* line_out = nullptr) {
        // Order matters: the line must exist before the draw that records allocations against it,
        // and the draw must come before the posting that needs its cost. If any step throws, the
        // transaction takes the rest back.
        return in_tx([&] {
            const int64_t line = sale_line(item_id);
            if (line_out) *line_out = line;
            auto d = inventory::fifo_draw_for_sale_line_in_tx(c(), line, item_id, wh, qty);
            record_cost(line, d.cost_tmt, d.cost_usd);
            // The cost covers just the units found in lots, so 1300 falls by what the lots lost.
            // An own-stock shortfall is reported in the result and digs no placeholder.
            money::post_gl(c(), "2026-03-10", "sale", sale_of(line), "5000", "1300", d.cost_tmt,
                           "COGS");
            return d;
        });
    }
    // A recipe sale line drawing one ingredient, with the sale's two COGS pairs.
    inventory::IngredientDraw sell_recipe(int64_t ingredient, double qty,
                                          int64_t* line_out = nullptr) {
        return in_tx([&] {
            // `docs` is read here before sale_line increments it, so the first recipe item is
            // latte-0 and each later sale gets a new name. The line sells this recipe item, while
            // the draw below takes the ingredient.
            const int64_t line = sale_line(item("latte-" + std::to_string(docs)));
            if (line_out) *line_out = line;
            auto d = inventory::draw_ingredient_in_tx(c(), line, ingredient, wh, qty);
            record_cost(line, d.cost_tmt, d.cost_usd, d.shortfall_tmt);
            const int64_t sale = sale_of(line);
            // The cost is split by where it came from. With a cost of 15 and a shortfall of 10, 5
            // leaves 1300 for units that were in a lot and 10 goes to 2300 for units still owed.
            money::post_gl(c(), "2026-03-10", "sale", sale, "5000", "1300",
                           d.cost_tmt - d.shortfall_tmt, "COGS");
            money::post_gl(c(), "2026-03-10", "sale", sale, "5000", "2300", d.shortfall_tmt,
                           "COGS (shortfall)");
            return d;
        });
    }
    // The purchase's pairs for what a new lot absorbed.
    inventory::AbsorbResult absorb(int64_t lot) {
        // A transaction apart from the receipt. The books agree with the lots between the two as
        // well, since the new lot is then still whole and the hole still open.
        return in_tx([&] {
            auto r = inventory::absorb_backorders_in_tx(c(), lot, user);
            // The liability is cleared at the hole's own cost, the amount 2300 was credited with
            // when the hole was dug. Using the new lot's cost here would leave a remainder on 2300
            // with no hole behind it.
            money::post_gl(c(), "2026-03-10", "purchase", lot, "2300", "1300", r.liability_tmt,
                           "absorbed");
            // What the units really cost against what was booked for them. For 0.2 units dug at 50
            // and bought at 60 that is 12 - 10 = 2: 1300 is credited 10 above and 2 here, the 12
            // that left the new lot.
            const double variance = r.cost_tmt - r.liability_tmt;
            if (variance > 0)
                money::post_gl(c(), "2026-03-10", "purchase", lot, "5000", "1300", variance, "var");
            // A cheaper purchase reverses the pair and passes a positive amount. Dug at 50 and
            // bought at 40, 0.2 units give 8 - 10 = -2: 1300 is credited 10 and debited 2, a net
            // 8.
            if (variance < 0)
                money::post_gl(c(), "2026-03-10", "purchase", lot, "1300", "5000", -variance,
                               "var");
            return r;
        });
    }
    double qty_of(int64_t lot) {
        return real(c(), "SELECT qty_remaining FROM lot WHERE id = " + std::to_string(lot));
    }
    double cost_of(int64_t lot) {
        return real(c(), "SELECT unit_cost_tmt FROM lot WHERE id = " + std::to_string(lot));
    }
    std::vector<Alloc> allocs_of(int64_t line) {
        // Ordered by id, the rows come back in the order they were drawn, so tests can compare
        // them with the expected lots position by position.
        std::vector<Alloc> out;
        auto st = c().prepare(
            "SELECT lot_id, qty, unit_cost_tmt, unit_cost_usd FROM sale_lot_alloc WHERE "
            "sale_line_id = ? ORDER BY id");
        st.bind(1, line);
        // The four columns must follow the order of Alloc's first members. Its item and warehouse
        // are not filled, so these rows are for comparing, not for giving units back.
        while (st.step())
            out.push_back({st.i64(0), st.f64(1), st.f64(2), st.f64(3)});
        return out;
    }
    // An ordinary lot below zero, as older versions left them (the guard forbids making one).
    int64_t legacy_negative_lot(int64_t item_id, double qty, double cost) {
        // Goes in flagged as a placeholder, because the guard accepts a negative quantity there.
        // The flag is cleared by a separate update that leaves the quantity alone; doing both in
        // one insert would be refused.
        c().run(
            "INSERT INTO lot(item_id, warehouse_id, qty_received, qty_remaining, unit_cost_tmt, "
            "received_at, "
            "is_backorder) VALUES(?, ?, 0, ?, ?, '2025-12-01', 1)",
            item_id, wh, qty, cost);
        const int64_t id = c().last_insert_id();
        c().run("UPDATE lot SET is_backorder = 0 WHERE id = ?", id);
        return id;
    }
};

}  // namespace

// The cases share one database, and each uses its own item so that lots of one case cannot be
// drawn by another.
TEST_F(Lots, FifoDrawsTheOldestDateFirstAndSameDayLotsInEntryOrder) {
    struct In {
        const char* day;
        double qty, cost;
    };
    // The second case traced: 12 units take 5 at 10 and 5 at 12, both dated 1 March, then 2 at 20
    // from 2 March, although that lot was entered first. That is 50 + 60 + 40 = 150.
    struct Case {
        const char* what;
        std::vector<In> lots;  // in entry order
        double before;         // drawn by an earlier sale
        double qty;
        std::vector<std::pair<int, double>> drawn;  // (index in `lots`, quantity)
        double cogs, shortfall;
    } cases[] = {
        {"same day: entry order",
         {{"2026-03-01", 5, 10}, {"2026-03-01", 5, 12}},
         0,
         7,
         {{0, 5}, {1, 2}},
         74,
         0},
        {"an older date first, whatever the entry order",
         {{"2026-03-02", 5, 20}, {"2026-03-01", 5, 10}, {"2026-03-01", 5, 12}},
         0,
         12,
         {{1, 5}, {2, 5}, {0, 2}},
         150,
         0},
        {"an exhausted lot is no candidate",
         {{"2026-03-01", 2, 10}, {"2026-03-03", 3, 11}},
         2,
         2,
         {{1, 2}},
         22,
         0},
        {"short: all there is, the rest reported", {{"2026-03-01", 2, 10}}, 0, 3, {{0, 2}}, 20, 1},
        {"nothing asked, nothing drawn", {{"2026-03-01", 2, 10}}, 0, 0, {}, 0, 0},
    };
    for (const auto& k : cases) {
        const int64_t it = item(k.what);
        // Runs parallel to `k.lots`, so an index in `k.drawn` finds both the expected lot's id and
        // its cost.
        std::vector<int64_t> ids;
        for (const auto& l : k.lots)
            ids.push_back(receive(it, l.qty, l.cost, l.day));
        // Empties the first lot before the sale under test. Where `before` is 0 no earlier sale is
        // made at all.
        if (k.before > 0) sell(it, k.before);
        int64_t line = 0;
        const auto d = sell(it, k.qty, &line);
        // In the short case the cost is 20 for the 2 units found; the third unit adds to
        // shortfall_qty but has no cost.
        EXPECT_DOUBLE_EQ(d.cost_tmt, k.cogs) << k.what;
        EXPECT_DOUBLE_EQ(d.shortfall_qty, k.shortfall) << k.what;
        const auto rows = allocs_of(line);
        // Must be an ASSERT: the loop below indexes `k.drawn` by the row number, which is valid
        // only when the sizes agree.
        ASSERT_EQ(rows.size(), k.drawn.size()) << k.what;
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].lot_id, ids[k.drawn[i].first]) << k.what;
            EXPECT_DOUBLE_EQ(rows[i].qty, k.drawn[i].second) << k.what;
            EXPECT_DOUBLE_EQ(rows[i].unit_cost_tmt, k.lots[k.drawn[i].first].cost) << k.what;
            // The draw's return value and the stored rows have to tell the same story in the same
            // order, since callers use the former and later look-ups the latter.
            EXPECT_EQ(d.allocs[i].lot_id, rows[i].lot_id) << k.what;
        }
        // Checked after each case too, so a mismatch names the case that caused it instead of
        // showing up in TearDown.
        expect_books_match_lots(c(), k.what);
    }
}

TEST_F(Lots, AShortIngredientDigsAPlaceholderThatAPurchaseFills) {
    const int64_t beans = item("beans");
    receive(beans, 1, 40, "2026-02-01");
    // Uses up the lot at 40, so the known costs are 40 from an empty lot and 50 from the one
    // received next.
    sell_recipe(beans, 1);
    const int64_t small = receive(beans, 0.1, 50, "2026-03-01");

    // 0.1 from the lot, 0.2 from a placeholder made at the newest known cost (50, not 40).
    int64_t line = 0;
    const auto d = sell_recipe(beans, 0.3, &line);
    ASSERT_TRUE(d.placeholder_id);
    const int64_t ph = *d.placeholder_id;
    // 0.1 from the lot at 50 gives 5 and 0.2 from the placeholder at 50 gives 10. The cost is the
    // sum, 15, and the shortfall is the second part alone.
    EXPECT_NEAR(d.cost_tmt, 15, 1e-9);
    EXPECT_NEAR(d.shortfall_tmt, 10, 1e-9);
    EXPECT_NEAR(d.shortfall_qty, 0.2, 1e-9);
    const auto rows = allocs_of(line);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].lot_id, small);
    EXPECT_EQ(rows[1].lot_id, ph);
    EXPECT_NEAR(rows[1].qty, 0.2, 1e-9);
    EXPECT_EQ(rows[1].unit_cost_tmt, 50);
    EXPECT_NEAR(qty_of(ph), -0.2, 1e-9);
    // SQLite joins a REAL as 0.0 or 1.0 and an integer as 1, hence the mixed look. A placeholder
    // has received nothing, is flagged, takes the rate of the last receipt and is dated today.
    EXPECT_EQ(
        c().scalar_text("SELECT qty_received || '/' || is_backorder || '/' || fx_rate || '/' || "
                        "(received_at = date('now')) FROM lot WHERE id = ?",
                        ph),
        "0.0/1/1.0/1");
    expect_books_match_lots(c(), "after the short sale");

    // A purchase of 1 against the hole of 0.2: 0.8 stays in the new lot, the hole closes.
    const int64_t bought = receive(beans, 1, 60, "2026-03-05");
    const auto a = absorb(bought);
    EXPECT_NEAR(qty_of(bought), 0.8, 1e-9);
    // Compared exactly on purpose. In doubles 0.3 - 0.1 falls just short of 0.2, yet a filled hole
    // has to end at 0 itself, because the queries count anything below 0 as still open.
    EXPECT_EQ(qty_of(ph), 0);
    EXPECT_NEAR(a.qty, 0.2, 1e-9);
    // The same 0.2 units at two prices: 10 at the hole's 50 and 12 at the purchase's 60. `absorb`
    // books the difference of 2 to 5000.
    EXPECT_NEAR(a.liability_tmt, 10, 1e-9);
    EXPECT_NEAR(a.cost_tmt, 12, 1e-9);
    ASSERT_EQ(a.holes.size(), 1u);
    // The audit row hangs on the placeholder and names the new lot in its text, so a hole's
    // history shows which purchase closed it.
    EXPECT_EQ(
        c().scalar_text(
            "SELECT notes FROM audit WHERE action = 'backorder_absorb' AND table_name = 'lot' "
            "AND row_id = ? AND user_id = ?",
            ph, user),
        "absorbed 0.200 from new lot " + std::to_string(bought));

    // An ingredient never bought: the shortfall is booked at 0 on a zero-cost placeholder.
    const int64_t sugar = item("sugar");
    const auto z = sell_recipe(sugar, 0.5);
    // The placeholder is made even though nothing is known about its cost. It still has to hold
    // the quantity owed, so that a later purchase can fill it.
    ASSERT_TRUE(z.placeholder_id);
    EXPECT_EQ(z.cost_tmt, 0);
    EXPECT_EQ(z.shortfall_tmt, 0);
    EXPECT_EQ(qty_of(*z.placeholder_id), -0.5);
    // Nothing needed: nothing drawn, no row.
    int64_t empty_line = 0;
    // The quantity is not 0 but rounding dust. Without a threshold in the draw it would leave an
    // allocation row and a tiny hole behind.
    const auto none = sell_recipe(sugar, 1e-10, &empty_line);
    EXPECT_EQ(none.cost_tmt, 0);
    EXPECT_TRUE(allocs_of(empty_line).empty());
}

TEST_F(Lots, AnOpenHoleKeepsItsCostAndAClosedOneTakesTheLastKnown) {
    const int64_t milk = item("milk");
    receive(milk, 0.1, 50, "2026-03-01");
    // Takes the 0.1 in stock and digs a hole of 0.2 at 50, so 2300 stands at 10.
    const auto first = sell_recipe(milk, 0.3);
    const int64_t ph = *first.placeholder_id;
    // A dearer lot received and sold out in between does not move the open hole's cost.
    receive(milk, 1, 80, "2026-03-02");
    // `receive` does not absorb, so the hole stays open while this sale is served in full from the
    // new lot.
    EXPECT_EQ(sell_recipe(milk, 1).shortfall_qty, 0);
    // With no stock left the same placeholder deepens from 0.2 to 0.3, again at 50. Repricing it
    // to 80 would value the hole at 0.3 * 80 = 24, while 2300 would hold 10 + 8 = 18.
    const auto second = sell_recipe(milk, 0.1);
    EXPECT_EQ(second.placeholder_id, ph);
    EXPECT_NEAR(second.shortfall_tmt, 5, 1e-9);
    EXPECT_EQ(cost_of(ph), 50);
    EXPECT_NEAR(qty_of(ph), -0.3, 1e-9);

    // Filled by a purchase at 60: liability 15 at the frozen cost, consumed 18, variance 3.
    const int64_t bought = receive(milk, 1, 60, "2026-03-05");
    const auto a = absorb(bought);
    EXPECT_NEAR(a.liability_tmt, 15, 1e-9);
    EXPECT_NEAR(a.cost_tmt, 18, 1e-9);
    EXPECT_EQ(qty_of(ph), 0);
    expect_books_match_lots(c(), "after the absorption");

    // Closed, the placeholder takes the last known cost with the next shortfall.
    const auto third = sell_recipe(milk, 0.8);
    EXPECT_EQ(third.placeholder_id, ph);
    EXPECT_NEAR(third.cost_tmt, 0.7 * 60 + 0.1 * 60, 1e-9);
    EXPECT_NEAR(third.shortfall_tmt, 6, 1e-9);
    EXPECT_EQ(cost_of(ph), 60);
}

TEST_F(Lots, AbsorptionFillsTheNewestHoleFirstAndOnlyPlaceholders) {
    const int64_t tea = item("tea");
    // Writes the placeholder straight into the table, since the draw reuses an item's placeholder
    // and would not make a second one. The quantity is passed as stored: negative for an open
    // hole, 0 for a closed one.
    auto hole = [&](const char* day, double qty, double cost) {
        c().run(
            "INSERT INTO lot(item_id, warehouse_id, qty_received, qty_remaining, unit_cost_tmt, "
            "unit_cost_usd, received_at, is_backorder) VALUES(?, ?, 0, ?, ?, ?, ?, 1)",
            tea, wh, qty, cost, cost, day);
        return c().last_insert_id();
    };
    // Several placeholders of one item and an ordinary lot below zero: what older versions
    // left behind, and what absorption must still handle.
    tolerated = {"lot_placeholders", "lot_negative"};
    const int64_t older = hole("2026-01-01", -0.5, 10);
    const int64_t newer = hole("2026-02-01", -0.4, 20);
    // Credits 5 + 8 = 13 to 2300, the value of the two holes, because they were inserted without
    // postings. Document 900 needs no sale row.
    post("sale", 900, "5000", "2300", 0.5 * 10 + 0.4 * 20);  // the sales that dug them
    // Needs no posting: the 1300 query counts lots above 0 and the 2300 query counts placeholders,
    // so an ordinary negative lot falls outside both.
    const int64_t legacy = legacy_negative_lot(tea, -1, 5);
    hole("2026-02-02", 0, 30);  // a closed placeholder of another time: nothing to fill
    // Only the same warehouse's holes.
    c().run(
        "INSERT INTO lot(item_id, warehouse_id, qty_received, qty_remaining, unit_cost_tmt, "
        "received_at, "
        "is_backorder) VALUES(?, ?, 0, -2, 0, '2026-02-03', 1)",
        tea, wh2);

    // 0.6 units against holes of 0.4 and 0.5: the newer one is filled, the older one gets the
    // remaining 0.2 and stays open at -0.3.
    const int64_t bought = receive(tea, 0.6, 30, "2026-03-01");
    const auto a = absorb(bought);
    ASSERT_EQ(a.holes.size(), 2u);
    EXPECT_EQ(a.holes[0].hole_lot_id, newer);
    EXPECT_NEAR(a.holes[0].qty, 0.4, 1e-12);
    EXPECT_EQ(a.holes[1].hole_lot_id, older);
    EXPECT_NEAR(a.holes[1].qty, 0.2, 1e-12);
    // Each hole is valued at its own cost, 8 + 2 = 10, while the units consumed all cost 30, so
    // 0.6 * 30 = 18.
    EXPECT_NEAR(a.liability_tmt, 0.4 * 20 + 0.2 * 10, 1e-9);
    EXPECT_NEAR(a.cost_tmt, 18, 1e-9);
    EXPECT_NEAR(qty_of(bought), 0, 1e-12);
    EXPECT_EQ(qty_of(newer), 0);
    EXPECT_NEAR(qty_of(older), -0.3, 1e-12);
    EXPECT_EQ(qty_of(legacy), -1);
    // One audit row for each hole touched, the partly filled one included. The closed placeholder
    // and the other warehouse's hole add none.
    EXPECT_EQ(c().scalar_i64("SELECT COUNT(*) FROM audit WHERE action = 'backorder_absorb'"), 2);

    // Nothing left to give, nothing done; an unknown lot is refused.
    EXPECT_EQ(absorb(bought).qty, 0);
    EXPECT_EQ(refusal([&] { absorb(99999); }), std::make_pair(404, std::string("Lot not found")));
}

TEST_F(Lots, ACostCorrectionRevaluesOnlyWhatIsLeft) {
    const int64_t jam = item("jam");
    // The rate of 25 is stored on the lot, and corrections use it to work out the secondary cost.
    // Selling 6 of the 10 below leaves 4 units to revalue.
    const int64_t lot = receive(jam, 10, 10, "2026-03-01", 0, 25);
    int64_t line = 0;
    sell(jam, 6, &line);
    // A correction is dated the shop's current day, not the day the lot was received.
    const std::string today = storage::shop_today(c()).iso();
    // The cases run on one lot and build on each other: each starts from the cost the previous one
    // set, and adjust_rows is a running total. The deltas are 4 * (12 - 10) = 8, then 0, then 4 *
    // (9.5 - 12) = -10.
    struct Case {
        double cost, delta;
        int64_t adjust_rows;
        const char *dr, *cr;  // the pair, when one is posted
        std::string memo, audit;
    } cases[] = {
        {12, 8, 1, "1300", "5100", "Lot #L cost 10→12", "unit_cost_tmt: 10 → 12 (Δinv 8.00)"},
        {12, 0, 1, nullptr, nullptr, "", "unit_cost_tmt: 12 → 12 (Δinv 0.00)"},
        {9.5, -10, 2, "5100", "1300", "Lot #L cost 12→9.5",
         "unit_cost_tmt: 12 → 9.5 (Δinv -10.00)"},
    };
    const std::string lot_text = std::to_string(lot);
    // Taken by value because the memo is completed below with the lot's id, which is not known
    // when the table is written.
    for (auto k : cases) {
        k.memo = util::replace_all(k.memo, "#L", "#" + lot_text);
        const int64_t gl_before = *c().scalar_i64("SELECT COUNT(*) FROM gl_entry");
        const auto r = inventory::correct_lot_cost_tx(c(), lot, k.cost, user);
        EXPECT_EQ(r.item_id, jam);
        EXPECT_NEAR(r.delta_tmt, k.delta, 1e-9) << k.cost;
        EXPECT_EQ(cost_of(lot), k.cost);
        // The secondary cost follows the new cost at the lot's own rate: 12 / 25 = 0.48.
        EXPECT_DOUBLE_EQ(real(c(), "SELECT unit_cost_usd FROM lot WHERE id = " + lot_text),
                         k.cost / 25);
        EXPECT_EQ(c().scalar_i64("SELECT COUNT(*) FROM lot_adjust"), k.adjust_rows);
        // The audit row is written even when the cost stays the same, unlike the journal row and
        // the pair. The newest row is read, as earlier cases left theirs.
        EXPECT_EQ(
            c().scalar_text(
                "SELECT notes FROM audit WHERE action = 'edit_cost' AND table_name = 'lot' AND "
                "row_id = ? ORDER BY id DESC LIMIT 1",
                lot),
            k.audit);
        // With nothing revalued there is neither a journal row nor a pair, so the entry count
        // stays put and no id is returned.
        if (!k.dr) {
            EXPECT_EQ(*c().scalar_i64("SELECT COUNT(*) FROM gl_entry"), gl_before) << k.cost;
            EXPECT_FALSE(r.lot_adjust_id);
        } else {
            ASSERT_TRUE(r.lot_adjust_id);
            // The journal row keeps the 4 units left at the time of the correction, so its delta
            // can be recomputed after the lot has moved on.
            EXPECT_EQ(
                c().scalar_text(
                    "SELECT dated_at || ' ' || qty_at_adjust || ' ' || old_cost_tmt || ' ' || "
                    "new_cost_tmt || ' ' || delta_tmt || ' ' || lot_id || ' ' || user_id "
                    "FROM lot_adjust WHERE id = ?",
                    *r.lot_adjust_id),
                today + " 4.0 " + (k.delta > 0 ? "10.0 12.0 8.0 " : "12.0 9.5 -10.0 ") + lot_text +
                    " " + std::to_string(user));
            // The pair belongs to the journal row, not to the lot, so each correction is a
            // document of its own that balances by itself.
            auto st = c().prepare(
                "SELECT coa_code, debit_tmt, credit_tmt, memo, dated_at FROM gl_entry WHERE "
                "source_table = "
                "'lot_adjust' AND source_id = ? ORDER BY id");
            st.bind(1, *r.lot_adjust_id);
            ASSERT_TRUE(st.step());
            EXPECT_EQ(st.text(0), k.dr);
            // Amounts are positive in both directions; the sign of the delta shows in which
            // account is debited. A gain debits 1300 and a loss debits 5100.
            EXPECT_DOUBLE_EQ(st.f64(1), std::fabs(k.delta));
            EXPECT_EQ(st.text(3), k.memo);
            EXPECT_EQ(st.text(4), today);
            ASSERT_TRUE(st.step());
            EXPECT_EQ(st.text(0), k.cr);
            EXPECT_DOUBLE_EQ(st.f64(2), std::fabs(k.delta));
        }
        // The sale keeps the cost it was drawn at.
        EXPECT_EQ(allocs_of(line)[0].unit_cost_tmt, 10);
        // 6 units at 10 were booked as COGS, and that stays 60 after each correction. Revaluing
        // sold units too would change costs that were already reported.
        EXPECT_DOUBLE_EQ(
            real(c(), "SELECT SUM(debit_tmt) FROM gl_entry WHERE source_table = 'sale'"), 60);
        expect_books_match_lots(c(), "correction to " + std::to_string(k.cost));
    }

    // Without a rate on the lot, the secondary rate of its receipt day converts the cost.
    in_tx([&] { money::enable_secondary_in_tx(c(), user, "USD", 20, "2026-01-01"); });
    // 0 stands for no rate. The result of 7 / 20 shows the day's rate was used; the lot's former
    // 25 would have given 0.28.
    c().run("UPDATE lot SET fx_rate = 0 WHERE id = ?", lot);
    inventory::correct_lot_cost_tx(c(), lot, 7, user);
    EXPECT_DOUBLE_EQ(real(c(), "SELECT unit_cost_usd FROM lot WHERE id = " + lot_text), 7.0 / 20);
}

TEST_F(Lots, BadInputIsRefusedAndWritesNothing) {
    const int64_t flour = item("flour");
    const int64_t service = item("delivery", true);
    // Each `change` spoils one field of an otherwise valid lot, so the refusal can come from that
    // field alone.
    struct Case {
        const char* what;
        std::function<void(inventory::NewLot&)> change;
        int status;
        std::string detail;
    } cases[] = {
        {"NaN quantity", [](auto& n) { n.qty = kNaN; }, 400, "Quantity must be a number above 0"},
        {"negative quantity", [](auto& n) { n.qty = -1; }, 400,
         "Quantity must be a number above 0"},
        {"zero quantity", [](auto& n) { n.qty = 0; }, 400, "Quantity must be a number above 0"},
        {"infinite quantity", [](auto& n) { n.qty = kInf; }, 400,
         "Quantity must be a number above 0"},
        {"huge quantity", [](auto& n) { n.qty = 1e10; }, 400, "Quantity is too large"},
        {"NaN cost", [](auto& n) { n.unit_cost_tmt = kNaN; }, 400, "Cost must be a number"},
        {"negative cost", [](auto& n) { n.unit_cost_tmt = -0.01; }, 400, "Cost cannot be negative"},
        {"negative secondary cost", [](auto& n) { n.unit_cost_usd = -1; }, 400,
         "Cost cannot be negative"},
        {"infinite cost", [](auto& n) { n.unit_cost_tmt = kInf; }, 400, "Cost is too large"},
        {"huge cost", [](auto& n) { n.unit_cost_tmt = 1e13; }, 400, "Cost is too large"},
        {"NaN rate", [](auto& n) { n.fx_rate = kNaN; }, 400,
         "Exchange rate must be a number not below 0"},
        {"negative rate", [](auto& n) { n.fx_rate = -1; }, 400,
         "Exchange rate must be a number not below 0"},
        {"loose date", [](auto& n) { n.received_at = "2026-3-01"; }, 400,
         "received_at must be YYYY-MM-DD"},
        {"date with a time", [](auto& n) { n.received_at = "2026-03-01T10:00"; }, 400,
         "received_at must be YYYY-MM-DD"},
        {"service item", [&](auto& n) { n.item_id = service; }, 400,
         "A service item holds no stock, so it takes no lots"},
        {"unknown item", [](auto& n) { n.item_id = 99999; }, 404, "Item not found"},
        {"unknown warehouse", [](auto& n) { n.warehouse_id = 99999; }, 404, "Warehouse not found"},
    };
    for (const auto& k : cases) {
        // Built anew for each case, so one case's bad value does not carry over. The secondary
        // cost fits the rest: 10 / 20 = 0.5.
        inventory::NewLot n{flour, wh, 5, 10, 0.5, 20, "2026-03-01"};
        k.change(n);
        // `refusal` wraps the transaction from outside, so the exception first rolls back the
        // write and is then compared by status and text.
        EXPECT_EQ(refusal([&] { in_tx([&] { inventory::create_lot_in_tx(c(), n); }); }),
                  std::make_pair(k.status, k.detail))
            << k.what;
    }
    EXPECT_EQ(c().scalar_i64("SELECT COUNT(*) FROM lot"), 0);

    // The cost correction: checked in the order the user reads them; nothing written.
    const int64_t lot = receive(flour, 5, 10, "2026-03-01");
    // Draws the 5 units in stock and digs a hole of 1, giving a placeholder to test with. It also
    // empties the lot, which the last check of this test relies on.
    const int64_t ph = sell_recipe(flour, 6).placeholder_id.value();
    // An unknown lot with a negative cost answers 400 and not 404: the cost is checked before the
    // lot is looked up. With a valid cost the same id answers 404.
    struct Fix {
        int64_t lot;
        double cost;
        int status;
        std::string detail;
    } fixes[] = {
        {lot, -1, 400, "Cost cannot be negative"}, {99999, -1, 400, "Cost cannot be negative"},
        {99999, 5, 404, "Lot not found"},          {ph, 5, 400, inventory::kPlaceholderCostText},
        {lot, kNaN, 400, "Cost must be a number"}, {lot, kInf, 400, "Cost is too large"},
        {lot, 1e13, 400, "Cost is too large"},
    };
    // Counted after the receipt and the sale, whose own entries must not be taken for a
    // correction's.
    const int64_t gl = *c().scalar_i64("SELECT COUNT(*) FROM gl_entry");
    for (const auto& f : fixes)
        EXPECT_EQ(refusal([&] { inventory::correct_lot_cost_tx(c(), f.lot, f.cost, user); }),
                  std::make_pair(f.status, f.detail))
            << f.lot << " " << f.cost;
    EXPECT_EQ(cost_of(lot), 10);
    EXPECT_EQ(c().scalar_i64("SELECT COUNT(*) FROM audit WHERE action = 'edit_cost'"), 0);
    EXPECT_EQ(c().scalar_i64("SELECT COUNT(*) FROM gl_entry"), gl);

    // Quantities handed to the draws by other modules are checked there; anything else is
    // a bug, and so is a draw outside the write lock.
    for (double bad : {kNaN, -1.0, kInf, -kInf}) {
        // These give std::invalid_argument and not an HTTP refusal with a text for the user. 0 is
        // left out of the list because drawing nothing is allowed.
        EXPECT_THROW(in_tx([&] { inventory::fifo_draw_in_tx(c(), flour, wh, bad); }),
                     std::invalid_argument);
        // The sale line is made inside the same transaction, so it is rolled back with the refused
        // draw and leaves no sale without a cost.
        EXPECT_THROW(
            in_tx([&] { inventory::draw_ingredient_in_tx(c(), sale_line(flour), flour, wh, bad); }),
            std::invalid_argument);
    }
    // The quantity is valid here on purpose. std::invalid_argument is itself a std::logic_error,
    // so a bad quantity would satisfy this check for the wrong reason.
    EXPECT_THROW(inventory::fifo_draw_in_tx(c(), flour, wh, 1), std::logic_error);
    EXPECT_THROW(in_tx([&] {
                     inventory::restore_drawn_in_tx(c(), {{lot, 1, 10, 10}}, "10.03.2026", "");
                 }),
                 std::invalid_argument);
    EXPECT_THROW(in_tx([&] {
                     inventory::restore_drawn_in_tx(c(), {{lot, kNaN, 10, 10}}, "2026-03-10", "");
                 }),
                 std::invalid_argument);
    EXPECT_THROW(in_tx([&] {
                     inventory::restore_drawn_in_tx(c(), {{99999, 1, 10, 10}}, "2026-03-10", "");
                 }),
                 std::invalid_argument);  // gone, and no item or warehouse named
    // Still empty from the sale of 6, so none of the refused restores put a unit back.
    EXPECT_EQ(qty_of(lot), 0);
}

// The team's rule: drawn units come back at the cost they were drawn at.
TEST_F(Lots, RestoredUnitsComeBackAtTheCostTheyWereDrawnAt) {
    // In the last case all 3 units are drawn, so the lot is worth nothing when it is deleted and
    // the books still agree. In the first two, 3 units stay behind.
    struct Case {
        const char* what;
        double received, drawn;
        std::optional<double> corrected_to;
        bool lot_deleted;
        bool back_home;  // into the lot they came from
        double lot_qty_after, lot_cost_after;
        std::string new_lot_day;
    } cases[] = {
        {"cost corrected since: a lot of its own", 6, 3, 3.0, false, false, 3, 3, "2026-03-01"},
        {"lot unchanged: back home", 6, 3, std::nullopt, false, true, 6, 2, ""},
        {"lot gone: a lot of its own, dated the void", 3, 3, std::nullopt, true, false, 0, 0,
         "2026-04-01"},
    };
    for (const auto& k : cases) {
        const int64_t it = item(k.what);
        const int64_t lot = receive(it, k.received, 2, "2026-03-01");  // posts DR 1300 / CR 9999
        // Drawn without a sale line, so the allocations are kept in `d` and the COGS pair has to
        // be posted by hand below.
        const auto d = in_tx([&] { return inventory::fifo_draw_in_tx(c(), it, wh, k.drawn); });
        post("sale", 700 + it, "5000", "1300", d.cost_tmt);
        ASSERT_EQ(d.allocs.size(), 1u);
        // Each allocation carries its item and warehouse, because a lot that has been deleted can
        // no longer supply them when a new one must be made.
        EXPECT_EQ(d.allocs[0].item_id, it);
        EXPECT_EQ(d.allocs[0].warehouse_id, wh);
        // Revalues the 3 units left from 2 to 3. The 3 units already drawn keep their cost of 2.
        if (k.corrected_to) inventory::correct_lot_cost_tx(c(), lot, *k.corrected_to, user);
        if (k.lot_deleted) c().run("DELETE FROM lot WHERE id = ?", lot);
        expect_books_match_lots(c(), std::string(k.what) + ", before the restore");

        const auto r = in_tx([&] {
            return inventory::restore_drawn_in_tx(c(), d.allocs, "2026-04-01", "Void S-1");
        });
        // 3 units at 2 are worth 6 in each case. Putting them into the lot corrected to 3 would
        // raise the lots by 9 while the void posts 6, so they need a lot of their own there.
        EXPECT_DOUBLE_EQ(r.to_stock_tmt, 6) << k.what;
        EXPECT_EQ(r.to_backorder_tmt, 0) << k.what;
        post("sale", 800 + it, "1300", "5000", 6);  // the voiding document reverses its COGS
        if (!k.lot_deleted) {
            EXPECT_EQ(qty_of(lot), k.lot_qty_after) << k.what;
            EXPECT_EQ(cost_of(lot), k.lot_cost_after) << k.what;
        }
        ASSERT_EQ(r.new_lot_ids.size(), k.back_home ? 0u : 1u) << k.what;
        if (!k.back_home) {
            // The note leads back to the original lot. The new lot also takes over that lot's
            // received date while it exists, which keeps the units' place in the FIFO order;
            // otherwise it gets the void's date.
            const std::string origin = "Void S-1 — units drawn from lot #" + std::to_string(lot) +
                                       (k.lot_deleted ? " (no longer exists)" : "");
            EXPECT_EQ(c().scalar_text(
                          "SELECT item_id || ' ' || warehouse_id || ' ' || qty_received || ' ' || "
                          "qty_remaining || ' ' || unit_cost_tmt || ' ' || received_at || ' ' || "
                          "is_backorder || ' ' || is_seed || ' ' || notes FROM lot WHERE id = ?",
                          r.new_lot_ids[0]),
                      std::to_string(it) + " " + std::to_string(wh) + " 3.0 3.0 2.0 " +
                          k.new_lot_day + " 0 0 " + origin)
                << k.what;
        }
        expect_books_match_lots(c(), k.what);
    }
}

TEST_F(Lots, RestoredPlaceholderDrawsCloseTheirHoleUnlessAPurchaseDidAlready) {
    // The void is acted out by hand: the sale keeps its cost while its allocations go.
    tolerated = {"sale_cost"};
    const int64_t cocoa = item("cocoa");
    const int64_t lot = receive(cocoa, 0.1, 50, "2026-03-01");

    // A void: allocation rows deleted first, then the units given back.
    int64_t line = 0;
    const auto d = sell_recipe(cocoa, 0.3, &line);
    const int64_t ph = *d.placeholder_id;
    // These rows refer to the placeholder. With them gone, the restore can delete it once its hole
    // is back at 0.
    c().run("DELETE FROM sale_lot_alloc WHERE sale_line_id = ?", line);
    auto r =
        in_tx([&] { return inventory::restore_drawn_in_tx(c(), d.allocs, "2026-03-11", "Void"); });
    EXPECT_NEAR(r.to_stock_tmt, 5, 1e-9);
    EXPECT_NEAR(r.to_backorder_tmt, 10, 1e-9);
    EXPECT_TRUE(r.new_lot_ids.empty());
    // The reverse of the two COGS pairs: 5 goes back to 1300 and 10 is taken off 2300. The shifted
    // id makes the void a document apart from the sale.
    post("sale", sale_of(line) + 1000, "1300", "5000", r.to_stock_tmt);
    post("sale", sale_of(line) + 1000, "2300", "5000", r.to_backorder_tmt);
    EXPECT_NEAR(qty_of(lot), 0.1, 1e-12);
    EXPECT_FALSE(
        c().scalar_i64("SELECT 1 FROM lot WHERE id = ?", ph));  // back at 0, nothing received
    expect_books_match_lots(c(), "void of a short sale", tolerated);

    // The same sale again, its hole then filled by a purchase: the units the purchase
    // covered are real stock now and come back as a lot of their own.
    const auto again = sell_recipe(cocoa, 0.3);
    const int64_t bought = receive(cocoa, 1, 60, "2026-03-12");
    // Fills the 0.2 hole and clears the 10 on 2300, booking the price difference of 2 to 5000.
    absorb(bought);
    EXPECT_EQ(qty_of(*again.placeholder_id), 0);
    r = in_tx(
        [&] { return inventory::restore_drawn_in_tx(c(), again.allocs, "2026-03-13", "Void"); });
    // 0.1 * 50 goes back into the first lot and 0.2 * 50 into a new one, 15 together. Debiting
    // 2300 again would push it below 0, as the purchase has already cleared that liability.
    EXPECT_NEAR(r.to_stock_tmt, 15, 1e-9);
    EXPECT_EQ(r.to_backorder_tmt, 0);
    ASSERT_EQ(r.new_lot_ids.size(), 1u);
    EXPECT_NEAR(qty_of(r.new_lot_ids[0]), 0.2, 1e-12);
    // The units return at the 50 the sale was charged, not at the 60 of the purchase that covered
    // them.
    EXPECT_EQ(cost_of(r.new_lot_ids[0]), 50);
    // This sale's allocation rows were not deleted, unlike in the first round, so the empty
    // placeholder has to stay.
    EXPECT_TRUE(c().scalar_i64("SELECT 1 FROM lot WHERE id = ?",
                               *again.placeholder_id));  // still referred to
    post("sale", 5000, "1300", "5000", r.to_stock_tmt);
}

TEST_F(Lots, CostLookUps) {
    const int64_t a = item("a"), b = item("b"), sold = item("sold"), drained = item("drained"),
                  none = item("none");
    // Item a averages (2 * 10 + 2 * 20) / 4 = 15 in MAIN, with the 99 in the other warehouse left
    // out. Item b has no stock in MAIN, so the other warehouse answers: (30 + 3 * 10) / 4 = 15.
    receive(a, 2, 10, "2026-03-01");
    receive(a, 2, 20, "2026-03-02");
    receive(a, 1, 99, "2026-03-03", wh2);
    receive(b, 1, 30, "2026-03-01", wh2);
    receive(b, 3, 10, "2026-03-02", wh2);
    const int64_t sold_lot = receive(sold, 1, 7, "2026-03-01");
    sell(sold, 1);
    // Sets the empty lot to 9 so that the 7 expected below can come only from what the sale was
    // charged, not from the lot.
    inventory::correct_lot_cost_tx(c(), sold_lot, 9, user);  // empty lot: nothing revalued
    receive(drained, 1, 9, "2026-03-01");
    // No sale line is involved, so there is no allocation to take a cost from and the look-up
    // falls back to the empty lot's 9.
    const auto d = in_tx([&] { return inventory::fifo_draw_in_tx(c(), drained, wh, 1); });
    post("sale", 4000, "5000", "1300", d.cost_tmt);

    struct Avg {
        int64_t item;
        double expect;
    } avgs[] = {{a, 15}, {b, 15}, {sold, 7}, {drained, 9}, {none, 0}};
    for (const auto& k : avgs) {
        const auto v = inventory::current_avg_cost(c(), k.item, wh);
        EXPECT_DOUBLE_EQ(v.unit_cost_tmt, k.expect) << k.item;
        EXPECT_DOUBLE_EQ(v.unit_cost_usd, k.expect) << k.item;
    }

    // The last known cost ignores placeholders, even newer ones.
    const int64_t beans = item("beans");
    receive(beans, 0.1, 40, "2026-03-01", 0, 20);
    sell_recipe(beans, 0.5);  // placeholder at 40, received today
    // The item's own warehouse comes first: a in MAIN gives 20 although 99 is newer elsewhere.
    // Item b was never received in MAIN and takes the newest from the other warehouse, 10. With no
    // lot at all, cost and rate are both 0.
    struct Last {
        int64_t item, wh;
        double cost, rate;
    } lasts[] = {
        {a, wh, 20, 1}, {a, wh2, 99, 1}, {b, wh, 10, 1}, {beans, wh, 40, 20}, {none, wh, 0, 0}};
    for (const auto& k : lasts) {
        const auto v = inventory::last_known_cost(c(), k.item, k.wh);
        EXPECT_EQ(v.unit_cost_tmt, k.cost) << k.item;
        EXPECT_EQ(v.fx_rate, k.rate) << k.item;
    }

    // A count's book quantity: ordinary lots, an old negative one included, no placeholder.
    tolerated = {"lot_negative"};
    legacy_negative_lot(a, -1, 5);
    // For a in MAIN that is 2 + 2 - 1 = 3. Beans has an empty lot and a hole of 0.4, and the hole
    // does not count, so its book quantity is 0.
    struct Book {
        int64_t item, wh;
        double qty;
    } books[] = {{a, wh, 3}, {a, wh2, 1}, {beans, wh, 0}, {none, wh, 0}};
    for (const auto& k : books)
        EXPECT_DOUBLE_EQ(inventory::item_book_qty(c(), k.item, k.wh), k.qty) << k.item;
}

// Should a row move between the draw's read and its write, the database's guard stops the
// draw and the caller's transaction undoes everything.
TEST_F(Lots, TheDatabaseGuardHasTheLastWord) {
    const int64_t salt = item("salt");
    const int64_t first = receive(salt, 2, 1, "2026-03-01");
    const int64_t second = receive(salt, 2, 1, "2026-03-02");
    // Acts out the interference: as soon as the draw has updated the first lot, the trigger
    // empties the second. The draw then subtracts 2 from 0. The WHEN clause keeps the trigger's
    // own update from matching.
    c().exec("CREATE TEMP TRIGGER steal AFTER UPDATE OF qty_remaining ON main.lot WHEN NEW.id = " +
             std::to_string(first) + " BEGIN UPDATE lot SET qty_remaining = 0 WHERE id = " +
             std::to_string(second) + "; END");
    // Stays empty when nothing is thrown, so the search for the guard's message below fails in
    // that case too.
    std::string error;
    try {
        in_tx([&] { inventory::fifo_draw_in_tx(c(), salt, wh, 4); });
    } catch (const storage::DbError& e) {
        error = e.what();
    }
    EXPECT_NE(error.find("inventory cannot go negative"), std::string::npos) << error;
    c().exec("DROP TRIGGER steal");
    // Both lots are back at 2: the rollback undid the draw's first update and also the trigger's
    // change, which ran in the same transaction.
    EXPECT_EQ(qty_of(first), 2);
    EXPECT_EQ(qty_of(second), 2);
}

TEST_F(Lots, WritersDrawingAtOnceNeverShareUnits) {
    const int64_t oil = item("oil");
    receive(oil, 5, 3, "2026-03-01");
    // Four writers ask for 2 each, 8 in total, from a lot of 5, so some must come up short
    // whatever their order.
    constexpr int kWriters = 4;
    // Sized before the threads start and not resized while they run. Each thread writes just its
    // own element, so no lock is needed.
    std::vector<inventory::Draw> draws(kWriters);
    std::vector<std::string> errors(kWriters);
    // Holds the threads until all four have connected, so that they reach for the write lock
    // together instead of one after another.
    std::latch start(kWriters);
    std::vector<std::thread> threads;
    for (int i = 0; i < kWriters; ++i)
        threads.emplace_back([&, i] {
            // An exception leaving a thread function ends the whole process, so it is kept as text
            // and checked after the join.
            try {
                auto own = storage::connect(path());
                start.arrive_and_wait();
                // Taken before the draw reads the lots. If the lock came after the read, two
                // writers could both see the same units as free.
                storage::WriteTx tx(own);
                draws[i] = inventory::fifo_draw_in_tx(own, oil, wh, 2);
                // Each writer posts as a document of its own, so the balance check sees them
                // separately.
                money::post_gl(own, "2026-03-10", "sale", 6000 + i, "5000", "1300",
                               draws[i].cost_tmt, "COGS");
                tx.commit();
            } catch (const std::exception& e) {
                errors[i] = e.what();
            }
        });
    for (auto& t : threads)
        t.join();
    double drawn = 0, missing = 0;
    for (int i = 0; i < kWriters; ++i) {
        EXPECT_EQ(errors[i], "");
        for (const auto& a : draws[i].allocs)
            drawn += a.qty;
        missing += draws[i].shortfall_qty;
    }
    // Who comes up short depends on scheduling, for instance 2, 2, 1 and 0, so the test checks the
    // sums and not any single writer.
    EXPECT_DOUBLE_EQ(drawn, 5);
    EXPECT_DOUBLE_EQ(missing, 3);
    EXPECT_EQ(real(c(), "SELECT qty_remaining FROM lot WHERE item_id = " + std::to_string(oil)), 0);
}

// ---- the route ------------------------------------------------------------------------------

namespace {

using test::form;

}  // namespace

TEST(LotRoute, CorrectsTheCostForManagementOnly) {
    test::SignedInSite site(
        {{"u-manager", "manager", ""}, {"u-cashier", "cashier", ""}, {"u-viewer", "viewer", ""}});
    auto c = site.shop();
    int64_t item = 0, lot = 0, ph = 0;
    {
        // The block ends the transaction before the first request. An open write transaction here
        // would hold the lock the handler needs.
        storage::WriteTx tx(c);
        c.run("INSERT INTO item(code, name, uom) VALUES('JAM', 'Jam', 'pcs')");
        item = c.last_insert_id();
        const int64_t wh = *c.scalar_i64("SELECT id FROM warehouse WHERE code = 'MAIN'");
        // 10 units at 10 with a rate of 1. The sale below draws 6 of them, which leaves 4 to
        // revalue.
        lot = inventory::create_lot_in_tx(c, {item, wh, 10, 10, 10, 1, "2026-03-01"});
        money::post_gl(c, "2026-03-01", "purchase", lot, "1300", "9999", 100, "receipt");
        c.run("INSERT INTO sale(doc_no, doc_date) VALUES('S-20260310-0001', '2026-03-10')");
        const int64_t sale = c.last_insert_id();
        c.run("INSERT INTO sale_line(sale_id, item_id, warehouse_id, qty) VALUES(?, ?, ?, 6)", sale,
              item, wh);
        const int64_t line = c.last_insert_id();
        auto d = inventory::fifo_draw_for_sale_line_in_tx(c, line, item, wh, 6);
        c.run("UPDATE sale_line SET line_cogs_tmt = ? WHERE id = ?", d.cost_tmt, line);
        c.run("UPDATE sale SET cogs_tmt = ? WHERE id = ?", d.cost_tmt, sale);
        money::post_gl(c, "2026-03-10", "sale", sale, "5000", "1300", d.cost_tmt, "COGS");
        // A placeholder (of an ingredient never bought, so at cost 0).
        c.run("INSERT INTO item(code, name, uom) VALUES('COCOA', 'Cocoa', 'kg')");
        // last_insert_id() is evaluated before the draw starts, so it is still the id of the cocoa
        // item. The draw hangs on the jam sale's line, and at cost 0 it leaves that sale's COGS of
        // 60 right.
        ph = inventory::draw_ingredient_in_tx(c, line, c.last_insert_id(), wh, 1)
                 .placeholder_id.value();
        tx.commit();
    }
    const std::string url = "/lots/" + std::to_string(lot) + "/save";
    const std::string items_url = "/items/" + std::to_string(item);
    // The refused requests come first and must leave the lot at 10; the two that succeed are last.
    // "1e400" does not fit a double and counts as no number, while "1e13" parses and fails on
    // size. An empty answer means only the status is checked.
    struct Case {
        std::string user, path;
        std::optional<std::string> cost;
        int status;
        std::string answer;  // the Location of a redirect, else the detail
    } cases[] = {
        {"", url, "12", 303, "/login"},
        {"u-cashier", url, "12", 403, "Forbidden — your role can't do this"},
        {"u-viewer", url, "12", 403, "Forbidden — your role can't do this"},
        {"u-manager", "/lots/999999/save", "12", 404, "Lot not found"},
        {"u-manager", "/lots/" + std::to_string(ph) + "/save", "12", 400,
         inventory::kPlaceholderCostText},
        {"u-manager", url, "-1", 400, "Cost cannot be negative"},
        {"u-manager", url, "abc", 400, "Cost must be a number"},
        {"u-manager", url, "nan", 400, "Cost must be a number"},
        {"u-manager", url, "1e400", 400, "Cost must be a number"},
        {"u-manager", url, "1e13", 400, "Cost is too large"},
        {"u-manager", url, std::nullopt, 422, ""},
        {"u-manager", url, " 12 ", 303, items_url},
        {"boss", url, "12", 303, items_url},  // the same cost again: an audit row only
    };
    for (const auto& k : cases) {
        auto b = site.sign_in(k.user);
        // Without a cost the body is empty and the field absent altogether, which gives 422 and
        // not the 400 of an unreadable value.
        auto r = b->post_form(k.path, k.cost ? form({{"unit_cost_tmt", *k.cost}}) : "");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, k.status) << k.user << " " << k.cost.value_or("(none)");
        if (k.status == 303) {
            EXPECT_EQ(r->get_header_value("Location"), k.answer) << k.user;
        } else if (!k.answer.empty()) {
            const json body = json::parse(r->body);
            EXPECT_EQ(body["detail"], k.answer) << k.user;
        }
    }
    EXPECT_EQ(real(c, "SELECT unit_cost_tmt FROM lot WHERE id = " + std::to_string(lot)), 12);
    // Two corrections went through, but the second set 12 on a lot already at 12. It left an audit
    // row and no journal row, hence 1 here and 2 audit rows below.
    EXPECT_EQ(c.scalar_i64("SELECT COUNT(*) FROM lot_adjust"), 1);
    // 4 units left, raised from 10 to 12.
    EXPECT_EQ(real(c, "SELECT delta_tmt FROM lot_adjust"), 8);
    EXPECT_EQ(c.scalar_i64("SELECT COUNT(*) FROM audit WHERE action = 'edit_cost'"), 2);
    expect_books_match_lots(c, "after the route");
}
