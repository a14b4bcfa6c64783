// The SMS gateway's claim with 10, 100, 1,000 and 10,000 messages waiting, and sign-in code
// verification, each set against a bare route of the same HTTP library in the same run.
// A claim must cost the same whatever waits behind it (the queue is walked by its index,
// never read whole). Calls are made one after another; after each timed claim the message
// is reported sent and a new one queued (untimed), so the number waiting stays put.
//
// Code verification is timed in process (request a code, then verify it: only the verify
// is timed) and through POST /g/{slug}/auth/verify for as many calls as one client address
// may make in an hour (30). Prints figures and ratios and asserts nothing.
//
// QM_BENCH_CLAIMS sets the timed claims per queue size (default 300).
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "app/config.h"
#include "bench_env.h"
#include "guest_identity/signin.h"
#include "server/application.h"
#include "storage/connection.h"
#include "wrk_support.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

const std::string kToken = "bench-gateway-token-0123456789abcdef";

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void print(const char* label, const qm::bench::CallFigures& f, double bare_p50) {
    std::printf("%-22s %10.0f %9.3f %9.3f %9.2f\n", label, f.per_second, f.p50_ms, f.p99_ms,
                f.p50_ms / bare_p50);
}

// Messages waiting for `n` phones starting at `first`, written as a code request does.
void queue(const qm::guest_identity::Store& store, int first, int n) {
    auto c = store.connect();
    qm::storage::WriteTx tx(c);
    const std::string now = store.now_text(), later = store.now_text(3000);
    for (int i = first; i < first + n; ++i) {
        char id[40], phone[32];
        std::snprintf(id, sizeof id, "%032x", i + 1);
        std::snprintf(phone, sizeof phone, "+9936%07d", i % 10000000);
        c.run(
            "INSERT INTO guest_otp_challenge(id, phone_e164, code_digest, browser_binding_hash, "
            "created_at, expires_at, resend_after) VALUES(?, ?, 'x', 'y', ?, ?, ?)",
            std::string(id), std::string(phone), now, later, now);
        c.run(
            "INSERT INTO guest_sms_outbox(challenge_id, destination_e164, body, available_at) "
            "VALUES(?, ?, 'Quillmar verification code: 000000.', ?)",
            std::string(id), std::string(phone), now);
    }
    tx.commit();
}

int bench(const std::string& data_dir) {
    qm::app::Env env{{"QUILLMAR_DATA_DIR", data_dir},
                     {"QUILLMAR_SECRET", "bench-secret"},
                     {"QUILLMAR_GUEST_ACCOUNTS", "1"},
                     {"QUILLMAR_GUEST_OTP_TEST_CODE", "123456"},
                     {"QUILLMAR_SMS_GATEWAY_TOKEN", kToken}};
    auto app = qm::server::build_application(
        qm::app::load_config(env, qm::app::resource_dir_for(qm::app::executable_dir())));
    {
        auto c = qm::storage::connect(app->config().db_path);
        c.run("INSERT OR REPLACE INTO app_setting(key, value) VALUES('guest_enabled', '1')");
        c.run("INSERT OR REPLACE INTO app_setting(key, value) VALUES('guest_slug', 'cafe')");
    }
    qm::server::HttpServer server(*app);
    const int port = server.bind_any("127.0.0.1");
    if (port <= 0) throw std::runtime_error("cannot bind the application's port");
    server.start_thread();
    const qm::guest_identity::Store store(qm::guest_identity::settings_of(app->config()));

    qm::bench::BareRoute bare;
    httplib::Client bare_client("127.0.0.1", bare.port());
    bare_client.set_tcp_nodelay(true);
    std::vector<double> bare_ms;
    for (int i = 0; i < 2000; ++i) {
        const auto t0 = Clock::now();
        auto r = bare_client.Get("/");
        if (!r || r->status != 200) throw std::runtime_error("the bare route did not answer");
        if (i >= 200) bare_ms.push_back(ms_since(t0));
    }
    const auto bare_f = qm::bench::call_figures(bare_ms);
    std::printf("%-22s %10s %9s %9s %9s\n", "call", "calls/s", "p50 ms", "p99 ms", "p50/bare");
    print("bare route", bare_f, bare_f.p50_ms);

    httplib::Client client("127.0.0.1", port);
    client.set_tcp_nodelay(true);
    const httplib::Headers auth = {{"Authorization", "Bearer " + kToken}};
    const int claims = qm::bench::env_int("QM_BENCH_CLAIMS", 300);
    int next = 0;
    for (const int waiting : {10, 100, 1000, 10000}) {
        // A queue of `waiting` of its own: what the smaller sizes left was marked sent.
        queue(store, next, waiting);
        next += waiting;
        std::vector<double> ms;
        for (int i = 0; i < claims + 20; ++i) {
            const auto t0 = Clock::now();
            auto r = client.Post("/internal/guest-sms/claim", auth, R"({"device_id":"bench"})",
                                 "application/json");
            const double took = ms_since(t0);
            if (!r || r->status != 200) throw std::runtime_error("a claim found nothing waiting");
            if (i >= 20) ms.push_back(took);
            const json m = json::parse(r->body);
            auto done = client.Post(
                "/internal/guest-sms/" + std::to_string(m["id"].get<int64_t>()) + "/result", auth,
                json{{"lease_token", m["lease_token"]}, {"status", "sent"}}.dump(),
                "application/json");
            if (!done || done->status != 200) throw std::runtime_error("a result was refused");
            queue(store, next++, 1);
        }
        char label[32];
        std::snprintf(label, sizeof label, "claim, %d waiting", waiting);
        print(label, qm::bench::call_figures(ms), bare_f.p50_ms);
        auto c = store.connect();
        c.run("UPDATE guest_sms_outbox SET status = 'sent', body = '' WHERE status = 'queued'");
    }

    // Verification in process: a code requested for a phone of its own, then verified.
    std::vector<double> verify_ms;
    for (int i = 0; i < 400; ++i) {
        char phone[32];
        std::snprintf(phone, sizeof phone, "+99371%06d", i);
        const auto s = qm::guest_identity::request_otp(store, phone, "en");
        const auto t0 = Clock::now();
        qm::guest_identity::verify_otp(store, s.challenge_id, "123456", "en", s.browser_token);
        if (i >= 20) verify_ms.push_back(ms_since(t0));
    }
    print("verify (in process)", qm::bench::call_figures(verify_ms), bare_f.p50_ms);

    // Through the route, within one address's hourly allowance.
    std::vector<double> route_ms;
    for (int i = 0; i < 30; ++i) {
        char phone[32];
        std::snprintf(phone, sizeof phone, "+99372%06d", i);
        const auto s = qm::guest_identity::request_otp(store, phone, "en");
        const httplib::Headers h = {{"Cookie", "quillmar_guest_otp=" + s.browser_token}};
        const auto t0 = Clock::now();
        auto r =
            client.Post("/g/cafe/auth/verify", h, "challenge_id=" + s.challenge_id + "&code=123456",
                        "application/x-www-form-urlencoded");
        const double took = ms_since(t0);
        if (!r || r->status != 303) throw std::runtime_error("a verification was refused");
        if (i >= 5) route_ms.push_back(took);
    }
    print("verify (route)", qm::bench::call_figures(route_ms), bare_f.p50_ms);
    return 0;
}

}  // namespace

int main() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qm-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return 1;
    int rc = 1;
    try {
        rc = bench(tmpl);
    } catch (const std::exception& e) {
        std::cerr << "guest_sms_bench: " << e.what() << "\n";
    }
    std::error_code ec;
    std::filesystem::remove_all(tmpl, ec);
    return rc;
}
