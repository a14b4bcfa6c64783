// The long lists, one page at a time: the item list and the item search of a shop with 500
// items and of one with 20,000 (each item with one lot in stock and two used up, as every
// receipt leaves behind), and the customer list and the activity log with 50,000 rows each,
// set against a bare route of the same HTTP library in the same run. A page should cost
// about the same however long its list is; this prints figures and ratios and asserts
// nothing.
//
// QM_BENCH_SECONDS sets the length of each measured run (default 8).
#include <httplib.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "shop_support.h"
#include "storage/connection.h"
#include "wrk_support.h"

namespace {

namespace fs = std::filesystem;
using qm::bench::WrkResult;

// Matches "Item 00040" to "Item 00049" and nothing else in either shop.
constexpr const char* kQuery = "item%200004";

int fail(const std::string& message) {
    std::cerr << "lists_bench: " << message << "\n";
    return 1;
}

std::string item_name(int n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "Item %05d", n);
    return buf;
}

// `items` items, each with a lot of 5 in stock and two lots sold out; with `rows` other rows,
// that many customers (one ledger row each) and activity log rows.
void fill(const std::string& db_path, int items, int rows) {
    auto c = qm::storage::connect(db_path);
    qm::storage::WriteTx tx(c);
    const int64_t wh = *c.scalar_i64("SELECT id FROM warehouse WHERE code = 'MAIN'");
    for (int i = 1; i <= items; ++i) {
        c.run("INSERT INTO item(code, name, uom, retail_tmt) VALUES(?, ?, 'pcs', 10)",
              "B-" + std::to_string(i), item_name(i));
        const int64_t id = c.last_insert_id();
        for (int l = 0; l < 3; ++l)
            c.run(
                "INSERT INTO lot(item_id, warehouse_id, qty_received, qty_remaining, "
                "unit_cost_tmt, unit_cost_usd, received_at) VALUES(?, ?, 5, ?, 4, 0.2, ?)",
                id, wh, l == 2 ? 5.0 : 0.0, "2024-01-0" + std::to_string(l + 1));
    }
    for (int i = 1; i <= rows; ++i) {
        c.run("INSERT INTO party(code, type, name, phone) VALUES(?, 'C', ?, ?)",
              "C-" + std::to_string(i), "Customer " + std::to_string(i),
              "+993 6" + std::to_string(i));
        c.run(
            "INSERT INTO ledger(party_id, dated_at, source_table, source_id, debit_tmt, "
            "credit_tmt, balance_tmt, notes) VALUES(?, '2024-02-01', 'open_bal', 0, 10, 0, 10, "
            "'Opening AR balance')",
            c.last_insert_id());
        c.run(
            "INSERT INTO audit(user_id, action, table_name, row_id, notes) VALUES(1, 'update', "
            "'item', ?, 'bench')",
            int64_t{i});
    }
    tx.commit();
}

std::optional<WrkResult> measure(int port, const std::string& path,
                                 const std::vector<std::string>& headers, int seconds) {
    return qm::bench::warm_run("lists_bench", port, path, headers, seconds);
}

struct Target {
    const char* label;
    std::string path;
    const char* must_have;  // in the answer, to know it is the page meant (any language)
};

int bench(const std::string& data_dir, int seconds) {
    struct Shop {
        int items, rows;
        std::unique_ptr<qm::bench::SignedInShop> shop;
        std::vector<Target> targets;
    };
    std::vector<Shop> shops;
    shops.push_back({500,
                     0,
                     nullptr,
                     {{"items 500", "/items", "data-page=\"1\" data-pages=\"10\""},
                      {"list q 500", std::string("/items?q=") + kQuery, "Item 00049"},
                      {"search 500", std::string("/api/items/search?q=") + kQuery, "Item 00049"}}});
    shops.push_back(
        {20000,
         50000,
         nullptr,
         {{"items 20k", "/items", "data-page=\"1\" data-pages=\"400\""},
          {"items20k p400", "/items?page=400", "data-page=\"400\" data-pages=\"400\""},
          {"list q 20k", std::string("/items?q=") + kQuery, "Item 00049"},
          {"search 20k", std::string("/api/items/search?q=") + kQuery, "Item 00049"},
          {"cust 50k", "/customers", "data-page=\"1\" data-pages=\"1001\""},
          {"cust 50k p900", "/customers?page=900", "data-page=\"900\" data-pages=\"1001\""},
          {"audit 50k", "/audit", "data-page=\"1\" data-pages=\"100"}}});
    for (auto& s : shops) {
        const fs::path dir = fs::path(data_dir) / std::to_string(s.items);
        fs::create_directories(dir);
        s.shop = std::make_unique<qm::bench::SignedInShop>(dir.string());
        fill(s.shop->db_path(), s.items, s.rows);
    }
    qm::bench::BareRoute bare;
    if (!bare.answers()) return fail("the bare route did not answer");

    std::printf("wrk -t2 -c8, %d s per run after a 2 s warm-up of each; pages of 50 rows\n",
                seconds);
    std::vector<qm::bench::LabeledRun> rows;
    rows.push_back({"bare", measure(bare.port(), "/", {}, seconds)});
    for (const auto& s : shops) {
        const std::vector<std::string> headers = {"Cookie: " + s.shop->cookie(),
                                                  "Accept: text/html"};
        httplib::Client client("127.0.0.1", s.shop->port());
        for (const auto& t : s.targets) {
            auto res = client.Get(t.path, {{"Cookie", s.shop->cookie()}, {"Accept", "text/html"}});
            if (!res || res->status != 200 || res->body.find(t.must_have) == std::string::npos)
                return fail("GET " + t.path + " did not answer a page with \"" + t.must_have +
                            "\"" + (res ? ": " + res->body.substr(0, 300) : ""));
            std::printf("%-15s GET %-32s %8zu bytes\n", t.label, t.path.c_str(), res->body.size());
            std::fflush(stdout);
            rows.push_back({t.label, measure(s.shop->port(), t.path, headers, seconds)});
        }
    }
    rows.push_back({"bare again", measure(bare.port(), "/", {}, seconds)});
    std::printf("\n");
    if (!qm::bench::print_runs(rows)) return 1;
    return 0;
}

}  // namespace

int main() {
    return qm::bench::run_wrk_bench("lists_bench", bench);
}
