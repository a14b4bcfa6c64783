// The till's two menu answers for a menu of 500 items (recipes of 3 to 6 ingredients, two
// option groups each, stock received) and a menu photograph answered 304 to a matching
// If-None-Match, each set against a bare route of the same HTTP library in the same run.
// The target is a p50 under 5 ms for each JSON answer; this prints figures and ratios and
// asserts nothing.
//
// QM_BENCH_SECONDS sets the length of each measured run (default 8).
#include <httplib.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vips/vips8>

#include "app/config.h"
#include "server/application.h"
#include "shop_support.h"
#include "storage/connection.h"
#include "storefront/catalogue.h"
#include "util/images.h"
#include "wrk_support.h"

namespace {

namespace fs = std::filesystem;
using qm::bench::WrkResult;

constexpr int kItems = 500;
constexpr int kIngredients = 60;

int fail(const std::string& message) {
    std::cerr << "menu_bench: " << message << "\n";
    return 1;
}

// The café's menu written straight into the shop's file, and a photograph on its first item.
std::string fill_menu(const std::string& db_path) {
    qm::bench::fill_cafe_menu(db_path, kItems, kIngredients);
    auto c = qm::storage::connect(db_path);
    qm::storage::WriteTx tx(c);
    qm::util::start_image_library();
    vips::VImage im = (vips::VImage::black(800, 600, vips::VImage::option()->set("bands", 3)) + 100)
                          .cast(VIPS_FORMAT_UCHAR);
    void* buf = nullptr;
    size_t len = 0;
    im.write_to_buffer(".png", &buf, &len);
    const auto photo =
        std::get<qm::util::MenuPhoto>(qm::util::menu_photo({static_cast<char*>(buf), len}));
    g_free(buf);
    // Every item and category named in Russian too: a Russian cashier's menu reads them.
    c.run(
        "INSERT INTO menu_item_translation(item_id, lang, name, description) SELECT id, 'ru', "
        "name || ' (ru)', '' FROM item WHERE code LIKE 'MENU-%'");
    c.run(
        "INSERT INTO menu_category_translation(category_id, lang, name) SELECT id, 'ru', "
        "name || ' (ru)' FROM menu_category");
    const int64_t first = *c.scalar_i64("SELECT id FROM item WHERE code = 'MENU-1'");
    c.run(
        "INSERT INTO item_image(item_id, webp, width, height, etag) VALUES(?, CAST(? AS BLOB), "
        "?, ?, ?)",
        first, std::string_view(photo.webp), int64_t{photo.width}, int64_t{photo.height},
        photo.etag);
    tx.commit();
    return "/items/" + std::to_string(first) + "/image?v=" + photo.etag + "|" + photo.etag;
}

// The median time to build the till's menu text on one connection, in microseconds: what
// one answer costs the server's CPU, whatever the machine's other load does to wrk. `lang`
// is the cashier's language (empty: the base names, no translation read).
double build_median_us(const std::string& db_path, const char* lang) {
    auto c = qm::storage::connect(db_path);
    std::vector<double> us;
    for (int i = 0; i < 60; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        const std::string text = qm::storefront::menu_payload_text(c, "/items", "till", lang);
        const auto t1 = std::chrono::steady_clock::now();
        if (i >= 10) us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    std::nth_element(us.begin(), us.begin() + us.size() / 2, us.end());
    return us[us.size() / 2];
}

std::optional<WrkResult> measure(int port, const std::string& path,
                                 const std::vector<std::string>& headers, int seconds,
                                 int connections = 8) {
    qm::bench::WrkRun run{port, path, 2, connections, headers};
    if (!qm::bench::run_wrk("menu_bench", run)) return std::nullopt;
    run.seconds = seconds;
    return qm::bench::run_wrk("menu_bench", run);
}

int bench(const std::string& data_dir, int seconds) {
    qm::bench::SignedInShop shop(data_dir);
    const int port = shop.port();
    const std::string& cookie = shop.cookie();
    const std::string& db_path = shop.db_path();
    httplib::Client client("127.0.0.1", port);
    const std::string photo = fill_menu(db_path);
    const std::string photo_path = photo.substr(0, photo.find('|'));
    const std::string etag = photo.substr(photo.find('|') + 1);

    // A Russian cashier: the names come from the translation rows.
    const std::vector<std::string> auth = {"Cookie: " + cookie, "Accept: application/json",
                                           "Accept-Language: ru"};
    auto menu = client.Get("/fnb/menu", {{"Cookie", cookie}, {"Accept-Language", "ru"}});
    auto avail = client.Get("/fnb/menu/availability", {{"Cookie", cookie}});
    auto img = client.Get(photo_path, {{"Cookie", cookie}, {"If-None-Match", "\"" + etag + "\""}});
    if (!menu || menu->status != 200 ||
        nlohmann::json::parse(menu->body)["items"].size() != static_cast<size_t>(kItems))
        return fail("GET /fnb/menu did not list the 500 items");
    if (!avail || avail->status != 200) return fail("GET /fnb/menu/availability failed");
    if (!img || img->status != 304) return fail("the photo did not answer 304");

    qm::bench::BareRoute bare;
    if (!bare.answers()) return fail("the bare route did not answer");
    std::printf("menu: %d items, recipes of 3-6 ingredients, 2 option groups each\n", kItems);
    std::printf("GET /fnb/menu %zu bytes, GET /fnb/menu/availability %zu bytes\n",
                menu->body.size(), avail->body.size());
    const double base = build_median_us(db_path, ""), ru = build_median_us(db_path, "ru");
    std::printf(
        "building the menu's text on one connection (median): %.0f us in the base names, %.0f "
        "us in Russian (%.2fx)\n",
        base, ru, ru / base);
    std::printf("wrk -t2 -c8, %d s per run after a 2 s warm-up of each\n\n", seconds);
    std::vector<qm::bench::LabeledRun> rows;
    rows.push_back({"bare", measure(bare.port(), "/", {}, seconds)});
    rows.push_back({"catalogue", measure(port, "/fnb/menu", auth, seconds)});
    rows.push_back({"availability", measure(port, "/fnb/menu/availability", auth, seconds)});
    rows.push_back(
        {"photo 304", measure(port, photo_path,
                              {"Cookie: " + cookie, "If-None-Match: \"" + etag + "\""}, seconds)});
    if (!qm::bench::print_runs(rows)) return 1;

    // Eight connections on two cores measure queueing as much as the answer; two tills
    // asking at once is what a shop's counter does.
    std::printf("\nwrk -t2 -c2 (two tills at once)\n");
    std::vector<qm::bench::LabeledRun> two;
    two.push_back({"bare", measure(bare.port(), "/", {}, seconds, 2)});
    two.push_back({"catalogue", measure(port, "/fnb/menu", auth, seconds, 2)});
    two.push_back({"availability", measure(port, "/fnb/menu/availability", auth, seconds, 2)});
    if (!qm::bench::print_runs(two)) return 1;
    return 0;
}

}  // namespace

int main() {
    return qm::bench::run_wrk_bench("menu_bench", bench);
}
