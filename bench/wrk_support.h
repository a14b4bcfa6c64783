// What the HTTP benchmarks share: wrk driven over loopback and its figures read back, the
// length of a measured run, and the bare route every figure is set against.
#pragma once

#include <httplib.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "util/strict.h"

namespace qm::bench {

struct WrkResult {
    double rps = 0;
    double p50_ms = -1, p99_ms = -1;
    std::string notes;  // wrk's own lines about errors and non-2xx answers
};

struct WrkRun {
    int port = 0;
    std::string path = "/";
    int seconds = 8;
    int connections = 8;
    std::vector<std::string> headers;  // "Name: value"
};

inline bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    return false;
}

// "1.23ms" → 1.23; wrk writes us, ms, s or m.
inline double to_ms(const std::string& v) {
    char* end = nullptr;
    double x = std::strtod(v.c_str(), &end);
    std::string unit = end;
    if (unit == "us") return x / 1000;
    if (unit == "s") return x * 1000;
    if (unit == "m") return x * 60000;
    return x;
}

// The length of each measured run: QM_BENCH_SECONDS, 8 when unset; nullopt when malformed.
inline std::optional<int> run_seconds() {
    const char* s = std::getenv("QM_BENCH_SECONDS");
    if (!s || !*s) return 8;
    auto v = util::parse_int(s);
    if (!v || *v < 1 || *v > 3600) return std::nullopt;
    return static_cast<int>(*v);
}

// Runs wrk with two threads and reads requests/s and the 50th and 99th percentile of its
// latency. On failure says why on stderr, prefixed with `who`.
inline std::optional<WrkResult> run_wrk(std::string_view who, const WrkRun& run) {
    std::string cmd = "wrk -t2 -c" + std::to_string(run.connections) + " -d" +
                      std::to_string(run.seconds) + "s --latency";
    for (const auto& h : run.headers)
        cmd += " -H '" + h + "'";
    cmd += " 'http://127.0.0.1:" + std::to_string(run.port) + run.path + "' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return std::nullopt;
    std::string out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
        out.append(buf, n);
    if (pclose(p) != 0) {
        std::cerr << who << ": wrk failed:\n" << out;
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
        std::cerr << who << ": no Requests/sec in wrk's output:\n" << out;
        return std::nullopt;
    }
    return r;
}

// A 2 s warm-up with 8 connections, then the measured run of `seconds`.
inline std::optional<WrkResult> warm_run(std::string_view who, int port, const std::string& path,
                                         const std::vector<std::string>& headers, int seconds) {
    WrkRun run{port, path, 2, 8, headers};
    if (!run_wrk(who, run)) return std::nullopt;
    run.seconds = seconds;
    return run_wrk(who, run);
}

// Calls per second, p50 and p99 of calls made one after another, from the milliseconds
// each took (not empty).
struct CallFigures {
    double per_second = 0, p50_ms = 0, p99_ms = 0;
};

inline CallFigures call_figures(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (double m : ms)
        sum += m;
    return {1000.0 * static_cast<double>(ms.size()) / sum, ms[ms.size() / 2],
            ms[std::min(ms.size() - 1, ms.size() * 99 / 100)]};
}

// One measured route of a table.
struct LabeledRun {
    const char* label;
    std::optional<WrkResult> r;
};

// The rows as a table, each row's requests per second set against the first row's (the bare
// route), then what wrk said about errors. False when a run failed (it said why already).
inline bool print_runs(const std::vector<LabeledRun>& rows) {
    for (const auto& row : rows)
        if (!row.r) return false;
    std::printf("%-13s %10s %9s %9s %8s\n", "route", "req/s", "p50 ms", "p99 ms", "/bare");
    for (const auto& row : rows)
        std::printf("%-13s %10.0f %9.3f %9.3f %8.4f\n", row.label, row.r->rps, row.r->p50_ms,
                    row.r->p99_ms, row.r->rps / rows[0].r->rps);
    for (const auto& row : rows)
        if (!row.r->notes.empty())
            std::printf("%s, reported by wrk:\n%s", row.label, row.r->notes.c_str());
    return true;
}

// The main of a wrk benchmark: wrk must be on PATH and QM_BENCH_SECONDS well formed; a client
// hanging up mid-answer must not end the process; `bench` gets a new temporary data
// directory, removed afterwards, and the run's length. Returns the exit code.
inline int run_wrk_bench(std::string_view who,
                         const std::function<int(const std::string&, int)>& bench) {
    const auto fail = [&](const std::string& message) {
        std::cerr << who << ": " << message << "\n";
        return 1;
    };
    if (!on_path("wrk")) return fail("wrk is not on PATH; install the Debian package \"wrk\"");
    const auto seconds = run_seconds();
    if (!seconds) return fail("QM_BENCH_SECONDS must be a whole number of seconds (1-3600)");
    signal(SIGPIPE, SIG_IGN);
    std::string tmpl = (std::filesystem::temp_directory_path() / "qm-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return fail("cannot create a temporary data directory");
    int rc;
    try {
        rc = bench(tmpl, *seconds);
    } catch (const std::exception& e) {
        rc = fail(e.what());
    }
    std::error_code ec;
    std::filesystem::remove_all(tmpl, ec);
    return rc;
}

// The HTTP library alone, answering "hello" on GET /: what the library costs on this
// machine, in this run. Configured as the application's server configures the library
// (no Nagle delay, 32 workers, keep-alive for 100 requests or 2 s), without the application's
// own handling of connections. Serves from a thread of its own while it exists. `fixed`
// adds routes that answer a given body as it stands (what the library costs to send an
// answer of that size, with no work to make it).
struct FixedAnswer {
    std::string path, body, content_type;
};
class BareRoute {
  public:
    explicit BareRoute(std::vector<FixedAnswer> fixed = {}) {
        server_.set_tcp_nodelay(true);
        server_.new_task_queue = [] { return new httplib::ThreadPool(32); };
        server_.set_keep_alive_max_count(100);
        server_.set_keep_alive_timeout(2);
        server_.Get("/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("hello", "text/plain");
        });
        for (auto& f : fixed) {
            const std::string path = f.path;
            auto answer = std::make_shared<FixedAnswer>(std::move(f));
            server_.Get(path, [answer](const httplib::Request&, httplib::Response& res) {
                res.set_content(answer->body, answer->content_type);
            });
        }
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ > 0) thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~BareRoute() {
        if (!thread_.joinable()) return;
        server_.stop();
        thread_.join();
    }
    BareRoute(const BareRoute&) = delete;
    BareRoute& operator=(const BareRoute&) = delete;

    // 0 when no port could be bound.
    int port() const { return port_; }

    // True when the route answers as it should (and the server is listening by now).
    bool answers() const {
        if (port_ <= 0) return false;
        auto res = httplib::Client("127.0.0.1", port_).Get("/");
        return res && res->status == 200 && res->body == "hello";
    }

  private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

}  // namespace qm::bench
