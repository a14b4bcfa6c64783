// The stock report pages through the real server: who may open each (role and section), what
// an odd query gets (a clear 400 or the default, never a 500), the single-store redirects,
// and every shown name as text.
#include <gtest/gtest.h>

#include <string>

#include "books.h"
#include "shop.h"
#include "site.h"
#include "storage/db.h"
#include "trade/purchases.h"
#include "trade/sales.h"

namespace qm::reports {
namespace {

// The pages that answer 200 in a shop with one store. The replenishment and availability pages
// redirect there, so they are tested apart from this list.
const char* const kPages[] = {"/reports/stock", "/reports/to-buy", "/reports/aged-inventory",
                              "/reports/recipe-attention"};

// A shop with one purchase and one sale, and a user for each access case. The third field of a
// user is the section grant: mara's is empty and she still opens the reports, while wyn, also a
// manager, is granted warehouse and money but not reports and is turned away.
struct StockPages : test::SiteTest {
    std::vector<test::SiteUser> users() const override {
        return {{"mara", "manager", ""},
                {"till", "cashier", ""},
                {"vera", "viewer", ""},
                {"wyn", "manager", "warehouse,money"}};
    }
    // Leaves 2 kg in stock, from 12 bought at 4 and 10 sold at 10, which the figures test relies
    // on. The item and supplier names carry markup on purpose, so a page that prints them raw
    // fails.
    void SetUp() override {
        SiteTest::SetUp();
        auto c = shop();
        const int64_t boss = user_id("boss");
        c.run("INSERT INTO party(code, type, name) VALUES('S-1', 'S', '<i>Beans & Co</i>')");
        const int64_t sup = c.last_insert_id();
        c.run(
            "INSERT INTO item(code, name, uom, retail_tmt) VALUES('BEANS', "
            "'<script>alert(1)</script> beans', 'kg', 10)");
        const int64_t beans = c.last_insert_id();
        const int64_t main = test::id_of(c, "warehouse", "MAIN");
        trade::NewPurchase p;
        p.supplier_id = sup;
        // A lot 120 days old is past the default threshold of 90, so it appears on the aged page
        // without a query.
        p.doc_date = *c.scalar_text("SELECT date('now', '-120 days')");
        p.lines.push_back({beans, main, 12, 4});
        {
            // The purchase is written inside a transaction opened here and needs the commit. The
            // braces end that transaction before create_sale_tx is called, which gets none from
            // this code.
            storage::WriteTx tx(c);
            trade::create_purchase_in_tx(c, p, boss);
            tx.commit();
        }
        trade::NewSale s;
        s.customer_id = test::id_of(c, "party", "WALK-IN");
        s.default_wh_id = main;
        s.lines.push_back({beans, 10, 10});
        s.payments.push_back({"cash", 100, test::id_of(c, "account", "CASH")});
        trade::create_sale_tx(c, s, boss);
    }
    // Runs after each test and checks that the books still hold together once the pages have been
    // read.
    void TearDown() override {
        auto c = shop();
        EXPECT_EQ(test::books_problems(c), std::vector<std::string>{});
    }
};

TEST_F(StockPages, TheReportRolesOpenThemAndNoOneElse) {
    for (const char* path : kPages) {
        SCOPED_TRACE(path);
        for (const char* who : {"boss", "mara", "vera"})
            EXPECT_EQ(html(who, path)->status, 200) << who;
        // A cashier's role reads no reports; a manager's grant may leave them out.
        const auto till = html("till", path);
        // The two refusals carry different texts: the cashier fails on the role, wyn on the
        // section. Checking the text as well as the status shows which of the two checks answered.
        EXPECT_EQ(till->status, 403);
        EXPECT_TRUE(test::has(till, "Forbidden — your role can&apos;t do this"));
        const auto wyn = html("wyn", path);
        EXPECT_EQ(wyn->status, 403);
        EXPECT_TRUE(test::has(wyn, "Forbidden — you don&apos;t have access to this section"));
    }
    // One store: the pages between stores send the reader to the store's own.
    for (const auto& [path, to] : {std::pair{"/reports/replenishment", "/reports/to-buy"},
                                   std::pair{"/reports/stock-availability", "/reports/stock"}}) {
        const auto r = html("vera", path);
        EXPECT_EQ(r->status, 303) << path;
        EXPECT_EQ(r->get_header_value("Location"), to) << path;
        // The cashier is refused and not redirected, which holds the handlers to checking the role
        // before they count the stores.
        EXPECT_EQ(html("till", path)->status, 403) << path;
    }
    // The reports section lists them for a reader of reports.
    const auto hub = html("vera", "/reports");
    for (const char* path : kPages)
        EXPECT_TRUE(test::has(hub, std::string("href=\"") + path + "\"")) << path;
}

// Three outcomes are told apart: text that is no whole number gets a 400 naming the field, a
// number out of bounds is held to them, and 0 gives the default. The twenty-digit horizon does not
// fit 64 bits and is refused, not held to 90. The encoded NUL byte has an empty expected text, so
// its status alone is checked.
TEST_F(StockPages, OddQueriesGetAClearAnswerOrTheDefault) {
    struct Case {
        std::string path;
        int status;
        std::string says;
    } cases[] = {
        {"/reports/to-buy?days=abc", 400, "days must be a whole number"},
        {"/reports/to-buy?horizon=1e3", 400, "horizon must be a whole number"},
        {"/reports/to-buy?cover=%3Cb%3E", 400, "cover must be a whole number"},
        {"/reports/to-buy?days=0&horizon=0&cover=0", 200,
         "name=\"days\" type=\"number\" min=\"1\" max=\"365\" value=\"30\""},
        {"/reports/to-buy?days=99999&horizon=-4&cover=500", 200, "value=\"365\""},
        {"/reports/to-buy?days=99999&horizon=-4&cover=500", 200,
         "name=\"cover\" type=\"number\" min=\"1\" max=\"180\" value=\"180\""},
        {"/reports/to-buy?horizon=99999999999999999999", 400, "horizon must be a whole number"},
        {"/reports/stock?wh=abc", 400, "wh must be a whole number"},
        {"/reports/stock?wh=987654", 404, "Warehouse not found"},
        {"/reports/stock?wh=-3", 200, "data-role=\"stock\""},
        {"/reports/stock?wh=0", 200, "data-role=\"stock\""},
        {"/reports/aged-inventory?threshold_days=x", 400, "threshold_days must be a whole number"},
        {"/reports/aged-inventory?threshold_days=0", 200, "value=\"90\""},
        {"/reports/aged-inventory?threshold_days=%00", 400, ""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.path);
        const auto r = html("boss", k.path);
        // Ends the test when no response came back, since the lines below dereference it.
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, k.status);
        if (!k.says.empty()) {
            EXPECT_TRUE(test::has(r, k.says)) << r->body.substr(0, 300);
        }
    }
}

// The stock total is 2 kg left at a cost of 4, so 8.00. To buy: 10 sold over one day of data is 10
// a day, 30 days of cover need 300, and less the 2 on hand that suggests 298.
TEST_F(StockPages, TheFiguresShowNamesAsText) {
    const auto stock = html("boss", "/reports/stock");
    EXPECT_TRUE(test::has(stock, "data-role=\"total\">8.00"));
    // Sold 10 of 12 today: one day of data, two left, a month's cover to buy.
    const auto buy = html("boss", "/reports/to-buy");
    EXPECT_TRUE(test::has(buy, "data-role=\"suggest\"><strong>298</strong>"));
    EXPECT_TRUE(test::has(buy, "&lt;i&gt;Beans &amp; Co&lt;/i&gt;"));
    const auto aged = html("boss", "/reports/aged-inventory");
    EXPECT_TRUE(test::has(aged, "data-role=\"age\">120"));
    for (const auto* r : {&stock, &buy, &aged}) {
        EXPECT_TRUE(test::has(*r, "&lt;script&gt;alert(1)&lt;/script&gt; beans"));
        // Finding the escaped name is not enough, because a page may print it in several places
        // and escape just one of them. The raw form must be absent as well.
        EXPECT_FALSE(test::has(*r, "<script>alert(1)"));
        EXPECT_FALSE(test::has(*r, "<i>Beans"));
    }
}

}  // namespace
}  // namespace qm::reports
