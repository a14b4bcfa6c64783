/*
 * Tests how shop databases are opened, bound to a request and written to. Each test works on real
 * SQLite files in its own temporary folder, most of them prepared with a small base schema, and
 * often opens a second connection to see what has really been committed. Refusals are checked by
 * status and text through one helper. The self-heal steps and their markers are shared by the
 * whole process, so the test that sets them restores an empty state when it ends.
 */
#include "storage/connection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "refusal.h"
#include "testing.h"
#include "util/errors.h"

using namespace qm;
using namespace qm::storage;
namespace fs = std::filesystem;

namespace {

// Creates only what the tested code touches: settings for the slug, the audit table for
// write_audit, and `thing`, whose NOT NULL column gives the tests an easy way to make a write
// fail.
void make_base(const std::string& path) {
    Db c = connect(path);
    c.exec(
        "CREATE TABLE IF NOT EXISTS app_setting(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
        "CREATE TABLE IF NOT EXISTS audit(id INTEGER PRIMARY KEY, at TEXT DEFAULT "
        "(datetime('now')),"
        " user_id INTEGER, action TEXT, table_name TEXT, row_id INTEGER, notes TEXT);"
        "CREATE TABLE IF NOT EXISTS thing(id INTEGER PRIMARY KEY, name TEXT NOT NULL);");
}

// Returns the status for the caller to compare and checks the text itself. A status of 0 stands
// for a call that was not refused; it is reported here, and the caller's comparison then fails as
// well.
int expect_status(const std::function<void()>& fn, const std::string& detail) {
    const auto [status, got] = test::refusal(fn);
    if (status == 0) {
        ADD_FAILURE() << "no HttpError";
    } else {
        EXPECT_EQ(got, detail);
    }
    return status;
}

// Does its work in the destructor so that it also runs when a test leaves early. The registered
// steps capture the test's local variables by reference, so they must not stay registered after
// it.
struct SelfHealGuard {
    ~SelfHealGuard() {
        set_self_heal_steps({});
        reset_self_heal_markers();
    }
};

}  // namespace

TEST(Connect, AppliesEveryConnectionSetting) {
    test::TempDir dir;
    Db c = connect(dir.file("a.db"), 7);
    EXPECT_EQ(c.scalar_i64("PRAGMA foreign_keys"), 1);
    EXPECT_EQ(c.scalar_text("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(c.scalar_i64("PRAGMA busy_timeout"), 15000);
    EXPECT_EQ(c.scalar_i64("PRAGMA synchronous"), 2);  // FULL
    EXPECT_EQ(c.scalar_i64("SELECT current_store()"), 7);
    c.set_store(std::nullopt);
    // With no acting store the function answers NULL, which arrives as an empty optional.
    EXPECT_FALSE(c.scalar_i64("SELECT current_store()"));
    // Views may call it (the function is innocuous).
    c.exec("CREATE VIEW v AS SELECT current_store() AS s");
    // The view was created while no store was set; reading 3 through it shows that the function is
    // evaluated at each query, not fixed in the view.
    c.set_store(3);
    EXPECT_EQ(c.scalar_i64("SELECT s FROM v"), 3);
    EXPECT_FALSE(c.in_transaction());
}

TEST(TenantPath, AcceptsOnlyTheSlugPattern) {
    Layout layout{true, "/d/quillmar.db", "/d/companies"};
    EXPECT_EQ(tenant_db_path(layout, "cafe-nur"), "/d/companies/cafe-nur.db");
    // 63 characters is the longest slug accepted; the list below starts with 64.
    EXPECT_EQ(tenant_db_path(layout, std::string(63, 'a')),
              "/d/companies/" + std::string(63, 'a') + ".db");
    EXPECT_EQ(tenant_db_path(layout, "a"), "/d/companies/a.db");
    // Covers length, upper case, a dash at either end, path characters, the empty string, a
    // non-ASCII letter and an embedded zero byte. The last one needs its explicit length of 3:
    // without it the string would end at "a", which is a valid slug.
    for (std::string bad :
         {std::string(64, 'a'), std::string("Cafe"), std::string("-cafe"), std::string("cafe-"),
          std::string("../leads"), std::string(""), std::string("a.b"), std::string("a/b"),
          std::string("caf\xc3\xa9"), std::string("a\0b", 3)}) {
        EXPECT_EQ(expect_status([&] { tenant_db_path(layout, bad); }, "unknown tenant"), 404)
            << bad;
    }
}

TEST(ActiveDb, CloudNeedsABoundTenantAndNeverFallsBack) {
    test::TempDir dir;
    Layout cloud{true, dir.file("quillmar.db"), dir.file("companies")};
    Binding none;
    EXPECT_EQ(expect_status([&] { db(cloud, none); }, "No company selected"), 400);
    EXPECT_EQ(expect_status([&] { active_db_path(cloud, none); }, "No company selected"), 400);
    // The refused calls must not have created the desktop database as a fallback.
    EXPECT_FALSE(fs::exists(dir.file("quillmar.db")));
    Layout desktop{false, dir.file("quillmar.db"), dir.file("companies")};
    EXPECT_EQ(active_db_path(desktop, none), dir.file("quillmar.db"));
}

TEST(SelfHeal, RunsOncePerFileAndRetriesAfterAFailure) {
    SelfHealGuard guard;
    reset_self_heal_markers();
    test::TempDir dir;
    std::atomic<int> multistore{0}, fnb{0};
    std::atomic<bool> fnb_fails{true};
    // Three kinds of step: one that succeeds at once, one with no function to run, and one that
    // fails while `fnb_fails` is set. The order matters, since the steps around the empty one must
    // still run.
    set_self_heal_steps({{"multistore", [&](Db&) { ++multistore; }},
                         {"phase_b", nullptr},
                         {"fnb", [&](Db& c) {
                              ++fnb;
                              // Opens a transaction and then throws, so the step leaves both an
                              // open transaction and a half-made table for the caller to clean up.
                              c.exec("BEGIN IMMEDIATE; CREATE TABLE half(x)");
                              if (fnb_fails) throw std::runtime_error("disk trouble");
                              c.exec("COMMIT");
                          }}});
    Layout layout{false, dir.file("quillmar.db"), ""};
    for (int i = 0; i < 3; ++i) {
        Db c = db(layout, {});
        EXPECT_FALSE(c.in_transaction());  // a failed step leaves no transaction open
        EXPECT_FALSE(c.scalar_i64("SELECT 1 FROM sqlite_master WHERE name='half'"));
    }
    // Over three opens the good step ran once and was marked, while the failing one ran each time.
    EXPECT_EQ(multistore, 1);
    EXPECT_EQ(fnb, 3);
    fnb_fails = false;
    // The fourth run of the step succeeds and marks the file, so the second open here does not run
    // it again and the count stays at 4.
    db(layout, {});
    db(layout, {});
    EXPECT_EQ(fnb, 4);

    // Many threads opening a fresh file at once: every step ran, the markers stay sane.
    Layout other{false, dir.file("other.db"), ""};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] { db(other, {}); });
    for (auto& t : threads)
        t.join();
    // One run belongs to the first file and at least one to this file. Only a lower bound holds,
    // because threads that race may each run the step before it is marked.
    EXPECT_GE(multistore, 2);
    db(other, {});
    // The count is taken after one more open with no other thread running; a further open must
    // then leave it unchanged.
    int after = multistore;
    db(other, {});
    EXPECT_EQ(multistore, after);
}

TEST(WriteTx, FailureLeavesNeitherChangeNorAuditRow) {
    test::TempDir dir;
    make_base(dir.file("s.db"));
    Db c = connect(dir.file("s.db"));
    try {
        // Declared inside the try block, so the transaction is destroyed, and with it rolled back,
        // before the handler and the counts below run.
        WriteTx tx(c);
        c.run("INSERT INTO thing(name) VALUES('kept?')");
        write_audit(c, 1, "create", "thing", c.last_insert_id(), "kept?");
        c.run("INSERT INTO thing(name) VALUES(NULL)");  // NOT NULL fails
        tx.commit();
        FAIL() << "expected a constraint failure";
    } catch (const DbError& e) {
        EXPECT_TRUE(e.is_constraint());
    }
    EXPECT_EQ(c.scalar_i64("SELECT COUNT(*) FROM thing"), 0);
    EXPECT_EQ(c.scalar_i64("SELECT COUNT(*) FROM audit"), 0);
    EXPECT_FALSE(c.in_transaction());

    {
        WriteTx tx(c);
        c.run("INSERT INTO thing(name) VALUES('ok')");
        write_audit(c, std::nullopt, "create", "thing", c.last_insert_id());
        tx.commit();
    }
    Stmt a = c.prepare("SELECT user_id, action, table_name, row_id, notes, at FROM audit");
    ASSERT_TRUE(a.step());
    EXPECT_TRUE(a.is_null("user_id"));
    EXPECT_EQ(a.text("action"), "create");
    // The id is 1 because the failed attempt was rolled back and the table is empty again.
    EXPECT_EQ(a.i64("row_id"), 1);
    EXPECT_TRUE(a.is_null("notes"));
    // SQLite's datetime('now') gives "YYYY-MM-DD HH:MM:SS", which is 19 characters.
    EXPECT_EQ(a.text("at").size(), 19u);
}

// A document's own transaction answers a database failure as the document's refusal and
// keeps nothing of it; a refusal of the work passes as it was.
TEST(DocumentTx, DatabaseFailureIsA400AndKeepsNothing) {
    test::TempDir dir;
    make_base(dir.file("s.db"));
    Db c = connect(dir.file("s.db"));
    const int status = expect_status(
        [&] {
            // The first insert and its audit row succeed before the third statement breaks the
            // constraint, so there is something to undo. The database's own message becomes the
            // text of the 400.
            document_tx(c, [&] {
                c.run("INSERT INTO thing(name) VALUES('kept?')");
                write_audit(c, 1, "create", "thing", c.last_insert_id(), "kept?");
                c.run("INSERT INTO thing(name) VALUES(NULL)");
            });
        },
        "NOT NULL constraint failed: thing.name");
    EXPECT_EQ(status, 400);
    EXPECT_EQ(expect_status(
                  [&] {
                      // A refusal thrown by the work keeps its status and text, yet the insert
                      // before it is undone, as the zero counts below show.
                      document_tx(c, [&]() -> int {
                          c.run("INSERT INTO thing(name) VALUES('kept?')");
                          throw HttpError(409, "taken");
                      });
                  },
                  "taken"),
              409);
    EXPECT_EQ(c.scalar_i64("SELECT COUNT(*) FROM thing"), 0);
    EXPECT_EQ(c.scalar_i64("SELECT COUNT(*) FROM audit"), 0);
    EXPECT_FALSE(c.in_transaction());
    // After two failures the same connection can still be used, and the value the work returns is
    // handed through: the id of the first row that stays.
    EXPECT_EQ(document_tx(c,
                          [&] {
                              c.run("INSERT INTO thing(name) VALUES('ok')");
                              return c.last_insert_id();
                          }),
              1);
    EXPECT_EQ(c.scalar_i64("SELECT COUNT(*) FROM thing"), 1);
}

TEST(WriteTx, SecondWriterWaitsForTheLock) {
    test::TempDir dir;
    make_base(dir.file("s.db"));
    Db first = connect(dir.file("s.db"));
    std::atomic<bool> second_done{false};
    // Declared outside the block so that it can be joined after the first transaction has ended.
    std::thread writer;
    {
        WriteTx tx(first);
        first.run("INSERT INTO thing(name) VALUES('first')");
        writer = std::thread([&] {
            Db second = connect(dir.file("s.db"));
            WriteTx tx2(second);
            second.run("INSERT INTO thing(name) VALUES('second')");
            tx2.commit();
            second_done = true;
        });
        // Gives the second writer time to reach the lock. It must still be waiting then, well
        // within the 15 s that a connection waits for a lock.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(second_done);
        tx.commit();
    }
    // Joining before the commit would make both sides wait for each other until the second
    // writer's lock wait ran out.
    writer.join();
    EXPECT_EQ(first.scalar_i64("SELECT COUNT(*) FROM thing"), 2);
}

TEST(Savepoint, CommitsAloneAndNestsInsideATransaction) {
    test::TempDir dir;
    make_base(dir.file("s.db"));
    Db c = connect(dir.file("s.db"));
    {
        Savepoint sp(c, "unit");
        c.run("INSERT INTO thing(name) VALUES('alone')");
        sp.release();
    }
    EXPECT_FALSE(c.in_transaction());  // released in autocommit mode: committed
    // A separate connection sees committed data only, so its counts tell a commit from a change
    // that is merely pending.
    Db reader = connect(dir.file("s.db"));
    EXPECT_EQ(reader.scalar_i64("SELECT COUNT(*) FROM thing"), 1);

    {
        WriteTx tx(c);
        c.run("INSERT INTO thing(name) VALUES('outer')");
        {
            // The same savepoint name is used again inside the transaction; each one covers only
            // its own block.
            Savepoint sp(c, "unit");
            c.run("INSERT INTO thing(name) VALUES('inner, rolled back')");
        }  // not released: only the unit is undone
        EXPECT_TRUE(c.in_transaction());
        {
            Savepoint sp(c, "unit");
            c.run("INSERT INTO thing(name) VALUES('inner, kept')");
            sp.release();
        }
        EXPECT_TRUE(c.in_transaction());  // the caller still owns the transaction
        // Still 1: releasing a savepoint inside a transaction commits nothing until the outer
        // commit.
        EXPECT_EQ(reader.scalar_i64("SELECT COUNT(*) FROM thing"), 1);
        tx.commit();
    }
    // The three rows are 'alone', 'outer' and 'inner, kept'.
    EXPECT_EQ(reader.scalar_i64("SELECT COUNT(*) FROM thing"), 3);
    EXPECT_FALSE(reader.scalar_i64("SELECT 1 FROM thing WHERE name LIKE 'inner, rolled%'"));
}

TEST(Stores, CountAndCurrentWithAndWithoutStores) {
    test::TempDir dir;
    make_base(dir.file("s.db"));
    Db c = connect(dir.file("s.db"));
    EXPECT_FALSE(current_store_id(c));  // no store table at all
    EXPECT_EQ(store_count(c), 1);       // a database error counts as one store
    c.exec(
        "CREATE TABLE store(id INTEGER PRIMARY KEY, name TEXT, is_shared INTEGER NOT NULL DEFAULT "
        "0,"
        " active INTEGER NOT NULL DEFAULT 1)");
    EXPECT_FALSE(current_store_id(c));
    // An existing but empty table is not an error, so the count is 0 here and not the 1 given for
    // a missing table.
    EXPECT_EQ(store_count(c), 0);
    // Store 3 is inactive and 9 becomes the shared one, so 5 is the only candidate although 3 has
    // the lower id.
    c.exec("INSERT INTO store(id,name,active) VALUES(3,'closed',0),(5,'A',1),(9,'HQ',1)");
    c.exec("UPDATE store SET is_shared=1 WHERE id=9");
    EXPECT_EQ(current_store_id(c), 5);
    EXPECT_EQ(store_count(c), 1);
    c.set_store(9);
    // An acting store that was set explicitly wins, even if it is the shared one.
    EXPECT_EQ(current_store_id(c), 9);
}

TEST(PublicTenant, CloudBindsOnlyForTheScopeAndRefusesUnknownSlugs) {
    test::TempDir dir;
    Layout layout{true, dir.file("quillmar.db"), dir.file("companies")};
    fs::create_directories(layout.companies_dir);
    make_base(tenant_db_path(layout, "alpha"));
    make_base(tenant_db_path(layout, "beta"));
    // The temporary connection closes at the end of the statement, before the scope under test
    // opens the file.
    Db(tenant_db_path(layout, "alpha")).exec("INSERT INTO app_setting VALUES('shop_name','Alpha')");
    Db(tenant_db_path(layout, "beta")).exec("INSERT INTO app_setting VALUES('shop_name','Beta')");

    // One binding is used for both tenants, so a path left over from the first would show up in
    // the second round.
    Binding binding;  // one request after another on the same thread
    for (auto [slug, name] : {std::pair{"alpha", "Alpha"}, std::pair{"beta", "Beta"}}) {
        PublicTenantDb scope(layout, binding, slug);
        EXPECT_EQ(scope.db().scalar_text("SELECT value FROM app_setting WHERE key='shop_name'"),
                  name);
        EXPECT_EQ(binding.db_path, tenant_db_path(layout, slug));
    }
    EXPECT_FALSE(binding.db_path);

    auto before = std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator());
    // "gamma" is a well-formed slug without a database file; the others break the slug pattern.
    // All get the same answer, so a caller cannot tell the two cases apart.
    for (const char* bad : {"../leads", "gamma", "Alpha", "-x"}) {
        EXPECT_EQ(expect_status([&] { PublicTenantDb s(layout, binding, bad); }, "unknown tenant"),
                  404)
            << bad;
        EXPECT_FALSE(binding.db_path);
    }
    // "../leads" joined to the companies folder would name this file. It and the gamma file must
    // not appear, since opening a missing SQLite file could otherwise create it.
    EXPECT_FALSE(fs::exists(dir.file("leads.db")));
    EXPECT_FALSE(fs::exists(tenant_db_path(layout, "gamma")));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), before);

    // A request that already had a binding gets it back.
    binding.db_path = "/elsewhere.db";
    { PublicTenantDb scope(layout, binding, "beta"); }
    EXPECT_EQ(binding.db_path, "/elsewhere.db");
}

TEST(PublicTenant, DesktopSlugIsDerivedOnceAndNeverChanges) {
    test::TempDir dir;
    Layout layout{false, dir.file("quillmar.db"), dir.file("companies")};
    make_base(layout.db_path);
    Binding binding;
    {
        Db c = connect(layout.db_path);
        EXPECT_EQ(guest_slug(c, layout, binding, std::nullopt), "quillmar");  // no shop name yet
        // The call above stored the slug it derived. It has to be deleted for the next call to
        // derive one from the new shop name.
        c.run("DELETE FROM app_setting WHERE key='guest_slug'");
        c.run("INSERT INTO app_setting VALUES('shop_name', 'Çaýhana Ýyldyz')");
        EXPECT_EQ(guest_slug(c, layout, binding, std::nullopt), "cayhana-yyldyz");
        c.run("UPDATE app_setting SET value='Another Name' WHERE key='shop_name'");
        // The stored slug wins over the new name, so addresses already handed out go on working.
        EXPECT_EQ(guest_slug(c, layout, binding, std::nullopt), "cayhana-yyldyz");
    }
    { PublicTenantDb scope(layout, binding, "cayhana-yyldyz"); }
    EXPECT_EQ(
        expect_status([&] { PublicTenantDb s(layout, binding, "another-name"); }, "unknown tenant"),
        404);
}

TEST(Kept, AValueLastsUntilTheFileChangesFromAnyConnection) {
    test::TempDir dir;
    const std::string path = dir.file("kept.db");
    make_base(path);
    Db a = connect(path), b = connect(path);
    a.run("INSERT INTO thing(name) VALUES('one')");
    int made = 0;
    // `made` counts how often the value is really computed, which tells a kept answer from a fresh
    // one that happens to be equal.
    auto names = [&] {
        return *a.kept<int64_t>("n", [&] {
            ++made;
            return *a.scalar_i64("SELECT COUNT(*) FROM thing");
        });
    };
    EXPECT_EQ(names(), 1);
    EXPECT_EQ(names(), 1);
    EXPECT_EQ(made, 1);  // kept while nothing changed
    b.run("INSERT INTO thing(name) VALUES('two')");
    EXPECT_EQ(names(), 2);  // another connection's commit
    a.run("INSERT INTO thing(name) VALUES('three')");
    EXPECT_EQ(names(), 3);  // this connection's own write
    // One computation for each state of the file: after 'one', 'two' and 'three'.
    EXPECT_EQ(made, 3);
    {
        // Inside a write transaction nothing is kept: what it reads may be rolled back.
        WriteTx tx(a);
        a.run("INSERT INTO thing(name) VALUES('four')");
        // The fresh value 4 is right inside the transaction, but the block ends without a commit
        // and the row is rolled back.
        EXPECT_EQ(names(), 4);
    }
    // Had the 4 been kept, it would come back here although the fourth row no longer exists.
    EXPECT_EQ(names(), 3);
}
