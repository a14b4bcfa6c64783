// What closing a check at the till costs through HTTP, against raw SQLite writing the same
// rows with the same commit in the same run. Each check has three lines of stocked items with
// a priced option each, and is paid with two tenders (cash and card). The HTTP side is the
// real application on loopback, one close request after another from one keep-alive client;
// the raw side reads the check and writes the sale, its lines, lot draws, tenders, money
// movements, ledger pairs, option snapshots, the check's close and both audit rows with
// prepared statements in one BEGIN IMMEDIATE transaction per check, on the same file.
// Prints closes per second, p50 and p99 of each, and the ratios; the target is 0.8 x raw.
//
// QM_BENCH_CHECKS (default 300), QM_BENCH_ROUNDS (default 3).
#include <httplib.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench_env.h"
#include "app/config.h"
#include "server/application.h"
#include "shop_support.h"
#include "storage/connection.h"
#include "wrk_support.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Returns 1, so bench() and main() can print the reason and hand back the exit code in a single
// return statement.
int fail(const std::string& message) {
    std::cerr << "close_bench: " << message << "\n";
    return 1;
}

// Ids that fill_shop() collects and both sides then use. items[k] sells at 10 + k, and modifiers
// holds the one option that each benched line carries.
struct Shop {
    int64_t owner = 0, wh = 0, cash = 0, bank = 0, walk_in = 0;
    std::vector<int64_t> items, modifiers;
};

// Three stocked menu items at 10, 11 and 12, each with a +2 option, and stock for every round
// of both sides (at most two of each item per check).
Shop fill_shop(qm::storage::Db& c, int checks, int rounds, int64_t owner) {
    Shop s;
    s.owner = owner;
    qm::storage::WriteTx tx(c);
    // These four lookups are dereferenced at once, so the database must already hold the MAIN
    // warehouse, the CASH and BANK accounts and the WALK-IN party.
    s.wh = *c.scalar_i64("SELECT id FROM warehouse WHERE code = 'MAIN'");
    s.cash = *c.scalar_i64("SELECT id FROM account WHERE code = 'CASH'");
    s.bank = *c.scalar_i64("SELECT id FROM account WHERE code = 'BANK'");
    s.walk_in = *c.scalar_i64("SELECT id FROM party WHERE code = 'WALK-IN'");
    c.run("INSERT INTO menu_category(name, sort_order) VALUES('Bench', 0)");
    const int64_t cat = c.last_insert_id();
    c.run("INSERT INTO modifier_group(name, min_select, max_select) VALUES('Extra', 0, 1)");
    const int64_t group = c.last_insert_id();
    for (int k = 0; k < 3; ++k) {
        c.run("INSERT INTO item(code, name, uom, retail_tmt) VALUES(?, ?, 'pcs', ?)",
              "CB-" + std::to_string(k), "Close bench " + std::to_string(k), 10.0 + k);
        // Taken before the next insert, because last_insert_id() moves on with each new row.
        const int64_t item = c.last_insert_id();
        s.items.push_back(item);
        c.run(
            "INSERT INTO menu_listing(item_id, category_id, sort_order, visible_till) "
            "VALUES(?, ?, ?, 1)",
            item, cat, int64_t{k});
        c.run("INSERT INTO item_modifier_group(item_id, group_id, sort_order) VALUES(?, ?, 0)",
              item, group);
        // The 4 is two sides times at most two units per check, and the + 2 makes up for what the
        // integer division drops. With 300 checks and 3 rounds this is 3600 / 50 + 2 = 74 lots, or
        // 3700 units of each item against a need of at most 3600. The lots share one date, so the
        // raw side's draw order falls back to the lot id.
        for (int lot = 0; lot < (checks * rounds * 4) / 50 + 2; ++lot)
            c.run(
                "INSERT INTO lot(item_id, warehouse_id, qty_received, qty_remaining, "
                "unit_cost_tmt, unit_cost_usd, received_at) VALUES(?, ?, 50, 50, ?, 0, "
                "'2024-01-01')",
                item, s.wh, 3.0 + lot % 5);
    }
    c.run("INSERT INTO modifier(group_id, label, price_tmt) VALUES(?, 'Extra shot', 2)", group);
    s.modifiers.push_back(c.last_insert_id());
    tx.commit();
    return s;
}

// Open checks of three lines with their option snapshots, as the till leaves them.
std::vector<int64_t> open_checks(qm::storage::Db& c, const Shop& s, int n) {
    std::vector<int64_t> ids;
    qm::storage::WriteTx tx(c);
    for (int i = 0; i < n; ++i) {
        c.run("INSERT INTO menu_check(label, order_type, opened_by) VALUES('bench', 'takeaway', ?)",
              s.owner);
        ids.push_back(c.last_insert_id());
        for (int k = 0; k < 3; ++k) {
            // Quantities alternate between 1 and 2: check 0 gets 1, 2, 1 and check 1 gets 2, 1, 2.
            // check_total() repeats this formula, so the two must change together.
            const double qty = 1 + (i + k) % 2;
            // The computed price is the base price plus the option's 2, so the option is already
            // inside the unit price and is not added again when the check is totalled.
            c.run(
                "INSERT INTO check_line(check_id, item_id, qty, base_unit_price_tmt, "
                "computed_unit_price_tmt) VALUES(?, ?, ?, ?, ?)",
                ids.back(), s.items[k], qty, 10.0 + k, 12.0 + k);
            // last_insert_id() is read here while it still names the check line just inserted,
            // which ties the snapshot to that line.
            c.run(
                "INSERT INTO check_line_modifier(check_line_id, modifier_id, label_snapshot, "
                "price_delta_tmt, pricing_mode_snapshot) VALUES(?, ?, 'Extra shot', 2, 'delta')",
                c.last_insert_id(), s.modifiers[0]);
        }
    }
    tx.commit();
    return ids;
}

// Works out the total of the i-th check from open_checks() without a query. Even checks come to 12
// + 26 + 14 = 52 and odd ones to 24 + 13 + 28 = 65.
double check_total(int i) {
    double t = 0;
    for (int k = 0; k < 3; ++k)
        t += (1 + (i + k) % 2) * (12.0 + k);
    return t;
}

// One side of a ledger pair. The bound values are, in order, account code, debit, credit, sale id
// and memo; the dollar amounts are fixed at zero.
const char* kGlRow =
    "INSERT INTO gl_entry(dated_at, coa_code, debit_tmt, credit_tmt, debit_usd, credit_usd, "
    "source_table, source_id, memo) VALUES(date('now'), ?, ?, ?, 0, 0, 'sale', ?, ?)";

// The rows of one close, written by hand: the reads a close needs, then the writes.
struct RawClose {
    // Declared ahead of the statements because members are initialised in declaration order and
    // each statement is prepared through c. Both references must outlive this object.
    qm::storage::Db& c;
    const Shop& s;
    qm::storage::Stmt status, lines, header, line, lot, take, alloc, cost, pay, move, totals, gl,
        audit, snap, copy, close;
    // Prepares each statement once, so run() pays for binding and stepping but not for parsing
    // SQL. The lot query returns just the oldest lot with stock left, so run() repeats it whenever
    // a line needs more than that lot holds.
    explicit RawClose(qm::storage::Db& db, const Shop& shop)
        : c(db),
          s(shop),
          status(c.prepare("SELECT status, closed_sale_id FROM menu_check WHERE id = ?")),
          lines(c.prepare(
              "SELECT id, item_id, qty, computed_unit_price_tmt FROM check_line WHERE check_id = "
              "? AND voided = 0 ORDER BY id")),
          header(c.prepare(
              "INSERT INTO sale(doc_no, doc_date, customer_id, fx_rate, status, cashier_id, "
              "external_ref) VALUES(?, date('now'), ?, 1, 'draft', ?, ?)")),
          line(c.prepare(
              "INSERT INTO sale_line(sale_id, item_id, warehouse_id, qty, unit_price_tmt, "
              "discount_tmt, line_total_tmt) VALUES(?, ?, ?, ?, ?, 0, ?)")),
          lot(c.prepare("SELECT id, qty_remaining, unit_cost_tmt FROM lot WHERE item_id = ? AND "
                        "warehouse_id = ? AND qty_remaining > 0 ORDER BY received_at, id LIMIT 1")),
          take(c.prepare("UPDATE lot SET qty_remaining = qty_remaining - ? WHERE id = ?")),
          alloc(c.prepare("INSERT INTO sale_lot_alloc(sale_line_id, lot_id, qty, unit_cost_tmt, "
                          "unit_cost_usd) VALUES(?, ?, ?, ?, 0)")),
          cost(c.prepare("UPDATE sale_line SET line_cogs_tmt = ? WHERE id = ?")),
          pay(c.prepare(
              "INSERT INTO sale_payment(sale_id, account_id, method, amount_tmt) VALUES(?, ?, "
              "?, ?)")),
          move(c.prepare(
              "INSERT INTO cash_move(account_id, direction, amount_tmt, source_table, "
              "source_id, dated_at, notes) VALUES(?, 'in', ?, 'sale_payment', ?, date('now'), "
              "?)")),
          totals(c.prepare(
              "UPDATE sale SET subtotal_tmt = ?, total_tmt = ?, cogs_tmt = ?, paid_tmt = ?, "
              "status = 'posted' WHERE id = ?")),
          gl(c.prepare(kGlRow)),
          audit(c.prepare(
              "INSERT INTO audit(user_id, action, table_name, row_id, notes) VALUES(?, ?, ?, ?, "
              "?)")),
          snap(c.prepare("SELECT label_snapshot, price_delta_tmt FROM check_line_modifier WHERE "
                         "check_line_id = ? ORDER BY id")),
          copy(c.prepare(
              "INSERT INTO sale_line_modifier(sale_line_id, label_snapshot, price_delta_tmt) "
              "VALUES(?, ?, ?)")),
          close(c.prepare(
              "UPDATE menu_check SET status = 'closed', closed_sale_id = ? WHERE id = ?")) {}

    // Writes two rows of equal amount, so debits and credits stay balanced. For 20 from 1000 to
    // 4000, the first row debits 1000 by 20 and the second credits 4000 by 20.
    void pair(const char* dr, const char* cr, double amount, int64_t id, const std::string& memo) {
        for (int side = 0; side < 2; ++side) {
            gl.reset();
            gl.bind_all(side ? cr : dr, side ? 0.0 : amount, side ? amount : 0.0, id, memo);
            gl.run();
        }
    }

    // Closes one check in a single transaction. The check must be open and not closed before, and
    // no becomes the sale's document number as well as part of its memos and audit notes.
    void run(int64_t check, const std::string& no) {
        qm::storage::WriteTx tx(c);
        // Stepped to include the cost of this read; nothing below branches on the result.
        status.reset();
        status.bind(1, check);
        status.step();
        // Ends the read. In SQLite a statement left on a row keeps its read transaction open.
        status.reset();
        struct L {
            int64_t id, item;
            double qty, price;
        };
        // The lines are copied out first, so the cursor on check_line is finished before the
        // writes begin.
        std::vector<L> ls;
        lines.reset();
        lines.bind(1, check);
        while (lines.step())
            ls.push_back({lines.i64(0), lines.i64(1), lines.f64(2), lines.f64(3)});
        lines.reset();
        header.reset();
        header.bind_all(no, s.walk_in, s.owner, "fnb-check-" + std::to_string(check));
        header.run();
        // Kept in a variable because the line inserts below change last_insert_id(), while the
        // lines, tenders, ledger rows and the check's close all need the sale's id.
        const int64_t id = c.last_insert_id();
        double total = 0, cogs = 0;
        for (const auto& l : ls) {
            line.reset();
            line.bind_all(id, l.item, s.wh, l.qty, l.price, l.qty * l.price);
            line.run();
            const int64_t line_id = c.last_insert_id();
            double need = l.qty, lc = 0;
            // Draws the line from the oldest lots until nothing is left to take; the small
            // tolerance absorbs floating point remainders. If 2 are needed and the first lot has 1
            // left at cost 3, that 1 is taken, the emptied lot drops out of the query, and the
            // next pass takes 1 at cost 4, giving a line cost of 7. This relies on fill_shop()
            // having stocked enough.
            while (need > 1e-9) {
                lot.reset();
                lot.bind_all(l.item, s.wh);
                lot.step();
                const double t = std::min(need, lot.f64(1));
                const int64_t lot_id = lot.i64(0);
                const double ct = lot.f64(2);
                // The row's values have been copied by now, since they cannot be read after a
                // reset. Resetting also ends the read on lot before the same table is updated.
                lot.reset();
                take.reset();
                take.bind_all(t, lot_id);
                take.run();
                alloc.reset();
                alloc.bind_all(line_id, lot_id, t, ct);
                alloc.run();
                lc += t * ct;
                need -= t;
            }
            // The cost is known only after the lots are drawn, so the line is inserted first and
            // its cost filled in here.
            cost.reset();
            cost.bind_all(lc, line_id);
            cost.run();
            snap.reset();
            // Looks up by the check line's id, while the copies are attached to the new sale line.
            snap.bind(1, l.id);
            while (snap.step()) {
                copy.reset();
                copy.bind_all(line_id, snap.text(0), snap.f64(1));
                copy.run();
            }
            snap.reset();
            total += l.qty * l.price;
            cogs += lc;
        }
        // Cash takes a fixed 20 and the card the rest, so the tenders add up to the total: 20 + 32
        // for a check of 52.
        for (const auto& [acc, method, amount] :
             {std::tuple{s.cash, "cash", 20.0}, std::tuple{s.bank, "card", total - 20}}) {
            pay.reset();
            pay.bind_all(id, acc, method, amount);
            pay.run();
            move.reset();
            move.bind_all(acc, amount, id, no);
            move.run();
        }
        totals.reset();
        // Subtotal, total and paid are the same figure because lines carry no discount and the
        // tenders cover the whole sale. This update also moves the sale from draft to posted.
        totals.bind_all(total, total, cogs, total, id);
        totals.run();
        // The first two pairs follow the tenders, so their credits to 4000 add up to the sale
        // total. The third carries the cost summed from the lot draws.
        pair("1000", "4000", 20, id, no + " payment");
        pair("1100", "4000", total - 20, id, no + " payment");
        pair("5000", "1300", cogs, id, no + " COGS");
        audit.reset();
        audit.bind_all(s.owner, "sale", "sale", id, no);
        audit.run();
        close.reset();
        close.bind_all(id, check);
        close.run();
        audit.reset();
        audit.bind_all(s.owner, "fnb_close", "menu_check", check, no);
        audit.run();
        // The commit falls inside the caller's timed span, so its cost counts towards the raw
        // figure.
        tx.commit();
    }
};

// Each round times the HTTP closes first and then the raw ones, each on its own newly opened
// checks. Returns 0 after printing, or 1 at the first close that does not answer 200.
int bench(const std::string& data_dir, int checks, int rounds) {
    qm::bench::SignedInShop app(data_dir);
    const std::string& db_path = app.db_path();
    const std::string& cookie = app.cookie();
    httplib::Client client("127.0.0.1", app.port());
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);  // as a browser does; else Nagle holds the body back

    auto c = qm::storage::connect(db_path);
    const int64_t owner = *c.scalar_i64("SELECT id FROM app_user WHERE username = 'owner'");
    const Shop shop = fill_shop(c, checks, rounds, owner);
    const httplib::Headers auth = {{"Cookie", cookie}, {"Accept", "application/json"}};

    std::vector<double> http_ms, raw_ms;
    for (int r = 0; r < rounds; ++r) {
        // Opened outside the timed span. The ids come back in creation order, so ids[i] is the
        // check that check_total(i) describes.
        const auto ids = open_checks(c, shop, checks);
        for (int i = 0; i < checks; ++i) {
            const double total = check_total(i);
            const nlohmann::json body = {
                {"payments",
                 {{{"method", "cash"}, {"amount", 20}, {"account_id", shop.cash}},
                  {{"method", "card"}, {"amount", total - 20}, {"account_id", shop.bank}}}}};
            const std::string text = body.dump();
            const std::string path = "/fnb/checks/" + std::to_string(ids[i]) + "/close";
            // The clock starts once the body and path are built, so the sample holds the request
            // and its answer but not the JSON work.
            const auto t0 = Clock::now();
            auto res = client.Post(path, auth, text, "application/json");
            http_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            // Stops the run, since a refused close would otherwise be counted as a sample. A null
            // result means no response arrived at all.
            if (!res || res->status != 200)
                return fail(
                    path + " answered " +
                    (res ? std::to_string(res->status) + " " + res->body : std::string("nothing")));
        }
        const auto raw_ids = open_checks(c, shop, checks);
        // Built before the clock starts, so preparing the statements is not charged to any close.
        RawClose raw(c, shop);
        for (int i = 0; i < checks; ++i) {
            char no[40];
            // The round is part of the number, which keeps it distinct across rounds: the first
            // check of round 0 is RAW0-00001.
            std::snprintf(no, sizeof no, "RAW%d-%05d", r, i + 1);
            const auto t0 = Clock::now();
            raw.run(raw_ids[i], no);
            raw_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
    }
    const auto h = qm::bench::call_figures(http_ms), w = qm::bench::call_figures(raw_ms);
    std::printf(
        "%d rounds of %d checks; 3 lines with an option each, 2 tenders, one transaction per "
        "close\n",
        rounds, checks);
    std::printf("%-40s %10s %9s %9s\n", "what", "per second", "p50 ms", "p99 ms");
    std::printf("%-40s %10.0f %9.3f %9.3f\n", "raw: the same rows, prepared statements",
                w.per_second, w.p50_ms, w.p99_ms);
    std::printf("%-40s %10.0f %9.3f %9.3f\n", "POST /fnb/checks/{id}/close", h.per_second, h.p50_ms,
                h.p99_ms);
    // Throughput is divided as HTTP over raw but latency as raw over HTTP, so a higher figure
    // favours HTTP in all three. A p50 of 1.25 ms against 1 ms raw gives 0.80.
    std::printf("x raw: %.2f per second, %.2f at p50, %.2f at p99 (target 0.80 or more)\n",
                h.per_second / w.per_second, w.p50_ms / h.p50_ms, w.p99_ms / h.p99_ms);
    return 0;
}

}  // namespace

int main() {
    // Writing to a connection the other end has closed then returns an error instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);
    const int checks = qm::bench::env_int("QM_BENCH_CHECKS", 300);
    const int rounds = qm::bench::env_int("QM_BENCH_ROUNDS", 3);
    std::string tmpl = (fs::temp_directory_path() / "qm-bench-XXXXXX").string();
    // mkdtemp() replaces the XXXXXX in place, so afterwards tmpl holds the directory's real name.
    if (!mkdtemp(tmpl.data())) return fail("cannot create a temporary data directory");
    int rc;
    // Catching here lets the cleanup below run after a failure too. By then bench() has been left
    // and its local connection and application object are destroyed.
    try {
        rc = bench(tmpl, checks, rounds);
    } catch (const std::exception& e) {
        rc = fail(e.what());
    }
    std::error_code ec;
    // The error_code overload does not throw for file system errors, so a failed cleanup leaves
    // the benchmark's exit code as it was.
    fs::remove_all(tmpl, ec);
    return rc;
}
