// The request path a signed-in user walks all day: the dashboard, the item list of a shop
// with 500 items (its first page) and one JSON search, each set against the bare route of the same
// HTTP library measured in the same run, driven by wrk over loopback.
//
// The server under test is a real quillmar-server process, the one beside this program. When
// QM_BENCH_BASELINE_SERVER names another build of it (with its own resources/ beside it), that
// one is measured in the same run too and the figures come out as before/after columns. The
// shop is set up through HTTP only, so any version of the server can be measured.
//
// Prints figures and ratios only; it asserts nothing about speed.
// QM_BENCH_SECONDS sets the length of each measured run (default 8).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/config.h"
#include "util/strict.h"
#include "wrk_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qm::bench::WrkResult;
using std::chrono::steady_clock;

constexpr const char* kName = "request_path_bench";
constexpr const char* kShopName = "Bench Shop";
constexpr const char* kAdmin = "benchadmin";
constexpr const char* kPassword = "bench-password-1";
constexpr int kItems = 500;
// Matches "Bench item 040" to "Bench item 049" and nothing else: a handful of hits, as a
// till's search box would get.
constexpr const char* kQuery = "item 04";
constexpr const char* kQueryEncoded = "item%2004";
constexpr size_t kQueryHits = 10;

std::string item_name(int n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "Bench item %03d", n);
    return buf;
}

std::string excerpt(const std::string& body) {
    return body.size() <= 300 ? body : body.substr(0, 300) + "...";
}

std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A quillmar-server child on a free loopback port with a fresh data directory of its own;
// its stdout and stderr go to a file beside that directory. Stopped with SIGTERM, as a
// service manager would, and its files removed on destruction.
class ServerProcess {
  public:
    ServerProcess(std::string label, fs::path binary)
        : label_(std::move(label)), binary_(std::move(binary)) {
        if (access(binary_.c_str(), X_OK) != 0)
            throw std::runtime_error(label_ + ": no executable server at " + binary_.string());
        std::string tmpl = (fs::temp_directory_path() / "qm-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot create a temporary directory");
        dir_ = tmpl;
        try {
            fs::create_directory(dir_ / "data");
            spawn();
            wait_for_port();
        } catch (...) {
            stop();
            throw;
        }
    }
    ~ServerProcess() { stop(); }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    const std::string& label() const { return label_; }
    const fs::path& binary() const { return binary_; }
    int port() const { return port_; }
    std::string output() const { return slurp(dir_ / "server.log"); }

  private:
    void spawn() {
        // The environment is built before the child exists: between fork and exec only
        // async-signal-safe calls are allowed, and this process has threads.
        static const std::vector<std::string> replaced = {
            "QUILLMAR_DATA_DIR", "OVEK_DATA_DIR",   "QUILLMAR_SECRET", "OVEK_SECRET",
            "QUILLMAR_MGR_PW",   "QUILLMAR_POS_PW", "QUILLMAR_CLOUD"};
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string_view kv(*e);
            std::string_view key = kv.substr(0, kv.find('='));
            if (std::find(replaced.begin(), replaced.end(), key) == replaced.end())
                env.emplace_back(kv);
        }
        env.push_back("QUILLMAR_DATA_DIR=" + (dir_ / "data").string());
        env.push_back("QUILLMAR_SECRET=bench-secret");
        std::vector<char*> envp;
        for (auto& kv : env)
            envp.push_back(kv.data());
        envp.push_back(nullptr);
        std::string path = binary_.string(), port_flag = "--port", port_value = "0";
        std::vector<char*> argv = {path.data(), port_flag.data(), port_value.data(), nullptr};

        const std::string log = (dir_ / "server.log").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // This process ignores SIGPIPE; the server gets the ordinary disposition.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t defaults, none;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        const int rc = posix_spawn(&pid_, path.c_str(), &actions, &attr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        if (rc != 0) {
            pid_ = -1;
            throw std::runtime_error(label_ + ": cannot start " + path + ": " + std::strerror(rc));
        }
    }

    void wait_for_port() {
        static constexpr std::string_view serving = "serving http://127.0.0.1:";
        const auto deadline = steady_clock::now() + std::chrono::seconds(60);
        while (steady_clock::now() < deadline) {
            const std::string out = output();
            if (auto at = out.find(serving); at != std::string::npos) {
                const size_t digits = at + serving.size();
                const size_t slash = out.find('/', digits);
                if (slash != std::string::npos) {
                    if (auto port = qm::util::parse_int(out.substr(digits, slash - digits))) {
                        port_ = static_cast<int>(*port);
                        return;
                    }
                }
            }
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                throw std::runtime_error(label_ + ": the server exited before serving:\n" + out);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        throw std::runtime_error(label_ + ": the server did not print its address in 60 s:\n" +
                                 output());
    }

    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            const auto deadline = steady_clock::now() + std::chrono::seconds(15);
            int status = 0;
            while (waitpid(pid_, &status, WNOHANG) == 0) {
                if (steady_clock::now() > deadline) {
                    std::cerr << kName << ": " << label_ << " ignored SIGTERM; killing it\n";
                    kill(pid_, SIGKILL);
                    waitpid(pid_, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            pid_ = -1;
        }
        if (!dir_.empty()) {
            std::error_code ec;
            fs::remove_all(dir_, ec);
            dir_.clear();
        }
    }

    std::string label_;
    fs::path binary_;
    fs::path dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// The session cookie ("quillmar_sess=...") among a response's Set-Cookie headers, or "".
std::string session_cookie(const httplib::Result& res) {
    const std::string prefix = std::string(qm::app::kSessionCookie) + "=";
    for (size_t i = 0; i < res->get_header_value_count("Set-Cookie"); ++i) {
        const std::string v = res->get_header_value("Set-Cookie", i);
        if (v.starts_with(prefix)) return v.substr(0, v.find(';'));
    }
    return "";
}

// One measured URL and the headers wrk sends with it.
struct Target {
    const char* label;
    std::string path;
    std::string accept;
    std::string description;
};

// What the shop looked like before measuring: the cookie every request carries, and the
// size of each target's answer.
struct Shop {
    std::string cookie;
    std::vector<size_t> bytes;  // per target
};

[[noreturn]] void refuse(const ServerProcess& s, const std::string& what,
                         const httplib::Result& res) {
    std::string got = res ? "answered " + std::to_string(res->status) + ": " + excerpt(res->body)
                          : "failed: " + httplib::to_string(res.error());
    throw std::runtime_error(s.label() + ": " + what + " " + got);
}

// A new installation through its setup wizard, signed in as its administrator, with
// kItems items created through the JSON API; then every target checked once for a 200 and
// the content it should have.
Shop set_up(const ServerProcess& s, const std::vector<Target>& targets) {
    httplib::Client client("127.0.0.1", s.port());
    client.set_keep_alive(true);
    client.set_read_timeout(60);

    auto setup = client.Post("/setup", httplib::Params{{"company", kShopName},
                                                       {"full_name", "Bench Admin"},
                                                       {"username", kAdmin},
                                                       {"password", kPassword},
                                                       {"currency", "TMT"}});
    if (!setup || setup->status / 100 != 3 || session_cookie(setup).empty())
        refuse(s, "POST /setup (expected a redirect that signs the administrator in)", setup);
    Shop shop;
    shop.cookie = session_cookie(setup);

    // The first page shows the wizard's message and re-issues the cookie without it; the
    // re-issued cookie is the one measured, so no page renders a stale message.
    auto first = client.Get("/dashboard", {{"Cookie", shop.cookie}, {"Accept", "text/html"}});
    if (!first || first->status != 200) refuse(s, "GET /dashboard after setup", first);
    if (auto again = session_cookie(first); !again.empty()) shop.cookie = again;

    const httplib::Headers json_headers = {{"Cookie", shop.cookie}, {"Accept", "application/json"}};
    for (int n = 1; n <= kItems; ++n) {
        const json body = {{"name", item_name(n)}, {"uom", "pcs"}};
        auto made = client.Post("/api/items/create", json_headers, body.dump(), "application/json");
        if (!made || made->status != 200 || !json::parse(made->body, nullptr, false).contains("id"))
            refuse(s, "POST /api/items/create of " + item_name(n), made);
    }

    for (const Target& t : targets) {
        auto res = client.Get(t.path, {{"Cookie", shop.cookie}, {"Accept", t.accept}});
        if (!res || res->status != 200) refuse(s, "GET " + t.path, res);
        const std::string& b = res->body;
        std::string missing;
        if (t.path == "/dashboard") {
            if (b.find(kShopName) == std::string::npos) missing = "the shop's name";
        } else if (t.path == "/items") {
            // The first of its pages of 50 (an older build without pages lists them all).
            if (b.find(item_name(1)) == std::string::npos ||
                (b.find(item_name(kItems)) == std::string::npos &&
                 b.find("data-pages=\"" + std::to_string(kItems / 50) + "\"") == std::string::npos))
                missing = "the first item and the pager of all";
        } else {
            const json hits = json::parse(b, nullptr, false);
            bool ok = hits.is_array() && hits.size() == kQueryHits;
            for (const auto& h : ok ? hits : json::array())
                ok = ok && h.contains("name") && h["name"].is_string() &&
                     h["name"].get<std::string>().find(kQuery) != std::string::npos;
            if (!ok) missing = std::to_string(kQueryHits) + " items named with \"" + kQuery + "\"";
        }
        if (!missing.empty()) refuse(s, "GET " + t.path + " lacks " + missing + ";", res);
        shop.bytes.push_back(b.size());
    }
    return shop;
}

// A 2 s warm-up, then the measured run.
std::optional<WrkResult> measure(int port, const std::string& path,
                                 const std::vector<std::string>& headers, int seconds) {
    qm::bench::WrkRun run{port, path, 2, 8, headers};
    if (!qm::bench::run_wrk(kName, run)) return std::nullopt;
    run.seconds = seconds;
    return qm::bench::run_wrk(kName, run);
}

std::string figures(const WrkResult& r) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%9.1f %8.2f %8.2f", r.rps, r.p50_ms, r.p99_ms);
    return buf;
}

int run(int seconds) {
    std::vector<std::unique_ptr<ServerProcess>> servers;  // before (when given), after
    if (const char* b = std::getenv("QM_BENCH_BASELINE_SERVER"); b && *b)
        servers.push_back(std::make_unique<ServerProcess>("before", fs::path(b)));
    servers.push_back(
        std::make_unique<ServerProcess>(servers.empty() ? "server" : "after",
                                        fs::path(qm::app::executable_dir()) / "quillmar-server"));

    const std::vector<Target> targets = {
        {"dashboard", "/dashboard", "text/html", "GET /dashboard"},
        {"items", "/items", "text/html", "GET /items, " + std::to_string(kItems) + " items"},
        {"search", std::string("/api/items/search?q=") + kQueryEncoded, "application/json",
         std::string("GET /api/items/search?q=") + kQueryEncoded + ", " +
             std::to_string(kQueryHits) + " hits"},
    };
    std::vector<Shop> shops;
    for (const auto& s : servers)
        shops.push_back(set_up(*s, targets));

    qm::bench::BareRoute bare;
    if (!bare.answers()) throw std::runtime_error("the bare route did not answer \"hello\"");

    std::printf("wrk -t2 -c8, %d s per run after a 2 s warm-up of each\n", seconds);
    for (const auto& s : servers)
        std::printf("%-7s %s\n", (s->label() + ":").c_str(), s->binary().c_str());
    std::printf("\n%-10s %-40s %s\n", "target", "request (signed in as the administrator)",
                servers.size() > 1 ? "bytes before / after" : "bytes");
    for (size_t t = 0; t < targets.size(); ++t) {
        std::string sizes;
        for (size_t i = 0; i < shops.size(); ++i)
            sizes += (i ? " / " : "") + std::to_string(shops[i].bytes[t]);
        std::printf("%-10s %-44s %s\n", targets[t].label, targets[t].description.c_str(),
                    sizes.c_str());
    }
    std::fflush(stdout);

    // The bare route is measured first and last; the ratios use the mean, and the two
    // figures show how much the machine drifted during the run.
    std::vector<std::string> notes;
    auto noted = [&](const std::string& who, const WrkResult& r) {
        if (!r.notes.empty()) notes.push_back(who + ", reported by wrk:\n" + r.notes);
    };
    auto bare_first = measure(bare.port(), "/", {}, seconds);
    if (!bare_first) return 1;
    noted("bare, first", *bare_first);
    // results[t][i]: target t on server i
    std::vector<std::vector<WrkResult>> results(targets.size());
    for (size_t t = 0; t < targets.size(); ++t) {
        for (size_t i = 0; i < servers.size(); ++i) {
            auto r =
                measure(servers[i]->port(), targets[t].path,
                        {"Cookie: " + shops[i].cookie, "Accept: " + targets[t].accept}, seconds);
            if (!r) return 1;
            noted(std::string(targets[t].label) + ", " + servers[i]->label(), *r);
            results[t].push_back(*r);
        }
    }
    auto bare_last = measure(bare.port(), "/", {}, seconds);
    if (!bare_last) return 1;
    noted("bare, last", *bare_last);
    const double bare_rps = (bare_first->rps + bare_last->rps) / 2;

    std::printf("\n%-12s %9s %8s %8s\n", "bare route", "req/s", "p50 ms", "p99 ms");
    std::printf("%-12s %s\n", "first", figures(*bare_first).c_str());
    std::printf("%-12s %s\n", "last", figures(*bare_last).c_str());
    std::printf("ratios below: req/s against the mean of both, %.0f req/s\n\n", bare_rps);

    std::printf("%-10s", "target");
    for (const auto& s : servers)
        std::printf(" | %-6s %9s %8s %8s %7s", s->label().c_str(), "req/s", "p50 ms", "p99 ms",
                    "/bare");
    if (servers.size() > 1) std::printf(" | %12s", "after/before");
    std::printf("\n");
    for (size_t t = 0; t < targets.size(); ++t) {
        std::printf("%-10s", targets[t].label);
        for (const auto& r : results[t])
            std::printf(" | %-6s %s %7.4f", "", figures(r).c_str(), r.rps / bare_rps);
        if (servers.size() > 1) std::printf(" | %11.2fx", results[t][1].rps / results[t][0].rps);
        std::printf("\n");
    }
    if (servers.size() > 1)
        std::printf(
            "(after/before: requests per second of the after build over the before "
            "build)\n");
    for (const auto& n : notes)
        std::printf("\n%s", n.c_str());
    return 0;
}

}  // namespace

int main() {
    if (!qm::bench::on_path("wrk")) {
        std::cerr << kName << ": wrk is not on PATH; install the Debian package \"wrk\"\n";
        return 1;
    }
    const auto seconds = qm::bench::run_seconds();
    if (!seconds) {
        std::cerr << kName << ": QM_BENCH_SECONDS must be a whole number of seconds (1-3600)\n";
        return 1;
    }
    // A client that hangs up mid-answer must not end the process.
    signal(SIGPIPE, SIG_IGN);
    try {
        return run(*seconds);
    } catch (const std::exception& e) {
        std::cerr << kName << ": " << e.what() << "\n";
        return 1;
    }
}
