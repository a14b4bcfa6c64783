/*
 * Drives one database through a random sequence of trade, stock and money operations and checks
 * the books after each step that leaves no transaction open. set_up seeds the parties, items,
 * accounts and rates, then random_step picks one operation at a time. Operations that create
 * documents mostly record their ids in shared lists, and the voiding operations draw from those
 * lists, so later steps act on what earlier ones left. Some inputs are meant to be refused, and
 * the walk carries on after them. The runner stops at the first broken step and can lengthen a
 * walk until the required kinds of document have turned up.
 */
#include "property_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iterator>

#include "inventory/stock_counts.h"
#include "money/accounts.h"
#include "money/books_check.h"
#include "money/currency.h"
#include "money/employees.h"
#include "money/equity.h"
#include "money/journal.h"
#include "money/ledger.h"
#include "money/payments.h"
#include "money/payroll.h"
#include "storage/settings.h"
#include "trade/parties.h"
#include "trade/purchases.h"
#include "trade/returns.h"
#include "trade/sales.h"
#include "util/dates.h"

namespace qm::test {

double PropertyWalk::uniform(double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(rng);
}

// Gives an index from 0 to n - 1. n must be at least 1, since n - 1 wraps round for an unsigned 0;
// that is why callers test their lists for emptiness first.
int PropertyWalk::pick(size_t n) {
    return static_cast<int>(std::uniform_int_distribution<size_t>(0, n - 1)(rng));
}

// Rounds to whole cents, halves away from zero, so random amounts look like ones a user could
// type: 12.346 becomes 12.35.
double PropertyWalk::money2(double v) {
    return std::round(v * 100) / 100;
}

std::string PropertyWalk::date_back(int max_days) {
    auto d = util::parse_iso_date(today).value();
    std::tm tm{};
    tm.tm_year = d.year - 1900;
    tm.tm_mon = d.month - 1;
    // The extra 1 makes max_days itself reachable. The day may drop to zero or below, which timegm
    // below puts right.
    tm.tm_mday = d.day - pick(static_cast<size_t>(max_days) + 1);
    // Called for its side effect of normalising tm in place, in UTC so no clock change can shift
    // the day. With today 2026-03-05 and 10 days back, day -5 of March becomes 2026-02-23.
    timegm(&tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

// The fixed counterpart of date_back: it takes no draw from rng, and a negative count goes into
// the past. From 2026-03-05, -30 gives 2026-02-03.
std::string PropertyWalk::day_from_today(int days) const {
    auto d = util::parse_iso_date(today).value();
    std::tm tm{};
    tm.tm_year = d.year - 1900;
    tm.tm_mon = d.month - 1;
    tm.tm_mday = d.day + days;
    timegm(&tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

// Negative when `to` is the earlier date: from 2026-03-05 to 2026-02-23 is -10. Both ends are UTC
// midnights, so the division by 86400 leaves no remainder.
int PropertyWalk::days_between(const std::string& from, const std::string& to) {
    auto at = [](const std::string& iso) {
        auto d = util::parse_iso_date(iso).value();
        std::tm tm{};
        tm.tm_year = d.year - 1900;
        tm.tm_mon = d.month - 1;
        tm.tm_mday = d.day;
        return timegm(&tm);
    };
    return static_cast<int>((at(to) - at(from)) / 86400);
}

// Must run before any step, because the steps index the lists filled here and date their documents
// from `today`. The .value() calls expect the shop to be provisioned already with the walk-in
// customer and the cash and bank accounts.
void PropertyWalk::set_up() {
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

    // Read once and kept, so a walk that runs past midnight goes on dating its documents from the
    // same day.
    today = storage::shop_today(c).iso();
    {
        storage::WriteTx tx(c);
        for (int i = 0; i < 3; ++i) {
            c.run("INSERT INTO item(code, name, uom) VALUES(?, ?, 'pcs')", "W-" + std::to_string(i),
                  "Walk item " + std::to_string(i));
            items.push_back(c.last_insert_id());
        }
        c.run("INSERT INTO item(code, name, uom) VALUES('W-ING', 'Milk', 'l')");
        ingredient = c.last_insert_id();
        c.run("INSERT INTO item(code, name, uom) VALUES('W-LATTE', 'Latte', 'pcs')");
        recipe = c.last_insert_id();
        // One latte uses 0.3 l of milk, so selling recipes draws on the same ingredient that
        // purchases and counts move.
        c.run("INSERT INTO recipe_line(item_id, ingredient_item_id, qty) VALUES(?, ?, 0.3)", recipe,
              ingredient);
        c.run(
            "INSERT INTO item(code, name, uom, is_service) VALUES('W-SVC', 'Delivery', 'pcs', 1)");
        service = c.last_insert_id();
        c.run("INSERT INTO account(code, name, kind) VALUES('CARD', 'Card', 'card')");
        card = c.last_insert_id();
        customers.push_back(c.scalar_i64("SELECT id FROM party WHERE code = 'WALK-IN'").value());
        for (const char* name : {"Customer A", "Customer B"}) {
            trade::NewParty p;
            p.type = "C";
            p.name = name;
            // Index 9 is the final letter of the name. Customer A opens at 60 and Customer B at
            // -25, so both signs of opening balance are present from the start.
            p.opening_balance_tmt = name[9] == 'A' ? 60 : -25;
            // Go-live balances come before every document of the walk.
            p.opening_balance_date = "2020-01-01";
            customers.push_back(trade::create_party_in_tx(c, 1, p));
        }
        {
            trade::NewParty p;
            p.type = "B";
            p.name = "Trader";
            const int64_t both = trade::create_party_in_tx(c, 1, p);
            // The same id goes into both lists, so sales, receipts, purchases and supplier
            // payments can all meet on one party's ledger.
            customers.push_back(both);
            suppliers.push_back(both);
        }
        for (const char* name : {"Supplier A", "Supplier B"}) {
            trade::NewParty p;
            p.type = "S";
            p.name = name;
            p.opening_balance_tmt = name[9] == 'A' ? 120 : -30;
            suppliers.push_back(trade::create_party_in_tx(c, 1, p));
        }
        tx.commit();
    }
    auto ids = c.prepare("SELECT id FROM warehouse ORDER BY id");
    while (ids.step())
        warehouses.push_back(ids.i64(0));
    cash = c.scalar_i64("SELECT id FROM account WHERE code='CASH'").value();
    bank = c.scalar_i64("SELECT id FROM account WHERE code='BANK'").value();
    {
        storage::WriteTx tx(c);
        for (const char* name : {"Ayna", "Merdan"}) {
            money::EmployeeInput e;
            e.full_name = name;
            e.monthly_salary_tmt = 800;
            employees.push_back(money::save_employee_in_tx(c, 1, e));
        }
        // P3 is left out of the first split; it can come in later through ownership().
        money::save_split_in_tx(c, 1, {{"P1", "P2"}, {"Partner one", "Partner two"}, {"60", "40"}});
        // The rate of the window the documents are dated in, whatever capital() does to
        // the days before it.
        c.run("INSERT INTO fx_rate(effective_from, currency, tmt_per_unit) VALUES(?, 'USD', 19.5)",
              day_from_today(-30));
        tx.commit();
    }
    // Starts 61 days back, outside the 30-day window, and capital() moves it forward from there.
    // That function also reads -61 as meaning that the rate has not moved yet.
    fx_day = day_from_today(-61);
}

void PropertyWalk::random_step() {
    // The cases set the odds: purchases and sales get 3 draws in 26, payroll 2 and the other
    // operations 1 apiece. The number 8 has no case of its own and reaches purchase() through the
    // default. A new operation needs a free number inside the range of pick, or a larger range.
    switch (pick(26)) {
        case 0:
        case 1:
            purchase();
            break;
        case 2:
            fifo_draw();
            break;
        case 3:
        case 9:
        case 10:
            sale();
            break;
        case 11:
            void_sale();
            break;
        case 12:
            sales_return();
            break;
        case 13:
            payment();
            break;
        case 14:
            void_payment();
            break;
        case 15:
            void_return();
            break;
        case 16:
        case 17:
            payroll();
            break;
        case 4:
            restore();
            break;
        case 5:
            correct_cost();
            break;
        case 6:
            void_or_reenter();
            break;
        case 7:
            adjust();
            break;
        case 18:
            count_save();
            break;
        case 19:
            count_complete();
            break;
        case 20:
            count_reverse();
            break;
        case 21:
            ownership();
            break;
        case 22:
            capital();
            break;
        case 23:
            dividend();
            break;
        case 24:
            journal();
            break;
        case 25:
            void_journal();
            break;
        default:
            purchase();
            break;
    }
}

void PropertyWalk::purchase() {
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
            // Kept in the base currency, so that it can be compared with the account balance
            // below, whichever currency the purchase is in.
            total += qty * cost * p.fx_rate;
        }
        if (pick(2) == 0) {
            int64_t acc = pick(2) ? cash : bank;
            double can = money::account_balance(c, acc);
            // Pays a random part of the smaller of balance and total: with 40 in the account and a
            // total of 100, somewhere from 0 to 40. An empty or overdrawn account gives nothing
            // above a cent, and the purchase stays wholly on credit.
            double paid = money2(std::min(can, total) * uniform(0, 1));
            if (paid > 0.01) {
                p.pay_account_id = acc;
                p.paid_tmt = paid;
            }
        }
        auto made = trade::create_purchase_in_tx(c, p, 1);
        // Reached only when the purchase went through, since an exception from the call above
        // skips it. The other steps record their ids in the same way.
        purchases.push_back(made.id);
    });
}

// Takes stock straight from the lots with a bare ledger pair and no trade document behind it,
// which is why it runs only when bare_pairs is set. The allocations are kept so that restore() can
// put the same goods back.
void PropertyWalk::fifo_draw() {
    if (!bare_pairs) return;
    step([&] {
        int64_t item = items[pick(items.size())], wh = warehouses[pick(warehouses.size())];
        auto q = c.prepare(
            "SELECT COALESCE(SUM(qty_remaining),0) FROM lot WHERE item_id=? AND warehouse_id=? "
            "AND qty_remaining > 0");
        q.bind_all(item, wh);
        double have = q.step() ? q.f64(0) : 0;
        // Leaves just this step, without a draw, when the warehouse holds less than a hundredth of
        // the item.
        if (have < 0.01) return;
        auto d = inventory::fifo_draw_in_tx(c, item, wh, money2(have * uniform(0.1, 1.0)));
        // next_doc stands in for a document id. restore() and journal() advance the same counter,
        // so a number is not used twice by these steps.
        money::post_gl(c, today, "stock_count", ++next_doc, "5000", "1300", d.cost_tmt, "draw");
        draws.push_back({d.allocs});
    });
}

// A sale of stocked goods, a recipe item (its milk may be short) or a service, paid by
// a random split of cash, card and bank with sometimes a tip, sometimes partly on
// account, sometimes overpaid (the customer's advance).
void PropertyWalk::sale() {
    step([&] {
        trade::NewSale s;
        s.customer_id = customers[pick(customers.size())];
        s.doc_date = date_back(20);
        const int n = 1 + pick(3);
        double total = 0;
        for (int i = 0; i < n; ++i) {
            trade::SaleLineInput l;
            const int kind = pick(5);
            // Out of five draws one is the recipe, one the service and three a stocked item.
            l.item_id = kind == 0 ? recipe : kind == 1 ? service : items[pick(items.size())];
            // Recipes sell in whole units, 1 or 2, which calls for 0.3 or 0.6 l of milk; other
            // lines take fractional quantities.
            l.qty = kind == 0 ? 1 + pick(2) : money2(uniform(0.2, 4));
            l.unit_price = money2(uniform(1, 80));
            l.discount = pick(4) == 0 ? money2(l.qty * l.unit_price * 0.1) : 0;
            l.warehouse_id = warehouses[pick(warehouses.size())];
            total += l.qty * l.unit_price - l.discount;
            s.lines.push_back(l);
        }
        if (pick(5) == 0) {
            s.discount_total = money2(total * 0.05);
            total -= s.discount_total;
        }
        const int mode = pick(4);  // 0 exact, 1 split, 2 on account, 3 overpaid
        // For a total of 100, mode 2 pays between 0 and 80 and leaves the rest owed, mode 3 pays
        // 101 to 130, and modes 0 and 1 pay 100.
        const double pay = mode == 2   ? money2(total * uniform(0, 0.8))
                           : mode == 3 ? money2(total + uniform(1, 30))
                                       : total;
        if (mode == 1 && pay > 0.02) {
            const double part = money2(pay * uniform(0.2, 0.8));
            s.payments.push_back({"cash", part, cash});
            // The second part is what the first left over, not a draw of its own, so the two add
            // up to the intended payment.
            s.payments.push_back({pick(2) ? "card" : "bank", pay - part, pick(2) ? card : bank});
        } else if (pay > 0.005) {
            s.payments.push_back({"cash", pay, cash});
        }
        if (pick(4) == 0)
            s.payments.push_back({"tip", money2(uniform(1, 5)), pick(2) ? cash : card});
        if (pick(3) == 0) s.cash_received = pay + 10;
        auto made = trade::create_sale_in_tx(c, s, 1);
        sales.push_back(made.id);
    });
}

// The id stays in the list after the void, so a later step may pick a sale that is already gone.
void PropertyWalk::void_sale() {
    if (sales.empty()) return;
    const int64_t id = sales[pick(sales.size())];
    step([&] { trade::delete_sale_in_tx(c, id, 1, pick(2) ? "delete" : "void"); });
}

// A return of part of a sold line, in good condition or damaged; the refund settles
// the customer's debt first and the rest leaves the cash drawer.
void PropertyWalk::sales_return() {
    // The price comes from the line total over the quantity, not from the unit price. A line of 4
    // with a total of 36 is returned at 9 apiece, in a quantity between 0.4 and 4.
    auto line = c.prepare(
        "SELECT l.id, l.item_id, l.qty, l.line_total_tmt / l.qty, s.customer_id, "
        "l.warehouse_id FROM sale_line l JOIN sale s ON s.id = l.sale_id "
        "WHERE s.status = 'posted' ORDER BY random() LIMIT 1");
    if (!line.step()) return;
    const int64_t line_id = line.i64(0), item = line.i64(1), customer = line.i64(4),
                  wh = line.i64(5);
    const double qty = money2(line.f64(2) * uniform(0.1, 1.0)), price = line.f64(3);
    step([&] {
        trade::NewReturn r;
        r.customer_id = customer;
        r.doc_date = date_back(5);
        trade::ReturnLineInput l;
        l.item_id = item;
        // A small line can round down to nothing, so the quantity is held at 0.01 or more.
        l.qty = qty > 0.01 ? qty : 0.01;
        l.unit_price = money2(price);
        l.condition = pick(4) == 0 ? "damaged" : "ok";
        l.sale_line_id = line_id;
        l.warehouse_id = wh;
        r.lines.push_back(l);
        r.refund_account_id = cash;
        trade::create_sales_return_in_tx(c, r, 1);
    });
}

// Picks from the posted returns in the database, as sales_return() keeps no ids; a return already
// voided is therefore not chosen again.
void PropertyWalk::void_return() {
    auto id = c.scalar_i64(
        "SELECT id FROM sales_return WHERE status = 'posted' ORDER BY random() LIMIT 1");
    if (!id) return;
    step([&] { trade::delete_sales_return_in_tx(c, *id, 1); });
}

// A receipt from a customer or a payment to a supplier, often backdated, so the
// replay re-derives the splits of later sales, receipts and returns.
void PropertyWalk::payment() {
    money::NewPayment p;
    const bool in = pick(2) == 0;
    p.direction = in ? "in" : "out";
    p.party_id = in ? customers[pick(customers.size())] : suppliers[pick(suppliers.size())];
    p.account_id = pick(2) ? cash : bank;
    p.amount_tmt = money2(uniform(1, 150));
    p.doc_date = date_back(25);
    try {
        payments.push_back(money::save_payment_tx(c, p, 1).id);
    } catch (const HttpError&) {
    }
}

// The list also holds payroll documents, expenses and dividends, so this one step voids all of
// those kinds.
void PropertyWalk::void_payment() {
    if (payments.empty()) return;
    const int64_t id = payments[pick(payments.size())];
    step([&] { money::delete_payment_in_tx(c, id, 1); });
}

// An expense (now and then to the shared cost centre, to the salary or bonus account, or to
// an account no expense may take, which is refused), an advance, a salary settling part or
// all of what the employee owes or nothing, or a bonus, often backdated; their voids are
// void_payment's, which meets the guard of advances salaries have settled.
void PropertyWalk::payroll() {
    const int64_t e = employees[pick(employees.size())];
    money::EmployeePayment p;
    p.employee_id = e;
    p.account_id = pick(2) ? cash : bank;
    p.amount_tmt = money2(uniform(1, 120));
    p.doc_date = date_back(25);
    // The account, amount and date in p are drawn beforehand and shared by all the branches; the
    // expense copies them into its own input.
    step([&] {
        money::PayrollDoc d;
        // Expenses and salaries that settle advances twice as often as the rest, so that a
        // walk of a few hundred steps meets every kind.
        switch (pick(7)) {
            case 0:
            case 1: {
                static const char* const coas[] = {"6200", "6300", "6900", "6000", "6500",
                                                   "6100", "6150", "1300", "5100"};
                money::NewExpense x;
                x.coa_code = coas[pick(std::size(coas))];
                x.account_id = p.account_id;
                x.amount_tmt = p.amount_tmt;
                x.employee_id = e;
                x.doc_date = p.doc_date;
                x.notes = "walk expense";
                x.shared = pick(3) == 0;
                d = money::save_expense_in_tx(c, x, 1);
                break;
            }
            case 2:
                d = money::save_advance_in_tx(c, p, 1);
                break;
            case 3:
            case 4: {
                const double owed = money::employee_advance_balance(c, e);
                // Capped by both the debt and the salary. With 50 owed and a salary of 120, one
                // time in three it settles the full 50, otherwise between 5 and 50; with nothing
                // owed it settles 0.
                p.settle_advance_tmt = pick(3) == 0
                                           ? std::min(owed, p.amount_tmt)
                                           : money2(std::min(owed, p.amount_tmt) * uniform(0.1, 1));
                d = money::save_salary_in_tx(c, p, 1);
                break;
            }
            case 5:
                d = money::save_salary_in_tx(c, p, 1);
                break;
            default:
                d = money::save_bonus_in_tx(c, p, 1);
                break;
        }
        payments.push_back(d.id);
    });
}

// Undoes one earlier fifo_draw, with the two accounts of its pair the other way round.
void PropertyWalk::restore() {
    if (!bare_pairs) return;
    if (draws.empty()) return;
    auto& d = draws[pick(draws.size())];
    // A draw can go back once; a second restore would return the same goods again.
    if (d.restored || d.allocs.empty()) return;
    step([&] {
        auto r = inventory::restore_drawn_in_tx(c, d.allocs, today, "walk restore");
        money::post_gl(c, today, "stock_count", ++next_doc, "1300", "5000", r.to_stock_tmt,
                       "restore");
        // Reuses the number taken by the pair above, so the part returned to stock and the part
        // that went to the backorder belong to one document.
        money::post_gl(c, today, "stock_count", next_doc, "2300", "5000", r.to_backorder_tmt,
                       "restore");
        d.restored = true;
    });
}

void PropertyWalk::correct_cost() {
    // Backorder lots are left out, so only the cost of ordinary lots is corrected. The new cost
    // can be anything from 0 to 60.
    auto id = c.scalar_i64("SELECT id FROM lot WHERE is_backorder=0 ORDER BY random() LIMIT 1");
    if (!id) return;
    try {
        inventory::correct_lot_cost_tx(c, *id, money2(uniform(0, 60)), 1);
    } catch (const HttpError&) {
    }
}

// Counts a few items of a warehouse near their book quantity, into its open draft or a new
// one (sometimes dated back); shortages beyond the lots and surpluses both happen.
void PropertyWalk::count_save() {
    step([&] {
        inventory::DraftSave in;
        in.warehouse_id = warehouses[pick(warehouses.size())];
        in.date = date_back(10);
        // Asks to resume the open draft two times in three, so drafts are both built up over
        // several saves and started afresh.
        in.resume = pick(3) != 0;
        in.user_id = 1;
        const int n = 1 + pick(3);
        for (int i = 0; i < n; ++i) {
            const int64_t item = pick(4) == 0 ? ingredient : items[pick(items.size())];
            const double book = inventory::item_book_qty(c, item, in.warehouse_id);
            // A book quantity of 10 is counted as something from 4 to 14. The clamp matters for
            // low stock: a book of 3 with a draw of -5 is counted as 0, not -2.
            in.lines.push_back({item, std::max(0.0, money2(book + uniform(-6, 4)))});
        }
        counts.push_back(inventory::save_stock_count_draft(c, in));
    });
}

// Any id ever saved may come up, including a count already completed or reversed, so completing in
// the wrong state is tried too. count_reverse() below picks in the same way and can meet a draft.
void PropertyWalk::count_complete() {
    if (counts.empty()) return;
    const int64_t id = counts[pick(counts.size())];
    step([&] { inventory::complete_stock_count_in_tx(c, id, 1); });
}

void PropertyWalk::count_reverse() {
    if (counts.empty()) return;
    const int64_t id = counts[pick(counts.size())];
    step([&] { inventory::reverse_stock_count_in_tx(c, id, 1); });
}

// Deletes a purchase or replaces it with one of the same supplier, date, currency and rate. The
// replacement has no payment, even if the old purchase was partly paid.
void PropertyWalk::void_or_reenter() {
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
        // Read by the old id after the deletion, so this depends on the deletion leaving the
        // purchase_line rows in place.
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

void PropertyWalk::adjust() {
    if (!adjustments) return;
    step([&] {
        money::Adjustment a;
        a.amount_tmt = money2(uniform(1, 500));
        a.direction = pick(3) == 0 ? "out" : "in";
        a.dated_at = date_back(20);
        a.contra_coa = pick(2) ? "9999" : "6900";
        // The adjustment's journal id joins the hand entries, which lets void_journal() reverse
        // either kind.
        journals.push_back(money::adjust_account_in_tx(c, 1, pick(2) ? cash : bank, a).journal_id);
    });
}

// A hand entry of two to five lines: expenses, tips paid out, equity and suspense, money in
// or out of the till, the bank or the card account. Now and then it is a cent off or has a
// line on a control account (both refused), or its money line overdraws (refused too).
void PropertyWalk::journal() {
    if (!adjustments) return;
    step([&] {
        struct Side {
            std::string code;
            std::optional<int64_t> account;
        };
        const Side sides[] = {
            {"6900", std::nullopt}, {"6200", std::nullopt}, {"2200", std::nullopt},
            {"3100", std::nullopt}, {"7000", std::nullopt}, {"9999", std::nullopt},
            {"1000", cash},         {"1100", bank},         {"1100", card}};
        auto any = [&] {
            // Drawn per line, not per entry, so an entry of four lines has roughly four chances in
            // 25 of touching a control account.
            if (pick(25) == 0) return Side{pick(2) ? "2300" : "1300", std::nullopt};
            return sides[pick(std::size(sides))];
        };
        std::vector<money::JournalLineInput> lines;
        double debits = 0;
        const int n_debit = 1 + pick(2), n_credit = 1 + pick(2);
        for (int i = 0; i < n_debit; ++i) {
            const Side s = any();
            const double v = money2(uniform(0.01, 300));
            debits += v;
            lines.push_back({s.code, v, 0, s.account});
        }
        double left = debits;
        for (int i = 0; i < n_credit; ++i) {
            const Side s = any();
            // The last credit takes all that is left, which makes the entry balance. Debits of 100
            // with two credits may split into 37.20 and 62.80.
            const double v = i + 1 == n_credit ? money2(left) : money2(left * uniform(0.1, 0.9));
            left -= v;
            lines.push_back({s.code, 0, v, s.account});
        }
        // Has to come before the shuffle, while the last line is still known to be a credit.
        if (pick(20) == 0) lines.back().credit += 0.01;
        std::shuffle(lines.begin(), lines.end(), rng);
        const auto made = money::create_journal_tx(
            c, 1, {date_back(20), "walk " + std::to_string(next_doc++), lines});
        journals.push_back(made.id);
    });
}

// A void of an entry or an adjustment (now and then one already voided: refused).
void PropertyWalk::void_journal() {
    if (journals.empty()) return;
    step([&] { money::delete_journal_in_tx(c, journals[pick(journals.size())], 1); });
}

// A new split of two or three partners (now and then one that does not total 100%, or one
// that drops a partner holding capital: both refused).
void PropertyWalk::ownership() {
    static const char* const codes[] = {"P1", "P2", "P3"};
    money::SplitForm f;
    const int n = 2 + pick(2);
    int left = 100;
    for (int i = 0; i < n; ++i) {
        // Holds back at least 1% for each partner still to come. With three partners the first
        // gets 1 to 98, the second 1 up to one less than what is left, and the last takes the
        // remainder, so the shares total 100.
        const int pct = i + 1 == n ? left : 1 + pick(static_cast<size_t>(left - (n - i - 1)));
        left -= pct;
        f.code.push_back(codes[i]);
        f.name.push_back(std::string("Partner ") + codes[i]);
        // Half the shares are written with a decimal comma, so both spellings go through the
        // form's parsing.
        f.share_pct.push_back(std::to_string(pct) + (pick(2) ? "" : ",00"));
    }
    if (pick(6) == 0) f.share_pct.back() = "0";
    // Removing P1 also takes its share out of the total. A draw of two partners leaves out P3
    // instead and can still total 100, which is how a partner is dropped by an otherwise valid
    // split.
    if (pick(4) == 0) {
        f.code.erase(f.code.begin());
        f.name.erase(f.name.begin());
        f.share_pct.erase(f.share_pct.begin());
    }
    step([&] { money::save_split_in_tx(c, 1, f); });
}

// A capital injection in the secondary or the base currency, backdated or on the day of
// the latest rate, which now and then moves first; or the reversal of an earlier one.
void PropertyWalk::capital() {
    if (!injections.empty() && pick(4) == 0) {
        const size_t i = static_cast<size_t>(pick(injections.size()));
        const int64_t id = injections[i];
        step([&] {
            money::reverse_capital_in_tx(c, 1, id);
            // Comes after the reversal, so an injection whose reversal is refused stays in the
            // list and can be tried again.
            injections.erase(injections.begin() + static_cast<std::ptrdiff_t>(i));
        });
        return;
    }
    // Rates move only on days before the 30 days the other documents are dated in (which
    // keep their own rate from the first of them), so they re-price no document but injections,
    // whose pairs keep the secondary amount credited to the partners.
    const std::string next = day_from_today(days_between(today, fx_day) + 1 + pick(3));
    // ISO dates compare as text in date order. Once the next day would reach 30 days back, the
    // rate stops moving.
    if (pick(3) == 0 && next < day_from_today(-30)) {
        fx_day = next;
        step([&] { money::save_rate_in_tx(c, 1, fx_day, "USD", money2(uniform(15, 30)), "walk"); });
    }
    money::NewInjection in;
    in.account_id = pick(2) ? cash : bank;
    in.amount = money2(uniform(10, 3000));
    in.currency = pick(2) ? "USD" : "TMT";
    // The rate day is used only once it has moved on from its starting point; until then the
    // injection is dated within the last 20 days.
    in.doc_date = pick(2) && days_between(today, fx_day) > -61 ? fx_day : date_back(20);
    step([&] { injections.push_back(money::inject_capital_in_tx(c, 1, in).cash_move_id); });
}

// A dividend to one of the partners (the void is void_payment's).
void PropertyWalk::dividend() {
    static const char* const codes[] = {"P1", "P2", "P3"};
    money::NewDividend d;
    // P3 can be drawn while it is not in the current split, so a dividend to a code without a
    // share is tried as well.
    d.shareholder_code = codes[pick(3)];
    d.account_id = pick(2) ? cash : bank;
    d.amount_tmt = money2(uniform(1, 300));
    d.doc_date = date_back(20);
    step([&] { payments.push_back(money::pay_dividend_in_tx(c, 1, d).id); });
}

// Set QM_PROPERTY_SEED to a decimal number to choose the seed; text that is not a number reads as
// 0. Without the variable each call gives a fresh random seed.
uint64_t property_seed() {
    const char* seed_env = std::getenv("QM_PROPERTY_SEED");
    return seed_env ? std::strtoull(seed_env, nullptr, 10) : std::random_device{}();
}

// Text that is not a number gives 0 steps, which leaves just the setup and the coverage check.
int property_steps(int default_steps) {
    const char* steps_env = std::getenv("QM_PROPERTY_STEPS");
    return steps_env ? std::atoi(steps_env) : default_steps;
}

namespace {

// Runs steps from `from` up to but not including `to`, and returns false at the first failure,
// since later steps on broken books would only bury the cause.
bool walk_steps(PropertyWalk& w, int from, int to) {
    for (int i = from; i < to; ++i) {
        w.random_step();
        EXPECT_FALSE(w.c.in_transaction()) << "step " << i;
        // Tested before the books are read: a step must end with its transaction closed, and the
        // check should see finished work.
        if (w.c.in_transaction()) return false;
        auto found = money::check_books(w.c);
        if (!found.empty()) {
            std::string all;
            for (const auto& v : found)
                all += "\n  " + v.rule + ": " + v.detail;
            ADD_FAILURE() << "step " << i << " broke the books:" << all;
            return false;
        }
    }
    return true;
}

// Takes the first column of the first row of the coverage query, or 0 if it returns none.
int64_t walk_count(PropertyWalk& w, const WalkCoverage& need) {
    auto st = w.c.prepare(need.count_sql);
    return st.step() ? st.i64(0) : 0;
}

}  // namespace

void run_property_walk(PropertyWalk& w, int steps, const std::vector<WalkCoverage>& needed) {
    w.set_up();
    auto met = [&] {
        for (const auto& n : needed)
            if (walk_count(w, n) <= n.more_than) return false;
        return true;
    };
    if (!walk_steps(w, 0, steps)) FAIL() << "(see above)";
    int done = steps;
    // Extends in blocks of 50 while some kind is still too rare. The limit is tested before a
    // block, so it can be overrun: 30 steps have a limit of 120 but go 30, 80, 130.
    while (!met() && done < 4 * steps) {
        // FAIL returns from this function, so a broken walk is not reported a second time as poor
        // coverage.
        if (!walk_steps(w, done, done + 50)) FAIL() << "(see above)";
        done += 50;
    }
    // Counts again instead of relying on met(), which stops at the first shortfall; here all the
    // kinds that fell short are reported.
    for (const auto& n : needed) {
        const int64_t got = walk_count(w, n);
        EXPECT_GT(got, n.more_than) << "the walk of " << done << " steps made too few: " << n.what;
    }
}

// With no coverage asked for, met() holds at once and the walk is exactly `steps` long.
void run_property_walk(PropertyWalk& w, int steps) {
    run_property_walk(w, steps, {});
}

}  // namespace qm::test
