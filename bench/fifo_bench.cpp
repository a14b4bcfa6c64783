// What a FIFO draw costs as an item's lots pile up (10, 1,000, 100,000 lots, half of them
// already used up, as lots stay behind at zero), and how many purchases post per second,
// each against the same rows written with raw parameterised SQL in the same run. Prints
// figures and ratios only.
//
// QM_BENCH_ROUNDS sets the number of draws and purchases measured (default 300).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>

#include "app/config.h"
#include "fnb/module.h"
#include "fnb/schema.h"
#include "inventory/lots.h"
#include "money/chart.h"
#include "money/ledger.h"
#include "storage/connection.h"
#include "storage/migrate.h"
#include "storage/provision.h"
#include "storage/schema.h"
#include "trade/parties.h"
#include "trade/purchases.h"

namespace fs = std::filesystem;
using namespace qm;

namespace {

// Runs fn once and returns the wall time in seconds on a clock that never steps back. Whatever fn
// opens and closes inside itself is part of the figure.
double seconds(const std::function<void()>& fn) {
    auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct Shop {
    std::string path;
    storage::Db c;
    int64_t supplier = 0, warehouse = 0, account = 0;
};

// Order matters: the schema must exist before the connection is used, and the company is seeded
// before the supplier is added. The warehouse and account are read last; value() throws if either
// is missing, so a half-made shop stops the run.
Shop make_shop(const fs::path& dir, const std::string& name, const std::string& schema) {
    std::string path = (dir / name).string();
    storage::init_shop_database(path, schema,
                                storage::MigrateOptions{"", "", fnb::module().schema_steps});
    Shop s{path, storage::connect(path)};
    storage::seed_company(s.c, "Bench", "owner", "", "pw", "TMT");
    storage::WriteTx tx(s.c);
    trade::NewParty p;
    p.type = "S";
    p.name = "Supplier";
    s.supplier = trade::create_party_in_tx(s.c, 1, p);
    tx.commit();
    s.warehouse = s.c.scalar_i64("SELECT id FROM warehouse ORDER BY id LIMIT 1").value();
    s.account = s.c.scalar_i64("SELECT id FROM account WHERE code='CASH'").value();
    return s;
}

// The code doubles as the name. The insert runs on its own unless the caller has a transaction
// open.
int64_t add_item(storage::Db& c, const std::string& code) {
    c.run("INSERT INTO item(code, name, uom) VALUES(?, ?, 'pcs')", code, code);
    return c.last_insert_id();
}

}  // namespace

int main() {
    // Fewer than 20 rounds are raised to 20, and so is text that atoi reads as 0.
    const int rounds = std::max(
        20, std::atoi(std::getenv("QM_BENCH_ROUNDS") ? std::getenv("QM_BENCH_ROUNDS") : "300"));
    std::ifstream in(app::resource_dir_for(app::executable_dir()) + "/schema.sql");
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string schema = ss.str();
    std::string tmpl = (fs::temp_directory_path() / "qm-fifo-XXXXXX").string();
    // The schema is tested first, so when it is missing no temporary directory is created.
    if (schema.empty() || !mkdtemp(tmpl.data())) return 1;
    const fs::path dir = tmpl;
    storage::install_self_heal_steps(fnb::module().schema_steps);
    Shop shop = make_shop(dir, "shop.db", schema);
    auto& c = shop.c;
    // A fixed seed gives the same lot costs in each run.
    std::mt19937 rng(7);

    std::printf("FIFO draw of 3 units, %d draws each rolled back (medians of the per-draw time)\n",
                rounds);
    std::printf("%10s %14s %14s %8s\n", "lots", "draw µs", "raw SQL µs", "ratio");
    // Each size gets its own item, but the lots of the smaller sizes stay in the table.
    for (int n : {10, 1000, 100000}) {
        int64_t item = add_item(c, "FIFO-" + std::to_string(n));
        {
            storage::WriteTx tx(c);
            auto ins = c.prepare(
                "INSERT INTO lot(item_id, warehouse_id, qty_received, qty_remaining, "
                "unit_cost_tmt, unit_cost_usd, "
                "fx_rate, received_at) VALUES(?,?,2,?,?,?,1,?)");
            // Months rise with i, so the first half, stored with nothing remaining, is also the
            // older half. With 1000 lots, i = 499 falls in month 6 and i = 500 in month 7. A draw
            // therefore has to get past all the spent lots before it finds stock. Days stop at 28
            // to be valid in any month.
            for (int i = 0; i < n; ++i) {
                char day[32];
                std::snprintf(day, sizeof day, "2026-%02d-%02d", 1 + (i * 12 / n), 1 + i % 28);
                // Costs run from 1.00 to 10.99 and serve for both currencies, as the rate is 1.
                double cost = 1 + (rng() % 1000) / 100.0;
                ins.bind_all(item, shop.warehouse, i < n / 2 ? 0.0 : 2.0, cost, cost,
                             std::string(day));
                ins.run();
                ins.reset();
            }
            tx.commit();
        }
        std::vector<double> ours, raw;
        for (int r = 0; r < rounds; ++r) {
            {
                storage::WriteTx tx(c);  // rolled back: every draw sees the same lots
                // Lots hold 2 units, so a draw of 3 takes 2 from the first lot with stock and 1
                // from the next. Beginning and rolling back the transaction fall outside the timed
                // call.
                ours.push_back(
                    seconds([&] { inventory::fifo_draw_in_tx(c, item, shop.warehouse, 3); }));
            }
            {
                storage::WriteTx tx(c);
                raw.push_back(seconds([&] {
                    // Both statements are prepared inside the timed part, so the raw figure
                    // includes their preparation for each draw.
                    auto pick = c.prepare(
                        "SELECT id, qty_remaining, unit_cost_tmt FROM lot WHERE item_id=? AND "
                        "warehouse_id=? "
                        "AND qty_remaining > 0 ORDER BY received_at, id");
                    pick.bind_all(item, shop.warehouse);
                    double need = 3;
                    // Takes are collected first and applied afterwards, because SQLite leaves it
                    // undefined whether a running SELECT sees rows changed on the same connection.
                    std::vector<std::pair<int64_t, double>> takes;
                    while (need > 1e-9 && pick.step()) {
                        double take = std::min(need, pick.f64(1));
                        takes.emplace_back(pick.i64(0), take);
                        need -= take;
                    }
                    auto upd =
                        c.prepare("UPDATE lot SET qty_remaining = qty_remaining - ? WHERE id=?");
                    for (auto [id, take] : takes) {
                        upd.bind_all(take, id);
                        upd.run();
                        upd.reset();
                    }
                }));
            }
        }
        std::sort(ours.begin(), ours.end());
        std::sort(raw.begin(), raw.end());
        // The middle sample of the sorted times, in microseconds: index 150 of the default 300. A
        // ratio above 1 means the application's draw is slower than the raw SQL.
        double o = ours[ours.size() / 2] * 1e6, w = raw[raw.size() / 2] * 1e6;
        std::printf("%10d %14.1f %14.1f %8.2f\n", n, o, w, o / w);
    }

    // Purchases of three lines, each in its own write transaction.
    std::vector<int64_t> items;
    for (int i = 0; i < 3; ++i)
        items.push_back(add_item(c, "BUY-" + std::to_string(i)));
    // Unlike the draws, these are timed as one block, with the begin and commit of each
    // transaction included on both sides.
    double ours = seconds([&] {
        for (int r = 0; r < rounds; ++r) {
            storage::WriteTx tx(c);
            trade::NewPurchase p;
            p.supplier_id = shop.supplier;
            p.doc_date = "2026-06-01";
            p.currency = "TMT";
            for (auto item : items)
                p.lines.push_back({item, shop.warehouse, 4.0, 2.5});
            trade::create_purchase_in_tx(c, p, 1);
            tx.commit();
        }
    });
    double raw = seconds([&] {
        for (int r = 0; r < rounds; ++r) {
            storage::WriteTx tx(c);
            // Amounts are constants matching the purchase above: 3 lines x 4 units x 2.5 = 30.
            // With a rate of 1 the TMT and USD columns are equal.
            c.run(
                "INSERT INTO purchase(doc_no, supplier_id, doc_date, currency, fx_rate, paid_tmt, "
                "total_tmt, total_usd, "
                "status, user_id) VALUES(?,?,?,?,1,0,30,30,'posted',1)",
                "R-20260601-" + std::to_string(r), shop.supplier, "2026-06-01", "TMT");
            int64_t pid = c.last_insert_id();
            for (auto item : items) {
                c.run(
                    "INSERT INTO purchase_line(purchase_id, item_id, warehouse_id, qty, "
                    "unit_cost_ccy, unit_cost_tmt, "
                    "unit_cost_usd, line_total_tmt) VALUES(?,?,?,4,2.5,2.5,2.5,10)",
                    pid, item, shop.warehouse);
                // Line and lot point at each other, so the line goes in first, its id is kept for
                // the lot, and the update below fills in the lot's id, by then the last one
                // inserted.
                int64_t line = c.last_insert_id();
                c.run(
                    "INSERT INTO lot(item_id, warehouse_id, qty_received, qty_remaining, "
                    "unit_cost_tmt, unit_cost_usd, "
                    "fx_rate, received_at, supplier_id, purchase_id, purchase_line_id) "
                    "VALUES(?,?,4,4,2.5,2.5,1,?,?,?,?)",
                    item, shop.warehouse, "2026-06-01", shop.supplier, pid, line);
                c.run("UPDATE purchase_line SET lot_id=? WHERE id=?", c.last_insert_id(), line);
            }
            c.run(
                "INSERT INTO ledger(party_id, dated_at, source_table, source_id, credit_tmt, "
                "balance_tmt, notes) "
                "VALUES(?, '2026-06-01', 'purchase', ?, 30, 0, 'R')",
                shop.supplier, pid);
            // One debit and one credit of 30 keep the entry balanced; d and cr are each bound
            // twice, for the TMT and the USD columns.
            for (auto [coa, d, cr] : {std::tuple{money::chart::kInventory, 30.0, 0.0},
                                      std::tuple{money::chart::kPayable, 0.0, 30.0}})
                c.run(
                    "INSERT INTO gl_entry(dated_at, coa_code, debit_tmt, credit_tmt, debit_usd, "
                    "credit_usd, source_table, "
                    "source_id, memo) VALUES('2026-06-01', ?, ?, ?, ?, ?, 'purchase', ?, 'R AP')",
                    coa, d, cr, d, cr, pid);
            storage::write_audit(c, 1, "purchase", "purchase", pid, "R");
            tx.commit();
        }
    });
    std::printf("\npurchases of 3 lines, one transaction each, %d of them\n", rounds);
    // Purchases per second: 300 of them in 0.6 s print as 500. The last row compares times
    // instead, so there a higher number means slower than raw.
    std::printf("%-28s %10.0f /s\n", "create_purchase_in_tx", rounds / ours);
    std::printf("%-28s %10.0f /s\n", "raw inserts of the same rows", rounds / raw);
    std::printf("%-28s %10.2f\n", "ratio (time ours / raw)", ours / raw);
    // The shop's connection is still open here; POSIX allows open files to be removed and frees
    // their space once they are closed.
    fs::remove_all(dir);
    return 0;
}
