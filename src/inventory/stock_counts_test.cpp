// Stock counts: drafts with frozen book quantities, completion (FIFO shortages capped at the
// lots, surpluses as lots at the frozen cost), the exact reversal — after a lot's cost was
// corrected too — the period lock at completion, the refusals, and the routes through the
// real server. After every scenario 1300 equals the lots and the books checker is clean.
#include "inventory/stock_counts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

#include "inventory/lots.h"
#include "money/books_check.h"
#include "money/ledger.h"
#include "money/period.h"
#include "shop.h"
#include "site.h"
#include "storage/settings.h"
#include "util/errors.h"

using namespace qm;
using inventory::CountLineInput;
using nlohmann::json;

namespace {

// The tests drive stock counts from two sides: one fixture calls the inventory functions directly
// on a shop database, the other sends requests to a running site. A scenario receives goods, saves
// a draft that freezes the book quantity, completes it so that lots move and the ledger is posted,
// and may then reverse it. Both fixtures compare account 1300 with the lots when a test ends, so a
// step that changes stock by hand has to post the matching amount as well. Refusals are checked by
// comparing the stored state before and after the call.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// 1300 against the lots with stock, spelled out, then every rule of the books checker but
// those the test's old data breaks on purpose.
void expect_books_clean(storage::Db& c, const std::string& where,
                        const std::set<std::string>& tolerated = {}) {
    // The balance is debits minus credits. Only lots above zero are summed, because a lot below
    // zero is not inventory value: the tests book such holes against 2300 instead. The tolerance
    // of 1e-6 absorbs floating point noise from adding many products.
    EXPECT_NEAR(test::real(c,
                           "SELECT COALESCE(SUM(debit_tmt - credit_tmt), 0) FROM gl_entry "
                           "WHERE coa_code = '1300'"),
                test::real(c,
                           "SELECT COALESCE(SUM(qty_remaining * unit_cost_tmt), 0) FROM lot "
                           "WHERE qty_remaining > 0"),
                1e-6)
        << where << ": 1300 against the lots";
    // Tolerated rules are skipped only here; the 1300 comparison above has no exceptions.
    // ADD_FAILURE does not stop the test, so one run reports each broken rule with its detail.
    for (const auto& v : money::check_books(c))
        if (!tolerated.count(v.rule)) ADD_FAILURE() << where << ": " << v.rule << " " << v.detail;
}

// The refusal's JSON code ("" when it is a text or nothing was refused).
template <typename F>
std::string code_of(F&& fn) {
    // Status 0 stands for a call that went through. The parse is told not to throw, so a plain
    // text detail gives a discarded value that is no object and falls through to the last return,
    // for example "404 Warehouse not found".
    const auto [status, detail] = test::refusal(std::forward<F>(fn));
    if (status == 0) return "";
    const json j = json::parse(detail, nullptr, false);
    if (j.is_object() && j.contains("code")) return j.at("code").template get<std::string>();
    return std::to_string(status) + " " + detail;
}

// Fixture for the direct calls. Each helper that writes through in_tx is a transaction of its own,
// so a test can put a sale or a cost correction between the save and the completion of a count, as
// happens in a working shop.
struct Counts : test::ShopTest {
    int64_t wh = id_of("warehouse", "MAIN"), wh2 = id_of("warehouse", "SHOP"),
            user = *c().scalar_i64("SELECT id FROM app_user WHERE username = ?", test::kShopAdmin);
    // Rules of the books checker that a test breaks on purpose with its old data. A test fills
    // this before it ends, since TearDown reads it after the body has run.
    std::set<std::string> tolerated;
    // Counts the sales made by hand, so that each gets its own document number: the first is
    // S-20260310-1001, the next S-20260310-1002.
    int64_t docs = 0;

    void TearDown() override { expect_books_clean(c(), "at the end", tolerated); }
    // The pair of a document the test stands in for (a sale that emptied a lot by hand).
    void post(const char* day, int64_t id, const char* dr, const char* cr, double amount) {
        // The amount has to be the value of the stock changed by hand. For a lot of 1 at cost 1
        // set to zero, that is 1 from 1300 to 5000; without it the check at the end would find
        // 1300 too high.
        in_tx([&] { money::post_gl(c(), day, "sale", id, dr, cr, amount, "test"); });
    }

    // The code is derived from the name, so "tea" becomes "T-tea". With service set the item is
    // one that a count skips.
    int64_t item(const std::string& name, bool service = false) {
        c().run("INSERT INTO item(code, name, uom, is_service) VALUES(?, ?, 'pcs', ?)", "T-" + name,
                name, service ? 1 : 0);
        return c().last_insert_id();
    }
    // A receipt with the pair its purchase would post.
    int64_t receive(int64_t item_id, double qty, double cost, const std::string& day = "2026-03-01",
                    int64_t in_wh = 0) {
        // The lot and its ledger pair are written in one transaction, so 1300 rises by exactly qty
        // * cost. Receiving 6 at 2 adds 12 to both sides of the check. The return value is the
        // lot's id, which tests keep to follow that lot.
        return in_tx([&] {
            inventory::NewLot n;
            n.item_id = item_id;
            // Warehouse 0 means the default, MAIN. A default argument cannot name the member wh,
            // so the choice is made here.
            n.warehouse_id = in_wh ? in_wh : wh;
            n.qty = qty;
            n.unit_cost_tmt = cost;
            n.unit_cost_usd = cost;
            n.fx_rate = 1;
            // The receipt date puts the lots in order for the draws: tests that need a known first
            // lot give it the earlier day.
            n.received_at = day;
            const int64_t id = inventory::create_lot_in_tx(c(), n);
            money::post_gl(c(), day, "purchase", id, "1300", "9999", qty * cost, "receipt");
            return id;
        });
    }
    // An own-stock sale of `qty` with its cost pair.
    void sell(int64_t item_id, double qty) {
        // The sale and its line are inserted before the draw because the draw is tied to the
        // line's id. The cost is known only after the draw, so the line and the header are updated
        // afterwards, and the same cost is then credited to 1300 to match what left the lots.
        in_tx([&] {
            const std::string no = "S-20260310-" + std::to_string(1000 + ++docs);
            c().run("INSERT INTO sale(doc_no, doc_date) VALUES(?, '2026-03-10')", no);
            const int64_t sale = c().last_insert_id();
            c().run("INSERT INTO sale_line(sale_id, item_id, warehouse_id, qty) VALUES(?, ?, ?, ?)",
                    sale, item_id, wh, qty);
            // last_insert_id still refers to the sale_line row inserted just above; another insert
            // in between would tie the draw to the wrong row.
            auto d = inventory::fifo_draw_for_sale_line_in_tx(c(), c().last_insert_id(), item_id,
                                                              wh, qty);
            c().run("UPDATE sale_line SET line_cogs_tmt = ?, line_cogs_usd = ? WHERE sale_id = ?",
                    d.cost_tmt, d.cost_usd, sale);
            c().run("UPDATE sale SET cogs_tmt = ?, cogs_usd = ? WHERE id = ?", d.cost_tmt,
                    d.cost_usd, sale);
            money::post_gl(c(), "2026-03-10", "sale", sale, "5000", "1300", d.cost_tmt, "COGS");
        });
    }
    // With no cid and resume left true, the warehouse's open draft is continued if there is one,
    // otherwise a new one is started. A given cid must be a draft of that same warehouse. Passing
    // resume as false forces a new document even beside an open draft. The return value is the id
    // of the draft that was written.
    int64_t save(int64_t in_wh, std::vector<CountLineInput> lines,
                 std::optional<int64_t> cid = std::nullopt, const std::string& day = "2026-03-12",
                 bool resume = true) {
        inventory::DraftSave in;
        in.warehouse_id = in_wh;
        in.date = day;
        in.lines = std::move(lines);
        in.user_id = user;
        in.count_id = cid;
        in.resume = resume;
        return in_tx([&] { return inventory::save_stock_count_draft(c(), in); });
    }
    // Returns the lines whose shortage was larger than the lots could give. An empty list means
    // that all variances were booked in full.
    std::vector<inventory::CappedLine> complete(int64_t cid) {
        return in_tx([&] { return inventory::complete_stock_count_in_tx(c(), cid, user); });
    }
    // True means the count was changed: a posted one is undone, a draft is discarded without
    // booking. False means it was already reversed and nothing was written.
    bool reverse(int64_t cid) {
        return in_tx([&] { return inventory::reverse_stock_count_in_tx(c(), cid, user); });
    }
    double qty_of(int64_t lot) {
        return real("SELECT qty_remaining FROM lot WHERE id = " + std::to_string(lot));
    }
    // The count's ledger rows as "debit account|credit side amount|memo".
    std::string pairs(int64_t cid) {
        // Rows are ordered by id, so the debit row of a pair comes before its credit row in the
        // expected strings. Each column ends with a bar and each row with a line break. An empty
        // string means that the count has no postings.
        return rows(
            "SELECT coa_code, debit_tmt, credit_tmt, memo FROM gl_entry WHERE source_table = "
            "'stock_count' AND source_id = " +
            std::to_string(cid) + " ORDER BY id");
    }
    std::string no_of(int64_t cid) {
        return text("SELECT doc_no FROM stock_count WHERE id = " + std::to_string(cid));
    }
    // Everything a refused call must leave as it was.
    std::string fingerprint() {
        // Joins all figures into one row, so a single comparison covers headers, lines,
        // allocations, lots, ledger and audit. The concatenated statuses and quantities also
        // reveal a row changed in place, which the row counts would miss.
        return rows(
            "SELECT (SELECT COUNT(*) FROM stock_count), (SELECT group_concat(status) FROM "
            "stock_count), (SELECT COUNT(*) FROM stock_count_line), (SELECT "
            "group_concat(counted_qty) FROM stock_count_line), (SELECT COUNT(*) FROM "
            "stock_count_alloc), (SELECT COUNT(*) FROM lot), (SELECT SUM(qty_remaining) FROM "
            "lot), (SELECT COUNT(*) FROM gl_entry), (SELECT COUNT(*) FROM audit)");
    }
};

}  // namespace

// The book is 6 + 4 = 10 and the count 7, so 3 are missing. The draft shows the average cost, (6 *
// 2 + 4 * 3) / 10 = 2.4, but completion values the shortage at the cost of the lot drawn: 3 from
// the older lot at 2 gives 6, not 7.2.
TEST_F(Counts, ShortageDrawsFirstInFirstOutAndPostsTheShrink) {
    const int64_t tea = item("tea");
    const int64_t first = receive(tea, 6, 2, "2026-03-01"),
                  second = receive(tea, 4, 3, "2026-03-02");
    const int64_t cid = save(wh, {{tea, 7}});
    // value_tmt stays 0 while the count is a draft, because the real value is known only once the
    // lots have been drawn.
    EXPECT_EQ(rows("SELECT book_qty, counted_qty, variance, unit_cost_tmt, value_tmt FROM "
                   "stock_count_line"),
              "10.0|7.0|-3.0|2.4|0.0|\n");
    EXPECT_EQ(pairs(cid), "");  // a draft books nothing
    EXPECT_TRUE(complete(cid).empty());
    EXPECT_DOUBLE_EQ(qty_of(first), 3);
    EXPECT_DOUBLE_EQ(qty_of(second), 4);
    const std::string no = no_of(cid);
    EXPECT_EQ(no.substr(0, 12), "SC-20260312-");
    EXPECT_EQ(pairs(cid),
              "5100|6.0|0.0|" + no + " stock shortage|\n1300|0.0|6.0|" + no + " stock shortage|\n");
    EXPECT_EQ(rows("SELECT status, shrink_tmt, surplus_tmt FROM stock_count"), "posted|6.0|0.0|\n");
    EXPECT_EQ(rows("SELECT value_tmt FROM stock_count_line"), "-6.0|\n");
    // The first lot holds 6 and covers all 3 units, so there is a single allocation row. It stores
    // the lot and the cost at the time of the draw, which the reversal later relies on.
    EXPECT_EQ(rows("SELECT lot_id, qty_delta, unit_cost_tmt FROM stock_count_alloc"),
              std::to_string(first) + "|-3.0|2.0|\n");
    EXPECT_EQ(text("SELECT notes FROM audit WHERE action = 'stock_count_complete'"), no);
}

// Two lots of -0.8 differ only in the is_backorder flag. Flagged, the hole is left out of the
// book, so counting 0 gives variance 0. Unflagged, it is part of the book, so counting 0 gives 0 -
// (-0.8) = 0.8 surplus. The unflagged one breaks the checker's lot_negative rule, hence the
// tolerated entry.
TEST_F(Counts, WhatTheBookQuantityHoldsDecidesTheVariance) {
    tolerated = {"lot_negative"};
    // A placeholder hole is goods already consumed: a count of 0 finds nothing to book.
    const int64_t milk = item("milk");
    c().run(
        "INSERT INTO lot(item_id, warehouse_id, qty_received, qty_remaining, unit_cost_tmt, "
        "unit_cost_usd, received_at, is_backorder) VALUES(?, ?, 0, -0.8, 4, 4, '2026-03-01', 1)",
        milk, wh);
    // The hole of 0.8 at cost 4 is 3.2 of goods consumed before they arrived. It is booked against
    // 2300, so 1300 is not touched.
    post("2026-03-01", 1, "5000", "2300", 3.2);
    // An old ordinary lot below zero counts in the book: a count of 0 is a surplus of 0.8,
    // valued at the average cost of the stock elsewhere.
    const int64_t sugar = item("sugar");
    c().run(
        "INSERT INTO lot(item_id, warehouse_id, qty_received, qty_remaining, unit_cost_tmt, "
        "unit_cost_usd, received_at, is_backorder) VALUES(?, ?, 0, -0.8, 4, 4, '2025-12-01', 1)",
        sugar, wh);
    c().run("UPDATE lot SET is_backorder = 0 WHERE id = ?", c().last_insert_id());
    // Gives sugar a positive lot in the other warehouse, at 5. That cost, not the 4 of the
    // negative lot, becomes the unit cost of the surplus: 0.8 * 5 = 4.
    receive(sugar, 2, 5, "2026-03-01", wh2);
    const int64_t cid = save(wh, {{milk, 0}, {sugar, 0}});
    EXPECT_EQ(
        rows("SELECT item_id, book_qty, variance, unit_cost_tmt FROM stock_count_line "
             "ORDER BY id"),
        std::to_string(milk) + "|0.0|0.0|4.0|\n" + std::to_string(sugar) + "|-0.8|0.8|5.0|\n");
    EXPECT_TRUE(complete(cid).empty());
    EXPECT_EQ(rows("SELECT qty_received, qty_remaining, unit_cost_tmt, notes FROM lot WHERE "
                   "item_id = " +
                   std::to_string(sugar) + " AND warehouse_id = " + std::to_string(wh) +
                   " AND qty_remaining > 0"),
              "0.8|0.8|5.0|Stock count surplus — " + no_of(cid) + "|\n");
    EXPECT_NEAR(real("SELECT surplus_tmt FROM stock_count"), 4, 1e-9);
    // Milk has no variance, so completion must neither draw on the placeholder nor fill it. No
    // allocation row may exist and the hole must still be -0.8.
    EXPECT_EQ(count("SELECT COUNT(*) FROM stock_count_alloc a JOIN lot l ON l.id = a.lot_id "
                    "WHERE l.item_id = " +
                    std::to_string(milk)),
              0);
    EXPECT_NEAR(real("SELECT qty_remaining FROM lot WHERE item_id = " + std::to_string(milk)), -0.8,
                1e-12);
}

// The book is frozen at 5 and the sale leaves 1 in the lot. The recount of 0 gives a variance of
// -5, yet completion can take only the 1 that is left. It books 1 * 2 = 2 and reports the line as
// requested 5, capped 1, instead of driving the lot below zero.
TEST_F(Counts, AShortageBeyondTheLotsIsCappedAndTheFrozenBookSurvivesASale) {
    const int64_t tea = item("tea");
    const int64_t lot = receive(tea, 5, 2);
    const int64_t cid = save(wh, {{tea, 3}});
    sell(tea, 4);  // while the counter is still at the shelves
    // Saving again (the same draft, resumed) keeps the book frozen at the first save.
    EXPECT_EQ(save(wh, {{tea, 0}}), cid);
    EXPECT_EQ(rows("SELECT book_qty, counted_qty, variance FROM stock_count_line"),
              "5.0|0.0|-5.0|\n");
    const auto capped = complete(cid);
    ASSERT_EQ(capped.size(), 1u);
    EXPECT_EQ(capped[0].item_id, tea);
    EXPECT_DOUBLE_EQ(capped[0].requested, 5);
    EXPECT_DOUBLE_EQ(capped[0].capped, 1);
    EXPECT_DOUBLE_EQ(qty_of(lot), 0);
    EXPECT_EQ(rows("SELECT shrink_tmt FROM stock_count"), "2.0|\n");
    // The line still has its variance of -5; applied and value_tmt show what was really booked, -1
    // unit and -2.
    const auto lines = inventory::stock_count_lines(c(), cid);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_DOUBLE_EQ(lines[0].applied, -1);
    EXPECT_DOUBLE_EQ(lines[0].value_tmt, -2);
}

// Shows which draft a save lands in and which items a completion may touch. Coffee has stock in
// the counted warehouse but no line, so its lot stays at 5: a missing line means not counted, not
// counted as zero.
TEST_F(Counts, DraftsResumePerWarehouseAndOnlyEnteredItemsMove) {
    const int64_t tea = item("tea"), coffee = item("coffee"), service = item("delivery", true);
    receive(tea, 5, 2);
    const int64_t coffee_lot = receive(coffee, 5, 3);
    receive(tea, 5, 2, "2026-03-01", wh2);
    const int64_t a = save(wh, {{tea, 1}, {service, 3}, {999999, 2}, {tea, 4}});
    // The service and the unknown item are skipped; the later line of tea replaced the first.
    EXPECT_EQ(rows("SELECT item_id, counted_qty FROM stock_count_line"),
              std::to_string(tea) + "|4.0|\n");
    const int64_t b = save(wh2, {{tea, 6}});
    EXPECT_NE(a, b);  // one draft per warehouse
    // The save replaces tea's earlier 4 with 5 in the same draft. That equals the book of 5, so
    // completing this draft below has no variance to book.
    EXPECT_EQ(save(wh, {{tea, 5}}), a);
    EXPECT_NE(save(wh, {{tea, 5}}, std::nullopt, "2026-03-12", false), a);  // not resumed
    EXPECT_TRUE(complete(a).empty());  // tea as booked: nothing moves
    EXPECT_EQ(pairs(a), "");
    EXPECT_DOUBLE_EQ(qty_of(coffee_lot), 5);  // not entered, not adjusted
    EXPECT_EQ(count("SELECT COUNT(*) FROM stock_count_alloc"), 0);
    // The other warehouse's surplus becomes a lot there at the frozen average.
    EXPECT_TRUE(complete(b).empty());
    // The count of 6 against a book of 5 adds 1 unit. It becomes a new lot at cost 2 rather than
    // raising the old lot, which stays at 5.
    EXPECT_EQ(rows("SELECT qty_remaining, unit_cost_tmt FROM lot WHERE warehouse_id = " +
                   std::to_string(wh2) + " ORDER BY id"),
              "5.0|2.0|\n1.0|2.0|\n");
    const std::string no = no_of(b);
    EXPECT_EQ(pairs(b),
              "1300|2.0|0.0|" + no + " stock surplus|\n5100|0.0|2.0|" + no + " stock surplus|\n");
}

// Tea is short by 5: the draw takes 2 from the first lot and 3 from the second, leaving 0 and 1.
// Cake has 3 too many and gets a new lot. The reversal follows the allocation rows back, which
// works without extra lots here because no cost has changed in between.
TEST_F(Counts, AReversalGivesEveryUnitBackToTheLotsItCameFrom) {
    const int64_t tea = item("tea"), cake = item("cake");
    const int64_t t1 = receive(tea, 2, 1, "2026-03-01"), t2 = receive(tea, 4, 2, "2026-03-02");
    receive(cake, 2, 5);
    const int64_t cid = save(wh, {{tea, 1}, {cake, 5}});
    complete(cid);
    EXPECT_DOUBLE_EQ(qty_of(t1), 0);
    EXPECT_DOUBLE_EQ(qty_of(t2), 1);
    // Surpluses have a positive qty_delta and shortages a negative one. Cake is the only surplus,
    // so this finds exactly the lot that the count created.
    const int64_t surplus_lot =
        *c().scalar_i64("SELECT lot_id FROM stock_count_alloc WHERE qty_delta > 0");
    EXPECT_DOUBLE_EQ(qty_of(surplus_lot), 3);
    EXPECT_TRUE(reverse(cid));
    EXPECT_DOUBLE_EQ(qty_of(t1), 2);  // the same lots, the same quantities
    EXPECT_DOUBLE_EQ(qty_of(t2), 4);
    EXPECT_DOUBLE_EQ(qty_of(surplus_lot), 0);  // the row stays, at zero
    // The four lots are the two of tea, the received cake and the surplus. The count's ledger
    // rows, by contrast, are gone after the reversal.
    EXPECT_EQ(count("SELECT COUNT(*) FROM lot"), 4);
    EXPECT_EQ(pairs(cid), "");
    EXPECT_EQ(text("SELECT status FROM stock_count"), "reversed");
    EXPECT_EQ(text("SELECT notes FROM audit WHERE action = 'stock_count_reverse'"), no_of(cid));
    // A reversed count reversed again changes nothing.
    const std::string after = fingerprint();
    // The fingerprint includes the number of audit rows, so the second call must not log anything
    // either.
    EXPECT_FALSE(reverse(cid));
    EXPECT_EQ(fingerprint(), after);
}

// The count adds a lot of 3. The sale takes the 2 older units first and then 1 of the surplus, so
// only 2 of the 3 are left to take back. The reversal is refused as a whole; it does not remove
// the part that is still there.
TEST_F(Counts, AReversalWhoseSurplusWasSoldIsRefused) {
    const int64_t cake = item("cake");
    receive(cake, 2, 5);
    const int64_t cid = save(wh, {{cake, 5}});
    complete(cid);
    sell(cake, 3);  // two from the older lot, one from the count's surplus
    const std::string before = fingerprint();
    EXPECT_TRUE(test::refuses([&] { reverse(cid); }, 400, inventory::kSurplusGoneText));
    EXPECT_EQ(fingerprint(), before);
}

// A count drew units at a lot's old cost; the lot's cost was corrected later (which revalued
// only the units still there). Its reversal must not bring the drawn units back at the new
// cost, nor a surplus lot revalued since give up more than the count put in: 1300 keeps equal
// to the lots, and the ledger posted again from the stored rows is the same.
TEST_F(Counts, AReversalAfterALotCostCorrectionKeepsInventoryEqualToTheLots) {
    const int64_t tea = item("tea"), cake = item("cake");
    const int64_t lot = receive(tea, 10, 2);
    receive(cake, 5, 2);
    // Tea is short by 3, drawn at 2 for 6. Cake has 5 too many, added at 2 for 10. These two
    // amounts are what the reversal has to undo, whatever the lots cost by then.
    const int64_t cid = save(wh, {{tea, 7}, {cake, 10}});
    complete(cid);
    const int64_t surplus_lot =
        *c().scalar_i64("SELECT lot_id FROM stock_count_alloc WHERE qty_delta > 0");
    // Correcting the cost to 3 adds 7 * 1 for the tea still in the lot. The surplus lot gains 5 *
    // 1 in the same way. The 3 units of tea already drawn are not revalued.
    in_tx([&] { inventory::correct_lot_cost_in_tx(c(), lot, 3, user); });
    in_tx([&] { inventory::correct_lot_cost_in_tx(c(), surplus_lot, 3, user); });
    expect_books_clean(c(), "after the corrections");
    EXPECT_TRUE(reverse(cid));
    expect_books_clean(c(), "after the reversal");
    // The drawn units are back at 2 beside the 7 revalued at 3; the surplus lot is empty.
    EXPECT_EQ(rows("SELECT qty_remaining, unit_cost_tmt FROM lot WHERE item_id = " +
                   std::to_string(tea) + " ORDER BY id"),
              "7.0|3.0|\n3.0|2.0|\n");
    EXPECT_DOUBLE_EQ(qty_of(surplus_lot), 0);
    // The total is 37: 21 for the revalued tea, 6 for the tea given back at its old cost and 10
    // for the received cake, whose own lot was never corrected.
    EXPECT_NEAR(real("SELECT SUM(debit_tmt - credit_tmt) FROM gl_entry WHERE coa_code = '1300'"),
                7 * 3 + 3 * 2 + 5 * 2, 1e-9);

    // Posted again from the stored rows, as a rebuild does: receipts, cost corrections and
    // the counts' totals give the same 1300.
    const double live = real(
        "SELECT SUM(debit_tmt - credit_tmt) FROM gl_entry "
        "WHERE coa_code = '1300'");
    // The receipts keep their rows and account for 20 + 10 = 30 of the 37. The postings of the
    // counts and cost corrections are deleted and made again, and must bring back the remaining 7.
    in_tx([&] {
        c().exec("DELETE FROM gl_entry WHERE source_table IN ('stock_count', 'lot_adjust')");
        auto adj = c().prepare("SELECT id, dated_at, delta_tmt FROM lot_adjust ORDER BY id");
        while (adj.step()) {
            const double d = adj.f64(2);
            // The sign of the adjustment picks the direction: a rise in value debits 1300 and
            // credits 5100, a fall does the opposite. The amount itself is posted as a positive
            // number.
            money::post_gl(c(), adj.text(1), "lot_adjust", adj.i64(0), d > 0 ? "1300" : "5100",
                           d > 0 ? "5100" : "1300", std::fabs(d), "cost adjust");
        }
        // There is no filter on status, so the reversed count is replayed too. It must not bring
        // back the shortage and surplus postings that its reversal removed.
        auto counts = c().prepare("SELECT id FROM stock_count");
        while (counts.step())
            inventory::replay_stock_count_gl(c(), counts.i64(0));
    });
    EXPECT_NEAR(real("SELECT SUM(debit_tmt - credit_tmt) FROM gl_entry WHERE coa_code = '1300'"),
                live, 1e-9);
}

// Both counts are dated inside the period that is closed afterwards. Completing the draft,
// reversing the posted count and starting a new count on a closed day would each change closed
// books and give 422. Discarding a draft uses the same reverse call, but passes.
TEST_F(Counts, ACompletionInAClosedPeriodIsRefusedAndADraftCanStillBeDiscarded) {
    const int64_t tea = item("tea");
    receive(tea, 5, 2);
    const int64_t open = save(wh, {{tea, 4}}, std::nullopt, "2026-03-12");
    complete(open);
    // The first count is already posted, so this save cannot resume it and starts a separate
    // draft.
    const int64_t draft = save(wh, {{tea, 2}}, std::nullopt, "2026-03-12");
    in_tx([&] { money::set_books_lock_in_tx(c(), user, "2026-03-31", storage::shop_today(c())); });
    const std::string before = fingerprint();
    const auto [status, detail] = test::refusal([&] { complete(draft); });
    EXPECT_EQ(status, 422);
    EXPECT_NE(detail.find("Books are closed through 2026-03-31"), std::string::npos) << detail;
    EXPECT_EQ(test::refusal([&] { reverse(open); }).first, 422);
    EXPECT_EQ(test::refusal([&] {
                  save(wh, {{tea, 1}}, std::nullopt, "2026-03-20", false);
              }).first,
              422);
    EXPECT_EQ(fingerprint(), before);
    // Discarding the draft books nothing, so the lock does not keep it.
    EXPECT_TRUE(reverse(draft));
    EXPECT_EQ(text("SELECT status FROM stock_count WHERE id = " + std::to_string(draft)),
              "reversed");
}

// Sets up one count in each state the cases need: a draft in another warehouse, a posted count,
// and a draft without lines. The draft without lines is open in MAIN, so most bad saves would
// resume it; the fingerprint shows that they leave it as it was.
TEST_F(Counts, BadInputIsRefusedAndChangesNothing) {
    const int64_t tea = item("tea");
    receive(tea, 5, 2);
    const int64_t other = save(wh2, {{tea, 1}});
    const int64_t done = save(wh, {{tea, 4}});
    complete(done);
    const int64_t empty = save(wh, {});
    c().run("INSERT INTO warehouse(code, name, active) VALUES('OLD', 'Old', 0)");
    const int64_t closed = c().last_insert_id();
    struct Case {
        const char* what;
        std::function<void()> call;
        std::string want;  // the JSON code, or "status text"
    } cases[] = {
        {"negative count",
         [&] {
             save(wh, {{tea, -1}});
         },
         "neg_count"},
        {"negative among good lines",
         [&] {
             // The same item comes twice and the first line is good. The bad line must refuse the
             // whole save, with nothing of the first line written.
             save(wh, {{tea, 2}, {tea, -0.5}});
         },
         "neg_count"},
        {"not a number",
         [&] {
             save(wh, {{tea, kNaN}});
         },
         "400 Counted quantity must be a number"},
        {"too large",
         [&] {
             save(wh, {{tea, 1e12}});
         },
         "400 Counted quantity is too large"},
        {"unknown warehouse",
         [&] {
             save(99999, {{tea, 1}});
         },
         "404 Warehouse not found"},
        {"closed warehouse",
         [&] {
             save(closed, {{tea, 1}});
         },
         "400 Warehouse is not active"},
        {"not a date",
         [&] {
             // The text has the right shape, but February has no 30th day, so the calendar is
             // checked and not only the format.
             save(wh, {{tea, 1}}, std::nullopt, "2026-02-30");
         },
         "400 document date must be YYYY-MM-DD"},
        {"a draft of another warehouse",
         [&] {
             save(wh, {{tea, 1}}, other);
         },
         "not_draft"},
        {"saving into a completed count",
         [&] {
             save(wh, {{tea, 1}}, done);
         },
         "not_draft"},
        {"an unknown count",
         [&] {
             save(wh, {{tea, 1}}, 99999);
         },
         "not_draft"},
        {"completed twice", [&] { complete(done); }, "not_draft"},
        {"completing nothing counted", [&] { complete(empty); }, "no_lines"},
        {"completing an unknown count", [&] { complete(99999); }, "404 Stock count not found"},
        {"reversing an unknown count", [&] { reverse(99999); }, "404 Stock count not found"},
    };
    for (const auto& k : cases) {
        // Taken anew for each case, so a case that changes something is reported under its own
        // name and does not make the later ones fail.
        const std::string before = fingerprint();
        EXPECT_EQ(code_of(k.call), k.want) << k.what;
        EXPECT_EQ(fingerprint(), before) << k.what;
        expect_books_clean(c(), k.what);
    }
}

// The one-shot call creates and completes a count in one go. It leaves the open draft alone and
// books 2 * 2 = 4 for a count of 0. Unlike completing a draft, it does not accept a capped
// shortage.
TEST_F(Counts, AOneShotCountNeverResumesADraftAndRefusesAShortageItCannotBook) {
    const int64_t tea = item("tea");
    receive(tea, 2, 2);
    const int64_t draft = save(wh, {{tea, 1}});
    const int64_t shot = in_tx([&] {
        return inventory::do_stock_count_in_tx(c(), wh, "2026-03-12", {{tea, 0}}, user, "n");
    });
    EXPECT_NE(shot, draft);
    EXPECT_EQ(rows("SELECT status, shrink_tmt, notes FROM stock_count WHERE id = " +
                   std::to_string(shot)),
              "posted|4.0|n|\n");
    EXPECT_EQ(text("SELECT status FROM stock_count WHERE id = " + std::to_string(draft)), "draft");
    // Brings the 2 units back, so that the second part starts again from a full lot.
    reverse(shot);
    // A book frozen above what the lots hold (a sale between the freeze and the draw): the
    // one-shot count refuses the shortage it cannot book in full and the caller rolls back.
    c().exec(
        "CREATE TEMP TRIGGER frozen_high AFTER INSERT ON stock_count_line BEGIN "
        "UPDATE stock_count_line SET book_qty = book_qty + 3, variance = variance - 3 "
        "WHERE id = NEW.id; END");
    // With the trigger, book 2, count 1 and variance -1 are stored as book 5 and variance -4,
    // while the lots still hold 2. That is where requested 4 and capped 2 in the refusal come
    // from.
    const std::string before = fingerprint();
    const auto [status, detail] = test::refusal([&] {
        in_tx([&] {
            inventory::do_stock_count_in_tx(c(), wh, "2026-03-12", {{tea, 1}}, user, "");
        });
    });
    c().exec("DROP TRIGGER frozen_high");
    EXPECT_EQ(status, 400);
    EXPECT_EQ(json::parse(detail),
              json::parse("{\"code\": \"stock_short\", \"capped\": [{\"item_id\": " +
                          std::to_string(tea) + ", \"requested\": 4.0, \"capped\": 2.0}]}"));
    EXPECT_EQ(fingerprint(), before);
}

// Tea is listed once for its two lots, with a book of 4 and an average cost of (2 * 1 + 2 * 2) / 4
// = 1.5. The inactive item and the one whose lot is at zero are left out.
TEST_F(Counts, TheLoadAllListHoldsEveryItemWithStockThere) {
    const int64_t tea = item("tea"), milk = item("milk"), gone = item("gone"), old = item("old");
    receive(tea, 2, 1, "2026-03-01");
    receive(tea, 2, 2, "2026-03-02");
    receive(old, 1, 1);
    c().run("UPDATE item SET active = 0 WHERE id = ?", old);
    const int64_t g = receive(gone, 1, 1);
    c().run("UPDATE lot SET qty_remaining = 0 WHERE id = ?", g);
    // The lot of 1 at cost 1 was emptied by hand, so its value has to leave 1300 too.
    post("2026-03-05", 78, "5000", "1300", 1);
    c().run(
        "INSERT INTO lot(item_id, warehouse_id, qty_received, qty_remaining, unit_cost_tmt, "
        "unit_cost_usd, received_at, is_backorder) VALUES(?, ?, 0, -0.5, 4, 4, '2026-03-01', 1)",
        milk, wh);
    post("2026-03-01", 79, "5000", "2300", 2);
    const auto list = inventory::warehouse_stock(c(), wh);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "milk");  // by name; a placeholder hole is in the book
    EXPECT_DOUBLE_EQ(list[0].book, -0.5);
    // The placeholder lot has a cost of 4, but the list shows 0: there is no stock above zero to
    // average.
    EXPECT_DOUBLE_EQ(list[0].cost_tmt, 0);
    EXPECT_EQ(list[1].id, tea);
    EXPECT_DOUBLE_EQ(list[1].book, 4);
    EXPECT_DOUBLE_EQ(list[1].cost_tmt, 1.5);
    EXPECT_TRUE(inventory::warehouse_stock(c(), wh2).empty());
}

// ---- the routes, through the real server ---------------------------------------------------

namespace {

// Fixture for the requests. Tests act as a named user and then read the shop's database directly,
// to see what was really stored behind a response.
struct CountRoutes : test::SiteTest {
    int64_t tea = 0, wh = 0;
    std::vector<test::SiteUser> users() const override {
        auto u = test::SignedInSite::default_users();
        u.push_back({"sam", "manager", "sales"});  // a manager without the warehouse section
        return u;
    }
    // The base SetUp has to run first, because shop() needs the site it prepares. The opening lot
    // of 10 at 2 and its posting of 20 are committed together before the first request, so 1300
    // and the lots agree from the start.
    void SetUp() override {
        test::SiteTest::SetUp();
        auto c = shop();
        storage::WriteTx tx(c);
        c.run("INSERT INTO item(code, name, uom) VALUES('TEA', 'Green tea', 'pcs')");
        tea = c.last_insert_id();
        wh = *c.scalar_i64("SELECT id FROM warehouse WHERE code = 'MAIN'");
        inventory::NewLot n;
        n.item_id = tea;
        n.warehouse_id = wh;
        n.qty = 10;
        n.unit_cost_tmt = n.unit_cost_usd = 2;
        n.received_at = "2026-03-01";
        n.is_seed = true;
        const int64_t lot = inventory::create_lot_in_tx(c, n);
        money::post_gl(c, "2026-03-01", "open_bal_lot", lot, "1300", "9999", 20, "Opening");
        tx.commit();
    }
    void TearDown() override {
        auto c = shop();
        expect_books_clean(c, "at the end");
    }
    httplib::Result save(const std::string& who, const std::string& body) {
        return site->post_json(who, "/stock-counts/save", body);
    }
    // Builds a body with one line for tea. It carries neither a cid nor a date, so repeated calls
    // continue the open draft of the warehouse.
    std::string lines(double counted) {
        return R"({"warehouse_id":)" + std::to_string(wh) + R"(,"lines":[{"item_id":)" +
               std::to_string(tea) + R"(,"counted_qty":)" + std::to_string(counted) + "}]}";
    }
    // The server puts the refusal under "detail", either as an object with a code or as plain
    // text. Text, a missing detail or a body that is not JSON gives "", and callers then fall back
    // to the text.
    static std::string code(const httplib::Result& r) {
        const json j = json::parse(r->body, nullptr, false);
        return j.is_object() && j.contains("detail") && j["detail"].is_object()
                   ? j["detail"].value("code", "")
                   : "";
    }
};

}  // namespace

// Follows one count through its pages. The second save changes 7 to 6, so the shortage is 10 - 6 =
// 4 at cost 2, the 8.00 on the document page. After the reversal the lots hold 10 again.
TEST_F(CountRoutes, AManagerCountsCompletesAndReversesOverHttp) {
    auto stock = html("mara", "/api/warehouse-stock?wh=" + std::to_string(wh));
    ASSERT_EQ(stock->status, 200) << stock->body;
    EXPECT_EQ(json::parse(stock->body),
              json::parse(R"([{"id":)" + std::to_string(tea) +
                          R"(,"code":"TEA","name":"Green tea","uom":"pcs","book":10.0,)"
                          R"("cost_tmt":2.0}])"));
    auto r = save("mara", lines(7));
    ASSERT_EQ(r->status, 200) << r->body;
    const json saved = json::parse(r->body);
    const int64_t cid = saved["cid"];
    const std::string path = "/stock-counts/" + std::to_string(cid);
    EXPECT_EQ(saved, json({{"ok", true}, {"cid", cid}, {"redirect", path}}));
    // Saved again as the counter goes: the same draft.
    auto again = save("mara", lines(6));
    EXPECT_EQ(json::parse(again->body)["cid"], cid);
    // The draft's page is the form.
    auto draft = html("mara", path);
    // A draft has no document page of its own yet; its address leads to the form with the same
    // cid.
    EXPECT_EQ(draft->status, 303);
    EXPECT_EQ(draft->get_header_value("Location"), "/stock-counts/new?cid=" + std::to_string(cid));
    auto form = html("mara", "/stock-counts/new?cid=" + std::to_string(cid));
    ASSERT_EQ(form->status, 200);
    EXPECT_TRUE(test::has(form, "Green tea"));
    EXPECT_TRUE(test::has(form, "Stock counts") || test::has(form, "New count"));

    auto done = site->post_json("mara", path + "/complete", "");
    ASSERT_EQ(done->status, 200) << done->body;
    // An empty capped list tells the form that the shortage was booked in full.
    EXPECT_EQ(json::parse(done->body),
              json({{"ok", true}, {"redirect", path}, {"capped", json::array()}}));
    auto twice = site->post_json("mara", path + "/complete", "");
    EXPECT_EQ(twice->status, 400);
    EXPECT_EQ(code(twice), "not_draft");
    auto page = html("mara", path);
    ASSERT_EQ(page->status, 200);
    EXPECT_TRUE(test::has(page, "8.00"));  // 4 short at 2
    EXPECT_TRUE(test::has(html("mara", "/stock-counts"), "Completed"));

    auto rev = site->post_form("mara", path + "/delete", "");
    EXPECT_EQ(rev->status, 303);
    EXPECT_EQ(rev->get_header_value("Location"), path);
    EXPECT_TRUE(test::has(html("mara", path), "Stock count reversed"));
    auto c = shop();
    EXPECT_EQ(test::text(c, "SELECT status FROM stock_count"), "reversed");
    EXPECT_DOUBLE_EQ(test::real(c, "SELECT SUM(qty_remaining) FROM lot"), 10);
    // Reversed again: the same flash, nothing changes.
    const int64_t audits = test::count(c, "SELECT COUNT(*) FROM audit");
    EXPECT_EQ(site->post_form("mara", path + "/delete", "")->status, 303);
    EXPECT_EQ(test::count(c, "SELECT COUNT(*) FROM audit"), audits);
}

// A draft that really exists is used, so 403 cannot be mistaken for a count that was not found.
// The user sam shows that the manager role alone is not enough without the warehouse section.
TEST_F(CountRoutes, EveryRouteIsForManagersOfTheWarehouse) {
    const int64_t cid = json::parse(save("boss", lines(9))->body)["cid"];
    const std::string path = "/stock-counts/" + std::to_string(cid);
    for (const std::string who : {"till", "sam"}) {
        EXPECT_EQ(html(who, "/stock-counts")->status, 403) << who;
        EXPECT_EQ(html(who, "/stock-counts/new")->status, 403) << who;
        EXPECT_EQ(html(who, path)->status, 403) << who;
        EXPECT_EQ(save(who, lines(1))->status, 403) << who;
        EXPECT_EQ(site->post_json(who, path + "/complete", "")->status, 403) << who;
        EXPECT_EQ(site->post_form(who, path + "/delete", "")->status, 403) << who;
        EXPECT_EQ(html(who, "/api/warehouse-stock?wh=" + std::to_string(wh))->status, 403) << who;
    }
    auto c = shop();
    // The refused saves carried a count of 1 and would have resumed this draft. The 9 and the
    // draft status prove that neither they nor the completions and deletes got through.
    EXPECT_EQ(test::rows(c, "SELECT status, (SELECT counted_qty FROM stock_count_line) FROM "
                            "stock_count"),
              "draft|9.0|\n");
}

// The body is checked before anything is written, so after each bad save there must still be no
// count at all. Errors inside a line name its position starting from 1.
TEST_F(CountRoutes, BadInputGetsTheCodeOrAClearText) {
    const std::string w = std::to_string(wh), t = std::to_string(tea);
    struct Case {
        std::string body;
        int status;
        std::string want;  // the code, or the text
    } cases[] = {
        {lines(-1), 400, "neg_count"},
        {R"({"lines":[]})", 400, "warehouse_id must be an integer"},
        {R"({"warehouse_id":99999,"lines":[]})", 404, "Warehouse not found"},
        {R"({"warehouse_id":)" + w + R"(,"lines":"tea"})", 400, "lines must be a list"},
        {R"({"warehouse_id":)" + w + R"(,"lines":[{"item_id":"x","counted_qty":1}]})", 400,
         "line 1: item_id must be an integer"},
        {R"({"warehouse_id":)" + w + R"(,"lines":[{"item_id":)" + t + R"(,"counted_qty":"NaN"}]})",
         400, "line 1: counted_qty must be a number"},
        {R"({"warehouse_id":)" + w + R"(,"cid":99999,"lines":[]})", 400, "not_draft"},
        {R"([1, 2])", 400, "JSON object required"},
    };
    auto c = shop();
    for (const auto& k : cases) {
        auto r = save("mara", k.body);
        EXPECT_EQ(r->status, k.status) << k.body << " → " << r->body;
        // Refusals with a code are compared by code, the others by their text, so one column of
        // the table serves both.
        EXPECT_EQ(code(r).empty() ? test::detail(r) : code(r), k.want) << k.body;
        EXPECT_EQ(test::count(c, "SELECT COUNT(*) FROM stock_count"), 0) << k.body;
    }
    EXPECT_EQ(site->post_json("mara", "/stock-counts/99999/complete", "")->status, 404);
    EXPECT_EQ(html("mara", "/stock-counts/99999")->status, 404);
    EXPECT_EQ(site->post_form("mara", "/stock-counts/99999/delete", "")->status, 404);
    // A missing or non-numeric wh in the address gives 422, while a bad field in a JSON body gives
    // 400. A well-formed number with no warehouse behind it gives 404.
    EXPECT_EQ(html("mara", "/api/warehouse-stock")->status, 422);
    EXPECT_EQ(html("mara", "/api/warehouse-stock?wh=abc")->status, 422);
    EXPECT_EQ(html("mara", "/api/warehouse-stock?wh=99999")->status, 404);
    // A draft without lines cannot be completed.
    const int64_t cid = json::parse(save("mara", R"({"warehouse_id":)" + w + "}")->body)["cid"];
    auto empty = site->post_json("mara", "/stock-counts/" + std::to_string(cid) + "/complete", "");
    EXPECT_EQ(empty->status, 400);
    EXPECT_EQ(code(empty), "no_lines");
}
