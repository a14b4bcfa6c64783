// The income statement and the balance sheet through the real server: the figures as the
// owner reads them after the shops' typical events (capital only, a count shortage, a
// service line, a supplier paid in advance, goods sold before they were bought, a second
// store), the reclassification of the balancing line and its reversal with their pairs,
// setting and audit rows (and a ledger rebuild that keeps them), who may open and post what, and
// what a bad query gets.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "books.h"
#include "inventory/stock_counts.h"
#include "money/equity.h"
#include "money/payments.h"
#include "reports/gl_rebuild.h"
#include "reports/income_statement.h"
#include "reports/statements.h"
#include "shop.h"
#include "site.h"
#include "storage/settings.h"
#include "trade/parties.h"
#include "trade/purchases.h"
#include "trade/sales.h"

namespace qm::reports {
namespace {

using test::form;

// The amount shown by the element marked `mark` (a data-role attribute of the cell), or in
// the first number cell after it (a data-line or data-coa attribute of the row), as a
// number; NaN when the mark is not on the page.
double shown(const std::string& html, const std::string& mark) {
    // Only the first occurrence of the mark counts, so a caller after a later one has to pass a
    // substring that starts further on.
    size_t at = html.find(mark);
    if (at == std::string::npos) return std::nan("");
    // A data-role mark sits in the cell's own tag, so the search stays where it is. Marks of a row
    // move on to the first cell whose class starts with num.
    if (mark.rfind("data-role", 0) != 0) at = html.find("class=\"num", at);
    const size_t begin = html.find('>', at) + 1;
    std::string digits;
    // Only the text up to the next tag is read, and all but digits, point and minus is dropped, so
    // a cell reading "1,000.00 TMT" gives 1000.
    for (size_t i = begin; i < html.size() && html[i] != '<'; ++i) {
        const char ch = html[i];
        if ((ch >= '0' && ch <= '9') || ch == '.' || ch == '-') digits += ch;
    }
    // NaN equals nothing, itself included, so an EXPECT_EQ on a missing or empty cell fails
    // instead of passing as 0.
    return digits.empty() ? std::nan("") : std::stod(digits);
}
std::string line(const char* key) {
    return std::string("data-line=\"") + key + "\"";
}
std::string role(const char* r) {
    return std::string("data-role=\"") + r + "\"";
}
// The mark includes the start of the tr tag, so it matches the table row itself and not another
// element that carries the same data-coa.
std::string recon(const char* coa) {
    return std::string("<tr data-coa=\"") + coa + "\"";
}

// The fixture drives a real shop through the same functions the program uses and then reads the
// pages over HTTP. Each helper asks shop() for its own database handle, so nothing set on one
// handle is relied on by the next helper.
struct StatementPages : test::SiteTest {
    std::string today, month;
    int64_t boss = 0, wh = 0, cash = 0, beans = 0;

    // One user for each role below the administrator; boss comes with the site. The cashier is the
    // one who may not open the statements at all.
    std::vector<test::SiteUser> users() const override {
        return {{"mara", "manager", ""}, {"till", "cashier", ""}, {"vera", "viewer", ""}};
    }
    void SetUp() override {
        SiteTest::SetUp();
        auto c = shop();
        today = storage::shop_today(c).iso();
        // The first eight characters are the year and month with their dashes, so 2026-03-17 gives
        // 2026-03-01. That is the start the income statement takes by default, which lets the
        // tests compare its figures with the page's.
        month = today.substr(0, 8) + "01";
        boss = user_id("boss");
        wh = test::id_of(c, "warehouse", "MAIN");
        cash = test::id_of(c, "account", "CASH");
        // The item starts with no stock and no cost; both come from the purchases each test makes.
        c.run("INSERT INTO item(code, name, uom, retail_tmt) VALUES('BEANS', 'Beans', 'kg', 30)");
        beans = c.last_insert_id();
    }
    // Runs after each test, so whatever a test did, refused and repeated posts included, has to
    // leave the books without a problem.
    void TearDown() override {
        auto c = shop();
        EXPECT_EQ(test::books_problems(c), std::vector<std::string>{});
    }

    int64_t party(const char* name, const char* type) {
        auto c = shop();
        return test::in_tx(c, [&] {
            trade::NewParty p;
            p.type = type;
            p.name = name;
            return trade::create_party_in_tx(c, boss, p);
        });
    }
    // The purchase is on credit: no payment is made, so quantity times cost appears both as stock
    // and as a debt to the supplier.
    void buy(int64_t supplier, int64_t item, double qty, double cost) {
        auto c = shop();
        test::in_tx(c, [&] {
            trade::NewPurchase p;
            p.supplier_id = supplier;
            p.doc_date = today;
            p.lines.push_back({item, wh, qty, cost});
            trade::create_purchase_in_tx(c, p, boss);
        });
    }
    // The sale is paid in full in cash to the walk-in customer, so it leaves no receivable behind
    // to disturb the sheet.
    void sell(int64_t item, double qty, double price, std::optional<int64_t> store = {}) {
        auto c = shop();
        // The store is taken from the handle, not from the sale, so it has to be set before the
        // sale is created.
        if (store) c.set_store(store);
        trade::NewSale s;
        s.customer_id = test::id_of(c, "party", "WALK-IN");
        s.default_wh_id = wh;
        s.doc_date = today;
        s.lines.push_back({item, qty, price});
        s.payments.push_back({"cash", qty * price, cash});
        trade::create_sale_tx(c, s, boss);
    }
    // The argument is the quantity found on the shelf, not the difference: after buying 10,
    // count(5) records a shortage of 5.
    void count(double counted) {
        auto c = shop();
        test::in_tx(c, [&] {
            inventory::do_stock_count_in_tx(c, wh, today, {{beans, counted}}, boss, "");
        });
    }
    // The call also inserts the shareholder, at 100 percent and with nothing invested yet, so a
    // test uses it once. The money itself is brought in by inject_capital_tx, which gives the
    // sheet both its cash and its capital.
    void inject_capital(double amount) {
        auto c = shop();
        c.run(
            "INSERT INTO shareholder(code, name, share_pct, capital_invested) "
            "VALUES('OWN', 'Owner', 100, 0)");
        money::NewInjection in;
        in.account_id = cash;
        in.amount = amount;
        in.currency = "TMT";
        in.doc_date = today;
        money::inject_capital_tx(c, boss, in);
    }
    // EXPECT is used because a fatal ASSERT can only stand in a function that returns void. After
    // a wrong status the body is still returned, and the checks on it go on.
    std::string bs() {
        const auto r = html("boss", "/reports/balance-sheet");
        EXPECT_EQ(r->status, 200);
        return r->body;
    }
    std::string pl(const std::string& query = "") {
        const auto r = html("boss", "/reports/pl" + query);
        EXPECT_EQ(r->status, 200);
        return r->body;
    }
};

// The simplest balanced sheet: 1000 of cash against 1000 of capital, with no stock, debts or
// trading result.
TEST_F(StatementPages, CapitalAloneIsCashAndCapitalWithNothingToBalance) {
    inject_capital(1000);
    const std::string page = bs();
    EXPECT_EQ(shown(page, line("bs.cash")), 1000);
    EXPECT_EQ(shown(page, line("bs.capital")), 1000);
    // The balancing line is on the page even at zero, so this reads 0 and not NaN.
    EXPECT_EQ(shown(page, line("bs.opening_adj")), 0);
    EXPECT_EQ(shown(page, role("assets-total")), 1000);
    EXPECT_EQ(shown(page, role("liab-eq-total")), 1000);
    EXPECT_TRUE(page.find(role("recon-ok")) != std::string::npos);
    EXPECT_TRUE(page.find("data-reconciled=\"yes\"") != std::string::npos);
    // The first number cell of a reconciliation row is read here; 1000 is the cash account and
    // 3000 the capital.
    EXPECT_EQ(shown(page, recon("1000")), 1000);
    EXPECT_EQ(shown(page, recon("3000")), 1000);
    // Every row of the panel is shown, the suspense too, each without a difference.
    for (const char* coa : {"1000", "1100", "1200", "1300", "2000", "2300", "3000", "9999"})
        EXPECT_NE(page.find(recon(coa)), std::string::npos) << coa;
    EXPECT_EQ(page.find("recon-off"), std::string::npos);
    // Nothing to move: the administrator is told so and nothing is written.
    const auto r = b("boss").post_form("/reports/balance-sheet/reclassify", "");
    EXPECT_EQ(r->status, 303);
    EXPECT_EQ(r->get_header_value("Location"), "/reports/balance-sheet?reclassify=noop");
    auto c = shop();
    // The noop answer alone would not prove that the ledger was left untouched, so the entries are
    // counted too.
    EXPECT_EQ(test::count(c, "SELECT COUNT(*) FROM gl_entry WHERE source_table = 'reclassify'"), 0);
    EXPECT_NE(html("boss", "/reports/balance-sheet?reclassify=noop")->body.find("Nothing to move"),
              std::string::npos);
}

// A shortage of 50 lowers the stock by 50; the documents' totals do not explain it, so the
// balancing line shows it, and the period's income statement shows it as an adjustment.
TEST_F(StatementPages, ACountShortageShowsInTheBalancingLineAndTheAdjustments) {
    // Ten at 10 make 100 of stock and 100 owed. Counting 5 leaves 50 of stock, and 50 less the 100
    // owed is the -50 on the balancing line.
    buy(party("Roaster", "S"), beans, 10, 10);
    count(5);
    const std::string page = bs();
    EXPECT_EQ(shown(page, line("bs.inv_line")), 50);
    EXPECT_EQ(shown(page, line("bs.ap_line")), 100);
    EXPECT_EQ(shown(page, line("bs.opening_adj")), -50);
    EXPECT_NE(page.find(role("recon-ok")), std::string::npos);
    const std::string p = pl();
    // Nothing was sold, so revenue and cost of goods are zero and the adjustment of -50 passes
    // unchanged into gross profit and net result.
    EXPECT_EQ(shown(p, role("inv_adj")), -50);
    EXPECT_EQ(shown(p, role("gp")), -50);
    EXPECT_EQ(shown(p, role("net")), -50);
}

// One long scenario, since each step needs the state left by the one before: refused posts, the
// move, a ledger rebuild, a second move, the reversal and a second reversal.
TEST_F(StatementPages, ReclassifyingALossOfAHundredAndTwentyAndReversingIt) {
    // Twenty at 10 make 200 of stock and 200 owed; the count of 8 removes 120 of it.
    buy(party("Roaster", "S"), beans, 20, 10);
    count(8);  // 12 short at 10
    EXPECT_EQ(shown(bs(), line("bs.opening_adj")), -120);
    // Kept so that the later checks compare the change in retained earnings and not an assumed
    // starting value.
    const double retained_before = shown(bs(), line("bs.retained"));

    // A manager and a viewer may read the sheet but not move its lines.
    for (const char* who : {"mara", "vera", "till"})
        EXPECT_EQ(b(who).post_form("/reports/balance-sheet/reclassify", "")->status, 403) << who;
    // The manager sees the sheet without the panel at all, not a panel with a disabled button.
    EXPECT_EQ(html("mara", "/reports/balance-sheet")->body.find(role("reclassify-panel")),
              std::string::npos);

    auto r = b("boss").post_form("/reports/balance-sheet/reclassify", "");
    EXPECT_EQ(r->status, 303);
    EXPECT_EQ(r->get_header_value("Location"), "/reports/balance-sheet?reclassify=ok");
    auto c = shop();
    // The setting keeps the sign of what was moved, so a loss is stored as a negative amount; the
    // reversal later brings it back to zero.
    EXPECT_EQ(storage::setting_text(c, "prior_period_retained_adj_tmt"), "-120");
    // A loss debits 3100 and credits 3300 by the same 120, so the pair nets to zero in the ledger.
    // The source id is 0 because no document stands behind it.
    EXPECT_EQ(test::rows(c,
                         "SELECT coa_code, debit_tmt, credit_tmt, source_id, memo FROM gl_entry "
                         "WHERE source_table = 'reclassify' ORDER BY id"),
              "3100|120.0|0.0|0|Reclassify prior-period loss into Retained earnings|\n"
              "3300|0.0|120.0|0|Reclassify prior-period loss into Retained earnings|\n");
    EXPECT_EQ(test::rows(c,
                         "SELECT action, table_name, notes FROM audit "
                         "WHERE action = 'reclassify_prior_period'"),
              "reclassify_prior_period|app_setting|moved -120.00 TMT into retained earnings|\n");
    std::string page = html("boss", "/reports/balance-sheet?reclassify=ok")->body;
    EXPECT_NE(page.find("moved into retained earnings"), std::string::npos);
    // The -120 has only changed lines: the balancing line goes to 0 and retained earnings fall by
    // 120, so total equity stays the same.
    EXPECT_EQ(shown(page, line("bs.opening_adj")), 0);
    EXPECT_EQ(shown(page, line("bs.retained")), retained_before - 120);
    EXPECT_EQ(shown(page, role("prior-adj")), -120);
    EXPECT_NE(page.find(role("recon-ok")), std::string::npos);
    // A ledger rebuild keeps what the move posted.
    const std::string equity =
        "SELECT coa_code, ROUND(SUM(debit_tmt - credit_tmt), 2) FROM gl_entry WHERE coa_code "
        "IN ('3100', '3300') GROUP BY coa_code";
    const std::string moved = test::rows(c, equity);
    // Debit less credit, so the debit on 3100 is positive and the credit on 3300 negative.
    EXPECT_EQ(moved, "3100|120.0|\n3300|-120.0|\n");
    rebuild_gl_tx(c, boss);
    // The same query is compared before and after. A rebuild that dropped the pair, or posted it
    // twice, would change the sums.
    EXPECT_EQ(test::rows(c, equity), moved);
    // Nothing left to move; the reversal is offered.
    EXPECT_EQ(page.find(role("reclassify-confirm")), std::string::npos);
    EXPECT_NE(page.find(role("reverse-confirm")), std::string::npos);
    // The balancing line is now zero, so a repeated post finds nothing and does not move the
    // amount a second time.
    EXPECT_EQ(
        b("boss").post_form("/reports/balance-sheet/reclassify", "")->get_header_value("Location"),
        "/reports/balance-sheet?reclassify=noop");

    EXPECT_EQ(b("mara").post_form("/reports/balance-sheet/reverse-reclassify", "")->status, 403);
    r = b("boss").post_form("/reports/balance-sheet/reverse-reclassify", "");
    EXPECT_EQ(r->get_header_value("Location"), "/reports/balance-sheet?reclassify=reversed");
    // After the reversal the setting is kept and holds zero; it is not removed.
    EXPECT_EQ(storage::setting_text(c, "prior_period_retained_adj_tmt"), "0");
    // The offset skips the first pair and shows the second, with debit and credit swapped. The
    // reversal adds entries and leaves those of the move in place, which is also why the order by
    // id matters.
    EXPECT_EQ(test::rows(c,
                         "SELECT coa_code, debit_tmt, credit_tmt, memo FROM gl_entry "
                         "WHERE source_table = 'reclassify' ORDER BY id LIMIT 2 OFFSET 2"),
              "3300|120.0|0.0|Reverse prior-period reclassification|\n"
              "3100|0.0|120.0|Reverse prior-period reclassification|\n");
    // The note carries the signed amount that had been moved, -120, not the +120 that undoes it.
    EXPECT_EQ(test::text(c, "SELECT notes FROM audit WHERE action = 'reverse_reclassify'"),
              "reversed -120.00 TMT from retained earnings");
    page = bs();
    EXPECT_EQ(shown(page, line("bs.opening_adj")), -120);
    // Move and reversal together bring both equity lines back to where they started.
    EXPECT_EQ(shown(page, line("bs.retained")), retained_before);
    EXPECT_EQ(b("boss")
                  .post_form("/reports/balance-sheet/reverse-reclassify", "")
                  ->get_header_value("Location"),
              "/reports/balance-sheet?reclassify=noop");
    // Two entries for the move and two for the reversal. The refused posts, the repeated move and
    // the repeated reversal added none.
    EXPECT_EQ(test::count(c, "SELECT COUNT(*) FROM gl_entry WHERE source_table = 'reclassify'"), 4);
}

// Revenue is split by the item's is_service flag: one catering at 240 is service, two kilos of
// beans at 30 make 60 of goods, 300 together. Only the beans have a cost, 2 at 10, so gross profit
// is 300 - 20 = 280.
TEST_F(StatementPages, AServiceLineIsServiceRevenueAndTheRestGoods) {
    auto c = shop();
    c.run("INSERT INTO item(code, name, uom, is_service) VALUES('SVC', 'Catering', 'pcs', 1)");
    const int64_t svc = c.last_insert_id();
    buy(party("Roaster", "S"), beans, 10, 10);
    sell(svc, 1, 240);
    sell(beans, 2, 30);
    const std::string p = pl();
    EXPECT_EQ(shown(p, line("pl.service_revenue")), 240);
    EXPECT_EQ(shown(p, line("pl.goods_revenue")), 60);
    EXPECT_EQ(shown(p, role("rev")), 300);
    EXPECT_EQ(shown(p, role("cogs")), 20);
    EXPECT_EQ(shown(p, role("gp")), 280);
    // With no expense posted, the page shows its own mark for an empty list.
    EXPECT_NE(p.find(role("no-expenses")), std::string::npos);
}

// The purchase costs 10 times 2, or 20, and 50 is paid, so 30 is paid in advance. The capital of
// 100 comes first so that the till has money to pay from.
TEST_F(StatementPages, ASupplierOverpaidByThirtyIsAPrepaymentNotAPayable) {
    const int64_t s = party("Roaster", "S");
    buy(s, beans, 10, 2);
    inject_capital(100);
    {
        auto c = shop();
        money::NewPayment p;
        // The payment names the supplier but no purchase, so what exceeds the 20 owed remains to
        // his credit.
        p.direction = "out";
        p.party_id = s;
        p.account_id = cash;
        p.amount_tmt = 50;
        p.doc_date = today;
        money::save_payment_tx(c, p, boss);
    }
    const std::string page = bs();
    EXPECT_EQ(shown(page, line("bs.sup_prepay")), 30);
    // The payable stops at 0 and does not go to -30; the excess stands among the assets instead.
    EXPECT_EQ(shown(page, line("bs.ap_line")), 0);
    // 2000 holds the supplier side net: payables 0 less the prepayment.
    EXPECT_EQ(shown(page, recon("2000")), -30);
    EXPECT_NE(page.find(role("recon-ok")), std::string::npos);
    // A supplier who owes the shop goods is no debt of the shop, so the aged payables list is
    // empty.
    const auto aged = html("boss", "/reports/aged?kind=AP");
    EXPECT_TRUE(test::has(aged, role("empty")));
}

// Goods sold before they were bought: the placeholder's hole at its frozen cost is what the
// shop owes for them, and 2300 says the same.
TEST_F(StatementPages, APlaceholderAtMinusTwoValuedAtNineOwesEighteen) {
    // Each latte uses one litre of milk by its recipe. Three are sold with one litre in stock, so
    // two litres are missing; at the purchase cost of 9 that makes 18.
    auto c = shop();
    c.run("INSERT INTO item(code, name, uom, retail_tmt) VALUES('LATTE', 'Latte', 'pcs', 20)");
    const int64_t latte = c.last_insert_id();
    c.run("INSERT INTO item(code, name, uom) VALUES('MILK', 'Milk', 'l')");
    const int64_t milk = c.last_insert_id();
    c.run("INSERT INTO recipe_line(item_id, ingredient_item_id, qty) VALUES(?, ?, 1)", latte, milk);
    buy(party("Dairy", "S"), milk, 1, 9);
    sell(latte, 3, 20);
    // The missing milk is kept as a lot marked is_backorder with a negative remainder.
    EXPECT_NEAR(test::real(c, "SELECT SUM(qty_remaining) FROM lot WHERE is_backorder = 1"), -2,
                1e-9);
    const std::string page = bs();
    EXPECT_EQ(shown(page, line("bs.backorder")), 18);
    // The one litre bought is used up and the shortfall is not taken off the stock, which
    // therefore reads 0 and not -18.
    EXPECT_EQ(shown(page, line("bs.inv_line")), 0);
    const size_t row = page.find(recon("2300"));
    ASSERT_NE(row, std::string::npos);
    // The roles sub and gl repeat in each row of the panel, so the page is cut at the row of 2300
    // first; otherwise the figures of an earlier row would be read.
    EXPECT_EQ(shown(page.substr(row), role("sub")), 18);
    EXPECT_EQ(shown(page.substr(row), role("gl")), 18);
    EXPECT_NE(page.find(role("recon-ok")), std::string::npos);
    const auto v = inventory_valuation(c);
    EXPECT_NEAR(v.backorder_tmt, 18, 1e-9);
    EXPECT_NEAR(v.backorder_gl_tmt, 18, 1e-9);
    // The same shortfall is asked for by warehouse: the one that sold owes all 18, and an id the
    // test has not set up owes nothing.
    EXPECT_NEAR(inventory_valuation(c, wh).backorder_tmt, 18, 1e-9);
    EXPECT_NEAR(inventory_valuation(c, wh + 1000).backorder_tmt, 0, 1e-9);
}

// The income statement is read for all stores, for store 0 and for the second store alone. The
// first store sells 1 and the second 2, so their figures cannot be mistaken for each other.
TEST_F(StatementPages, OneStoreOrAllOfThem) {
    buy(party("Roaster", "S"), beans, 10, 10);
    auto c = shop();
    c.run("INSERT INTO store(code, name) VALUES('B2', 'Second branch')");
    const int64_t second = c.last_insert_id();
    // The branch just added has the higher id, so ordering by id gives the store that was there
    // from the start. The shared one is left out because it is not a shop to sell from.
    const int64_t first =
        *c.scalar_i64("SELECT id FROM store WHERE COALESCE(is_shared, 0) = 0 ORDER BY id");
    sell(beans, 1, 30, first);
    sell(beans, 2, 30, second);
    const std::string all = pl();
    EXPECT_EQ(shown(all, role("rev")), 90);
    EXPECT_NE(all.find("Second branch"), std::string::npos);
    // Store 0 means all stores, the same as leaving the parameter out.
    EXPECT_EQ(shown(pl("?store=0"), role("rev")), 90);
    const std::string one = pl("?store=" + std::to_string(second));
    // Two at 30 are 60 of revenue and two at 10 are 20 of cost, without the first store's sale.
    EXPECT_EQ(shown(one, role("rev")), 60);
    EXPECT_EQ(shown(one, role("cogs")), 20);
    EXPECT_NE(one.find("value=\"" + std::to_string(second) + "\" selected"), std::string::npos);
    // The figure function agrees with the page, and the two stores make the whole.
    const auto a = profit_and_loss(c, month, today, first);
    const auto b2 = profit_and_loss(c, month, today, second);
    // The first store nets 30 - 10 = 20 and the second 60 - 20 = 40, which together are the 60 of
    // the whole shop.
    EXPECT_NEAR(a.net + b2.net, profit_and_loss(c, month, today).net, 1e-9);
}

// The roles are checked first, then the query parameters. A visitor who is not signed in is
// redirected with 303, while a signed-in cashier is refused with 403.
TEST_F(StatementPages, EachRoleOpensWhatItMayAndBadQueriesGetAClearAnswer) {
    for (const char* path : {"/reports/pl", "/reports/balance-sheet"}) {
        for (const char* who : {"boss", "mara", "vera"})
            EXPECT_EQ(html(who, path)->status, 200) << who << path;
        EXPECT_EQ(html("till", path)->status, 403) << path;
        const auto out = site->sign_in("")->get(path);
        EXPECT_EQ(out->status, 303) << path;
    }
    // Both pages are listed under the reports for the roles that read them.
    const auto hub = html("vera", "/reports");
    EXPECT_TRUE(test::has(hub, "href=\"/reports/pl\""));
    EXPECT_TRUE(test::has(hub, "href=\"/reports/balance-sheet\""));

    // An empty says means that only the status and the absence of a script are checked.
    struct Case {
        std::string path;
        int status;
        std::string says;
    };
    const Case cases[] = {
        {"/reports/pl?start=2026-02-30", 400, "start must be a date (YYYY-MM-DD)"},
        {"/reports/pl?end=tomorrow", 400, "end must be a date (YYYY-MM-DD)"},
        {"/reports/pl?start=2026-03-05&end=2026-03-01", 400, "end must not be before start"},
        {"/reports/pl?store=abc", 400, "store must be the number of a store"},
        {"/reports/pl?store=1.5", 400, "store must be the number of a store"},
        {"/reports/pl?store=-1", 400, "store must be the number of a store"},
        {"/reports/pl?store=99999", 404, "No such store"},
        {"/reports/pl?store=%3Cscript%3Ealert(1)%3C/script%3E", 400, ""},
        {"/reports/pl?start=2026-01-01&end=2026-01-31&store=", 200, "2026-01-01"},
        {"/reports/balance-sheet?as_of=2026-13-01", 400, "as_of must be a date (YYYY-MM-DD)"},
        {"/reports/balance-sheet?as_of=%3Cscript%3Ealert(1)%3C/script%3E", 400, ""},
        {"/reports/balance-sheet?as_of=2020-01-01", 200, "data-reconciled=\"yes\""},
        {"/reports/balance-sheet?reclassify=%3Cscript%3E", 200, "data-role=\"recon\""},
    };
    // The table covers impossible dates, a period that ends before it starts, store numbers that
    // are no positive whole number, and an unknown store. A blank store and an unknown reclassify
    // value are accepted, and a date before any trading still reconciles.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.path);
        const auto r = html("boss", k.path);
        // ASSERT stops here when there is no response, since the lines below dereference it.
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, k.status);
        if (!k.says.empty()) {
            EXPECT_TRUE(test::has(r, k.says)) << r->body.substr(0, 300);
        }
        // Checked for each case, so a value from the query may not come back in the page as a live
        // tag.
        EXPECT_FALSE(test::has(r, "<script>alert"));
    }
    // The shared cost centre is no store of the choice.
    auto c = shop();
    const auto shared = c.scalar_i64("SELECT id FROM store WHERE is_shared = 1");
    // The shop may have no shared store, in which case there is nothing to ask for.
    if (shared) {
        EXPECT_EQ(html("boss", "/reports/pl?store=" + std::to_string(*shared))->status, 404);
    }
}

// A past balance sheet offers no move: the move is of today's balancing line.
TEST_F(StatementPages, TheMoveIsOfferedOnTodaysSheetOnly) {
    // The shortage of 50 gives today's sheet something to move, without which the button would be
    // missing there as well.
    buy(party("Roaster", "S"), beans, 10, 10);
    count(5);
    EXPECT_NE(bs().find(role("reclassify-confirm")), std::string::npos);
    const auto past = html("boss", "/reports/balance-sheet?as_of=2020-01-01")->body;
    EXPECT_EQ(past.find(role("reclassify-confirm")), std::string::npos);
    EXPECT_NE(past.find("balance sheet only"), std::string::npos);
}

}  // namespace
}  // namespace qm::reports
