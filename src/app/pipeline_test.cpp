// The request pipeline against the real server on loopback: body caps, the signed
// session, flash messages, error answers, validation, the settings routes, same-site
// checks and the API description.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "http/signed_session.h"
#include "site.h"
#include "storage/connection.h"
#include "testing.h"
#include "util/errors.h"

using namespace qm;
using nlohmann::json;

// Outside the anonymous namespace so the stack trace can name it.
[[gnu::noinline]] void explode_in_domain_code() {
    // This is a plain standard exception, not an HttpError, so /boom takes the path of unexpected
    // failures and answers 500.
    throw std::logic_error("ledger would not balance");
}

namespace {

// SetUp hands this function to the test server, so these routes run through the same pipeline as
// the application's own.
void add_test_routes(app::App& a) {
    a.route({"GET", "/boom", "fails"}, [](app::Ctx&) { explode_in_domain_code(); });
    // The second message names a category and the first leaves it to the default, so both forms
    // reach the page.
    a.route({"POST", "/flash-twice", "two messages"}, [](app::Ctx& c) {
        c.flash("first message");
        c.flash("second message", "warning");
        c.redirect("/");
    });
    a.route({"POST", "/api/echo", "echo"}, [](app::Ctx& c) {
        c.send_json({{"bytes", c.body.size()}});
    });
    // The path has the shape that carries the guest avatar's body cap; the answer tells how many
    // files were parsed and the first one's size.
    a.route({"POST", "/g/{slug}/echo/profile/avatar", "avatar"}, [](app::Ctx& c) {
        c.send_json({{"files", c.form.files.size()},
                     {"bytes", c.form.files.empty() ? 0 : c.form.files[0].content.size()}});
    });
    a.route({"POST", "/upload", "upload"}, [](app::Ctx& c) {
        c.send_json({{"bytes", c.body.size()}});
    });
    a.route({"GET", "/things/{item_id:int}", "item"}, [](app::Ctx& c) {
        c.send_json({{"id", c.path_int("item_id")}});
    });
    a.route({"POST", "/needs-field", "field", "", {{"amount", "integer", true}}}, [](app::Ctx& c) {
        c.send_json({{"amount", c.form_int("amount", std::nullopt)}});
    });
    // The flash comes before the throw, to show that a refusal does not lose what the handler
    // already put in the session.
    a.route({"GET", "/refuse", "refuse"}, [](app::Ctx& c) {
        c.flash("kept across the refusal");
        throw HttpError(409, "already closed");
    });
    a.route({"GET", "/coded", "coded"},
            [](app::Ctx&) { throw HttpError::json(409, R"({"code": "table_occupied"})"); });
    // The audit row is written inside a transaction that the throw leaves without a commit, so the
    // row must be gone once the request is answered.
    a.route({"POST", "/documents/new", "a document that fails", "", {}, {}, {}, false, true},
            [](app::Ctx& c) {
                auto& db = c.db();
                storage::WriteTx tx(db);
                storage::write_audit(db, std::nullopt, "create", "sale", 1, "half a document");
                throw HttpError(400, "stock of Tea is short by 2");
            });
    // The values cover rounding of a half cent, a negative number with a thousands separator, and
    // plain cents.
    a.route({"GET", "/money-filter", "money"}, [](app::Ctx& c) {
        c.page("test_money.html", {{"a", 0.005}, {"b", -1234}, {"c", 12345.67}});
    });
}

// Zero for `at` means signed now; tests pass an earlier second to get an aged cookie, and another
// secret to get one the server must reject.
std::string session_cookie(const std::string& secret, const json& data, int64_t at = 0) {
    if (!at)
        at = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
    return std::string("quillmar_sess=") + http::encode_session(secret, data, at);
}

// Each test gets its own directory, database and server, so sessions and rows do not carry over.
// The server is declared after the directory and is therefore destroyed before it.
struct Pipeline : ::testing::Test {
    test::TempDir dir;
    app::Env env = test::test_env(dir.path());
    std::unique_ptr<test::TestServer> server;
    void SetUp() override {
        // A test-only template for the money filter, beside the real ones.
        std::filesystem::create_directories(dir.file("base"));
        // Links keep the shared resources as one copy while giving the server a base directory of
        // the test's own.
        for (const char* d : {"i18n", "static", "schema.sql"})
            std::filesystem::create_symlink(test::resources_dir() + "/" + d, dir.file("base/") + d);
        // The templates directory is a real one with each entry linked into it; were the directory
        // itself a link, the test template written below would land among the real templates.
        std::filesystem::create_directories(dir.file("base/templates"));
        for (const auto& e :
             std::filesystem::directory_iterator(test::resources_dir() + "/templates"))
            std::filesystem::create_symlink(
                e.path(), dir.file("base/templates/") + e.path().filename().string());
        std::ofstream(dir.file("base/templates/test_money.html"))
            << "[{{#money}}{{a}}{{/money}}|{{#money}}{{b}}{{/money}}|{{#money}}{{c}}{{/money}}]";
        // The data directory must be in the environment before the server is built from it on the
        // next line.
        env["QUILLMAR_DATA_DIR"] = dir.file("data");
        server = std::make_unique<test::TestServer>(env, dir.file("base"), add_test_routes);
    }
    // The key the server signs with, so a cookie made by session_cookie with it passes the
    // signature check.
    std::string secret() { return env["QUILLMAR_SECRET"]; }
};

}  // namespace

TEST_F(Pipeline, DeclaredBodyOverTheCapIsRefusedBeforeReading) {
    // 12582913 is 12 MiB plus one byte, 262145 is 256 KiB plus one and 63963137 is 61 MiB plus
    // one. The 20,000,000 bytes would be too many for /upload but not for /cloud/backup, so the
    // cap depends on the path.
    struct Case {
        std::string path;
        size_t declared;
        int status;
    } cases[] = {
        {"/upload", 12582913, 413},       {"/api/echo", 262145, 413},
        {"/g/cafe/menu", 300000, 413},    {"/cloud/backup", 63963137, 413},
        {"/cloud/backup", 20000000, 404},  // under its own cap: reaches routing
    };
    for (const auto& c : cases) {
        // Only the headers are sent: a refusal must come without waiting for the body.
        std::string head =
            "POST " + c.path +
            " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/octet-stream\r\n"
            "Content-Length: " +
            std::to_string(c.declared) + "\r\n\r\n";
        std::string answer = test::raw_request(server->port(), head, c.status == 413 ? 3000 : 300);
        if (c.status == 413) {
            EXPECT_NE(answer.find("HTTP/1.1 413"), std::string::npos) << c.path << answer;
            EXPECT_NE(answer.find(R"({"error": "Request body too large"})"), std::string::npos)
                << c.path;
        } else {
            // The declared body never follows, so the server may still be waiting for it; that no
            // 413 came is what counts here.
            EXPECT_EQ(answer.find("HTTP/1.1 413"), std::string::npos) << c.path;
        }
    }
    // "1e3" and "12 34" start with digits, so a parser that stopped at the first other character
    // would accept them; the whole value has to be a number.
    for (const char* bad : {"abc", "-1", "1e3", "12 34"}) {
        std::string head =
            std::string("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: ") + bad + "\r\n\r\n";
        std::string answer = test::raw_request(server->port(), head);
        EXPECT_NE(answer.find("HTTP/1.1 400"), std::string::npos) << bad << answer;
        EXPECT_NE(answer.find(R"({"error": "Invalid Content-Length"})"), std::string::npos) << bad;
    }
}

TEST_F(Pipeline, AnswersAreGzippedEvenWhenBrotliIsOffered) {
    httplib::Client client("127.0.0.1", server->port());
    // Keeps the client from unpacking the answer, so the test looks at it as it was sent.
    client.set_decompress(false);
    const std::string body(4096, 'z');
    // Gzip is chosen when offered, even where the client ranks br higher; with br alone or
    // identity the answer goes out unencoded. The answer is a few bytes of JSON, so a short one is
    // compressed as well.
    for (const auto& [offered, expected] :
         std::vector<std::pair<std::string, std::string>>{{"gzip, deflate, br", "gzip"},
                                                          {"br;q=1.0, gzip;q=0.8", "gzip"},
                                                          {"BR", ""},
                                                          {"identity", ""}}) {
        auto res = client.Post("/api/echo", {{"Accept-Encoding", offered}}, body,
                               "application/octet-stream");
        ASSERT_TRUE(res) << offered;
        EXPECT_EQ(res->get_header_value("Content-Encoding"), expected) << offered;
    }
}

TEST_F(Pipeline, StreamedBodiesAreCountedAsTheyArrive) {
    httplib::Client client("127.0.0.1", server->port());
    // A chunked body over the guest cap, without a declared length.
    size_t sent = 0;
    // A content provider without a length makes the client send chunks and no Content-Length, so
    // the cap can only be enforced by counting what arrives.
    auto res = client.Post(
        "/api/echo",
        [&](size_t, httplib::DataSink& sink) {
            std::string chunk(64 * 1024, 'x');
            // Chunks of 64 KiB are sent until 400 KiB is reached, which takes seven of them, 448
            // KiB, well over the 256 KiB cap.
            if (sent < 400 * 1024) {
                sink.write(chunk.data(), chunk.size());
                sent += chunk.size();
            } else {
                sink.done();
            }
            // Returning false would cancel the request on the client's side, and there would be no
            // answer to check.
            return true;
        },
        "application/octet-stream");
    // The refusal may come while the client is still sending, and it must still reach the client
    // as a proper answer rather than a broken connection.
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 413);
    EXPECT_EQ(res->body, R"({"error": "Request body too large"})");

    // Under the cap the same route reads it all.
    httplib::Client ok("127.0.0.1", server->port());
    auto small = ok.Post("/api/echo", std::string(200 * 1024, 'y'), "application/octet-stream");
    ASSERT_TRUE(small);
    EXPECT_EQ(json::parse(small->body)["bytes"], 200 * 1024);

    // A guest avatar of 6 MiB passes the frame; a 12 MiB + 1 page body does not.
    httplib::Client avatar("127.0.0.1", server->port());
    // The 4096 bytes taken off leave room for the multipart boundaries and part headers, so the
    // whole body stays within 6 MiB.
    httplib::MultipartFormDataItems items = {
        {"avatar", std::string(6 * 1024 * 1024 - 4096, 'a'), "me.png", "image/png"}};
    // The guest avatar's cap is the cap of every path of that shape (the real route is the
    // guest module's, which wants a signed-in guest).
    auto up = avatar.Post("/g/cafe/echo/profile/avatar", items);
    ASSERT_TRUE(up);
    EXPECT_EQ(up->status, 200) << up->body;
    // One file means the multipart body was parsed, not merely let through.
    EXPECT_EQ(json::parse(up->body)["files"], 1);
}

TEST_F(Pipeline, SessionIsSignedAndTamperedOrExpiredCookiesAreEmpty) {
    test::Browser b(server->port());
    auto r = b.post_form("/settings/lang", "lang=ru");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 303);
    std::string set_cookie = r->get_header_value("Set-Cookie");
    EXPECT_NE(set_cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(set_cookie.find("SameSite=Lax"), std::string::npos);
    // 28800 seconds is eight hours, the same lifetime the expired cookie below is measured
    // against.
    EXPECT_NE(set_cookie.find("Max-Age=28800"), std::string::npos);
    EXPECT_EQ(set_cookie.find("Secure"), std::string::npos);  // desktop mode
    // The browser sends back the cookie it was given, so the page's language shows that the
    // session was read again.
    auto page = b.get("/setup", {{"Accept", "text/html"}});
    EXPECT_NE(page->body.find("lang=\"ru\""), std::string::npos);

    std::string good = b.cookies["quillmar_sess"];
    std::string tampered = good;
    // An A becomes B and anything else becomes A, so the character changes whatever it was and the
    // signature no longer fits.
    tampered[2] = tampered[2] == 'A' ? 'B' : 'A';
    auto now = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    // Beside the altered cookie these are texts without a valid structure, one signed with another
    // secret, and one signed 28801 seconds ago, a second past its lifetime.
    for (std::string cookie : {"quillmar_sess=" + tampered, std::string("quillmar_sess=garbage"),
                               std::string("quillmar_sess=a.b.c"), std::string("quillmar_sess=..."),
                               session_cookie("another-secret", {{"lang", "ru"}}),
                               session_cookie(secret(), {{"lang", "ru"}}, now - 28801),
                               std::string("quillmar_sess=%%%; x=\"")}) {
        // A new browser for each cookie, so the valid session from above cannot supply the
        // language.
        test::Browser other(server->port());
        auto res = other.get("/setup", {{"Accept", "text/html"}, {"Cookie", cookie}});
        ASSERT_TRUE(res);
        // A cookie that fails the check counts as no session, not as an error: the page is served,
        // in the default language instead of the cookie's Russian.
        EXPECT_EQ(res->status, 200);
        EXPECT_NE(res->body.find("lang=\"tk\""), std::string::npos) << cookie;
    }
}

// An answer that leaves the session as it came keeps a cookie signed in the last minute, and
// signs it again once older, so the lifetime still counts from (about) the last request;
// a changed session is always signed again.
TEST_F(Pipeline, AnUnchangedSessionKeepsAFreshCookie) {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // 120 seconds is past the minute in which a cookie is kept. /things/1 leaves the session
    // alone, while /refuse adds a flash message and so changes it, even though it answers with a
    // refusal.
    struct Case {
        const char* what;
        int64_t age;
        const char* path;
        bool signed_again;
    } cases[] = {
        {"fresh, unchanged", 0, "/things/1", false},
        {"two minutes old", 120, "/things/1", true},
        {"fresh, a flash added", 0, "/refuse", true},
    };
    for (const auto& k : cases) {
        test::Browser b(server->port());
        // The cookie is signed k.age seconds in the past, which stands in for waiting that long.
        auto r =
            b.get(k.path, {{"Accept", "application/json"},
                           {"Cookie", session_cookie(secret(), {{"lang", "ru"}}, now - k.age)}});
        ASSERT_TRUE(r) << k.what;
        const std::string set_cookie = r->get_header_value("Set-Cookie");
        // The header's presence tells whether the session was signed again; a kept cookie sends
        // none.
        EXPECT_EQ(!set_cookie.empty(), k.signed_again) << k.what;
        if (k.signed_again) {
            EXPECT_NE(set_cookie.find("Max-Age=28800"), std::string::npos) << k.what;
        }
    }
}

TEST_F(Pipeline, FlashMessagesShowOnceInOrder) {
    test::Browser b(server->port());
    auto r = b.post_form("/flash-twice", "");
    ASSERT_EQ(r->status, 303);
    auto page = b.get("/setup", {{"Accept", "text/html"}});
    auto first = page->body.find("first message"), second = page->body.find("second message");
    // Both must be found before their places are compared: a missing second message would be npos,
    // the largest value, and would pass as coming later.
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(second, std::string::npos);
    EXPECT_LT(first, second);
    // The category given to flash ends up in the message's class name.
    EXPECT_NE(page->body.find("flash-warning"), std::string::npos);
    // Showing a message takes it out of the session, so the next page no longer has it.
    auto again = b.get("/setup", {{"Accept", "text/html"}});
    EXPECT_EQ(again->body.find("first message"), std::string::npos);
    // A refusal's page also shows what was flashed before it.
    auto refused = b.get("/refuse", {{"Accept", "text/html"}});
    EXPECT_EQ(refused->status, 409);
    EXPECT_NE(refused->body.find("kept across the refusal"), std::string::npos);
    // The error page itself used up the message, so it does not appear a second time.
    EXPECT_EQ(b.get("/setup", {{"Accept", "text/html"}})->body.find("kept across the refusal"),
              std::string::npos);
}

TEST_F(Pipeline, ErrorAnswersForBrowsersAndScripts) {
    test::Browser b(server->port());
    // The upper-case type shows that Accept is compared without regard to case; a browser gets a
    // page where a script gets JSON.
    auto html404 = b.get("/nowhere", {{"Accept", "TEXT/HTML,application/xhtml+xml"}});
    EXPECT_EQ(html404->status, 404);
    EXPECT_NE(html404->body.find("<html"), std::string::npos);
    EXPECT_NE(html404->body.find("404"), std::string::npos);
    auto json404 = b.get("/nowhere");
    EXPECT_EQ(json404->status, 404);
    EXPECT_EQ(json::parse(json404->body), json({{"detail", "Not Found"}}));
    // The path exists but only for GET, so the answer is 405 and not the 404 of an unknown path.
    auto wrong_method = b.post_form("/money-filter", "");
    EXPECT_EQ(wrong_method->status, 405);
    EXPECT_EQ(json::parse(wrong_method->body)["detail"], "Method Not Allowed");
    auto coded = b.get("/coded");
    EXPECT_EQ(coded->status, 409);
    // The JSON given to the exception stays an object under detail, so a script can read its code
    // without parsing a string.
    EXPECT_EQ(json::parse(coded->body), json::parse(R"({"detail": {"code": "table_occupied"}})"));
    // A script is redirected like a browser: 303 passes through.
    auto ccy = b.post_form("/settings/ccy", "ccy=USD");
    EXPECT_EQ(ccy->status, 303);
    // Nobody is signed in, so the route's sign-in check sends the request to the login page.
    EXPECT_EQ(ccy->get_header_value("Location"), "/login");
}

TEST_F(Pipeline, UnexpectedFailuresAreLoggedAndOnlyAdminsSeeTheDetail) {
    {
        // The sign-in gate reads the session's user from the shop database.
        auto c = storage::connect(server->app().config().db_path);
        // The rows are written straight to the server's database file, and the connection closes
        // with this block before the first request is sent.
        c.run(
            "INSERT INTO app_user(id, username, role, password_hash) "
            "VALUES(1,'boss','admin','x'),(2,'till','cashier','x')");
        // ... and accepts only a session recorded on the server.
        test::record_staff_session(c, 1, "admin-session");
        test::record_staff_session(c, 2, "till-session");
    }
    // The cookie needs both parts: the user, and the sid that matches the session recorded above.
    // Without the record the gate would treat the visitor as signed out.
    auto admin = session_cookie(
        secret(),
        {{"user", {{"id", 1}, {"username", "boss"}, {"role", "admin"}}}, {"sid", "admin-session"}});
    auto cashier =
        session_cookie(secret(), {{"user", {{"id", 2}, {"username", "till"}, {"role", "cashier"}}},
                                  {"sid", "till-session"}});
    test::Browser b(server->port());
    const std::string friendly =
        "Something went wrong while processing this request. Nothing was saved.";

    // The Cookie header is passed with each request, so one browser can act as the cashier and as
    // the admin in turn.
    auto for_cashier = b.get("/boom", {{"Accept", "text/html"}, {"Cookie", cashier}});
    EXPECT_EQ(for_cashier->status, 500);
    EXPECT_NE(for_cashier->body.find(friendly), std::string::npos);
    // The exception's type must not reach a cashier, in either the page or the JSON answer checked
    // further down.
    EXPECT_EQ(for_cashier->body.find("logic_error"), std::string::npos);

    auto for_admin = b.get("/boom", {{"Accept", "text/html"}, {"Cookie", admin}});
    EXPECT_EQ(for_admin->status, 500);
    EXPECT_NE(for_admin->body.find("std::logic_error: ledger would not balance"),
              std::string::npos);
    // The function's name can appear only if its frame survived, which is why it is kept from
    // being inlined.
    EXPECT_NE(for_admin->body.find("explode_in_domain_code"),
              std::string::npos);  // where it was thrown

    auto script = json::parse(b.get("/boom", {{"Cookie", cashier}})->body);
    // Only the start is compared, since the sentence may be followed by more text.
    EXPECT_TRUE(std::string(script["detail"]).starts_with(friendly));
    EXPECT_FALSE(script.contains("technical"));
    auto admin_script = json::parse(b.get("/boom", {{"Cookie", admin}})->body);
    // For an admin the JSON answer carries the detail under a key of its own, beside the friendly
    // sentence.
    EXPECT_EQ(admin_script["technical"], "std::logic_error: ledger would not balance");

    std::ifstream log(server->app().config().errors_log());
    std::string text((std::istreambuf_iterator<char>(log)), {});
    // The log records the request and the place of the throw whoever was signed in, so a failure
    // met by a cashier can still be traced.
    EXPECT_NE(text.find("--- GET /boom"), std::string::npos);
    EXPECT_NE(text.find("explode_in_domain_code"), std::string::npos);
}

TEST_F(Pipeline, DocumentRoutesReportTheirFailureAndKeepNothing) {
    test::Browser b(server->port());
    auto r = b.post_form("/documents/new", "");
    EXPECT_EQ(r->status, 400);
    // The refusal's own text is what the client gets, not the general sentence for unexpected
    // failures.
    EXPECT_EQ(json::parse(r->body)["detail"], "stock of Tea is short by 2");
    // A second connection sees only committed rows, so a count of 0 means the half-written
    // document was rolled back.
    auto c = storage::connect(server->app().config().db_path);
    EXPECT_EQ(c.scalar_i64("SELECT COUNT(*) FROM audit WHERE notes='half a document'"), 0);
    // A position of 0 means that the detail begins with the general sentence; this request has no
    // session at all.
    EXPECT_EQ(
        json::parse(b.get("/boom")->body)["detail"].get<std::string>().find("Something went wrong"),
        0u);
}

TEST_F(Pipeline, ValidationFailuresHaveOneShape) {
    test::Browser b(server->port());
    auto bad_path = b.get("/things/abc");
    EXPECT_EQ(bad_path->status, 422);
    // The detail is a list with one entry per failure. Each names its type and the place of the
    // value, path or body followed by the field's name, so scripts can handle both kinds alike.
    auto d = json::parse(bad_path->body)["detail"][0];
    EXPECT_EQ(d["type"], "int_parsing");
    EXPECT_EQ(d["loc"], json::array({"path", "item_id"}));
    EXPECT_EQ(d["input"], "abc");
    EXPECT_EQ(json::parse(b.get("/things/42")->body)["id"], 42);
    // A path number must be written in plain digits; the exponent form is refused although it is a
    // number.
    EXPECT_EQ(b.get("/things/1e3")->status, 422);

    // The body has another field, so it is the missing amount that is reported and not an empty
    // form.
    auto missing = b.post_form("/needs-field", "other=1");
    EXPECT_EQ(missing->status, 422);
    d = json::parse(missing->body)["detail"][0];
    EXPECT_EQ(d["type"], "missing");
    EXPECT_EQ(d["loc"], json::array({"body", "amount"}));
    EXPECT_EQ(b.post_form("/needs-field", "amount=NaN")->status, 422);
    // %2B decodes to a plus sign, so the value is "+7" and parses as 7; a bare plus would have
    // decoded to a space.
    EXPECT_EQ(json::parse(b.post_form("/needs-field", "amount=%2B7")->body)["amount"], 7);
}

TEST_F(Pipeline, LanguageSettingAndBackRedirects) {
    test::Browser b(server->port());
    // A value that was sent but is not offered is a 400 from the route, while the absent field
    // below is a 422 from validation.
    auto de = b.post_form("/settings/lang", "lang=de");
    EXPECT_EQ(de->status, 400);
    EXPECT_EQ(json::parse(de->body)["detail"], "lang must be one of ['tk', 'ru', 'en']");
    EXPECT_EQ(b.post_form("/settings/lang", "")->status, 422);

    const std::string host = "127.0.0.1:" + std::to_string(server->port());
    // The path and query of a Referer on the same host are kept, and others lead to the dashboard.
    // A path starting with two slashes, or a slash and a backslash, is read by browsers as another
    // host, so it is not followed even when the Referer names our own.
    struct Case {
        std::string referer, location;
    } cases[] = {
        {"", "/dashboard"},
        {"http://" + host + "/items?q=1", "/items?q=1"},
        {"/purchases", "/purchases"},
        {"https://evil.example/phish", "/dashboard"},
        {"//evil.example/x", "/dashboard"},
        {"/\\evil.example", "/dashboard"},
        {"http://" + host + "//evil.example", "/dashboard"},
        {"javascript:alert(1)", "/dashboard"},
    };
    for (const auto& c : cases) {
        httplib::Headers h;
        // The first case sends no Referer at all, rather than an empty one.
        if (!c.referer.empty()) h.emplace("Referer", c.referer);
        // A foreign Referer on a POST is refused as cross-site; the GET-side rule is what
        // back() follows, so the foreign cases are checked without the same-site guard.
        if (c.referer.find("evil") != std::string::npos || c.referer.starts_with("javascript"))
            h.emplace("Origin", "http://" + host);
        auto r = b.post_form("/settings/lang", "lang=en", h);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 303) << c.referer;
        EXPECT_EQ(r->get_header_value("Location"), c.location) << c.referer;
    }
    auto page = b.get("/setup", {{"Accept", "text/html"}});
    // The last choice was English, and the expected text is taken from the server's own table, so
    // rewording it does not break the test.
    EXPECT_NE(page->body.find(server->app().tr().t("wel.title", "en")), std::string::npos);
}

TEST_F(Pipeline, CrossSiteStateChangesAreRefused) {
    const std::string self = "http://127.0.0.1:" + std::to_string(server->port());
    // Origin decides when it is present, and Referer only when it is not. In the language test
    // above, foreign Referers pass because our own Origin goes with them.
    struct Case {
        httplib::Headers headers;
        int status;
    } cases[] = {
        {{}, 303},                                          // scripts without either header
        {{{"Origin", self}}, 303},                          // our own page
        {{{"Referer", self + "/"}}, 303},                   // our own page, no Origin
        {{{"Origin", "https://evil.example"}}, 403},        // another site
        {{{"Origin", "null"}}, 403},                        // a sandboxed or file page
        {{{"Referer", "https://evil.example/form"}}, 403},  // another site, no Origin
        {{{"Origin", "http://127.0.0.1:1"}}, 403},          // another port is another site
    };
    for (const auto& c : cases) {
        // A new browser has no session yet, so an accepted change would have to set a cookie.
        test::Browser b(server->port());
        auto r = b.post_form("/settings/lang", "lang=ru", c.headers);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status);
        if (c.status == 403) {
            // No cookie means that the language was not changed before the refusal.
            EXPECT_TRUE(r->get_header_value("Set-Cookie").empty());
        }
    }
}

TEST_F(Pipeline, MoneyFilterAndDesktopApiDescription) {
    test::Browser b(server->port());
    auto money = b.get("/money-filter");
    // 0.005 is rounded up to 0.01, and whole amounts get two decimals.
    EXPECT_NE(money->body.find("[0.01|-1,234.00|12,345.67]"), std::string::npos) << money->body;

    auto api = json::parse(b.get("/openapi.json")->body);
    EXPECT_EQ(api["info"]["title"], "Quillmar");
    auto ccy = api["paths"]["/settings/ccy"]["post"];
    EXPECT_EQ(
        ccy["requestBody"]["content"]["application/x-www-form-urlencoded"]["schema"]["required"],
        json::array({"ccy"}));
    // The route was registered as {item_id:int}; the description drops the type from the path and
    // states it in the parameter's schema.
    auto item = api["paths"]["/things/{item_id}"]["get"]["parameters"][0];
    EXPECT_EQ(item["schema"]["type"], "integer");
    EXPECT_EQ(b.get("/docs")->status, 200);
    EXPECT_EQ(b.get("/redoc")->status, 200);
    // Offline: the pages load only our own assets.
    auto docs = b.get("/docs")->body;
    EXPECT_EQ(docs.find("https://"), std::string::npos);
    EXPECT_EQ(b.get("/static/js/docs.js")->status, 200);
    // A versioned link is kept by the browser; a plain one is asked for again.
    EXPECT_EQ(b.get("/static/js/docs.js?v=1")->get_header_value("Cache-Control"),
              "public, max-age=31536000, immutable");
    // An absent header reads as an empty string, so this means no caching rule was sent.
    EXPECT_EQ(b.get("/static/js/docs.js")->get_header_value("Cache-Control"), "");
}

TEST(CloudPipeline, NoApiDescriptionAndSecureCookie) {
    // The argument starts the server in cloud mode, where the fixture above runs a desktop one.
    test::TestServer server(true);
    test::Browser b(server.port());
    for (const char* p : {"/docs", "/redoc", "/openapi.json"})
        EXPECT_EQ(b.get(p)->status, 404) << p;
    auto r = b.post_form("/settings/lang", "lang=ru");
    // The separator is part of the search, so only the cookie's attribute matches and not the word
    // inside a value.
    EXPECT_NE(r->get_header_value("Set-Cookie").find("; Secure"), std::string::npos);
    EXPECT_EQ(b.get("/start", {{"Accept", "text/html"}})->status,
              200);  // chrome without a bound tenant
}
