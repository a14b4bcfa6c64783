// What a request costs when it is for any of many active companies instead of always the
// same one: each round leases a connection to a company's file and runs what a signed-in
// page reads on it (settings, the signed-in user, a list), round-robin over 1, 200 and 2,000
// companies in the same run. Prints per-request figures, the ratio against one company, the
// connections opened and the memory SQLite holds (kept connections and their schemas).
//
// QM_BENCH_REQUESTS sets the requests per run (default 20000), QM_BENCH_COMPANIES the
// largest company count (default 2000).
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/config.h"
#include "bench_env.h"
#include "storage/connection.h"
#include "storage/migrate.h"
#include "storage/pool.h"
#include "storage/provision.h"

namespace fs = std::filesystem;
using namespace qm;

namespace {

double rss_mib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// What the sign-in gate and a small page read on the company's file.
void page_reads(storage::Db& c) {
    c.scalar_text("SELECT value FROM app_setting WHERE key='shop_name'");
    c.scalar_i64("SELECT id FROM app_user WHERE username='owner'");
    c.scalar_i64("SELECT COUNT(*) FROM store WHERE active=1");
}

struct Run {
    double us_per_request = 0;
    uint64_t opened = 0;
    size_t idle = 0;
    double rss = 0;
};

Run run(const std::vector<std::string>& files, size_t companies, int requests) {
    storage::clear_pool();
    // Warm-up: every company once, as when they are all active.
    for (size_t i = 0; i < companies; ++i) {
        auto l = storage::lease_connection(files[i]);
        page_reads(l.db());
    }
    const uint64_t opened0 = storage::pool_stats().opened;
    auto t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < requests; ++r) {
        auto l = storage::lease_connection(files[static_cast<size_t>(r) % companies]);
        page_reads(l.db());
    }
    const double us =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    Run out;
    out.us_per_request = us / requests;
    out.opened = storage::pool_stats().opened - opened0;
    out.idle = storage::pool_stats().idle;
    out.rss = rss_mib();
    return out;
}

}  // namespace

int main() {
    const int requests = bench::env_int("QM_BENCH_REQUESTS", 20000);
    const size_t most = static_cast<size_t>(bench::env_int("QM_BENCH_COMPANIES", 2000));
    const std::string base = app::resource_dir_for(app::executable_dir());
    std::ifstream in(base + "/schema.sql");
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string schema = ss.str();
    if (schema.empty()) {
        std::fprintf(stderr, "schema.sql not found under %s\n", base.c_str());
        return 1;
    }
    std::string tmpl = (fs::temp_directory_path() / "qm-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return 1;
    const fs::path dir = tmpl;
    storage::Layout layout{true, "", (dir / "companies").string()};
    fs::create_directories(layout.companies_dir);
    storage::install_self_heal_steps({});
    storage::provision_company(layout, "template", schema, {}, {"Bench", "owner", "", "x", "USD"});
    storage::clear_pool();
    const std::string first = storage::tenant_db_path(layout, "template");
    std::vector<std::string> files;
    for (size_t i = 0; i < most; ++i) {
        std::string path =
            storage::tenant_db_path(layout, std::string("c").append(std::to_string(i)));
        fs::copy_file(first, path);
        files.push_back(path);
    }
    // The cost of a new connection beside a kept one, and what one kept connection holds.
    {
        const double before = rss_mib();
        auto t0 = std::chrono::steady_clock::now();
        const int n = 200;
        std::vector<storage::Db> open;
        for (int i = 0; i < n; ++i) {
            open.push_back(storage::connect(files[static_cast<size_t>(i)]));
            page_reads(open.back());
        }
        const double us =
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
                .count();
        std::printf("new connection + schema parse + page reads: %.1f us, %.0f KiB each\n", us / n,
                    (rss_mib() - before) * 1024.0 / n);
    }
    const auto limits = storage::pool_limits();
    std::printf("pool caps: %zu per file, %zu in all; %d requests per run\n\n", limits.per_file,
                limits.total, requests);
    std::printf("%-10s %12s %8s %10s %12s %9s\n", "companies", "us/request", "x one", "opened",
                "kept", "RSS MiB");
    const Run one = run(files, 1, requests);
    for (size_t n : {size_t{1}, std::min<size_t>(200, most), most}) {
        const Run r = n == 1 ? one : run(files, n, requests);
        std::printf("%-10zu %12.1f %8.2f %10llu %12zu %9.1f\n", n, r.us_per_request,
                    r.us_per_request / one.us_per_request,
                    static_cast<unsigned long long>(r.opened), r.idle, r.rss);
    }
    storage::clear_pool();
    fs::remove_all(dir);
    return 0;
}
