// The till page's server side for a menu of 500 items (recipes of 3 to 6 ingredients, two
// option groups each): GET /fnb/till (the page with its money accounts and messages) and
// GET /fnb/menu (the catalogue the page loads next), each set against a bare route of the
// same HTTP library in the same run. Prints figures and ratios; asserts nothing. How fast the
// page becomes usable in a browser is measured by e2e/bench/till_load.mjs.
//
// QM_BENCH_SECONDS sets the length of each measured run (default 8).
#include <httplib.h>
#include <signal.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/config.h"
#include "server/application.h"
#include "shop_support.h"
#include "storage/connection.h"
#include "wrk_support.h"

namespace {

namespace fs = std::filesystem;
using qm::bench::WrkResult;

constexpr int kItems = 500;
constexpr int kIngredients = 60;

int fail(const std::string& message) {
    std::cerr << "till_bench: " << message << "\n";
    return 1;
}

std::optional<WrkResult> measure(int port, const std::string& path,
                                 const std::vector<std::string>& headers, int seconds) {
    return qm::bench::warm_run("till_bench", port, path, headers, seconds);
}

int bench(const std::string& data_dir, int seconds) {
    // The same café as the menu benchmark's, so the two print comparable figures.
    qm::bench::SignedInShop shop(data_dir);
    const int port = shop.port();
    const std::string& cookie = shop.cookie();
    qm::bench::fill_cafe_menu(shop.db_path(), kItems, kIngredients);
    httplib::Client client("127.0.0.1", port);

    auto page = client.Get("/fnb/till", {{"Cookie", cookie}});
    auto menu = client.Get("/fnb/menu", {{"Cookie", cookie}});
    if (!page || page->status != 200 || page->body.find("id=\"till\"") == std::string::npos)
        return fail("GET /fnb/till did not answer the till page");
    if (!menu || menu->status != 200 ||
        nlohmann::json::parse(menu->body)["items"].size() != static_cast<size_t>(kItems))
        return fail("GET /fnb/menu did not list the 500 items");

    qm::bench::BareRoute bare;
    if (!bare.answers()) return fail("the bare route did not answer");
    std::printf("menu: %d items, recipes of 3-6 ingredients, 2 option groups each\n", kItems);
    std::printf("GET /fnb/till %zu bytes, GET /fnb/menu %zu bytes\n", page->body.size(),
                menu->body.size());
    std::printf("wrk -t2 -c8, %d s per run after a 2 s warm-up of each\n\n", seconds);
    const std::vector<std::string> html = {"Cookie: " + cookie, "Accept: text/html"};
    const std::vector<std::string> json = {"Cookie: " + cookie, "Accept: application/json"};
    std::vector<qm::bench::LabeledRun> rows;
    rows.push_back({"bare", measure(bare.port(), "/", {}, seconds)});
    rows.push_back({"till page", measure(port, "/fnb/till", html, seconds)});
    rows.push_back({"menu json", measure(port, "/fnb/menu", json, seconds)});
    if (!qm::bench::print_runs(rows)) return 1;
    return 0;
}

}  // namespace

int main() {
    return qm::bench::run_wrk_bench("till_bench", bench);
}
