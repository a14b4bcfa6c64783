// Kept connections: what is handed out again, what is closed instead, and what the pool
// does when a file is replaced, swapped or there are many of them.
#include "storage/pool.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "storage/connection.h"
#include "testing.h"

using namespace qm;
using namespace qm::storage;
namespace fs = std::filesystem;

namespace {

struct Pool : ::testing::Test {
    test::TempDir dir;
    void SetUp() override {
        clear_pool();
        set_pool_limits({});
        set_self_heal_steps({});
        reset_self_heal_markers();
    }
    void TearDown() override {
        clear_pool();
        set_pool_limits({});
    }
    // A small database file with one setting.
    std::string make_db(const std::string& name, const std::string& value) {
        std::string path = dir.file(name);
        Db c = connect(path);
        c.exec("CREATE TABLE IF NOT EXISTS kv(k TEXT PRIMARY KEY, v TEXT)");
        c.run("INSERT OR REPLACE INTO kv VALUES('name', ?)", value);
        return path;
    }
    static std::string name_in(Lease& l) {
        return l.db().scalar_text("SELECT v FROM kv WHERE k='name'").value_or("");
    }
};

}  // namespace

TEST_F(Pool, HandsBackTheSameConnectionWithNothingOfTheLastRequest) {
    const std::string path = make_db("a.db", "one");
    sqlite3* first;
    {
        Lease l = lease_connection(path);
        first = l.db().handle();
        l.db().set_store(7);
        EXPECT_EQ(l.db().scalar_i64("SELECT current_store()"), 7);
    }
    EXPECT_EQ(pool_stats().idle, 1u);
    const auto opened = pool_stats().opened;
    Lease l = lease_connection(path);
    EXPECT_EQ(l.db().handle(), first);
    EXPECT_EQ(pool_stats().opened, opened);
    EXPECT_FALSE(l.db().scalar_i64("SELECT current_store()").has_value());
    EXPECT_EQ(pool_stats().leased, 1u);
}

TEST_F(Pool, ClosesWhatMayBeUnfitInsteadOfKeepingIt) {
    const std::string path = make_db("a.db", "one");
    // Handed back inside a transaction, with a statement still running, or after a
    // failure that can leave it unusable: none of them is kept.
    {
        Lease l = lease_connection(path);
        l.db().exec("BEGIN IMMEDIATE");
        l.db().run("UPDATE kv SET v='half-done'");
    }
    EXPECT_EQ(pool_stats().idle, 0u);
    {
        Lease l = lease_connection(path);
        EXPECT_EQ(name_in(l), "one");  // the open transaction went with its connection
    }
    {
        // A statement left stepping (a holder's bug): it must not travel to another request.
        Lease l = lease_connection(path);
        sqlite3_stmt* st = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(l.db().handle(), "SELECT k FROM kv", -1, &st, nullptr),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
        l.release();
        EXPECT_EQ(pool_stats().idle, 0u);
        sqlite3_finalize(st);  // the closed connection went away with it
    }
    const std::string junk = dir.file("junk.db");
    std::ofstream(junk) << std::string(4096, 'x');
    {
        Lease l = lease_connection(path);
        EXPECT_THROW(l.db().run("ATTACH DATABASE ? AS other", junk), DbError);
        EXPECT_TRUE(l.db().broken());
    }
    EXPECT_EQ(pool_stats().idle, 0u);
    EXPECT_THROW(lease_connection(junk), DbError);  // never handed out at all
    EXPECT_EQ(pool_stats().leased, 0u);
}

TEST_F(Pool, KeptStatementsServeNestedUsesOfTheSameText) {
    const std::string path = make_db("a.db", "one");
    Lease l = lease_connection(path);
    Db& c = l.db();
    c.run("INSERT INTO kv VALUES('x', 'ex'), ('y', 'why')");
    const char* sql = "SELECT k, v FROM kv WHERE k >= ? ORDER BY k";
    auto outer = c.prepare(sql);
    outer.bind(1, "name");
    std::vector<std::string> seen;
    while (outer.step()) {
        auto inner = c.prepare(sql);  // the kept one is busy: this gets its own
        inner.bind(1, outer.text("k"));
        ASSERT_TRUE(inner.step());
        seen.push_back(inner.text("v"));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"one", "ex", "why"}));
    EXPECT_EQ(c.scalar_text("SELECT v FROM kv WHERE k=?", "y"), "why");
    EXPECT_EQ(c.scalar_text("SELECT v FROM kv WHERE k=?", "x"), "ex");  // rebound, not stale
    EXPECT_FALSE(c.has_active_statement());
}

TEST_F(Pool, AReplacedFileIsSeenAtOnceAndSelfHealsAgain) {
    int heals = 0;
    set_self_heal_steps({{"count", [&](Db&) { ++heals; }}});
    const std::string path = make_db("shop.db", "before");
    const std::string restored = make_db("backup.db", "restored");
    {
        Lease l = lease_connection(path);
        EXPECT_EQ(name_in(l), "before");
    }
    EXPECT_EQ(heals, 1);
    Lease out = lease_connection(path);  // a request in flight while the file is replaced
    replace_database(path, restored);
    {
        Lease l = lease_connection(path);
        EXPECT_NE(l.db().handle(), out.db().handle());
        EXPECT_EQ(name_in(l), "restored");
    }
    EXPECT_EQ(heals, 2);  // the new content is healed like a new file
    const auto idle = pool_stats().idle;
    out.release();  // opened before the change: closed, not kept
    EXPECT_EQ(pool_stats().idle, idle);

    // Behind the program's back: another file renamed over the name.
    const std::string swapped = make_db("other.db", "swapped");
    fs::rename(swapped, path);
    Lease l = lease_connection(path);
    EXPECT_EQ(name_in(l), "swapped");

    EXPECT_THROW(replace_database(path, dir.file("missing.db")), DbError);
    EXPECT_EQ(name_in(l), "swapped");  // a failed copy changes nothing
}

TEST_F(Pool, ManyFilesStayWithinTheLimits) {
    set_pool_limits({2, 5});
    std::vector<std::string> paths;
    for (int i = 0; i < 40; ++i)
        paths.push_back(make_db("t" + std::to_string(i) + ".db", "n" + std::to_string(i)));
    for (int round = 0; round < 2; ++round) {
        for (size_t i = 0; i < paths.size(); ++i) {
            Lease a = lease_connection(paths[i]);
            Lease b = lease_connection(paths[i]);
            Lease c = lease_connection(paths[i]);
            EXPECT_EQ(name_in(c), "n" + std::to_string(i));
        }
        const auto s = pool_stats();
        EXPECT_LE(s.idle, 5u);
        EXPECT_LE(s.files, 5u);  // files with nothing kept and nothing out are forgotten
        EXPECT_EQ(s.leased, 0u);
    }
    // The most recently used file keeps its connections.
    const auto opened = pool_stats().opened;
    { Lease l = lease_connection(paths.back()); }
    EXPECT_EQ(pool_stats().opened, opened);
}

TEST_F(Pool, ThreadsNeverShareAConnectionOrItsStore) {
    const std::string path = make_db("a.db", "one");
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                Lease l = lease_connection(path);
                const bool fresh = !l.db().scalar_i64("SELECT current_store()").has_value();
                l.db().set_store(t * 1000 + i);
                std::this_thread::yield();
                if (!fresh || l.db().scalar_i64("SELECT current_store()") != t * 1000 + i) ++wrong;
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_LE(pool_stats().idle, PoolLimits{}.per_file);
}

TEST_F(Pool, EveryActiveFileKeepsAConnectionWithinTheDescriptorLimit) {
    set_pool_limits(process_pool_limits());
    std::vector<std::string> paths;
    for (int i = 0; i < 300; ++i)
        paths.push_back(make_db("m" + std::to_string(i) + ".db", "n" + std::to_string(i)));
    for (const auto& p : paths) {
        Lease l = lease_connection(p);
    }
    // A second round over all of them (as requests spread over many companies) opens none.
    const auto opened = pool_stats().opened;
    for (size_t i = 0; i < paths.size(); ++i) {
        Lease l = lease_connection(paths[i]);
        EXPECT_EQ(name_in(l), "n" + std::to_string(i));
    }
    EXPECT_EQ(pool_stats().opened, opened);
    EXPECT_EQ(pool_stats().idle, paths.size());

    struct rlimit fds {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &fds), 0);
    EXPECT_LE(process_pool_limits().total * 3, fds.rlim_cur);
}
