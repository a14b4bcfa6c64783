// What posting costs over writing the same rows by hand. Two workloads, each timed
// against raw parameterised inserts of the same rows in the same run, on a provisioned
// shop with a secondary currency (so every posting looks up its rate):
//   pairs:     ledger pairs through post_gl inside one transaction, against one prepared
//              INSERT of the same two rows with the secondary amount computed beforehand;
//   documents: each in its own BEGIN IMMEDIATE transaction with numbering (next_doc_no,
//              a small sale header, one post_gl pair, commit), against the same header and
//              rows with a number made up beforehand.
// Prints figures and ratios only.
//
// QM_BENCH_PAIRS (default 20000), QM_BENCH_DOCS (default 1000), QM_BENCH_ROUNDS (default 3).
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

#include "bench_env.h"
#include "app/config.h"
#include "money/chart.h"
#include "money/currency.h"
#include "money/ledger.h"
#include "storage/connection.h"
#include "storage/migrate.h"
#include "storage/provision.h"
#include "util/password.h"

namespace fs = std::filesystem;
using namespace qm;

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double seconds(const std::function<void()>& fn) {
    auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

const char* kInsertRow =
    "INSERT INTO gl_entry(dated_at, coa_code, debit_tmt, credit_tmt, debit_usd, credit_usd, "
    "source_table, "
    "source_id, memo) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)";

// The day of the i-th document: spread over a month, as a shop's sales are.
std::string day_of(int i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "2026-04-%02d", 1 + i % 28);
    return buf;
}

}  // namespace

int main() {
    const int pairs = qm::bench::env_int("QM_BENCH_PAIRS", 20000);
    const int docs = qm::bench::env_int("QM_BENCH_DOCS", 1000);
    const int rounds = qm::bench::env_int("QM_BENCH_ROUNDS", 3);

    const std::string base = app::resource_dir_for(app::executable_dir());
    std::ifstream in(base + "/schema.sql");
    std::stringstream ss;
    ss << in.rdbuf();
    if (ss.str().empty()) {
        std::fprintf(stderr, "schema.sql not found under %s\n", base.c_str());
        return 1;
    }
    std::string tmpl = (fs::temp_directory_path() / "qm-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return 1;
    const fs::path dir = tmpl;
    storage::Layout layout{true, "", (dir / "companies").string()};
    fs::create_directories(layout.companies_dir);
    const std::string path = storage::provision_company(
        layout, "bench", ss.str(), {}, {"Bench", "owner", "", util::hash_pw("pw", 4), "TMT"});
    auto c = storage::connect(path);
    {
        storage::WriteTx tx(c);
        money::enable_secondary_in_tx(c, 1, "USD", 19.5, "2026-03-01");
        money::save_rate_in_tx(c, 1, "2026-04-15", "USD", 20, "");
        tx.commit();
    }

    // Every timed run starts from the same empty ledger and sales, so neither side pays
    // for the rows the other left behind.
    auto reset = [&] { c.exec("DELETE FROM gl_entry; DELETE FROM sale;"); };
    std::vector<double> post_pairs, raw_pairs, post_docs, raw_docs;
    int64_t next_id = 1;
    for (int r = 0; r < rounds; ++r) {
        reset();
        post_pairs.push_back(seconds([&] {
            storage::WriteTx tx(c);
            for (int i = 0; i < pairs; ++i)
                money::post_gl(c, day_of(i), "sale", next_id++, money::chart::kCash,
                               money::chart::kSalesRevenue, 10.0 + i % 97, "S-1 payment");
            tx.commit();
        }));
        reset();
        raw_pairs.push_back(seconds([&] {
            storage::WriteTx tx(c);
            auto ins = c.prepare(kInsertRow);
            for (int i = 0; i < pairs; ++i) {
                const double amount = 10.0 + i % 97, usd = amount / (1 + i % 28 < 15 ? 19.5 : 20.0);
                const int64_t id = next_id++;
                const std::string day = day_of(i);
                ins.bind_all(day, money::chart::kCash, amount, 0.0, usd, 0.0, "sale", id,
                             "S-1 payment");
                ins.run();
                ins.reset();
                ins.bind_all(day, money::chart::kSalesRevenue, 0.0, amount, 0.0, usd, "sale", id,
                             "S-1 payment");
                ins.run();
                ins.reset();
            }
            tx.commit();
        }));
        reset();
        post_docs.push_back(seconds([&] {
            for (int i = 0; i < docs; ++i) {
                const std::string day = day_of(i);
                storage::WriteTx tx(c);
                const std::string no = money::next_doc_no(c, "sale", "S", day);
                c.run("INSERT INTO sale(doc_no, doc_date, total_tmt) VALUES(?, ?, ?)", no, day,
                      25.0);
                money::post_gl(c, day, "sale", c.last_insert_id(), money::chart::kCash,
                               money::chart::kSalesRevenue, 25.0, no + " payment");
                tx.commit();
            }
        }));
        reset();
        raw_docs.push_back(seconds([&] {
            for (int i = 0; i < docs; ++i) {
                const std::string day = day_of(i);
                char no_buf[48];
                std::snprintf(no_buf, sizeof no_buf, "R%d-%s-%04d", r, day.c_str(), i);
                const std::string no = no_buf;
                const double usd = 25.0 / (1 + i % 28 < 15 ? 19.5 : 20.0);
                storage::WriteTx tx(c);
                c.run("INSERT INTO sale(doc_no, doc_date, total_tmt) VALUES(?, ?, ?)", no, day,
                      25.0);
                const int64_t id = c.last_insert_id();
                c.run(kInsertRow, day, money::chart::kCash, 25.0, 0.0, usd, 0.0, "sale", id,
                      no + " payment");
                c.run(kInsertRow, day, money::chart::kSalesRevenue, 0.0, 25.0, 0.0, usd, "sale", id,
                      no + " payment");
                tx.commit();
            }
        }));
    }

    const double pp = median(post_pairs), rp = median(raw_pairs), pd = median(post_docs),
                 rd = median(raw_docs);
    std::printf(
        "rounds: %d (medians); %d pairs in one transaction, %d documents one transaction each\n",
        rounds, pairs, docs);
    std::printf("%-52s %12s %10s\n", "what", "per second", "x raw");
    std::printf("%-52s %12.0f %10.2f\n", "pairs: raw prepared inserts", pairs / rp, 1.0);
    std::printf("%-52s %12.0f %10.2f\n", "pairs: post_gl", pairs / pp, pp / rp);
    std::printf("%-52s %12.0f %10.2f\n", "documents: raw header + 2 rows, commit", docs / rd, 1.0);
    std::printf("%-52s %12.0f %10.2f\n", "documents: next_doc_no + header + post_gl, commit",
                docs / pd, pd / rd);
    std::printf("(x raw: time relative to the raw inserts of the same rows; above 1 is slower)\n");
    fs::remove_all(dir);
    return 0;
}
