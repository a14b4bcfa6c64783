// The SMS gateway's protocol through the real server, driven by the gateway simulator of
// the test support: the order of the checks (HTTPS in cloud mode, the bearer token, the
// body), leases, back-off, the give-up after five leases, reclaimed leases, messages of
// ended challenges, blank bodies at every end, and several gateways claiming at once.
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>
#include <set>

#include "guest_identity/outbox.h"
#include "guest_identity/signin.h"
#include "sms_gateway.h"
#include "testing.h"

namespace qm::guest_identity {
namespace {

using nlohmann::json;

// At 36 characters it clears the minimum of 32 that Store::gateway_token() asks for; a shorter one
// would switch the gateway off.
const std::string kToken = "gateway-token-of-the-test-0123456789";

// The blanks around the token are part of the test: Store::gateway_token() trims the setting, so a
// header with the bare kToken has to match.
app::Env gateway_env() {
    return {{"QUILLMAR_GUEST_ACCOUNTS", "1"}, {"QUILLMAR_SMS_GATEWAY_TOKEN", "  " + kToken + " "}};
}

// Each test gets a new server outside cloud mode, so plain HTTP is accepted. The helpers reach the
// outbox from both sides: post() and gateway() go through HTTP, while store() opens the server's
// own database file, so a test can plant rows, shift their times and read results that the
// protocol does not show.
struct Gateway : ::testing::Test {
    test::TestServer server{false, {}, gateway_env()};
    Store store() { return Store(settings_of(server.app().config())); }
    test::SmsGateway gateway(const std::string& device = "phone-1") {
        return test::SmsGateway(server.port(), kToken, device);
    }
    httplib::Result post(const std::string& path, const std::string& body,
                         httplib::Headers h = {{"Authorization", "Bearer " + kToken}},
                         const std::string& type = "application/json") {
        httplib::Client c("127.0.0.1", server.port());
        return c.Post(path, h, body, type);
    }
    // The 6 and seven padded digits make up the 8 national digits: i = 42 gives +99360000042. The
    // modulo keeps the length fixed for large i.
    std::string phone(int i) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "+9936%07d", i % 10000000);
        return buf;
    }
    // `n` codes waiting, one per phone, written as the request does (several thousand
    // through request_otp would only spend the test's time on the code's digests).
    void queue(int n) {
        // One transaction for the lot: thousands of single commits would be slow, and a gateway
        // sees either none of the messages or all of them.
        auto c = store().connect();
        storage::WriteTx tx(c);
        // All rows are due at once, and their codes live 300 seconds. A test has to be done by
        // then, because a claim fails messages whose code has expired.
        const std::string now = store().now_text(), later = store().now_text(300);
        for (int i = 0; i < n; ++i) {
            const std::string id = util_hex(i);
            c.run(
                "INSERT INTO guest_otp_challenge(id, phone_e164, code_digest, "
                "browser_binding_hash, created_at, expires_at, resend_after) "
                "VALUES(?, ?, 'x', 'y', ?, ?, ?)",
                id, phone(i), now, later, now);
            c.run(
                "INSERT INTO guest_sms_outbox(challenge_id, destination_e164, body, "
                "available_at) VALUES(?, ?, ?, ?)",
                id, phone(i), "code " + std::to_string(i), now);
        }
        tx.commit();
    }
    // Gives 32 lower-case hex digits, 31 zeros and a 1 for i = 0. The same i gives the same id, so
    // a second queue() on one database would break the primary key.
    static std::string util_hex(int i) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%032x", i + 1);
        return buf;
    }
    // NULL error and reference come back as "", so tests can compare plain strings. `leased` says
    // that a lease digest is stored, not that the lease is still running.
    json row(int64_t id) {
        auto c = store().connect();
        auto s = c.prepare(
            "SELECT status, body, attempt_count, available_at, last_error, provider_ref, "
            "lease_token_hash FROM guest_sms_outbox WHERE id = ?");
        s.bind(1, id);
        // An id without a row gives JSON null, and a field looked up in that equals none of the
        // expected strings.
        if (!s.step()) return nullptr;
        return {{"status", s.text(0)},
                {"body", s.text(1)},
                {"attempts", s.i64(2)},
                {"available_at", s.text(3)},
                {"error", s.is_null(4) ? "" : s.text(4)},
                {"ref", s.is_null(5) ? "" : s.text(5)},
                {"leased", !s.is_null(6)}};
    }
    // Stands in for waiting: every row's due time and lease end move back by `seconds`, through a
    // datetime() modifier such as "-15 seconds". A NULL leased_until stays NULL.
    void age_leases(int seconds) {
        auto c = store().connect();
        c.run(
            "UPDATE guest_sms_outbox SET leased_until = datetime(leased_until, ?), "
            "available_at = datetime(available_at, ?)",
            "-" + std::to_string(seconds) + " seconds", "-" + std::to_string(seconds) + " seconds");
    }
};

TEST_F(Gateway, EveryCallIsCheckedTokenFirstThenBody) {
    queue(1);
    const std::string claim = "/internal/guest-sms/claim";
    const std::string device = R"({"device_id":"phone-1"})";
    // `what` labels a failing case. `has` must occur in the answer's body; an empty one matches
    // any body, as the 204 case needs.
    struct Case {
        const char* what;
        httplib::Headers headers;
        std::string body, type;
        int status;
        std::string has;
    };
    // The order counts: the refused requests must leave the only message alone, the lower-case
    // scheme case then leases it, and the last case finds nothing to claim. Requests with no token
    // and a broken body expect 401 rather than 400, which proves that the token is checked first.
    const Case cases[] = {
        {"no header", {}, device, "application/json", 401, "invalid gateway credentials"},
        {"wrong token",
         {{"Authorization", "Bearer " + kToken + "x"}},
         device,
         "application/json",
         401,
         "invalid gateway credentials"},
        {"another scheme",
         {{"Authorization", "Basic " + kToken}},
         device,
         "application/json",
         401,
         "invalid gateway credentials"},
        {"no token",
         {{"Authorization", "Bearer"}},
         device,
         "application/json",
         401,
         "invalid gateway credentials"},
        {"not JSON, no token", {}, "{{", "application/json", 401, "invalid gateway credentials"},
        {"not UTF-8, no token",
         {},
         "{\"device_id\":\"\xff\xfe\"}",
         "application/json",
         401,
         "invalid gateway credentials"},
        {"not UTF-8",
         {{"Authorization", "Bearer " + kToken}},
         "{\"device_id\":\"\xff\"}",
         "application/json",
         400,
         "invalid_gateway_request"},
        {"lower-case scheme, two spaces",
         {{"Authorization", "bearer  " + kToken}},
         device,
         "application/json",
         200,
         "lease_token"},
        {"not JSON",
         {{"Authorization", "Bearer " + kToken}},
         "{{",
         "application/json",
         400,
         "invalid_gateway_request"},
        {"an array",
         {{"Authorization", "Bearer " + kToken}},
         "[1]",
         "application/json",
         400,
         "invalid_gateway_request"},
        {"a form",
         {{"Authorization", "Bearer " + kToken}},
         "device_id=x",
         "application/x-www-form-urlencoded",
         400,
         "invalid_gateway_request"},
        {"no device",
         {{"Authorization", "Bearer " + kToken}},
         "{}",
         "application/json",
         400,
         "invalid_device"},
        {"asterisks",
         {{"Authorization", "Bearer " + kToken}},
         R"({"device_id":"***"})",
         "application/json",
         400,
         "invalid_device"},
        {"a number, empty outbox",
         {{"Authorization", "Bearer " + kToken}},
         R"({"device_id":42})",
         "application/json",
         204,
         ""},
    };
    for (const auto& k : cases) {
        auto r = post(claim, k.body, k.headers, k.type);
        ASSERT_TRUE(r) << k.what;
        EXPECT_EQ(r->status, k.status) << k.what << ": " << r->body;
        EXPECT_NE(r->body.find(k.has), std::string::npos) << k.what << ": " << r->body;
        // A successful claim carries a live lease token, which no cache may keep; refusals are
        // held to the same rule.
        EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store") << k.what;
    }
    // The leased message names the device that holds it.
    EXPECT_EQ(row(1)["ref"], "device:phone-1");

    // Results: unknown messages, tokens of the wrong size or another lease, other statuses.
    auto g = gateway();
    {
        // Puts the message back in the queue without waiting for its lease to run out, so the
        // simulator can claim it under a new token.
        auto c = store().connect();
        c.run("UPDATE guest_sms_outbox SET status = 'queued', lease_token_hash = NULL");
    }
    const auto m = g.claim();
    ASSERT_TRUE(m);
    // Sends the right bearer token, so a 400 comes from the report itself.
    auto result = [&](int64_t id, const json& body) {
        return post("/internal/guest-sms/" + std::to_string(id) + "/result", body.dump());
    };
    const std::string other(32, 'A');
    // Wrong statuses are tried with the live token, wrong tokens with a good status, so each row
    // has one fault. A malformed token and a well-shaped one of no lease get the same code.
    const std::pair<json, std::string> bad[] = {
        {{{"lease_token", m->lease_token}, {"status", "delivered"}}, "invalid_sms_result"},
        {{{"lease_token", m->lease_token}}, "invalid_sms_result"},
        {{{"lease_token", "short"}, {"status", "sent"}}, "invalid_sms_lease"},
        {{{"lease_token", std::string(129, 'a')}, {"status", "sent"}}, "invalid_sms_lease"},
        {{{"lease_token", other}, {"status", "sent"}}, "invalid_sms_lease"},
        {{{"lease_token", 12345678901234567890.0}, {"status", "sent"}}, "invalid_sms_lease"},
    };
    for (const auto& [body, code] : bad) {
        auto r = result(m->id, body);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400) << body.dump();
        EXPECT_NE(r->body.find(code), std::string::npos) << body.dump() << r->body;
    }
    // The token is live but the id is not its message's: one message was queued, so 999 does not
    // exist.
    auto unknown = result(999, {{"lease_token", m->lease_token}, {"status", "sent"}});
    EXPECT_EQ(unknown->status, 400);
    EXPECT_NE(unknown->body.find("invalid_sms_lease"), std::string::npos);
    // The refusals left the lease and the text in place, so the genuine report below can still
    // succeed.
    EXPECT_EQ(row(m->id)["status"], "leased");
    EXPECT_NE(row(m->id)["body"], "");
    // A token that is not the live lease changes nothing; the real one ends the lease.
    auto sent = result(m->id, {{"lease_token", m->lease_token}, {"status", "sent"}});
    EXPECT_EQ(sent->status, 200);
    EXPECT_EQ(json::parse(sent->body)["status"], "sent");
    EXPECT_EQ(row(m->id)["body"], "");
    // A sent report without a reference keeps the device's.
    EXPECT_EQ(row(m->id)["ref"], "device:phone-1");
    // The first report ended the lease, so repeating it is refused rather than confirmed again.
    EXPECT_EQ(result(m->id, {{"lease_token", m->lease_token}, {"status", "sent"}})->status, 400);
}

// Both calls answer 426 with and without a valid token, so the transport check comes before the
// credentials.
TEST(GatewayCloud, PlainHttpIsRefusedBeforeTheToken) {
    app::Env env = gateway_env();
    test::TestServer server(true, {}, env);
    httplib::Client c("127.0.0.1", server.port());
    for (const httplib::Headers& h :
         {httplib::Headers{}, httplib::Headers{{"Authorization", "Bearer " + kToken}}}) {
        auto r = c.Post("/internal/guest-sms/claim", h, R"({"device_id":"a"})", "application/json");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 426);
        EXPECT_NE(r->body.find("HTTPS required"), std::string::npos);
        auto res = c.Post("/internal/guest-sms/1/result", h, "{}", "application/json");
        EXPECT_EQ(res->status, 426);
    }
    // Through the trusted proxy (loopback by default) that says the client used HTTPS.
    auto r = c.Post("/internal/guest-sms/claim",
                    {{"Authorization", "Bearer " + kToken}, {"X-Forwarded-Proto", "https"}},
                    R"({"device_id":"a"})", "application/json");
    // The outbox is empty, so 204 means that the HTTPS, token and body checks were all passed.
    EXPECT_EQ(r->status, 204);
}

// With 31 characters, one under the minimum, Store::gateway_token() returns "", and even a header
// that repeats the configured value gets 401. An empty token means no gateway, not one open to
// everybody.
TEST(GatewayToken, AShortTokenIsNoGatewayAtAll) {
    test::TestServer server(
        false, {},
        {{"QUILLMAR_GUEST_ACCOUNTS", "1"}, {"QUILLMAR_SMS_GATEWAY_TOKEN", std::string(31, 'k')}});
    httplib::Client c("127.0.0.1", server.port());
    auto r =
        c.Post("/internal/guest-sms/claim", {{"Authorization", "Bearer " + std::string(31, 'k')}},
               R"({"device_id":"a"})", "application/json");
    EXPECT_EQ(r->status, 401);
}

// The first message is reported as failed five times; the second is lost with its gateway,
// recovered, and later made to run out of leases. age_leases() takes the place of real waiting.
TEST_F(Gateway, FailuresBackOffThenGiveUpAndCrashedLeasesComeBack) {
    queue(1);
    auto g = gateway();
    // After the first four failed leases the message waits 15, 30, 60 and 120 seconds.
    for (const int wait : {15, 30, 60, 120}) {
        const auto m = g.fail_one("no signal");
        ASSERT_TRUE(m);
        const json r = row(m->id);
        EXPECT_EQ(r["status"], "queued");
        EXPECT_EQ(r["error"], "no signal");
        const auto at = parse_time_text(r["available_at"].get<std::string>());
        ASSERT_TRUE(at);
        const auto due = (*at - store().now()).count();
        // The clock may tick between the report and this reading, so for a wait of 15 both 15 and
        // 14 pass.
        EXPECT_TRUE(due >= wait - 1 && due <= wait) << wait << " " << due;
        EXPECT_FALSE(g.claim()) << "handed out during its back-off";
        // Brings the message to its due time, so the claim of the next round gets it at once.
        age_leases(wait);
    }
    // The fifth failure gives up, and the code goes with it.
    const auto last = g.fail_one("");
    ASSERT_TRUE(last);
    EXPECT_EQ(row(last->id)["status"], "failed");
    EXPECT_EQ(row(last->id)["body"], "");
    // The report's error text was empty; the row still gets a reason.
    EXPECT_EQ(row(last->id)["error"], "send failed");
    EXPECT_FALSE(g.claim());

    // A gateway that dies mid-lease: the lease runs out and the next claim gets it again,
    // with a new lease; the dead one's late report is refused and changes nothing.
    auto c = store().connect();
    // Planted directly, the challenge first because the outbox row refers to it. The earlier
    // message has failed for good, so this is the only one to claim.
    c.run(
        "INSERT INTO guest_otp_challenge(id, phone_e164, code_digest, created_at, expires_at, "
        "resend_after) VALUES(?, '+99361111111', 'x', ?, ?, ?)",
        std::string(32, 'c'), store().now_text(), store().now_text(300), store().now_text());
    c.run(
        "INSERT INTO guest_sms_outbox(challenge_id, destination_e164, body, available_at) "
        "VALUES(?, '+99361111111', 'code 7', ?)",
        std::string(32, 'c'), store().now_text());
    auto dead = gateway("dead");
    const auto lost = dead.die_mid_lease();
    ASSERT_TRUE(lost);
    EXPECT_FALSE(g.claim()) << "a live lease was handed out twice";
    // Moves the end of the lease back by its full length, so it has run out when the next claim
    // comes.
    age_leases(kSmsLeaseSeconds);
    const auto again = g.claim();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->id, lost->id);
    EXPECT_NE(again->lease_token, lost->lease_token);
    EXPECT_EQ(dead.report(*lost, "sent").first, 400);
    EXPECT_EQ(row(again->id)["status"], "leased");
    EXPECT_EQ(g.report(*again, "sent").first, 200);
    // Five leases that all run out: the fifth is given up at the next claim.
    c.run(
        "UPDATE guest_sms_outbox SET status = 'leased', attempt_count = 5, "
        "leased_until = datetime('now', '-1 seconds'), body = 'code 8', lease_token_hash = 'h' "
        "WHERE id = ?",
        again->id);
    EXPECT_FALSE(g.claim());
    EXPECT_EQ(row(again->id)["status"], "failed");
    EXPECT_EQ(row(again->id)["error"], "lease attempts exhausted");
    EXPECT_EQ(row(again->id)["body"], "");
}

// A code can end before its message goes out by expiring in the queue or by giving way to a newer
// code during a lease. Either way the row must end as failed, with a reason and no body.
TEST_F(Gateway, AMessageWhoseCodeEndedIsNeverSent) {
    // Expired while queued: failed by the next claim, never returned.
    auto c = store().connect();
    // Requested 400 seconds ago and expired 100 seconds ago. The message has long been due, so
    // only the expiry can hold it back.
    c.run(
        "INSERT INTO guest_otp_challenge(id, phone_e164, code_digest, created_at, expires_at, "
        "resend_after) VALUES(?, '+99361111111', 'x', ?, ?, ?)",
        std::string(32, 'e'), store().now_text(-400), store().now_text(-100),
        store().now_text(-340));
    c.run(
        "INSERT INTO guest_sms_outbox(challenge_id, destination_e164, body, available_at) "
        "VALUES(?, '+99361111111', 'code 1', ?)",
        std::string(32, 'e'), store().now_text(-400));
    auto g = gateway();
    EXPECT_FALSE(g.claim());
    EXPECT_EQ(row(1)["status"], "failed");
    EXPECT_EQ(row(1)["error"], "verification code expired");
    EXPECT_EQ(row(1)["body"], "");
    // Superseded during its lease: the gateway's report is refused, the body already gone.
    const auto first = request_otp(store(), "+99362222222", "en");
    const auto m = g.claim();
    ASSERT_TRUE(m);
    // Lifts the resend wait; otherwise the second request for this phone would throw
    // "otp_too_soon".
    c.run("UPDATE guest_otp_challenge SET resend_after = ? WHERE id = ?", store().now_text(-1),
          first.challenge_id);
    request_otp(store(), "+99362222222", "en");
    EXPECT_EQ(row(m->id)["status"], "failed");
    EXPECT_EQ(row(m->id)["body"], "");
    EXPECT_EQ(row(m->id)["error"], "superseded by a newer code");
    EXPECT_EQ(g.report(*m, "sent").first, 400);
    // The newer code is the one handed out.
    const auto next = g.deliver_one();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->destination, "+99362222222");
}

TEST_F(Gateway, GatewaysClaimingAtOnceNeverGetTheSameMessage) {
    constexpr int kMessages = 3000, kGateways = 6;
    queue(kMessages);
    std::vector<std::future<std::vector<int64_t>>> runs;
    for (int g = 0; g < kGateways; ++g)
        runs.push_back(std::async(std::launch::async, [this, g] {
            auto gw = gateway("phone-" + std::to_string(g));
            std::vector<int64_t> ids;
            // Stops at the first empty claim. All messages are due from the start and no send is
            // reported as failed, so none is waiting out a back-off.
            while (auto m = gw.deliver_one())
                ids.push_back(m->id);
            return ids;
        }));
    std::set<int64_t> seen;
    size_t total = 0, busy = 0;
    for (auto& r : runs) {
        const auto ids = r.get();
        total += ids.size();
        if (!ids.empty()) ++busy;
        seen.insert(ids.begin(), ids.end());
    }
    // The two counts catch different errors: a lost message lowers both, while one handed out
    // twice makes the total larger than the set, such as 3001 against 3000.
    EXPECT_EQ(total, size_t(kMessages));
    EXPECT_EQ(seen.size(), size_t(kMessages)) << "a message went to two gateways";
    // Had one gateway taken everything, the run would say nothing about competing claims.
    EXPECT_GT(busy, 1u);
    auto c = store().connect();
    // The database must agree: attempt_count = 1 shows that each message was leased exactly once.
    EXPECT_EQ(c.scalar_i64("SELECT COUNT(*) FROM guest_sms_outbox WHERE status = 'sent' AND "
                           "body = '' AND attempt_count = 1"),
              kMessages);
}

}  // namespace
}  // namespace qm::guest_identity
