// The ledger rebuild: a rebuild of books kept live gives the live ledger back row for row;
// the go-live pairs and the opening capital position; the gate refuses what does not
// reconcile and keeps the old ledger, and lets legitimate books through (a supplier paid in
// advance, a party that is both customer and supplier, a deactivated party or account that
// still holds a balance, capital after a rate change).
#include "reports/gl_rebuild.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

#include "books.h"
#include "money/accounts.h"
#include "money/equity.h"
#include "money/ledger.h"
#include "money/payments.h"
#include "property_walk.h"
#include "refusal.h"
#include "reports/statements.h"
#include "shop.h"
#include "storage/settings.h"
#include "trade/parties.h"
#include "trade/purchases.h"
#include "trade/sales.h"

using namespace qm;

namespace {

// Every ledger row as it matters to the books (account, both amounts, owner, date, store),
// sorted, ids and insertion order left out; the opening capital rows, which only a rebuild
// writes, on their own.
std::vector<std::string> ledger_rows(storage::Db& c, bool opening_capital = false) {
    auto st = c.prepare(
        std::string("SELECT coa_code, printf('%.6f', debit_tmt), printf('%.6f', credit_tmt), "
                    "printf('%.6f', COALESCE(debit_usd, 0)), printf('%.6f', COALESCE(credit_usd, "
                    "0)), source_table, source_id, dated_at, COALESCE(store_id, -1) FROM gl_entry "
                    "WHERE source_table ") +
        (opening_capital ? "=" : "!=") + " 'open_capital'");
    std::vector<std::string> out;
    while (st.step()) {
        std::string row;
        for (int i = 0; i < 9; ++i)
            row += st.text(i) + "|";
        out.push_back(row);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v)
        s += x + "\n";
    return s;
}

struct RebuildTest : test::ShopTest {
    int64_t wh = id_of("warehouse", "MAIN"), cash = id_of("account", "CASH"),
            bank = id_of("account", "BANK");
    int64_t item = 0;

    void SetUp() override {
        test::in_tx(db, [&] {
            db.run("INSERT INTO item(code, name, uom) VALUES('BEANS', 'Beans', 'kg')");
            item = db.last_insert_id();
        });
    }
    void TearDown() override {
        const auto problems = test::books_problems(db);
        EXPECT_TRUE(problems.empty()) << joined(problems);
    }

    int64_t party(const char* name, const char* type, double opening = 0) {
        return test::in_tx(db, [&] {
            trade::NewParty p;
            p.type = type;
            p.name = name;
            p.opening_balance_tmt = opening;
            p.opening_balance_date = "2026-05-01";
            return trade::create_party_in_tx(db, 1, p);
        });
    }
    // An opening cash balance as an import records it: the movement and its pair.
    void opening_cash(int64_t account, double amount) {
        test::in_tx(db, [&] {
            const int64_t m = money::cash_move_in_tx(db, account, "in", amount, "open_bal", 0,
                                                     "2026-05-01", "Opening cash");
            money::post_opening_cash_gl(db, m);
        });
    }
    int64_t buy(int64_t supplier, double qty, double cost, double paid = 0,
                const char* date = "2026-06-01") {
        return test::in_tx(db, [&] {
            trade::NewPurchase p;
            p.supplier_id = supplier;
            p.doc_date = date;
            p.lines.push_back({item, wh, qty, cost});
            if (paid > 0) {
                p.pay_account_id = cash;
                p.paid_tmt = paid;
            }
            return trade::create_purchase_in_tx(db, p, 1).id;
        });
    }
    int64_t sell(int64_t customer, double qty, double price, double paid,
                 const char* date = "2026-06-02") {
        return test::in_tx(db, [&] {
            trade::NewSale s;
            s.customer_id = customer;
            s.doc_date = date;
            s.lines.push_back({item, qty, price, 0, wh, {}});
            if (paid > 0) s.payments.push_back({"cash", paid, cash});
            return trade::create_sale_in_tx(db, s, 1).id;
        });
    }
    void pay(const char* dir, int64_t party_id, double amount, const char* date = "2026-06-03") {
        money::NewPayment p;
        p.direction = dir;
        p.party_id = party_id;
        p.account_id = cash;
        p.amount_tmt = amount;
        p.doc_date = date;
        money::save_payment_tx(db, p, 1);
    }
    reports::RebuildResult rebuild() { return reports::rebuild_gl_tx(db, 1); }
    // The rebuild of books kept live changes nothing but the opening capital rows.
    void expect_rebuild_keeps_ledger() {
        const auto before = ledger_rows(db);
        rebuild();
        EXPECT_EQ(joined(before), joined(ledger_rows(db)));
    }
};

}  // namespace

TEST_F(RebuildTest, RebuildOfTheRandomWalkEqualsTheLiveLedger) {
    const uint64_t seed = test::property_seed();
    SCOPED_TRACE("replay with QM_PROPERTY_SEED=" + std::to_string(seed));
    test::PropertyWalk w(db, seed);
    w.bare_pairs = false;
    test::run_property_walk(
        w, test::property_steps(300),
        {{"sales", "SELECT COUNT(*) FROM sale WHERE status = 'posted'", 5},
         {"purchases", "SELECT COUNT(*) FROM purchase WHERE status = 'posted'", 5},
         {"payments other than bills",
          "SELECT COUNT(*) FROM payment WHERE status = 'posted' AND kind != 'bill'", 3},
         {"lot cost corrections", "SELECT COUNT(*) FROM lot_adjust", 3},
         {"journal entries", "SELECT COUNT(*) FROM journal_entry WHERE status = 'posted'", 3},
         {"completed stock counts", "SELECT COUNT(*) FROM stock_count WHERE status != 'draft'"}});
    ASSERT_FALSE(HasFatalFailure());
    const auto live = ledger_rows(db);
    // Suspense as the go-live rows left it, and as hand entries (adjustments among them)
    // booked it since.
    const std::string suspense =
        "SELECT COALESCE(SUM(credit_tmt - debit_tmt), 0) FROM gl_entry WHERE coa_code = '9999' "
        "AND source_table ";
    const auto live_suspense = test::real(db, suspense + "!= 'journal'");
    const auto by_hand = test::real(db, suspense + "= 'journal'");
    const auto r = rebuild();
    EXPECT_EQ(joined(live), joined(ledger_rows(db)));
    EXPECT_GT(r.counts.sales, 5);
    EXPECT_GT(r.counts.purchases, 5);
    EXPECT_GT(r.counts.journals, 3);
    EXPECT_EQ(r.counts.stock_counts, count("SELECT COUNT(*) FROM stock_count WHERE status = "
                                           "'posted'"));
    // The go-live suspense is moved into retained earnings; what hand entries booked there
    // stays.
    EXPECT_NEAR(test::real(db,
                           "SELECT COALESCE(SUM(credit_tmt - debit_tmt), 0) FROM gl_entry "
                           "WHERE coa_code = '3100' AND source_table = 'open_capital'"),
                live_suspense, 0.005);
    EXPECT_NEAR(test::real(db,
                           "SELECT COALESCE(SUM(credit_tmt - debit_tmt), 0) FROM gl_entry "
                           "WHERE coa_code = '9999'"),
                by_hand, 0.005);
    // A second rebuild gives the first one back, opening capital rows and all.
    const auto first = ledger_rows(db), first_capital = ledger_rows(db, true);
    rebuild();
    EXPECT_EQ(joined(first), joined(ledger_rows(db)));
    EXPECT_EQ(joined(first_capital), joined(ledger_rows(db, true)));
}

TEST_F(RebuildTest, OpeningReceivableMovesFromSuspenseIntoRetainedEarnings) {
    party("Aman", "C", 100);
    const auto r = rebuild();
    EXPECT_EQ(r.counts.opening, 1);
    EXPECT_EQ(rows("SELECT source_table, coa_code, debit_tmt, credit_tmt FROM gl_entry "
                   "ORDER BY source_table, coa_code"),
              "open_bal|1200|100.0|0.0|\n"
              "open_bal|9999|0.0|100.0|\n"
              "open_capital|3100|0.0|100.0|\n"
              "open_capital|9999|100.0|0.0|\n");
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit WHERE action = 'gl_rebuild' AND notes = "
                    "'sales=0 purchases=0 payments=0 sret=0 pret=0 rows=4 DR=200.00 CR=200.00 "
                    "diff=0.00'"),
              1);
}

// Books kept live that a sound gate must let through, each rebuilt to the same ledger.
TEST_F(RebuildTest, GateLetsLegitimateBooksThrough) {
    struct Case {
        const char* name;
        std::function<void(RebuildTest&)> books;
    };
    const std::vector<Case> cases = {
        {"a supplier paid in advance",
         [](RebuildTest& t) {
             t.opening_cash(t.cash, 500);
             const int64_t s = t.party("Roaster", "S");
             t.buy(s, 10, 2);
             t.pay("out", s, 50);  // 30 beyond the bill
         }},
        {"a party that is both customer and supplier",
         [](RebuildTest& t) {
             t.opening_cash(t.cash, 100);
             const int64_t b = t.party("Trader", "B", 40);
             t.buy(b, 10, 2);
             t.sell(b, 3, 10, 5);
             t.pay("in", b, 12);
             t.pay("out", b, 60);
         }},
        {"a deactivated customer who still owes",
         [](RebuildTest& t) {
             const int64_t s = t.party("Roaster", "S");
             t.buy(s, 10, 2);
             const int64_t c = t.party("Aman", "C");
             t.sell(c, 5, 10, 0);
             t.db.run("UPDATE party SET active = 0 WHERE id = ?", c);
             t.db.run("UPDATE party SET active = 0 WHERE id = ?", s);
         }},
        {"a deactivated money account that still holds money",
         [](RebuildTest& t) {
             t.opening_cash(t.bank, 200);
             t.opening_cash(t.cash, 50);
             t.db.run("UPDATE account SET active = 0 WHERE id = ?", t.bank);
         }},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // A shop of its own for each case.
        struct Fresh : RebuildTest {
            void TestBody() override {}
        } t;
        t.SetUp();
        k.books(t);
        EXPECT_EQ(joined(test::books_problems(t.db)), "");
        const auto before = ledger_rows(t.db);
        EXPECT_TRUE(test::refuses([&] { t.rebuild(); }, 0, ""));
        EXPECT_EQ(joined(before), joined(ledger_rows(t.db)));
        EXPECT_EQ(joined(test::books_problems(t.db)), "");
    }
}

TEST_F(RebuildTest, SupplierPrepaymentAndBothSidedPartyAreCountedOnce) {
    opening_cash(cash, 500);
    const int64_t s = party("Roaster", "S");
    buy(s, 10, 2);
    pay("out", s, 50);
    const int64_t b = party("Trader", "B");
    sell(b, 2, 10, 0);  // owes 20 as a customer
    buy(b, 5, 2);       // is owed 10 as a supplier
    const auto f = reports::balance_sheet_figures(db, "2026-12-31");
    EXPECT_NEAR(f.sup_prepay_tmt, 30, 1e-9);
    EXPECT_NEAR(f.ar_tmt, 20, 1e-9);
    EXPECT_NEAR(f.ap_tmt, 10, 1e-9);
    const auto r = reports::gl_reconciliation(db, "2026-12-31", f);
    EXPECT_TRUE(r.failing().empty());
    EXPECT_NEAR(r.rows[4].sub, -20, 1e-9);  // payables 10 less prepayments 30
}

// Inventory and money of a past date are that date's, not today's.
TEST_F(RebuildTest, FiguresOfAPastDateAreThatDatesFigures) {
    const int64_t s = party("Roaster", "S");
    buy(s, 10, 2, 0, "2026-06-01");
    sell(party("Aman", "C"), 4, 10, 40, "2026-06-05");
    const auto then = reports::balance_sheet_figures(db, "2026-06-02");
    EXPECT_NEAR(then.inv_tmt, 20, 1e-9);
    EXPECT_NEAR(then.cash_tmt, 0, 1e-9);
    EXPECT_TRUE(reports::gl_reconciliation(db, "2026-06-02", then).failing().empty());
    const auto now = reports::balance_sheet_figures(db, "2026-06-05");
    EXPECT_NEAR(now.inv_tmt, 12, 1e-9);
    EXPECT_NEAR(now.cash_tmt, 40, 1e-9);
    EXPECT_NEAR(reports::balance_sheet_figures(db, "2026-05-31").inv_tmt, 0, 1e-9);
}

// Declared capital reconciles in its own currency: a later rate moves both sides alike.
TEST_F(RebuildTest, CapitalReconcilesAfterARateChange) {
    test::in_tx(db, [&] {
        db.run(
            "INSERT INTO app_setting(key, value) VALUES('cur_secondary', 'USD') "
            "ON CONFLICT(key) DO UPDATE SET value = 'USD'");
        db.run(
            "INSERT INTO fx_rate(effective_from, currency, tmt_per_unit) VALUES('2026-01-01', "
            "'USD', 20)");
        db.run(
            "INSERT INTO shareholder(code, name, share_pct, capital_invested) VALUES('A', "
            "'Owner', 100, 1000)");
    });
    party("Aman", "C", 100);
    rebuild();
    // 1000 of capital at the go-live rate of 20, the result before the system in 3100.
    EXPECT_NEAR(real("SELECT SUM(credit_tmt - debit_tmt) FROM gl_entry WHERE coa_code = '3000'"),
                20000, 1e-6);
    EXPECT_NEAR(real("SELECT SUM(credit_usd - debit_usd) FROM gl_entry WHERE coa_code = '3000'"),
                1000, 1e-6);
    test::in_tx(db, [&] {
        db.run(
            "INSERT INTO fx_rate(effective_from, currency, tmt_per_unit) VALUES('2026-07-01', "
            "'USD', 25)");
    });
    const auto before = ledger_rows(db);
    rebuild();
    EXPECT_EQ(joined(before), joined(ledger_rows(db)));
    const std::string today = storage::shop_today(db).iso();
    const auto r = reports::gl_reconciliation(db, today, reports::balance_sheet_figures(db, today));
    EXPECT_EQ(r.rows[6].label, "Shareholders' capital (3000)");
    EXPECT_NEAR(r.rows[6].sub, 25000, 1e-6);
    EXPECT_NEAR(r.rows[6].gl, 25000, 1e-6);
}

TEST_F(RebuildTest, AccountWhoseKindChangedIsRebuiltOntoItsNewAccount) {
    opening_cash(cash, 100);
    buy(party("Roaster", "S"), 10, 2, 20);
    db.run("UPDATE account SET kind = 'bank' WHERE id = ?", cash);
    rebuild();
    EXPECT_NEAR(real("SELECT COALESCE(SUM(debit_tmt - credit_tmt), 0) FROM gl_entry WHERE "
                     "coa_code = '1100'"),
                80, 1e-9);
    EXPECT_NEAR(real("SELECT COALESCE(SUM(debit_tmt - credit_tmt), 0) FROM gl_entry WHERE "
                     "coa_code = '1000'"),
                0, 1e-9);
}

// A refused rebuild leaves the old ledger as it was, and writes no audit row.
TEST_F(RebuildTest, RefusedRebuildKeepsTheOldLedger) {
    const int64_t s = party("Roaster", "S");
    buy(s, 10, 2);
    const std::string before = rows("SELECT * FROM gl_entry ORDER BY id");
    db.run("UPDATE lot SET qty_remaining = 9 WHERE item_id = ?", item);
    EXPECT_TRUE(test::refuses(
        [&] { rebuild(); }, 400,
        "Rebuild rejected — control accounts don't match subledgers: Inventory at cost (1300) "
        "subledger 18.00 vs GL 20.00 (Δ-2.00)"));
    EXPECT_EQ(rows("SELECT * FROM gl_entry ORDER BY id"), before);
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit WHERE action = 'gl_rebuild'"), 0);
    db.run("UPDATE lot SET qty_remaining = 10 WHERE item_id = ?", item);
    db.run("UPDATE gl_entry SET sync_uid = 'hq-1' WHERE id = (SELECT MIN(id) FROM gl_entry)");

    const std::string kept = rows("SELECT * FROM gl_entry ORDER BY id");
    EXPECT_TRUE(test::refuses(
        [&] { rebuild(); }, 400,
        "GL rebuild is disabled on a synced node: this ledger holds rows that have been synced "
        "(to or from HQ), and a rebuild would erase or duplicate them. Contact support — a "
        "sync-safe rebuild is coming."));
    EXPECT_EQ(rows("SELECT * FROM gl_entry ORDER BY id"), kept);
    db.run("UPDATE gl_entry SET sync_uid = NULL");
}

// Capital declared before the system (600) and injected in it (400) at a go-live rate of 20:
// 3000 holds the 1000 in the secondary currency, the 600 at 12000 on the opening date.
TEST_F(RebuildTest, CapitalFromBeforeTheSystemIsCreditedAtTheGoLiveRate) {
    test::in_tx(db, [&] {
        db.run(
            "INSERT INTO app_setting(key, value) VALUES('cur_secondary', 'USD') "
            "ON CONFLICT(key) DO UPDATE SET value = 'USD'");
        db.run(
            "INSERT INTO fx_rate(effective_from, currency, tmt_per_unit) VALUES('2026-01-01', "
            "'USD', 20)");
        db.run(
            "INSERT INTO shareholder(code, name, share_pct, capital_invested) VALUES('A', "
            "'Owner', 100, 600)");
    });
    money::NewInjection in;
    in.account_id = bank;
    in.amount = 400;
    in.doc_date = "2026-03-01";
    money::inject_capital_tx(db, 1, in);
    const auto before = ledger_rows(db);
    rebuild();
    EXPECT_EQ(joined(before), joined(ledger_rows(db)));
    EXPECT_EQ(rows("SELECT coa_code, debit_tmt, credit_tmt, credit_usd, dated_at FROM gl_entry "
                   "WHERE source_table = 'open_capital' ORDER BY coa_code"),
              "3000|0.0|12000.0|600.0|2026-01-01|\n3100|12000.0|0.0|0.0|2026-01-01|\n");
    EXPECT_NEAR(real("SELECT SUM(credit_usd - debit_usd) FROM gl_entry WHERE coa_code = '3000'"),
                1000, 1e-9);
}

// A new party's opening balance runs the reconciliation of receivables and payables in its
// own transaction: sound books take it, books whose receivable already disagrees refuse it
// and keep nothing of it.
TEST_F(RebuildTest, OpeningBalanceOfANewPartyMustReconcile) {
    trade::install_opening_balance_check(reports::assert_party_control_sound);
    party("Aman", "C", 100);
    party("Roaster", "S", 70);
    EXPECT_EQ(count("SELECT COUNT(*) FROM party WHERE name IN ('Aman', 'Roaster')"), 2);
    // A receivable no party owes.
    test::in_tx(
        db, [&] { money::post_gl(db, "2026-05-01", "open_bal", 999, "1200", "9999", 5, "stray"); });
    EXPECT_TRUE(test::refuses([&] { party("Berdi", "C", 40); }, 400,
                              "Opening balance would not reconcile"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM party WHERE name = 'Berdi'"), 0);
    // Without an opening balance there is nothing to reconcile.
    party("Berdi", "C");
    trade::install_opening_balance_check(nullptr);
    db.run("DELETE FROM gl_entry WHERE source_id = 999");
}

// The gate and the books checker judge the same things alike: what the checker finds in the
// live books the gate refuses in the rebuilt ones, naming the control account; capital on
// file from before the system, which the checker finds, is what the rebuild brings in.
TEST_F(RebuildTest, GateAndBooksCheckerAgree) {
    struct Case {
        const char* what;
        const char* corrupt;
        const char* rule;   // the checker's finding in the live books
        const char* label;  // the gate's failing row, or "" when the rebuild heals it
    } cases[] = {
        {"stock no document brought in",
         "INSERT INTO lot(item_id, warehouse_id, qty_received, qty_remaining, unit_cost_tmt, "
         "received_at) VALUES((SELECT MAX(id) FROM item), (SELECT MIN(id) FROM warehouse), 4, 4, "
         "5, '2026-06-01')",
         "inventory_vs_lots", "Inventory at cost (1300)"},
        {"a placeholder hole no sale made",
         "INSERT INTO lot(item_id, warehouse_id, qty_received, qty_remaining, unit_cost_tmt, "
         "received_at, is_backorder) VALUES((SELECT MAX(id) FROM item), (SELECT MIN(id) FROM "
         "warehouse), 0, -2, 9, '2026-06-01', 1)",
         "backorder_vs_ledger", "Goods consumed not yet purchased (2300)"},
        {"money no document moved",
         "INSERT INTO cash_move(account_id, direction, amount_tmt, source_table, source_id, "
         "dated_at) VALUES((SELECT id FROM account WHERE code = 'BANK'), 'in', 30, "
         "'sale_payment', 999, '2026-06-01')",
         "bank_vs_ledger", "Bank & card (1100)"},
        {"a debt no document made",
         "INSERT INTO ledger(party_id, dated_at, source_table, source_id, debit_tmt, credit_tmt, "
         "balance_tmt, customer_balance_tmt) VALUES((SELECT id FROM party WHERE code = "
         "'WALK-IN'), '2026-06-01', 'sale', 999, 25, 0, 25, 25)",
         "receivable_vs_parties", "Accounts receivable (1200)"},
        {"capital declared before the system",
         "INSERT INTO shareholder(code, name, share_pct, capital_invested) VALUES('OLD', 'Old "
         "partner', 100, 40)",
         "capital_vs_shareholders", ""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        struct Fresh : RebuildTest {
            void TestBody() override {}
        } t;
        t.SetUp();
        t.db.exec(k.corrupt);
        const auto found = test::books_problems(t.db);
        EXPECT_NE(joined(found).find(std::string(k.rule) + ":"), std::string::npos)
            << joined(found);
        const auto [status, detail] = test::refusal([&] { t.rebuild(); });
        if (*k.label) {
            EXPECT_EQ(status, 400);
            EXPECT_NE(detail.find(std::string("subledgers: ") + k.label), std::string::npos)
                << detail;
        } else {
            EXPECT_EQ(status, 0) << detail;
            EXPECT_EQ(joined(test::books_problems(t.db)), "");
        }
        t.db.exec(
            "DELETE FROM lot; DELETE FROM cash_move WHERE source_id = 999; DELETE FROM ledger "
            "WHERE source_id = 999; DELETE FROM shareholder; DELETE FROM gl_entry WHERE "
            "source_table = 'open_capital'");
    }
}
