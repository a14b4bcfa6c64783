/*
 * Damages a shop database in one place at a time and checks that check_books names the rule that
 * was broken. The fixtures start from sound books, made either of raw rows or by posting through
 * the money functions. The table-driven tests then apply one corruption per case, collect the
 * reported rules and look for the expected one among them, since a single bad row can break
 * several rules at once. Between cases the damage is removed by deletes, a savepoint, an
 * uncommitted transaction or a new shop, so that no case passes because of an earlier one.
 */
#include "money/books_check.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>

#include "books.h"
#include "money/currency.h"
#include "money/equity.h"
#include "money/journal.h"
#include "payment_shop.h"
#include "shop.h"
#include "storage/connection.h"
#include "storage/provision.h"
#include "storage/schema.h"
#include "testing.h"

using namespace qm;

namespace {

// Holds a path rather than an open connection: each helper connects for itself, and the
// command-line test can give the same file to another process.
struct Books : ::testing::Test {
    test::TempDir dir;
    std::string path = dir.file("shop.db");
    void SetUp() override {
        const std::string& schema = test::schema_sql();
        storage::init_shop_database(path, schema, {});
    }
    // Writes one ledger row directly, past the posting code, so a test can store rows that do not
    // balance. The pair src and id names the owning document, so two calls with the same pair make
    // the two sides of one entry. The amounts run debit, credit in the base currency, then debit,
    // credit in the secondary one. In the bind list src and id come last, following the columns
    // and not the parameters.
    void row(const char* src, int id, const char* coa, double d, double c, double du, double cu) {
        auto db = storage::connect(path);
        db.run(
            "INSERT INTO gl_entry(dated_at, coa_code, debit_tmt, credit_tmt, debit_usd, "
            "credit_usd, source_table, "
            "source_id, memo) VALUES('2026-01-05',?,?,?,?,?,?,?,'t')",
            coa, d, c, du, cu, src, id);
    }
    // Keeps the rule names in report order and with repeats, so comparing the whole vector also
    // shows that a rule was reported exactly once.
    std::vector<std::string> rules() {
        auto db = storage::connect(path);
        std::vector<std::string> out;
        for (const auto& v : money::check_books(db))
            out.push_back(v.rule);
        return out;
    }
};

}  // namespace

TEST_F(Books, SoundLedgerHasNoViolations) {
    {
        // The inner braces end this connection before rules() opens its own.
        auto db = storage::connect(path);
        // OR IGNORE lets the setup work whether or not the chart already holds these codes.
        db.run(
            "INSERT OR IGNORE INTO coa(code, name, type) "
            "VALUES('6200','Rent','Expense'),('4000','Sales','Income')");
    }
    // The empty ledger is checked first, so a violation seen after the two rows can only come from
    // them.
    EXPECT_TRUE(rules().empty());
    // Both rows belong to sale 1 and agree in each currency: 100 against 100 in the base, 5
    // against 5 in the secondary.
    row("sale", 1, "6200", 100, 0, 5, 0);
    row("sale", 1, "4000", 0, 100, 0, 5);
    EXPECT_TRUE(rules().empty());
}

TEST_F(Books, EachBrokenInvariantIsReported) {
    {
        auto db = storage::connect(path);
        db.run(
            "INSERT OR IGNORE INTO coa(code, name, type) "
            "VALUES('6200','Rent','Expense'),('4000','Sales','Income')");
    }
    // The source, account and four amounts go to row() unchanged; rule is the name that has to
    // appear among the results.
    struct Case {
        const char* src;
        const char* debit_coa;
        double d, c, du, cu;
        const char* rule;
    } cases[] = {
        {"sale", "6200", 100, 0, 5, 0, "unbalanced"},        // no credit side
        {"sale", "6200", 50, 50, 0, 0, "row_sides"},         // both sides on one row
        {"sale", "6200", 0, 0, 0, 0, "row_sides"},           // neither side
        {"sale", "6200", -10, 0, 0, 0, "row_sides"},         // a negative amount
        {"sale", "6200", 10, 0, 0, 0.5, "row_sides"},        // sides differ between currencies
        {"sale", "8888", 10, 0, 1, 0, "unknown_account"},    // not in the chart
        {"receipt", "6200", 10, 0, 1, 0, "unknown_source"},  // not a document that posts
    };
    // The first case uses 101 and each later one the next number, so no two cases write to the
    // same document.
    int id = 100;
    for (const auto& c : cases) {
        ++id;
        row(c.src, id, c.debit_coa, c.d, c.c, c.du, c.cu);
        auto found = rules();
        // Only the presence of the rule is checked, because a row can be wrong in more than one
        // way: the 8888 row also has a debit of 10 with no credit to match it.
        EXPECT_NE(std::find(found.begin(), found.end(), c.rule), found.end()) << c.rule;
        auto db = storage::connect(path);
        // A row left behind could satisfy the next case in its place, and the exact comparison
        // after the loop needs a ledger holding nothing but its own two rows.
        db.run("DELETE FROM gl_entry");
    }
    // Balanced in the base currency only: still unbalanced.
    row("sale", 7, "6200", 100, 0, 5, 0);
    row("sale", 7, "4000", 0, 100, 0, 4);
    // The base sides agree at 100 while the secondary ones are 5 and 4, so each currency has to
    // balance by itself. Comparing the whole list also proves that the document is reported once
    // and that no other rule fires.
    EXPECT_EQ(rules(), std::vector<std::string>{"unbalanced"});
}

// The general ledger stays empty throughout this test. Each case adds one row to a subledger or
// document table, so whatever amount it carries has no ledger entry behind it.
TEST_F(Books, SubledgersMustAgreeWithTheirAccounts) {
    {
        auto db = storage::connect(path);
        // The cases refer to an item, a warehouse, a money account and a party by the literal id
        // 1, so these tables need their rows before the loop starts.
        db.exec(
            "INSERT OR IGNORE INTO coa(code, name, type) "
            "VALUES('1000','Cash','Asset'),('1300','Inventory','Asset'),"
            "('9999','Suspense','Equity'),('2300','Consumed','Liability');"
            "INSERT OR IGNORE INTO store(code, name) VALUES('MAIN','Main');"
            "INSERT INTO warehouse(code, name) VALUES('W','W');"
            "INSERT INTO item(code, name, uom) VALUES('A','A','pcs');"
            "INSERT INTO account(code, name, kind, currency) VALUES('CASH','Cash','cash','TMT');"
            "INSERT INTO party(code, type, name) VALUES('C-1','C','Cust');");
    }
    // Reference rows alone must raise nothing, otherwise a case could pass on a violation that was
    // there before it.
    EXPECT_TRUE(rules().empty());
    // Examples of the mismatch: a lot of 5 at 2 is worth 10 while account 1300 stands at 0, and a
    // placeholder lot of -2 at 3 leaves 6 that 2300 does not show. The party row debits 10 but
    // claims a running balance of 7. Of the two document numbers, one ends in a single digit and
    // the other carries the 6th for a document dated the 5th. The amount 1e-320 is still greater
    // than zero as a double, and the same payment has to raise two rules, so it is listed twice.
    struct Case {
        const char* setup;
        const char* rule;
    } cases[] = {
        {"INSERT INTO lot(item_id, warehouse_id, qty_received, qty_remaining, unit_cost_tmt, "
         "unit_cost_usd, received_at)"
         " VALUES(1,1,5,5,2,2,'2026-01-05')",
         "inventory_vs_lots"},
        {"INSERT INTO lot(item_id, warehouse_id, qty_received, qty_remaining, unit_cost_tmt, "
         "unit_cost_usd, received_at, "
         "is_backorder) VALUES(1,1,0,-2,3,3,'2026-01-05',1)",
         "backorder_vs_ledger"},
        {"INSERT INTO cash_move(account_id, direction, amount_tmt, source_table, source_id, "
         "dated_at)"
         " VALUES(1,'in',10,'payment',1,'2026-01-05')",
         "cash_vs_ledger"},
        {"INSERT INTO cash_move(account_id, direction, amount_tmt, source_table, source_id, "
         "dated_at)"
         " VALUES(1,'in',-10,'payment',1,'2026-01-05')",
         "cash_move_shape"},
        {"INSERT INTO ledger(party_id, dated_at, source_table, source_id, debit_tmt, credit_tmt, "
         "balance_tmt)"
         " VALUES(1,'2026-01-05','sale',1,10,0,7)",
         "party_running_balance"},
        {"INSERT INTO purchase(doc_no, supplier_id, doc_date, total_tmt, status) "
         "VALUES('P-20260105-1','1','2026-01-05',0,'posted')",
         "doc_number"},
        {"INSERT INTO purchase(doc_no, supplier_id, doc_date, total_tmt, status) "
         "VALUES('P-20260106-0001','1','2026-01-05',0,'posted')",
         "doc_number"},
        {"INSERT INTO purchase(doc_no, supplier_id, doc_date, total_tmt, paid_tmt, status) "
         "VALUES('P-20260105-0001',1,'2026-01-05',10,0,'posted')",
         "purchase_ledger"},
        // A payment the ledger never posted: too small for the reconciliations to see, or
        // of a real amount whose pair is missing.
        {"INSERT INTO payment(doc_no, party_id, account_id, direction, kind, doc_date, "
         "amount_tmt, method, status) VALUES('PAY-20260105-0001',1,1,'in','bill','2026-01-05',"
         "1e-320,'cash','posted')",
         "payment_unposted"},
        {"INSERT INTO payment(doc_no, party_id, account_id, direction, kind, doc_date, "
         "amount_tmt, method, status) VALUES('PAY-20260105-0001',1,1,'in','bill','2026-01-05',"
         "1e-320,'cash','posted')",
         "payment_shape"},
        {"INSERT INTO payment(doc_no, party_id, account_id, direction, kind, doc_date, "
         "amount_tmt, method, status) VALUES('PAY-20260105-0001',1,1,'in','bill','2026-01-05',"
         "10,'cash','posted')",
         "payment_unposted"},
    };
    for (const auto& c : cases) {
        {
            auto db = storage::connect(path);
            db.exec(c.setup);
        }
        auto found = rules();
        EXPECT_NE(std::find(found.begin(), found.end(), c.rule), found.end()) << c.rule;
        auto db = storage::connect(path);
        // Empties all five tables that the cases write to, whichever one was used. A new case that
        // writes to another table must add it here, or its row will stay for the cases after it.
        db.exec(
            "DELETE FROM lot; DELETE FROM cash_move; DELETE FROM ledger; DELETE FROM purchase; "
            "DELETE FROM payment;");
    }
}

// Runs the built server binary as a child process, which covers the exit code and the printed text
// as well as the checker.
TEST_F(Books, CommandLineReportsAndExitsNonZero) {
    const std::string bin = std::string(QM_BINARY_DIR) + "/quillmar-server";
    const std::string out = dir.file("out.txt");
    auto run = [&] {
        // The single quotes keep a path with spaces in one piece. Placing 2>&1 after the file
        // redirect sends error output to the same file, so a failed run can show its message in
        // the assertion.
        int rc = std::system((bin + " --check-books '" + path + "' > '" + out + "' 2>&1").c_str());
        std::ifstream in(out);
        // std::system returns a wait status, not the exit code: a child that exits with 1
        // typically gives 256, from which WEXITSTATUS takes the 1.
        return std::make_pair(WEXITSTATUS(rc),
                              std::string((std::istreambuf_iterator<char>(in)), {}));
    };
    auto [ok_rc, ok_text] = run();
    EXPECT_EQ(ok_rc, 0) << ok_text;
    EXPECT_NE(ok_text.find("no violations"), std::string::npos);
    // One row breaks two rules: 8888 is not in the chart, and the debit of 100 has no credit. The
    // report has to list both, and to name the document as well as the rule.
    row("sale", 1, "8888", 100, 0, 5, 0);
    auto [bad_rc, bad_text] = run();
    EXPECT_EQ(bad_rc, 1);
    EXPECT_NE(bad_text.find("unbalanced: sale #1"), std::string::npos) << bad_text;
    EXPECT_NE(bad_text.find("unknown_account"), std::string::npos);
}

namespace {

// A shop with every payroll document, whose books the cases below break on purpose.
struct PayrollBooks : test::PaymentsTest {
    // Replaces the base fixture's TearDown, so nothing from it runs after the test; the test
    // itself checks the books before the first case and after the last.
    void TearDown() override {}
    // Reads through the fixture's own connection, the one that holds the open savepoint, so the
    // checker sees damage that was never committed.
    std::vector<std::string> found() {
        std::vector<std::string> out;
        for (const auto& v : money::check_books(c()))
            out.push_back(v.rule);
        return out;
    }
};

}  // namespace

TEST_F(PayrollBooks, EachPayrollInvariantIsReported) {
    fund(cash, 1000);
    const int64_t e = employee("Ayna");
    const auto adv = advance(e, 300, "2026-03-05");
    // The salary of 500 settles 200 of the 300 advanced, so 100 of the advance stays open.
    const auto sal = salary(e, 500, 200, "2026-03-31");
    const auto bon = bonus(e, 20, "2026-03-31");
    const auto rent = expense("6200", 100, "2026-03-02", "Rent");
    // Stops the test if the setup is already unsound, since the cases would then prove nothing.
    ASSERT_EQ(test::books_problems(c()), std::vector<std::string>{});
    const std::string s = std::to_string(sal.id), b = std::to_string(bon.id),
                      r = std::to_string(rent.id), a = std::to_string(adv.id);
    // The statement is an owning string because most cases splice in a document id, and a plain
    // pointer into such a temporary would dangle. The edits that only change an account code keep
    // debits equal to credits, so the balance rule cannot notice them and the payroll rules must.
    // Setting the settled advance to 400 against 300 advanced takes the employee to -100. A cash
    // move of 500 for the salary ignores the 200 that was settled without money.
    struct Case {
        std::string corrupt;
        const char* rule;
    } cases[] = {
        // 1250 moved by something that is no advance or salary.
        {"INSERT INTO gl_entry(dated_at, coa_code, debit_tmt, credit_tmt, debit_usd, credit_usd, "
         "source_table, source_id, memo) VALUES('2026-03-05', '1250', 10, 0, 10, 0, 'journal', 1, "
         "'x'), ('2026-03-05', '9999', 0, 10, 0, 10, 'journal', 1, 'x')",
         "advances_vs_employees"},
        {"DELETE FROM cash_move WHERE source_table = 'payment' AND source_id = " + s,
         "payroll_money"},
        {"UPDATE cash_move SET amount_tmt = 500 WHERE source_table = 'payment' AND source_id = " +
             s,
         "payroll_money"},
        {"UPDATE gl_entry SET coa_code = '6200' WHERE source_table = 'payment' AND source_id = " +
             b + " AND coa_code = '6150'",
         "payroll_ledger"},
        {"UPDATE gl_entry SET coa_code = '9999' WHERE source_table = 'payment' AND source_id = " +
             s + " AND coa_code = '1250'",
         "payroll_ledger"},
        {"UPDATE gl_entry SET coa_code = '6300' WHERE source_table = 'payment' AND source_id = " +
             r + " AND coa_code = '6200'",
         "payroll_ledger"},
        {"UPDATE payment SET coa_code = '1300' WHERE id = " + r, "expense_account"},
        {"UPDATE payment SET coa_code = '5100' WHERE id = " + r, "expense_account"},
        {"UPDATE payment SET settled_advance_tmt = 400 WHERE id = " + s,
         "employee_advance_negative"},
        {"UPDATE payment SET settled_advance_tmt = 5 WHERE id = " + b, "payroll_shape"},
        {"UPDATE payment SET status = 'reversed' WHERE id = " + r, "payment_void"},
        {"UPDATE payment SET status = 'reversed' WHERE id = " + a, "payment_void"},
    };
    for (const auto& k : cases) {
        c().exec("SAVEPOINT corrupt");
        c().exec(k.corrupt);
        const auto rules = found();
        EXPECT_NE(std::find(rules.begin(), rules.end(), k.rule), rules.end())
            << k.rule << " after " << k.corrupt;
        // ROLLBACK TO undoes the changes but leaves the savepoint open, so RELEASE has to follow
        // before the next case opens one of the same name.
        c().exec("ROLLBACK TO corrupt; RELEASE corrupt");
    }
    // Damage that outlived its rollback would show here.
    EXPECT_EQ(test::books_problems(c()), std::vector<std::string>{});
}

// A posted count's rows and pairs against each other: a sound count (a shortage of 3 drawn
// at 2 and a surplus of 1 at 4), then each rule broken by one corrupted row.
TEST(BooksCounts, EachCountRuleFires) {
    // The figures have to agree across all the tables. The lots hold 7 at 2 and 1 at 4, which is
    // 18, and account 1300 holds 20 - 6 + 4, also 18. The lines carry -6 and 4, matching the
    // header's shortage of 6 and surplus of 4, and each allocation repeats its line's variance and
    // cost. Changing one number here means changing the others with it.
    const char* sound = R"sql(
        INSERT INTO item(code, name, uom) VALUES('TEA', 'Tea', 'pcs'), ('CAKE', 'Cake', 'pcs');
        INSERT INTO lot(id, item_id, warehouse_id, qty_received, qty_remaining, unit_cost_tmt,
            unit_cost_usd, received_at) VALUES
            (1, (SELECT id FROM item WHERE code = 'TEA'), 1, 10, 7, 2, 2, '2026-01-01'),
            (2, (SELECT id FROM item WHERE code = 'CAKE'), 1, 1, 1, 4, 4, '2026-01-05');
        INSERT INTO gl_entry(dated_at, coa_code, debit_tmt, credit_tmt, debit_usd, credit_usd,
            source_table, source_id, memo) VALUES
            ('2026-01-01', '1300', 20, 0, 20, 0, 'purchase', 1, 'r'),
            ('2026-01-01', '9999', 0, 20, 0, 20, 'purchase', 1, 'r'),
            ('2026-01-05', '5100', 6, 0, 6, 0, 'stock_count', 1, 'SC-20260105-0001 stock shortage'),
            ('2026-01-05', '1300', 0, 6, 0, 6, 'stock_count', 1, 'SC-20260105-0001 stock shortage'),
            ('2026-01-05', '1300', 4, 0, 4, 0, 'stock_count', 1, 'SC-20260105-0001 stock surplus'),
            ('2026-01-05', '5100', 0, 4, 0, 4, 'stock_count', 1, 'SC-20260105-0001 stock surplus');
        INSERT INTO stock_count(id, doc_no, warehouse_id, doc_date, status, shrink_tmt, surplus_tmt)
            VALUES(1, 'SC-20260105-0001', 1, '2026-01-05', 'posted', 6, 4);
        INSERT INTO stock_count_line(id, count_id, item_id, book_qty, counted_qty, variance,
            unit_cost_tmt, unit_cost_usd, value_tmt) VALUES
            (1, 1, (SELECT id FROM item WHERE code = 'TEA'), 10, 7, -3, 2, 2, -6),
            (2, 1, (SELECT id FROM item WHERE code = 'CAKE'), 0, 1, 1, 4, 4, 4);
        INSERT INTO stock_count_alloc(count_line_id, lot_id, qty_delta, unit_cost_tmt,
            unit_cost_usd) VALUES(1, 1, -3, 2, 2), (2, 2, 1, 4, 4);
    )sql";
    // Builds a new shop for every call, so a corruption needs no undo and cannot reach another
    // case.
    auto rules_after = [&](const char* corrupt) {
        test::ShopDb shop;
        auto db = shop.connect();
        db.exec(sound);
        db.exec(corrupt);
        std::set<std::string> out;
        // Joins rule and detail so that a failed comparison prints what was found;
        // inventory_vs_lots is kept as a bare name. The set drops repeats and makes the order
        // irrelevant.
        for (const auto& v : money::check_books(db))
            out.insert(v.rule + (v.rule == "inventory_vs_lots" ? "" : ": " + v.detail));
        return out;
    };
    EXPECT_EQ(rules_after(""), std::set<std::string>{});
    // The corruptions move one figure away from its partners: a header of 5 against 6 posted, a
    // line of -5 against a header of 6, an allocation of -4 or 0.5 against variances of -3 and 1.
    // The change to draft is listed twice because it has to raise two different rules.
    struct Case {
        const char* corrupt;
        const char* rule;
    } cases[] = {
        {"UPDATE stock_count SET shrink_tmt = 5", "count_ledger"},
        {"UPDATE gl_entry SET coa_code = '6900' WHERE source_table = 'stock_count' AND "
         "coa_code = '5100'",
         "count_ledger"},
        {"DELETE FROM gl_entry WHERE source_table = 'stock_count' AND memo LIKE '%surplus'",
         "count_ledger"},
        {"UPDATE stock_count_line SET value_tmt = -5 WHERE id = 1", "count_total"},
        {"UPDATE stock_count_alloc SET qty_delta = -4 WHERE count_line_id = 1", "count_alloc"},
        {"UPDATE stock_count_alloc SET unit_cost_tmt = 3 WHERE count_line_id = 1", "count_alloc"},
        {"UPDATE stock_count_alloc SET qty_delta = 0.5 WHERE count_line_id = 2", "count_alloc"},
        {"UPDATE stock_count_line SET variance = 0 WHERE id = 2", "count_alloc"},
        {"UPDATE stock_count SET status = 'reversed'", "count_unposted_pairs"},
        {"UPDATE stock_count SET status = 'draft'", "count_unposted_pairs"},
        {"UPDATE stock_count SET status = 'draft'", "count_draft_moved"},
    };
    for (const auto& k : cases) {
        const auto found = rules_after(k.corrupt);
        // The strings read "rule: detail", so equality would not match; rfind from position 0 can
        // only match at the start, which makes it a prefix test.
        EXPECT_TRUE(std::any_of(found.begin(), found.end(),
                                [&](const std::string& r) { return r.rfind(k.rule, 0) == 0; }))
            << k.corrupt << " should break " << k.rule;
    }
}

namespace {

// Arranged like PayrollBooks: TearDown does nothing, and found() uses the connection that carries
// the uncommitted corruption.
struct EquityBooks : test::PaymentsTest {
    void TearDown() override {}
    std::vector<std::string> found() {
        std::vector<std::string> out;
        for (const auto& v : money::check_books(c()))
            out.push_back(v.rule);
        return out;
    }
};

}  // namespace

// An injection split 60/40 at 20, a dividend and a voided one, then each rule broken once.
TEST_F(EquityBooks, EachCapitalAndDividendInvariantIsReported) {
    // The rate takes effect on 1 March, before both document dates, so it applies to them: at 20
    // base units each, the 1000 injected below is 50 in the secondary currency.
    in_tx([&] { ASSERT_TRUE(money::enable_secondary_in_tx(c(), user, "USD", 20, "2026-03-01")); });
    // The three lists run in parallel as codes, names and percentages, so A has 60 and B has 40.
    money::save_split_tx(c(), user, {{"A", "B"}, {"Aylar", "Batyr"}, {"60", "40"}});
    money::NewInjection in;
    in.account_id = cash;
    in.amount = 1000;
    in.doc_date = "2026-03-05";
    const auto inj = money::inject_capital_tx(c(), user, in);
    money::NewDividend d;
    d.shareholder_code = "A";
    d.account_id = cash;
    d.amount_tmt = 300;
    d.doc_date = "2026-03-06";
    const auto div = money::pay_dividend_tx(c(), user, d);
    // Paying the same input twice makes two documents. The first stays posted for the dividend
    // cases; the second is voided next, and the last case gives it a cash move that a voided
    // payment must not have.
    const auto gone = money::pay_dividend_tx(c(), user, d);
    money::delete_payment_tx(c(), gone.id, user, true);
    ASSERT_EQ(test::books_problems(c()), std::vector<std::string>{});
    const std::string m = std::to_string(inj.cash_move_id), p = std::to_string(div.id),
                      v = std::to_string(gone.id);
    // The edit of credit_usd to 900 appears twice because it must break both the comparison with
    // the shareholders and the one with the split. The dividend cases set its cash move to 200 or
    // its document to 250 while the other records still say 300.
    struct Case {
        std::string corrupt;
        const char* rule;
    } cases[] = {
        {"UPDATE shareholder SET capital_invested = capital_invested + 1 WHERE code = 'A'",
         "capital_vs_shareholders"},
        // The secondary column of 3000 moved as a rate-dependent re-post would move it.
        {"UPDATE gl_entry SET credit_usd = 900 WHERE source_table = 'capital' AND credit_usd > 0",
         "capital_vs_shareholders"},
        {"UPDATE gl_entry SET credit_usd = 900 WHERE source_table = 'capital' AND credit_usd > 0",
         "capital_split"},
        {"UPDATE capital_split SET amount_tmt = amount_tmt + 5 WHERE shareholder_code = 'B'",
         "capital_split"},
        {"UPDATE capital_split SET amount_usd = amount_usd - 5 WHERE shareholder_code = 'B'",
         "capital_split"},
        {"DELETE FROM gl_entry WHERE source_table = 'capital'", "capital_pair"},
        {"DELETE FROM cash_move WHERE id = " + m, "capital_pair"},
        {"UPDATE gl_entry SET coa_code = '9999' WHERE source_table = 'payment' AND source_id = " +
             p + " AND coa_code = '3100'",
         "dividend_pair"},
        {"UPDATE cash_move SET amount_tmt = 200 WHERE source_table = 'payment' AND source_id = " +
             p,
         "dividend_pair"},
        {"UPDATE payment SET amount_tmt = 250 WHERE id = " + p, "dividend_pair"},
        {"INSERT INTO cash_move(account_id, direction, amount_tmt, source_table, source_id, "
         "dated_at, notes) VALUES(" +
             std::to_string(cash) + ", 'out', 300, 'payment', " + v + ", '2026-03-06', 'x')",
         "payment_void"},
    };
    for (const auto& k : cases) {
        c().exec("SAVEPOINT corrupt");
        c().exec(k.corrupt);
        const auto rules = found();
        EXPECT_NE(std::find(rules.begin(), rules.end(), k.rule), rules.end())
            << k.rule << " after " << k.corrupt;
        // Undoes the case and closes its savepoint, so each corruption starts from the same sound
        // books.
        c().exec("ROLLBACK TO corrupt; RELEASE corrupt");
    }
    EXPECT_EQ(test::books_problems(c()), std::vector<std::string>{});
}

namespace {

// Journal entries on a provisioned shop: money in, an expense paid from the till, and a
// voided entry.
struct JournalBooks : test::ShopTest {
    // These initialisers run during construction, before SetUp, so the ids are ready for the
    // entries posted there.
    int64_t cash = id_of("account", "CASH"), bank = id_of("account", "BANK");
    int64_t paid = 0, voided = 0;
    void SetUp() override {
        // Posts one entry in a transaction of its own and returns its id. A line holds account
        // code, debit and credit, and those on 1000 also name the money account that moves.
        auto post = [&](std::vector<money::JournalLineInput> lines) {
            return in_tx([&] {
                       return money::create_journal_tx(c(), 1, {"2026-05-04", "t", lines});
                   })
                .id;
        };
        // Money comes in first: the till gets 100, and the next entry takes 30 from it.
        post({{"1000", 100, 0, cash}, {"9999", 0, 100}});
        paid = post({{"6900", 30, 0}, {"1000", 0, 30, cash}});
        voided = post({{"6900", 5, 0}, {"1000", 0, 5, cash}});
        // The id of the voided entry is kept so that a case can attach ledger rows to it.
        in_tx([&] { money::delete_journal_in_tx(c(), voided, 1); });
    }
    // Uses the fixture's connection, and so sees what an open WriteTx on it has changed.
    std::vector<std::string> rules() {
        std::vector<std::string> out;
        for (const auto& v : money::check_books(c()))
            out.push_back(v.rule);
        return out;
    }
};

}  // namespace

TEST_F(JournalBooks, EachBrokenJournalRuleIsReported) {
    EXPECT_EQ(rules(), std::vector<std::string>{});
    const std::string p = std::to_string(paid), v = std::to_string(voided);
    // Both gl_entry and cash_move identify their document by these two columns, so one filter
    // serves for either. It ends without a semicolon so that a case can add a further AND.
    const std::string paid_money = " WHERE source_table = 'journal' AND source_id = " + p;
    // The sound entry debits 6900 by 30 and pays 30 out of CASH. The money cases change one part
    // of that move at a time: 29 for the amount, in for the direction, BANK for the account, or an
    // extra move of 1. The last case deletes the lines before their entry and leaves the ledger
    // rows and the cash move without an owner.
    struct Case {
        std::string corrupt;
        const char* rule;
    } cases[] = {
        // The pair moved to another account: balanced, but not the entry's lines.
        {"UPDATE gl_entry SET coa_code = '6800'" + paid_money + " AND coa_code = '6900'",
         "journal_pairs"},
        {"UPDATE journal_line SET debit_tmt = 31 WHERE journal_id = " + p +
             " AND coa_code = '6900'",
         "journal_pairs"},
        {"UPDATE cash_move SET amount_tmt = 29" + paid_money, "journal_money"},
        {"UPDATE cash_move SET direction = 'in'" + paid_money, "journal_money"},
        {"UPDATE cash_move SET account_id = " + std::to_string(bank) + paid_money, "journal_money"},
        {"DELETE FROM cash_move" + paid_money, "journal_money"},
        {"INSERT INTO cash_move(account_id, direction, amount_tmt, source_table, source_id, "
         "dated_at) VALUES(" +
             std::to_string(cash) + ", 'in', 1, 'journal', " + p + ", '2026-05-04')",
         "journal_money"},
        {"UPDATE journal_line SET account_id = NULL WHERE journal_id = " + p +
             " AND coa_code = '1000'",
         "journal_money"},
        {"UPDATE journal_line SET coa_code = '2300' WHERE journal_id = " + p +
             " AND coa_code = '6900'",
         "journal_control"},
        {"UPDATE journal_entry SET status = 'reversed' WHERE id = " + p, "journal_void"},
        {"INSERT INTO gl_entry(dated_at, coa_code, debit_tmt, credit_tmt, debit_usd, credit_usd, "
         "source_table, source_id) VALUES('2026-05-04', '6900', 5, 0, 5, 0, 'journal', " +
             v + "), ('2026-05-04', '9999', 0, 5, 0, 5, 'journal', " + v + ")",
         "journal_void"},
        {"DELETE FROM journal_line WHERE journal_id = " + p +
             "; DELETE FROM journal_entry WHERE id = " + p,
         "journal_stray"},
    };
    for (const auto& k : cases) {
        storage::WriteTx tx(c());  // never committed: each case starts from sound books
        c().exec(k.corrupt);
        const auto found = rules();
        EXPECT_NE(std::find(found.begin(), found.end(), k.rule), found.end())
            << k.rule << " after " << k.corrupt;
    }
    // Confirms that leaving each WriteTx uncommitted really restored the books.
    EXPECT_EQ(rules(), std::vector<std::string>{});
}
