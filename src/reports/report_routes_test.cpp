// The report pages through the real server: who may open each, what a refused or odd query
// gets (a clear 400, never a 500, and nothing shown unescaped), and the figures as a person
// reads them.
#include <gtest/gtest.h>

#include <string>

#include "books.h"
#include "shop.h"
#include "site.h"
#include "storage/db.h"
#include "storage/settings.h"
#include "trade/sales.h"

namespace qm::reports {
namespace {

using test::form;

// These pages open without a path parameter. The stores page is left out because with one store it
// redirects instead of answering 200.
const char* const kPages[] = {
    "/reports/sales",       "/reports/profitability", "/reports/aged", "/reports/aged?kind=AP",
    "/reports/collections", "/reports/expenses",      "/reports/gl",   "/reports"};

// Each test starts with one credit sale of 240 made to a customer whose name contains markup, so
// figures and escaping can be checked against known data. SetUp keeps the customer's id for the
// statement paths.
struct ReportPages : test::SiteTest {
    int64_t customer = 0;
    std::string today;

    // A manager, a cashier and a viewer; boss is not listed, yet SetUp looks that user up, so the
    // base fixture has to provide it.
    std::vector<test::SiteUser> users() const override {
        return {{"mara", "manager", ""}, {"till", "cashier", ""}, {"vera", "viewer", ""}};
    }
    void SetUp() override {
        SiteTest::SetUp();
        auto c = shop();
        today = storage::shop_today(c).iso();
        const int64_t boss = user_id("boss");
        // A service item: the sale below is made without this fixture entering any stock first.
        c.run(
            "INSERT INTO item(code, name, uom, is_service, retail_tmt) "
            "VALUES('SVC', 'Catering', 'pcs', 1, 1)");
        const int64_t svc = c.last_insert_id();
        c.run(
            "INSERT INTO party(code, type, name, phone) "
            "VALUES('C-0100', 'C', '<b>Bold & Co</b>', '+993 65')");
        customer = c.last_insert_id();
        trade::NewSale s;
        s.customer_id = customer;
        s.default_wh_id = test::id_of(c, "warehouse", "MAIN");
        s.lines.push_back({svc, 1, 240});
        // The whole 240 goes on credit, so the customer owes it and the ageing, the collections
        // and the statement have a debt to show.
        s.payments.push_back({"credit", 240, std::nullopt});
        trade::create_sale_tx(c, s, boss);
    }
    // Runs after every test, so a page that upset the books would fail the test that opened it.
    void TearDown() override {
        auto c = shop();
        EXPECT_EQ(test::books_problems(c), std::vector<std::string>{});
    }
};

// Boss opens everything, the manager and the viewer everything but the ledger, and the cashier
// none of the pages in kPages.
TEST_F(ReportPages, EachRoleOpensTheReportsItsRoleAllows) {
    for (const char* path : kPages) {
        SCOPED_TRACE(path);
        EXPECT_EQ(html("boss", path)->status, 200);
        const bool admin_only = std::string(path) == "/reports/gl";
        EXPECT_EQ(html("mara", path)->status, admin_only ? 403 : 200);
        EXPECT_EQ(html("vera", path)->status, admin_only ? 403 : 200);
        EXPECT_EQ(html("till", path)->status, 403);
    }
    // The statement is any signed-in user's whose grant includes the parties.
    const std::string stmt = "/parties/" + std::to_string(customer) + "/statement";
    for (const char* who : {"boss", "mara", "vera", "till"})
        EXPECT_EQ(html(who, stmt)->status, 200) << who;
    EXPECT_EQ(html("boss", "/parties/999999/statement")->status, 404);
    // One store: nothing to compare, back to the reports.
    auto stores = html("boss", "/reports/stores");
    EXPECT_EQ(stores->status, 303);
    EXPECT_EQ(stores->get_header_value("Location"), "/reports");
    // The reports section lists the report pages of the reader's role only.
    const auto hub = html("vera", "/reports");
    EXPECT_TRUE(test::has(hub, "href=\"/reports/collections\""));
    EXPECT_FALSE(test::has(hub, "href=\"/reports/gl\""));
    EXPECT_TRUE(test::has(html("boss", "/reports"), "href=\"/reports/gl\""));
}

// Each case gives a path, the status it must get and a text the answer must hold; an empty text
// checks the status alone. An impossible day such as 2026-02-30 is refused, a limit out of range
// is held to 1 or 1000, and a limit of 22 digits is refused rather than held.
TEST_F(ReportPages, BadQueriesGetAClearAnswerAndTextIsShownAsText) {
    const std::string stmt = "/parties/" + std::to_string(customer) + "/statement";
    // Used at three lengths below: 500 characters are accepted, 1500 get a 400 and all 10000 a
    // 414.
    const std::string long_text(10000, 'x');
    struct Case {
        std::string path;
        int status;
        std::string says;
    };
    const Case cases[] = {
        {"/reports/sales?start=2026-02-30", 400, "start must be a date (YYYY-MM-DD)"},
        {"/reports/sales?start=yesterday", 400, "start must be a date (YYYY-MM-DD)"},
        {"/reports/sales?start=2026-03-05&end=2026-03-01", 400, "end must not be before start"},
        {"/reports/expenses?end=2026-13-01", 400, "end must be a date (YYYY-MM-DD)"},
        {"/reports/profitability?limit=abc", 400, "limit must be a whole number"},
        {"/reports/profitability?limit=99999999", 200, "value=\"1000\""},
        {"/reports/profitability?limit=-5", 200, "value=\"1\""},
        {"/reports/aged?as_of=31.03.2026", 400, "as_of must be a date (YYYY-MM-DD)"},
        {"/reports/aged?kind=<script>", 200, "Accounts receivable"},
        {"/reports/collections?as_of=2026-02-29", 400, "as_of must be a date (YYYY-MM-DD)"},
        {stmt + "?start=2025-01-01&end=2024-01-01", 400, "end must not be before start"},
        {"/parties/abc/statement", 422, ""},
        {"/parties/99999999999999999999/statement", 422, ""},
        {"/parties/-1/statement", 404, ""},
        {"/reports/aged?as_of=2026-01-01T10:00", 400, "as_of must be a date (YYYY-MM-DD)"},
        {"/reports/sales?start=%00", 400, ""},
        {"/reports/sales?start=2026-01-01&start=2026-01-02", 200, "value=\"2026-01-01\""},
        {"/reports/gl?coa_code=%FF%FE", 400, ""},
        {"/reports/profitability?limit=1e3", 400, "limit must be a whole number"},
        {"/reports/profitability?limit=9999999999999999999999", 400,
         "limit must be a whole number"},
        {"/reports/gl?coa_code=%3Cscript%3Ealert(1)%3C/script%3E", 200, "report-gl"},
        // A query string that long is refused before any route reads it.
        {"/reports/gl?source=" + long_text, 414, ""},
        {"/reports/gl?start=2026-01-01&end=2025-01-01", 400, "end must not be before start"},
        {"/audit?limit=abc", 400, "limit must be a whole number"},
        {"/audit?limit=100000", 200, "data-role=\"audit-filter\""},
        {"/audit?q=" + long_text.substr(0, 500), 200, "data-role=\"audit-filter\""},
        {"/reports/gl?source=" + long_text.substr(0, 500), 200, "data-role=\"empty\""},
        {"/reports/gl?source=" + long_text.substr(0, 1500), 400, ""},
        {"/audit?start=2026-03-05&end=2026-03-01", 400, "end must not be before start"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.path.substr(0, 80));
        const auto r = html("boss", k.path);
        // Stops at a request that got no answer, since the next lines dereference it.
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, k.status);
        if (!k.says.empty()) {
            EXPECT_TRUE(test::has(r, k.says)) << r->body.substr(0, 400);
        }
        // Looks for a script tag with alert right behind it, so a page's own scripts do not trip
        // the check.
        EXPECT_FALSE(test::has(r, "<script>alert"));
    }
    // A party's name is shown as text wherever it appears.
    for (const std::string& path :
         {stmt, std::string("/reports/aged"), std::string("/reports/collections"),
          std::string("/reports/sales")}) {
        // Both checks matter: the escaped name proves that the page shows the party at all, the
        // other that the name is nowhere raw.
        const auto r = html("boss", path);
        EXPECT_TRUE(test::has(r, "&lt;b&gt;Bold &amp; Co&lt;/b&gt;")) << path;
        EXPECT_FALSE(test::has(r, "<b>Bold")) << path;
    }
}

// Follows the one sale of 240 through the pages, then repeats the ageing in a secondary currency.
// Most checks look for a data attribute together with its figure, so the same amount elsewhere on
// the page does not satisfy them.
TEST_F(ReportPages, TheFiguresAsTheOwnerReadsThem) {
    const auto aged = html("boss", "/reports/aged");
    // The sale has just been made, so its debt is zero days old and lies in the first bucket.
    EXPECT_TRUE(test::has(aged, "data-bucket=\"0_30\">240.00"));
    EXPECT_TRUE(test::has(aged, "data-role=\"grand\">240.00"));
    EXPECT_TRUE(test::has(html("boss", "/reports/aged?kind=AP"), "data-role=\"empty\""));
    const std::string stmt = "/parties/" + std::to_string(customer) + "/statement";
    const auto page = html("boss", stmt);
    EXPECT_TRUE(test::has(page, "data-role=\"opening\">0.00"));
    EXPECT_TRUE(test::has(page, "data-role=\"closing\">240.00"));
    EXPECT_TRUE(test::has(page, "data-role=\"shop\">Shop"));
    // A period after the sale: the statement opens and closes with what is owed.
    const auto later = html("boss", stmt + "?start=2099-01-01&end=2099-01-31");
    // No row falls in January 2099, so the closing balance repeats the opening one.
    EXPECT_TRUE(test::has(later, "data-role=\"opening\">240.00"));
    EXPECT_TRUE(test::has(later, "data-role=\"closing\">240.00"));
    EXPECT_TRUE(test::has(later, "data-role=\"empty\""));
    const auto sales = html("boss", "/reports/sales");
    EXPECT_TRUE(test::has(sales, "data-role=\"revenue\">240.00"));
    // The bracket after the 1 keeps a count such as 10 from matching.
    EXPECT_TRUE(test::has(sales, "data-role=\"count\">1<"));
    const auto gl = html("boss", "/reports/gl");
    EXPECT_TRUE(test::has(gl, "data-coa=\"1200\""));
    EXPECT_TRUE(test::has(gl, "data-role=\"total-diff\">0.00"));
    // The ledger rebuild sends the administrator here with its counts.
    const auto rebuilt =
        html("boss", "/reports/gl?rebuilt=12&sales=3&purchases=1&payments=2&rows=12");
    EXPECT_TRUE(
        test::has(rebuilt, "Ledger rebuilt — sales: 3, purchases: 1, payments: 2, entries: 12."));
    // A value that is not a number still brings the notice, with its counts at 0.
    EXPECT_TRUE(test::has(html("boss", "/reports/gl?rebuilt=x"), "data-role=\"rebuilt\""));
    // With a secondary currency at 20 the pages show it (the session's default view).
    {
        auto c = shop();
        c.run(
            "INSERT INTO app_setting(key, value) VALUES('cur_secondary', 'USD') "
            "ON CONFLICT(key) DO UPDATE SET value = 'USD'");
        c.run(
            "INSERT INTO fx_rate(effective_from, currency, tmt_per_unit) "
            "VALUES('2000-01-01', 'USD', 20)");
    }
    // The debt of 240 at a rate of 20 is 12.
    const auto usd = html("boss", "/reports/aged");
    EXPECT_TRUE(test::has(usd, "data-role=\"grand\">12.00"));
    EXPECT_TRUE(test::has(usd, "Amounts in USD"));
    // Choosing TMT puts the session back to the base currency, so the same debt reads 240.00
    // again.
    ASSERT_EQ(b("boss").post_form("/settings/ccy", form({{"ccy", "TMT"}}))->status, 303);
    EXPECT_TRUE(test::has(html("boss", "/reports/aged"), "data-role=\"grand\">240.00"));
}

// Counts how often a text occurs in a page body. The search resumes one character after the start
// of each hit, so overlapping hits count too.
size_t occurrences(const std::string& body, const std::string& what) {
    size_t n = 0;
    for (size_t at = body.find(what); at != std::string::npos; at = body.find(what, at + 1))
        ++n;
    return n;
}

// Uses 620 rows because that is more than the 500 the page lists at most, which makes the number
// shown and the number matching differ.
TEST_F(ReportPages, TheActivityLogShowsAtMostItsLimitAndCountsEveryMatch) {
    {
        auto c = shop();
        storage::WriteTx tx(c);
        for (int i = 0; i < 620; ++i)
            c.run(
                "INSERT INTO audit(user_id, action, table_name, row_id, notes) "
                "VALUES(NULL, 'bench_note', 'item', ?, 'Çaý note')",
                int64_t{i});
        tx.commit();
    }
    const auto all = html("boss", "/audit?action=bench_note&limit=100000");
    ASSERT_EQ(all->status, 200);
    EXPECT_EQ(occurrences(all->body, "data-audit-id="), 500u);
    EXPECT_TRUE(test::has(all, "1–500 of 620"));
    // Page 2 at 7 rows a page skips the first 7 and shows 8 to 14.
    const auto few = html("boss", "/audit?action=bench_note&limit=7&page=2");
    EXPECT_EQ(occurrences(few->body, "data-audit-id="), 7u);
    EXPECT_TRUE(test::has(few, "8–14 of 620"));
    // The next page keeps the limit.
    EXPECT_TRUE(test::has(few, "limit=7"));
    // A limit of 0 is raised to 1, and NOTE in capitals finds rows written in lower case.
    EXPECT_EQ(occurrences(html("boss", "/audit?action=bench_note&q=NOTE&limit=0")->body,
                          "data-audit-id="),
              1u);
}

}  // namespace
}  // namespace qm::reports
