// The income statement and the balance sheet on a year of a busy café (cafe_year.h: about
// 150,000 sales of 3 lines and a million ledger lines): each page's time through the real
// server (a signed-in client over loopback, median of repeated requests) set against the raw
// SQL of its main aggregate run in the same process on the same file, and where the time of
// each goes (every figure function timed on its own, with the plans of their queries). The
// target is each page under 300 ms and within 2x its aggregate. Prints figures and ratios;
// asserts nothing.
//
// QM_BENCH_RUNS sets the requests per page (default 15).
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "bench_env.h"
#include "cafe_year.h"
#include "money/gl_balance.h"
#include "reports/income_statement.h"
#include "reports/statements.h"
#include "shop_support.h"
#include "storage/connection.h"
#include "trade/purchases.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Takes the samples by value, so sorting leaves the caller's vector in the order measured. With an
// even count it picks the upper of the two middle values: 15 samples give the 8th smallest, 4
// samples the 3rd. No samples give 0 rather than a read past the end.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Each call of fn gets a fresh start time, and its duration is taken before the vector grows, so
// the bookkeeping stays out of the figure. What fn returns is dropped; only the time counts.
double timed(int runs, const std::function<void()>& fn) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        fn();
        ms.push_back(ms_since(t0));
    }
    return median(ms);
}

// One row of the page table. The binds go to raw_sql by position, the first to ?1, so their order
// must follow the numbering in the SQL.
struct Page {
    const char* label;
    std::string path;
    std::string raw_sql;  // the page's main aggregate
    std::vector<std::string> binds;
};

// SQLite describes the plan without running the query, so this costs little even on the ledger. A
// parameter with no entry in binds stays NULL, which the last plan in main relies on.
void print_plan(qm::storage::Db& c, const char* label, const std::string& sql,
                const std::vector<std::string>& binds) {
    auto st = c.prepare("EXPLAIN QUERY PLAN " + sql);
    for (size_t b = 0; b < binds.size(); ++b)
        st.bind(static_cast<int>(b + 1), binds[b]);
    std::printf("%s:", label);
    // Column 3 of EXPLAIN QUERY PLAN is the readable detail. The parent ids are not printed, so
    // nested steps appear flat, in the order SQLite gives them.
    while (st.step())
        std::printf(" [%s]", st.text(3).c_str());
    std::printf("\n");
}

}  // namespace

int main() {
    try {
        const int runs = qm::bench::env_int("QM_BENCH_RUNS", 15);
        const std::string year_file = qm::bench::cafe_year_file();
        std::string tmpl = (fs::temp_directory_path() / "qm-statements-bench-XXXXXX").string();
        // mkdtemp replaces the X's inside tmpl itself, so from here on tmpl is the name of the
        // directory that was made.
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot create a temporary directory");
        const std::string db_path = tmpl + "/quillmar.db";
        // The run writes to the shop file, so it works on a copy and the generated year stays as
        // it was. The copy must be in place before SignedInShop starts: when that finds no file it
        // sets up a new, empty shop instead of signing in.
        fs::copy_file(year_file, db_path);
        std::string first, last;
        {
            auto c = qm::storage::connect(db_path);
            // Dates the last backup a day ahead, before the application starts, so that the daily
            // copy of the file does not fall due while pages are being timed.
            c.run(
                "INSERT OR REPLACE INTO app_setting(key, value) VALUES('backup_last_at', "
                "strftime('%Y-%m-%d %H:%M:%S', 'now', '+1 day'))");
            first = *c.scalar_text("SELECT MIN(doc_date) FROM sale");
            last = *c.scalar_text("SELECT MAX(doc_date) FROM sale");
        }
        // Keeps only YYYY-MM-DD, dropping any time of day, because these values go into the page
        // addresses and into SQLite's date().
        first = first.substr(0, 10);
        last = last.substr(0, 10);
        qm::bench::SignedInShop shop(tmpl);
        auto c = qm::storage::connect(db_path);
        // The month runs from its first day to the last sale, not to the calendar's end. With a
        // last sale on 2024-12-31, month is 2024-12-01 and mid is 2024-07-02.
        const std::string month = *c.scalar_text("SELECT date(?, 'start of month')", last);
        const std::string mid = *c.scalar_text("SELECT date(?, '-182 days')", last);
        std::printf(
            "the year: %lld sales, %lld ledger lines, %lld party-ledger rows, %lld payments, "
            "%lld purchases, %lld lots; %s to %s\n",
            static_cast<long long>(*c.scalar_i64("SELECT COUNT(*) FROM sale")),
            static_cast<long long>(*c.scalar_i64("SELECT COUNT(*) FROM gl_entry")),
            static_cast<long long>(*c.scalar_i64("SELECT COUNT(*) FROM ledger")),
            static_cast<long long>(*c.scalar_i64("SELECT COUNT(*) FROM payment")),
            static_cast<long long>(*c.scalar_i64("SELECT COUNT(*) FROM purchase")),
            static_cast<long long>(*c.scalar_i64("SELECT COUNT(*) FROM lot")), first.c_str(),
            last.c_str());

        // The income statement's largest read is the sales of the period; the balance
        // sheet's, the ledger's net per account through the date.
        const std::string sales_sum =
            "SELECT SUM(total_tmt), SUM(discount_tmt), SUM(cogs_tmt) FROM sale WHERE status = "
            "'posted' AND doc_date >= ?1 AND doc_date < date(?2, '+1 day')";
        // The bound is the start of the next day, exclusive, so an entry at 18:40 on the chosen
        // date still counts. Leaving dated_at bare also lets an index on it serve the range.
        // Entries without a USD amount count as 0.
        const std::string ledger_net =
            "SELECT coa_code, SUM(debit_tmt) - SUM(credit_tmt), SUM(COALESCE(debit_usd, 0)) - "
            "SUM(COALESCE(credit_usd, 0)) FROM gl_entry WHERE dated_at < date(?1, '+1 day') "
            "GROUP BY coa_code";
        const std::vector<Page> pages = {
            {"P&L month", "/reports/pl?start=" + month + "&end=" + last, sales_sum, {month, last}},
            {"P&L year", "/reports/pl?start=" + first + "&end=" + last, sales_sum, {first, last}},
            {"BS year end", "/reports/balance-sheet?as_of=" + last, ledger_net, {last}},
            {"BS mid-year", "/reports/balance-sheet?as_of=" + mid, ledger_net, {mid}},
        };

        httplib::Client client("127.0.0.1", shop.port());
        // Requests reuse a connection where the server allows it, so the median is not loaded with
        // a new TCP connect each time.
        client.set_keep_alive(true);
        client.set_tcp_nodelay(true);
        // Leaves room for a very slow page to be measured instead of ending as no answer.
        client.set_read_timeout(120);
        const httplib::Headers h = {{"Cookie", shop.cookie()}, {"Accept", "text/html"}};
        std::printf("\n%-12s | %10s %10s | %10s | %7s | %s\n", "page", "page p50", "page max",
                    "raw SQL", "ratio", "bytes");
        for (const auto& p : pages) {
            std::vector<double> page_ms, raw_ms;
            size_t bytes = 0;
            // The first request is counted too, with no warm-up; a cold start shows in the max
            // column and hardly moves the median.
            for (int i = 0; i < runs; ++i) {
                const auto t0 = Clock::now();
                auto res = client.Get(p.path, h);
                page_ms.push_back(ms_since(t0));
                // Stops the whole run, since an error or a redirect could come back quickly and
                // pass for a good time.
                if (!res || res->status != 200)
                    throw std::runtime_error(
                        "GET " + p.path + " answered " +
                        (res ? std::to_string(res->status) + " " + res->body.substr(0, 300)
                             : std::string("nothing")));
                bytes = res->body.size();
            }
            for (int i = 0; i < runs; ++i) {
                auto st = c.prepare(p.raw_sql);
                for (size_t b = 0; b < p.binds.size(); ++b)
                    st.bind(static_cast<int>(b + 1), p.binds[b]);
                // Preparing and binding are done before the clock starts, so the raw figure is
                // only the stepping through all result rows.
                const auto t0 = Clock::now();
                while (st.step()) {
                }
                raw_ms.push_back(ms_since(t0));
            }
            // The ratio is median over median: a 45 ms page over a 30 ms aggregate prints 1.5x. A
            // raw time of 0 prints 0 instead of dividing.
            const double a = median(page_ms), r = median(raw_ms);
            std::printf("%-12s | %8.1f ms %8.1f ms | %7.2f ms | %6.1fx | %zu\n", p.label, a,
                        *std::max_element(page_ms.begin(), page_ms.end()), r, r > 0 ? a / r : 0,
                        bytes);
            std::fflush(stdout);
        }

        // Where the balance sheet's time goes: each figure function on its own, in-process.
        std::printf("\nthe balance sheet at %s, figure by figure (median of %d):\n", last.c_str(),
                    runs);
        namespace r = qm::reports;
        // These call the report functions directly on c, without HTTP or page rendering. The times
        // are not shares to add up: the first entry is the whole, and the month's income statement
        // lies within the year's. The lambdas hold references to c and the dates, so they must run
        // while those exist.
        const std::pair<const char*, std::function<void()>> parts[] = {
            {"whole figures + reconciliation",
             [&] { r::gl_reconciliation(c, last, r::balance_sheet_figures(c, last)); }},
            {"ledger side (gl_balance_sheet)", [&] { qm::money::gl_balance_sheet(c, last); }},
            {"retained from documents", [&] { r::retained_from_documents(c, last); }},
            {"absorption variance", [&] { qm::trade::absorption_variance(c, last); }},
            {"parties (supplier prepayments)", [&] { r::supplier_prepayments(c, last); }},
            {"inventory valuation", [&] { r::inventory_valuation(c); }},
            {"employee advances (1250)", [&] { r::employee_advances_outstanding(c, last); }},
            {"income statement, year", [&] { r::profit_and_loss(c, first, last); }},
            {"income statement, month", [&] { r::profit_and_loss(c, month, last); }},
        };
        for (const auto& [label, fn] : parts)
            std::printf("  %-32s %8.2f ms\n", label, timed(runs, fn));

        std::printf("\nquery plans:\n");
        print_plan(c, "ledger net", ledger_net, {last});
        print_plan(c, "sales of a period", sales_sum, {first, last});
        // Here the date column is wrapped in substr, so a plain index on doc_date cannot narrow
        // the range as it can for the bare comparison in the query above.
        print_plan(c, "retained: sales",
                   "SELECT SUM(total_tmt - cogs_tmt) FROM sale WHERE status = 'posted' AND "
                   "substr(doc_date, 1, 10) <= ?",
                   {last});
        print_plan(c, "parties",
                   "SELECT party_id, SUM(debit_tmt - credit_tmt) FROM ledger WHERE "
                   "substr(dated_at, 1, 10) <= ? GROUP BY party_id",
                   {last});
        // Reads only what came after the date: for a mid of 2024-07-02, entries from 2024-07-03
        // on.
        print_plan(c, "one account after a date",
                   "SELECT COALESCE(SUM(debit_tmt - credit_tmt), 0) FROM gl_entry WHERE coa_code "
                   "= '1300' AND dated_at >= date(?, '+1 day')",
                   {mid});
        print_plan(c, "money",
                   "SELECT account_id, SUM(CASE direction WHEN 'in' THEN amount_tmt ELSE "
                   "-amount_tmt END) FROM cash_move WHERE substr(dated_at, 1, 10) <= ? GROUP BY "
                   "account_id",
                   {last});
        // Only two values are bound, so ?3 is NULL, the store condition holds for every row and
        // the plan is the one for all stores together.
        print_plan(c, "P&L: one account of a period",
                   "SELECT COALESCE(SUM(credit_tmt - debit_tmt), 0) FROM gl_entry WHERE coa_code "
                   "= '4500' AND dated_at >= ?1 AND dated_at < date(?2, '+1 day') AND (?3 IS "
                   "NULL OR store_id = ?3)",
                   {first, last});
        std::error_code ec;
        // With an error code passed in, a failed removal does not throw, so it cannot turn a
        // finished run into exit code 1.
        fs::remove_all(tmpl, ec);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "statements_bench: " << e.what() << "\n";
        return 1;
    }
}
