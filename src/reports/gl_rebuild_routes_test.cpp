// The ledger rebuild over HTTP: an admin starts it, it runs on the background worker while
// the page and its status follow it, a second one waits its turn, and only an admin may.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "books.h"
#include "shop.h"
#include "site.h"
#include "trade/parties.h"

using namespace qm;
using nlohmann::json;

namespace {

// Polls as the admin, so tests of other users can still see whether a rebuild was started.
json status(test::SignedInSite& site) {
    auto r = site.as("boss").get("/reports/gl/rebuild/status", {{"Accept", "application/json"}});
    EXPECT_EQ(r->status, 200);
    return json::parse(r->body);
}

// Waits (polling, as the page does) until the rebuild is no longer running.
json finished(test::SignedInSite& site) {
    // 600 polls 20 ms apart give the worker at least 12 seconds. On a timeout the null json
    // returned has no state, so the caller's own check of the state fails too.
    for (int i = 0; i < 600; ++i) {
        json s = status(site);
        if (s["state"] != "running") return s;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "the rebuild did not finish";
    return {};
}

}  // namespace

TEST(GlRebuildRoutes, AdminRebuildsInTheBackgroundAndThePageShowsTheResult) {
    test::SignedInSite site;
    {
        // The block ends the write transaction before the rebuild is requested: the worker uses
        // another connection, which sees only committed rows and needs the write lock for itself.
        auto c = site.shop();
        storage::WriteTx tx(c);
        trade::NewParty p;
        p.type = "C";
        p.name = "Aman";
        p.opening_balance_tmt = 100;
        trade::create_party_in_tx(c, 1, p);
        tx.commit();
    }
    // Runs are kept per file path for the life of the process, so idle also relies on this shop's
    // path not having been rebuilt earlier in it.
    EXPECT_EQ(status(site)["state"], "idle");
    auto r = site.post_form("boss", "/reports/gl/rebuild", "");
    ASSERT_EQ(r->status, 303);
    EXPECT_EQ(r->get_header_value("Location"), "/reports/gl/rebuild");
    json s = finished(site);
    EXPECT_EQ(s["state"], "done");
    EXPECT_EQ(s["done"], s["total"]);
    // The opening balance of 100 gives two pairs: 1200 against 9999 for the receivable, then 9999
    // against 3100 for the opening capital position.
    EXPECT_EQ(s["result"]["rows"], 4);
    auto page = site.page("boss", "/reports/gl/rebuild");
    EXPECT_EQ(page->status, 200);
    EXPECT_TRUE(test::has(page, "data-role=\"rebuild-result\""));
    // The opening balance is no sale, purchase or payment, so those counts stay 0 while its four
    // rows show as entries.
    EXPECT_TRUE(
        test::has(page, "Ledger rebuilt — sales: 0, purchases: 0, payments: 0, entries: 4."));
    auto c = site.shop();
    EXPECT_EQ(test::count(c, "SELECT COUNT(*) FROM audit WHERE action = 'gl_rebuild'"), 1);
    EXPECT_EQ(test::books_problems(c), std::vector<std::string>{});
}

TEST(GlRebuildRoutes, RefusedRebuildShowsItsReasonAndKeepsTheLedger) {
    test::SignedInSite site;
    auto c = site.shop();
    {
        storage::WriteTx tx(c);
        trade::NewParty p;
        p.type = "C";
        p.name = "Aman";
        p.opening_balance_tmt = 100;
        trade::create_party_in_tx(c, 1, p);
        // Money in the drawer that no document explains.
        c.run(
            "INSERT INTO cash_move(account_id, direction, amount_tmt, source_table, source_id, "
            "dated_at) VALUES((SELECT id FROM account WHERE code = 'CASH'), 'in', 50, "
            "'sale_payment', 999, '2026-06-01')");
        tx.commit();
    }
    // Ids and all other columns are compared, so the old rows themselves must survive; equal
    // amounts posted afresh under new ids would not pass.
    const std::string before = test::rows(c, "SELECT * FROM gl_entry ORDER BY id");
    auto r = site.post_json("boss", "/reports/gl/rebuild", "{}");
    // A JSON post is answered 202 as soon as the job is queued, where the form post gets a 303 to
    // the page. The refusal therefore arrives through the status, not through this answer.
    EXPECT_EQ(r->status, 202);
    json s = finished(site);
    EXPECT_EQ(s["state"], "refused");
    // The stray movement puts 50 into the cash subledger but has no ledger pair, so account 1000
    // is rebuilt at 0 and the difference is 50 - 0 = 50.
    EXPECT_EQ(s["error"],
              "Rebuild rejected — control accounts don't match subledgers: Cash (1000) "
              "subledger 50.00 vs GL 0.00 (Δ50.00)");
    EXPECT_EQ(test::rows(c, "SELECT * FROM gl_entry ORDER BY id"), before);
    auto page = site.page("boss", "/reports/gl/rebuild");
    EXPECT_TRUE(test::has(page, "data-role=\"rebuild-refused\""));
    EXPECT_TRUE(test::has(page, "Cash (1000) subledger 50.00 vs GL 0.00"));
}

TEST(GlRebuildRoutes, SecondRebuildWhileOneRunsIsRefused) {
    test::SignedInSite site;
    // Hold the background worker so the first rebuild stays queued, as a long one runs.
    std::promise<void> release;
    std::shared_future<void> held = release.get_future().share();
    // The job waits on its own copy of the shared future and keeps the worker busy until release
    // is set, which makes the overlap certain instead of a matter of timing.
    site.server().app().background().post("hold", [held] { held.wait(); });
    auto first = site.post_json("boss", "/reports/gl/rebuild", "{}");
    EXPECT_EQ(first->status, 202);
    EXPECT_EQ(status(site)["state"], "running");
    auto second = site.post_json("boss", "/reports/gl/rebuild", "{}");
    EXPECT_TRUE(test::answers(second, 409,
                              "A ledger rebuild is already running; try again when it has "
                              "finished."));
    // The form post is redirected to the page even while a rebuild runs; the 409 is the JSON
    // answer.
    auto page = site.post_form("boss", "/reports/gl/rebuild", "");
    EXPECT_EQ(page->status, 303);
    // Must come before finished, which would otherwise poll until its timeout with the rebuild
    // still queued behind the held job.
    release.set_value();
    EXPECT_EQ(finished(site)["state"], "done");
    auto c = site.shop();
    // One audit row for three requests shows that neither the second JSON post nor the form post
    // left a rebuild queued behind the first.
    EXPECT_EQ(test::count(c, "SELECT COUNT(*) FROM audit WHERE action = 'gl_rebuild'"), 1);
}

TEST(GlRebuildRoutes, OnlyAnAdminMayRebuild) {
    test::SignedInSite site;
    for (const char* who : {"mara", "till"}) {
        SCOPED_TRACE(who);
        EXPECT_EQ(site.post_form(who, "/reports/gl/rebuild", "")->status, 403);
        EXPECT_EQ(site.page(who, "/reports/gl/rebuild")->status, 403);
    }
    // Still idle after both users' posts: the 403 came before a run was registered for the shop.
    EXPECT_EQ(status(site)["state"], "idle");
}
