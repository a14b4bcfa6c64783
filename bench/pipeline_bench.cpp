// Requests per second of a page that passes the whole request pipeline (body cap, signed
// session read and re-issued, template render with translations) against a bare route of
// the same HTTP library in the same process, both driven by wrk over loopback. Prints
// figures and their ratio only; it asserts nothing about speed.
//
// QM_BENCH_SECONDS sets the length of each measured run (default 8).
#include <httplib.h>
#include <signal.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "app/config.h"
#include "server/application.h"
#include "wrk_support.h"

namespace {

namespace fs = std::filesystem;
using qm::bench::WrkResult;

int fail(const std::string& message) {
    std::cerr << "pipeline_bench: " << message << "\n";
    return 1;
}

// The page measured: a new installation's setup page, a full page in the base layout with
// translated texts that any visitor may open.
constexpr const char* kPagePath = "/setup";

// wrk with the session cookie, when given, on the application's page.
std::optional<WrkResult> run_wrk(int port, int seconds, const std::string& cookie,
                                 const std::string& path = "/") {
    qm::bench::WrkRun run{port, path, seconds, 16, {}};
    if (!cookie.empty()) run.headers = {"Cookie: " + cookie, "Accept: text/html"};
    return qm::bench::run_wrk("pipeline_bench", run);
}

// The session cookie ("quillmar_sess=...") from a Set-Cookie header, or "".
std::string cookie_pair(const std::string& set_cookie) {
    if (!set_cookie.starts_with(std::string(qm::app::kSessionCookie) + "=")) return "";
    return set_cookie.substr(0, set_cookie.find(';'));
}

void print_row(const char* route, const WrkResult& r) {
    std::printf("%-10s %12.0f %10.3f %10.3f\n", route, r.rps, r.p50_ms, r.p99_ms);
}

int bench(const std::string& data_dir, int seconds) {
    qm::app::Env env{{"QUILLMAR_DATA_DIR", data_dir}, {"QUILLMAR_SECRET", "bench-secret"}};
    auto config = qm::app::load_config(env, qm::app::resource_dir_for(qm::app::executable_dir()));
    auto app = qm::server::build_application(std::move(config));
    qm::server::HttpServer server(*app);
    const int app_port = server.bind_any("127.0.0.1");
    if (app_port <= 0) return fail("cannot bind the application's port");
    server.start_thread();

    qm::bench::BareRoute bare;
    if (bare.port() <= 0) {
        server.stop();
        server.join();
        return fail("cannot bind the baseline's port");
    }
    const int bare_port = bare.port();
    auto stop_all = [&] {
        server.stop();
        server.join();
    };

    // A Russian session, so every request reads the cookie, renders in the session's
    // language and re-issues the cookie.
    httplib::Client client("127.0.0.1", app_port);
    auto lang = client.Post("/settings/lang", "lang=ru", "application/x-www-form-urlencoded");
    std::string cookie = lang ? cookie_pair(lang->get_header_value("Set-Cookie")) : "";
    auto page = client.Get(kPagePath, {{"Cookie", cookie}, {"Accept", "text/html"}});
    if (cookie.empty() || !page || page->status != 200 ||
        page->body.find("lang=\"ru\"") == std::string::npos ||
        cookie_pair(page->get_header_value("Set-Cookie")).empty()) {
        stop_all();
        return fail("the page did not answer 200 in Russian with a session cookie");
    }
    auto bare_page = httplib::Client("127.0.0.1", bare_port).Get("/");
    if (!bare_page || bare_page->status != 200) {
        stop_all();
        return fail("the baseline route did not answer 200");
    }

    std::printf("pipeline page GET %s : %zu bytes (baseline body %zu bytes)\n", kPagePath,
                page->body.size(), bare_page->body.size());
    std::printf("wrk -t2 -c16, %d s per run after a 2 s warm-up of each\n\n", seconds);
    bool ok = run_wrk(bare_port, 2, "") && run_wrk(app_port, 2, cookie, kPagePath);
    auto pipeline = ok ? run_wrk(app_port, seconds, cookie, kPagePath) : std::nullopt;
    auto baseline = pipeline ? run_wrk(bare_port, seconds, "") : std::nullopt;
    stop_all();
    if (!pipeline || !baseline) return 1;

    std::printf("%-10s %12s %10s %10s\n", "route", "req/s", "p50 ms", "p99 ms");
    print_row("pipeline", *pipeline);
    print_row("bare", *baseline);
    std::printf("\npipeline / bare = %.2f\n", pipeline->rps / baseline->rps);
    if (!pipeline->notes.empty())
        std::printf("pipeline, reported by wrk:\n%s", pipeline->notes.c_str());
    if (!baseline->notes.empty())
        std::printf("bare, reported by wrk:\n%s", baseline->notes.c_str());
    return 0;
}

}  // namespace

int main() {
    return qm::bench::run_wrk_bench("pipeline_bench", bench);
}
