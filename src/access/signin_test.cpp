// Sign-in, the setup wizard, the cloud signup and the section gate, against the real
// server on loopback with a real database.
#include "access/signin.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "access/roles.h"
#include "http/signed_session.h"
#include "shop.h"
#include "site.h"
#include "storage/connection.h"
#include "util/password.h"
#include "util/text.h"

using namespace qm;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

using test::count;
using test::form;

// Staff pages of sections that later modules fill, standing in for them here.
void add_section_pages(app::App& a) {
    for (const char* path : {"/stock-counts", "/stock-counts/{count_id:int}", "/payroll/{x}",
                             "/fnb/menu-studio/categories"})
        a.route({"GET", path, "stand-in page"}, [](app::Ctx& c) {
            // require_login throws a redirect when nobody is signed in and a 403 when the path's
            // section is not granted, so the JSON answer below is reached only once the gate has
            // opened.
            access::require_login(c);
            c.send_json({{"ok", true}});
        });
}

// The server works on a real database file, and shop() opens a second connection to that same
// file. Tests use it to change rows behind the server's back and to read what a request wrote,
// without going through a page.
struct Desktop : ::testing::Test {
    std::unique_ptr<test::TestServer> server;
    void SetUp() override { server = std::make_unique<test::TestServer>(false, add_section_pages); }
    storage::Db shop() { return storage::connect(server->app().config().db_path); }
    // A failed ASSERT leaves only this helper: the calling test goes on with the failure recorded.
    // The currency is posted in lower case with blanks around it on purpose, because the wizard
    // test checks that it is stored as TMT.
    void setup_admin(test::Browser& b) {
        auto r = b.post_form("/setup", form({{"company", "Çaýhana Öý"},
                                             {"username", "boss"},
                                             {"password", "secret1"},
                                             {"full_name", "Aýna Boss"},
                                             {"currency", " tmt "}}));
        ASSERT_EQ(r->status, 303);
        ASSERT_EQ(r->get_header_value("Location"), "/welcome");
    }
    // Inserts the row directly, so no page validates it. An empty `sections` means every section,
    // not none. Call setup_admin first: until the wizard has run, /login only redirects to /setup
    // and the new user could not sign in.
    void add_user(const std::string& username, const std::string& role, const std::string& sections,
                  const std::string& password = "pass1234") {
        auto c = shop();
        c.run(
            "INSERT INTO app_user(username, full_name, role, password_hash, active, sections) "
            "VALUES(?,?,?,?,1,?)",
            username, username, role, util::hash_pw(password, 4), sections);
    }
};

}  // namespace

TEST_F(Desktop, SetupWizardSeedsOnceAndSignsIn) {
    test::Browser b(server->port());
    // With no user in the database yet, both the start page and the sign-in page lead to the
    // wizard.
    EXPECT_EQ(b.get("/")->get_header_value("Location"), "/setup");
    EXPECT_EQ(b.get("/login")->get_header_value("Location"), "/setup");
    EXPECT_EQ(b.get("/setup", {{"Accept", "text/html"}})->status, 200);

    // Each form breaks one rule and keeps the other two fields valid: a company of blanks only, an
    // empty username, and a password of three characters where four are needed. A 400 therefore
    // belongs to that one field.
    for (auto bad : {form({{"company", " "}, {"username", "a"}, {"password", "1234"}}),
                     form({{"company", "Shop"}, {"username", ""}, {"password", "1234"}}),
                     form({{"company", "Shop"}, {"username", "a"}, {"password", "123"}})}) {
        auto r = b.post_form("/setup", bad, {{"Accept", "text/html"}});
        EXPECT_EQ(r->status, 400);
        EXPECT_NE(r->body.find("Fill in shop name, username and a password (4+ chars)."),
                  std::string::npos);
    }
    {
        auto c = shop();
        // A refused form must write nothing, since the wizard has to be still open for setup_admin
        // below.
        EXPECT_EQ(count(c, "SELECT COUNT(*) FROM app_user"), 0);
    }
    setup_admin(b);
    auto welcome = b.get("/welcome", {{"Accept", "text/html"}});
    EXPECT_EQ(welcome->status, 200);
    // The expected text comes from the server's own translations, so rewording the message does
    // not break the test.
    EXPECT_NE(welcome->body.find(server->app().tr().t("setup.done", "tk")), std::string::npos);

    auto c = shop();
    EXPECT_EQ(count(c, "SELECT COUNT(*) FROM app_user WHERE role='admin'"), 1);
    EXPECT_EQ(c.scalar_text("SELECT full_name FROM app_user WHERE username='boss'"), "Aýna Boss");
    // Posted as " tmt ": the blanks are trimmed and the letters raised before the setting is
    // stored.
    EXPECT_EQ(c.scalar_text("SELECT value FROM app_setting WHERE key='cur_primary'"), "TMT");
    EXPECT_EQ(c.scalar_text("SELECT value FROM app_setting WHERE key='shop_name'"), "Çaýhana Öý");
    EXPECT_EQ(count(c, "SELECT COUNT(*) FROM warehouse WHERE code IN ('MAIN','SHOP')"), 2);
    // Both seeded accounts must carry the currency chosen in the form, hence two matching rows.
    EXPECT_EQ(
        count(c, "SELECT COUNT(*) FROM account WHERE code IN ('CASH','BANK') AND currency='TMT'"),
        2);
    EXPECT_EQ(count(c, "SELECT COUNT(*) FROM party WHERE code='WALK-IN'"), 1);
    EXPECT_EQ(count(c, "SELECT COUNT(*) FROM uom"), 25);
    EXPECT_EQ(count(c, "SELECT COUNT(*) FROM audit WHERE action='setup'"), 1);

    // Done once: the wizard is closed and a second seed is impossible.
    EXPECT_EQ(b.get("/setup")->get_header_value("Location"), "/login");
    // This browser holds no cookies, so the refusal below cannot come from b being signed in
    // already.
    test::Browser other(server->port());
    auto again = other.post_form(
        "/setup", form({{"company", "X"}, {"username", "intruder"}, {"password", "12345"}}));
    EXPECT_EQ(again->get_header_value("Location"), "/login");
    // The redirect alone would not prove that nothing was written, so the administrators are
    // counted again.
    EXPECT_EQ(count(c, "SELECT COUNT(*) FROM app_user WHERE role='admin'"), 1);
    // The same request led to /setup at the start of the test. Now it leads to the dashboard,
    // because finishing the wizard also signed this browser in.
    EXPECT_EQ(b.get("/")->get_header_value("Location"), "/dashboard");
}

// Both posts may find the wizard open, yet one seed must win. Which one does is left to timing, so
// the test ignores the replies and judges only the rows left in the database.
TEST_F(Desktop, TwoSimultaneousSetupsSeedOneAdministrator) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        // `i` is copied because the loop changes it while the thread runs. It gives the two posts
        // different usernames, so a clash of names cannot be what keeps the second administrator
        // out.
        threads.emplace_back([&, i] {
            test::Browser b(server->port());
            b.post_form("/setup", form({{"company", "Shop"},
                                        {"username", "admin" + std::to_string(i)},
                                        {"password", "12345"}}));
        });
    }
    // Both requests must have finished before the rows are counted.
    for (auto& t : threads)
        t.join();
    auto c = shop();
    EXPECT_EQ(count(c, "SELECT COUNT(*) FROM app_user WHERE role='admin'"), 1);
    // The seed data must not be doubled either, even if the second administrator was refused.
    EXPECT_EQ(count(c, "SELECT COUNT(*) FROM warehouse WHERE code='MAIN'"), 1);
}

TEST_F(Desktop, SignInOutWithAuditRows) {
    // The wizard signs in the browser that completes it, so the sign-in cases use another one that
    // starts without a session.
    test::Browser setup(server->port());
    setup_admin(setup);
    test::Browser b(server->port());
    auto page = b.get("/login", {{"Accept", "text/html"}});
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Cache-Control"), "no-store");

    // The successful case stands last because the checks after the loop need b signed in. The
    // order also matters to the audit checks, which expect the first failed row to be the one for
    // "boss".
    struct Case {
        std::string username, password;
        int status;
    } cases[] = {
        {"boss", "wrong", 401},
        {"nobody", "secret1", 401},
        {std::string(100, 'x'), "wrong", 401},  // the longest username the boundary lets in
        // Oversized or malformed text is refused at the boundary, before any lookup.
        {std::string(5000, 'x'), std::string(100000, 'y'), 400},
        {"\xff\xfe", "\xc3", 400},
        {"  BOSS ", "secret1", 303},  // blanks and letter case do not matter
    };
    for (const auto& c : cases) {
        auto r = b.post_form("/login", form({{"username", c.username}, {"password", c.password}}),
                             {{"Accept", "text/html"}});
        // The result is empty when the connection itself fails, and reading a status from it would
        // then be invalid. The oversized post makes this worth checking first.
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status) << c.username.substr(0, 10);
        // An unknown username and a wrong password get the same text, so the reply does not tell
        // which usernames exist.
        if (c.status == 401) {
            EXPECT_NE(r->body.find("Invalid username or password"), std::string::npos);
        }
    }
    // A field that is absent altogether answers 422, unlike a field that is present but malformed,
    // which answers 400 above.
    EXPECT_EQ(b.post_form("/login", "username=boss")->status, 422);
    EXPECT_EQ(b.get("/dashboard", {{"Accept", "text/html"}})->status, 200);

    auto c = shop();
    // Of the six posts, the three that answered 401 leave a row; the two refused with 400 leave
    // none. The user stays NULL even for "boss", who exists: the attempt is not tied to the
    // account it named.
    EXPECT_EQ(
        count(c, "SELECT COUNT(*) FROM audit WHERE action='login_failed' AND user_id IS NULL"), 3);
    EXPECT_EQ(
        c.scalar_text("SELECT notes FROM audit WHERE action='login_failed' ORDER BY id LIMIT 1"),
        "username=boss");
    // The name tried had 100 characters and the note keeps the first 40. The LIKE pattern picks
    // this row out from those for "boss" and "nobody".
    EXPECT_EQ(
        c.scalar_text(
            "SELECT notes FROM audit WHERE action='login_failed' AND notes LIKE 'username=xx%'"),
        "username=" + std::string(40, 'x'));
    // Only b's last post counts here: the sign-in that came with the wizard is not recorded under
    // this action.
    EXPECT_EQ(count(c, "SELECT COUNT(*) FROM audit WHERE action='login'"), 1);

    auto out = b.post_form("/logout", "");
    EXPECT_EQ(out->get_header_value("Location"), "/login");
    EXPECT_EQ(count(c, "SELECT COUNT(*) FROM audit WHERE action='logout'"), 1);
    EXPECT_EQ(b.get("/dashboard")->get_header_value("Location"), "/login");
    b.post_form("/logout", "");  // signed out already: no second row
    EXPECT_EQ(count(c, "SELECT COUNT(*) FROM audit WHERE action='logout'"), 1);
}

// The rows are edited directly while the browser keeps its cookie. This works without a new
// sign-in because bind_signed_in_user reads the user's row again on each request and replaces the
// copy held in the session.
TEST_F(Desktop, ChangesToAUserApplyAtTheNextRequest) {
    test::Browser setup(server->port());
    setup_admin(setup);
    add_user("mara", "manager", "");
    test::Browser b(server->port());
    ASSERT_EQ(b.post_form("/login", form({{"username", "mara"}, {"password", "pass1234"}}))->status,
              303);
    EXPECT_EQ(b.get("/dashboard")->status, 200);

    auto c = shop();
    c.run("UPDATE app_user SET sections='sales,money' WHERE username='mara'");
    EXPECT_EQ(b.get("/stock-counts/5")->status, 403);  // the grant applies at once
    // This path belongs to the admin section, which the new grant lacks. Without an Accept header
    // for HTML the refusal comes as JSON, so its detail can be parsed and compared below.
    auto settings = b.post_form("/settings/ccy", "ccy=USD");
    EXPECT_EQ(settings->status, 403);
    EXPECT_EQ(json::parse(settings->body)["detail"],
              "Forbidden — you don't have access to this section");

    // nav_chrome keeps built navigation under a key that includes the role and grant, so the
    // changed role cannot be served the entry built for a manager.
    c.run("UPDATE app_user SET role='viewer' WHERE username='mara'");
    auto page = b.get("/dashboard", {{"Accept", "text/html"}});
    EXPECT_NE(page->body.find("data-role=\"viewer\""), std::string::npos);

    c.run("UPDATE app_user SET active=0 WHERE username='mara'");
    // This request must come between the two updates. fresh_user returns nothing for an inactive
    // row, and sign_out_session then removes the user and session id from the cookie. Without it
    // the user would be active again before anyone looked, and the session would live on.
    EXPECT_EQ(b.get("/dashboard")->get_header_value("Location"), "/login");
    c.run("UPDATE app_user SET active=1 WHERE username='mara'");
    EXPECT_EQ(b.get("/dashboard")->get_header_value("Location"), "/login");  // signed out for good

    // A session whose user row was deleted is signed out too.
    test::Browser d(server->port());
    // b has lost its session for good, so the deletion is tried with a fresh one. The sign-in
    // needs the user active again, as the last update left it.
    ASSERT_EQ(d.post_form("/login", form({{"username", "mara"}, {"password", "pass1234"}}))->status,
              303);
    // This leaves the staff_session row in place, since that table has no foreign key.
    // live_session_user still returns the id, and it is fresh_user that finds no row and so ends
    // the session.
    c.run("DELETE FROM app_user WHERE username='mara'");
    EXPECT_EQ(d.get("/dashboard")->get_header_value("Location"), "/login");
}

TEST_F(Desktop, SectionGateByPathAndGrant) {
    test::Browser setup(server->port());
    setup_admin(setup);
    // Two traces: "money,bogus" parses to a grant of money alone, so the warehouse page
    // /fnb/menu-studio/categories answers 403. "bogus" parses to an empty grant, which opens no
    // section, yet /dashboard answers 200 because it belongs to none.
    struct Case {
        std::string user, role, sections, path;
        int status;
    } cases[] = {
        {"m1", "manager", "sales,money", "/stock-counts", 403},
        {"m1", "manager", "sales,money", "/stock-counts/7", 403},
        {"m1", "manager", "sales,money", "/dashboard", 200},
        {"m1", "manager", "sales,money", "/salesx", 404},    // not a section path
        {"a2", "admin", "sales", "/stock-counts", 200},      // administrators pass every section
        {"m3", "manager", "", "/stock-counts", 200},         // empty grant: every section
        {"m3", "manager", "", "/stock-counts/7", 404},       // past the gate: no such count
        {"m4", "manager", "bogus", "/stock-counts/7", 403},  // only unknown words: nothing
        {"m4", "manager", "bogus", "/dashboard", 200},
        {"m5", "manager", "money,bogus", "/payroll/x", 200},
        {"m5", "manager", "money,bogus", "/fnb/menu-studio/categories", 403},
    };
    for (const auto& c : cases) {
        {
            auto db = shop();
            // A user is created at its first case only. Later cases for the same name reuse that
            // row, so they must repeat its role and sections: a different value there would have
            // no effect.
            if (!db.scalar_i64("SELECT 1 FROM app_user WHERE username=?", c.user))
                add_user(c.user, c.role, c.sections);
        }
        test::Browser b(server->port());
        ASSERT_EQ(
            b.post_form("/login", form({{"username", c.user}, {"password", "pass1234"}}))->status,
            303);
        EXPECT_EQ(b.get(c.path)->status, c.status) << c.user << " " << c.path;
    }
}

// A page opens only if both the grant and the role allow it. The cases vary the two separately and
// check three views of the result: where sign-in lands, which section pages answer, and which
// sections the top bar shows.
TEST_F(Desktop, SignInLandingAndSectionPagesFollowRoleAndGrant) {
    test::Browser setup(server->port());
    setup_admin(setup);
    add_user("kassa", "cashier", "sales,warehouse,money");
    add_user("stock", "cashier", "warehouse");
    add_user("mara", "manager", "sales,money");
    add_user("vera", "viewer", "");
    // The two cashiers differ only in their grant, and that alone moves the landing page from
    // /fnb/till to /dashboard.
    struct Case {
        std::string user, home;
        std::vector<std::pair<std::string, int>> pages;  // landing page and its status
        std::vector<std::string> shown, hidden;          // sections in the top bar
    } cases[] = {
        // A cashier's grant of money shows nothing: no money page lets a cashier in.
        {"kassa",
         "/fnb/till",
         {{"/sales", 200}, {"/warehouse", 200}, {"/money", 403}, {"/parties", 403}},
         {"sales", "warehouse"},
         {"money", "parties", "admin"}},
        {"stock", "/dashboard", {{"/sales", 403}, {"/warehouse", 200}}, {"warehouse"}, {"sales"}},
        {"mara",
         "/dashboard",
         {{"/money", 200},
          {"/sales", 200},
          {"/warehouse", 403},
          {"/settings", 403},
          {"/reports", 403}},
         {"sales", "money"},
         {"warehouse", "reports", "admin"}},
        // A viewer reads the reports and the shareholders' page; a manager whose grant
        // leaves the reports out does not see them.
        {"vera",
         "/dashboard",
         {{"/warehouse", 200}, {"/sales", 403}, {"/reports", 200}},
         {"warehouse", "parties", "reports", "money"},
         {"sales", "admin"}},
    };
    for (const auto& c : cases) {
        test::Browser b(server->port());
        auto in = b.post_form("/login", form({{"username", c.user}, {"password", "pass1234"}}));
        ASSERT_EQ(in->status, 303);
        EXPECT_EQ(in->get_header_value("Location"), c.home) << c.user;
        for (const auto& [path, status] : c.pages)
            EXPECT_EQ(b.get(path)->status, status) << c.user << " " << path;
        // One page is enough for both loops below. They search for the attribute with its closing
        // quote, so a section name cannot match as the start of a longer one.
        auto page = b.get("/dashboard", {{"Accept", "text/html"}});
        for (const auto& s : c.shown)
            EXPECT_NE(page->body.find("data-section=\"" + s + "\""), std::string::npos)
                << c.user << " " << s;
        for (const auto& s : c.hidden)
            EXPECT_EQ(page->body.find("data-section=\"" + s + "\""), std::string::npos)
                << c.user << " " << s;
    }
    // A landing lists the section's pages the role opens.
    test::Browser b(server->port());
    b.post_form("/login", form({{"username", "mara"}, {"password", "pass1234"}}));
    // The search includes the card's class, so a link to the same page in the navigation does not
    // count as a card.
    auto money = b.get("/money", {{"Accept", "text/html"}});
    for (const char* href : {"/accounts", "/cash", "/payments", "/fx"})
        EXPECT_NE(money->body.find(std::string("class=\"card page-card\" href=\"") + href + "\""),
                  std::string::npos)
            << href;
}

TEST(Sections, PathTableAndGrantRules) {
    using access::path_section;
    // Paths are matched by whole segments. As a plain text prefix, /fnb/menu would also claim
    // /fnb/menu-studio and put it under sales; likewise /sales would claim /salesx.
    EXPECT_EQ(path_section("/fnb/menu-studio/categories"), "warehouse");
    EXPECT_EQ(path_section("/fnb/menu"), "sales");
    EXPECT_EQ(path_section("/fnb/menu/cafe"), "sales");
    EXPECT_EQ(path_section("/salesx"), std::nullopt);
    EXPECT_EQ(path_section("/sales"), "sales");
    EXPECT_EQ(path_section("/settings/ccy"), "admin");
    EXPECT_EQ(path_section("/contacts/import/x"), "parties");
    // No section means that any signed-in user passes the path check in require_login. Endpoints
    // outside the table that need a limit have to call require_section themselves.
    EXPECT_EQ(path_section("/dashboard"), std::nullopt);
    EXPECT_EQ(path_section("/api/items"), std::nullopt);

    // Choosing all six sections is stored as an empty string, which reads back as "every section".
    // An empty choice is stored the same way, so it grants everything rather than nothing.
    EXPECT_EQ(
        access::clean_sections({"sales", "warehouse", "parties", "money", "reports", "admin"}), "");
    EXPECT_EQ(access::clean_sections({}), "");
    // Unknown words are dropped and the rest is written in a fixed order, which is neither the
    // order given nor the alphabetical one.
    EXPECT_EQ(access::clean_sections({"money", "x", "sales"}), "sales,money");
    EXPECT_EQ(access::parse_sections("money,word"), access::Grant(std::set<std::string>{"money"}));
    // An empty set and nullopt are opposites: the set opens no section, while nullopt, the result
    // for blank text, opens every one.
    EXPECT_EQ(access::parse_sections("word"), access::Grant(std::set<std::string>{}));
    EXPECT_EQ(access::parse_sections(" "), std::nullopt);
    EXPECT_EQ(access::role_sections("viewer"),
              (std::vector<std::string>{"warehouse", "parties", "reports"}));
}

// ---- cloud mode --------------------------------------------------------------------------

namespace {

// Members are destroyed in reverse order, so `dir` must stay above `server`: the server then stops
// before the directory holding its company files goes away.
struct Cloud : ::testing::Test {
    test::TempDir dir;
    std::unique_ptr<test::TestServer> server;
    // A test may call this again to swap the server for one with other settings, as `extra`
    // overrides the defaults. The directory stays the same, so companies made earlier remain on
    // disk.
    void start(app::Env extra = {}) {
        auto env = test::test_env(dir.path(), true);
        for (auto& [k, v] : extra)
            env[k] = v;
        server = std::make_unique<test::TestServer>(env);
    }
    void SetUp() override { start(); }
    httplib::Result signup(test::Browser& b, const std::string& company,
                           const std::string& user = "owner", const std::string& pw = "password1",
                           httplib::Headers h = {}) {
        return b.post_form("/start",
                           form({{"company", company},
                                 {"username", user},
                                 {"password", pw},
                                 {"full_name", ""},
                                 {"currency", "usd"}}),
                           h);
    }
    // The fixed forwarded address makes these sign-ins count as coming from one client. Sign-ins
    // are throttled per address and the eleventh is refused, so keep the number in one test low.
    httplib::Result login(test::Browser& b, const std::string& company, const std::string& user,
                          const std::string& pw) {
        return b.post_form("/login",
                           form({{"company", company}, {"username", user}, {"password", pw}}),
                           {{"Accept", "text/html"}, {"X-Forwarded-For", "1.2.3.4"}});
    }
};

}  // namespace

TEST_F(Cloud, SignupsGetTheirOwnCompanies) {
    // Each browser has its own cookies, so the two signups give two separate sessions that can be
    // compared side by side.
    test::Browser a(server->port()), b(server->port());
    EXPECT_EQ(a.get("/")->get_header_value("Location"), "/start");
    auto r1 = signup(a, "Çaýhana Öý");
    ASSERT_EQ(r1->status, 303) << r1->body;
    auto r2 = signup(b, "Çaýhana Öý", "second");
    ASSERT_EQ(r2->status, 303) << r2->body;
    EXPECT_TRUE(fs::exists(dir.file("companies/cayhana-oy.db")));
    EXPECT_TRUE(fs::exists(dir.file("companies/cayhana-oy-2.db")));
    EXPECT_NE(a.get("/welcome", {{"Accept", "text/html"}})->body.find("cayhana-oy"),
              std::string::npos);

    {
        // Both companies have the same name, so the second is renamed in its own file. The new
        // name must then show up for b and not for a, which proves that each session reads its own
        // database.
        auto c = storage::connect(dir.file("companies/cayhana-oy-2.db"));
        c.run("UPDATE app_setting SET value='Second shop' WHERE key='shop_name'");
    }
    EXPECT_NE(b.get("/dashboard", {{"Accept", "text/html"}})->body.find("Second shop"),
              std::string::npos);
    EXPECT_EQ(a.get("/dashboard", {{"Accept", "text/html"}})->body.find("Second shop"),
              std::string::npos);

    // Sign in again with each company's ID; another company's ID is refused like a wrong password.
    test::Browser fresh(server->port());
    // "second" exists only in the other company. The message names all three fields, so it does
    // not tell which one was wrong.
    auto wrong_company = login(fresh, "cayhana-oy", "second", "password1");
    EXPECT_EQ(wrong_company->status, 401);
    EXPECT_NE(wrong_company->body.find("Invalid company, username or password"), std::string::npos);
    // The three IDs fail in different ways: one tries to step out of the companies directory, one
    // is well formed but has no file, and one is empty. Each must look like a wrong password.
    for (std::string bad : {"../leads", "nope", ""})
        EXPECT_EQ(login(fresh, bad, "owner", "password1")->status, 401);
    {
        // The ID is matched without regard to letter case, as people type it.
        test::Browser shouting(server->port());
        EXPECT_EQ(login(shouting, "Cayhana-OY", "owner", "password1")->status, 303);
    }
    auto ok = login(fresh, " cayhana-oy-2 ", "second", "password1");
    ASSERT_EQ(ok->status, 303);
    EXPECT_NE(ok->get_header_value("Set-Cookie").find("qm_company=cayhana-oy-2"),
              std::string::npos);
    EXPECT_NE(fresh.get("/dashboard", {{"Accept", "text/html"}})->body.find("Second shop"),
              std::string::npos);

    // The company's file disappears: the session ends at the next request.
    fs::remove(dir.file("companies/cayhana-oy-2.db"));
    // bind_signed_in_user checks that the file exists before it opens the database. A missing file
    // clears the whole session rather than just its sign-in keys, so the browser ends up without
    // the cookie, as checked next.
    EXPECT_EQ(fresh.get("/dashboard")->get_header_value("Location"), "/login");
    EXPECT_TRUE(fresh.cookies.find("quillmar_sess") == fresh.cookies.end());
}

TEST_F(Cloud, SignupRefusalsKeepTheDraftButNeverThePassword) {
    test::Browser b(server->port());
    // Two fields are wrong at once, and both messages must appear in one reply. The five letters
    // of "short" would satisfy the setup wizard, which asks for four, but not the signup.
    auto r = b.post_form("/start",
                         form({{"company", " "},
                               {"username", "u"},
                               {"password", "short"},
                               {"full_name", "Full"},
                               {"currency", "EUR"}}),
                         {{"Accept", "text/html"}});
    EXPECT_EQ(r->status, 400);
    EXPECT_NE(r->body.find(server->app().tr().t("start.err_company", "tk")), std::string::npos);
    EXPECT_NE(r->body.find(server->app().tr().t("start.err_password", "tk")), std::string::npos);
    EXPECT_NE(r->body.find("value=\"Full\""), std::string::npos);
    EXPECT_NE(r->body.find("value=\"EUR\""), std::string::npos);
    // This searches the whole page, so the password tried here must be a word that the page does
    // not contain for some other reason.
    EXPECT_EQ(r->body.find("short"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir.file("companies/company.db")));
}

TEST_F(Cloud, SignupsAndSignInsAreThrottledPerAddress) {
    test::Browser b(server->port());
    // Five signups pass and the sixth is refused. The username can repeat because each company has
    // its own database. The count starts at 0, which creates the shop-0 used for the sign-ins
    // below.
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(signup(b, "Shop " + std::to_string(i), "u", "password1")->status, 303);
    auto sixth = signup(b, "Shop 6", "u", "password1", {{"Accept", "text/html"}});
    EXPECT_EQ(sixth->status, 429);
    EXPECT_NE(sixth->body.find("Too many signups from this connection today — please try later."),
              std::string::npos);

    test::Browser l(server->port());
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(login(l, "shop-0", "u", "bad")->status, 401);
    // The password is right this time: once ten attempts are used up, even a correct sign-in has
    // to wait.
    auto eleventh = login(l, "shop-0", "u", "password1");
    EXPECT_EQ(eleventh->status, 429);
    EXPECT_NE(eleventh->body.find("Too many attempts — wait a minute and try again."),
              std::string::npos);
}

// The cap has to be in the environment before the server starts, so this test builds its own
// instead of using the Cloud fixture.
TEST(CloudCap, SignupsPauseAtTheTenantCap) {
    test::TempDir dir;
    auto env = test::test_env(dir.path(), true);
    env["QUILLMAR_MAX_TENANTS"] = "1";
    test::TestServer server(env);
    test::Browser b(server.port());
    ASSERT_EQ(b.post_form("/start",
                          form({{"company", "One"}, {"username", "u"}, {"password", "password1"}}))
                  ->status,
              303);
    auto r = b.post_form("/start",
                         form({{"company", "Two"}, {"username", "u"}, {"password", "password1"}}));
    // Two signups are well below the limit of five per address, so the refusal comes from the cap.
    // It must also come before a database file is created.
    EXPECT_EQ(r->status, 503);
    EXPECT_FALSE(fs::exists(dir.file("companies/two.db")));
}

TEST_F(Cloud, ForgedOrForeignSessionsAreEmpty) {
    test::Browser a(server->port());
    ASSERT_EQ(signup(a, "Alpha")->status, 303);
    test::Browser b(server->port());
    // The forged cookie names this company, so it has to exist: otherwise the missing file would
    // be reason enough to refuse the session.
    ASSERT_EQ(signup(b, "Beta")->status, 303);
    // A cookie that names the other company but is signed with another key: no session.
    json forged = {{"user", {{"id", 1}, {"username", "owner"}, {"role", "admin"}}},
                   {"tenant", "beta"}};
    // The cookie carries the current time, so it cannot be turned down for its age; the key is
    // what differs.
    std::string cookie =
        "quillmar_sess=" + http::encode_session("not-the-key", forged, time(nullptr));
    test::Browser c(server->port());
    EXPECT_EQ(c.get("/dashboard", {{"Cookie", cookie}})->get_header_value("Location"), "/login");
}

// Behind a proxy routing by company, each sign-in and signup names its company in the URL
// before it is handled, and the company cookie decides which company a session may reach.
TEST_F(Cloud, SignInAndSignupNameTheirCompanyForTheProxy) {
    // Replaces the server made by SetUp with one that has a node name, which turns on the
    // redirects tested here.
    start({{"QUILLMAR_NODE", "n1"}});
    auto fields = [](const std::string& company) {
        return form({{"company", company}, {"username", "owner"}, {"password", "password1"}});
    };
    test::Browser a(server->port());
    auto first = a.post_form("/start", fields("Alpha"));
    // A 307 keeps the method and the body, so a browser sends the same form again to the new
    // address. The test browser does not follow it, which lets the test check that nothing was
    // created before the second post.
    ASSERT_EQ(first->status, 307) << first->body;
    EXPECT_EQ(first->get_header_value("Location"), "/start?company=alpha");
    EXPECT_EQ(first->get_header_value("X-Quillmar-Node"), "n1");
    EXPECT_FALSE(fs::exists(dir.file("companies/alpha.db")));
    auto made = a.post_form("/start?company=alpha", fields("Alpha"));
    ASSERT_EQ(made->status, 303) << made->body;
    EXPECT_TRUE(fs::exists(dir.file("companies/alpha.db")));
    EXPECT_NE(made->get_header_value("Set-Cookie").find("qm_company=alpha"), std::string::npos);

    // A taken slug sends the post on to the next of its series, at that slug's owner.
    test::Browser b(server->port());
    auto taken = b.post_form("/start?company=alpha", fields("Alpha"));
    ASSERT_EQ(taken->status, 307);
    EXPECT_EQ(taken->get_header_value("Location"), "/start?company=alpha-2");
    ASSERT_EQ(b.post_form("/start?company=alpha-2", fields("Alpha"))->status, 303);
    EXPECT_TRUE(fs::exists(dir.file("companies/alpha-2.db")));
    // A URL slug outside the name's series creates nothing.
    for (std::string forged : {"beta", "alpha-1", "alpha-02", "../x"}) {
        test::Browser f(server->port());
        // "beta" is another name, "alpha-1" is not used because the series goes from "alpha" to
        // "alpha-2", "alpha-02" is a second spelling of a number, and "../x" is a path. Each gets
        // a 400, not a redirect to a valid slug.
        EXPECT_EQ(f.post_form("/start?company=" + forged, fields("Alpha"))->status, 400) << forged;
    }
    EXPECT_FALSE(fs::exists(dir.file("companies/beta.db")));

    // Sign-in: the typed company goes to its URL first; the URL's is used once they agree.
    test::Browser c(server->port());
    auto typed = c.post_form("/login", fields("alpha-2"));
    ASSERT_EQ(typed->status, 307);
    EXPECT_EQ(typed->get_header_value("Location"), "/login?company=alpha-2");
    // When the URL and the form disagree, the typed company wins and the post is sent on to that
    // company's URL.
    EXPECT_EQ(c.post_form("/login?company=alpha", fields("alpha-2"))->get_header_value("Location"),
              "/login?company=alpha-2");
    ASSERT_EQ(c.post_form("/login?company=alpha-2", fields("alpha-2"))->status, 303);
    EXPECT_EQ(c.get("/login", {{"Accept", "text/html"}})->status, 303);  // signed in

    // A company cookie naming another company reaches only that company's sign-in page; the
    // session is still there once the cookie is its own again.
    c.cookies["qm_company"] = "alpha";
    // The cookie's company differs from the session's tenant, so bind_signed_in_user returns with
    // no user set but leaves the session untouched. require_login then redirects.
    EXPECT_EQ(c.get("/dashboard")->get_header_value("Location"), "/login");
    auto page = c.get("/login", {{"Accept", "text/html"}});
    ASSERT_EQ(page->status, 200);
    // The form posts to the company named by the cookie, so signing in from here would reach
    // alpha.
    EXPECT_NE(page->body.find("action=\"/login?company=alpha\""), std::string::npos);
    c.cookies["qm_company"] = "alpha-2";
    // No new sign-in took place in between: the 200 shows that the mismatch did not end the
    // session.
    EXPECT_EQ(c.get("/dashboard", {{"Accept", "text/html"}})->status, 200);
}
