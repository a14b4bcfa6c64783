// The report pages on a year of a busy café (cafe_year.h: about 150,000 sales of 3 lines and a
// million ledger lines), with a year of credit customers, suppliers and expenses added on top:
// each page's time through the real server (a signed-in client over loopback, median of
// repeated requests) set against the raw SQL of its main aggregate run in the same process on
// the same file. The target is every report under 500 ms. Prints figures and ratios, and the
// query plan of each aggregate; asserts nothing.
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
#include "shop_support.h"
#include "storage/connection.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Takes the samples by value, so sorting leaves the caller's vector in its order, which the later
// search for the maximum does not depend on either. With an even count the upper of the two middle
// values is returned, not their mean: 4 samples give index 2, the third smallest. No samples give
// 0 instead of an out-of-range read.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Fractional milliseconds on the steady clock, so a change of the system time during a run cannot
// bend a figure.
double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Credit customers (charges and receipts through the year), suppliers (bills and payments)
// and the year's expenses, written straight into the party ledger and the payments: the
// rows the ageing, the statements and the expense report read.
void add_receivables_and_expenses(const std::string& db_path, const std::string& first, int days) {
    // Works on its own connection and writes party, ledger and payment rows only. It inserts
    // nothing into gl_entry itself, so the gl pages are measured on the generated year's entries.
    auto c = qm::storage::connect(db_path);
    // One transaction holds every insert and the balance update after them, which spares a commit
    // per row and keeps the zero balances from being seen by other connections.
    qm::storage::WriteTx tx(c);
    const int64_t cash = *c.scalar_i64("SELECT id FROM account WHERE code = 'CASH'");
    qm::bench::year_detail::Rng rng;
    // Day offsets count from 0: day(0) is the first sale date and day(days - 1) the last. SQLite
    // does the calendar arithmetic, so month ends need no care here: 2026-01-30 plus 3 gives
    // 2026-02-02.
    auto day = [&](int d) {
        return *c.scalar_text("SELECT date(?1, '+' || ?2 || ' days')", first, int64_t{d});
    };
    // The id is read straight after the insert, since the next insert on this connection would
    // replace it.
    auto add_party = [&](const std::string& code, const char* type, const std::string& name) {
        c.run("INSERT INTO party(code, type, name, phone) VALUES(?, ?, ?, '+993 61 000000')", code,
              type, name);
        return c.last_insert_id();
    };
    // Stands in for document ids that have no document behind them. It is raised before use, so
    // the first row gets 1,000,001, and customers and suppliers share it, so no two rows written
    // here carry the same source_id.
    int64_t fake_doc = 1'000'000;
    // The balance goes in as 0 and the notes as 'bench'; the update after the loops finds the rows
    // by that note and fills in the balance. A row written with another note would keep its 0.
    auto ledger = [&](int64_t party, const std::string& date, const char* source, double debit,
                      double credit) {
        c.run(
            "INSERT INTO ledger(party_id, dated_at, source_table, source_id, debit_tmt, "
            "credit_tmt, balance_tmt, notes) VALUES(?, ?, ?, ?, ?, ?, 0, 'bench')",
            party, date, source, ++fake_doc, debit, credit);
    };
    // Every tenth customer (p = 0, 10, 20 and so on, 40 of the 400) gets type B, the others type
    // C.
    for (int p = 0; p < 400; ++p) {
        const int64_t id = add_party("BC-" + std::to_string(p), p % 10 == 0 ? "B" : "C",
                                     "Credit customer " + std::to_string(p));
        // The random start staggers the customers, and the step of at least 7 days is drawn anew
        // after each charge.
        for (int d = rng.below(20); d < days; d += 7 + rng.below(10)) {
            ledger(id, day(d), "sale", 20 + rng.below(300), 0);
            // Some charges get no receipt, which leaves debt of varying age. The receipt is a flat
            // 150 whatever the charge was, so a balance can fall below zero: a charge of 20
            // followed by a receipt gives -130. The date is capped at the last day: with 365 days,
            // a charge on day 363 is received on day 364, not 366.
            if (rng.below(3) != 0) ledger(id, day(std::min(days - 1, d + 3)), "sale", 0, 150);
        }
    }
    // Suppliers mirror the customers: a bill is a credit and a payment a debit, so what the shop
    // owes shows as a negative balance under debit minus credit.
    for (int p = 0; p < 60; ++p) {
        const int64_t id =
            add_party("BS-" + std::to_string(p), "S", "Supplier " + std::to_string(p));
        for (int d = rng.below(10); d < days; d += 5 + rng.below(5)) {
            ledger(id, day(d), "purchase", 0, 100 + rng.below(900));
            // A payment is a fixed 500 ten days after the bill, under the same cap at the last
            // day, and may be more or less than the bill it follows.
            if (rng.below(4) != 0) ledger(id, day(std::min(days - 1, d + 10)), "purchase", 500, 0);
        }
    }
    // Running balances, as the ledger keeps them.
    c.exec(
        "UPDATE ledger SET balance_tmt = (SELECT SUM(l2.debit_tmt - l2.credit_tmt) FROM ledger l2 "
        "WHERE l2.party_id = ledger.party_id AND (l2.dated_at < ledger.dated_at OR "
        "(l2.dated_at = ledger.dated_at AND l2.id <= ledger.id))) WHERE notes = 'bench'");
    // The draw below(8) indexes this array, so its bound has to change together with the number of
    // codes.
    const char* coas[] = {"6200", "6300", "6400", "6500", "6600", "6700", "6800", "6900"};
    for (int d = 0; d < days; ++d) {
        const std::string date = day(d);
        // Six payments a day, or 2,190 over 365 days: k from 0 to 4 are expenses with a drawn
        // code, and k = 5 is a bonus, fixed to 6150. The date and k together keep doc_no distinct,
        // as in BX-2026-01-05-3.
        for (int k = 0; k < 6; ++k) {
            const bool bonus = k == 5;
            c.run(
                "INSERT INTO payment(doc_no, account_id, direction, kind, coa_code, doc_date, "
                "amount_tmt, method, notes) VALUES(?, ?, 'out', ?, ?, ?, ?, 'cash', 'bench')",
                "BX-" + date + "-" + std::to_string(k), cash, bonus ? "bonus" : "expense",
                bonus ? "6150" : coas[rng.below(8)], date, 10.0 + rng.below(400));
        }
    }
    tx.commit();
}

// One report to measure: the path is requested from the server, while raw_sql with its binds is
// run directly on the database. The aggregate is a yardstick for the page and need not return what
// the page shows.
struct Page {
    const char* label;
    std::string path;
    std::string raw_sql;  // the page's main aggregate
    // Entry b is bound to parameter b + 1, so the order must follow the numbers in raw_sql. The
    // statement page lists the party id third because the period condition already uses ?1 and ?2.
    std::vector<std::string> binds;
};

}  // namespace

int main() {
    try {
        const int runs = qm::bench::env_int("QM_BENCH_RUNS", 15);
        const std::string year_file = qm::bench::cafe_year_file();
        std::string tmpl = (fs::temp_directory_path() / "qm-reports-bench-XXXXXX").string();
        // mkdtemp rewrites the X's in place, so tmpl names the real directory only after this call
        // and the database path must be built later.
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot create a temporary directory");
        const std::string db_path = tmpl + "/quillmar.db";
        // Works on a copy, so the rows added below never reach the generated year file.
        fs::copy_file(year_file, db_path);
        std::string first, last;
        {
            auto c = qm::storage::connect(db_path);
            // Puts the last backup one day ahead of the current UTC time, before the server is
            // started on this directory.
            c.run(
                "INSERT OR REPLACE INTO app_setting(key, value) VALUES('backup_last_at', "
                "strftime('%Y-%m-%d %H:%M:%S', 'now', '+1 day'))");
            first = *c.scalar_text("SELECT MIN(doc_date) FROM sale");
            last = *c.scalar_text("SELECT MAX(doc_date) FROM sale");
        }
        // Both ends count, hence the + 1: 2026-01-01 to 2026-12-31 is 364 days apart and gives
        // 365.
        const int days = static_cast<int>(*qm::storage::connect(db_path).scalar_i64(
            "SELECT CAST(julianday(?) - julianday(?) AS INTEGER) + 1", last, first));
        // Must come before the shop starts and the totals are printed, so that pages, raw queries
        // and counts all see the same rows.
        add_receivables_and_expenses(db_path, first, days);
        qm::bench::SignedInShop shop(tmpl);
        auto c = qm::storage::connect(db_path);
        // Together with the inclusive end date this makes the "month" 31 days: a last day of
        // 2026-12-31 starts it on 2026-12-01.
        const std::string month = *c.scalar_text("SELECT date(?, '-30 days')", last);
        const std::string pid =
            std::to_string(*c.scalar_i64("SELECT id FROM party WHERE code = 'BC-1'"));
        std::printf(
            "the year: %lld sales, %lld sale lines, %lld ledger lines, %lld party-ledger rows, "
            "%lld payments; %s to %s\n",
            static_cast<long long>(*c.scalar_i64("SELECT COUNT(*) FROM sale")),
            static_cast<long long>(*c.scalar_i64("SELECT COUNT(*) FROM sale_line")),
            static_cast<long long>(*c.scalar_i64("SELECT COUNT(*) FROM gl_entry")),
            static_cast<long long>(*c.scalar_i64("SELECT COUNT(*) FROM ledger")),
            static_cast<long long>(*c.scalar_i64("SELECT COUNT(*) FROM payment")), first.c_str(),
            last.c_str());

        const std::string m = "?start=" + month + "&end=" + last;
        const std::string y = "?start=" + first + "&end=" + last;
        // The end is exclusive on the following day, so a value with a time, such as 2026-12-31
        // 14:05, still falls in the last day. The column stays free of functions, which lets
        // SQLite use an index on it. It claims ?1 and ?2, so start and end must be the first two
        // binds.
        auto period = [](const std::string& column) {
            return column + " >= ?1 AND " + column + " < date(?2, '+1 day')";
        };
        // The two aged pages and collections share one aggregate over all parties, so their ratios
        // have the same base. The dashboard passes the last day as both ends, which selects that
        // single day. In the to-buy query CROSS JOIN keeps SQLite from reordering the tables, so
        // sale stays the outer loop.
        const std::vector<Page> pages = {
            {"sales month",
             "/reports/sales" + m,
             "SELECT COUNT(*), SUM(total_tmt), SUM(cogs_tmt) FROM sale WHERE status = 'posted' "
             "AND " +
                 period("doc_date"),
             {month, last}},
            {"sales year",
             "/reports/sales" + y,
             "SELECT COUNT(*), SUM(total_tmt), SUM(cogs_tmt) FROM sale WHERE status = 'posted' "
             "AND " +
                 period("doc_date"),
             {first, last}},
            {"profit month",
             "/reports/profitability" + m,
             "SELECT l.item_id, SUM(l.qty), SUM(l.line_total_tmt), SUM(l.line_cogs_tmt) FROM sale "
             "s JOIN sale_line l ON l.sale_id = s.id WHERE s.status = 'posted' AND " +
                 period("s.doc_date") + " GROUP BY l.item_id",
             {month, last}},
            {"profit year",
             "/reports/profitability" + y,
             "SELECT l.item_id, SUM(l.qty), SUM(l.line_total_tmt), SUM(l.line_cogs_tmt) FROM sale "
             "s JOIN sale_line l ON l.sale_id = s.id WHERE s.status = 'posted' AND " +
                 period("s.doc_date") + " GROUP BY l.item_id",
             {first, last}},
            {"aged AR",
             "/reports/aged?as_of=" + last,
             "SELECT party_id, SUM(debit_tmt - credit_tmt) FROM ledger WHERE dated_at < "
             "date(?1, '+1 day') GROUP BY party_id",
             {last}},
            {"aged AP",
             "/reports/aged?kind=AP&as_of=" + last,
             "SELECT party_id, SUM(debit_tmt - credit_tmt) FROM ledger WHERE dated_at < "
             "date(?1, '+1 day') GROUP BY party_id",
             {last}},
            {"collections",
             "/reports/collections?as_of=" + last,
             "SELECT party_id, SUM(debit_tmt - credit_tmt) FROM ledger WHERE dated_at < "
             "date(?1, '+1 day') GROUP BY party_id",
             {last}},
            {"statement",
             "/parties/" + pid + "/statement" + y,
             "SELECT * FROM ledger WHERE party_id = ?3 AND " + period("dated_at"),
             {first, last, pid}},
            {"gl 30 days",
             "/reports/gl" + m,
             "SELECT coa_code, SUM(debit_tmt), SUM(credit_tmt) FROM gl_entry WHERE " +
                 period("dated_at") + " GROUP BY coa_code",
             {month, last}},
            {"gl year",
             "/reports/gl" + y,
             "SELECT coa_code, SUM(debit_tmt), SUM(credit_tmt) FROM gl_entry WHERE " +
                 period("dated_at") + " GROUP BY coa_code",
             {first, last}},
            {"gl year 4000",
             "/reports/gl" + y + "&coa_code=4000",
             "SELECT coa_code, SUM(debit_tmt), SUM(credit_tmt) FROM gl_entry WHERE " +
                 period("dated_at") + " AND coa_code = '4000' GROUP BY coa_code",
             {first, last}},
            {"expenses month",
             "/reports/expenses" + m,
             "SELECT coa_code, COUNT(*), SUM(amount_tmt) FROM payment WHERE status = 'posted' AND "
             "kind IN ('expense', 'salary', 'advance', 'bonus') AND " +
                 period("doc_date") + " GROUP BY coa_code",
             {month, last}},
            {"expenses year",
             "/reports/expenses" + y,
             "SELECT coa_code, COUNT(*), SUM(amount_tmt) FROM payment WHERE status = 'posted' AND "
             "kind IN ('expense', 'salary', 'advance', 'bonus') AND " +
                 period("doc_date") + " GROUP BY coa_code",
             {first, last}},
            // The stock side and the dashboard read "today": the generated year ends on it.
            {"dashboard",
             "/dashboard",
             "SELECT COUNT(*), SUM(total_tmt), SUM(cogs_tmt) FROM sale WHERE status = 'posted' "
             "AND " +
                 period("doc_date"),
             {last, last}},
            {"stock",
             "/reports/stock",
             "SELECT item_id, warehouse_id, SUM(qty_remaining), SUM(qty_remaining * "
             "unit_cost_tmt) FROM lot WHERE qty_remaining != 0 GROUP BY item_id, warehouse_id",
             {}},
            {"to-buy",
             "/reports/to-buy",
             "SELECT l.item_id, SUM(l.qty) FROM sale s CROSS JOIN sale_line l ON l.sale_id = s.id "
             "WHERE s.status = 'posted' AND s.doc_date >= date(?1, '-30 days') GROUP BY l.item_id",
             {last}},
            {"aged stock",
             "/reports/aged-inventory",
             "SELECT id, qty_remaining * unit_cost_tmt FROM lot WHERE qty_remaining > 0 ORDER BY "
             "received_at, id",
             {}},
            {"recipe care",
             "/reports/recipe-attention",
             "SELECT i.id, SUM(sl.qty), SUM(sl.line_total_tmt) FROM sale_line sl JOIN sale s ON "
             "s.id = sl.sale_id JOIN item i ON i.id = sl.item_id WHERE s.status = 'posted' AND "
             "COALESCE(i.retail_tmt, 0) > 0 AND COALESCE(i.is_service, 0) = 0 AND NOT EXISTS "
             "(SELECT 1 FROM recipe_line r WHERE r.item_id = i.id) AND NOT EXISTS (SELECT 1 FROM "
             "sale_lot_alloc a WHERE a.sale_line_id = sl.id) GROUP BY i.id",
             {}},
        };

        httplib::Client client("127.0.0.1", shop.port());
        // Requests reuse one connection, so the cost of connecting does not enter every sample.
        client.set_keep_alive(true);
        client.set_tcp_nodelay(true);
        // A slow page should be timed, not cut off by the client's shorter default timeout.
        client.set_read_timeout(120);
        const httplib::Headers h = {{"Cookie", shop.cookie()}, {"Accept", "text/html"}};
        std::printf("\n%-15s | %10s %10s | %10s | %7s | %s\n", "report", "page p50", "page max",
                    "raw SQL", "ratio", "bytes");
        for (const auto& p : pages) {
            std::vector<double> page_ms, raw_ms;
            size_t bytes = 0;
            // There is no warm-up request: the first, possibly cold one counts too, and tends to
            // show in the maximum more than in the median.
            for (int i = 0; i < runs; ++i) {
                const auto t0 = Clock::now();
                auto res = client.Get(p.path, h);
                page_ms.push_back(ms_since(t0));
                // A missing response or any status but 200 ends the whole benchmark, because the
                // time of an error page would pass for a fast report. Redirects are not followed
                // by default, so one of those stops here too.
                if (!res || res->status != 200)
                    throw std::runtime_error(
                        "GET " + p.path + " answered " +
                        (res ? std::to_string(res->status) + " " + res->body.substr(0, 300)
                             : std::string("nothing")));
                bytes = res->body.size();
            }
            for (int i = 0; i < runs; ++i) {
                // Preparing and binding stay outside the clock; the raw figure covers stepping
                // through the result only.
                auto st = c.prepare(p.raw_sql);
                for (size_t b = 0; b < p.binds.size(); ++b)
                    st.bind(static_cast<int>(b + 1), p.binds[b]);
                const auto t0 = Clock::now();
                // SQLite produces rows as it is stepped, so the loop must run to the end for the
                // full cost to be counted.
                while (st.step()) {
                }
                raw_ms.push_back(ms_since(t0));
            }
            // The ratio is page median over raw median: 42 ms against 12 ms prints 3.5x. A raw
            // median of 0 prints 0 instead of dividing by it.
            const double a = median(page_ms), r = median(raw_ms);
            std::printf("%-15s | %8.1f ms %8.1f ms | %7.2f ms | %6.1fx | %zu\n", p.label, a,
                        *std::max_element(page_ms.begin(), page_ms.end()), r, r > 0 ? a / r : 0,
                        bytes);
            // Shows each finished row at once even when the output goes to a pipe or file.
            std::fflush(stdout);
        }
        std::printf("\nquery plans of the aggregates:\n");
        for (const auto& p : pages) {
            // Column 3 of EXPLAIN QUERY PLAN is the readable detail text. The plans come after all
            // timings, so they add nothing to the measured work.
            auto st = c.prepare("EXPLAIN QUERY PLAN " + p.raw_sql);
            for (size_t b = 0; b < p.binds.size(); ++b)
                st.bind(static_cast<int>(b + 1), p.binds[b]);
            std::printf("%s:", p.label);
            while (st.step())
                std::printf(" [%s]", st.text(3).c_str());
            std::printf("\n");
        }
        std::error_code ec;
        // The error_code overload does not throw, so a failed clean-up cannot turn a finished run
        // into a failure.
        fs::remove_all(tmpl, ec);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "reports_bench: " << e.what() << "\n";
        return 1;
    }
}
