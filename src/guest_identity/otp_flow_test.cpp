// The sign-in flow over a real identity file with a clock the test moves: the phone
// rules, the spacing and hourly limit of codes, the attempt lock, the browser binding,
// expiry, sessions, form tokens, the key file and the file's mode, and what is kept of a
// code (only its keyed digest, and the message body until it ends).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "guest_identity/outbox.h"
#include "guest_identity/signin.h"
#include "testing.h"
#include "util/crypto.h"

namespace qm::guest_identity {
namespace {

using nlohmann::json;
using std::chrono::seconds;

// The one form that every accepted writing of this number is reduced to: plus sign, country code
// 993, then eight national digits. The outcomes below hang on its first digit 6 and its last four,
// 4567.
constexpr const char* kPhone = "+99361234567";

// The fixture gives each test its own directory and clock. Nothing is held open between calls, so
// whatever one step leaves for the next has to be in the files under that directory.
struct Flow : ::testing::Test {
    test::TempDir dir;
    std::chrono::sys_seconds now{seconds(1800000000)};
    Settings settings;

    // Builds a new store on each call, so a change to the settings takes effect at the next call.
    // The clock lambda captures the fixture and reads its time when asked, which is why moving the
    // time is enough to age codes and sessions.
    Store store() const {
        return Store(settings, [this] { return now; });
    }
    void SetUp() override {
        settings.data_dir = dir.path();
        settings.accounts = true;
        // Without a token, and with no development code set, request_otp stops with
        // sms_unavailable, so the other tests need one here.
        settings.gateway_token = std::string(40, 'g');
    }
    // The code of a challenge, as the gateway would read it from the outbox.
    std::string code_of(const std::string& challenge) {
        // The challenge keeps only a digest, so the message body is the one place to read the code
        // from. It takes the six characters after the first ": ", hence the message must put the
        // code there in every language tested. It gives an empty string once the body has been
        // blanked, so call it before the code is used or replaced.
        auto c = store().connect();
        const std::string body =
            c.scalar_text("SELECT body FROM guest_sms_outbox WHERE challenge_id = ?", challenge)
                .value_or("");
        const auto at = body.find(": ");
        return at == std::string::npos ? "" : body.substr(at + 2, 6);
    }
    std::string status_of(const std::string& challenge) {
        auto c = store().connect();
        return c.scalar_text("SELECT status FROM guest_otp_challenge WHERE id = ?", challenge)
            .value_or("");
    }
    // Gives the error's code, or an empty string when nothing was thrown. The retry value is
    // written only on an IdentityError; an exception of another type passes through and fails the
    // test.
    static std::string error_of(const std::function<void()>& fn, int* retry = nullptr) {
        try {
            fn();
        } catch (const IdentityError& e) {
            if (retry) *retry = e.retry_after();
            return e.code();
        }
        return "";
    }
};

TEST(GuestPhone, EveryWritingOfANumberNormalisesToOneAndOthersAreRefused) {
    // Prefixes are matched against the start of the eight national digits: 61234567 passes by 6
    // and 71234567 by 71, while 73456789 matches none of the three.
    const char* prefixes = "6,71,72";
    for (const char* ok : {"+993 61 23 45 67", "0099361234567", "99361234567", "61234567",
                           "+993-61-23-45-67", "  (+993) 6123 4567 "})
        EXPECT_EQ(normalize_turkmen_mobile(ok, prefixes), kPhone) << ok;
    EXPECT_EQ(normalize_turkmen_mobile("71234567", prefixes), "+99371234567");
    // The cases fail for different reasons: seven or nine digits instead of eight, an unlisted
    // prefix (12345678, with or without +993), another country's code, and full-width digits,
    // which do not count as digits.
    for (const char* bad : {"", "   ", "abc", "1234567", "123456789", "12345678", "+99312345678",
                            "+9936123456", "+993612345678", "+7 912 345 67 89", "73456789",
                            "+993 ６１２３４５６７", "00993 61 23 45 6"})
        EXPECT_THROW(normalize_turkmen_mobile(bad, prefixes), IdentityError) << bad;
    // The operator extends the numbering plan; prefixes that are not 1 to 4 digits count
    // for nothing, and with none left every number is refused.
    EXPECT_EQ(normalize_turkmen_mobile("12345678", "6, 12"), "+99312345678");
    EXPECT_THROW(normalize_turkmen_mobile("61234567", "x,12345,"), IdentityError);
    EXPECT_EQ(mask_phone(kPhone), "+993 •• •• 4567");
}

TEST_F(Flow, CodesAreSpacedAndCountedPerPhoneAndASupersededCodesMessageEnds) {
    // Asked for in the short form here and as kPhone later: the limits apply to the normalised
    // number, so a different writing does not get round them.
    const auto first = request_otp(store(), "61234567", "en");
    EXPECT_EQ(first.challenge_id.size(), 32u);
    EXPECT_EQ(first.browser_token.size(), 32u);
    EXPECT_EQ(first.masked_phone, "+993 •• •• 4567");
    now += seconds(30);
    int retry = 0;
    EXPECT_EQ(error_of([&] { request_otp(store(), kPhone, "en"); }, &retry), "otp_too_soon");
    // Codes for one phone are 60 seconds apart; 30 have passed, so 30 remain.
    EXPECT_EQ(retry, 30);
    // This makes 61 seconds since the first code but only 31 since the refusal. The request
    // succeeds, so a refused request does not start the wait again.
    now += seconds(31);
    const auto second = request_otp(store(), kPhone, "en");
    EXPECT_EQ(status_of(first.challenge_id), "expired");
    {
        auto c = store().connect();
        auto s = c.prepare(
            "SELECT status, body, last_error FROM guest_sms_outbox WHERE challenge_id = ?");
        s.bind(1, first.challenge_id);
        ASSERT_TRUE(s.step());
        EXPECT_EQ(s.text(0), "failed");
        // Blanking the body together with the failed status keeps the gateway from delivering a
        // code that no longer works.
        EXPECT_EQ(s.text(1), "");
        EXPECT_EQ(s.text(2), "superseded by a newer code");
    }
    // Five codes an hour: the sixth, each more than 60 s apart, is refused for an hour.
    for (int i = 0; i < 3; ++i) {
        now += seconds(61);
        request_otp(store(), kPhone, "en");
    }
    now += seconds(61);
    // Codes went out at 0, 61, 122, 183 and 244 seconds, and this is the request at 305. The wait
    // reported is a full hour, not the 3295 seconds left until the first code is an hour old.
    EXPECT_EQ(error_of([&] { request_otp(store(), kPhone, "en"); }, &retry), "otp_rate_limited");
    EXPECT_EQ(retry, 3600);
    // Another phone is counted on its own.
    EXPECT_NO_THROW(request_otp(store(), "+993 71 00 00 01", "en"));
    // An hour after the first, one slot is free again.
    now = now + seconds(3600 - 5 * 61 + 1);
    // The clock stood at 305 seconds and moved on by 3600 - 305 + 1, so it is now 3601 seconds
    // after the first code, which has dropped out of the hour and leaves four counted.
    EXPECT_NO_THROW(request_otp(store(), kPhone, "en"));
    (void)second;
}

TEST_F(Flow, FiveWrongCodesLockTheChallengeAndTheRightOneNoLongerWorks) {
    const auto s = request_otp(store(), kPhone, "ru");
    const std::string right = code_of(s.challenge_id);
    ASSERT_EQ(right.size(), 6u);
    // The code is random and could be 000000 itself, in which case the wrong one has to be
    // something else.
    const std::string wrong = right == "000000" ? "000001" : "000000";
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(
            error_of([&] { verify_otp(store(), s.challenge_id, wrong, "ru", s.browser_token); }),
            "otp_invalid");
    // The fifth wrong try is the one that locks, and it alone answers otp_locked. Later tries,
    // even with the right code, get the same otp_invalid as a wrong code.
    EXPECT_EQ(error_of([&] { verify_otp(store(), s.challenge_id, wrong, "ru", s.browser_token); }),
              "otp_locked");
    EXPECT_EQ(error_of([&] { verify_otp(store(), s.challenge_id, right, "ru", s.browser_token); }),
              "otp_invalid");
    EXPECT_EQ(status_of(s.challenge_id), "locked");
    auto c = store().connect();
    // Joins three columns to check them in one go; the expected text begins with the bar because
    // the body is empty.
    EXPECT_EQ(c.scalar_text("SELECT body || '|' || status || '|' || last_error FROM "
                            "guest_sms_outbox WHERE challenge_id = ?",
                            s.challenge_id),
              "|failed|verification attempts exhausted");
    // Asking for a code and failing to confirm it must leave no account behind.
    EXPECT_EQ(c.scalar_i64("SELECT COUNT(*) FROM guest_customer"), 0);
}

TEST_F(Flow, TheCodeWorksOnlyInTheBrowserThatAskedAndOnlyWithinItsLifetime) {
    const auto s = request_otp(store(), kPhone, "en");
    const std::string code = code_of(s.challenge_id);
    // 24 bytes make 32 base64url characters, the length of a real browser token, so this one is
    // refused for its value and not for its shape.
    const std::string other = util::base64url_encode(util::random_bytes(24));
    // Another browser: refused, and the attempt is not counted.
    for (const std::string& token : {other, std::string(), std::string("short")})
        EXPECT_EQ(error_of([&] { verify_otp(store(), s.challenge_id, code, "en", token); }),
                  "otp_invalid");
    {
        auto c = store().connect();
        // Were these tries counted, another browser could use up all five and lock out the one
        // that asked.
        EXPECT_EQ(
            c.scalar_i64("SELECT attempts FROM guest_otp_challenge WHERE id = ?", s.challenge_id),
            0);
    }
    // Wrong shapes of a code are refused before anything is read.
    for (const char* bad : {"12345", "1234567", "12a456", "", "١٢٣٤٥٦"})
        EXPECT_EQ(
            error_of([&] { verify_otp(store(), s.challenge_id, bad, "en", s.browser_token); }),
            "otp_invalid")
            << bad;
    // The clock has not moved since the request, so this lands exactly on the end of the lifetime,
    // and that instant already counts as expired.
    now += seconds(kOtpTtlSeconds);
    EXPECT_EQ(error_of([&] { verify_otp(store(), s.challenge_id, code, "en", s.browser_token); }),
              "otp_expired");
    EXPECT_EQ(status_of(s.challenge_id), "expired");
    // A resend does not revive an expired challenge.
    EXPECT_EQ(error_of([&] { resend_otp(store(), s.challenge_id, "en", s.browser_token); }),
              "otp_expired");
}

TEST_F(Flow, ASignInMakesOneAccountPerPhoneAndSessionsAreDigestsThatDoNotGrow) {
    // The code is read while the arguments are evaluated, before verify_otp runs and blanks the
    // body.
    auto sign_in = [&](const std::string& lang) {
        const auto s = request_otp(store(), kPhone, lang);
        return verify_otp(store(), s.challenge_id, code_of(s.challenge_id), lang, s.browser_token);
    };
    const SignedIn first = sign_in("en");
    EXPECT_EQ(first.session_token.size(), 43u);
    EXPECT_EQ(first.customer["phone_e164"], kPhone);
    EXPECT_EQ(first.customer["phone_last4"], "4567");
    EXPECT_FALSE(first.customer.contains("avatar_webp"));
    // Clears the 60-second spacing between two codes for one phone.
    now += seconds(61);
    const SignedIn second = sign_in("ru");
    // The second sign-in finds the account by its phone number and keeps the id, but the language
    // follows the latest sign-in.
    EXPECT_EQ(second.customer["id"], first.customer["id"]);
    EXPECT_EQ(second.customer["language"], "ru");
    auto c = store().connect();
    EXPECT_EQ(c.scalar_i64("SELECT COUNT(*) FROM guest_customer"), 1);
    // Neither the session token nor the code is stored; the bodies are blank once used.
    EXPECT_EQ(c.scalar_i64("SELECT COUNT(*) FROM guest_session WHERE token_hash = ?",
                           first.session_token),
              0);
    EXPECT_EQ(c.scalar_i64("SELECT COUNT(*) FROM guest_sms_outbox WHERE body <> ''"), 0);
    // The lowest id is the first sign-in's session. Its expiry is noted now to be compared after
    // the session has been used a day later: use must not prolong it.
    const std::string expires =
        c.scalar_text("SELECT expires_at FROM guest_session ORDER BY id LIMIT 1").value();
    now += seconds(86400);
    ASSERT_TRUE(customer_for_session(store(), first.session_token));
    EXPECT_EQ(c.scalar_text("SELECT expires_at FROM guest_session ORDER BY id LIMIT 1"), expires);
    // 31 characters is no token; a revoked one signs nobody in, the other browser stays in.
    EXPECT_FALSE(customer_for_session(store(), first.session_token.substr(0, 31)));
    revoke_session(store(), first.session_token);
    EXPECT_FALSE(customer_for_session(store(), first.session_token));
    EXPECT_TRUE(customer_for_session(store(), second.session_token));
    // With the day added above, the second session is now older than the cookie's maximum age, so
    // it ends without having been revoked.
    now += seconds(kIdentityCookieMaxAge);
    EXPECT_FALSE(customer_for_session(store(), second.session_token));
}

TEST_F(Flow, FormTokensBelongToOneSessionAndOneStorefront) {
    // Neither string was ever issued as a session, yet tokens are made and checked for them: the
    // form token is derived from the session string and the storefront, without needing a session
    // row.
    const std::string a(43, 'a'), b(43, 'b');
    const std::string t = csrf_token(store(), a, "cafe");
    EXPECT_EQ(t.size(), 64u);
    EXPECT_TRUE(csrf_valid(store(), a, "cafe", t));
    EXPECT_FALSE(csrf_valid(store(), a, "cafe-2", t));
    EXPECT_FALSE(csrf_valid(store(), b, "cafe", t));
    EXPECT_FALSE(csrf_valid(store(), a, "cafe", ""));
    EXPECT_EQ(csrf_token(store(), "short", "cafe"), "");
    // A session string that is too short yields an empty token, and an empty token must not pass
    // by being equal to that.
    EXPECT_FALSE(csrf_valid(store(), "short", "cafe", ""));
}

TEST_F(Flow, TheKeyFileAndTheIdentityFileAreTheOwnersAlone) {
    const auto k1 = store().key();
    EXPECT_EQ(k1.size(), 32u);
    const std::string file = dir.file(kSecretFile);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A second store reads the same key back from the file. Were it drawn anew each time, digests
    // made by one store would not match in the next.
    EXPECT_EQ(store().key(), k1);
    // A blank file is filled again, never used as an empty key.
    { std::ofstream(file, std::ios::trunc) << "  \n"; }
    // The temporary stream above closes at the end of its statement, so the blank content is on
    // disk before this read. The new key differs from the old, so digests keyed with the old one
    // no longer match.
    const auto k2 = store().key();
    EXPECT_NE(k2, k1);
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The setting wins over the file.
    settings.secret = "  deployment key ";
    EXPECT_NE(store().key(), k2);
    // The key depends on the settings and not on the clock, so a store built without the test's
    // clock gives the same one.
    EXPECT_EQ(store().key(), Store(settings).key());
    // Connecting creates the identity file, which has to exist before its mode is checked.
    store().connect();
    ASSERT_EQ(::stat(dir.file(kIdentityFile).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Flow, TheDevelopmentCodeCountsOnlyOnADesktop) {
    settings.gateway_token = "";
    EXPECT_EQ(error_of([&] { request_otp(store(), kPhone, "en"); }), "sms_unavailable");
    settings.otp_test_code = "123456";
    // On a desktop a valid development code stands in for the gateway token, so codes can be
    // requested with no gateway set up.
    EXPECT_TRUE(store().gateway_configured());
    const auto s = request_otp(store(), kPhone, "tk");
    EXPECT_EQ(code_of(s.challenge_id), "123456");
    // Blanks around a typed code are ignored.
    EXPECT_NO_THROW(verify_otp(store(), s.challenge_id, " 123456 ", "tk", s.browser_token));
    // Only exactly six digits count as a development code; anything else is treated as if none
    // were set.
    for (const char* bad : {"12345", "1234567", "12345a"}) {
        settings.otp_test_code = bad;
        EXPECT_EQ(store().development_otp_code(), "") << bad;
    }
    settings.otp_test_code = "123456";
    settings.cloud = true;
    EXPECT_EQ(store().development_otp_code(), "");
    EXPECT_FALSE(store().gateway_configured());
    // Moves past the spacing, so that the refusal below can only come from the missing gateway and
    // not from otp_too_soon.
    now += seconds(61);
    EXPECT_EQ(error_of([&] { request_otp(store(), kPhone, "en"); }), "sms_unavailable");
    settings.gateway_token = std::string(40, 'g');
    now += seconds(61);
    const auto cloud = request_otp(store(), kPhone, "en");
    // Random in cloud mode: the fixed code is refused (one in a million it is drawn).
    if (code_of(cloud.challenge_id) != "123456") {
        EXPECT_EQ(error_of([&] {
                      verify_otp(store(), cloud.challenge_id, "123456", "en", cloud.browser_token);
                  }),
                  "otp_invalid");
    }
}

TEST(GuestDevelopmentCode, ACloudStartSaysItIsIgnoredAndADesktopStartThatItIsUsed) {
    for (const bool cloud : {true, false}) {
        test::TempDir dir;
        // Goes through the real start, from environment to configuration to application, since the
        // notice is written while the application is built. Each pass has its own directory, so
        // the two modes share no files.
        app::Env env = test::test_env(dir.path(), cloud);
        env["QUILLMAR_GUEST_ACCOUNTS"] = "1";
        env["QUILLMAR_GUEST_OTP_TEST_CODE"] = "123456";
        ::testing::internal::CaptureStderr();
        const auto app = server::build_application(app::load_config(env, test::resources_dir()));
        // Ends the capture, so it must come after the build and before the checks, whose own
        // output should reach the terminal.
        const std::string said = ::testing::internal::GetCapturedStderr();
        const Store store(settings_of(app->config()));
        if (cloud) {
            EXPECT_NE(said.find("QUILLMAR_GUEST_OTP_TEST_CODE is set and ignored in cloud mode"),
                      std::string::npos)
                << said;
            EXPECT_EQ(store.development_otp_code(), "");
            // The ignored code does not count as a gateway either, so a cloud deployment with this
            // setting alone still cannot send codes.
            EXPECT_FALSE(store.gateway_configured());
        } else {
            EXPECT_NE(said.find("fixed development code"), std::string::npos) << said;
            EXPECT_EQ(store.development_otp_code(), "123456");
        }
    }
}

}  // namespace
}  // namespace qm::guest_identity
