// The guest storefront of a café with 500 menu items (recipes, two option groups each,
// stock received): the catalogue JSON GET /g/{slug}/menu and the storefront page
// GET /g/{slug}, side by side in the same run with the same HTTP library's bare route
// ("hello") and with the library sending the very same bodies without making them. The
// targets are a p50 under 5 ms and at least 0.3 of the bare route's requests per second;
// this prints figures and ratios and asserts nothing. The page's load
// to interactive in a slowed browser is e2e/bench/storefront_load.mjs.
//
// QM_BENCH_SECONDS sets the length of each measured run (default 8).
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "shop_support.h"
#include "storage/connection.h"
#include "storefront/guest.h"
#include "storefront/settings.h"
#include "wrk_support.h"

namespace {

constexpr int kItems = 500;

int fail(const std::string& message) {
    std::cerr << "storefront_bench: " << message << "\n";
    return 1;
}

// The median time to build the guest catalogue on one connection, in microseconds.
double build_median_us(const std::string& db_path) {
    auto c = qm::storage::connect(db_path);
    const auto settings = qm::storefront::guest_settings(c);
    std::vector<double> us;
    for (int i = 0; i < 60; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        const std::string text =
            qm::storefront::guest_catalogue(c, "/g/cafe/items", "en", settings).text;
        const auto t1 = std::chrono::steady_clock::now();
        if (i >= 10) us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    std::nth_element(us.begin(), us.begin() + us.size() / 2, us.end());
    return us[us.size() / 2];
}

int bench(const std::string& data_dir, int seconds) {
    qm::bench::SignedInShop shop(data_dir);
    const int port = shop.port();
    qm::bench::fill_cafe_menu(shop.db_path(), kItems, 60);
    {
        auto c = qm::storage::connect(shop.db_path());
        c.run("INSERT OR REPLACE INTO app_setting(key, value) VALUES('guest_enabled', '1')");
        c.run("INSERT OR REPLACE INTO app_setting(key, value) VALUES('guest_slug', 'cafe')");
    }
    httplib::Client client("127.0.0.1", port);
    auto menu = client.Get("/g/cafe/menu");
    auto page = client.Get("/g/cafe", {{"Accept", "text/html"}});
    if (!menu || menu->status != 200 ||
        nlohmann::json::parse(menu->body)["items"].size() != static_cast<size_t>(kItems))
        return fail("GET /g/cafe/menu did not list the 500 items");
    if (!page || page->status != 200) return fail("GET /g/cafe did not answer the page");

    qm::bench::BareRoute bare({{"/menu", menu->body, "application/json"},
                               {"/page", page->body, "text/html; charset=utf-8"}});
    if (!bare.answers()) return fail("the bare route did not answer");
    std::printf("storefront: %d items, recipes of 3-6 ingredients, 2 option groups each\n", kItems);
    std::printf("GET /g/cafe/menu %zu bytes, GET /g/cafe %zu bytes\n", menu->body.size(),
                page->body.size());
    std::printf("building the guest catalogue on one connection (median): %.0f us\n",
                build_median_us(shop.db_path()));
    const std::vector<std::string> html = {"Accept: text/html", "Accept-Encoding: gzip"};
    const std::vector<std::string> json = {"Accept: application/json", "Accept-Encoding: gzip"};
    for (const int connections : {8, 2}) {
        std::printf("\nwrk -t2 -c%d, %d s per run after a 2 s warm-up of each\n", connections,
                    seconds);
        auto measure = [&](int p, const std::string& path, const std::vector<std::string>& h) {
            qm::bench::WrkRun run{p, path, 2, connections, h};
            if (!qm::bench::run_wrk("storefront_bench", run))
                return std::optional<qm::bench::WrkResult>();
            run.seconds = seconds;
            return qm::bench::run_wrk("storefront_bench", run);
        };
        std::vector<qm::bench::LabeledRun> rows;
        rows.push_back({"bare", measure(bare.port(), "/", {})});
        rows.push_back({"same JSON", measure(bare.port(), "/menu", json)});
        rows.push_back({"catalogue", measure(port, "/g/cafe/menu", json)});
        rows.push_back({"same page", measure(bare.port(), "/page", html)});
        rows.push_back({"page", measure(port, "/g/cafe", html)});
        if (!qm::bench::print_runs(rows)) return 1;
        std::printf("catalogue / same JSON %.2f, page / same page %.2f (requests per second)\n",
                    rows[2].r->rps / rows[1].r->rps, rows[4].r->rps / rows[3].r->rps);
    }
    return 0;
}

}  // namespace

int main() {
    return qm::bench::run_wrk_bench("storefront_bench", bench);
}
