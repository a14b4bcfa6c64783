// What a sale costs over writing the same rows by hand. Each sale has five lines of stocked
// items (FIFO draws from lots), two tenders (cash and card), its money movements, its ledger
// pairs and its audit row, in one BEGIN IMMEDIATE transaction with the connection's
// synchronous=FULL commit. Measured three ways on one shop file, in the same run: through
// the route POST /sales/create of the application on loopback (one keep-alive client, one
// sale after another), through the in-process function create_sale_tx, and raw: the same
// rows with prepared statements and numbers made up beforehand. Prints sales per second,
// p50 and p99 of each and the ratios; the target is 0.8 x raw or better at p50.
//
// QM_BENCH_SALES (default 500), QM_BENCH_ROUNDS (default 3).
#include <httplib.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "bench_env.h"
#include "app/config.h"
#include "fnb/module.h"
#include "inventory/lots.h"
#include "money/chart.h"
#include "money/currency.h"
#include "money/ledger.h"
#include "shop_support.h"
#include "storage/connection.h"
#include "trade/sales.h"
#include "wrk_support.h"

namespace fs = std::filesystem;
using namespace qm;

namespace {

// Milliseconds of one call.
double ms_of(const std::function<void()>& fn) {
    // steady_clock never goes backwards, so a change of the system's time during a run cannot
    // distort a sample.
    auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Eight placeholders, with source_table fixed to 'sale'. The order is date, account, debit and
// credit in TMT, debit and credit in USD, source id, memo; the bind_all call in pair() must keep
// to it.
const char* kGlRow =
    "INSERT INTO gl_entry(dated_at, coa_code, debit_tmt, credit_tmt, debit_usd, credit_usd, "
    "source_table, source_id, memo) VALUES(?, ?, ?, ?, ?, ?, 'sale', ?, ?)";

}  // namespace

// Each round runs the three ways one after another, and restock() comes before each, so all of
// them start from empty sale tables and the same full lots. The samples of all rounds are pooled
// before the figures are taken.
int main() {
    const int sales = qm::bench::env_int("QM_BENCH_SALES", 500);
    const int rounds = qm::bench::env_int("QM_BENCH_ROUNDS", 3);

    // With SIGPIPE ignored, a write to a connection the other end has closed comes back as an
    // error instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
    std::string tmpl = (fs::temp_directory_path() / "qm-bench-XXXXXX").string();
    // mkdtemp writes the final name into tmpl itself, so tmpl names the real directory only from
    // here on.
    if (!mkdtemp(tmpl.data())) return 1;
    const fs::path dir = tmpl;
    auto shop = std::make_unique<bench::SignedInShop>(tmpl);
    const std::string path = shop->db_path();
    httplib::Client client("127.0.0.1", shop->port());
    client.set_keep_alive(true);
    // Without this, Nagle's algorithm could hold a small write back until an earlier one is
    // acknowledged, and that wait would be counted as part of the sale.
    client.set_tcp_nodelay(true);
    const httplib::Headers auth = {{"Cookie", shop->cookie()}, {"Accept", "application/json"}};
    auto c = storage::connect(path);
    // The results are dereferenced directly, so the shop file must already hold these four codes.
    const int64_t wh = *c.scalar_i64("SELECT id FROM warehouse WHERE code = 'MAIN'");
    const int64_t cash = *c.scalar_i64("SELECT id FROM account WHERE code = 'CASH'");
    const int64_t bank = *c.scalar_i64("SELECT id FROM account WHERE code = 'BANK'");
    const int64_t walk_in = *c.scalar_i64("SELECT id FROM party WHERE code = 'WALK-IN'");
    std::vector<int64_t> items;
    {
        storage::WriteTx tx(c);
        // The rate 19.5 is repeated in the lot costs, the raw sale header, the raw totals and
        // pair(). Change them together, or the raw rows no longer match what the other two ways
        // work with.
        money::enable_secondary_in_tx(c, 1, "USD", 19.5, "2026-03-01");
        for (int i = 0; i < 5; ++i) {
            c.run("INSERT INTO item(code, name, uom) VALUES(?, ?, 'pcs')", "B-" + std::to_string(i),
                  "Bench item " + std::to_string(i));
            items.push_back(c.last_insert_id());
        }
        tx.commit();
    }
    // Enough stock for every round, in lots of 50 so draws cross lots now and then.
    auto restock = [&] {
        // Rows that refer to others go first: allocations before lots and sale lines, payments and
        // lines before sales. The items stay, so the ids collected above remain valid in every
        // round.
        c.exec(
            "DELETE FROM sale_lot_alloc; DELETE FROM lot; DELETE FROM gl_entry; "
            "DELETE FROM cash_move; DELETE FROM sale_payment; DELETE FROM sale_line; "
            "DELETE FROM sale; DELETE FROM audit;");
        storage::WriteTx tx(c);
        // A line takes 1, 2 or 3 pieces, 2 on average, so an item needs about 2 x sales pieces.
        // With 500 sales that is 500 * 2 / 50 + 2 = 22 lots, or 1100 pieces for about 1000 sold;
        // the 2 extra lots cover the rounding.
        for (int64_t item : items)
            for (int k = 0; k < sales * 2 / 50 + 2; ++k) {
                inventory::NewLot n;
                n.item_id = item;
                n.warehouse_id = wh;
                n.qty = 50;
                // Costs run 3, 4, 5, 6, 7 and start again, so a draw that crosses into the next
                // lot mixes two different costs.
                n.unit_cost_tmt = 3 + k % 5;
                n.unit_cost_usd = n.unit_cost_tmt / 19.5;
                n.received_at = "2026-03-01";
                inventory::create_lot_in_tx(c, n);
            }
        tx.commit();
    };

    // Milliseconds per sale, one entry each, over all rounds.
    std::vector<double> route, real, raw;
    // Sale 0 takes 1, 2, 3, 1, 2 pieces at prices 10 to 14: 10 + 22 + 36 + 13 + 28 = 109. The
    // pattern repeats every three sales with totals 109, 133 and 118, so the card tender of total
    // - 20 stays positive.
    auto qty_of = [](int i, int k) { return 1.0 + (i + k) % 3; };
    for (int r = 0; r < rounds; ++r) {
        restock();
        for (int i = 0; i < sales; ++i) {
            nlohmann::json lines = nlohmann::json::array();
            double total = 0;
            for (int k = 0; k < 5; ++k) {
                lines.push_back(
                    {{"item_id", items[k]}, {"qty", qty_of(i, k)}, {"unit_price", 10 + k}});
                total += qty_of(i, k) * (10 + k);
            }
            const std::string body =
                nlohmann::json{
                    {"customer_id", walk_in},
                    {"warehouse_id", wh},
                    {"doc_date", "2026-04-10"},
                    {"lines", lines},
                    {"payments",
                     {{{"method", "cash"}, {"amount", 20}, {"account_id", cash}},
                      {{"method", "card"}, {"amount", total - 20}, {"account_id", bank}}}}}
                    .dump();
            // The clock starts once the body is built, so the sample holds the HTTP round trip and
            // the server's work but not the making of the JSON here.
            const auto t0 = std::chrono::steady_clock::now();
            auto res = client.Post("/sales/create", auth, body, "application/json");
            route.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                    .count());
            if (!res || res->status != 200) {
                std::fprintf(
                    stderr, "POST /sales/create answered %s\n",
                    res ? (std::to_string(res->status) + " " + res->body).c_str() : "nothing");
                return 1;
            }
        }
        restock();
        for (int i = 0; i < sales; ++i) {
            // Filling in the NewSale is inside the timed call. No transaction is opened around it
            // here, unlike in the raw loop.
            real.push_back(ms_of([&] {
                trade::NewSale s;
                s.customer_id = walk_in;
                s.default_wh_id = wh;
                s.doc_date = "2026-04-10";
                double total = 0;
                for (int k = 0; k < 5; ++k) {
                    trade::SaleLineInput l;
                    l.item_id = items[k];
                    l.qty = qty_of(i, k);
                    l.unit_price = 10 + k;
                    total += l.qty * l.unit_price;
                    s.lines.push_back(l);
                }
                s.payments.push_back({"cash", 20, cash});
                s.payments.push_back({"card", total - 20, bank});
                trade::create_sale_tx(c, s, 1);
            }));
        }
        restock();
        {
            // The statements are prepared once a round, before any clock starts, so a raw sale
            // pays only for binding and running them. They live in this block and are gone before
            // the next round's restock().
            auto header = c.prepare(
                "INSERT INTO sale(doc_no, doc_date, customer_id, fx_rate, status, cashier_id) "
                "VALUES(?, '2026-04-10', ?, 19.5, 'draft', 1)");
            auto line = c.prepare(
                "INSERT INTO sale_line(sale_id, item_id, warehouse_id, qty, unit_price_tmt, "
                "discount_tmt, line_total_tmt) VALUES(?, ?, ?, ?, ?, 0, ?)");
            // Oldest lot first, with the id deciding between equal dates. All lots here share one
            // date, so they are used in the order they were created.
            auto lot = c.prepare(
                "SELECT id, qty_remaining, unit_cost_tmt, unit_cost_usd FROM lot WHERE item_id = ? "
                "AND warehouse_id = ? AND qty_remaining > 0 ORDER BY received_at, id LIMIT 1");
            auto take = c.prepare("UPDATE lot SET qty_remaining = qty_remaining - ? WHERE id = ?");
            auto alloc = c.prepare(
                "INSERT INTO sale_lot_alloc(sale_line_id, lot_id, qty, unit_cost_tmt, "
                "unit_cost_usd) VALUES(?, ?, ?, ?, ?)");
            auto cost =
                c.prepare("UPDATE sale_line SET line_cogs_tmt = ?, line_cogs_usd = ? WHERE id = ?");
            auto pay = c.prepare(
                "INSERT INTO sale_payment(sale_id, account_id, method, amount_tmt) "
                "VALUES(?, ?, ?, ?)");
            auto move = c.prepare(
                "INSERT INTO cash_move(account_id, direction, amount_tmt, source_table, "
                "source_id, dated_at, notes) VALUES(?, 'in', ?, 'sale_payment', ?, "
                "'2026-04-10', ?)");
            auto totals = c.prepare(
                "UPDATE sale SET subtotal_tmt = ?, total_tmt = ?, total_usd = ?, cogs_tmt = ?, "
                "cogs_usd = ?, paid_tmt = ?, status = 'posted' WHERE id = ?");
            auto gl = c.prepare(kGlRow);
            auto audit = c.prepare(
                "INSERT INTO audit(user_id, action, table_name, row_id, notes) "
                "VALUES(1, 'sale', 'sale', ?, ?)");
            // Writes one ledger entry as two rows, side 0 the debit and side 1 the credit, equal
            // in both currencies. An amount of 20 gives 20 TMT and 20 / 19.5 = 1.03 USD on each
            // side.
            auto pair = [&](const char* dr, const char* cr, double amount, int64_t id,
                            const std::string& memo) {
                for (int side = 0; side < 2; ++side) {
                    gl.reset();
                    gl.bind_all("2026-04-10", side ? cr : dr, side ? 0.0 : amount,
                                side ? amount : 0.0, side ? 0.0 : amount / 19.5,
                                side ? amount / 19.5 : 0.0, id, memo);
                    gl.run();
                }
            };
            for (int i = 0; i < sales; ++i) {
                char no_buf[40];
                std::snprintf(no_buf, sizeof no_buf, "R%d-20260410-%04d", r, i + 1);
                const std::string no = no_buf;
                // The number is made up before the clock starts; everything from opening the
                // transaction to its commit is timed.
                const auto t0 = std::chrono::steady_clock::now();
                storage::WriteTx tx(c);
                // SQLite refuses new bindings on a statement that has been stepped and not reset,
                // so each reuse below starts with reset().
                header.reset();
                header.bind_all(no, walk_in);
                header.run();
                // Must be read before the next insert on this connection, which would replace it;
                // the same goes for line_id below.
                const int64_t id = c.last_insert_id();
                double total = 0, cogs = 0, cogs_usd = 0;
                for (int k = 0; k < 5; ++k) {
                    // Same quantity and price as qty_of() and the 10 + k of the other two ways; a
                    // change there has to be repeated here.
                    const double qty = 1 + (i + k) % 3, price = 10 + k;
                    line.reset();
                    line.bind_all(id, items[k], wh, qty, price, qty * price);
                    line.run();
                    const int64_t line_id = c.last_insert_id();
                    double need = qty, lc = 0, lu = 0;
                    // Takes from one lot per pass until the line is covered; the small tolerance
                    // absorbs floating-point remainders. For item 0, sales 0 to 24 use 49 pieces
                    // of the first lot; sale 25 wants 2, so it takes 1 at cost 3 and 1 from the
                    // next lot at cost 4, making lc 7. restock() has to leave enough stock for
                    // every pass to find a lot.
                    while (need > 1e-9) {
                        lot.reset();
                        lot.bind_all(items[k], wh);
                        lot.step();
                        const double t = std::min(need, lot.f64(1));
                        const int64_t lot_id = lot.i64(0);
                        const double ct = lot.f64(2), cu = lot.f64(3);
                        // The columns are copied out first because reset() gives up the row; it
                        // also ends the read of lot before the update below changes that table.
                        lot.reset();
                        take.reset();
                        take.bind_all(t, lot_id);
                        take.run();
                        alloc.reset();
                        alloc.bind_all(line_id, lot_id, t, ct, cu);
                        alloc.run();
                        lc += t * ct;
                        lu += t * cu;
                        need -= t;
                    }
                    // The line's cost is known only after its draws, hence an update of the row
                    // inserted above.
                    cost.reset();
                    cost.bind_all(lc, lu, line_id);
                    cost.run();
                    total += qty * price;
                    cogs += lc;
                    cogs_usd += lu;
                }
                for (const auto& [acc, method, amount] :
                     {std::tuple{cash, "cash", 20.0}, std::tuple{bank, "card", total - 20}}) {
                    pay.reset();
                    pay.bind_all(id, acc, method, amount);
                    pay.run();
                    move.reset();
                    move.bind_all(acc, amount, id, no);
                    move.run();
                }
                // The header went in as a draft because its sums did not exist yet. The total is
                // bound again as the paid amount, since the two tenders, 20 and total - 20, add up
                // to it.
                totals.reset();
                totals.bind_all(total, total, total / 19.5, cogs, cogs_usd, total, id);
                totals.run();
                // The two payment pairs together credit 4000 with the whole total, 20 + 89 = 109
                // for sale 0. Its cost pair is 9 pieces from lots at cost 3, or 27.
                pair("1000", "4000", 20, id, no + " payment");
                pair("1100", "4000", total - 20, id, no + " payment");
                pair("5000", "1300", cogs, id, no + " COGS");
                audit.reset();
                audit.bind_all(id, no);
                audit.run();
                // The commit belongs to the sample, as it does for the other two ways; leaving it
                // out would flatter the raw figure.
                tx.commit();
                raw.push_back(
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                        .count());
            }
        }
    }
    const auto h = qm::bench::call_figures(route), f = qm::bench::call_figures(real),
               w = qm::bench::call_figures(raw);
    std::printf("rounds: %d; %d sales of 5 lines and 2 tenders a round, one transaction each\n",
                rounds, sales);
    std::printf("%-40s %10s %9s %9s %9s %9s\n", "what", "per second", "p50 ms", "p99 ms", "x raw/s",
                "x raw p50");
    // Both ratios read higher is better, with 1.00 equal to raw. That is why the p50 one is turned
    // round: raw at 2 ms against 2.5 ms gives 0.80.
    auto row = [&](const char* what, const qm::bench::CallFigures& x) {
        std::printf("%-40s %10.0f %9.3f %9.3f %9.2f %9.2f\n", what, x.per_second, x.p50_ms,
                    x.p99_ms, x.per_second / w.per_second, w.p50_ms / x.p50_ms);
    };
    row("raw: the same rows, prepared inserts", w);
    row("POST /sales/create", h);
    row("create_sale_tx, in process", f);
    std::printf("(x raw: relative to the raw rows; the target is 0.80 or more at p50)\n");
    // Putting an in-memory database in c lets go of the shop file, then the shop itself ends, and
    // only then is the directory under both removed.
    c = storage::Db(":memory:");
    shop.reset();
    fs::remove_all(dir);
    return 0;
}
