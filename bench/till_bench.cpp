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

std::string cookie_pair(const std::string& set_cookie) {
    if (!set_cookie.starts_with(std::string(qm::app::kSessionCookie) + "=")) return "";
    return set_cookie.substr(0, set_cookie.find(';'));
}

// A busy café's catalogue written straight into the shop's file, as the menu benchmark
// writes it, so the two print comparable figures.
void fill_menu(const std::string& db_path) {
    auto c = qm::storage::connect(db_path);
    qm::storage::WriteTx tx(c);
    const int64_t wh = *c.scalar_i64("SELECT id FROM warehouse WHERE code = 'MAIN'");
    for (int i = 1; i <= kIngredients; ++i) {
        c.run("INSERT INTO item(code, name, uom) VALUES(?, ?, 'kg')", "ING-" + std::to_string(i),
              "Ingredient " + std::to_string(i));
        c.run(
            "INSERT INTO lot(item_id, warehouse_id, qty_received, qty_remaining, unit_cost_tmt, "
            "received_at) VALUES(?, ?, ?, ?, 1, '2024-01-01')",
            c.last_insert_id(), wh, 10.0 * i, 10.0 * i);
    }
    std::vector<int64_t> groups;
    for (int g = 0; g < 10; ++g) {
        c.run("INSERT INTO modifier_group(name, min_select, max_select) VALUES(?, 0, 2)",
              "Group " + std::to_string(g));
        groups.push_back(c.last_insert_id());
        for (int m = 0; m < 3; ++m)
            c.run(
                "INSERT INTO modifier(group_id, label, price_tmt, inventory_item_id, "
                "inventory_qty, sort_order) VALUES(?, ?, 2, ?, 0.01, ?)",
                groups.back(), "Option " + std::to_string(m),
                int64_t{1 + (g * 3 + m) % kIngredients}, int64_t{m});
    }
    for (int k = 0; k < 8; ++k)
        c.run("INSERT INTO menu_category(name, sort_order) VALUES(?, ?)",
              "Category " + std::to_string(k), int64_t{k});
    const int64_t first_cat = *c.scalar_i64("SELECT MIN(id) FROM menu_category");
    for (int i = 1; i <= kItems; ++i) {
        c.run("INSERT INTO item(code, name, uom, retail_tmt) VALUES(?, ?, 'pcs', 25)",
              "MENU-" + std::to_string(i), "Menu item " + std::to_string(i));
        const int64_t id = c.last_insert_id();
        const int n = 3 + i % 4;
        for (int r = 0; r < n; ++r)
            c.run("INSERT INTO recipe_line(item_id, ingredient_item_id, qty) VALUES(?, ?, ?)", id,
                  int64_t{1 + (i * 7 + r * 11) % kIngredients}, 0.01 + 0.001 * r);
        for (int g = 0; g < 2; ++g)
            c.run("INSERT INTO item_modifier_group(item_id, group_id, sort_order) VALUES(?, ?, ?)",
                  id, groups[(i + g * 3) % groups.size()], int64_t{g});
        c.run(
            "INSERT INTO menu_listing(item_id, category_id, sort_order, visible_till, "
            "visible_guest) VALUES(?, ?, ?, 1, 1)",
            id, first_cat + i % 8, int64_t{i});
    }
    tx.commit();
}

std::optional<WrkResult> measure(int port, const std::string& path,
                                 const std::vector<std::string>& headers, int seconds) {
    qm::bench::WrkRun run{port, path, 2, 8, headers};
    if (!qm::bench::run_wrk("till_bench", run)) return std::nullopt;
    run.seconds = seconds;
    return qm::bench::run_wrk("till_bench", run);
}

int bench(const std::string& data_dir, int seconds) {
    qm::app::Env env{{"QUILLMAR_DATA_DIR", data_dir}, {"QUILLMAR_SECRET", "bench-secret"}};
    auto config = qm::app::load_config(env, qm::app::resource_dir_for(qm::app::executable_dir()));
    const std::string db_path = config.db_path;
    auto app = qm::server::build_application(std::move(config));
    qm::server::HttpServer server(*app);
    const int port = server.bind_any("127.0.0.1");
    if (port <= 0) return fail("cannot bind the application's port");
    server.start_thread();
    struct Stop {
        qm::server::HttpServer& s;
        ~Stop() {
            s.stop();
            s.join();
        }
    } stop{server};

    httplib::Client client("127.0.0.1", port);
    auto setup = client.Post("/setup", httplib::Params{{"company", "Bench Café"},
                                                       {"username", "owner"},
                                                       {"password", "secret-1"},
                                                       {"currency", "TMT"}});
    std::string cookie = setup ? cookie_pair(setup->get_header_value("Set-Cookie")) : "";
    if (cookie.empty()) return fail("the setup wizard did not sign the administrator in");
    auto first = client.Get("/dashboard", {{"Cookie", cookie}});
    if (first && !cookie_pair(first->get_header_value("Set-Cookie")).empty())
        cookie = cookie_pair(first->get_header_value("Set-Cookie"));
    fill_menu(db_path);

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
    struct Row {
        const char* label;
        std::optional<WrkResult> r;
    };
    const std::vector<std::string> html = {"Cookie: " + cookie, "Accept: text/html"};
    const std::vector<std::string> json = {"Cookie: " + cookie, "Accept: application/json"};
    std::vector<Row> rows;
    rows.push_back({"bare", measure(bare.port(), "/", {}, seconds)});
    rows.push_back({"till page", measure(port, "/fnb/till", html, seconds)});
    rows.push_back({"menu json", measure(port, "/fnb/menu", json, seconds)});
    for (const auto& row : rows)
        if (!row.r) return 1;
    std::printf("%-10s %10s %9s %9s %8s\n", "route", "req/s", "p50 ms", "p99 ms", "/bare");
    for (const auto& row : rows)
        std::printf("%-10s %10.0f %9.3f %9.3f %8.4f\n", row.label, row.r->rps, row.r->p50_ms,
                    row.r->p99_ms, row.r->rps / rows[0].r->rps);
    for (const auto& row : rows)
        if (!row.r->notes.empty())
            std::printf("%s, reported by wrk:\n%s", row.label, row.r->notes.c_str());
    return 0;
}

}  // namespace

int main() {
    if (!qm::bench::on_path("wrk"))
        return fail("wrk is not on PATH; install the Debian package \"wrk\"");
    const auto seconds = qm::bench::run_seconds();
    if (!seconds) return fail("QM_BENCH_SECONDS must be a whole number of seconds (1-3600)");
    signal(SIGPIPE, SIG_IGN);
    std::string tmpl = (fs::temp_directory_path() / "qm-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return fail("cannot create a temporary data directory");
    int rc;
    try {
        rc = bench(tmpl, *seconds);
    } catch (const std::exception& e) {
        rc = fail(e.what());
    }
    std::error_code ec;
    fs::remove_all(tmpl, ec);
    return rc;
}
