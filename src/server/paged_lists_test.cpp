// Every long list pages on the server: a filter survives moving between pages, and no
// paging parameter or search text, however odd, makes a list fail.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "site.h"
#include "util/text.h"

namespace qm {
namespace {

using nlohmann::json;

// 60 items, customers and suppliers, 30 purchases and 30 receipts (30 cash movements in):
// every list has more than one page of 25, and so has its filtered part.
struct Lists : test::SiteTest {
    void SetUp() override {
        SiteTest::SetUp();
        int64_t wh = 0, cash = 0, supplier = 0, item = 0;
        {
            auto c = shop();
            storage::WriteTx tx(c);
            for (int i = 1; i <= 60; ++i) {
                const std::string n = std::to_string(100 + i);
                const char* kind = i % 2 ? "Tea " : "Cake ";
                c.run("INSERT INTO item(code, name, uom) VALUES(?, ?, 'pcs')", "I-" + n, kind + n);
                c.run("INSERT INTO party(code, type, name) VALUES(?, 'C', ?)", "C-" + n, kind + n);
                c.run("INSERT INTO party(code, type, name) VALUES(?, 'S', ?)", "S-" + n, kind + n);
            }
            tx.commit();
            wh = *c.scalar_i64("SELECT id FROM warehouse WHERE code = 'MAIN'");
            cash = *c.scalar_i64("SELECT id FROM account ORDER BY id LIMIT 1");
            supplier = *c.scalar_i64("SELECT id FROM party WHERE code = 'S-101'");
            item = *c.scalar_i64("SELECT id FROM item WHERE code = 'I-101'");
            customer = *c.scalar_i64("SELECT id FROM party WHERE code = 'C-101'");
        }
        for (int i = 0; i < 30; ++i) {
            const json body = {
                {"supplier_id", supplier},
                {"doc_date", "2026-03-01"},
                {"lines",
                 {{{"item_id", item}, {"warehouse_id", wh}, {"qty", 1}, {"unit_cost", 2}}}}};
            ASSERT_EQ(site->post_json("boss", "/purchases/save", body.dump())->status, 200);
            ASSERT_EQ(site->post_form("boss", "/payments/save",
                                      test::form({{"direction", "in"},
                                                  {"party_id", std::to_string(customer)},
                                                  {"account_id", std::to_string(cash)},
                                                  {"amount_tmt", "1"},
                                                  {"doc_date", "2026-03-02"},
                                                  {"notes", i % 2 ? "odd" : "even"}}))
                          ->status,
                      303);
        }
    }
    int64_t customer = 0;

    static size_t count(const std::string& body, const std::string& what) {
        size_t n = 0;
        for (size_t at = 0; (at = body.find(what, at)) != std::string::npos; at += what.size())
            ++n;
        return n;
    }
};

TEST_F(Lists, EveryListPagesAndItsLinksKeepTheFilter) {
    struct Case {
        std::string path;    // page 2 of 25 with a filter
        std::string row;     // what marks one row
        size_t rows;         // on that page
        std::string counts;  // the pager's count
        std::string keeps;   // in the previous link
    } cases[] = {
        {"/items?q=tea&per=25&page=2", "data-item-id=", 5, "26–30 of 30",
         "/items?q=tea&amp;per=25"},
        {"/customers?q=CAKE&sort=code&per=25&page=2", "data-party-id=", 5, "26–30 of 30",
         "/customers?q=CAKE&amp;sort=code&amp;per=25"},
        {"/suppliers?q=tea&inactive=1&per=25&page=2", "data-party-id=", 5, "26–30 of 30",
         "/suppliers?q=tea&amp;inactive=1&amp;per=25"},
        {"/purchases?q=p-2026&sort=oldest&per=25&page=2", "data-purchase-id=", 5, "26–30 of 30",
         "/purchases?q=p-2026&amp;sort=oldest&amp;per=25"},
        {"/payments?q=odd&direction=in&start=2026-03-01&per=25", "data-payment-id=", 15,
         "1–15 of 15", ""},
        {"/payments?direction=in&per=25&page=2", "data-payment-id=", 5, "26–30 of 30",
         "/payments?direction=in&amp;per=25"},
        {"/cash?direction=in&per=25&page=2", "data-move-id=", 5, "26–30 of 30",
         "/cash?direction=in&amp;per=25"},
        {"/cash?q=PAYMENT&direction=in&per=25&page=2", "data-move-id=", 5, "26–30 of 30",
         "/cash?q=PAYMENT&amp;direction=in&amp;per=25"},
        {"/audit?action=purchase&start=2020-01-01&per=25&page=2", "data-audit-id=", 5,
         "26–30 of 30", "/audit?start=2020-01-01&amp;action=purchase&amp;per=25"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.path);
        auto r = html("boss", k.path);
        ASSERT_EQ(r->status, 200);
        EXPECT_EQ(count(r->body, k.row), k.rows);
        EXPECT_NE(r->body.find(k.counts), std::string::npos);
        if (!k.keeps.empty()) {
            EXPECT_NE(r->body.find("href=\"" + k.keeps + "\" rel=\"prev\""), std::string::npos);
        }
    }
    // The oldest purchase first, the newest first by default.
    auto oldest = html("boss", "/purchases?sort=oldest&per=25")->body;
    auto newest = html("boss", "/purchases?per=25")->body;
    EXPECT_LT(oldest.find("P-20260301-0001"), oldest.find("P-20260301-0002"));
    EXPECT_EQ(newest.find("P-20260301-0001"), std::string::npos);  // on page 2
    // The administrators' page is theirs alone, and linked from the company settings.
    EXPECT_EQ(html("mara", "/audit")->status, 403);
    EXPECT_NE(html("boss", "/settings/company")->body.find("href=\"/audit\""), std::string::npos);
}

TEST_F(Lists, NoPagingParameterOrSearchTextMakesAListFail) {
    const std::string lists[] = {"/items",    "/customers", "/suppliers", "/purchases",
                                 "/payments", "/cash",      "/audit"};
    struct Case {
        std::string query;
        int status;         // 200: the page is served
        bool last = false;  // the last page is served
    } cases[] = {
        {"page=abc", 200},
        {"page=-1", 200},
        {"page=0", 200},
        {"page=2.5", 200},
        {"page=1e9", 200},
        {"page=%20", 200},
        {"page=99999", 200, true},
        {"page=9223372036854775807", 200, true},
        {"page=99999999999999999999999999", 200, true},
        {"per=abc", 200},
        {"per=-5", 200},
        {"per=0", 200},
        {"per=100000000", 200},
        {"per=25&page=-9223372036854775808", 200},
        {"sort=%27%3B%20DROP%20TABLE%20item%3B--", 200},
        {"q=%3Cscript%3Ealert(1)%3C%2Fscript%3E", 200},
        {"q=" + std::string(900, 'x'), 200},
        {"q=%25%5F%5C", 200},
        {"q=%FF%FE", 400},                      // not UTF-8
        {"q=a%00b", 400},                       // a control character
        {"q=" + std::string(1001, 'y'), 400},   // over the field's length
        {"q=" + std::string(10000, 'z'), 414},  // over the request line's
        {"page=%FF", 400},
    };
    for (const auto& list : lists) {
        for (const auto& k : cases) {
            const std::string path = list + "?" + k.query;
            SCOPED_TRACE(path.substr(0, 80));
            auto r = html("boss", path);
            ASSERT_TRUE(r);
            EXPECT_EQ(r->status, k.status);
            if (k.status != 200) continue;
            EXPECT_EQ(r->body.find("<script>alert"), std::string::npos);
            if (k.query.rfind("q=", 0) == 0) continue;  // no row matches these
            // Every list here has rows, so its pager names the page it serves.
            const std::string mark = "data-role=\"pager\" data-page=\"";
            const auto at = r->body.find(mark);
            ASSERT_NE(at, std::string::npos);
            const bool on_last = r->body.find("data-role=\"pager-next\"") == std::string::npos;
            EXPECT_TRUE(on_last || !k.last);
            if (!k.last && k.query.rfind("page=", 0) == 0) {
                EXPECT_EQ(r->body.compare(at + mark.size(), 2, "1\""), 0);  // the first page
            }
        }
    }
    // Markup searched for comes back as text in the search field.
    auto r = html("boss", "/items?q=%3Cb%3Ebold%3C%2Fb%3E");
    EXPECT_NE(r->body.find("value=\"&lt;b&gt;bold&lt;"), std::string::npos);
}

}  // namespace
}  // namespace qm
