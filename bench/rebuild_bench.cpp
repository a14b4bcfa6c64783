// What the ledger rebuild costs on a year of a busy café (cafe_year.h: about 150,000 sales
// of 3 lines, 2,000 purchases, 3,000 supplier payments, a stock count a month), against the floor
// of the same work: deleting the ledger and inserting the same rows again from memory with one
// prepared statement, in one transaction, in the same run on the same file. Then, while a
// rebuild runs, how long a till's sale waits for the write lock and how long a reader
// (the till's lists under WAL) takes.
//
// QM_REBUILD_DAYS (365), QM_REBUILD_CHECKS (411 a day), QM_REBUILD_BILLS (6 a day): the
// year's size, so CI can run it small. Asserts nothing; prints figures and the ratio.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_env.h"
#include "cafe_year.h"
#include "money/books_check.h"
#include "reports/gl_rebuild.h"
#include "storage/connection.h"
#include "trade/sales.h"
#include "util/errors.h"

namespace fs = std::filesystem;
using namespace qm;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

struct Row {
    std::string dated_at, coa, source, memo;
    double debit, credit, debit_usd, credit_usd;
    int64_t source_id;
    std::optional<int64_t> store;
};

// The floor: the same rows deleted and inserted again, one prepared statement, one
// transaction, with the ledger's indexes dropped and built again at the end and the larger
// page cache, as the rebuild writes.
double raw_reinsert(storage::Db& c) {
    std::vector<Row> rows;
    {
        auto st = c.prepare(
            "SELECT dated_at, coa_code, source_table, COALESCE(memo, ''), debit_tmt, credit_tmt, "
            "debit_usd, credit_usd, source_id, store_id FROM gl_entry ORDER BY id");
        while (st.step())
            rows.push_back({st.text(0), st.text(1), st.text(2), st.text(3), st.f64(4), st.f64(5),
                            st.f64(6), st.f64(7), st.i64(8), st.opt_i64(9)});
    }
    std::vector<std::pair<std::string, std::string>> indexes;
    {
        auto st = c.prepare(
            "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND tbl_name = 'gl_entry' "
            "AND sql IS NOT NULL");
        while (st.step())
            indexes.emplace_back(st.text(0), st.text(1));
    }
    const auto t0 = Clock::now();
    c.exec("PRAGMA cache_size = -262144");
    storage::WriteTx tx(c);
    for (const auto& ix : indexes)
        c.exec("DROP INDEX \"" + ix.first + "\"");
    c.exec("DELETE FROM gl_entry");
    auto ins = c.prepare(
        "INSERT INTO gl_entry(dated_at, coa_code, debit_tmt, credit_tmt, debit_usd, credit_usd, "
        "source_table, source_id, memo, store_id) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    for (const auto& r : rows) {
        ins.reset();
        ins.bind_all(r.dated_at, r.coa, r.debit, r.credit, r.debit_usd, r.credit_usd, r.source,
                     r.source_id, r.memo, r.store);
        ins.run();
    }
    for (const auto& ix : indexes)
        c.exec(ix.second);
    tx.commit();
    c.exec("PRAGMA cache_size = -2000");
    return seconds_since(t0);
}

// One till sale of a menu item, paid in cash, in its own write transaction: the seconds
// from asking for the write lock to the commit, or a negative figure when it was refused.
double one_sale(const std::string& path, int64_t item, int64_t cash, std::string* why) {
    auto c = storage::connect(path);
    const int64_t walk_in = *c.scalar_i64("SELECT id FROM party WHERE code = 'WALK-IN'");
    const double price = c.scalar_i64(
                              "SELECT CAST(retail_tmt * 100 AS INTEGER) FROM item WHERE "
                              "id = ?",
                              item)
                             .value_or(100) /
                         100.0;
    trade::NewSale s;
    s.customer_id = walk_in;
    s.lines.push_back({item, 1, price, 0, std::nullopt, {}});
    s.payments.push_back({"cash", price, cash});
    const auto t0 = Clock::now();
    try {
        storage::WriteTx tx(c);
        trade::create_sale_in_tx(c, s, std::nullopt);
        tx.commit();
    } catch (const std::exception& e) {
        *why = e.what();
        return -seconds_since(t0);
    }
    return seconds_since(t0);
}

}  // namespace

int main() {
    bench::YearShape shape;
    shape.days = bench::env_int("QM_REBUILD_DAYS", 365);
    shape.checks_per_day = bench::env_int("QM_REBUILD_CHECKS", 411);
    shape.purchases_per_day = bench::env_int("QM_REBUILD_BILLS", 6);
    const std::string year_file = bench::cafe_year_file(shape);

    std::string dir = (fs::temp_directory_path() / "qm-rebuild-XXXXXX").string();
    if (!mkdtemp(dir.data())) return 1;
    const std::string path = dir + "/quillmar.db";
    fs::copy_file(year_file, path);

    auto c = storage::connect(path);
    const auto count = [&](const char* sql) { return c.scalar_i64(sql).value_or(0); };
    std::printf(
        "the year: %lld sales, %lld sale lines, %lld purchases, %lld payments, %lld stock "
        "counts, %lld ledger rows\n",
        static_cast<long long>(count("SELECT COUNT(*) FROM sale")),
        static_cast<long long>(count("SELECT COUNT(*) FROM sale_line")),
        static_cast<long long>(count("SELECT COUNT(*) FROM purchase")),
        static_cast<long long>(count("SELECT COUNT(*) FROM payment")),
        static_cast<long long>(count("SELECT COUNT(*) FROM stock_count")),
        static_cast<long long>(count("SELECT COUNT(*) FROM gl_entry")));
    {
        const auto t0 = Clock::now();
        const auto found = money::check_books(c);
        std::printf("books check before: %zu violation(s) in %.1f s\n", found.size(),
                    seconds_since(t0));
        for (size_t i = 0; i < std::min<size_t>(found.size(), 5); ++i)
            std::printf("  %s: %s\n", found[i].rule.c_str(), found[i].detail.c_str());
    }

    const double raw = raw_reinsert(c);
    reports::RebuildResult result;
    const auto t0 = Clock::now();
    try {
        result = reports::rebuild_gl_tx(c, std::nullopt);
    } catch (const HttpError& e) {
        std::printf("rebuild refused: %s\n", e.detail().c_str());
        return 1;
    }
    const double rebuild = seconds_since(t0);
    const auto& k = result.counts;
    std::printf("\n%-34s %10s %12s\n", "", "seconds", "rows/s");
    std::printf("%-34s %10.2f %12.0f\n", "raw re-insert of the ledger rows", raw,
                static_cast<double>(result.rows) / raw);
    std::printf("%-34s %10.2f %12.0f\n", "rebuild from the documents", rebuild,
                static_cast<double>(result.rows) / rebuild);
    std::printf(
        "rebuild / raw: %.2fx (target at most 3x); %lld sales, %lld purchases, %lld payments "
        "re-posted into %lld rows\n",
        rebuild / raw, static_cast<long long>(k.sales), static_cast<long long>(k.purchases),
        static_cast<long long>(k.payments), static_cast<long long>(result.rows));
    {
        const auto found = money::check_books(c);
        std::printf("books check after: %zu violation(s)\n", found.size());
        for (size_t i = 0; i < std::min<size_t>(found.size(), 5); ++i)
            std::printf("  %s: %s\n", found[i].rule.c_str(), found[i].detail.c_str());
    }

    // A till while a rebuild holds the write lock: a reader goes on, a sale waits.
    const int64_t item = c.scalar_i64(
                              "SELECT MIN(item_id) FROM menu_listing WHERE visible_till "
                              "= 1")
                             .value_or(0);
    const int64_t cash = *c.scalar_i64("SELECT id FROM account WHERE code = 'CASH'");
    reports::RebuildProgress progress;
    std::atomic<bool> finished{false};
    const auto r0 = Clock::now();
    std::thread rebuilder([&] {
        auto w = storage::connect(path);
        reports::rebuild_gl_tx(w, std::nullopt, &progress);
        finished = true;
    });
    while (progress.done.load() < 1 && !finished)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const double sale_asked_at = seconds_since(r0);
    double read = 0;
    {
        auto reader = storage::connect(path);
        const auto q0 = Clock::now();
        reader.scalar_i64("SELECT COUNT(*) FROM sale WHERE doc_date >= date('now', '-1 day')");
        read = seconds_since(q0);
    }
    std::string why;
    const double wait = one_sale(path, item, cash, &why);
    rebuilder.join();
    const double whole = seconds_since(r0);
    std::printf(
        "\nduring a rebuild of %.2f s: a reader answered in %.4f s; a sale asked %.2f s in %s "
        "after %.2f s%s%s\n",
        whole, read, sale_asked_at, wait >= 0 ? "committed" : "was refused",
        wait >= 0 ? wait : -wait, why.empty() ? "" : ": ", why.c_str());
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
