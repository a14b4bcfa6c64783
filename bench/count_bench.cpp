// What completing a stock count of a whole warehouse costs: 2,000 counted lines (half of them
// short, drawn first in, first out from two lots each; a quarter over, each a new lot; a
// quarter as booked), against the same lot draws, inserts and updates written with raw
// parameterised SQL on the same file in the same run. Every round completes the same draft
// inside a write transaction that is rolled back, so each sees the same lots. Prints p50 and
// p99 of each and their ratio; also what saving the 2,000 lines into the draft costs.
//
// QM_BENCH_ITEMS sets the number of lines (default 2000), QM_BENCH_ROUNDS the rounds (20).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/config.h"
#include "bench_env.h"
#include "fnb/module.h"
#include "inventory/lots.h"
#include "inventory/stock_counts.h"
#include "money/chart.h"
#include "money/ledger.h"
#include "storage/connection.h"
#include "storage/migrate.h"
#include "storage/provision.h"
#include "storage/schema.h"

namespace fs = std::filesystem;
using namespace qm;

namespace {

double seconds(const std::function<void()>& fn) {
    auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
    return v[i];
}

struct Line {
    int64_t id, item;
    double variance, cost;
};

// The completion's work by hand: the FIFO candidates of each short line read and decremented,
// one allocation row per lot, a lot and its allocation per surplus, the line values, the
// totals, two pairs of ledger rows and the audit row.
void raw_complete(storage::Db& c, int64_t count_id, int64_t wh, const std::string& no) {
    std::vector<Line> lines;
    {
        auto st = c.prepare(
            "SELECT id, item_id, variance, unit_cost_tmt FROM stock_count_line WHERE count_id = ? "
            "ORDER BY id");
        st.bind(1, count_id);
        while (st.step())
            lines.push_back({st.i64(0), st.i64(1), st.f64(2), st.f64(3)});
    }
    auto pick = c.prepare(
        "SELECT id, qty_remaining, unit_cost_tmt, unit_cost_usd FROM lot WHERE item_id = ? AND "
        "warehouse_id = ? AND qty_remaining > 0 AND COALESCE(is_backorder, 0) = 0 "
        "ORDER BY received_at, id");
    auto dec = c.prepare("UPDATE lot SET qty_remaining = qty_remaining - ? WHERE id = ?");
    auto alloc = c.prepare(
        "INSERT INTO stock_count_alloc(count_line_id, lot_id, qty_delta, unit_cost_tmt, "
        "unit_cost_usd) VALUES(?, ?, ?, ?, ?)");
    auto lot = c.prepare(
        "INSERT INTO lot(item_id, warehouse_id, qty_received, qty_remaining, unit_cost_tmt, "
        "unit_cost_usd, fx_rate, received_at, is_seed, notes, is_backorder) "
        "VALUES(?, ?, ?, ?, ?, ?, 1, '2026-06-01', 0, ?, 0)");
    auto value = c.prepare("UPDATE stock_count_line SET value_tmt = ? WHERE id = ?");
    double shrink = 0, surplus = 0;
    for (const auto& l : lines) {
        if (std::abs(l.variance) < 1e-9) continue;
        double v = 0;
        if (l.variance < 0) {
            pick.reset();
            pick.bind_all(l.item, wh);
            double need = -l.variance;
            std::vector<std::tuple<int64_t, double, double, double>> takes;
            while (need > 1e-9 && pick.step()) {
                const double take = std::min(need, pick.f64(1));
                takes.emplace_back(pick.i64(0), take, pick.f64(2), pick.f64(3));
                need -= take;
            }
            for (auto [id, take, ct, cu] : takes) {
                dec.reset();
                dec.bind_all(take, id);
                dec.run();
                alloc.reset();
                alloc.bind_all(l.id, id, -take, ct, cu);
                alloc.run();
                v -= take * ct;
            }
            shrink -= v;
        } else {
            lot.reset();
            lot.bind_all(l.item, wh, l.variance, l.variance, l.cost, l.cost,
                         "Stock count surplus — " + no);
            lot.run();
            alloc.reset();
            alloc.bind_all(l.id, c.last_insert_id(), l.variance, l.cost, l.cost);
            alloc.run();
            v = l.variance * l.cost;
            surplus += v;
        }
        value.reset();
        value.bind_all(v, l.id);
        value.run();
    }
    c.run("UPDATE stock_count SET status = 'posted', shrink_tmt = ?, surplus_tmt = ? WHERE id = ?",
          shrink, surplus, count_id);
    auto gl = c.prepare(
        "INSERT INTO gl_entry(dated_at, coa_code, debit_tmt, credit_tmt, debit_usd, credit_usd, "
        "source_table, source_id, memo) VALUES('2026-06-01', ?, ?, ?, ?, ?, 'stock_count', ?, ?)");
    for (auto [coa, d, cr, memo] :
         {std::tuple{money::chart::kInventoryAdjustment, shrink, 0.0, " stock shortage"},
          std::tuple{money::chart::kInventory, 0.0, shrink, " stock shortage"},
          std::tuple{money::chart::kInventory, surplus, 0.0, " stock surplus"},
          std::tuple{money::chart::kInventoryAdjustment, 0.0, surplus, " stock surplus"}}) {
        gl.reset();
        gl.bind_all(coa, d, cr, d, cr, count_id, no + memo);
        gl.run();
    }
    storage::write_audit(c, 1, "stock_count_complete", "stock_count", count_id, no);
}

}  // namespace

int main() {
    const int n = bench::env_int("QM_BENCH_ITEMS", 2000);
    const int rounds = bench::env_int("QM_BENCH_ROUNDS", 20);
    std::ifstream in(app::resource_dir_for(app::executable_dir()) + "/schema.sql");
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string schema = ss.str();
    std::string tmpl = (fs::temp_directory_path() / "qm-count-XXXXXX").string();
    if (schema.empty() || !mkdtemp(tmpl.data())) return 1;
    const fs::path dir = tmpl;
    const std::string path = (dir / "shop.db").string();
    storage::install_self_heal_steps(fnb::module().schema_steps);
    storage::init_shop_database(path, schema,
                                storage::MigrateOptions{"", "", fnb::module().schema_steps});
    storage::Db c = storage::connect(path);
    storage::seed_company(c, "Bench", "owner", "", "pw", "TMT");
    inventory::ensure_count_alloc_costs(c);
    inventory::ensure_count_line_index(c);
    inventory::ensure_list_indexes(c);
    const int64_t wh = c.scalar_i64("SELECT id FROM warehouse ORDER BY id LIMIT 1").value();

    // Every item has two lots of 3 (the older one cheaper); the count finds 4 of half of them
    // (2 short, drawn from the older lot), 8 of a quarter (2 over) and 6 of the rest.
    std::vector<inventory::CountLineInput> lines;
    {
        storage::WriteTx tx(c);
        auto item = c.prepare("INSERT INTO item(code, name, uom) VALUES(?, ?, 'pcs')");
        auto lot = c.prepare(
            "INSERT INTO lot(item_id, warehouse_id, qty_received, qty_remaining, unit_cost_tmt, "
            "unit_cost_usd, fx_rate, received_at) VALUES(?, ?, 3, 3, ?, ?, 1, ?)");
        double value = 0;
        for (int i = 0; i < n; ++i) {
            const std::string code = "CNT-" + std::to_string(10000 + i);
            item.reset();
            item.bind_all(code, "Counted item " + code);
            item.run();
            const int64_t id = c.last_insert_id();
            for (auto [cost, day] : {std::pair{2.0, "2026-05-01"}, std::pair{2.5, "2026-05-15"}}) {
                lot.reset();
                lot.bind_all(id, wh, cost, cost, std::string(day));
                lot.run();
                value += 3 * cost;
            }
            lines.push_back({id, i % 2 == 0 ? 4.0 : (i % 4 == 1 ? 8.0 : 6.0)});
        }
        money::post_gl(c, "2026-05-01", "open_bal_lot", 0, money::chart::kInventory,
                       money::chart::kSuspense, value, "Opening inventory");
        tx.commit();
    }

    inventory::DraftSave draft;
    draft.warehouse_id = wh;
    draft.date = "2026-06-01";
    draft.lines = lines;
    draft.user_id = 1;
    draft.resume = false;
    std::vector<double> saves, ours, raw;
    for (int r = 0; r < rounds; ++r) {
        for (int mine = 0; mine < 2; ++mine) {
            storage::WriteTx tx(c);  // rolled back: every round sees the same lots
            int64_t id = 0;
            const double s = seconds([&] { id = inventory::save_stock_count_draft(c, draft); });
            if (mine == 0) saves.push_back(s);
            const std::string no =
                *c.scalar_text("SELECT doc_no FROM stock_count WHERE id = ?", id);
            if (mine == 0)
                ours.push_back(seconds([&] { inventory::complete_stock_count_in_tx(c, id, 1); }));
            else
                raw.push_back(seconds([&] { raw_complete(c, id, wh, no); }));
        }
    }
    std::printf("Completing a stock count of %d lines (%d short, %d over), %d rounds, ms\n", n,
                (n + 1) / 2, n / 4, rounds);
    std::printf("%-34s %10s %10s\n", "", "p50", "p99");
    std::printf("%-34s %10.2f %10.2f\n", "complete_stock_count_in_tx", percentile(ours, .5) * 1e3,
                percentile(ours, .99) * 1e3);
    std::printf("%-34s %10.2f %10.2f\n", "raw SQL of the same rows", percentile(raw, .5) * 1e3,
                percentile(raw, .99) * 1e3);
    std::printf("%-34s %10.2f %10.2f\n", "ratio (time ours / raw)",
                percentile(ours, .5) / percentile(raw, .5),
                percentile(ours, .99) / percentile(raw, .99));
    std::printf("%-34s %10.2f %10.2f\n", "saving the lines into a new draft",
                percentile(saves, .5) * 1e3, percentile(saves, .99) * 1e3);
    fs::remove_all(dir);
    return 0;
}
