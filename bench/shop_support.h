// What the benchmarks of the shop's own routes share: the application serving a new shop on
// a loopback port with its administrator signed in, and a busy café's menu written straight
// into the shop's file.
#pragma once

#include <httplib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/config.h"
#include "server/application.h"
#include "storage/connection.h"

namespace qm::bench {

// "name=value" of our session cookie from a Set-Cookie header; empty for any other cookie.
inline std::string session_cookie_of(const std::string& set_cookie) {
    if (!set_cookie.starts_with(std::string(app::kSessionCookie) + "=")) return "";
    return set_cookie.substr(0, set_cookie.find(';'));
}

// The application on a free loopback port, a shop set up through the setup wizard (or the
// shop file already in `data_dir`, signed in to as "owner" with "secret-1"), and the
// administrator's session cookie. Throws std::runtime_error when any of it fails.
class SignedInShop {
  public:
    explicit SignedInShop(const std::string& data_dir) {
        app::Env env{{"QUILLMAR_DATA_DIR", data_dir}, {"QUILLMAR_SECRET", "bench-secret"}};
        auto config = app::load_config(env, app::resource_dir_for(app::executable_dir()));
        db_path_ = config.db_path;
        // A shop file already in the data directory (a copy of a generated one) is signed in
        // to; otherwise the setup wizard makes a new shop.
        const bool existing = std::filesystem::exists(db_path_);
        app_ = server::build_application(std::move(config));
        server_ = std::make_unique<server::HttpServer>(*app_);
        port_ = server_->bind_any("127.0.0.1");
        if (port_ <= 0) throw std::runtime_error("cannot bind the application's port");
        server_->start_thread();
        httplib::Client client("127.0.0.1", port_);
        auto setup = existing ? client.Post("/login", httplib::Params{{"username", "owner"},
                                                                      {"password", "secret-1"}})
                              : client.Post("/setup", httplib::Params{{"company", "Bench Café"},
                                                                      {"username", "owner"},
                                                                      {"password", "secret-1"},
                                                                      {"currency", "TMT"}});
        cookie_ = setup ? session_cookie_of(setup->get_header_value("Set-Cookie")) : "";
        if (cookie_.empty())
            throw std::runtime_error(existing ? "the administrator could not sign in"
                                              : "the setup wizard did not sign the "
                                                "administrator in");
        auto first = client.Get("/dashboard", {{"Cookie", cookie_}});
        if (first && !session_cookie_of(first->get_header_value("Set-Cookie")).empty())
            cookie_ = session_cookie_of(first->get_header_value("Set-Cookie"));
    }
    ~SignedInShop() {
        if (!server_) return;
        server_->stop();
        server_->join();
    }
    SignedInShop(const SignedInShop&) = delete;
    SignedInShop& operator=(const SignedInShop&) = delete;

    int port() const { return port_; }
    // Waits until the application's background work (the daily copy of the file, which the
    // start and the first dashboard may ask for) is done, so it is not measured with a page.
    void drain_background() const { app_->background().drain(); }
    // "name=value", ready for a Cookie header.
    const std::string& cookie() const { return cookie_; }
    const std::string& db_path() const { return db_path_; }

  private:
    std::string db_path_;
    std::unique_ptr<app::App> app_;
    std::unique_ptr<server::HttpServer> server_;
    int port_ = 0;
    std::string cookie_;
};

// A busy café's catalogue: `items` menu items at 25 in 8 categories, each with a recipe of 3
// to 6 of `ingredients` stocked ingredients and 2 of 10 option groups (3 options each, one
// ingredient each), all shown to the till and to guests.
inline void fill_cafe_menu(const std::string& db_path, int items = 500, int ingredients = 60) {
    auto c = storage::connect(db_path);
    storage::WriteTx tx(c);
    const int64_t wh = *c.scalar_i64("SELECT id FROM warehouse WHERE code = 'MAIN'");
    for (int i = 1; i <= ingredients; ++i) {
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
                int64_t{1 + (g * 3 + m) % ingredients}, int64_t{m});
    }
    for (int k = 0; k < 8; ++k)
        c.run("INSERT INTO menu_category(name, sort_order) VALUES(?, ?)",
              "Category " + std::to_string(k), int64_t{k});
    const int64_t first_cat = *c.scalar_i64("SELECT MIN(id) FROM menu_category");
    for (int i = 1; i <= items; ++i) {
        c.run("INSERT INTO item(code, name, uom, retail_tmt) VALUES(?, ?, 'pcs', 25)",
              "MENU-" + std::to_string(i), "Menu item " + std::to_string(i));
        const int64_t id = c.last_insert_id();
        const int n = 3 + i % 4;
        for (int r = 0; r < n; ++r)
            c.run("INSERT INTO recipe_line(item_id, ingredient_item_id, qty) VALUES(?, ?, ?)", id,
                  int64_t{1 + (i * 7 + r * 11) % ingredients}, 0.01 + 0.001 * r);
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

}  // namespace qm::bench
