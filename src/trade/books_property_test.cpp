// A seeded random walk through the stock and money documents — purchases in two
// currencies, FIFO and ingredient draws, restores, lot cost corrections, voids and
// re-entries of purchases, account adjustments, backdated documents — with the books
// checker run after every step. A failure prints the seed; QM_PROPERTY_SEED replays it and
// QM_PROPERTY_STEPS sets the length of the walk.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>

#include "fnb/module.h"
#include "fnb/schema.h"
#include "inventory/lots.h"
#include "money/accounts.h"
#include "money/books_check.h"
#include "money/ledger.h"
#include "shop.h"
#include "storage/connection.h"
#include "storage/provision.h"
#include "storage/schema.h"
#include "storage/settings.h"
#include "trade/parties.h"
#include "trade/purchases.h"
#include "util/errors.h"

using namespace qm;

namespace {

struct Walk {
    storage::Db& c;
    std::mt19937_64 rng;
    std::vector<int64_t> items, warehouses, suppliers, purchases;
    int64_t ingredient = 0, cash = 0, bank = 0;
    std::string today;
    int64_t next_doc = 1000;
    struct Drawn {
        std::vector<inventory::Alloc> allocs;
        bool restored = false;
    };
    std::vector<Drawn> draws;

    double uniform(double lo, double hi) {
        return std::uniform_real_distribution<double>(lo, hi)(rng);
    }
    int pick(size_t n) {
        return static_cast<int>(std::uniform_int_distribution<size_t>(0, n - 1)(rng));
    }
    double money2(double v) { return std::round(v * 100) / 100; }
    std::string date_back(int max_days) {
        auto d = util::parse_iso_date(today).value();
        std::tm tm{};
        tm.tm_year = d.year - 1900;
        tm.tm_mon = d.month - 1;
        tm.tm_mday = d.day - pick(static_cast<size_t>(max_days) + 1);
        timegm(&tm);
        char buf[16];
        std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
        return buf;
    }

    // Each step runs in its own write transaction, as a request would; a refusal rolls
    // it back and is a fine outcome — the books must be sound either way.
    template <typename F>
    void step(F&& body) {
        storage::WriteTx tx(c);
        try {
            body();
            tx.commit();
        } catch (const HttpError&) {
        } catch (const storage::DbError& e) {
            // The database's own refusals (a lot others still refer to) roll back too.
            if (!e.is_constraint()) throw;
        }
    }

    void purchase() {
        step([&] {
            trade::NewPurchase p;
            p.supplier_id = suppliers[pick(suppliers.size())];
            p.doc_date = date_back(20);
            bool usd = pick(2) == 0;
            p.currency = usd ? "USD" : "TMT";
            p.fx_rate = usd ? money2(uniform(15, 25)) : 1.0;
            int n = 1 + pick(3);
            double total = 0;
            for (int i = 0; i < n; ++i) {
                int64_t item = pick(4) == 0 ? ingredient : items[pick(items.size())];
                double qty = money2(uniform(0.5, 20)), cost = money2(uniform(0.1, 50));
                p.lines.push_back({item, warehouses[pick(warehouses.size())], qty, cost});
                total += qty * cost * p.fx_rate;
            }
            if (pick(2) == 0) {
                int64_t acc = pick(2) ? cash : bank;
                double can = money::account_balance(c, acc);
                double paid = money2(std::min(can, total) * uniform(0, 1));
                if (paid > 0.01) {
                    p.pay_account_id = acc;
                    p.paid_tmt = paid;
                }
            }
            auto made = trade::create_purchase_in_tx(c, p, 1);
            purchases.push_back(made.id);
        });
    }

    void fifo_draw() {
        step([&] {
            int64_t item = items[pick(items.size())], wh = warehouses[pick(warehouses.size())];
            auto q = c.prepare(
                "SELECT COALESCE(SUM(qty_remaining),0) FROM lot WHERE item_id=? AND warehouse_id=? "
                "AND qty_remaining > 0");
            q.bind_all(item, wh);
            double have = q.step() ? q.f64(0) : 0;
            if (have < 0.01) return;
            auto d = inventory::fifo_draw_in_tx(c, item, wh, money2(have * uniform(0.1, 1.0)));
            money::post_gl(c, today, "stock_count", ++next_doc, "5000", "1300", d.cost_tmt, "draw");
            draws.push_back({d.allocs});
        });
    }

    void ingredient_draw() {
        step([&] {
            int64_t wh = warehouses[pick(warehouses.size())];
            double qty = money2(uniform(0.1, 6));
            c.run(
                "INSERT INTO sale(doc_no, doc_date, customer_id, status, total_tmt, paid_tmt) "
                "VALUES(?, ?, (SELECT id FROM party WHERE code='WALK-IN'), 'posted', 0, 0)",
                money::next_doc_no(c, "sale", "S", today), today);
            int64_t sale = c.last_insert_id();
            c.run("INSERT INTO sale_line(sale_id, item_id, warehouse_id, qty) VALUES(?,?,?,?)",
                  sale, ingredient, wh, qty);
            auto d = inventory::draw_ingredient_in_tx(c, c.last_insert_id(), ingredient, wh, qty);
            money::post_gl(c, today, "sale", sale, "5000", "1300", d.cost_tmt - d.shortfall_tmt,
                           "COGS");
            money::post_gl(c, today, "sale", sale, "5000", "2300", d.shortfall_tmt,
                           "COGS (shortfall)");
            draws.push_back({d.allocs});
        });
    }

    void restore() {
        if (draws.empty()) return;
        auto& d = draws[pick(draws.size())];
        if (d.restored || d.allocs.empty()) return;
        step([&] {
            auto r = inventory::restore_drawn_in_tx(c, d.allocs, today, "walk restore");
            money::post_gl(c, today, "stock_count", ++next_doc, "1300", "5000", r.to_stock_tmt,
                           "restore");
            money::post_gl(c, today, "stock_count", next_doc, "2300", "5000", r.to_backorder_tmt,
                           "restore");
            d.restored = true;
        });
    }

    void correct_cost() {
        auto id = c.scalar_i64("SELECT id FROM lot WHERE is_backorder=0 ORDER BY random() LIMIT 1");
        if (!id) return;
        try {
            inventory::correct_lot_cost_tx(c, *id, money2(uniform(0, 60)), 1);
        } catch (const HttpError&) {
        }
    }

    void void_or_reenter() {
        if (purchases.empty()) return;
        int64_t id = purchases[pick(purchases.size())];
        bool reenter = pick(2) == 0;
        step([&] {
            auto old = trade::delete_purchase_in_tx(c, id, 1, reenter ? "replace" : "delete");
            if (!reenter) return;
            trade::NewPurchase p;
            p.supplier_id = *old.supplier_id;
            p.doc_date = old.doc_date;
            p.currency = old.currency;
            p.fx_rate = old.fx_rate;
            auto lines = c.prepare(
                "SELECT item_id, warehouse_id, qty, unit_cost_ccy FROM purchase_line WHERE "
                "purchase_id=?");
            lines.bind(1, id);
            while (lines.step())
                p.lines.push_back({lines.i64(0), lines.i64(1), lines.f64(2) * 1.5, lines.f64(3)});
            auto made = trade::create_purchase_in_tx(c, p, 1);
            purchases.push_back(made.id);
        });
    }

    void adjust() {
        step([&] {
            money::Adjustment a;
            a.amount_tmt = money2(uniform(1, 500));
            a.direction = pick(3) == 0 ? "out" : "in";
            a.dated_at = date_back(20);
            a.contra_coa = pick(2) ? "9999" : "6900";
            money::adjust_account_in_tx(c, 1, pick(2) ? cash : bank, a);
        });
    }
};

}  // namespace

TEST(BooksProperty, RandomDocumentsKeepTheBooksSound) {
    const char* seed_env = std::getenv("QM_PROPERTY_SEED");
    const uint64_t seed = seed_env ? std::strtoull(seed_env, nullptr, 10) : std::random_device{}();
    const char* steps_env = std::getenv("QM_PROPERTY_STEPS");
    const int steps = steps_env ? std::atoi(steps_env) : 300;
    SCOPED_TRACE("replay with QM_PROPERTY_SEED=" + std::to_string(seed));

    test::ShopDb shop;
    auto c = shop.connect();
    {
        storage::WriteTx tx(c);
        c.run(
            "INSERT INTO app_setting(key, value) VALUES('cur_secondary','USD') "
            "ON CONFLICT(key) DO UPDATE SET value='USD'");
        c.run(
            "INSERT INTO fx_rate(effective_from, currency, tmt_per_unit) "
            "VALUES('2020-01-01','USD',19.5)");
        tx.commit();
    }

    Walk w{c, std::mt19937_64(seed)};
    w.today = storage::shop_today(c).iso();
    {
        storage::WriteTx tx(c);
        for (int i = 0; i < 3; ++i) {
            c.run("INSERT INTO item(code, name, uom) VALUES(?, ?, 'pcs')", "W-" + std::to_string(i),
                  "Walk item " + std::to_string(i));
            w.items.push_back(c.last_insert_id());
        }
        c.run("INSERT INTO item(code, name, uom) VALUES('W-ING', 'Milk', 'l')");
        w.ingredient = c.last_insert_id();
        for (const char* name : {"Supplier A", "Supplier B"}) {
            trade::NewParty p;
            p.type = "S";
            p.name = name;
            p.opening_balance_tmt = name[9] == 'A' ? 120 : -30;
            w.suppliers.push_back(trade::create_party_in_tx(c, 1, p));
        }
        tx.commit();
    }
    auto ids = c.prepare("SELECT id FROM warehouse ORDER BY id");
    while (ids.step())
        w.warehouses.push_back(ids.i64(0));
    w.cash = c.scalar_i64("SELECT id FROM account WHERE code='CASH'").value();
    w.bank = c.scalar_i64("SELECT id FROM account WHERE code='BANK'").value();

    for (int i = 0; i < steps; ++i) {
        switch (w.pick(9)) {
            case 0:
            case 1:
                w.purchase();
                break;
            case 2:
                w.fifo_draw();
                break;
            case 3:
                w.ingredient_draw();
                break;
            case 4:
                w.restore();
                break;
            case 5:
                w.correct_cost();
                break;
            case 6:
                w.void_or_reenter();
                break;
            case 7:
                w.adjust();
                break;
            default:
                w.purchase();
                break;
        }
        ASSERT_FALSE(c.in_transaction());
        auto found = money::check_books(c);
        if (!found.empty()) {
            std::string all;
            for (const auto& v : found)
                all += "\n  " + v.rule + ": " + v.detail;
            FAIL() << "step " << i << " broke the books (seed " << seed << "):" << all;
        }
    }
    EXPECT_GT(c.scalar_i64("SELECT COUNT(*) FROM purchase").value_or(0), 10);
}
