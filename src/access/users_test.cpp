// User administration through the real server: the checks of every form, the two guards
// against a company locking itself out, the audit row of every change, and changes that
// reach a signed-in user at that user's next request.
#include "access/users.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "books.h"
#include "shop.h"
#include "site.h"
#include "util/password.h"

using namespace qm;

namespace {

using test::count;
using test::form;

// Turns the page's HTML escapes back into plain text, so that a flash can be compared with the raw
// translation. A text without entities comes back unchanged.
std::string unescape(std::string s) {
    // The order matters: "&amp;" goes last, so the escaped text "&amp;lt;" ends as "&lt;". Decoded
    // first, it would go on to become "<".
    for (auto [from, to] : {std::pair{"&#39;", "'"},
                            {"&apos;", "'"},
                            {"&quot;", "\""},
                            {"&lt;", "<"},
                            {"&gt;", ">"},
                            {"&#x27;", "'"},
                            {"&amp;", "&"}}) {
        // Searches from the start again after each replacement. The loop ends because every
        // replacement is one character, shorter than the entity it stands for.
        for (size_t at; (at = s.find(from)) != std::string::npos;)
            s.replace(at, std::string_view(from).size(), to);
    }
    return s;
}

// The first flash of a page as "level: text".
std::string first_flash(const std::string& body) {
    // The mark stops just before the level, so `class="flash flash-success">Saved</div>` is read
    // as "success: Saved".
    const std::string mark = "class=\"flash flash-";
    auto at = body.find(mark);
    // A page without a flash gives a value that matches neither ok() nor no(), so the comparison
    // fails with a readable reason.
    if (at == std::string::npos) return "<no flash>";
    at += mark.size();
    const auto level_end = body.find('"', at);
    // Looks for the ">" only after the class attribute has closed, which skips further attributes
    // of the tag. The +1 steps past the ">" itself.
    const auto text_start = body.find('>', level_end) + 1;
    const auto text_end = body.find("</div>", text_start);
    return body.substr(at, level_end - at) + ": " +
           unescape(body.substr(text_start, text_end - text_start));
}

// Fixture for the tests below. Each posts a form through post() and compares the answer with
// ok(key), no(key) or a literal "<status>: <detail>", then reads the database directly to see what
// was stored.
struct Users : test::SiteTest {
    void SetUp() override {
        SiteTest::SetUp();
        // post() reports the first flash it finds, so a leftover one would be taken for the result
        // of a test's first change.
        html("boss", "/dashboard");  // shows the setup wizard's flash, so it is gone
    }
    // The English text of a translation key.
    std::string en(const std::string& key) { return site->server().app().tr().t(key, "en"); }
    // Posts as `who`; on a redirect back to the users page, the flash that page shows
    // ("success: ..." or "danger: ..."); otherwise "<status>: <detail>".
    std::string post(const std::string& path, const std::string& body,
                     const std::string& who = "boss") {
        // No Accept header is passed here, and the tests expect the answer a script gets: a
        // refusal as a danger flash with a redirect. The answer for a person, the form again at
        // 400, is requested with its own header in
        // APersonsRefusedEditKeepsWhatWasTypedBesideTheReason.
        auto r = b(who).post_form(path, body);
        if (!r) return "<no answer>";
        // The flash is read by the same user who posted. The status of this second request is not
        // checked, only its body is searched.
        if (r->status == 303 && r->get_header_value("Location") == "/settings/users")
            return first_flash(html(who, "/settings/users")->body);
        // Anything but the redirect to the users page lands here, such as "400: bad store" from an
        // HttpError or the 404 of an unknown user.
        return std::to_string(r->status) + ": " + detail(r);
    }
    std::string ok(const std::string& key) { return "success: " + en(key); }
    std::string no(const std::string& key) { return "danger: " + en(key); }
    // The id is looked up by username when this is called, so the user must exist under that name
    // at that moment. The finished path holds the id and stays valid after a rename.
    std::string uid_path(const std::string& name, const std::string& what) {
        return "/settings/users/" + std::to_string(user_id(name)) + "/" + what;
    }
    // Counts by the action's prefix, so audit rows of other kinds do not disturb a
    // before-and-after comparison.
    int64_t audit_rows() {
        auto c = shop();
        return count(c, "SELECT COUNT(*) FROM audit WHERE action LIKE 'user_%'");
    }
};

TEST_F(Users, OnlyAdministratorsOpenTheUsersPage) {
    auto page = html("boss", "/settings/users");
    ASSERT_EQ(page->status, 200);
    for (const char* name : {"boss", "mara", "till"})
        EXPECT_NE(page->body.find("data-user=\"" + std::string(name) + "\""), std::string::npos);
    // The column name must not show up in the page, which would happen if a whole user row were
    // dumped into it.
    EXPECT_EQ(page->body.find("password_hash"), std::string::npos);
    EXPECT_EQ(html("mara", "/settings/users")->status, 403);
    // The POST is tried as well as the GET because each handler calls require_role for itself; a
    // guarded page says nothing about its form routes.
    EXPECT_EQ(
        b("mara")
            .post_form("/settings/users/create", form({{"username", "x"}, {"password", "abcd"}}))
            ->status,
        403);
    EXPECT_EQ(html("till", "/settings/stores")->status, 403);
}

TEST_F(Users, CreateChecksEveryFieldAndWritesNothingWhenRefused) {
    auto c = shop();
    // The closed and the shared store both exist, unlike id 999, so their refusals show that
    // finding a row is not enough for a store to be accepted.
    c.run("INSERT INTO store(code, name, active) VALUES('OLD', 'Closed one', 0)");
    const std::string closed =
        std::to_string(*c.scalar_i64("SELECT id FROM store WHERE code='OLD'"));
    c.run("INSERT INTO store(code, name, is_shared) VALUES('SHARED', 'Shared / HQ', 1)");
    const std::string shared =
        std::to_string(*c.scalar_i64("SELECT id FROM store WHERE code='SHARED'"));
    const std::string main =
        std::to_string(*c.scalar_i64("SELECT id FROM store WHERE code='MAIN'"));
    // The rows run in order against one database. The refused "newbie" rows come before the
    // accepted one: had any of them been inserted, the accepted row would answer "usr.dup". In the
    // same way "Aýna" must exist before "AÝNA" can collide with it.
    struct Case {
        std::string what, username, password, role;
        std::vector<std::string> sections;
        std::string store, want;
    } cases[] = {
        {"blank username", "  ", "abcd", "cashier", {}, "", no("usr.bad_input")},
        {"65 characters", std::string(65, 'a'), "abcd", "cashier", {}, "", no("usr.name_long")},
        {"3-character password", "newbie", "abc", "cashier", {}, "", no("usr.bad_input")},
        {"unknown role", "newbie", "abcd", "owner", {}, "", no("usr.bad_input")},
        {"same name, other case", "TILL", "abcd", "cashier", {}, "", no("usr.dup")},
        // A box the form does not have is left out of the grant, not refused.
        {"unknown section", "cellar", "abcd", "cashier", {"sales", "cellar"}, "", ok("usr.added")},
        {"unknown store", "newbie", "abcd", "cashier", {}, "999", "400: bad store"},
        {"a word for a store", "newbie", "abcd", "cashier", {}, "main", "400: bad store"},
        {"closed store", "newbie", "abcd", "cashier", {}, closed, "400: bad store"},
        {"shared cost centre", "newbie", "abcd", "cashier", {}, shared, "400: bad store"},
        {"4-character password",
         " newbie ",
         "abcd",
         "cashier",
         {"money", "sales"},
         main,
         ok("usr.added")},
        {"64 characters, no store",
         std::string(64, 'b'),
         "abcd",
         "viewer",
         {},
         "",
         ok("usr.added")},
        {"Unicode name", "Aýna", "abcd", "manager", {}, "", ok("usr.added")},
        {"Unicode name, other case", "AÝNA", "abcd", "manager", {}, "", no("usr.dup")},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // A list of pairs and not a map, because "sections" is sent once for each ticked box and a
        // map would keep a single value.
        std::vector<std::pair<std::string, std::string>> fields = {{"username", k.username},
                                                                   {"password", k.password},
                                                                   {"role", k.role},
                                                                   {"full_name", "New One"},
                                                                   {"store_id", k.store}};
        for (const auto& s : k.sections)
            fields.emplace_back("sections", s);
        const int64_t users_before = count(c, "SELECT COUNT(*) FROM app_user");
        const int64_t audit_before = audit_rows();
        EXPECT_EQ(post("/settings/users/create", form(fields)), k.want);
        // An accepted form adds exactly one user and one audit row; a refused one must leave both
        // counts as they were, including refusals raised inside the write transaction.
        const int64_t added = k.want == ok("usr.added") ? 1 : 0;
        EXPECT_EQ(count(c, "SELECT COUNT(*) FROM app_user"), users_before + added);
        EXPECT_EQ(audit_rows(), audit_before + added);
    }
    // The form sent " newbie " and the boxes money, sales. The name is stored trimmed and the
    // grant as "sales,money", so the stored order does not follow the order of the boxes.
    EXPECT_EQ(test::rows(c,
                         "SELECT username, full_name, role, active, sections, store_id FROM "
                         "app_user WHERE username='newbie'"),
              "newbie|New One|cashier|1|sales,money|" + main + "|\n");
    // The 64-character user is the one viewer created above, so the role is enough to find it. A
    // blank store is stored as NULL, not as 0.
    EXPECT_EQ(test::text(c, "SELECT store_id FROM app_user WHERE role='viewer'"), "<null>");
    EXPECT_EQ(test::text(c, "SELECT sections FROM app_user WHERE username='cellar'"), "sales");
    // Selecting by the new user's id, with no filter on the action, also proves that the creation
    // left a single audit row for that user.
    EXPECT_EQ(test::rows(c,
                         "SELECT action, table_name, notes FROM audit WHERE row_id = "
                         "(SELECT id FROM app_user WHERE username='newbie')"),
              "user_create|app_user|username=newbie role=cashier sections=sales,money store=" +
                  main + "|\n");
    // The new login works with the password it was given.
    EXPECT_EQ(site->sign_in("newbie", "abcd")->get("/dashboard")->status, 200);
}

// Walks the number of active administrators through one, two, one and two again. Each step relies
// on the state left by the one before, so the steps cannot be reordered.
TEST_F(Users, LastAdministratorAndSelfDeactivationGuards) {
    const std::string boss_role = uid_path("boss", "role");
    const std::string boss_active = uid_path("boss", "active");
    // One administrator: no demotion, no switching off (by anyone).
    EXPECT_EQ(post(boss_role, form({{"role", "manager"}})), no("usr.last_admin"));
    // Here the boss is both the acting user and the last administrator. The expected key shows
    // that the guard on one's own login answers before the one on the last administrator.
    EXPECT_EQ(post(boss_active, ""), no("usr.no_self_off"));

    site->add_user({"ada", "admin", ""});
    // Two: still never yourself; the other one can be demoted, and then the last one stays.
    EXPECT_EQ(post(boss_active, ""), no("usr.no_self_off"));
    // With two active administrators a demotion passes and leaves one, which is why the boss's own
    // demotion on the next line is refused.
    EXPECT_EQ(post(uid_path("ada", "role"), form({{"role", "manager"}})), ok("usr.role_set"));
    EXPECT_EQ(post(boss_role, form({{"role", "viewer"}})), no("usr.last_admin"));
    // Ada, a manager now, lost the page at her next request.
    EXPECT_EQ(html("ada", "/settings/users")->status, 403);

    EXPECT_EQ(post(uid_path("ada", "role"), form({{"role", "admin"}})), ok("usr.role_set"));
    // The same open session that got 403 as a manager gets the page back, without a new sign-in.
    EXPECT_EQ(html("ada", "/settings/users")->status, 200);
    // Ada switches the boss off; then she is the last one and cannot demote herself.
    EXPECT_EQ(post(boss_active, "", "ada"), ok("usr.active_set"));
    // The boss still has the admin role but is switched off, so only Ada counts as active. The
    // posts go through her from here on, since switching the boss off ended the boss's sessions.
    EXPECT_EQ(post(uid_path("ada", "role"), form({{"role", "manager"}}), "ada"),
              no("usr.last_admin"));
    // Switching on is never refused; an administrator may then demote themself.
    EXPECT_EQ(post(boss_active, "", "ada"), ok("usr.active_set"));
    // Two administrators are active again, so the guard lets Ada demote herself: it looks at how
    // many remain, not at who acts. She is a cashier by the time post() fetches the users page,
    // and the flash is still expected in the body of that answer.
    EXPECT_EQ(post(uid_path("ada", "role"), form({{"role", "cashier"}}), "ada"),
              ok("usr.role_set"));
    // Selecting every admin plus Ada shows both that exactly one administrator is left and what
    // became of her.
    auto c = shop();
    EXPECT_EQ(test::rows(c,
                         "SELECT username, role, active FROM app_user WHERE role='admin' OR "
                         "username='ada' ORDER BY id"),
              "boss|admin|1|\nada|cashier|1|\n");
}

TEST_F(Users, SectionGrantsApplyAtTheNextRequest) {
    const std::string path = uid_path("till", "sections");
    auto grant = [&] {
        auto c = shop();
        return test::text(c, "SELECT sections FROM app_user WHERE username='till'");
    };
    // Builds one "sections" field for each key. An empty list gives an empty body, the form with
    // no box ticked, which grants every section.
    auto with = [](std::vector<std::string> keys) {
        std::vector<std::pair<std::string, std::string>> f;
        for (auto& k : keys)
            f.emplace_back("sections", k);
        return form(f);
    };
    // GET /items answers 200 when the stored grant names "warehouse" or is empty, and 403
    // otherwise. Ticking all six boxes is stored as "", the same as ticking none, while
    // {"warehouse", "sales"} is stored as "sales,warehouse".
    struct Case {
        std::vector<std::string> ticked;
        std::string want, stored;
        int items;  // what the cashier's next GET /items answers
    } cases[] = {
        {{"sales"}, ok("usr.sections_set"), "sales", 403},
        {{"warehouse", "sales"}, ok("usr.sections_set"), "sales,warehouse", 200},
        {{"sales", "warehouse", "parties", "money", "reports", "admin"},
         ok("usr.sections_set"),
         "",
         200},
        {{"money"}, ok("usr.sections_set"), "money", 403},
        {{}, ok("usr.sections_set"), "", 200},
        {{"sales", "attic"}, ok("usr.sections_set"), "sales", 403},
        {{"attic"}, ok("usr.sections_set"), "", 200},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.want + " " + k.stored);
        EXPECT_EQ(post(path, with(k.ticked)), k.want);
        EXPECT_EQ(grant(), k.stored);
        // Uses the cashier's browser that is already signed in, so a change of status between rows
        // comes from the grant being read again.
        EXPECT_EQ(html("till", "/items")->status, k.items);
    }
    // The cashier's own navigation follows the grant as well.
    EXPECT_EQ(post(path, with({"sales"})), ok("usr.sections_set"));
    // The table's last row left the grant at every section, so it was narrowed to sales again
    // before this page is read.
    auto dash = html("till", "/dashboard");
    // The present link is checked along with the missing one; a page without any navigation would
    // pass the second check alone.
    EXPECT_NE(dash->body.find("data-section=\"sales\""), std::string::npos);
    EXPECT_EQ(dash->body.find("data-section=\"warehouse\""), std::string::npos);
}

TEST_F(Users, StoreProfileAndRoleRoutes) {
    auto c = shop();
    const int64_t main = *c.scalar_i64("SELECT id FROM store WHERE code='MAIN'");
    c.run("INSERT INTO store(code, name, is_shared) VALUES('SHARED', 'Shared / HQ', 1)");
    const int64_t shared = *c.scalar_i64("SELECT id FROM store WHERE code='SHARED'");
    const std::string store = uid_path("till", "store");
    auto till_store = [&] {
        return test::text(c, "SELECT store_id FROM app_user WHERE username='till'");
    };

    EXPECT_EQ(post(store, form({{"store_id", "999"}})), "400: bad store");
    EXPECT_EQ(post(store, form({{"store_id", std::to_string(shared)}})), "400: bad store");
    // Both refused posts must leave the store the cashier started with.
    EXPECT_EQ(till_store(), std::to_string(main));
    EXPECT_EQ(post(store, form({{"store_id", ""}})), ok("usr.store_set"));
    EXPECT_EQ(till_store(), "<null>");
    // Only an id as the picker sends it: a fraction or a second value is no store.
    for (const std::string& bad :
         {std::to_string(main) + ".0", std::to_string(main) + ".5", std::string("1e0")})
        EXPECT_EQ(post(store, form({{"store_id", bad}})), "400: bad store") << bad;
    // The first value alone would set the main store and the second alone would clear it. The
    // request is refused instead of one of them being picked, and the store stays cleared.
    EXPECT_EQ(post(store, form({{"store_id", std::to_string(main)}, {"store_id", ""}})),
              "400: store_id was sent more than once");
    EXPECT_EQ(till_store(), "<null>");
    EXPECT_EQ(post(store, form({{"store_id", std::to_string(main)}})), ok("usr.store_set"));
    EXPECT_EQ(till_store(), std::to_string(main));

    const std::string profile = uid_path("till", "profile");
    // "MARA" collides with the existing user mara, as the comparison ignores letter case.
    EXPECT_EQ(post(profile, form({{"username", "MARA"}})), no("usr.dup"));
    EXPECT_EQ(post(profile, form({{"username", " "}})), no("usr.bad_input"));
    EXPECT_EQ(post(profile, form({{"username", std::string(65, 'x')}})), no("usr.name_long"));
    EXPECT_EQ(post(profile, form({{"username", "Till"}, {"full_name", " Till Keeper "}})),
              ok("usr.profile_set"));  // its own name in another case is no duplicate
    // Looks the user up under the new spelling. The full name was sent with spaces around it and
    // is stored trimmed.
    EXPECT_EQ(test::rows(c, "SELECT username, full_name FROM app_user WHERE id=" +
                                std::to_string(user_id("Till"))),
              "Till|Till Keeper|\n");
    // The renamed cashier's open session shows the new name at once.
    EXPECT_NE(html("till", "/dashboard")->body.find("Till Keeper"), std::string::npos);

    // A role change answers an unknown role with 400, while the create form answers the same
    // "owner" with a flash. The path is built from "Till", but the browser opened before the
    // rename is still called "till" in this test.
    EXPECT_EQ(post(uid_path("Till", "role"), form({{"role", "owner"}})), "400: bad role");
    // A control: the cashier can create a party before the change, so the 403 afterwards comes
    // from the viewer role.
    EXPECT_EQ(site->post_json("till", "/api/parties/create", R"({"name": "Guest one"})")->status,
              200);
    EXPECT_EQ(post(uid_path("Till", "role"), form({{"role", "viewer"}})), ok("usr.role_set"));
    // A viewer writes nothing any more, from the very next request.
    EXPECT_EQ(site->post_json("till", "/api/parties/create", R"({"name": "Guest two"})")->status,
              403);

    // Unknown users answer 404 on every route.
    for (const auto& [what, body] : std::vector<std::pair<std::string, std::string>>{
             {"store", form({{"store_id", ""}})},
             {"sections", ""},
             {"profile", form({{"username", "zed"}})},
             {"role", form({{"role", "viewer"}})},
             {"active", ""},
             {"password", form({{"password", "abcd"}})}})
        EXPECT_EQ(post("/settings/users/9999/" + what, body).substr(0, 4), "404:") << what;
}

TEST_F(Users, APersonsRefusedEditKeepsWhatWasTypedBesideTheReason) {
    // This header makes the request count as a person's, so a refusal brings the page back at 400
    // and not a flash with a redirect.
    const httplib::Headers page{{"Accept", "text/html"}};
    // typed_value is the markup expected in the page, already escaped, or empty when there is
    // nothing typed to look for. The profile row types tags into the full name to check that they
    // come back as text.
    struct Case {
        std::string who, what, body, typed_value, says;
    } cases[] = {
        {"till", "profile", form({{"username", "MARA"}, {"full_name", "Till <b>Keeper</b>"}}),
         "value=\"Till &lt;b&gt;Keeper&lt;/b&gt;\"", en("usr.dup")},
        {"till", "password", form({{"password", "ab1"}}), "", en("usr.bad_input")},
        {"boss", "role", form({{"role", "cashier"}}), "", en("usr.last_admin")},
    };
    for (const auto& c : cases) {
        const std::string id = std::to_string(user_id(c.who));
        auto r = b("boss").post_form("/settings/users/" + id + "/" + c.what, c.body, page);
        ASSERT_EQ(r->status, 400) << c.what;
        const std::string& body = r->body;
        // The searches below start at this user's card, so a match in a card further up the page
        // does not count.
        const auto card = body.find("data-user-id=\"" + id + "\"");
        ASSERT_NE(card, std::string::npos) << c.what;
        const auto edit = body.find("data-role=\"edit\" open", card);
        EXPECT_NE(edit, std::string::npos) << c.what << ": the edit block is open";
        // The error's id joins the form and the user, as in "err-profile-7" for user 7, and the
        // reason must follow the tag directly. It is compared as it stands, without unescape().
        EXPECT_NE(body.find("id=\"err-" + c.what + "-" + id + "\" role=\"alert\">" + c.says, card),
                  std::string::npos)
            << c.what;
        if (!c.typed_value.empty()) {
            EXPECT_NE(body.find(c.typed_value, card), std::string::npos) << c.what;
        }
        EXPECT_EQ(body.find("ab1"), std::string::npos) << "a password is never sent back";
    }
    // None of the three refusals may have changed a row: the boss is still an administrator, and
    // the cashier keeps both names.
    auto c = shop();
    EXPECT_EQ(test::rows(c,
                         "SELECT username, full_name, role FROM app_user WHERE username IN "
                         "('boss', 'till') ORDER BY username"),
              "boss|boss|admin|\ntill|till|cashier|\n");
}

TEST_F(Users, PasswordsAndDeactivationEndTheUsersOtherSessions) {
    const std::string password = uid_path("till", "password");
    EXPECT_EQ(post(password, form({{"password", "abc"}})), no("usr.bad_input"));
    // A refused password must not end any session, so the cashier is still signed in here.
    EXPECT_EQ(html("till", "/dashboard")->status, 200);

    auto second = site->sign_in("till");  // the cashier on another device
    EXPECT_EQ(post(password, form({{"password", "n3w-secret"}})), ok("usr.pw_set"));
    // Both of the cashier's browsers lose their session. The acting browser that is spared belongs
    // to the boss, not to the user being changed.
    for (auto* browser : {&b("till"), second.get()}) {
        auto r = browser->get("/dashboard", {{"Accept", "text/html"}});
        EXPECT_EQ(r->status, 303);
        EXPECT_EQ(r->get_header_value("Location"), "/login");
    }
    // A browser that has not signed in, so the test can post the login form itself and read the
    // status of a refusal.
    auto old_pw = site->sign_in("", std::nullopt);
    EXPECT_EQ(
        old_pw->post_form("/login", form({{"username", "till"}, {"password", "pass1234"}}))->status,
        401);
    auto back = site->sign_in("till", "n3w-secret");
    EXPECT_EQ(back->get("/dashboard")->status, 200);

    // An administrator changing their own password stays signed in in this browser only.
    auto boss_elsewhere = site->sign_in("boss");
    // Here the acting user and the changed user are the same: the browser that sent the form stays
    // in, and the boss's second one is sent to the login page.
    EXPECT_EQ(post(uid_path("boss", "password"), form({{"password", "boss-2"}})), ok("usr.pw_set"));
    EXPECT_EQ(html("boss", "/settings/users")->status, 200);
    EXPECT_EQ(boss_elsewhere->get("/dashboard")->get_header_value("Location"), "/login");

    // Switched off: the open session ends and sign-in is refused; switched on: it works.
    EXPECT_EQ(post(uid_path("till", "active"), ""), ok("usr.active_set"));
    EXPECT_EQ(back->get("/dashboard")->get_header_value("Location"), "/login");
    auto refused = site->sign_in("", std::nullopt);
    // The password is the right one, yet a switched-off login gets the same 401 as a wrong
    // password does above.
    EXPECT_EQ(refused->post_form("/login", form({{"username", "till"}, {"password", "n3w-secret"}}))
                  ->status,
              401);
    EXPECT_EQ(post(uid_path("till", "active"), ""), ok("usr.active_set"));
    // Needs a fresh sign-in: the earlier session was ended when the user was switched off, not
    // merely suspended.
    EXPECT_EQ(site->sign_in("till", "n3w-secret")->get("/dashboard")->status, 200);
}

TEST_F(Users, EveryChangeWritesOneAuditRowWithoutThePassword) {
    auto c = shop();
    const int64_t till = user_id("till");
    const std::string main = test::text(c, "SELECT store_id FROM app_user WHERE username='till'");
    // An unusual text, so that finding it in the audit notes could only mean the password was
    // written there.
    const std::string secret = "Zebra-Quartz-9";
    // The order matters, since the notes name the old value as well as the new one. The first post
    // to the "active" path switches the user off and the same post again switches the user on. The
    // profile row resends the same username, so its note mentions the full name alone.
    struct Case {
        std::string path, body, action, notes;
    } cases[] = {
        {uid_path("till", "store"), form({{"store_id", ""}}), "user_store",
         "username=till store " + main + " -> none"},
        {uid_path("till", "sections"), form({{"sections", "sales"}}), "user_sections",
         "username=till sections all -> sales"},
        {uid_path("till", "profile"), form({{"username", "till"}, {"full_name", "T"}}),
         "user_profile", "username=till full name changed"},
        {uid_path("till", "role"), form({{"role", "manager"}}), "user_role",
         "username=till role cashier -> manager"},
        {uid_path("till", "password"), form({{"password", secret}}), "user_password",
         "username=till password reset"},
        {uid_path("till", "active"), "", "user_active", "username=till switched off"},
        {uid_path("till", "active"), "", "user_active", "username=till switched on"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.action);
        // Remembers the highest audit id, 0 for an empty table, so that the query below returns
        // just the rows this change added. A second row would lengthen the result and fail the
        // comparison.
        const int64_t before = *c.scalar_i64("SELECT COALESCE(MAX(id), 0) FROM audit");
        const std::string answer = post(k.path, k.body);
        EXPECT_EQ(answer.substr(0, 8), "success:") << answer;
        // user_id is the one who acted, the boss, and row_id the user who was changed.
        EXPECT_EQ(test::rows(c,
                             "SELECT user_id, action, table_name, row_id, notes FROM audit "
                             "WHERE id > " +
                                 std::to_string(before)),
                  std::to_string(user_id("boss")) + "|" + k.action + "|app_user|" +
                      std::to_string(till) + "|" + k.notes + "|\n");
    }
    // Neither the password nor its hash is ever written to the audit.
    const std::string hash =
        test::text(c, "SELECT password_hash FROM app_user WHERE id=" + std::to_string(till));
    // Searches all notes, not only those of this user. bcrypt hashes begin with "$2", so the last
    // condition also catches a hash other than the one stored now.
    EXPECT_EQ(count(c, "SELECT COUNT(*) FROM audit WHERE instr(notes, '" + secret +
                           "') OR instr(notes, '" + hash + "') OR instr(notes, '$2')"),
              0);
    EXPECT_EQ(test::books_problems(c), std::vector<std::string>{});
}

}  // namespace
