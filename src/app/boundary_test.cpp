// The boundary of the request pipeline against the real server: malformed text, control
// characters and oversized fields are refused before any route stores them, duplicate
// body lengths and foreign host names are refused before routing, failures that are not
// refusals never show a library's text, and the flash list stays bounded.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "books.h"
#include "site.h"
#include "storage/db.h"
#include "testing.h"

using namespace qm;
using nlohmann::json;

namespace {

// Reads the whole file. A log that was never created also reads as an empty string, so comparing
// with "" covers both cases.
std::string errors_log(test::TestServer& s) {
    std::ifstream in(s.app().config().errors_log());
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A query that yields no value gives -1, which no COUNT can return, so it cannot pass for an
// expected 0.
int64_t count(storage::Db c, const std::string& sql) {
    return c.scalar_i64(sql).value_or(-1);
}

// A document route whose domain code fails with a library's own exception.
void add_failing_document(app::App& a) {
    // Position 10 lies past the end of a three-character string, so substr throws
    // std::out_of_range. The failure test searches the answers for the word "substr" to see
    // whether that exception's text got out.
    http::RouteDef def{"POST", "/documents/broken", "fails inside a library"};
    def.document = true;
    a.route(def, [](app::Ctx&) { (void)std::string("abc").substr(10); });
}

// The fixture builds a new site for each test, so row counts start afresh, and registers the
// failing route on it. The users differ in role and section: mara is a manager with no section
// given, till a cashier, wyn a manager with the warehouse section.
struct Boundary : test::SiteTest {
    std::vector<test::SiteUser> users() const override {
        return {{"mara", "manager", ""}, {"till", "cashier", ""}, {"wyn", "manager", "warehouse"}};
    }
    void SetUp() override {
        site = std::make_unique<test::SignedInSite>(users(), add_failing_document);
    }
};

}  // namespace

TEST_F(Boundary, InvalidUtf8IsRefusedOnceWhereverItComes) {
    test::Browser out(port());
    // Each case sends its bytes through another entry point, hence a function per case. The
    // sequences are invalid in different ways: FF never occurs in UTF-8, C3 28 is a lead byte
    // without its continuation byte, and ED A0 80 encodes the surrogate U+D800.
    struct Case {
        const char* what;
        std::function<httplib::Result()> send;
    } cases[] = {
        {"path, signed out", [&] { return out.get("/items/%FF"); }},
        {"path, signed in", [&] { return b("boss").get("/items/%C3%28"); }},
        {"query", [&] { return b("boss").get("/customers?q=%ED%A0%80"); }},
        {"form field", [&] { return b("boss").post_form("/items/save", "name=Tea%FF&uom=pcs"); }},
        {"form field name", [&] { return b("boss").post_form("/items/save", "name=Tea&%FF=1"); }},
        {"JSON body",
         [&] {
             // JSON has no percent-encoding, so the byte FF itself stands inside the string.
             return b("boss").post("/api/items/create", "{\"name\":\"Tea\xff\"}",
                                   "application/json");
         }},
        {"multipart text field",
         [&] {
             // C0 AF is an overlong form of "/": two bytes for a character that fits in one, which
             // UTF-8 forbids.
             httplib::MultipartFormDataItems items = {{"name", "Tea\xc0\xaf", "", ""}};
             return b("boss").client().Post("/items/save", items);
         }},
    };
    for (const auto& k : cases) {
        auto r = k.send();
        // A result without a response is false and must not be dereferenced, so the test stops
        // here instead of reading a status.
        ASSERT_TRUE(r) << k.what;
        EXPECT_EQ(r->status, 400) << k.what << " " << r->body;
        // In the request's language: signed-out visitors read the default one.
        EXPECT_NE(r->body.find("UTF-8"), std::string::npos) << k.what << " " << r->body;
    }
    // A browser gets the error page, not a failure while rendering it.
    auto page = out.get("/items/%FF", {{"Accept", "text/html"}});
    EXPECT_EQ(page->status, 400);
    EXPECT_NE(page->body.find("<html"), std::string::npos);
    // No case got as far as storing an item, and a refusal is an ordinary answer that leaves
    // nothing in the error log.
    EXPECT_EQ(count(shop(), "SELECT COUNT(*) FROM item"), 0);
    EXPECT_EQ(errors_log(site->server()), "");
}

TEST_F(Boundary, ControlCharactersAreRefusedBeforeAnyOtherRule) {
    // C2 85 is the UTF-8 form of U+0085, which a check for bytes below 0x20 would miss, as it
    // would DEL (7F). The address field differs from a name: it accepts line breaks and tabs, but
    // still no NUL.
    struct Case {
        const char* what;
        std::string path, body;
        int status;
    } cases[] = {
        {"NUL in a name", "/items/save", "name=Tea%00&uom=pcs", 400},
        {"line break in a name", "/items/save", "name=Tea%0ACoffee&uom=pcs", 400},
        {"escape in a barcode", "/items/save", "name=Tea&barcode=1%1B2", 400},
        {"C1 control in a name", "/items/save", "name=Tea%C2%85", 400},
        {"DEL in a phone", "/parties/new", "type=C&name=Ann&phone=1%7F", 400},
        {"line breaks in an address", "/parties/new", "type=C&name=Ann&address=Street%0D%0ATown",
         303},
        {"tab in notes is fine, NUL is not", "/parties/new", "type=C&name=Bob&address=a%09b%00",
         400},
    };
    for (const auto& k : cases) {
        auto r = b("boss").post_form(k.path, k.body);
        ASSERT_TRUE(r) << k.what;
        EXPECT_EQ(r->status, k.status) << k.what << " " << r->body;
        // Another rule could also answer 400, so the message is checked to show that the control
        // character was the reason.
        if (k.status == 400) {
            EXPECT_NE(r->body.find("control characters"), std::string::npos) << k.what;
        }
    }
    EXPECT_EQ(count(shop(), "SELECT COUNT(*) FROM item"), 0);
    // Ann's address with a line break was accepted, while her post with DEL in the phone was not,
    // hence one row. Bob's tab is allowed, but the NUL after it refuses the whole form.
    EXPECT_EQ(count(shop(), "SELECT COUNT(*) FROM party WHERE name='Ann'"), 1);
    EXPECT_EQ(count(shop(), "SELECT COUNT(*) FROM party WHERE name='Bob'"), 0);

    // Signing in with a password that carries NUL is refused, not cut short at the NUL.
    test::Browser anyone(port());
    // The text before the NUL is the real password, so a comparison that stops at the NUL would
    // sign this visitor in.
    std::string pw = std::string(test::SignedInSite::kAdminPassword) + "%00junk";
    auto login = anyone.post_form("/login", "username=boss&password=" + pw);
    EXPECT_EQ(login->status, 400);
    EXPECT_EQ(anyone.get("/dashboard")->status, 303);  // still signed out
}

TEST_F(Boundary, FieldsHaveLengthLimitsAndMessagesStayShort) {
    // This makes 12,578,816 bytes in one field. The body has to stay under the request's size cap,
    // since the answer expected below is the field rule's 400 and not the 413 for a large body.
    const std::string huge(12 * 1024 * 1024 - 4096, 'x');
    auto r = b("boss").post_form("/items/save", "uom=pcs&name=" + huge);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_NE(r->body.find("at most 200 characters"), std::string::npos) << r->body.substr(0, 300);
    // An answer this short cannot be echoing the submitted value.
    EXPECT_LT(r->body.size(), 1000u);
    // The name limit is tested on both sides: 200 characters pass and 201 do not. A barcode has
    // its own limit, which 101 characters exceed.
    struct Case {
        std::string body;
        int status;
    } cases[] = {
        {"uom=pcs&name=" + std::string(200, 'a'), 303},
        {"uom=pcs&name=" + std::string(201, 'a'), 400},
        {"uom=pcs&name=Tea&barcode=" + std::string(101, '1'), 400},
        {"uom=pcs&name=Tea&" + std::string(300, 'k') + "=1", 400},  // a field name is text too
    };
    for (const auto& k : cases) {
        auto res = b("boss").post_form("/items/save", k.body);
        EXPECT_EQ(res->status, k.status) << k.body.substr(0, 40) << " " << res->body;
        EXPECT_LT(res->body.size(), 1000u);
    }
    // Characters, not bytes: 200 two-byte letters are a name of 200.
    std::string cyrillic;
    // Each round adds one letter, sent as two escaped bytes. The name is 400 bytes once decoded,
    // so a limit counted in bytes would refuse it.
    for (int i = 0; i < 200; ++i)
        cyrillic += "%D0%96";
    EXPECT_EQ(b("boss").post_form("/items/save", "uom=pcs&name=" + cyrillic)->status, 303);
    // The two rows are the name of 200 plain letters and the Cyrillic one; the refused forms
    // stored nothing.
    EXPECT_EQ(count(shop(), "SELECT COUNT(*) FROM item"), 2);
}

TEST_F(Boundary, ConflictingBodyLengthsAreRefused) {
    struct Case {
        const char* what;
        std::string headers;
        bool refused;
    } cases[] = {
        {"two that differ", "Content-Length: 3\r\nContent-Length: 30\r\n", true},
        {"length beside chunked", "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n", true},
        {"the same twice", "Content-Length: 3\r\nContent-Length: 3\r\n", false},
    };
    for (const auto& k : cases) {
        // The request is written by hand to control its length headers exactly. The body "x=1" is
        // three bytes, so a length of 3 is right, while 30 would announce 27 bytes that never
        // come.
        std::string req = "POST /settings/lang HTTP/1.1\r\nHost: 127.0.0.1\r\n" + k.headers +
                          "Content-Type: application/x-www-form-urlencoded\r\nConnection: "
                          "close\r\n\r\nx=1";
        std::string answer = test::raw_request(port(), req);
        if (k.refused) {
            EXPECT_TRUE(answer.starts_with("HTTP/1.1 400")) << k.what << answer;
            EXPECT_NE(answer.find("Invalid Content-Length"), std::string::npos) << k.what;
        } else {
            // The repeated but equal length may still meet some other answer from the route; only
            // a 400 carrying the length message counts as a failure.
            EXPECT_FALSE(answer.starts_with("HTTP/1.1 400 ") &&
                         answer.find("Invalid Content-Length") != std::string::npos)
                << k.what << answer;
        }
    }
}

TEST_F(Boundary, OnlyLoopbackHostNamesReachTheDesktopServer) {
    const std::string port_part = ":" + std::to_string(port());
    struct Case {
        std::string host;
        bool answered;
    } cases[] = {
        {"127.0.0.1" + port_part, true},
        {"localhost" + port_part, true},
        {"LOCALHOST.", true},
        {"[::1]" + port_part, true},
        {"192.168.1.20" + port_part, true},  // an address is this server's own origin
        {"evil.example" + port_part, false},
        {"localhost.evil.example", false},
        {"127.0.0.1.nip.io" + port_part, false},
        {"[::1", false},
    };
    for (const auto& k : cases) {
        std::string answer = test::raw_request(
            port(), "GET /login HTTP/1.1\r\nHost: " + k.host + "\r\nConnection: close\r\n\r\n");
        // The two sides are booleans: the answer is a 400 exactly when the host is to be refused,
        // and any other status counts as answered.
        EXPECT_EQ(answer.starts_with("HTTP/1.1 400"), !k.answered) << k.host << " " << answer;
    }
}

TEST(CloudBoundary, CloudAnswersItsConfiguredHostsAndMatchesSignInIdsInAnyCase) {
    test::TempDir dir;
    auto env = test::test_env(dir.path(), true);
    // The setting is a full URL with a scheme and a trailing slash, yet a Host header holding just
    // its name must match, in any case and with a port.
    env["PUBLIC_BASE_URL"] = "https://app.quillmar.example/";
    env["QUILLMAR_ALLOWED_HOSTS"] = "pos.example.org, ";
    test::TestServer server(env);
    // Only the first entry spells out std::pair; it fixes the element type of the list, and the
    // other braces are converted to it.
    for (auto [host, answered] : {std::pair{"app.quillmar.example", true},
                                  {"APP.quillmar.example:443", true},
                                  {"pos.example.org", true},
                                  {"other.example", false}}) {
        std::string answer =
            test::raw_request(server.port(), std::string("GET /start HTTP/1.1\r\nHost: ") + host +
                                                 "\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(answer.starts_with("HTTP/1.1 400"), !answered) << host << " " << answer;
    }

    // Signup rules on passwords: NUL bytes are refused, not counted towards the length.
    test::Browser founder(server.port());
    // The eight escapes decode to eight NUL bytes, so a byte count alone would see a password of
    // eight. English is requested because the message text is compared below.
    auto nul = founder.post_form(
        "/start",
        "company=Kofe+Oy&username=ann&password=" + std::string("%00%00%00%00%00%00%00%00"),
        {{"Accept-Language", "en"}});
    EXPECT_EQ(nul->status, 400);
    EXPECT_NE(nul->body.find("control characters"), std::string::npos);
    // The same company and user name are accepted now, so the refused attempt did not claim them.
    auto made = founder.post_form("/start", "company=Kofe+Oy&username=ann&password=longenough");
    ASSERT_EQ(made->status, 303) << made->body;

    test::Browser staff(server.port());
    // The company was entered as "Kofe Oy" (a plus is a space in a form) and the user as "ann";
    // "Kofe-Oy" and "ANN" must find the same account. The new browser carries no cookie from the
    // signup.
    auto in = staff.post_form("/login", "company=Kofe-Oy&username=ANN&password=longenough");
    EXPECT_EQ(in->status, 303);
    EXPECT_EQ(in->get_header_value("Location"), "/dashboard");
}

TEST(DesktopBoundary, SetupRefusesNulPasswords) {
    test::TestServer server;
    test::Browser b(server.port());
    // Both passwords decode to eight bytes: one is all NUL, the other has four letters before its
    // NULs.
    for (const char* pw : {"%00%00%00%00%00%00%00%00", "abcd%00%00%00%00"}) {
        auto r = b.post_form("/setup", std::string("company=Shop&username=boss&password=") + pw);
        EXPECT_EQ(r->status, 400) << pw;
    }
    // The database is read directly, so the check does not depend on what the pages report:
    // neither attempt may have created an administrator.
    auto c = storage::connect(server.app().config().db_path);
    EXPECT_EQ(c.scalar_i64("SELECT COUNT(*) FROM app_user WHERE role='admin'").value_or(-1), 0);
}

TEST_F(Boundary, AFailureThatIsNotARefusalNeverShowsTheLibrarysText) {
    auto r = b("boss").post("/documents/broken", "{}", "application/json",
                            {{"Accept", "application/json"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 500);
    auto body = json::parse(r->body);
    EXPECT_TRUE(body["detail"].get<std::string>().starts_with("Something went wrong"));
    EXPECT_EQ(body["detail"].get<std::string>().find("substr"), std::string::npos);
    // The cashier's request names no preferred format. Whatever status this role gets, the
    // library's text must not be in the body.
    auto cashier = b("till").post("/documents/broken", "{}", "application/json");
    EXPECT_EQ(cashier->body.find("substr"), std::string::npos);
    // The failure is still recorded for the maintainer, under its method and path.
    EXPECT_NE(errors_log(site->server()).find("--- POST /documents/broken"), std::string::npos);
}

TEST_F(Boundary, TheFlashListStaysBounded) {
    // No page is fetched between the posts, so nothing displays the messages that the saves leave,
    // and an unbounded list would keep growing.
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(b("boss").post_form("/settings/replenish", "velocity_days=30")->status, 303) << i;
    // The session travels in this cookie, and browsers may drop one over about 4096 bytes, which
    // would lose the sign-in. The bound of 2048 keeps well below that.
    EXPECT_LT(b("boss").cookies["quillmar_sess"].size(), 2048u);
    auto login = b("boss").get("/login");
    EXPECT_EQ(login->status, 303);  // signed in: on to the dashboard
    auto page = b("boss").get("/dashboard", {{"Accept", "text/html"}});
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(b("boss").post_form("/logout", "")->status, 303);
}

TEST_F(Boundary, ReplenishmentSettingsUseTheRoleAndSectionChecks) {
    // The two refusals come from different checks: till fails on the role, while wyn has the
    // manager role and fails on the section. The distinct messages tell which check answered.
    struct Case {
        const char* who;
        int status;
        const char* detail;
    } cases[] = {
        {"till", 403, "Forbidden — your role can't do this"},
        {"wyn", 403, "Forbidden — you don't have access to this section"},
        {"mara", 303, ""},
    };
    for (const auto& k : cases) {
        auto r = b(k.who).post_form("/settings/replenish", "velocity_days=45&cover_days=20");
        EXPECT_EQ(r->status, k.status) << k.who;
        if (k.status == 403) {
            EXPECT_EQ(detail(r), k.detail) << k.who;
        }
    }
    // The posted number is stored as text, so it is compared with the string "45".
    EXPECT_EQ(shop()
                  .scalar_text("SELECT value FROM app_setting WHERE key='replenish_velocity_days'")
                  .value_or(""),
              "45");
}

// "Back" after a post goes to the referring page only when it is a page of this site: a
// Referer a browser would read as another site (a tab or a line break it drops, a
// backslash, a doubled slash, dot segments) sends the user to the dashboard instead.
TEST_F(Boundary, BackAfterAPostStaysOnThisSite) {
    // The port is part of the origin, so it has to be in every Referer that is meant to be this
    // site's.
    const std::string here = "http://127.0.0.1:" + std::to_string(port());
    // An accepted Referer loses its origin: the first case becomes "/items?page=2", and a bare
    // origin becomes "/". In "/<tab>/evil.example" a browser drops the tab and reads
    // "//evil.example", which is another host. The last case is refused outright with 403, while
    // the other doubtful ones still save and only change where the user lands.
    struct Case {
        std::string referer;
        int status;
        const char* location;
    } cases[] = {
        {here + "/items?page=2", 303, "/items?page=2"},
        {"/reports/to-buy?days=30", 303, "/reports/to-buy?days=30"},
        {here, 303, "/"},
        {"", 303, "/dashboard"},
        {"/\t/evil.example", 303, "/dashboard"},
        {here + "/\t/evil.example/", 303, "/dashboard"},
        {here + "/\\evil.example", 303, "/dashboard"},
        {here + "//evil.example", 303, "/dashboard"},
        {here + "/items/../../evil", 303, "/dashboard"},
        {here + "/%2F%2Fevil.example", 303, "/dashboard"},
        {"https://evil.example/items", 403, ""},
    };
    for (const auto& k : cases) {
        const std::string& ref = k.referer;
        httplib::Headers h;
        // An empty string stands for a request with no Referer header at all.
        if (!ref.empty()) h.emplace("Referer", ref);
        auto r = b("mara").post_form("/settings/replenish", "velocity_days=30&cover_days=10", h);
        ASSERT_TRUE(r) << ref;
        EXPECT_EQ(r->status, k.status) << ref;
        if (k.status == 303) {
            EXPECT_EQ(r->get_header_value("Location"), k.location) << ref;
        }
    }
}

// The readers every route uses: a field sent twice in a form body is refused rather than
// read as its first value (a query string still takes its first), and a number below 1e-9
// reads as zero, so an amount of 1e-320 is refused as zero is instead of being stored with
// no ledger pair.
TEST_F(Boundary, RepeatedFieldsAreRefusedAndTinyNumbersAreZero) {
    auto c = shop();
    c.run("INSERT INTO party(code, type, name) VALUES('C-9', 'C', 'Aman')");
    const std::string party = std::to_string(c.last_insert_id());
    const std::string account =
        std::to_string(*c.scalar_i64("SELECT id FROM account WHERE kind = 'cash' LIMIT 1"));
    // Builds an otherwise valid payment, so the amount is the only thing a case can be refused
    // for; one case appends a second amount to it.
    auto payment = [&](const std::string& amount) {
        return test::form({{"direction", "in"},
                           {"party_id", party},
                           {"account_id", account},
                           {"amount_tmt", amount}});
    };
    // 1e-320 is greater than zero as a double, so a plain sign test would accept it. The negative
    // amount is -1e-10, also under the 1e-9 threshold. A repeat counts even when its second value
    // is empty, as with retail_tmt.
    struct Case {
        std::string path, body, detail;
    } cases[] = {
        {"/items/save", "name=Tea&uom=pcs&name=Coffee", "name was sent more than once"},
        {"/items/save",
         "name=Tea&uom=pcs&retail_tmt=1&retail_tmt=", "retail_tmt was sent more than once"},
        {"/payments/save", payment("1e-320"), "Amount must be positive"},
        {"/payments/save", payment("-0.0000000001"), "Amount must be positive"},
        {"/payments/save", payment("5") + "&amount_tmt=0.01", "amount_tmt was sent more than once"},
    };
    for (const auto& k : cases)
        EXPECT_TRUE(test::answers(site->post_form("mara", k.path, k.body), 400, k.detail))
            << k.body;
    EXPECT_EQ(count(shop(), "SELECT COUNT(*) FROM item"), 0);
    EXPECT_EQ(count(shop(), "SELECT COUNT(*) FROM payment"), 0);
    // A query string is no form: its first value counts, as a link may repeat one.
    EXPECT_EQ(b("mara").get("/customers?q=Aman&q=x")->status, 200);
    // A real amount still posts, with its pair, and the books stay clean.
    EXPECT_EQ(site->post_form("mara", "/payments/save", payment("5"))->status, 303);
    // Two ledger entries make one pair, so they belong to the payment of 5 alone and the refused
    // ones posted nothing.
    EXPECT_EQ(count(shop(), "SELECT COUNT(*) FROM gl_entry WHERE source_table = 'payment'"), 2);
    // Each problem found in the books is reported as a failure of its own, with its text.
    for (const auto& p : test::books_problems(c))
        ADD_FAILURE() << p;
}
