// "Back up now" of a large shop database against the sqlite3 command's ".backup" of the same
// file in the same run, and how long a restore keeps the shop unavailable: a writer keeps
// writing during the restore and its longest wait is the figure. Prints figures and ratios.
//
// QM_BENCH_BACKUP_MB sets the size of the generated database (default 200).
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/config.h"
#include "storage/backup.h"
#include "storage/connection.h"
#include "storage/migrate.h"
#include "storage/pool.h"
#include "storage/restore.h"
#include "storage/schema.h"

namespace fs = std::filesystem;
using namespace qm;
using clk = std::chrono::steady_clock;

namespace {

double ms_since(clk::time_point t0) {
    return std::chrono::duration<double, std::milli>(clk::now() - t0).count();
}

double mib(const std::string& path) {
    return static_cast<double>(fs::file_size(path)) / (1024.0 * 1024.0);
}

// Fills the shop with items, parties and a long history of audit rows and purchase lines
// until the file reaches `target_mb`.
void grow(const std::string& path, int target_mb) {
    storage::Db c = storage::connect(path);
    c.exec("PRAGMA synchronous=OFF");
    std::string note(160, 'x');
    int64_t n = 0;
    while (mib(path) < target_mb) {
        storage::WriteTx tx(c);
        auto st = c.prepare(
            "INSERT INTO audit(user_id, action, table_name, row_id, notes) VALUES(1,?,?,?,?)");
        for (int i = 0; i < 50000; ++i, ++n) {
            st.bind(1, std::string(n % 3 ? "update" : "create"));
            st.bind(2, std::string(n % 2 ? "sale" : "purchase"));
            st.bind(3, n);
            st.bind(4, note + std::to_string(n));
            st.run();
            st.reset();
        }
        tx.commit();
        c.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
}

}  // namespace

int main() {
    const int target_mb = std::max(
        5,
        std::atoi(std::getenv("QM_BENCH_BACKUP_MB") ? std::getenv("QM_BENCH_BACKUP_MB") : "200"));
    const std::string base = app::resource_dir_for(app::executable_dir());
    std::ifstream in(base + "/schema.sql");
    std::stringstream ss;
    ss << in.rdbuf();
    if (ss.str().empty()) {
        std::fprintf(stderr, "schema.sql not found under %s\n", base.c_str());
        return 1;
    }
    std::string tmpl = (fs::temp_directory_path() / "qm-backup-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return 1;
    const fs::path dir = tmpl;
    const std::string shop = (dir / "quillmar.db").string();
    storage::MigrateOptions options{"", "", {}};
    storage::init_shop_database(shop, ss.str(), options);
    {
        // The restore accepts only a shop somebody can administer.
        storage::Db c = storage::connect(shop);
        c.run(
            "INSERT INTO app_user(username, role, password_hash) VALUES('boss', 'admin', '$2b$x')");
    }
    auto g0 = clk::now();
    grow(shop, target_mb);
    std::printf("generated shop database: %.0f MiB in %.1f s\n", mib(shop), ms_since(g0) / 1000);

    // Both copies read the same file, warm in the page cache after generation.
    const int rounds = 3;
    std::vector<double> ours, cli;
    for (int r = 0; r < rounds; ++r) {
        const std::string bdir = (dir / ("backups" + std::to_string(r))).string();
        storage::Db c = storage::connect(shop);
        auto t0 = clk::now();
        auto outcome = storage::do_local_backup(c, bdir);
        ours.push_back(ms_since(t0));
        if (!outcome.ok) {
            std::fprintf(stderr, "backup failed: %s\n", outcome.message.c_str());
            return 1;
        }
        const std::string dest = (dir / ("cli" + std::to_string(r) + ".db")).string();
        const std::string cmd = "sqlite3 '" + shop + "' \".backup '" + dest + "'\"";
        auto t1 = clk::now();
        if (std::system(cmd.c_str()) != 0) {
            std::fprintf(stderr, "sqlite3 .backup failed\n");
            return 1;
        }
        cli.push_back(ms_since(t1));
        fs::remove(dest);
        fs::remove_all(bdir);
    }
    std::sort(ours.begin(), ours.end());
    std::sort(cli.begin(), cli.end());
    std::printf("back up now (median of %d): %.0f ms   sqlite3 .backup: %.0f ms   ratio %.2f\n",
                rounds, ours[rounds / 2], cli[rounds / 2], ours[rounds / 2] / cli[rounds / 2]);

    // Restore: the upload is prepared (checked, brought up to date) while the shop goes on;
    // the shop waits only while the prepared copy replaces the live file.
    const std::string upload = (dir / "upload.db").string();
    {
        storage::Db c = storage::connect(shop);
        storage::copy_database(c, upload);
    }
    auto p0 = clk::now();
    const storage::RestorePlan plan{ss.str(), options, (dir / "scratch").string(),
                                    storage::page_size_of(shop)};
    auto check = storage::prepare_restore(upload, plan, [](storage::Db&) {});
    const double prepare_ms = ms_since(p0);
    if (check.refusal != storage::RestoreRefusal::None) {
        std::fprintf(stderr, "prepare failed: %s\n", check.reason.c_str());
        return 1;
    }
    std::atomic<bool> stop{false};
    std::atomic<double> worst{0};
    std::atomic<int64_t> writes{0};
    std::thread writer([&] {
        storage::Db w = storage::connect(shop);
        while (!stop) {
            auto t0 = clk::now();
            try {
                w.run("INSERT INTO audit(action, table_name, notes) VALUES('bench','x','during')");
            } catch (const std::exception&) {
                // the file was swapped under this connection: open a new one
                w = storage::connect(shop);
            }
            double d = ms_since(t0);
            if (d > worst) worst = d;
            ++writes;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto r0 = clk::now();
    storage::restore_database(shop, upload);
    const double restore_ms = ms_since(r0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop = true;
    writer.join();
    std::printf(
        "restore of %.0f MiB: prepare (integrity check + schema, shop still open) %.0f ms; "
        "pre-restore copy + replace %.0f ms; longest wait of a concurrent writer %.0f ms "
        "(%lld writes)\n",
        mib(shop), prepare_ms, restore_ms, worst.load(), static_cast<long long>(writes.load()));
    storage::clear_pool();
    fs::remove_all(dir);
    return 0;
}
