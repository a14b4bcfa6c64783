// The request path over kept connections, on the real server: one connection per request,
// a replaced or swapped database file seen by the next request, and no kept connection
// holding the write-ahead log back under steady load.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "site.h"
#include "storage/connection.h"
#include "storage/pool.h"

using namespace qm;
namespace fs = std::filesystem;

namespace {

struct RequestPath : test::SiteTest {
    std::string db_path() { return site->server().app().config().db_path; }
    // A copy of the shop under another name, with another shop name.
    std::string renamed_copy(const std::string& file, const std::string& shop_name) {
        const std::string copy = site->server().data_dir() + "/" + file;
        {
            auto c = shop();
            c.run("VACUUM INTO ?", copy);
        }
        auto c = storage::connect(copy);
        c.run("UPDATE app_setting SET value=? WHERE key='shop_name'", shop_name);
        c.exec("PRAGMA journal_mode=DELETE");  // one self-contained file
        return copy;
    }
    bool dashboard_shows(const std::string& text) {
        auto r = html("boss", "/dashboard");
        return r && r->status == 200 && r->body.find(text) != std::string::npos;
    }
};

}  // namespace

TEST_F(RequestPath, OneConnectionServesManyRequests) {
    ASSERT_TRUE(dashboard_shows("Shop"));
    const auto before = storage::pool_stats();
    for (int i = 0; i < 30; ++i)
        ASSERT_EQ(html(i % 2 ? "boss" : "mara", "/dashboard")->status, 200);
    const auto after = storage::pool_stats();
    EXPECT_LE(after.opened - before.opened, 1u);
    EXPECT_EQ(after.leased, 0u);
}

TEST_F(RequestPath, TheNextRequestSeesAReplacedOrSwappedFile) {
    ASSERT_TRUE(dashboard_shows("Shop"));
    storage::replace_database(db_path(), renamed_copy("restored.db", "Restored Cafe"));
    EXPECT_TRUE(dashboard_shows("Restored Cafe"));

    // Behind the program's back: another file renamed over the database.
    const std::string swapped = renamed_copy("swapped.db", "Swapped Bistro");
    fs::rename(swapped, db_path());
    EXPECT_TRUE(dashboard_shows("Swapped Bistro"));
    EXPECT_FALSE(dashboard_shows("Restored Cafe"));
}

TEST_F(RequestPath, KeptConnectionsNeverHoldTheLogBack) {
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0}, writes{0};
    std::vector<std::thread> load;
    for (int t = 0; t < 3; ++t) {
        load.emplace_back([&, t] {
            auto browser = site->sign_in(t == 0 ? "boss" : "mara");
            for (int i = 0; !stop; ++i) {
                httplib::Result r =
                    t == 0 ? browser->post("/api/items/create",
                                           R"({"name": "Load item )" + std::to_string(i) + R"("})",
                                           "application/json", {{"Accept", "application/json"}})
                           : browser->get("/items", {{"Accept", "text/html"}});
                if (!r || r->status != 200) ++failures;
                if (t == 0) ++writes;
            }
        });
    }
    // The log is checkpointed and reused as the load goes on: it never grows past a few
    // automatic checkpoints' worth (1000 pages each).
    uintmax_t largest = 0;
    for (int i = 0; i < 30; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::error_code ec;
        largest = std::max(largest, fs::file_size(db_path() + "-wal", ec));
    }
    stop = true;
    for (auto& th : load)
        th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(writes.load(), 20);
    EXPECT_LT(largest, 16u << 20);
    // With the load gone, only kept connections remain: a checkpoint of the whole log must
    // finish at once, which it cannot while any of them sits on an old snapshot.
    auto c = storage::connect(db_path());
    auto idle = c.prepare("PRAGMA wal_checkpoint(TRUNCATE)");
    ASSERT_TRUE(idle.step());
    EXPECT_EQ(idle.i64(0), 0) << "a kept connection holds a read transaction";
    EXPECT_EQ(fs::file_size(db_path() + "-wal"), 0u);
}
