// How long a new company takes to come into being (schema + migration + seed), and what
// the self-heal of an already-current file costs on its first connection in a process,
// each against a bare run of schema.sql on an empty file in the same run. Prints figures
// and ratios only.
//
// QM_BENCH_ROUNDS sets the number of rounds (default 15).
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/config.h"
#include "storage/connection.h"
#include "storage/migrate.h"
#include "storage/provision.h"
#include "util/password.h"

namespace fs = std::filesystem;
using namespace qm;

namespace {

double median_ms(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double time_ms(const std::function<void()>& fn) {
    auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
    const int rounds = std::max(
        3, std::atoi(std::getenv("QM_BENCH_ROUNDS") ? std::getenv("QM_BENCH_ROUNDS") : "15"));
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

    std::vector<double> bare, provision, provision_with_hash, heal, plain;
    const std::string hash = util::hash_pw("bench-password");
    for (int i = 0; i < rounds; ++i) {
        std::string bare_path = (dir / ("bare" + std::to_string(i) + ".db")).string();
        bare.push_back(time_ms([&] {
            sqlite3* db = nullptr;
            sqlite3_open(bare_path.c_str(), &db);
            sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
            sqlite3_exec(db, schema.c_str(), nullptr, nullptr, nullptr);
            sqlite3_close(db);
        }));
        std::string slug = "bench-" + std::to_string(i);
        provision.push_back(time_ms([&] {
            storage::provision_company(layout, slug, schema, {},
                                       {"Bench", "owner", "", hash, "USD"});
        }));
        provision_with_hash.push_back(time_ms([&] {
            storage::provision_company(
                layout, slug + "-h", schema, {},
                {"Bench", "owner", "", util::hash_pw("bench-password"), "USD"});
        }));
        // First connection of the process to a current file: every self-heal check runs.
        storage::reset_self_heal_markers();
        storage::Binding binding{storage::tenant_db_path(layout, slug), std::nullopt};
        heal.push_back(time_ms([&] { storage::db(layout, binding); }));
        // Every later connection: the markers skip the checks.
        plain.push_back(time_ms([&] { storage::db(layout, binding); }));
    }
    const double b = median_ms(bare);
    std::printf("rounds: %d (medians)\n", rounds);
    std::printf("%-46s %10s %8s\n", "what", "ms", "x bare");
    auto row = [&](const char* what, double ms) {
        std::printf("%-46s %10.2f %8.2f\n", what, ms, ms / b);
    };
    row("bare: schema.sql on an empty file", b);
    row("provision tenant (schema + migrate + seed)", median_ms(provision));
    row("provision tenant with the bcrypt hash", median_ms(provision_with_hash));
    row("first connection, self-heal of a current file", median_ms(heal));
    row("later connection (healed markers)", median_ms(plain));
    fs::remove_all(dir);
    return 0;
}
