// Sessions that end on the server, the backups and the restore, through the real server
// with a real shop database.
#include "storage/backup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "books.h"
#include "site.h"
#include "storage/connection.h"
#include "storage/pool.h"
#include "storage/settings.h"

using namespace qm;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Returns the exact bytes, which the tests upload again as a backup, so the stream must not
// translate line ends. A file that can't be opened gives an empty string instead of an error.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

void write_file(const std::string& path, const std::string& bytes) {
    // The stream is a temporary, so it is closed and flushed when this statement ends, and the
    // next statement can open the finished file. An existing file is cut to nothing first, so old
    // bytes never trail the new ones.
    std::ofstream(path, std::ios::binary) << bytes;
}

// A browser's multipart form: text fields, then one file.
std::string multipart(const std::vector<std::pair<std::string, std::string>>& fields,
                      const std::string& file_bytes, std::string& content_type) {
    // The boundary must not occur in the uploaded bytes, or the form would be split there.
    // Delimiter lines put two more hyphens before it, and the last one also has two after it. The
    // header returned in `content_type` names the same boundary, so it has to be sent with this
    // body.
    const std::string boundary = "----qmtestboundary7MA4YWxk";
    content_type = "multipart/form-data; boundary=" + boundary;
    std::string body;
    for (const auto& [name, value] : fields)
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name +
                "\"\r\n\r\n" + value + "\r\n";
    // The line break after the file bytes belongs to the closing delimiter, not to the file. An
    // empty `file_bytes` therefore arrives as a file of zero length, which the "empty upload" case
    // depends on.
    body += "--" + boundary +
            "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"backup.db\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\n" +
            file_bytes + "\r\n--" + boundary + "--\r\n";
    return body;
}

// Returns the whole HTML of the backup page, where the message from the last redirected request is
// shown, so callers search it for a piece of text. A request without an answer gives an empty
// string, and the caller's search then fails.
std::string flash_of(test::Browser& b) {
    auto page = b.get("/settings/backup", {{"Accept", "text/html"}});
    return page ? page->body : "";
}

// Fixture for the tests that need a signed-in shop. Paths come from the running server's own
// configuration, so the tests look at the files the server really uses. Changes go in through a
// browser, while `shop()` reads or prepares the database directly.
struct Backups : test::SiteTest {
    std::string data_dir() { return site->server().data_dir(); }
    std::string db_path() { return site->server().app().config().db_path; }
    std::string backups_dir() { return site->server().app().config().backups_dir(); }

    // Sends the upload form as the page would, with the confirmation word ahead of the file. The
    // default word is accepted, so a test that passes only bytes gets as far as the checks on the
    // file itself.
    httplib::Result restore(test::Browser& b, const std::string& bytes,
                            const std::string& confirm = "RESTORE") {
        std::string type;
        std::string body = multipart({{"confirm", confirm}}, bytes, type);
        return b.post("/settings/backup/restore", body, type);
    }
    // A signed-in request that only a live session passes.
    int status_of(test::Browser& b, const std::string& path = "/settings/backup") {
        // Asks for HTML as a browser does, so an ended session shows up as a 303 to the login
        // page. No answer at all becomes -1, which fails the caller's comparison instead of
        // dereferencing an empty result.
        auto r = b.get(path, {{"Accept", "text/html"}});
        return r ? r->status : -1;
    }
    // An empty result means that no item has this code; the GHOST checks rely on that. The
    // connection is dropped on return, so this helper holds none open across a restore.
    std::string item_name(const std::string& code) {
        auto c = shop();
        return c.scalar_text("SELECT name FROM item WHERE code=?", code).value_or("");
    }
};

// Clearing the cookie in one browser is not enough: the session record itself must end. A second
// browser holding the same cookie shows the difference, because it passes before the sign-out and
// is sent to the login page after it.
TEST_F(Backups, SignOutEndsTheSessionOnTheServer) {
    auto& boss = b("boss");
    test::Browser copy(port());
    copy.cookies = boss.cookies;  // a copy of the cookie, taken before signing out
    ASSERT_EQ(status_of(copy), 200);
    ASSERT_EQ(boss.post_form("/logout", "")->status, 303);

    auto replay = copy.get("/settings/backup", {{"Accept", "text/html"}});
    EXPECT_EQ(replay->status, 303);
    EXPECT_EQ(replay->get_header_value("Location"), "/login");
    // A write with the old cookie changes nothing.
    auto before = shop().scalar_i64("SELECT COUNT(*) FROM app_setting");
    copy.cookies = boss.cookies;
    auto write = copy.post_form("/settings/backup/config",
                                test::form({{"backup_keep", "3"}, {"backup_enabled", "on"}}));
    EXPECT_EQ(write->status, 303);
    EXPECT_EQ(write->get_header_value("Location"), "/login");
    // The row count shows that no setting of any name was added. An overwritten row would leave
    // the count unchanged, so the key that was sent is also looked up by itself.
    EXPECT_EQ(shop().scalar_i64("SELECT COUNT(*) FROM app_setting"), before);
    auto db = shop();
    EXPECT_FALSE(storage::get_setting(db, "backup_keep"));
}

// Time is simulated by moving `last_seen` back in the table instead of waiting. The idle limit is
// 8 * 3600 = 28800 seconds, so 28801 is just past it.
TEST_F(Backups, SessionsEndWhenIdleTooLongOrNeverRecorded) {
    auto mara = site->sign_in("mara");
    ASSERT_EQ(status_of(*mara, "/dashboard"), 200);
    // Eight hours and a second without a request.
    shop().run("UPDATE staff_session SET last_seen = last_seen - 28801 WHERE user_id=?",
               user_id("mara"));
    EXPECT_EQ(status_of(*mara, "/dashboard"), 303);

    // Recently used sessions stay; the use is not written on every request.
    auto* till = &b("till");  // the site's one session of this user
    // Reads a single value, so it is only meaningful while the user has one session row. A second
    // sign-in of this user would make it unclear which session is measured.
    auto seen = [&] {
        return shop().scalar_i64("SELECT last_seen FROM staff_session WHERE user_id=?",
                                 user_id("till"));
    };
    // With T as the first `last_seen`, this makes it T-100, which is `before`. A request at that
    // age must pass without writing, so the value stays exactly the same.
    shop().run("UPDATE staff_session SET last_seen = last_seen - 100 WHERE user_id=?",
               user_id("till"));
    auto before = seen();
    EXPECT_EQ(status_of(*till, "/dashboard"), 200);
    EXPECT_EQ(seen(), before);
    // The value was left at T-100, so it now becomes T-500, old enough for the next request to
    // write it again. The new value is the current time, at least T or `before` + 100, so the
    // check for `before` + 90 leaves ten seconds to spare.
    shop().run("UPDATE staff_session SET last_seen = last_seen - 400 WHERE user_id=?",
               user_id("till"));
    EXPECT_EQ(status_of(*till, "/dashboard"), 200);
    EXPECT_GE(seen(), *before + 90);  // now again
}

// Five old copies and the new one make six, and the setting keeps three. The new copy and those of
// 4 and 5 January 2020 must stay, while 1 to 3 January are deleted. Files that are not copies of
// this shop neither count towards the three nor get deleted.
TEST_F(Backups, BackUpNowKeepsTheNewestCopiesOfThisShopOnly) {
    fs::create_directories(backups_dir());
    auto db = shop();
    const std::string ours = storage::backup_prefix(db);
    // The literal names below are built around this prefix. If it changed, they would no longer be
    // near misses and the test would prove little.
    EXPECT_EQ(ours, "quillmar-shop-");
    std::vector<std::string> older;
    for (int i = 1; i <= 5; ++i) {
        older.push_back(ours + "2020010" + std::to_string(i) + "-120000.db");
        write_file(backups_dir() + "/" + older.back(), "old");
    }
    // Near misses for the clean-up. The first two begin with this shop's prefix but don't go on
    // with a full date and time, so matching the prefix alone would delete them. The last has a
    // proper time stamp but another shop's name.
    const std::vector<std::string> others = {"quillmar-shop-annex-20200101-120000.db",
                                             "quillmar-shop-2020.db", "notes.txt",
                                             "quillmar-other-20200101-120000.db"};
    for (const auto& o : others)
        write_file(backups_dir() + "/" + o, "keep me");

    // The settings must be stored before the copy is asked for, because the clean-up that follows
    // it works with this number.
    ASSERT_EQ(b("boss")
                  .post_form("/settings/backup/config",
                             test::form({{"backup_keep", "3"}, {"backup_enabled", "on"}}))
                  ->status,
              303);
    auto r = b("boss").post_form("/settings/backup/now", "");
    ASSERT_EQ(r->status, 303);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(backups_dir()))
        left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    for (const auto& o : others)
        EXPECT_NE(std::find(left.begin(), left.end(), o), left.end()) << o;
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(std::find(left.begin(), left.end(), older[i]), left.end()) << older[i];
    EXPECT_NE(std::find(left.begin(), left.end(), older[3]), left.end());
    EXPECT_NE(std::find(left.begin(), left.end(), older[4]), left.end());
    // The new copy is a whole database with the shop in it, and the status says so.
    auto status =
        shop().scalar_text("SELECT value FROM app_setting WHERE key='backup_last_status'");
    ASSERT_TRUE(status && status->starts_with("ok: " + ours)) << status.value_or("");
    // Skips the four characters of "ok: ". With no second folder set, the rest of the status is
    // just the file name, so it can be used as a path below.
    const std::string made = status->substr(4);
    // Read-only mode never creates a file, so a missing copy fails here instead of being replaced
    // by a new empty database.
    storage::Db copy(backups_dir() + "/" + made, SQLITE_OPEN_READONLY);
    EXPECT_EQ(copy.scalar_text("SELECT value FROM app_setting WHERE key='shop_name'"), "Shop");
    EXPECT_FALSE(fs::exists(backups_dir() + "/" + made + ".part"));
    EXPECT_NE(flash_of(b("boss")).find(made), std::string::npos);
}

// Settings are posted through the form and read back from the database, so the test sees what was
// stored and not what the page displays.
TEST_F(Backups, SettingsAreClampedAndTheSecondFolderGetsACopy) {
    // Text that is not a number falls back to 14, numbers outside 1 to 365 move to the nearer end,
    // and spaces around a number are ignored.
    struct Case {
        std::string keep;
        std::string stored;
    } cases[] = {{"abc", "14"}, {"0", "1"}, {"999", "365"}, {" 7 ", "7"}};
    for (const auto& c : cases) {
        // The switch is left out of the form on purpose. A browser sends nothing for an unticked
        // box, so a missing field has to be stored as off and not skipped.
        b("boss").post_form("/settings/backup/config", test::form({{"backup_keep", c.keep}}));
        auto db = shop();
        EXPECT_EQ(storage::setting_text(db, "backup_keep"), c.stored) << c.keep;
        EXPECT_EQ(storage::setting_text(db, "backup_enabled"), "0");  // unticked box
    }
    // The name has a space inside, which must survive, while the spaces put around it in the form
    // must be trimmed. The test doesn't create the folder: the backup has to, or the directory
    // iterator below throws.
    const std::string second = data_dir() + "/usb stick";
    b("boss").post_form(
        "/settings/backup/config",
        test::form(
            {{"backup_keep", "2"}, {"backup_enabled", "1"}, {"backup_dir", "  " + second + "  "}}));
    b("boss").post_form("/settings/backup/now", "");
    size_t copies = 0;
    for (const auto& e : fs::directory_iterator(second))
        copies += e.path().filename().string().starts_with("quillmar-shop-");
    EXPECT_EQ(copies, 1u);

    // An unwritable second folder is a warning; the local copy is still made.
    write_file(data_dir() + "/a file", "x");
    // The path names a plain file, so no folder can be made there. This fails even for an account
    // that may write anywhere, which a test based on permissions would not.
    b("boss").post_form(
        "/settings/backup/config",
        test::form({{"backup_enabled", "1"}, {"backup_dir", data_dir() + "/a file"}}));
    b("boss").post_form("/settings/backup/now", "");
    auto db = shop();
    auto status = storage::setting_text(db, "backup_last_status");
    // Both halves matter: the status still begins with "ok: " because the local copy succeeded,
    // and the warning is added after it.
    EXPECT_TRUE(status.starts_with("ok: ")) << status;
    EXPECT_NE(status.find("off-device copy failed"), std::string::npos) << status;
}

// The upload is a single letter, not a database. An administrator would be redirected with a 303
// for it, so the 403 shows that the role is what refuses the request.
TEST_F(Backups, OnlyAdministratorsReachThePage) {
    for (const char* who : {"mara", "till"}) {
        EXPECT_EQ(b(who).get("/settings/backup/download")->status, 403) << who;
        EXPECT_EQ(restore(b(who), "x")->status, 403) << who;
    }
}

TEST_F(Backups, DownloadChangeRestoreBringsTheDataBackAndSignsEveryoneOut) {
    shop().run("INSERT INTO item(code, name) VALUES('TEA', 'Green tea')");
    auto dl = b("boss").get("/settings/backup/download");
    ASSERT_EQ(dl->status, 200);
    EXPECT_EQ(dl->get_header_value("Content-Type"), "application/octet-stream");
    EXPECT_NE(dl->get_header_value("Content-Disposition").find("quillmar-shop-"),
              std::string::npos);
    // The SQLite header ends in a zero byte. Without the explicit length of 16 the string would
    // stop before it and compare only 15 bytes.
    ASSERT_TRUE(dl->body.starts_with(std::string("SQLite format 3\0", 16)));
    const std::string backup = dl->body;

    // The live shop now differs from the downloaded copy, so the item's name tells which data is
    // in place: "Green tea" is the copy, "Black tea" the shop as it was just before the restore.
    shop().run("UPDATE item SET name='Black tea' WHERE code='TEA'");
    // This user signs in after the download, while the administrator's session began before it.
    // Both must end, so it can't matter whether a session's row was already there when the copy
    // was made.
    auto mara = site->sign_in("mara");
    ASSERT_EQ(status_of(*mara, "/dashboard"), 200);
    test::Browser boss_copy(port());
    boss_copy.cookies = b("boss").cookies;

    // The confirmation word is read in any letter case.
    auto r = restore(b("boss"), backup, " restore ");
    ASSERT_EQ(r->status, 303);
    // Refused and accepted uploads both answer 303, so the target tells them apart. Success leads
    // to the login page because the restorer's own session has ended too; a refusal leads back to
    // the backup page.
    EXPECT_EQ(r->get_header_value("Location"), "/login");
    EXPECT_EQ(item_name("TEA"), "Green tea");
    // The data before the restore are kept beside the database.
    {
        storage::Db pre(db_path() + ".pre-restore", SQLITE_OPEN_READONLY);
        EXPECT_EQ(pre.scalar_text("SELECT name FROM item WHERE code='TEA'"), "Black tea");
    }
    // Every session of the shop ended: the restorer's, a copy of it, and another user's.
    EXPECT_EQ(status_of(b("boss"), "/dashboard"), 303);
    EXPECT_EQ(status_of(boss_copy, "/dashboard"), 303);
    EXPECT_EQ(status_of(*mara, "/dashboard"), 303);
    // Signing in again works against the restored users, and the server reads the restored
    // content through its kept connections.
    auto again = site->sign_in("boss");
    ASSERT_EQ(status_of(*again, "/dashboard"), 200);
    auto page = again->get("/items", {{"Accept", "text/html"}});
    EXPECT_NE(page->body.find("Green tea"), std::string::npos);
    auto books = shop();
    EXPECT_TRUE(test::books_problems(books).empty());
}

// Each upload fails for one reason only, and the test looks for the message belonging to that
// reason. After each refusal the data, the session and the upload folder must be as they were
// before.
TEST_F(Backups, BadUploadsAreRefusedAndChangeNothing) {
    shop().run("INSERT INTO item(code, name) VALUES('TEA', 'Green tea')");
    const std::string good = b("boss").get("/settings/backup/download")->body;

    // Another program's database.
    const std::string foreign_path = data_dir() + "/foreign.db";
    {
        // The braces close the connection before the file's bytes are read for the upload. The
        // same holds for the newer database below.
        storage::Db f(foreign_path);
        f.exec("CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT)");
        f.exec("INSERT INTO notes(body) VALUES('hello')");
    }
    // A shop database from a newer version of the program.
    const std::string newer_path = data_dir() + "/newer.db";
    write_file(newer_path, good);
    {
        storage::Db n(newer_path);
        // Only the version is changed in an otherwise good copy, so nothing but the version check
        // can refuse it.
        n.exec("UPDATE app_setting SET value='9.0' WHERE key='schema_version'");
    }
    // A file whose pages were damaged in the middle.
    std::string damaged = good;
    // Overwrites bytes 12288 to 14335 and leaves the header at the start alone, so the file still
    // looks like a database and only a check of its contents can find the damage. The second
    // condition stops the loop at the end of a shorter file.
    for (size_t i = 4096 * 3; i < 4096 * 3 + 2048 && i < damaged.size(); ++i)
        damaged[i] = static_cast<char>(0xA5);

    // `says` is a piece of the message expected on the page. The first two cases send a good copy,
    // so only the confirmation word can stop them. The truncated one keeps its first third, header
    // included, and so gets past the check that calls the text file no database.
    struct Case {
        std::string name, bytes, confirm, says;
    } cases[] = {
        {"no confirmation", good, "", "Type RESTORE"},
        {"wrong word", good, "RESTOR", "Type RESTORE"},
        {"empty upload", "", "RESTORE", "The file is empty."},
        {"text file", "name,price\ntea,5\n", "RESTORE", "It is not a database file."},
        {"truncated database", good.substr(0, good.size() / 3), "RESTORE", "damaged or incomplete"},
        {"damaged pages", damaged, "RESTORE", "damaged or incomplete"},
        {"another program", read_file(foreign_path), "RESTORE", "another program"},
        {"newer version", read_file(newer_path), "RESTORE", "newer version"},
    };
    // Changed after the good copy was taken, so any upload that got through would turn the name
    // back to "Green tea" and be noticed.
    shop().run("UPDATE item SET name='Black tea' WHERE code='TEA'");
    for (const auto& c : cases) {
        auto r = restore(b("boss"), c.bytes, c.confirm);
        ASSERT_EQ(r->status, 303) << c.name;
        EXPECT_EQ(r->get_header_value("Location"), "/settings/backup") << c.name;
        EXPECT_NE(flash_of(b("boss")).find(c.says), std::string::npos) << c.name;
        EXPECT_EQ(item_name("TEA"), "Black tea") << c.name;
        // The cases share one signed-in session, and ending it would belong to a successful
        // restore. A refused upload that signed the user out would also spoil the cases after it.
        EXPECT_EQ(status_of(b("boss"), "/dashboard"), 200) << c.name << ": still signed in";
    }
    // The previous data is set aside only when a restore goes ahead, so the file must not exist
    // after refusals alone.
    EXPECT_FALSE(fs::exists(db_path() + ".pre-restore"));
    // No upload is left behind.
    size_t left = 0;
    // The folder may not exist, and the iterator would throw on a missing path. No folder counts
    // as nothing left behind.
    if (fs::exists(data_dir() + "/uploads"))
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(data_dir() + "/uploads"))
            ++left;
    EXPECT_EQ(left, 0u);
    auto books = shop();
    EXPECT_TRUE(test::books_problems(books).empty());
}

// A downloaded backup changed by hand, as someone could before uploading it.
std::string crafted(const std::string& dir, const std::string& good, const std::string& sql) {
    const std::string path = dir + "/crafted.db";
    // Each call uses the same path, so the file of the previous case is removed first.
    fs::remove(path);
    write_file(path, good);
    {
        storage::Db c = storage::connect(path);
        c.exec(sql);
    }
    // The braces above have closed the connection. The next call puts different bytes under this
    // same path, so nothing remembered about the file may outlive this call.
    storage::forget_database(path);
    return read_file(path);
}

TEST_F(Backups, ACopyThatCouldHarmTheShopIsRefusedAndChangesNothing) {
    shop().run("INSERT INTO item(code, name) VALUES('TEA', 'Green tea')");
    const std::string good = b("boss").get("/settings/backup/download")->body;
    const std::string dir = data_dir() + "/crafting";
    fs::create_directories(dir);
    // Each case makes one change to a good copy. The index case keeps the name of an existing
    // index and changes only its definition, so comparing names would miss it. It picks an index
    // that has SQL text, because those SQLite makes for constraints have none and can't be
    // dropped. The last case turns foreign keys off first, since dropping a table that others
    // refer to may otherwise fail.
    struct Case {
        std::string name, sql, says;
    } cases[] = {
        {"a trigger that puts an old password back",
         "CREATE TRIGGER sale_pw AFTER INSERT ON sale BEGIN UPDATE app_user SET "
         "password_hash='$2b$04$old' WHERE role='admin'; END",
         "did not write"},
        {"a trigger that doubles ledger debits",
         "CREATE TRIGGER gl_double AFTER INSERT ON gl_entry BEGIN UPDATE gl_entry SET "
         "debit_tmt = debit_tmt * 2 WHERE id = NEW.id; END",
         "did not write"},
        {"a replaced party balance view",
         "DROP VIEW v_party_balance; CREATE VIEW v_party_balance AS SELECT id AS party_id, 0 AS "
         "balance_tmt FROM party",
         "did not write"},
        {"a view that loads code", "CREATE VIEW v_x AS SELECT load_extension('/tmp/x.so')",
         "did not write"},
        {"a foreign table", "CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT)",
         "did not write"},
        {"an index of our name made unique",
         "DROP INDEX IF EXISTS " +
             shop()
                 .scalar_text("SELECT name FROM sqlite_schema WHERE type='index' AND "
                              "tbl_name='sale' AND sql IS NOT NULL LIMIT 1")
                 .value_or("none") +
             "; CREATE UNIQUE INDEX IF NOT EXISTS " +
             shop()
                 .scalar_text("SELECT name FROM sqlite_schema WHERE type='index' AND "
                              "tbl_name='sale' AND sql IS NOT NULL LIMIT 1")
                 .value_or("none") +
             " ON sale(customer_id)",
         "did not write"},
        {"no active administrator", "UPDATE app_user SET active=0 WHERE role='admin'",
         "no active administrator"},
        {"no ledger", "DROP TABLE gl_entry", "another program"},
        {"no items", "PRAGMA foreign_keys=OFF; DROP TABLE item", "another program"},
    };
    shop().run("UPDATE item SET name='Black tea' WHERE code='TEA'");
    for (const auto& c : cases) {
        auto r = restore(b("boss"), crafted(dir, good, c.sql));
        ASSERT_EQ(r->status, 303) << c.name;
        EXPECT_EQ(r->get_header_value("Location"), "/settings/backup") << c.name;
        EXPECT_NE(flash_of(b("boss")).find(c.says), std::string::npos) << c.name;
        EXPECT_EQ(item_name("TEA"), "Black tea") << c.name;
        EXPECT_EQ(status_of(b("boss"), "/dashboard"), 200) << c.name << ": still signed in";
    }
    EXPECT_FALSE(fs::exists(db_path() + ".pre-restore"));
    auto books = shop();
    EXPECT_TRUE(test::books_problems(books).empty());
}

// Unlike a trigger with an unknown name, a changed trigger under one of the program's own names
// does not stop the restore. Its definition must be put back to the program's own.
TEST_F(Backups, ATamperedTriggerOfOurNameIsReplacedBeforeItCanRun) {
    const std::string good = b("boss").get("/settings/backup/download")->body;
    const std::string dir = data_dir() + "/crafting";
    fs::create_directories(dir);
    // Taken from the live shop before the restore, as the text that the restored trigger must
    // match exactly.
    const std::string ours =
        shop()
            .scalar_text("SELECT sql FROM sqlite_schema WHERE name='trg_item_mver_i'")
            .value_or("");
    // If the trigger were missing or renamed, there would be nothing to compare with and the rest
    // of the test would prove nothing.
    ASSERT_FALSE(ours.empty());
    auto r = restore(b("boss"),
                     crafted(dir, good,
                             "DROP TRIGGER trg_item_mver_i; CREATE TRIGGER trg_item_mver_i AFTER "
                             "INSERT ON item BEGIN UPDATE app_user SET password_hash='x'; END"));
    ASSERT_EQ(r->status, 303);
    EXPECT_EQ(r->get_header_value("Location"), "/login");
    EXPECT_EQ(shop().scalar_text("SELECT sql FROM sqlite_schema WHERE name='trg_item_mver_i'"),
              ours);
    shop().run("INSERT INTO item(code, name) VALUES('X1', 'Probe')");
    // The insert above fires the trigger. Had the changed body survived, it would have set the
    // password hash of every user to 'x', and signing in would now fail.
    auto again = site->sign_in("boss");
    EXPECT_EQ(status_of(*again, "/dashboard"), 200);
}

// The ledger gets a debit of 25 without its credit. The file is sound and its tables are the
// program's own, so the upload is not refused outright but held until the same person confirms
// again.
TEST_F(Backups, ACopyWithBrokenBooksWaitsForASecondConfirmation) {
    const std::string good = b("boss").get("/settings/backup/download")->body;
    const std::string dir = data_dir() + "/crafting";
    fs::create_directories(dir);
    // One half of a ledger pair: the books check finds it; nothing else is wrong.
    const std::string bad = crafted(
        dir, good,
        "INSERT INTO item(code, name) VALUES('GHOST', 'Ghost'); INSERT INTO gl_entry(dated_at, "
        "coa_code, debit_tmt, credit_tmt, source_table, source_id, memo) VALUES('2026-01-05', "
        "'1000', 25, 0, 'journal', 999, 'half a pair')");
    auto r = restore(b("boss"), bad);
    // A page is answered directly instead of a redirect: it lists the findings and carries the
    // token that the second confirmation has to send back.
    ASSERT_EQ(r->status, 200);
    EXPECT_NE(r->body.find("data-role=\"restore-findings\""), std::string::npos);
    EXPECT_NE(r->body.find("break rules"), std::string::npos);
    EXPECT_EQ(item_name("GHOST"), "") << "nothing is restored before the second confirmation";
    const auto at = r->body.find("name=\"token\" value=\"");
    ASSERT_NE(at, std::string::npos);
    // The searched text is 20 characters long, so the token starts 20 past its position and runs
    // for 32 characters.
    const std::string token = r->body.substr(at + 20, 32);

    // Another administrator's browser, a made-up token or no confirmation word: refused.
    site->add_user({"ada", "admin", ""});
    // The first case sends the right token from another administrator, so the role is not what
    // refuses it. The second has the right length but was never issued. The third looks like a
    // path and must be treated as just another unknown token. The fourth has the right token and
    // browser but no word.
    struct Case {
        test::Browser* who;
        std::string token, confirm, says;
    } cases[] = {
        {&b("ada"), token, "RESTORE", "no longer waiting"},
        {&b("boss"), std::string(32, 'a'), "RESTORE", "no longer waiting"},
        {&b("boss"), "../../quillmar", "RESTORE", "no longer waiting"},
        {&b("boss"), token, "", "Type RESTORE"},
    };
    for (const auto& c : cases) {
        auto no = c.who->post_form("/settings/backup/restore/confirm",
                                   test::form({{"token", c.token}, {"confirm", c.confirm}}));
        ASSERT_EQ(no->status, 303) << c.says;
        EXPECT_NE(flash_of(*c.who).find(c.says), std::string::npos) << c.says;
        EXPECT_EQ(item_name("GHOST"), "");
    }
    // The restorer's own second confirmation restores the copy as it was checked.
    auto yes = b("boss").post_form("/settings/backup/restore/confirm",
                                   test::form({{"token", token}, {"confirm", "restore"}}));
    // The same token still works after four refusals, so a failed attempt, even one by another
    // user, must not use it up or drop the waiting copy.
    ASSERT_EQ(yes->status, 303);
    EXPECT_EQ(yes->get_header_value("Location"), "/login");
    EXPECT_EQ(item_name("GHOST"), "Ghost");
    EXPECT_TRUE(fs::exists(db_path() + ".pre-restore"));
    // The waiting copy must be gone once it is restored. The folder is not checked for first, so
    // the iterator would throw if the restore removed the folder itself.
    size_t left = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(data_dir() + "/uploads"))
        ++left;
    EXPECT_EQ(left, 0u);
}

// SQLite can't change the page size of a database in WAL mode, so the SQL leaves that mode first.
// The new size takes effect only when VACUUM rewrites the file.
TEST_F(Backups, ACopyWithAnotherPageSizeIsRestored) {
    shop().run("INSERT INTO item(code, name) VALUES('TEA', 'Green tea')");
    const std::string good = b("boss").get("/settings/backup/download")->body;
    const std::string dir = data_dir() + "/crafting";
    fs::create_directories(dir);
    const std::string small =
        crafted(dir, good, "PRAGMA journal_mode=DELETE; PRAGMA page_size=1024; VACUUM;");
    {
        storage::Db check(dir + "/crafted.db", SQLITE_OPEN_READONLY);
        ASSERT_EQ(check.scalar_i64("PRAGMA page_size"), 1024);
    }
    shop().run("UPDATE item SET name='Black tea' WHERE code='TEA'");
    auto r = restore(b("boss"), small);
    ASSERT_EQ(r->status, 303);
    EXPECT_EQ(r->get_header_value("Location"), "/login");
    EXPECT_EQ(item_name("TEA"), "Green tea");
    auto books = shop();
    EXPECT_TRUE(test::books_problems(books).empty());
}

// The first half covers how the form's switch is read, the second the automatic copy. In this shop
// no copy has been made yet, so one is due as soon as the switch is on, and opening the dashboard
// is enough to start it.
TEST_F(Backups, TheSwitchTakesThePartsValuesAndTheDashboardCopiesInTheBackground) {
    // Only "on", "1" and "true" switch the copies on. Other text, here "yes" and an empty value,
    // is stored as off.
    struct Case {
        std::string sent, stored;
    } cases[] = {{"on", "1"}, {"1", "1"}, {"true", "1"}, {"yes", "0"}, {"", "0"}};
    for (const auto& c : cases) {
        b("boss").post_form("/settings/backup/config", test::form({{"backup_enabled", c.sent}}));
        auto db = shop();
        EXPECT_EQ(storage::setting_text(db, "backup_enabled"), c.stored) << c.sent;
    }
    b("boss").post_form("/settings/backup/config", test::form({{"backup_enabled", "on"}}));
    ASSERT_EQ(status_of(b("boss"), "/dashboard"), 200);
    // The dashboard answers without waiting for the copy. Draining the worker lets the queued job
    // finish; without it the status and the folder could be read too early.
    site->server().app().background().drain();
    auto db = shop();
    EXPECT_TRUE(storage::setting_text(db, "backup_last_status").starts_with("ok: "));
    size_t copies = 0;
    for (const auto& e : fs::directory_iterator(backups_dir()))
        copies += e.path().filename().string().starts_with("quillmar-shop-");
    EXPECT_EQ(copies, 1u);
}

// Uses its own server in cloud mode instead of the fixture, so the test creates its company
// through the start page and goes on in the same browser.
TEST(BackupsInTheCloud, BackUpNowSaysItIsTheDesktopsJob) {
    test::TestServer server(true);
    test::Browser b(server.port());
    // The message is looked for in English below, so the language is set before anything else.
    b.post_form("/settings/lang", "lang=en");
    ASSERT_EQ(b.post_form("/start", test::form({{"company", "Cloud Cafe"},
                                                {"username", "owner"},
                                                {"password", "password1"},
                                                {"currency", "usd"}}))
                  ->status,
              303);
    auto r = b.post_form("/settings/backup/now", "");
    ASSERT_EQ(r->status, 303);
    // The refusal is an ordinary redirect back to the page, with the reason shown there, and not
    // an error status.
    EXPECT_EQ(r->get_header_value("Location"), "/settings/backup");
    EXPECT_NE(flash_of(b).find("made by the desktop program only"), std::string::npos);
}

TEST_F(Backups, AnUploadOverItsCapIsRefusedBeforeItIsRead) {
    // Only the head is sent: the refusal must come without the body.
    std::string head =
        "POST /settings/backup/restore HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/html\r\n"
        "Accept-Language: en\r\n"
        "Content-Type: multipart/form-data; boundary=x\r\nContent-Length: " +
        std::to_string((uint64_t{1} << 30) + 1) + "\r\n\r\n";
    // The announced length is 1073741825, one byte over 1 GiB. The request carries no cookie
    // either, so the size is judged before any sign-in.
    std::string answer = test::raw_request(port(), head);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 413")) << answer.substr(0, 80);
    EXPECT_NE(answer.find("at most 1024 MB"), std::string::npos) << answer.substr(0, 600);
    // Past the usual 12 MiB form cap, a restore upload is still read.
    std::string ok_head =
        "POST /settings/backup/restore HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Content-Type: multipart/form-data; boundary=x\r\nContent-Length: 20000000\r\n\r\n";
    // 20000000 bytes is more than 12 MiB, which is 12582912. The body is never sent, so the server
    // may still be waiting for it; an empty answer passes, because only a 413 would mean that the
    // smaller cap was applied.
    EXPECT_FALSE(test::raw_request(port(), ok_head, 500).starts_with("HTTP/1.1 413"));
}

}  // namespace
