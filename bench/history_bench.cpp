// Whether the till and the lists stay as fast on a shop with a year of history as on a new
// one. Three shops run side by side in one process: the café of fill_cafe_menu with nothing
// sold, the same café after two generated months of busy days, and after a generated year
// (cafe_year.h: about 150,000 checks of 3 lines; both generated once and kept under the
// build tree). The two months already fill the first page of every paged list (purchases,
// cash movements, the till day's recent sessions), so year/months compares pages of the
// same size, where year/empty also counts the rows an empty shop does not show. Each route
// is driven by wrk against each shop, after the shops' background work (the daily copy of
// the file) is done; then check closes through HTTP on each; then document numbering past
// the 10,000th document of a day. Prints the figures and both ratios (the target is within
// 1.25x); asserts nothing. The books check runs on the year's file first.
//
// QM_BENCH_SECONDS sets the length of each measured run (default 8).
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cafe_year.h"
#include "money/books_check.h"
#include "money/ledger.h"
#include "shop_support.h"
#include "storage/connection.h"
#include "wrk_support.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Target {
    const char* label;
    std::string path;
    const char* accept;
};

struct Quantiles {
    double p50 = 0, p99 = 0;
};
Quantiles quantiles(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return {};
    return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)]};
}

// `n` open checks of three lines of recipe items at 25, as the till leaves them.
std::vector<int64_t> open_checks(const std::string& db_path, int n) {
    auto c = qm::storage::connect(db_path);
    const int64_t owner = *c.scalar_i64("SELECT MIN(id) FROM app_user WHERE role = 'admin'");
    std::vector<int64_t> items;
    {
        auto st = c.prepare(
            "SELECT i.id FROM item i JOIN menu_listing l ON l.item_id = i.id "
            "WHERE l.visible_till = 1 ORDER BY i.id LIMIT 30");
        while (st.step())
            items.push_back(st.i64(0));
    }
    std::vector<int64_t> ids;
    qm::storage::WriteTx tx(c);
    for (int i = 0; i < n; ++i) {
        c.run("INSERT INTO menu_check(order_type, opened_by) VALUES('takeaway', ?)", owner);
        ids.push_back(c.last_insert_id());
        for (int k = 0; k < 3; ++k)
            c.run(
                "INSERT INTO check_line(check_id, item_id, qty, base_unit_price_tmt, "
                "computed_unit_price_tmt) VALUES(?, ?, 1, 25, 25)",
                ids.back(), items[(i * 3 + k) % items.size()]);
    }
    tx.commit();
    return ids;
}

// Closes every check through HTTP, one after another, paid in cash; milliseconds each.
std::vector<double> close_all(const qm::bench::SignedInShop& shop,
                              const std::vector<int64_t>& ids) {
    httplib::Client client("127.0.0.1", shop.port());
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    auto c = qm::storage::connect(shop.db_path());
    const int64_t cash = *c.scalar_i64("SELECT id FROM account WHERE code = 'CASH'");
    const httplib::Headers h = {{"Cookie", shop.cookie()}, {"Accept", "application/json"}};
    const std::string body =
        nlohmann::json{{"payments", {{{"method", "cash"}, {"amount", 75}, {"account_id", cash}}}}}
            .dump();
    std::vector<double> ms;
    for (int64_t id : ids) {
        const auto t0 = Clock::now();
        auto res = client.Post("/fnb/checks/" + std::to_string(id) + "/close", h, body,
                               "application/json");
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (!res || res->status != 200)
            throw std::runtime_error(
                "closing check " + std::to_string(id) + " answered " +
                (res ? std::to_string(res->status) + " " + res->body : std::string("nothing")));
    }
    return ms;
}

// Numbers `count` sales of one day, one header row each, a transaction per thousand; the
// microseconds that next_doc_no took for each.
std::vector<double> number_a_day(const std::string& db_path, int count) {
    auto c = qm::storage::connect(db_path);
    const int64_t walk_in = *c.scalar_i64("SELECT id FROM party WHERE code = 'WALK-IN'");
    std::vector<double> us;
    for (int done = 0; done < count;) {
        qm::storage::WriteTx tx(c);
        for (int k = 0; k < 1000 && done < count; ++k, ++done) {
            const auto t0 = Clock::now();
            const std::string no = qm::money::next_doc_no(c, "sale", "S", "2029-06-15");
            us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
            c.run(
                "INSERT INTO sale(doc_no, doc_date, customer_id, status) VALUES(?, '2029-06-15', "
                "?, 'draft')",
                no, walk_in);
        }
        tx.commit();
    }
    return us;
}

int bench(const std::string& data_dir, int seconds) {
    const std::string year_file = qm::bench::cafe_year_file();
    {
        auto c = qm::storage::connect(year_file);
        const auto t0 = Clock::now();
        const auto found = qm::money::check_books(c);
        std::printf(
            "the year: %lld checks, %lld lots (%lld empty), %.0f MiB; books check: %zu "
            "violation(s) in %.1f s\n",
            static_cast<long long>(*c.scalar_i64("SELECT COUNT(*) FROM menu_check")),
            static_cast<long long>(*c.scalar_i64("SELECT COUNT(*) FROM lot")),
            static_cast<long long>(
                *c.scalar_i64("SELECT COUNT(*) FROM lot WHERE qty_remaining = 0")),
            static_cast<double>(fs::file_size(year_file)) / (1 << 20), found.size(),
            std::chrono::duration<double>(Clock::now() - t0).count());
        for (size_t i = 0; i < std::min<size_t>(found.size(), 10); ++i)
            std::printf("  %s: %s\n", found[i].rule.c_str(), found[i].detail.c_str());
    }
    const std::string months_file = qm::bench::cafe_year_file({60, 411});
    fs::create_directories(data_dir + "/empty");
    for (const auto& [name, file] : {std::pair{"months", months_file}, {"year", year_file}}) {
        fs::create_directories(data_dir + "/" + name);
        fs::copy_file(file, data_dir + "/" + name + "/quillmar.db");
        // Its automatic backup is not what is measured: mark one as just made.
        auto c = qm::storage::connect(data_dir + "/" + name + "/quillmar.db");
        c.run(
            "INSERT OR REPLACE INTO app_setting(key, value) VALUES('backup_last_at', "
            "strftime('%Y-%m-%d %H:%M:%S', 'now', '+1 day'))");
    }
    qm::bench::SignedInShop empty(data_dir + "/empty");
    qm::bench::fill_cafe_menu(empty.db_path());
    qm::bench::SignedInShop months(data_dir + "/months");
    qm::bench::SignedInShop year(data_dir + "/year");
    const std::vector<const qm::bench::SignedInShop*> shops = {&empty, &months, &year};

    const std::vector<Target> targets = {
        {"till page", "/fnb/till", "text/html"},
        {"open checks", "/fnb/checks?status=open", "application/json"},
        {"availability", "/fnb/menu/availability", "application/json"},
        {"menu json", "/fnb/menu", "application/json"},
        {"till day", "/fnb/day", "text/html"},
        {"dashboard", "/dashboard", "text/html"},
        {"items", "/items", "text/html"},
        {"cash moves", "/cash", "text/html"},
        {"accounts", "/accounts", "text/html"},
        {"purchases", "/purchases", "text/html"},
    };
    // The till's day is open, as it is while a café serves.
    for (const auto* s : shops) {
        auto res = httplib::Client("127.0.0.1", s->port())
                       .Post("/fnb/day/open", {{"Cookie", s->cookie()}},
                             R"({"opening_float": 100})", "application/json");
        if (!res || res->status != 200)
            throw std::runtime_error(
                "POST /fnb/day/open answered " +
                (res ? std::to_string(res->status) + " " + res->body : std::string("nothing")));
    }
    for (const auto& t : targets)
        for (const auto* s : shops) {
            auto res = httplib::Client("127.0.0.1", s->port())
                           .Get(t.path, {{"Cookie", s->cookie()}, {"Accept", t.accept}});
            if (!res || res->status != 200)
                throw std::runtime_error("GET " + t.path + " answered " +
                                         (res ? std::to_string(res->status) : "nothing"));
        }
    {
        const auto t0 = Clock::now();
        for (const auto* s : shops)
            s->drain_background();
        std::printf("waited %.1f s for the shops' background work before measuring\n",
                    std::chrono::duration<double>(Clock::now() - t0).count());
    }

    std::printf("wrk -t2 -c8, %d s per run after a 2 s warm-up of each; p50 and p99 in ms\n\n",
                seconds);
    std::printf("%-13s | %-24s | %-24s | %-24s | %s\n", "", "empty shop", "two months",
                "a year of history", "year/empty year/months (p50)");
    std::printf("%-13s |", "route");
    for (int i = 0; i < 3; ++i)
        std::printf(" %7s %7s %7s |", "req/s", "p50", "p99");
    std::printf("\n");
    for (const auto& t : targets) {
        std::vector<qm::bench::WrkResult> r;
        for (const auto* s : shops) {
            auto one = qm::bench::warm_run(
                "history_bench", s->port(), t.path,
                {"Cookie: " + s->cookie(), std::string("Accept: ") + t.accept}, seconds);
            if (!one) return 1;
            r.push_back(*one);
        }
        std::printf("%-13s |", t.label);
        for (const auto& one : r)
            std::printf(" %7.0f %7.3f %7.3f |", one.rps, one.p50_ms, one.p99_ms);
        std::printf(" %9.2fx %9.2fx\n", r[2].p50_ms / r[0].p50_ms, r[2].p50_ms / r[1].p50_ms);
        std::fflush(stdout);
    }

    constexpr int kCloses = 200;
    std::vector<Quantiles> closes;
    for (const auto* s : shops)
        closes.push_back(quantiles(close_all(*s, open_checks(s->db_path(), kCloses))));
    std::printf("%-13s |", "check close");
    for (const auto& q : closes)
        std::printf(" %7s %7.3f %7.3f |", "", q.p50, q.p99);
    std::printf(" %9.2fx %9.2fx\n", closes[2].p50 / closes[0].p50, closes[2].p50 / closes[1].p50);
    std::printf("(check close: %d closes of 3 recipe lines through HTTP, one after another)\n\n",
                kCloses);

    constexpr int kNumbers = 20000;
    std::printf("document numbers of one day (microseconds for next_doc_no, p50 / p99):\n");
    std::printf("%-22s | %-17s | %-17s\n", "numbers", "empty shop", "a year of history");
    const auto ne = number_a_day(empty.db_path(), kNumbers);
    const auto ny = number_a_day(year.db_path(), kNumbers);
    for (const auto& [from, to] : std::vector<std::pair<int, int>>{
             {1, 1000}, {9000, 9999}, {10000, 11000}, {19000, 20000}}) {
        auto slice = [&](const std::vector<double>& v) {
            return quantiles(std::vector<double>(v.begin() + from - 1, v.begin() + to));
        };
        const auto a = slice(ne), b = slice(ny);
        std::printf("%6d to %-12d | %7.1f %9.1f | %7.1f %9.1f\n", from, to, a.p50, a.p99, b.p50,
                    b.p99);
    }
    return 0;
}

}  // namespace

int main() {
    return qm::bench::run_wrk_bench("history_bench", bench);
}
