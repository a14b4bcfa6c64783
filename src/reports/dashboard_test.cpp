// The dashboard through the real server: what each role and grant sees of the day's
// figures, money, stock and the set-up checklist, the takings chart and its table, the guest
// requests tile only while some wait, and every name shown as text.
#include <gtest/gtest.h>

#include <string>

#include "books.h"
#include "shop.h"
#include "site.h"
#include "storage/db.h"
#include "storage/settings.h"
#include "trade/purchases.h"
#include "trade/sales.h"
#include "util/svg_chart.h"

namespace qm::reports {
namespace {

// Fixture for the page tests. Its shop holds one purchase and one sale made so that the dashboard
// figures can be worked by hand: 10 kg in at 4, then 3 kg out at 25 for cash.
struct Dashboard : test::SiteTest {
    // An entry is name, role and grants. An empty list does not mean no access: mara has none
    // listed and still sees cash and stock, while wyn below, also a manager, is held to the list
    // given.
    std::vector<test::SiteUser> users() const override {
        // The grants each role gets by default.
        return {{"mara", "manager", ""},
                {"till", "cashier", "sales,warehouse,parties"},
                {"vera", "viewer", "warehouse,parties,reports"}};
    }
    // The base set-up runs first because the shop and the user boss are used from here on.
    void SetUp() override {
        SiteTest::SetUp();
        auto c = shop();
        const int64_t boss = user_id("boss");
        c.run("INSERT INTO party(code, type, name) VALUES('S-1', 'S', 'Roastery')");
        // The id is read straight after its insert, since the next insert replaces it.
        const int64_t sup = c.last_insert_id();
        // The markup in the name is deliberate: the dashboard test looks for its escaped form on
        // the page.
        c.run("INSERT INTO party(code, type, name) VALUES('C-1', 'C', '<b>Aman</b> & Co')");
        const int64_t cust = c.last_insert_id();
        c.run("INSERT INTO item(code, name, uom, retail_tmt) VALUES('BEANS', 'Beans', 'kg', 25)");
        const int64_t beans = c.last_insert_id();
        const int64_t main = test::id_of(c, "warehouse", "MAIN");
        trade::NewPurchase p;
        p.supplier_id = sup;
        p.doc_date = storage::shop_today(c).iso();
        // 10 kg at 4 puts 40 into stock. No payment is set on the purchase, so it takes nothing
        // from the cash account.
        p.lines.push_back({beans, main, 10, 4});
        {
            // create_purchase_in_tx writes inside the caller's transaction. The block closes that
            // transaction before the sale is made on the same connection.
            storage::WriteTx tx(c);
            trade::create_purchase_in_tx(c, p, boss);
            tx.commit();
        }
        trade::NewSale s;
        s.customer_id = cust;
        s.default_wh_id = main;
        s.lines.push_back({beans, 3, 25});
        // 75 is the full price of 3 at 25, so the sale is settled and CASH holds 75.
        s.payments.push_back({"cash", 75, test::id_of(c, "account", "CASH")});
        trade::create_sale_tx(c, s, boss);
    }
    // Runs after each test of the fixture, also after a failed assertion, so whatever a test
    // writes must leave the books without problems.
    void TearDown() override {
        auto c = shop();
        EXPECT_EQ(test::books_problems(c), std::vector<std::string>{});
    }
};

TEST_F(Dashboard, EachUserSeesTheFiguresOfTheirSections) {
    // The flags are compared with what the page holds, so a false one is tested too: the figure
    // must be absent.
    struct Case {
        const char* who;
        bool takings, gross, open_checks, cash, stock, checklist;
    } cases[] = {
        {"boss", true, true, true, true, true, true},
        {"mara", true, true, true, true, true, false},
        // A cashier: sales, warehouse and the parties.
        {"till", true, false, true, false, true, false},
        // A viewer: warehouse, parties and the reports.
        {"vera", true, true, false, false, true, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.who);
        const auto r = html(k.who, "/dashboard");
        // An assertion rather than an expectation: on an error page the checks for absent figures
        // would pass for the wrong reason.
        ASSERT_EQ(r->status, 200);
        EXPECT_EQ(test::has(r, "data-role=\"sales-today\">75.00"), k.takings);
        EXPECT_EQ(test::has(r, "data-role=\"takings-chart\""), k.takings);
        // Gross is takings less cost: 75 - 3 x 4 = 63.
        EXPECT_EQ(test::has(r, "data-role=\"gross-today\">63.00"), k.gross);
        EXPECT_EQ(test::has(r, "data-role=\"open-checks\""), k.open_checks);
        EXPECT_EQ(test::has(r, "data-role=\"cash-on-hand\">75.00"), k.cash);
        EXPECT_EQ(test::has(r, "data-account=\"CASH\""), k.cash);
        // 7 kg are left at a cost of 4, which makes 28.
        EXPECT_EQ(test::has(r, "data-role=\"inventory\">28.00"), k.stock);
        EXPECT_EQ(test::has(r, "data-role=\"onboarding\""), k.checklist);
        // A name from people is text.
        EXPECT_TRUE(test::has(r, "&lt;b&gt;Aman&lt;/b&gt; &amp; Co"));
        // Checked beside the escaped form because the name could be escaped in one place and raw
        // in another.
        EXPECT_FALSE(test::has(r, "<b>Aman"));
    }
    // A grant without the money section hides the money even from a manager.
    site->add_user({"wyn", "manager", "sales,reports"});
    const auto wyn = html("wyn", "/dashboard");
    EXPECT_FALSE(test::has(wyn, "data-role=\"cash-on-hand\""));
    // The list given to wyn lacks the warehouse as well, so the stock value goes with the cash,
    // while sales keeps the takings.
    EXPECT_FALSE(test::has(wyn, "data-role=\"inventory\""));
    EXPECT_TRUE(test::has(wyn, "data-role=\"sales-today\">75.00"));
}

TEST_F(Dashboard, TheChecklistFollowsTheShopAndGoesWhenDismissed) {
    const auto page = html("boss", "/dashboard");
    // Items, stock, a customer, a supplier and other users exist; no logo yet.
    EXPECT_TRUE(test::has(page, "data-step=\"logo\" class=\"\""));
    for (const char* step : {"items", "stock", "customers", "suppliers", "staff"})
        EXPECT_TRUE(test::has(page, std::string("data-step=\"") + step + "\" class=\"done\""))
            << step;
    // The five steps of the loop and the open logo step make six; a new step changes this text.
    EXPECT_TRUE(test::has(page, "5 of 6 done"));
    // A page that exists is linked (the opening stock import; a page not built is not).
    EXPECT_TRUE(test::has(page, "href=\"/inventory/opening\""));
    // Only an administrator hides it, and then for good.
    EXPECT_EQ(b("mara").post_form("/settings/onboarding/dismiss", "")->status, 403);
    const auto done = b("boss").post_form("/settings/onboarding/dismiss", "");
    EXPECT_EQ(done->status, 303);
    EXPECT_EQ(done->get_header_value("Location"), "/dashboard");
    // The logo is still missing at this point, so it is the dismissal that removes the list, not
    // its completion.
    EXPECT_FALSE(test::has(html("boss", "/dashboard"), "data-role=\"onboarding\""));
    auto c = shop();
    EXPECT_EQ(storage::setting_text(c, "onboarding_done"), "1");
    // One row exactly: the post refused to mara must leave no such note behind.
    EXPECT_EQ(test::count(c, "SELECT COUNT(*) FROM audit WHERE notes = 'onboarding_done=1'"), 1);
}

// Rows that should not count are placed next to those that should, so a lost filter shows up as a
// wrong figure.
TEST_F(Dashboard, OpenChecksAndGuestRequestsCountWhatWaits) {
    EXPECT_FALSE(test::has(html("till", "/dashboard"), "data-role=\"pending-guest\""));
    {
        auto c = shop();
        const int64_t beans = test::id_of(c, "item", "BEANS");
        c.run("INSERT INTO menu_check(label, status) VALUES('T1', 'open')");
        const int64_t open = c.last_insert_id();
        c.run("INSERT INTO menu_check(label, status) VALUES('T2', 'voided')");
        const int64_t voided = c.last_insert_id();
        // Both checks get the same line of 2 at 25. Counting the voided check would show 2 checks
        // and 100.00.
        for (const int64_t check : {open, voided})
            c.run(
                "INSERT INTO check_line(check_id, item_id, qty, base_unit_price_tmt, "
                "computed_unit_price_tmt) VALUES(?, ?, 2, 25, 25)",
                check, beans);
        // A voided line on the open check: counted, it would add 5 x 25 = 125 to the expected
        // 50.00.
        c.run(
            "INSERT INTO check_line(check_id, item_id, qty, computed_unit_price_tmt, voided) "
            "VALUES(?, ?, 5, 25, 1)",
            open, beans);
        c.run(
            "INSERT INTO guest_reservation(public_token_hash, customer_name, phone, party_size, "
            "requested_for) VALUES('h1', 'Guest', '+99365', 2, '2099-01-01T19:00')");
        // This reservation has a resolution code and so no longer waits, unlike the one before it.
        c.run(
            "INSERT INTO guest_reservation(public_token_hash, customer_name, phone, party_size, "
            "requested_for, resolution_code) VALUES('h2', 'Gone', '+99365', 2, "
            "'2099-01-01T19:00', 'cancelled')");
    }
    const auto till = html("till", "/dashboard");
    // The closing "<" pins the whole number; without it 10 or 12 would match as well.
    EXPECT_TRUE(test::has(till, "data-role=\"open-checks\">1<"));
    EXPECT_TRUE(test::has(till, "data-role=\"open-checks-total\">50.00"));
    EXPECT_TRUE(test::has(till, "data-role=\"pending-reservations\">"));
    EXPECT_FALSE(test::has(till, "data-role=\"pending-orders\""));
    // Without the sales section no guest requests are shown.
    EXPECT_FALSE(test::has(html("vera", "/dashboard"), "data-role=\"pending-guest\""));
}

TEST_F(Dashboard, TheChartShowsEachOfTheLast30DaysAsABarAndARow) {
    const auto r = html("boss", "/dashboard");
    const std::string& body = r->body;
    const auto svg = body.find("<svg class=\"chart\"");
    ASSERT_NE(svg, std::string::npos);
    // Cut down to the one drawing, so that rectangles elsewhere on the page are not counted.
    const std::string chart = body.substr(svg, body.find("</svg>", svg) - svg);
    size_t bars = 0;
    for (size_t at = chart.find("<rect"); at != std::string::npos; at = chart.find("<rect", at + 1))
        ++bars;
    // The shop has a single sale, so the days without takings must have bars too.
    EXPECT_EQ(bars, 30u);
    EXPECT_TRUE(
        test::has(r, "role=\"img\" aria-labelledby=\"dash-takings-title dash-takings-desc\""));
    auto c = shop();
    const std::string today = storage::shop_today(c).iso();
    EXPECT_TRUE(test::has(r, "<tr data-day=\"" + today + "\"><td>" + today +
                                 "</td><td class=\"num\">75.00</td></tr>"));
    // The sales report draws its own period: a day, or a year by month.
    const auto day = html("boss", "/reports/sales");
    // The sales report passes its own id to the chart, which keeps the title ids of the two charts
    // apart.
    EXPECT_TRUE(test::has(day, "id=\"sales-takings-title\""));
    // A year is past the 62 days at which takings_chart changes to months, so the row key is
    // 2026-12 and not a day.
    const auto year = html("boss", "/reports/sales?start=2026-01-01&end=2026-12-31");
    EXPECT_TRUE(test::has(year, "<tr data-day=\"2026-12\">"));
    EXPECT_TRUE(test::has(year, "Takings by month"));
}

TEST(SvgChart, TextIsEscapedAndTheBarsScaleToTheTallest) {
    util::BarChart c;
    // The quote tests the id inside an attribute, where it would end the value if left raw.
    c.id = "x\"y";
    c.title = "<script>alert(1)</script>";
    c.summary = "a & b";
    c.max_text = "100";
    c.bars = {{"<i>", 50, "50 & up"}, {"b", 100, "100"}, {"c", -5, "-5"}};
    const std::string svg = util::bar_chart_svg(c);
    EXPECT_EQ(svg.find("<script>"), std::string::npos);
    EXPECT_EQ(svg.find("<i>"), std::string::npos);
    EXPECT_NE(svg.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    EXPECT_NE(svg.find("<title>&lt;i&gt;: 50 &amp; up</title>"), std::string::npos);
    EXPECT_NE(svg.find("id=\"x&quot;y-title\""), std::string::npos);
    // The tallest bar fills the plot (120 units), half of it 60, a negative one a hairline.
    EXPECT_NE(svg.find("height=\"120.0\""), std::string::npos);
    EXPECT_NE(svg.find("height=\"60.0\""), std::string::npos);
    EXPECT_NE(svg.find("height=\"0.8\""), std::string::npos);
    // With no bars there is no tallest one to scale by; the chart must still come back, without a
    // rectangle.
    EXPECT_EQ(util::bar_chart_svg({"e", "t", "s", "", {}, 7}).find("<rect"), std::string::npos);
}

}  // namespace
}  // namespace qm::reports
