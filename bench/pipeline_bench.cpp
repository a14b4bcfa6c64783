// Requests per second of a page that passes the whole request pipeline (body cap, signed
// session read and re-issued, template render with translations) against a bare route of
// the same HTTP library in the same process, both driven by wrk over loopback. Prints
// figures and their ratio only; it asserts nothing about speed.
//
// QM_BENCH_SECONDS sets the length of each measured run (default 8).
#include <httplib.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "app/config.h"
#include "server/application.h"
#include "util/strict.h"

namespace {

namespace fs = std::filesystem;

struct WrkResult {
    double rps = 0;
    double p50_ms = -1, p99_ms = -1;
    std::string notes;  // wrk's own lines about errors and non-2xx answers
};

bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    return false;
}

int fail(const std::string& message) {
    std::cerr << "pipeline_bench: " << message << "\n";
    return 1;
}

// "1.23ms" → 1.23; wrk writes us, ms, s or m.
double to_ms(const std::string& v) {
    char* end = nullptr;
    double x = std::strtod(v.c_str(), &end);
    std::string unit = end;
    if (unit == "us") return x / 1000;
    if (unit == "s") return x * 1000;
    if (unit == "m") return x * 60000;
    return x;
}

// The page measured: a new installation's setup page, a full page in the base layout with
// translated texts that any visitor may open.
constexpr const char* kPagePath = "/setup";

std::optional<WrkResult> run_wrk(int port, int seconds, const std::string& cookie,
                                 const std::string& path = "/") {
    std::string cmd = "wrk -t2 -c16 -d" + std::to_string(seconds) + "s --latency";
    if (!cookie.empty()) cmd += " -H 'Cookie: " + cookie + "' -H 'Accept: text/html'";
    cmd += " http://127.0.0.1:" + std::to_string(port) + path + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return std::nullopt;
    std::string out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
        out.append(buf, n);
    if (pclose(p) != 0) {
        std::cerr << "pipeline_bench: wrk failed:\n" << out;
        return std::nullopt;
    }
    WrkResult r;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string first, second;
        words >> first >> second;
        if (first == "Requests/sec:")
            r.rps = std::strtod(second.c_str(), nullptr);
        else if (first == "50%")
            r.p50_ms = to_ms(second);
        else if (first == "99%")
            r.p99_ms = to_ms(second);
        else if (first == "Non-2xx" || first == "Socket")
            r.notes += "  " + line.substr(line.find(first)) + "\n";
    }
    if (r.rps <= 0) {
        std::cerr << "pipeline_bench: no Requests/sec in wrk's output:\n" << out;
        return std::nullopt;
    }
    return r;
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

    // The baseline: the same library configured as HttpServer configures it, one fixed route.
    httplib::Server bare;
    bare.set_tcp_nodelay(true);
    bare.new_task_queue = [] { return new httplib::ThreadPool(32); };
    bare.set_keep_alive_max_count(100);
    bare.set_keep_alive_timeout(2);
    bare.Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("hello", "text/plain");
    });
    const int bare_port = bare.bind_to_any_port("127.0.0.1");
    if (bare_port <= 0) {
        server.stop();
        server.join();
        return fail("cannot bind the baseline's port");
    }
    std::thread bare_thread([&] { bare.listen_after_bind(); });
    auto stop_all = [&] {
        bare.stop();
        bare_thread.join();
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
    if (!on_path("wrk")) return fail("wrk is not on PATH; install the Debian package \"wrk\"");
    int seconds = 8;
    if (const char* s = std::getenv("QM_BENCH_SECONDS"); s && *s) {
        auto v = qm::util::parse_int(s);
        if (!v || *v < 1 || *v > 3600) {
            return fail("QM_BENCH_SECONDS must be a whole number of seconds (1-3600)");
        }
        seconds = static_cast<int>(*v);
    }
    // A client that hangs up mid-answer must not end the process.
    signal(SIGPIPE, SIG_IGN);

    std::string tmpl = (fs::temp_directory_path() / "qm-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return fail("cannot create a temporary data directory");
    int rc;
    try {
        rc = bench(tmpl, seconds);
    } catch (const std::exception& e) {
        rc = fail(e.what());
    }
    std::error_code ec;
    fs::remove_all(tmpl, ec);
    return rc;
}
