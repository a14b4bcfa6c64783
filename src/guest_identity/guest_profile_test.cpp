// Guest sign-in and the profile pages through the real server: the journey from the phone
// form to a signed-in profile, every form's bad input answered with the page's own status
// and message and nothing written, the form token and the session of one guest never
// working for another or on another storefront, the photo served only to its owner, the
// identity file never served, codes nowhere they must not be, and one company never
// seeing another's dealings with the same guest.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "crafted_images.h"
#include "guest_identity/store.h"
#include "site.h"
#include "sms_gateway.h"
#include "util/images.h"

namespace qm::guest_identity {
namespace {

using nlohmann::json;

// Thirty-six characters, above the 32 below which a deployment has no gateway.
const std::string kToken = "gateway-token-of-the-test-0123456789";
// The fixed code of the fixtures that use Profile::env(). Gatewayed leaves it out, and the cloud
// test sets it only to show that it does not work there.
constexpr const char* kDevCode = "424242";

// The storefront's language is the guest's own choice (a cookie), English here.
void english(test::Browser& b) {
    b.cookies["quillmar_guest_lang"] = "en";
}

// A request that got no answer reads as an empty location, so a comparison fails instead of
// dereferencing a null result.
std::string location(const httplib::Result& r) {
    return r ? r->get_header_value("Location") : "";
}

// Takes the text between "name=" and the next "&" or the end, without decoding it: from
// "?challenge=ab&return_to=/x", the challenge is "ab". A missing name gives an empty string.
std::string query_value(const std::string& url, const std::string& name) {
    const auto at = url.find(name + "=");
    if (at == std::string::npos) return "";
    const auto end = url.find('&', at);
    return url.substr(at + name.size() + 1,
                      end == std::string::npos ? std::string::npos : end - at - name.size() - 1);
}

// Cuts the 64 characters after the hidden field's opening quote, the length the tests expect of a
// form token. A page without the field gives an empty string.
std::string csrf_in(const httplib::Result& r) {
    const std::string mark = "name=\"csrf\" value=\"";
    const auto at = r ? r->body.find(mark) : std::string::npos;
    return at == std::string::npos ? "" : r->body.substr(at + mark.size(), 64);
}

// One server with a published storefront "shop" and guest accounts switched on. The guests live in
// the identity store, reached through identity(), while reservations and settings are in the
// company's own file, reached through site->shop(). Derived fixtures change the deployment by
// overriding env().
struct Profile : ::testing::Test {
    std::unique_ptr<test::SignedInSite> site;

    // Called from SetUp() and not from a constructor, so a derived fixture's override takes
    // effect.
    virtual app::Env env() const {
        return {{"QUILLMAR_GUEST_ACCOUNTS", "1"},
                {"QUILLMAR_GUEST_OTP_TEST_CODE", kDevCode},
                {"QUILLMAR_SMS_GATEWAY_TOKEN", kToken}};
    }
    void SetUp() override {
        // No staff users are created, since these tests act as guests.
        site = std::make_unique<test::SignedInSite>(std::vector<test::SiteUser>{},
                                                    test::TestServer::Setup{}, env());
        auto c = site->shop();
        c.run("INSERT OR REPLACE INTO app_setting(key, value) VALUES('guest_enabled', '1')");
        c.run("INSERT OR REPLACE INTO app_setting(key, value) VALUES('guest_slug', 'shop')");
    }
    int port() const { return site->port(); }
    // Each call opens a new connection from the running server's configuration, so the tests look
    // at the same store the server writes.
    storage::Db identity() { return Store(settings_of(site->server().app().config())).connect(); }
    // No row or a NULL gives -1, which no real count can equal.
    int64_t count(const std::string& sql) { return identity().scalar_i64(sql).value_or(-1); }

    // Signs `b` in with `phone` through the three forms; the answer of the verify.
    httplib::Result sign_in(test::Browser& b, const std::string& phone,
                            const std::string& code = kDevCode, const std::string& ret = "") {
        // The browser keeps the cookie set by this answer, and the verify form needs it along with
        // the challenge id.
        auto r =
            b.post_form("/g/shop/auth/start", test::form({{"phone", phone}, {"return_to", ret}}));
        // A refused start is returned as it is, so a test that expects the 303 of the verify sees
        // the refusal instead.
        if (!r || r->status != 303) return r;
        const std::string challenge = query_value(location(r), "challenge");
        return b.post_form(
            "/g/shop/auth/verify",
            test::form({{"challenge_id", challenge}, {"code", code}, {"return_to", ret}}));
    }
    // Fetches the profile page anew, so the token belongs to whatever session the browser holds
    // now. Signed out, it is empty.
    std::string csrf(test::Browser& b) { return csrf_in(b.get("/g/shop/profile")); }
};

// Follows one guest from the phone form to the profile and out again, looking at the cookies and
// the stored rows on the way. Two short sign-ins in between cover the return path.
TEST_F(Profile, AGuestSignsInWithAPhoneAndComesBackWhereTheyWere) {
    test::Browser g(port());
    english(g);
    auto page = g.get("/g/shop/profile");
    ASSERT_EQ(page->status, 200) << page->body;
    EXPECT_EQ(page->get_header_value("Cache-Control"), "no-store");
    EXPECT_EQ(page->get_header_value("Referrer-Policy"), "same-origin");
    EXPECT_TRUE(test::has(page, "action=\"/g/shop/auth/start\""));
    // The menu links to the profile once accounts are on.
    EXPECT_TRUE(test::has(g.get("/g/shop"), "href=\"/g/shop/profile\""));

    auto start =
        g.post_form("/g/shop/auth/start",
                    test::form({{"phone", "+993 61 23 45 67"}, {"return_to", "/g/shop/about"}}));
    ASSERT_EQ(start->status, 303) << start->body;
    const std::string challenge = query_value(location(start), "challenge");
    // The id travels in the redirect's query, so the code page and the later forms take it from
    // there.
    EXPECT_EQ(challenge.size(), 32u);
    EXPECT_EQ(query_value(location(start), "return_to"), "/g/shop/about");
    const std::string cookie = start->get_header_value("Set-Cookie");
    EXPECT_NE(cookie.find("quillmar_guest_otp="), std::string::npos);
    // The semicolon is part of the match, so a longer path would fail. The challenge cookie is
    // confined to this storefront, unlike the identity cookie further down.
    EXPECT_NE(cookie.find("Path=/g/shop;"), std::string::npos);
    // 300 seconds are five minutes.
    EXPECT_NE(cookie.find("Max-Age=300"), std::string::npos);
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    // This site is served over plain HTTP, where a Secure cookie would not come back. The cloud
    // test expects the attribute.
    EXPECT_EQ(cookie.find("Secure"), std::string::npos);

    page = g.get(location(start));
    // The page shows the country code and the last four digits; the check two lines below makes
    // sure that the full number is not there as well.
    EXPECT_TRUE(test::has(page, "+993 •• •• 4567"));
    EXPECT_TRUE(test::has(page, kDevCode));  // the development code, shown on a desktop only
    EXPECT_FALSE(test::has(page, "61234567"));

    // Another browser cannot use the challenge, even with the right code.
    test::Browser other(port());
    english(other);
    auto stolen = other.post_form("/g/shop/auth/verify",
                                  test::form({{"challenge_id", challenge}, {"code", kDevCode}}));
    EXPECT_EQ(stolen->status, 400);
    EXPECT_TRUE(test::has(stolen, "That code is incorrect."));
    // A try without the challenge's cookie is not counted, so a stranger who learns the id cannot
    // use up the guest's attempts.
    EXPECT_EQ(count("SELECT attempts FROM guest_otp_challenge"), 0);

    // From the right browser a wrong code is refused too, but the challenge stays open and the
    // right code below still works.
    auto wrong = g.post_form("/g/shop/auth/verify",
                             test::form({{"challenge_id", challenge}, {"code", "111111"}}));
    EXPECT_EQ(wrong->status, 400);
    EXPECT_TRUE(test::has(wrong, "That code is incorrect."));
    EXPECT_TRUE(test::has(wrong, "+993 •• •• 4567"));  // the challenge is still shown
    auto in = g.post_form("/g/shop/auth/verify", test::form({{"challenge_id", challenge},
                                                             {"code", kDevCode},
                                                             {"return_to", "/g/shop/about"}}));
    ASSERT_EQ(in->status, 303) << in->body;
    EXPECT_EQ(location(in), "/g/shop/about");
    // The verify answer sets two cookies in separate headers, so they are gathered here; reading
    // the header by name would give just one.
    std::string set;
    for (const auto& [k, v] : in->headers)
        if (k == "Set-Cookie") set += v + "\n";
    EXPECT_NE(set.find("quillmar_guest_identity="), std::string::npos);
    // The wider path lets one sign-in serve the storefronts under /g.
    EXPECT_NE(set.find("Path=/g;"), std::string::npos);
    // 30 days of 86400 seconds.
    EXPECT_NE(set.find("Max-Age=2592000"), std::string::npos);
    // The spent challenge cookie is cleared with the path it was set with; with another path the
    // browser would keep it.
    EXPECT_NE(set.find("quillmar_guest_otp=; Path=/g/shop; Max-Age=0"), std::string::npos);

    page = g.get("/g/shop/profile");
    EXPECT_TRUE(test::has(page, "action=\"/g/shop/auth/logout\""));
    EXPECT_EQ(csrf_in(page).size(), 64u);
    // The number was typed with spaces and is stored without them.
    EXPECT_EQ(count("SELECT COUNT(*) FROM guest_customer WHERE phone_e164 = '+99361234567'"), 1);

    // Return paths outside the storefront come back to it; none at all to the profile.
    test::Browser h(port());
    english(h);
    // A path that begins with two slashes would be read by a browser as another host.
    EXPECT_EQ(location(sign_in(h, "+99362000001", kDevCode, "//evil.example/g/shop")), "/g/shop");
    test::Browser k(port());
    english(k);
    EXPECT_EQ(location(sign_in(k, "+99362000002")), "/g/shop/profile");

    // Sign-out revokes the session and drops the cookie; the old token is worth nothing.
    const std::string token = g.cookies["quillmar_guest_identity"];
    // The token was copied out before this request, because the sign-out empties the browser's
    // cookie.
    auto out = g.post_form("/g/shop/auth/logout", test::form({{"csrf", csrf(g)}}));
    EXPECT_EQ(out->status, 303);
    EXPECT_EQ(location(out), "/g/shop");
    EXPECT_NE(
        out->get_header_value("Set-Cookie").find("quillmar_guest_identity=; Path=/g; Max-Age=0"),
        std::string::npos);
    // The cleared cookie alone would make the first browser look signed out. A new browser sending
    // the old token shows that the server itself ended the session.
    test::Browser replay(port());
    english(replay);
    replay.cookies["quillmar_guest_identity"] = token;
    EXPECT_TRUE(test::has(replay.get("/g/shop/profile"), "action=\"/g/shop/auth/start\""));
    // The session row stays and is marked, not deleted.
    EXPECT_EQ(count("SELECT COUNT(*) FROM guest_session WHERE revoked_at IS NOT NULL"), 1);
}

// Goes through the start, verify and resend forms with bad input, and counts rows in between to
// show that a refusal leaves no trace.
TEST_F(Profile, TheSignInFormsRefuseBadInputWithTheirOwnStatusAndWriteNothing) {
    test::Browser g(port());
    english(g);
    struct Case {
        std::string phone;
        int status;
        std::string text;
    };
    // The second entry has the eight digits of a local number but not a mobile beginning. The
    // fourth is one digit short after the country code, and the last is two digits too long.
    const Case phones[] = {
        {"", 400, "Enter a valid Turkmenistan mobile number."},
        {"12345678", 400, "Enter a valid Turkmenistan mobile number."},
        {"+7 912 345 67 89", 400, "Enter a valid Turkmenistan mobile number."},
        {"+993 61 23 45 6", 400, "Enter a valid Turkmenistan mobile number."},
        {"phone", 400, "Enter a valid Turkmenistan mobile number."},
        {"+993 61 23 45 67 89", 400, "Enter a valid Turkmenistan mobile number."},
    };
    for (const auto& c : phones) {
        auto r = g.post_form("/g/shop/auth/start", test::form({{"phone", c.phone}}));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status) << c.phone;
        EXPECT_TRUE(test::has(r, c.text)) << c.phone;
    }
    // This also means that the minute's wait below begins with the first accepted request, not
    // with a refused one.
    EXPECT_EQ(count("SELECT COUNT(*) FROM guest_otp_challenge"), 0);
    // A second code within the minute: 429 with the seconds to wait.
    ASSERT_EQ(g.post_form("/g/shop/auth/start", "phone=61234567")->status, 303);
    auto soon = g.post_form("/g/shop/auth/start", "phone=61234567");
    EXPECT_EQ(soon->status, 429);
    EXPECT_TRUE(test::has(soon, "Wait a moment before requesting another code."));
    const int retry = std::stoi(soon->get_header_value("Retry-After"));
    // The wait is 60 seconds, and one of them may pass between the two requests.
    EXPECT_TRUE(retry >= 59 && retry <= 60) << retry;
    const std::string challenge =
        identity().scalar_text("SELECT id FROM guest_otp_challenge").value();
    // Codes of the wrong shape, unknown or ended challenges.
    for (const char* code : {"", "12345", "1234567", "12a456", "abcdef"}) {
        auto r = g.post_form("/g/shop/auth/verify",
                             test::form({{"challenge_id", challenge}, {"code", code}}));
        EXPECT_EQ(r->status, 400) << code;
        EXPECT_TRUE(test::has(r, "That code is incorrect.")) << code;
    }
    // The five malformed codes above were not counted. Five counted ones would already have locked
    // the challenge, as the brute force test shows.
    EXPECT_EQ(count("SELECT attempts FROM guest_otp_challenge"), 0);
    // An id of the right shape that matches nothing, one of the wrong shape and an empty one all
    // get the same status.
    for (const std::string& id : {std::string(32, 'f'), std::string("x"), std::string()})
        EXPECT_EQ(g.post_form("/g/shop/auth/verify",
                              test::form({{"challenge_id", id}, {"code", kDevCode}}))
                      ->status,
                  400);
    auto resend =
        g.post_form("/g/shop/auth/resend", test::form({{"challenge_id", std::string(32, 'f')}}));
    EXPECT_EQ(resend->status, 400);
    // An unknown challenge is answered like an expired one.
    EXPECT_TRUE(test::has(resend, "That code expired. Request a new one."));
    // Expired: the challenge ends and the page no longer shows it.
    identity().run("UPDATE guest_otp_challenge SET expires_at = datetime('now', '-1 seconds')");
    // The expiry was moved into the past in the store instead of waiting. The browser and the code
    // are both right, so the age of the challenge is the one reason left to refuse.
    auto late = g.post_form("/g/shop/auth/verify",
                            test::form({{"challenge_id", challenge}, {"code", kDevCode}}));
    EXPECT_EQ(late->status, 400);
    EXPECT_TRUE(test::has(late, "That code expired. Request a new one."));
    EXPECT_EQ(count("SELECT COUNT(*) FROM guest_customer"), 0);
    // The text of a message holds the code, so it must be gone from the outbox once the challenge
    // has ended.
    EXPECT_EQ(count("SELECT COUNT(*) FROM guest_sms_outbox WHERE body <> ''"), 0);
    // An unknown storefront, and forms posted twice over.
    EXPECT_TRUE(test::answers(g.post_form("/g/nobody/auth/start", "phone=61234567"), 404,
                              "unknown tenant"));
    // A field sent twice is refused, instead of one of the two numbers being picked.
    EXPECT_EQ(g.post_form("/g/shop/auth/start", "phone=61234567&phone=62000000")->status, 400);
}

// Sends well-formed wrong codes until the page reports the lock, then shows that even the right
// code comes too late.
TEST_F(Profile, BruteForceOfACodeHitsTheLockWithinFiveTries) {
    test::Browser g(port());
    english(g);
    ASSERT_EQ(g.post_form("/g/shop/auth/start", "phone=61234567")->status, 303);
    const std::string challenge =
        identity().scalar_text("SELECT id FROM guest_otp_challenge").value();
    int tried = 0;
    std::string last;
    // Twenty is just a bound for a lock that never comes. The codes run from 000000 upward and
    // stay far from the right one.
    for (int code = 0; code < 20; ++code) {
        char buf[16];
        // Padded to six digits, because a shorter code would be refused for its shape and not
        // counted as an attempt.
        std::snprintf(buf, sizeof buf, "%06d", code % 1000000);
        auto r = g.post_form("/g/shop/auth/verify",
                             test::form({{"challenge_id", challenge}, {"code", buf}}));
        ++tried;
        last = r->body;
        if (test::has(r, "No attempts remain.")) break;
    }
    // The request whose answer first reports the lock is counted too, so the fifth wrong code is
    // the one that closes the challenge.
    EXPECT_EQ(tried, 5);
    // The right code after the lock signs nobody in.
    auto r = g.post_form("/g/shop/auth/verify",
                         test::form({{"challenge_id", challenge}, {"code", kDevCode}}));
    EXPECT_EQ(r->status, 400);
    // Neither the wrong codes nor the late right one created a guest.
    EXPECT_EQ(count("SELECT COUNT(*) FROM guest_customer"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM guest_session"), 0);
}

// First a table of bad forms that must leave the account untouched, then one sound form to show
// how values are normalised, then the limit on addresses and the choice of the default.
TEST_F(Profile, EveryChangeIsRefusedWithThePagesMessageAndNothingWritten) {
    test::Browser g(port());
    english(g);
    ASSERT_EQ(sign_in(g, "61234567")->status, 303);
    // One token serves all the forms below, since it stays valid while the session does.
    const std::string token = csrf(g);
    ASSERT_EQ(token.size(), 64u);
    struct Case {
        std::string what, path;
        std::vector<std::pair<std::string, std::string>> fields;
        int status;
        std::string text;
    };
    // The date is taken 36 hours ahead in UTC. That is later than today in any time zone up to 12
    // hours ahead of UTC, so the result does not depend on which of those the server uses.
    const std::string tomorrow = [] {
        const auto t = std::chrono::system_clock::now() + std::chrono::hours(36);
        return time_text(std::chrono::floor<std::chrono::seconds>(t)).substr(0, 10);
    }();
    // Several entries sit right at a limit: 1899-12-31 is the last day before 1900, and 2001 was
    // not a leap year. A latitude without a longitude is refused, and 1e999 is too large for a
    // double. The last entry expects 404, because its form is sound and only the address is
    // missing.
    const std::vector<Case> cases = {
        {"blank name", "/g/shop/profile", {{"display_name", "   "}}, 400, "Enter your name."},
        {"no at sign",
         "/g/shop/profile",
         {{"display_name", "A"}, {"email", "a.example.com"}},
         400,
         "Enter a valid email address."},
        {"no dot",
         "/g/shop/profile",
         {{"display_name", "A"}, {"email", "a@example"}},
         400,
         "Enter a valid email address."},
        {"two at signs",
         "/g/shop/profile",
         {{"display_name", "A"}, {"email", "a@b@c.tm"}},
         400,
         "Enter a valid email address."},
        {"a space",
         "/g/shop/profile",
         {{"display_name", "A"}, {"email", "a b@c.tm"}},
         400,
         "Enter a valid email address."},
        {"tomorrow",
         "/g/shop/profile",
         {{"display_name", "A"}, {"birthday", tomorrow}},
         400,
         "Enter a valid birthday"},
        {"before 1900",
         "/g/shop/profile",
         {{"display_name", "A"}, {"birthday", "1899-12-31"}},
         400,
         "Enter a valid birthday"},
        {"no such day",
         "/g/shop/profile",
         {{"display_name", "A"}, {"birthday", "2001-02-29"}},
         400,
         "Enter a valid birthday"},
        {"not a date",
         "/g/shop/profile",
         {{"display_name", "A"}, {"birthday", "01.02.2001"}},
         400,
         "Enter a valid birthday"},
        {"no label",
         "/g/shop/profile/addresses",
         {{"label", " "}, {"address", "Main street 1"}},
         400,
         "Enter a label and an address"},
        {"short address",
         "/g/shop/profile/addresses",
         {{"label", "Home"}, {"address", "abc"}},
         400,
         "Enter a label and an address"},
        {"latitude alone",
         "/g/shop/profile/addresses",
         {{"label", "Home"}, {"address", "Main street 1"}, {"latitude", "37.9"}},
         400,
         "Enter a label and an address"},
        {"latitude 91",
         "/g/shop/profile/addresses",
         {{"label", "Home"}, {"address", "Main street 1"}, {"latitude", "91"}, {"longitude", "58"}},
         400,
         "Enter a label and an address"},
        {"longitude words",
         "/g/shop/profile/addresses",
         {{"label", "Home"},
          {"address", "Main street 1"},
          {"latitude", "37"},
          {"longitude", "east"}},
         400,
         "Enter a label and an address"},
        {"infinite",
         "/g/shop/profile/addresses",
         {{"label", "Home"},
          {"address", "Main street 1"},
          {"latitude", "1e999"},
          {"longitude", "1"}},
         400,
         "Enter a label and an address"},
        {"no such address", "/g/shop/profile/addresses/999/delete", {}, 404, "address not found"},
    };
    for (const auto& c : cases) {
        auto fields = c.fields;
        // Each form carries a valid token, so the refusal comes from the field under test and not
        // from the token.
        fields.emplace_back("csrf", token);
        auto r = g.post_form(c.path, test::form(fields));
        ASSERT_TRUE(r) << c.what;
        // The start of the page is enough to tell what went wrong.
        EXPECT_EQ(r->status, c.status) << c.what << ": " << r->body.substr(0, 300);
        EXPECT_TRUE(test::has(r, c.text)) << c.what;
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM guest_saved_address"), 0);
    // A new account has an empty name and no email or birthday, so a value in any of the three
    // would mean that a refused form was partly saved.
    EXPECT_EQ(count("SELECT COUNT(*) FROM guest_customer WHERE display_name <> '' OR email IS "
                    "NOT NULL OR birthday IS NOT NULL"),
              0);

    // What is sound is kept as the page shows it.
    auto ok = g.post_form("/g/shop/profile", test::form({{"display_name", "  Aýna    Berdiýewa "},
                                                         {"email", " Ayna@Example.TM "},
                                                         {"birthday", "1990-05-01"},
                                                         {"csrf", token}}));
    EXPECT_EQ(ok->status, 303);
    EXPECT_EQ(location(ok), "/g/shop/profile?saved=profile");
    // The run of four spaces inside the name becomes one and the outer ones go, the email is
    // trimmed and put in lower case, and the birthday is kept as sent.
    EXPECT_EQ(identity().scalar_text("SELECT display_name || '|' || email || '|' || birthday FROM "
                                     "guest_customer"),
              "Aýna Berdiýewa|ayna@example.tm|1990-05-01");
    EXPECT_TRUE(test::has(g.get("/g/shop/profile?saved=profile"), "Your changes were saved."));

    // Twelve addresses, the first the default; the thirteenth is refused with 409.
    for (int i = 1; i <= 12; ++i) {
        // Just the second address has coordinates. The others send both fields empty, which is
        // accepted as no position, unlike the lone latitude in the table above.
        auto r = g.post_form("/g/shop/profile/addresses",
                             test::form({{"label", "Place " + std::to_string(i)},
                                         {"address", "Magtymguly avenue " + std::to_string(i)},
                                         {"latitude", i == 2 ? "37.95" : ""},
                                         {"longitude", i == 2 ? "58.38" : ""},
                                         {"csrf", token}}));
        ASSERT_EQ(r->status, 303) << i << r->body.substr(0, 300);
    }
    auto full =
        g.post_form("/g/shop/profile/addresses",
                    test::form({{"label", "13"}, {"address", "One too many"}, {"csrf", token}}));
    EXPECT_EQ(full->status, 409);
    EXPECT_TRUE(test::has(full, "You can save up to 12 addresses."));
    EXPECT_EQ(count("SELECT COUNT(*) FROM guest_saved_address"), 12);
    // The query returns an id and not a count: address 1, the first one saved.
    EXPECT_EQ(count("SELECT id FROM guest_saved_address WHERE is_default = 1"), 1);
    // Deleting the default promotes the oldest remaining address.
    g.post_form("/g/shop/profile/addresses/1/delete", test::form({{"csrf", token}}));
    EXPECT_EQ(count("SELECT id FROM guest_saved_address WHERE is_default = 1"), 2);
    // The line above reads a single row and would miss a second default, so the number of defaults
    // is checked as well.
    EXPECT_EQ(count("SELECT COUNT(*) FROM guest_saved_address WHERE is_default = 1"), 1);
}

// Two signed-in guests and one visitor try each other's tokens, addresses and photo. In each
// refused request everything else is valid, so the status shows which rule stopped it.
TEST_F(Profile, OneGuestsSessionTokenAndPhotoNeverServeAnother) {
    // Each browser has its own cookies and therefore its own session.
    test::Browser a(port()), b(port()), nobody(port());
    for (test::Browser* x : {&a, &b, &nobody})
        english(*x);
    ASSERT_EQ(sign_in(a, "61234567")->status, 303);
    ASSERT_EQ(sign_in(b, "62345678")->status, 303);
    const std::string token_a = csrf(a), token_b = csrf(b);
    ASSERT_NE(token_a, token_b);
    // B's form token with A's session, a token of another storefront, none at all.
    auto r = a.post_form("/g/shop/profile", test::form({{"display_name", "X"}, {"csrf", token_b}}));
    // The session is valid and so is the token, but the two do not belong together.
    EXPECT_EQ(r->status, 403);
    EXPECT_TRUE(test::has(r, "invalid_guest_csrf"));
    // The token is right for this session but was issued on the storefront "shop".
    r = a.post_form("/g/other/profile", test::form({{"display_name", "X"}, {"csrf", token_a}}));
    EXPECT_EQ(r->status, 403);
    r = a.post_form("/g/shop/profile", test::form({{"display_name", "X"}}));
    EXPECT_EQ(r->status, 403);
    r = nobody.post_form("/g/shop/profile", test::form({{"display_name", "X"}, {"csrf", token_a}}));
    // Without a session the answer is 401 even though the token is a real one, and it names the
    // page where the visitor can sign in.
    EXPECT_EQ(r->status, 401);
    EXPECT_TRUE(test::has(r, "guest_sign_in_required"));
    EXPECT_TRUE(test::has(r, "/g/shop/profile"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM guest_customer WHERE display_name = 'X'"), 0);

    // A's address cannot be deleted by B.
    a.post_form("/g/shop/profile/addresses",
                test::form({{"label", "Home"}, {"address", "Main street 1"}, {"csrf", token_a}}));
    // The token is B's own, so ownership alone decides. The answer is the same 404 as for an
    // address that does not exist, and so does not tell B that it does.
    r = b.post_form("/g/shop/profile/addresses/1/delete", test::form({{"csrf", token_b}}));
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(count("SELECT COUNT(*) FROM guest_saved_address"), 1);

    // The photo: prepared to a 512 × 512 WebP, served to its owner only.
    const std::string png = test::flat_png(900, 600);
    // Posts the photo as multipart through the plain HTTP client, which does not know the
    // browser's cookies, so they are joined into one header here, as in "a=1; b=2".
    auto upload = [&](test::Browser& who, const std::string& bytes, const std::string& token) {
        httplib::MultipartFormDataItems items = {{"csrf", token, "", ""},
                                                 {"image", bytes, "me.png", "image/png"}};
        httplib::Headers h;
        std::string cookie;
        for (const auto& [k, v] : who.cookies)
            cookie += (cookie.empty() ? "" : "; ") + k + "=" + v;
        h.emplace("Cookie", cookie);
        return who.client().Post("/g/shop/profile/avatar", h, items);
    };
    r = upload(a, png, token_a);
    ASSERT_EQ(r->status, 303) << r->body.substr(0, 300);
    auto mine = a.get("/g/shop/profile/avatar");
    ASSERT_EQ(mine->status, 200);
    EXPECT_EQ(mine->get_header_value("Content-Type"), "image/webp");
    // The owner's browser may keep a copy but has to ask before using it again, which is what the
    // ETag and the 304 below are for.
    EXPECT_EQ(mine->get_header_value("Cache-Control"), "private, no-cache");
    EXPECT_EQ(mine->get_header_value("X-Content-Type-Options"), "nosniff");
    const auto size = util::image_size(mine->body);
    // The result is either a size or a failure, and std::get would throw on the latter.
    ASSERT_TRUE(std::holds_alternative<util::ImageSize>(size));
    // The source was 900 × 600, so the square shows that the photo was reworked and not stored as
    // sent.
    EXPECT_EQ(std::get<util::ImageSize>(size).width, 512);
    EXPECT_EQ(std::get<util::ImageSize>(size).height, 512);
    const std::string etag = mine->get_header_value("ETag");
    EXPECT_EQ(a.get("/g/shop/profile/avatar", {{"If-None-Match", etag}})->status, 304);
    // B is signed in and is told that there is no photo, while a visitor without a session is
    // asked to sign in.
    EXPECT_TRUE(test::answers(b.get("/g/shop/profile/avatar"), 404, "avatar not found"));
    EXPECT_EQ(nobody.get("/g/shop/profile/avatar")->status, 401);
    // Not an image, a crafted one, one byte over 5 MiB: refused, the photo kept.
    r = upload(a, "GIF89a not really", token_a);
    EXPECT_EQ(r->status, 400);
    EXPECT_TRUE(test::has(r, "That image could not be read."));
    // Each crafted file is sent on its own, so a failure names the one that was let through.
    for (const auto& bad : test::crafted_images())
        EXPECT_EQ(upload(a, bad.bytes, token_a)->status, 400) << bad.what;
    // 5 × 1024 × 1024 is 5242880, and this is one byte more. The bytes are not an image either, so
    // the 413 shows that the size is judged before the content.
    r = upload(a, std::string(5242881, 'x'), token_a);
    EXPECT_EQ(r->status, 413);
    EXPECT_TRUE(test::has(r, "The photo is too large."));
    // The same ETag as before means that none of the refused uploads replaced the photo.
    EXPECT_EQ(a.get("/g/shop/profile/avatar")->get_header_value("ETag"), etag);
    // Removing it.
    EXPECT_EQ(a.post_form("/g/shop/profile/avatar/delete", test::form({{"csrf", token_a}}))->status,
              303);
    EXPECT_EQ(a.get("/g/shop/profile/avatar")->status, 404);
}

// Asks for the two files by plain names, by paths that climb out of the static folder, and by the
// same climb in percent encoding.
TEST_F(Profile, TheIdentityFileAndTheKeyAreNeverServed) {
    test::Browser g(port());
    english(g);
    // The sign-in puts a phone number into the store, which gives the loop below something to look
    // for.
    ASSERT_EQ(sign_in(g, "61234567")->status, 303);
    for (const char* path :
         {"/guest_identity.db", "/static/../guest_identity.db", "/static/..%2fguest_identity.db",
          "/.guest_identity_secret", "/static/%2e%2e/.guest_identity_secret",
          "/data/guest_identity.db", "/g/shop/guest_identity.db", "/internal/guest-sms/outbox"}) {
        auto r = g.get(path);
        ASSERT_TRUE(r) << path;
        // Which refusal comes back does not matter here, as long as it is an error.
        EXPECT_GE(r->status, 400) << path;
        // An SQLite database file begins with this text, so it would give away a served file
        // whatever the status said.
        EXPECT_EQ(r->body.find("SQLite format"), std::string::npos) << path;
        EXPECT_EQ(r->body.find("+99361234567"), std::string::npos) << path;
    }
}

// ---- a deployment with a real gateway: random codes, sent by the simulator ------------

struct Gatewayed : Profile {
    // There is no fixed code here, so the test can learn the code only from the message.
    app::Env env() const override {
        return {{"QUILLMAR_GUEST_ACCOUNTS", "1"}, {"QUILLMAR_SMS_GATEWAY_TOKEN", kToken}};
    }
};

// Takes the real code from the gateway, then searches the pages and the error log for it, before
// and after it is used.
TEST_F(Gatewayed, TheCodeReachesOnlyTheGatewayNeverAPageOrTheLog) {
    test::Browser g(port());
    english(g);
    auto start = g.post_form("/g/shop/auth/start", "phone=61234567");
    ASSERT_EQ(start->status, 303);
    test::SmsGateway gateway(port(), kToken, "phone-1");
    // The simulator fetches the waiting message over the gateway's own routes, as a phone would.
    const auto m = gateway.deliver_one();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->destination, "+99361234567");
    // The code is the six characters after the first colon and space of the message.
    const std::string code = m->body.substr(m->body.find(": ") + 2, 6);
    auto page = g.get(location(start));
    EXPECT_FALSE(test::has(page, code));
    EXPECT_FALSE(test::has(page, "Development code"));
    // A wrong code's page does not echo what was typed either.
    const std::string challenge = query_value(location(start), "challenge");
    // Chosen so that it can never equal the random code: 999998 stands in when the code happens to
    // be 999999.
    const std::string wrong = code == "999999" ? "999998" : "999999";
    EXPECT_FALSE(test::has(g.post_form("/g/shop/auth/verify",
                                       test::form({{"challenge_id", challenge}, {"code", wrong}})),
                           wrong));
    auto in = g.post_form("/g/shop/auth/verify",
                          test::form({{"challenge_id", challenge}, {"code", code}}));
    EXPECT_EQ(in->status, 303);
    // The code has been used by now and still must not appear.
    EXPECT_FALSE(test::has(g.get("/g/shop/profile"), code));
    std::ifstream log(site->server().app().config().errors_log());
    // A log that does not exist reads as empty text, which passes the two checks below.
    const std::string text((std::istreambuf_iterator<char>(log)), {});
    EXPECT_EQ(text.find(code), std::string::npos);
    // Searching for the local digits also finds the number written with its country code.
    EXPECT_EQ(text.find("61234567"), std::string::npos);
}

// ---- an account required for orders and reservations ---------------------------------

struct Required : Profile {
    // Keeps the base deployment, with its fixed code, and adds the one setting.
    app::Env env() const override {
        app::Env e = Profile::env();
        e["QUILLMAR_GUEST_ACCOUNT_REQUIRED"] = "1";
        return e;
    }
    void SetUp() override {
        // Runs first because it creates the site whose settings are extended below.
        Profile::SetUp();
        auto c = site->shop();
        // With the shop in UTC, the UTC times made by booking() are also the shop's local times.
        for (const auto& [k, v] : std::vector<std::pair<std::string, std::string>>{
                 {"guest_reservations_enabled", "1"}, {"shop_timezone", "UTC"}})
            c.run("INSERT OR REPLACE INTO app_setting(key, value) VALUES(?, ?)", k, v);
        // A single table with four seats is enough for the bookings for two; it is tied to the
        // area by the id just inserted.
        c.run("INSERT INTO fnb_area(name, sort_order, active) VALUES('Hall', 0, 1)");
        c.run("INSERT INTO fnb_table(area_id, label, seats, sort_order) VALUES(?, 'T4', 4, 0)",
              c.last_insert_id());
    }
    // Makes a reservation that differs by n in both token and time: n = 1 gives a token ending in
    // 000000000001 and a time 25 hours ahead. Two requests are therefore never taken for a repeat
    // of each other.
    static std::string booking(int n) {
        const auto t = std::chrono::floor<std::chrono::minutes>(std::chrono::system_clock::now()) +
                       std::chrono::hours(24 + n);
        // The text has the form "2030-01-01 19:00:00", and the two pieces cut from it below give
        // "2030-01-01T19:00".
        const std::string slot = time_text(std::chrono::floor<std::chrono::seconds>(t));
        char token[40];
        std::snprintf(token, sizeof token, "%08x-0000-4000-8000-%012x", n, n);
        // The name and phone are unlike the account's, so the stored row shows which of them was
        // used.
        return json{{"reservation_token", token},
                    {"customer_name", "Typed name"},
                    {"phone", "+993 65 000000"},
                    {"party_size", 2},
                    {"requested_for", slot.substr(0, 10) + "T" + slot.substr(11, 5)}}
            .dump();
    }
    httplib::Result reserve(test::Browser& b, int n) {
        // Asking for JSON makes the answer one that the test can parse for the reservation's
        // reference.
        return b.post("/g/shop/reservations", booking(n), "application/json",
                      {{"Accept", "application/json"}});
    }
};

// Reserves once without a session and once with one, then reads both stores to see what was kept
// of the guest and where.
TEST_F(Required, AReservationWithoutASessionIsRefusedAndASignedInOneCarriesTheGuestIdOnly) {
    test::Browser g(port());
    english(g);
    auto r = reserve(g, 1);
    EXPECT_EQ(r->status, 401) << r->body;
    EXPECT_TRUE(test::has(r, "guest_sign_in_required"));
    EXPECT_TRUE(test::has(r, "/g/shop/profile"));
    // The refusal came before anything was written to the company's file.
    EXPECT_EQ(site->shop().scalar_i64("SELECT COUNT(*) FROM guest_reservation"), 0);
    ASSERT_EQ(sign_in(g, "61234567")->status, 303);
    // The account gets a name first, so that the reservation has one to take over.
    g.post_form("/g/shop/profile", test::form({{"display_name", "Aýna"}, {"csrf", csrf(g)}}));
    r = reserve(g, 2);
    ASSERT_EQ(r->status, 200) << r->body;
    const std::string id = identity().scalar_text("SELECT id FROM guest_customer").value();
    auto c = site->shop();
    // The account's name and number were stored, and the typed ones were dropped.
    EXPECT_EQ(c.scalar_text("SELECT guest_customer_id || '|' || customer_name || '|' || phone "
                            "FROM guest_reservation"),
              id + "|Aýna|+99361234567");
    // The company's file holds the opaque id and nothing else of the account.
    EXPECT_EQ(c.scalar_i64("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'guest_session%'"),
              0);
    // The profile lists it; another guest's profile does not.
    const std::string ref = json::parse(r->body)["reservation_ref"];
    EXPECT_TRUE(test::has(g.get("/g/shop/profile"), "data-reservation-ref=\"" + ref + "\""));
    test::Browser other(port());
    english(other);
    ASSERT_EQ(sign_in(other, "62345678")->status, 303);
    // The second guest has a session of their own, so a leaked reference could come only from a
    // list not limited to the guest.
    EXPECT_FALSE(test::has(other.get("/g/shop/profile"), ref));
}

// ---- cloud mode: two companies and one guest --------------------------------------------

TEST(CloudProfiles, ACompanySeesOnlyItsOwnDealingsWithAGuest) {
    // Declared before the server, so it is destroyed after it and the files outlive the process
    // that uses them.
    test::TempDir dir;
    app::Env env = test::test_env(dir.path(), true);
    env["QUILLMAR_GUEST_ACCOUNTS"] = "1";
    env["QUILLMAR_SMS_GATEWAY_TOKEN"] = kToken;
    env["QUILLMAR_GUEST_OTP_TEST_CODE"] = kDevCode;  // ignored here: the gateway brings the code
    test::TestServer server(env);
    // Both companies have the same name, so the second gets the slug "cafe-2". Each owner signs up
    // from a fresh browser.
    for (int i = 0; i < 2; ++i) {
        test::Browser owner(server.port());
        ASSERT_EQ(owner
                      .post_form("/start", test::form({{"company", "Cafe"},
                                                       {"username", "owner"},
                                                       {"password", "password1"},
                                                       {"currency", "usd"}}))
                      ->status,
                  303);
    }
    // The storefronts are switched on directly in each company's own file.
    for (const char* slug : {"cafe", "cafe-2"}) {
        auto c = storage::connect(dir.file(std::string("companies/") + slug + ".db"));
        c.run("INSERT OR REPLACE INTO app_setting(key, value) VALUES('guest_enabled', '1')");
    }
    test::Browser g(server.port());
    english(g);
    auto start = g.post_form("/g/cafe/auth/start", "phone=61234567");
    ASSERT_EQ(start->status, 303) << start->body;
    // The counterpart of the first test, where the same cookie must not be Secure.
    EXPECT_NE(start->get_header_value("Set-Cookie").find("Secure"), std::string::npos);
    test::SmsGateway gateway(server.port(), kToken, "phone-1");
    // In cloud mode the gateway routes answer plain HTTP with 426, so the simulator has to appear
    // to come through an HTTPS proxy.
    gateway.via_https_proxy = true;
    const auto m = gateway.deliver_one();
    ASSERT_TRUE(m);
    const std::string code = m->body.substr(m->body.find(": ") + 2, 6);
    // If the random code happened to equal the development code, the latter would be right, so
    // 000000 is sent in that case. One wrong try leaves the challenge open for the real code
    // below.
    EXPECT_EQ(g.post_form("/g/cafe/auth/verify",
                          test::form({{"challenge_id", query_value(location(start), "challenge")},
                                      {"code", kDevCode == code ? "000000" : kDevCode}}))
                  ->status,
              400)
        << "the development code worked in cloud mode";
    ASSERT_EQ(g.post_form("/g/cafe/auth/verify",
                          test::form({{"challenge_id", query_value(location(start), "challenge")},
                                      {"code", code}}))
                  ->status,
              303);
    // The guest signed in on one storefront, and the identity store that both companies share
    // holds the one row.
    const std::string id = Store(settings_of(server.app().config()))
                               .connect()
                               .scalar_text("SELECT id FROM guest_customer")
                               .value();
    // Each company's file holds a reservation of the same guest id.
    int n = 0;
    for (const char* slug : {"cafe", "cafe-2"}) {
        auto c = storage::connect(dir.file(std::string("companies/") + slug + ".db"));
        // Written straight into the files, so the two rows share the guest id and differ in party
        // size: 2 + 0 × 3 is 2 for the first company and 2 + 1 × 3 is 5 for the second.
        c.run(
            "INSERT INTO guest_reservation(public_token_hash, customer_name, phone, party_size, "
            "requested_for, guest_customer_id) VALUES(?, ?, '+99361234567', ?, "
            "'2030-01-01 19:00:00', ?)",
            std::string(64, char('a' + n)), std::string("Guest at ") + slug, 2 + n * 3, id);
        ++n;
    }
    // One sign-in holds on both storefronts; each lists only its own reservation.
    const auto a = g.get("/g/cafe/profile"), b = g.get("/g/cafe-2/profile");
    ASSERT_EQ(a->status, 200);
    ASSERT_EQ(b->status, 200);
    // Each row is the first in its own file, so the reference cannot tell them apart; the party
    // sizes below do.
    EXPECT_TRUE(test::has(a, "data-reservation-ref=\"R-00001\""));
    EXPECT_TRUE(test::has(a, " · 2 · "));
    EXPECT_FALSE(test::has(a, " · 5 · "));
    EXPECT_TRUE(test::has(b, " · 5 · "));
    EXPECT_FALSE(test::has(b, " · 2 · "));
    // A form token of one storefront is refused on the other.
    const std::string token = csrf_in(a);
    // The session holds on both storefronts, so it is the token alone that is refused.
    EXPECT_EQ(g.post_form("/g/cafe-2/profile", test::form({{"display_name", "X"}, {"csrf", token}}))
                  ->status,
              403);
}

// ---- accounts off --------------------------------------------------------------------

struct AccountsOff : Profile {
    // With no settings at all there are no accounts, no gateway and no fixed code.
    app::Env env() const override { return {}; }
};

// Checks that the pages still open while accounts are off, and that the forms behind them do not
// work.
TEST_F(AccountsOff, NothingIsOfferedAndEveryChangeIsRefused) {
    test::Browser g(port());
    english(g);
    auto page = g.get("/g/shop/profile");
    // The page answers normally and explains itself, so an old link to it does not end in an
    // error.
    EXPECT_EQ(page->status, 200);
    EXPECT_TRUE(test::has(page, "Sign-in is not available"));
    EXPECT_FALSE(test::has(g.get("/g/shop"), "href=\"/g/shop/profile\""));
    auto r = g.post_form("/g/shop/auth/start", "phone=61234567");
    EXPECT_EQ(r->status, 503);
    EXPECT_TRUE(test::has(r, "SMS is unavailable right now."));
    // The token is made up, yet the answer is 404 and not 403: that accounts are off is decided
    // before the form is looked at.
    EXPECT_EQ(g.post_form("/g/shop/profile", "display_name=A&csrf=x")->status, 404);
    EXPECT_EQ(g.get("/g/shop/profile/avatar")->status, 404);
}

}  // namespace
}  // namespace qm::guest_identity
