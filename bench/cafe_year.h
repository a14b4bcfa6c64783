// A year of a busy café, for the benchmarks that ask whether the till and its lists stay
// as fast on a shop with history as on a new one. The rows are written straight into the
// file with prepared statements in one process, a day per transaction: the same rows the
// till's own functions write (opened checks with their lines and options, the sales they
// close into with their lot draws, tenders, money movements, ledger pairs and audit rows,
// one cash session a day) and the daily delivery of every ingredient that keeps stock
// ahead of the sales, as several bills of one supplier: half paid from the drawer, half on
// credit and paid off the same day in three supplier payments (party ledger rows with their
// running balances), and a stock count of part of the shelf at the end of every month. The books
// balance: the opening stock and the opening cash are booked as the ledger rebuild would book them,
// and the benchmark runs the books check on the result.
//
// Generating takes a minute or two, so the finished file is kept under the build tree
// (bench-cache/ beside the benchmark) and copied from there on later runs.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/config.h"
#include "inventory/stock_counts.h"
#include "shop_support.h"
#include "storage/connection.h"

namespace qm::bench {

struct YearShape {
    int days = 365;
    int checks_per_day = 411;  // about 150,000 checks a year
    // The morning delivery comes as this many bills (about 2,000 a year), every other one
    // on credit and paid off in three payments (about 3,000 a year).
    int purchases_per_day = 6;
};

namespace year_detail {

// A small deterministic generator, so every run writes the same year.
struct Rng {
    uint64_t s = 0x9e3779b97f4a7c15ull;
    uint64_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
};

inline std::string iso(std::chrono::sys_days d) {
    const std::chrono::year_month_day ymd{d};
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    return buf;
}

inline std::string compact(const std::string& iso_date) {
    std::string s = iso_date;
    s.erase(std::remove(s.begin(), s.end(), '-'), s.end());
    return s;
}

struct MenuItem {
    int64_t id = 0;
    double price = 0;
    std::map<int64_t, double> recipe;  // ingredient → quantity per unit
    std::vector<int64_t> modifiers;    // of its option groups
};
struct Modifier {
    std::string label;
    double price = 0;
    int64_t ingredient = 0;
    double qty = 0;
};
struct Lot {
    int64_t id = 0;
    double remaining = 0, cost = 0;
};
struct Draw {
    int64_t lot = 0;
    double qty = 0, cost = 0;
};

}  // namespace year_detail

// Writes `shape` of history, ending two days before today, into the shop at `db_path`,
// which holds the café of fill_cafe_menu and nothing sold yet.
inline void write_cafe_year(const std::string& db_path, const YearShape& shape = {}) {
    using namespace year_detail;
    auto c = storage::connect(db_path);
    c.exec("PRAGMA synchronous=OFF");
    const int64_t wh = *c.scalar_i64("SELECT id FROM warehouse WHERE code = 'MAIN'");
    const int64_t cash = *c.scalar_i64("SELECT id FROM account WHERE code = 'CASH'");
    const int64_t bank = *c.scalar_i64("SELECT id FROM account WHERE code = 'BANK'");
    const int64_t walk_in = *c.scalar_i64("SELECT id FROM party WHERE code = 'WALK-IN'");
    const int64_t owner = *c.scalar_i64("SELECT MIN(id) FROM app_user WHERE role = 'admin'");

    std::vector<MenuItem> menu;
    std::map<int64_t, Modifier> modifiers;
    {
        auto st = c.prepare(
            "SELECT i.id, i.retail_tmt FROM item i JOIN menu_listing l ON l.item_id = i.id "
            "WHERE l.visible_till = 1 ORDER BY i.id");
        while (st.step())
            menu.push_back({st.i64(0), st.f64(1), {}, {}});
        std::map<int64_t, size_t> at;
        for (size_t i = 0; i < menu.size(); ++i)
            at[menu[i].id] = i;
        auto r = c.prepare("SELECT item_id, ingredient_item_id, qty FROM recipe_line");
        while (r.step())
            if (at.count(r.i64(0))) menu[at[r.i64(0)]].recipe[r.i64(1)] += r.f64(2);
        auto m = c.prepare(
            "SELECT g.item_id, m.id, m.label, m.price_tmt, m.inventory_item_id, m.inventory_qty "
            "FROM item_modifier_group g JOIN modifier m ON m.group_id = g.group_id ORDER BY m.id");
        while (m.step()) {
            if (at.count(m.i64(0))) menu[at[m.i64(0)]].modifiers.push_back(m.i64(1));
            modifiers[m.i64(1)] = {m.text(2), m.f64(3), m.i64(4), m.f64(5)};
        }
    }
    if (menu.empty()) throw std::runtime_error("write_cafe_year: the shop has no menu");

    std::map<int64_t, std::deque<Lot>> stock;  // ingredient → its lots with stock, oldest first
    {
        storage::WriteTx tx(c);
        // The stock already there is opening stock, and the drawer starts with capital: both
        // booked as the rebuild books them, so the ledger agrees with the lots and the money.
        auto st = c.prepare(
            "SELECT id, item_id, qty_remaining, unit_cost_tmt FROM lot WHERE qty_remaining > 0 "
            "ORDER BY received_at, id");
        while (st.step()) {
            stock[st.i64(1)].push_back({st.i64(0), st.f64(2), st.f64(3)});
            const double value = st.f64(2) * st.f64(3);
            for (int side = 0; side < 2; ++side)
                c.run(
                    "INSERT INTO gl_entry(dated_at, coa_code, debit_tmt, credit_tmt, debit_usd, "
                    "credit_usd, source_table, source_id, memo) VALUES('2024-01-01', ?, ?, ?, ?, "
                    "?, 'open_bal_lot', ?, 'Opening inventory')",
                    side ? "9999" : "1300", side ? 0.0 : value, side ? value : 0.0,
                    side ? 0.0 : value, side ? value : 0.0, st.i64(0));
        }
        c.run("UPDATE lot SET is_seed = 1");
        c.run(
            "INSERT INTO cash_move(account_id, direction, amount_tmt, source_table, source_id, "
            "dated_at, notes) VALUES(?, 'in', 50000, 'capital', 0, '2024-01-01', 'Opening cash')",
            cash);
        const int64_t move = c.last_insert_id();
        for (int side = 0; side < 2; ++side)
            c.run(
                "INSERT INTO gl_entry(dated_at, coa_code, debit_tmt, credit_tmt, debit_usd, "
                "credit_usd, source_table, source_id, memo) VALUES('2024-01-01', ?, ?, ?, ?, ?, "
                "'capital', ?, 'Opening cash')",
                side ? "3000" : "1000", side ? 0.0 : 50000.0, side ? 50000.0 : 0.0,
                side ? 0.0 : 50000.0, side ? 50000.0 : 0.0, move);
        // The opening cash is the owner's capital, on file as the shareholder's.
        c.run(
            "INSERT OR REPLACE INTO shareholder(code, name, share_pct, capital_invested) "
            "VALUES('OWNER', 'Owner', 100, 50000)");
        c.run(
            "INSERT OR REPLACE INTO party(code, type, name) VALUES('BENCH-SUPPLIER', 'S', "
            "'Bench supplier')");
        tx.commit();
    }
    const int64_t supplier = *c.scalar_i64("SELECT id FROM party WHERE code = 'BENCH-SUPPLIER'");

    auto ins_check = c.prepare(
        "INSERT INTO menu_check(label, order_type, table_label, status, opened_by, opened_at) "
        "VALUES(NULL, ?, NULL, 'closed', ?, ?)");
    auto ins_cline = c.prepare(
        "INSERT INTO check_line(check_id, item_id, qty, base_unit_price_tmt, "
        "computed_unit_price_tmt, prep_status) VALUES(?, ?, ?, ?, ?, 'done')");
    auto ins_cmod = c.prepare(
        "INSERT INTO check_line_modifier(check_line_id, modifier_id, label_snapshot, "
        "price_delta_tmt, pricing_mode_snapshot) VALUES(?, ?, ?, ?, 'delta')");
    auto ins_sale = c.prepare(
        "INSERT INTO sale(doc_no, doc_date, customer_id, fx_rate, status, cashier_id, "
        "external_ref, subtotal_tmt, discount_tmt, total_tmt, total_usd, cogs_tmt, cogs_usd, "
        "paid_tmt, cash_received_tmt, cash_session_id, created_at) "
        "VALUES(?, ?, ?, 1, 'posted', ?, ?, ?, 0, ?, ?, ?, ?, ?, ?, ?, ?)");
    auto ins_sline = c.prepare(
        "INSERT INTO sale_line(sale_id, item_id, warehouse_id, qty, unit_price_tmt, "
        "discount_tmt, line_total_tmt, line_cogs_tmt, line_cogs_usd) "
        "VALUES(?, ?, ?, ?, ?, 0, ?, ?, ?)");
    auto ins_alloc = c.prepare(
        "INSERT INTO sale_lot_alloc(sale_line_id, lot_id, qty, unit_cost_tmt, unit_cost_usd) "
        "VALUES(?, ?, ?, ?, ?)");
    auto ins_smod = c.prepare(
        "INSERT INTO sale_line_modifier(sale_line_id, label_snapshot, price_delta_tmt) "
        "VALUES(?, ?, ?)");
    auto ins_pay = c.prepare(
        "INSERT INTO sale_payment(sale_id, account_id, method, amount_tmt) VALUES(?, ?, ?, ?)");
    auto ins_move = c.prepare(
        "INSERT INTO cash_move(account_id, direction, amount_tmt, source_table, source_id, "
        "dated_at, notes) VALUES(?, ?, ?, ?, ?, ?, ?)");
    auto ins_gl = c.prepare(
        "INSERT INTO gl_entry(dated_at, coa_code, debit_tmt, credit_tmt, debit_usd, credit_usd, "
        "source_table, source_id, memo) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)");
    auto ins_audit = c.prepare(
        "INSERT INTO audit(at, user_id, action, table_name, row_id, notes) "
        "VALUES(?, ?, ?, ?, ?, ?)");
    auto close_check = c.prepare("UPDATE menu_check SET closed_sale_id = ? WHERE id = ?");
    auto set_lot = c.prepare("UPDATE lot SET qty_remaining = ? WHERE id = ?");
    auto pair = [&](const std::string& date, const char* dr, const char* cr, double amount,
                    const char* source, int64_t id, const std::string& memo) {
        for (int side = 0; side < 2; ++side) {
            ins_gl.reset();
            ins_gl.bind_all(date, side ? cr : dr, side ? 0.0 : amount, side ? amount : 0.0,
                            side ? 0.0 : amount, side ? amount : 0.0, source, id, memo);
            ins_gl.run();
        }
    };
    auto audit = [&](const std::string& at, const char* action, const char* table, int64_t row,
                     const std::optional<std::string>& notes) {
        ins_audit.reset();
        ins_audit.bind_all(at, owner, action, table, row, notes);
        ins_audit.run();
    };

    // The supplier's party ledger: each row with the running balance (what the shop owes is
    // negative) and the customer side, which a plain supplier never moves.
    double owed = 0;
    int64_t bill_count = 0;
    auto ins_ledger = c.prepare(
        "INSERT INTO ledger(party_id, dated_at, source_table, source_id, debit_tmt, credit_tmt, "
        "balance_tmt, customer_balance_tmt, notes) VALUES(?, ?, ?, ?, ?, ?, ?, 0, ?)");
    auto ledger_row = [&](const std::string& date, const char* source, int64_t id, double debit,
                          double credit, const std::string& notes) {
        ins_ledger.reset();
        ins_ledger.bind_all(supplier, date, source, id, debit, credit, -owed, notes);
        ins_ledger.run();
    };

    // The month's stock count of the shelf, through the count document itself: a few
    // ingredients a little short, one a little over; the lots it drew or added are read
    // back so the next day's draws start from them.
    auto count_shelf = [&](const std::string& date) {
        std::vector<inventory::CountLineInput> lines;
        int k = 0;
        for (const auto& [ing, lots] : stock) {
            if (lots.empty() || k++ % 7 != 0) continue;
            double held = 0;
            for (const auto& lot : lots)
                held += lot.remaining;
            const double counted = std::floor(held * (k % 5 == 0 ? 1.02 : 0.97) * 1000) / 1000;
            lines.push_back({ing, std::max(0.0, counted)});
        }
        if (lines.empty()) return;
        storage::WriteTx tx(c);
        inventory::do_stock_count_in_tx(c, wh, date, lines, owner, "month-end count");
        auto st = c.prepare(
            "SELECT id, qty_remaining, unit_cost_tmt FROM lot WHERE item_id = ? AND "
            "warehouse_id = ? AND qty_remaining > 1e-9 ORDER BY received_at, id");
        for (const auto& l : lines) {
            auto& lots = stock[l.item_id];
            lots.clear();
            st.reset();
            st.bind_all(l.item_id, wh);
            while (st.step())
                lots.push_back({st.i64(0), st.f64(1), st.f64(2)});
        }
        tx.commit();
    };

    Rng rng;
    using namespace std::chrono;
    const sys_days today = floor<days>(system_clock::now());
    const sys_days first = today - days{shape.days + 1};
    for (int d = 0; d < shape.days; ++d) {
        const std::string date = iso(first + days{d}), ymd = compact(date);
        struct Line {
            const MenuItem* item;
            double qty;
            int64_t modifier;  // 0: none
        };
        std::vector<std::vector<Line>> checks(shape.checks_per_day);
        std::map<int64_t, double> need;
        for (auto& lines : checks)
            for (int k = 0; k < 3; ++k) {
                const MenuItem& it = menu[rng.below(static_cast<int>(menu.size()))];
                const double qty = rng.below(5) == 0 ? 2 : 1;
                int64_t mod = 0;
                if (!it.modifiers.empty() && rng.below(3) == 0)
                    mod = it.modifiers[rng.below(static_cast<int>(it.modifiers.size()))];
                lines.push_back({&it, qty, mod});
                for (const auto& [ing, per] : it.recipe)
                    need[ing] += per * qty;
                if (mod) need[modifiers[mod].ingredient] += modifiers[mod].qty * qty;
            }

        storage::WriteTx tx(c);
        // The morning delivery tops every ingredient up to a quarter more than the day will
        // use, paid from the drawer: old lots run empty, as a café's do.
        std::vector<std::pair<int64_t, double>> delivery;  // ingredient, quantity
        for (const auto& [ing, qty_needed] : need) {
            double held = 0;
            for (const auto& lot : stock[ing])
                held += lot.remaining;
            const double qty = std::ceil((qty_needed * 1.25 - held) * 1000) / 1000;
            if (qty >= 0.001) delivery.emplace_back(ing, qty);  // else enough on the shelf
        }
        const size_t bills = std::min<size_t>(
            delivery.size(), static_cast<size_t>(std::max(1, shape.purchases_per_day)));
        int payments_today = 0;
        for (size_t b = 0; b < bills; ++b) {
            char no_buf[40];
            std::snprintf(no_buf, sizeof no_buf, "P-%s-%04zu", ymd.c_str(), b + 1);
            const std::string no = no_buf;
            const bool on_credit = (++bill_count % 2) == 0;
            c.run(
                "INSERT INTO purchase(doc_no, doc_date, supplier_id, currency, fx_rate, "
                "pay_account_id, paid_tmt, status, user_id) VALUES(?, ?, ?, 'TMT', 1, ?, 0, "
                "'posted', ?)",
                no, date, supplier, on_credit ? std::nullopt : std::optional<int64_t>(cash), owner);
            const int64_t pid = c.last_insert_id();
            double total = 0;
            for (size_t k = b; k < delivery.size(); k += bills) {
                const auto& [ing, qty] = delivery[k];
                const double cost = 0.8 + 0.01 * rng.below(40);
                c.run(
                    "INSERT INTO purchase_line(purchase_id, item_id, warehouse_id, qty, "
                    "unit_cost_ccy, unit_cost_tmt, unit_cost_usd, line_total_tmt) "
                    "VALUES(?, ?, ?, ?, ?, ?, ?, ?)",
                    pid, ing, wh, qty, cost, cost, cost, qty * cost);
                const int64_t line = c.last_insert_id();
                c.run(
                    "INSERT INTO lot(item_id, warehouse_id, qty_received, qty_remaining, "
                    "unit_cost_tmt, unit_cost_usd, fx_rate, received_at, supplier_id, "
                    "purchase_id, purchase_line_id) VALUES(?, ?, ?, ?, ?, ?, 1, ?, ?, ?, ?)",
                    ing, wh, qty, qty, cost, cost, date, supplier, pid, line);
                const int64_t lot = c.last_insert_id();
                c.run("UPDATE purchase_line SET lot_id = ? WHERE id = ?", lot, line);
                stock[ing].push_back({lot, qty, cost});
                total += qty * cost;
            }
            c.run("UPDATE purchase SET total_tmt = ?, total_usd = ?, paid_tmt = ? WHERE id = ?",
                  total, total, on_credit ? 0.0 : total, pid);
            if (!on_credit) {
                ins_move.reset();
                ins_move.bind_all(cash, "out", total, "purchase", pid, date, no);
                ins_move.run();
                pair(date, "1300", "1000", total, "purchase", pid, no + " cash");
            } else {
                owed += total;
                ledger_row(date, "purchase", pid, 0, total, no);
                pair(date, "1300", "2000", total, "purchase", pid, no + " AP");
            }
            audit(date + " 06:30:00", "purchase", "purchase", pid, no);
            if (!on_credit) continue;
            // The bill paid off in three parts from the drawer, the last one to the cent.
            double left = total;
            for (int part = 0; part < 3; ++part) {
                const double amount = part == 2 ? left : std::round(total / 3 * 100) / 100;
                left -= amount;
                if (amount < 0.005) continue;
                std::snprintf(no_buf, sizeof no_buf, "PAY-%s-%04d", ymd.c_str(), ++payments_today);
                const std::string pay_no = no_buf;
                c.run(
                    "INSERT INTO payment(doc_no, party_id, account_id, direction, kind, "
                    "doc_date, amount_tmt, method, user_id, status) VALUES(?, ?, ?, 'out', "
                    "'bill', ?, ?, 'cash', ?, 'posted')",
                    pay_no, supplier, cash, date, amount, owner);
                const int64_t pay = c.last_insert_id();
                ins_move.reset();
                ins_move.bind_all(cash, "out", amount, "payment", pay, date, pay_no);
                ins_move.run();
                owed -= amount;
                ledger_row(date, "payment", pay, amount, 0, pay_no);
                pair(date, "2000", "1000", amount, "payment", pay,
                     pay_no + " supplier payment Bench supplier");
                audit(date + " 06:45:00", "payment", "payment", pay, pay_no);
            }
        }

        c.run(
            "INSERT INTO cash_session(cashier_id, opened_at, opening_float_tmt, status) "
            "VALUES(?, ?, 0, 'open')",
            owner, date + " 07:00:00");
        const int64_t session = c.last_insert_id();
        audit(date + " 07:00:00", "fnb_day_open", "cash_session", session, "float 0.00");

        std::set<int64_t> touched;
        double drawer = 0;
        for (int n = 0; n < shape.checks_per_day; ++n) {
            const int minute = 7 * 60 + n * (15 * 60) / shape.checks_per_day;
            char at_buf[32];
            std::snprintf(at_buf, sizeof at_buf, "%s %02d:%02d:%02d", date.c_str(), minute / 60,
                          minute % 60, n % 60);
            const std::string at = at_buf;
            ins_check.reset();
            ins_check.bind_all(n % 3 ? "takeaway" : "dine_in", owner, at);
            ins_check.run();
            const int64_t check = c.last_insert_id();
            audit(at, "fnb_check", "menu_check", check, std::nullopt);

            struct Drawn {
                double qty, price, cost = 0;
                std::vector<Draw> draws;
            };
            std::vector<Drawn> drawn;
            double total = 0, cogs = 0;
            for (const auto& l : checks[n]) {
                const double price = l.item->price + (l.modifier ? modifiers[l.modifier].price : 0);
                ins_cline.reset();
                ins_cline.bind_all(check, l.item->id, l.qty, l.item->price, price);
                ins_cline.run();
                if (l.modifier) {
                    ins_cmod.reset();
                    ins_cmod.bind_all(c.last_insert_id(), l.modifier, modifiers[l.modifier].label,
                                      modifiers[l.modifier].price);
                    ins_cmod.run();
                }
                // FIFO over each effective ingredient in ascending id order, as the sale does.
                std::map<int64_t, double> eff = l.item->recipe;
                if (l.modifier) eff[modifiers[l.modifier].ingredient] += modifiers[l.modifier].qty;
                Drawn dr{l.qty, price};
                for (const auto& [ing, per] : eff) {
                    double want = per * l.qty;
                    auto& lots = stock[ing];
                    while (want > 1e-9) {
                        if (lots.empty())
                            throw std::logic_error("write_cafe_year: ingredient ran out");
                        Lot& lot = lots.front();
                        const double take = std::min(want, lot.remaining);
                        dr.draws.push_back({lot.id, take, lot.cost});
                        dr.cost += take * lot.cost;
                        lot.remaining -= take;
                        want -= take;
                        touched.insert(lot.id);
                        if (lot.remaining <= 1e-9) {
                            set_lot.reset();
                            set_lot.bind_all(0.0, lot.id);
                            set_lot.run();
                            touched.erase(lot.id);
                            lots.pop_front();
                        }
                    }
                }
                total += l.qty * price;
                cogs += dr.cost;
                drawn.push_back(std::move(dr));
            }

            char no_buf[40];
            std::snprintf(no_buf, sizeof no_buf, "S-%s-%04d", ymd.c_str(), n + 1);
            const std::string no = no_buf;
            const bool by_cash = rng.below(5) < 3;
            const double received = by_cash ? std::ceil(total / 5) * 5 : 0;
            ins_sale.reset();
            ins_sale.bind_all(no, date, walk_in, owner, "fnb-check-" + std::to_string(check), total,
                              total, total, cogs, cogs, total, received, session, at);
            ins_sale.run();
            const int64_t sale = c.last_insert_id();
            for (size_t k = 0; k < drawn.size(); ++k) {
                const auto& dr = drawn[k];
                const auto& l = checks[n][k];
                ins_sline.reset();
                ins_sline.bind_all(sale, l.item->id, wh, dr.qty, dr.price, dr.qty * dr.price,
                                   dr.cost, dr.cost);
                ins_sline.run();
                const int64_t line = c.last_insert_id();
                for (const auto& a : dr.draws) {
                    ins_alloc.reset();
                    ins_alloc.bind_all(line, a.lot, a.qty, a.cost, a.cost);
                    ins_alloc.run();
                }
                if (l.modifier) {
                    ins_smod.reset();
                    ins_smod.bind_all(line, modifiers[l.modifier].label,
                                      modifiers[l.modifier].price);
                    ins_smod.run();
                }
            }
            const int64_t account = by_cash ? cash : bank;
            ins_pay.reset();
            ins_pay.bind_all(sale, account, by_cash ? "cash" : "card", total);
            ins_pay.run();
            ins_move.reset();
            ins_move.bind_all(account, "in", total, "sale_payment", sale, date, no);
            ins_move.run();
            if (by_cash) drawer += total;
            pair(date, by_cash ? "1000" : "1100", "4000", total, "sale", sale, no + " payment");
            if (cogs > 1e-6) pair(date, "5000", "1300", cogs, "sale", sale, no + " COGS");
            audit(at, "sale", "sale", sale, no);
            close_check.reset();
            close_check.bind_all(sale, check);
            close_check.run();
            audit(at, "fnb_close", "menu_check", check, no);
        }
        for (const auto& ing : stock)
            for (const auto& lot : ing.second)
                if (touched.count(lot.id)) {
                    set_lot.reset();
                    set_lot.bind_all(lot.remaining, lot.id);
                    set_lot.run();
                }

        char notes[96];
        std::snprintf(notes, sizeof notes, "counted %.2f expected %.2f over/short 0.00", drawer,
                      drawer);
        c.run(
            "UPDATE cash_session SET status = 'closed', closed_at = ?, counted_cash_tmt = ?, "
            "expected_cash_tmt = ?, over_short_tmt = 0 WHERE id = ?",
            date + " 22:30:00", drawer, drawer, session);
        audit(date + " 22:30:00", "fnb_day_close", "cash_session", session, std::string(notes));
        tx.commit();
        if ((d + 1) % 30 == 0) count_shelf(date);
    }
    c.exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

// The path of a shop file holding the café of fill_cafe_menu and a year of its history,
// made once and kept in bench-cache/ beside the benchmark. Its administrator signs in as
// "owner" with "secret-1". Prints a line while it generates.
inline std::string cafe_year_file(const YearShape& shape = {}) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(app::executable_dir()) / "bench-cache";
    const fs::path file = dir / ("cafe-year-v6-" + std::to_string(shape.days) + "x" +
                                 std::to_string(shape.checks_per_day) + "x" +
                                 std::to_string(shape.purchases_per_day) + ".db");
    if (fs::exists(file)) return file.string();
    fs::create_directories(dir);
    std::string tmpl = (fs::temp_directory_path() / "qm-year-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot create a temporary directory");
    std::string made;
    {
        SignedInShop shop(tmpl);
        made = shop.db_path();
    }
    std::printf("generating a year of a busy café (%d days of %d checks) into %s ...\n", shape.days,
                shape.checks_per_day, file.c_str());
    std::fflush(stdout);
    const auto t0 = std::chrono::steady_clock::now();
    fill_cafe_menu(made);
    write_cafe_year(made, shape);
    const fs::path part = file.string() + ".part";
    fs::copy_file(made, part, fs::copy_options::overwrite_existing);
    fs::rename(part, file);
    std::error_code ec;
    fs::remove_all(tmpl, ec);
    std::printf("generated in %.0f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    return file.string();
}

}  // namespace qm::bench
