// The till's test shop, shared by the check and close suites: the real server, a manager
// "mara" and a cashier "till", and a small menu.
//
//   LATTE 25, listed for the till; recipe: 0.2 l of MILK (10 l in stock at 1 a litre).
//     Size (required, one of): Small −5, Medium 0, Large +5.
//     Milk (optional, one of): Oat +5, Soy +3.
//     Extras (optional, two or three): Shot +2, Syrup +1, Cream +1.
//     Deals (optional, up to two, absolute prices): Deal 20, Promo 15, Discount −40 (delta).
//   TEA 10, a listed stocked item (5 in stock at 4).
//   HIDDEN 30 (listed, not for the till), FREE priced 0 (listed).
//
// Every scenario ends with the books checked.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "books.h"
#include "inventory/lots.h"
#include "money/ledger.h"
#include "shop.h"
#include "site.h"

namespace qm::fnb::test_support {

using nlohmann::json;

// An answer: its status and its body as JSON (null when the body is not JSON).
struct Answer {
    int status = 0;
    json body;
    // The "code" of a refusal's detail, or "".
    std::string code() const {
        if (body.is_object() && body.contains("detail") && body["detail"].is_object())
            return body["detail"].value("code", "");
        return "";
    }
    std::string detail() const {
        if (body.is_object() && body.contains("detail") && body["detail"].is_string())
            return body["detail"].get<std::string>();
        return "";
    }
};

struct TillSite : qm::test::SiteTest {
    int64_t latte = 0, tea = 0, hidden = 0, free_item = 0, milk = 0;
    int64_t cash = 0, bank = 0;
    std::map<std::string, int64_t> mod;    // option label → id
    std::map<std::string, int64_t> group;  // group name → id

    void SetUp() override {
        qm::test::SiteTest::SetUp();
        auto c = shop();
        storage::WriteTx tx(c);
        c.run("INSERT INTO menu_category(name) VALUES('Coffee')");
        const int64_t cat = c.last_insert_id();
        auto item = [&](const std::string& code, double price, const std::string& uom, bool till,
                        bool listed) {
            c.run("INSERT INTO item(code, name, uom, retail_tmt) VALUES(?, ?, ?, ?)", code,
                  code + " name", uom, price);
            const int64_t id = c.last_insert_id();
            if (listed)
                c.run(
                    "INSERT INTO menu_listing(item_id, category_id, visible_till) VALUES(?, ?, ?)",
                    id, cat, int64_t{till});
            return id;
        };
        latte = item("LATTE", 25, "pcs", true, true);
        tea = item("TEA", 10, "pcs", true, true);
        hidden = item("HIDDEN", 30, "pcs", false, true);
        free_item = item("FREE", 0, "pcs", true, true);
        milk = item("MILK", 0, "l", false, false);
        c.run("INSERT INTO recipe_line(item_id, ingredient_item_id, qty) VALUES(?, ?, 0.2)", latte,
              milk);
        add_lot(c, milk, 10, 1);
        add_lot(c, tea, 5, 4);
        auto add_group = [&](const std::string& name, int min, int max, bool required, int sort) {
            c.run(
                "INSERT INTO modifier_group(name, min_select, max_select, required) "
                "VALUES(?, ?, ?, ?)",
                name, int64_t{min}, int64_t{max}, int64_t{required});
            group[name] = c.last_insert_id();
            c.run("INSERT INTO item_modifier_group(item_id, group_id, sort_order) VALUES(?, ?, ?)",
                  latte, group[name], int64_t{sort});
        };
        auto add_mod = [&](const std::string& g, const std::string& label, double price,
                           const std::string& mode = "delta") {
            c.run(
                "INSERT INTO modifier(group_id, label, pricing_mode, price_tmt) "
                "VALUES(?, ?, ?, ?)",
                group[g], label, mode, price);
            mod[label] = c.last_insert_id();
        };
        add_group("Size", 0, 1, true, 0);
        add_group("Milk", 0, 1, false, 1);
        add_group("Extras", 2, 3, false, 2);
        add_group("Deals", 0, 2, false, 3);
        add_mod("Size", "Small", -5);
        add_mod("Size", "Medium", 0);
        add_mod("Size", "Large", 5);
        add_mod("Milk", "Oat", 5);
        add_mod("Milk", "Soy", 3);
        add_mod("Extras", "Shot", 2);
        add_mod("Extras", "Syrup", 1);
        add_mod("Extras", "Cream", 1);
        add_mod("Deals", "Deal", 20, "absolute");
        add_mod("Deals", "Promo", 15, "absolute");
        add_mod("Deals", "Discount", -40);
        cash = *c.scalar_i64("SELECT id FROM account WHERE code = 'CASH'");
        bank = *c.scalar_i64("SELECT id FROM account WHERE code = 'BANK'");
        tx.commit();
    }

    void TearDown() override { expect_sound_books(); }

    // Opening stock of `item_id` in MAIN, with its ledger pair, inside the caller's transaction.
    void add_lot(storage::Db& c, int64_t item_id, double qty, double cost) {
        inventory::NewLot n;
        n.item_id = item_id;
        n.warehouse_id = *c.scalar_i64("SELECT id FROM warehouse WHERE code = 'MAIN'");
        n.qty = qty;
        n.unit_cost_tmt = n.unit_cost_usd = cost;
        n.received_at = "2026-01-05";
        n.is_seed = true;
        const int64_t id = inventory::create_lot_in_tx(c, n);
        money::post_gl(c, "2026-01-05", "open_bal_lot", id, "1300", "9999", qty * cost, "Opening");
    }

    void expect_sound_books() {
        auto c = shop();
        for (const auto& p : qm::test::books_problems(c))
            ADD_FAILURE() << p;
    }

    Answer call(const std::string& who, const std::string& path, const std::string& body) {
        auto r = site->post_json(who, path, body);
        if (!r) return {};
        return {r->status, json::parse(r->body, nullptr, false)};
    }
    Answer call(const std::string& who, const std::string& path, const json& body) {
        return call(who, path, body.dump());
    }
    Answer get(const std::string& who, const std::string& path) {
        auto r = b(who).get(path, {{"Accept", "application/json"}});
        if (!r) return {};
        return {r->status, json::parse(r->body, nullptr, false)};
    }

    int64_t open_check(const json& body = json::object(), const std::string& who = "till") {
        const Answer a = call(who, "/fnb/checks", body);
        EXPECT_EQ(a.status, 200) << a.body.dump();
        return a.body.value("check_id", int64_t{0});
    }
    // Adds a line of `item` with the options named by label; returns its id.
    int64_t add_line(int64_t check, int64_t item, double qty = 1,
                     const std::vector<std::string>& options = {}) {
        const Answer a = call("till", "/fnb/checks/" + std::to_string(check) + "/lines",
                              line_body(item, qty, options));
        EXPECT_EQ(a.status, 200) << a.body.dump();
        return a.body.value("line_id", int64_t{0});
    }
    json line_body(int64_t item, double qty, const std::vector<std::string>& options) {
        json ids = json::array();
        for (const auto& o : options)
            ids.push_back(mod.at(o));
        return {{"item_id", item}, {"qty", qty}, {"modifier_ids", ids}};
    }
    json tender(const std::string& method, double amount, int64_t account) {
        return {{"method", method}, {"amount", amount}, {"account_id", account}};
    }
    json cash_only(double amount) {
        return {{"payments", json::array({tender("cash", amount, cash)})}};
    }
    Answer close(int64_t check, const json& body, const std::string& who = "till") {
        return call(who, "/fnb/checks/" + std::to_string(check) + "/close", body);
    }
    int64_t count(const std::string& sql) {
        auto c = shop();
        return qm::test::count(c, sql);
    }
    std::string text(const std::string& sql) {
        auto c = shop();
        return qm::test::text(c, sql);
    }
    std::string rows(const std::string& sql) {
        auto c = shop();
        return qm::test::rows(c, sql);
    }
};

}  // namespace qm::fnb::test_support
