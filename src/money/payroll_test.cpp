// Expenses, salaries, advances and bonuses: what each takes from the till and posts, the
// settlement of advances by salaries, the expense account rules (cost-of-goods accounts
// and anything that is not an active expense account refused), the salary and bonus
// accounts turning an expense into those documents, the shared cost centre, the void and
// its guard, the refusals of bad input, the replay that a rebuild uses, and the pages.
#include "money/payroll.h"

#include <gtest/gtest.h>

#include <limits>

#include "access/stores.h"
#include "books.h"
#include "money/accounts.h"
#include "money/chart.h"
#include "money/employees.h"
#include "money/ledger.h"
#include "money/payments.h"
#include "payment_shop.h"
#include "property_walk.h"
#include "refusal.h"
#include "site.h"
#include "storage/settings.h"
#include "util/errors.h"

using namespace qm;

namespace {

// A NaN compares false with every number, so a range check written as a plain comparison can let
// it through. Infinity passes a test for being above zero. Both are fed to the amount checks below
// for that reason.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

using Payroll = test::PaymentsTest;

// Each pair is stored as a debit row and a credit row, so filtering on the debit side gives one
// memo per pair, in posting order.
std::string memos(test::PaymentsTest& t, int64_t id) {
    return t.rows("SELECT memo FROM gl_entry WHERE source_table = 'payment' AND source_id = " +
                  std::to_string(id) + " AND debit_tmt > 0 ORDER BY id");
}

// Follows one employee through an advance, the salary that settles it and a bonus. It checks that
// the payment row, the ledger pairs, the till movement and the advance balance agree after the
// salary.
TEST_F(Payroll, ASalarySettlingAnAdvanceTakesOnlyItsCashPartFromTheTill) {
    const int64_t ayna = employee("Ayna Berdiyeva", 1000);
    fund(cash, 2000);
    const auto adv = advance(ayna, 300, "2026-03-05");
    EXPECT_EQ(adv.doc_no, "ADV-20260305-0001");
    // Pairs read as debit>credit|amount, in posting order. An advance is money owed back, so it
    // debits 1250 and touches no expense account yet.
    EXPECT_EQ(pairs("payment", adv.id), "1250>1000|300.00|\n");
    EXPECT_EQ(memos(*this, adv.id), "ADV-20260305-0001 advance to Ayna Berdiyeva|\n");
    EXPECT_EQ(money::employee_advance_balance(c(), ayna), 300);

    // The arguments are the gross salary and the part of it that settles the advance: 1000 gross
    // less 300 settled leaves 700 to pay in cash.
    const auto sal = salary(ayna, 1000, 300, "2026-03-31");
    EXPECT_EQ(sal.doc_no, "SAL-20260331-0001");
    EXPECT_EQ(sal.kind, "salary");
    // Both pairs debit 6100, so the expense is the full 1000 although 700 leaves the till. The
    // cash pair comes first, and the expected strings depend on that order.
    EXPECT_EQ(pairs("payment", sal.id), "6100>1000|700.00|\n6100>1250|300.00|\n");
    EXPECT_EQ(memos(*this, sal.id),
              "SAL-20260331-0001 Ayna Berdiyeva cash|\n"
              "SAL-20260331-0001 Ayna Berdiyeva settle advance|\n");
    // The payment row keeps the gross amount and the settled part side by side. The cash paid is
    // their difference, so a reader who takes amount_tmt for the money that moved would be 300 too
    // high.
    EXPECT_EQ(rows("SELECT amount_tmt, settled_advance_tmt, coa_code, notes FROM payment "
                   "WHERE id = " +
                   std::to_string(sal.id)),
              "1000.0|300.0|6100|Salary Ayna Berdiyeva|\n");
    EXPECT_EQ(rows("SELECT direction, amount_tmt, notes FROM cash_move WHERE source_table = "
                   "'payment' AND source_id = " +
                   std::to_string(sal.id)),
              "out|700.0|SAL-20260331-0001|\n");
    EXPECT_EQ(money::employee_advance_balance(c(), ayna), 0);
    // The per-employee balance and the ledger account must come back to zero together: 300
    // advanced, 300 settled.
    EXPECT_EQ(gl(money::chart::kEmployeeAdvances), 0);
    // 2000 funded, less the 300 advance and the 700 cash part, leaves 1000. Taking the gross
    // salary would have left 700.
    EXPECT_EQ(money::account_balance(c(), cash), 1000);
    EXPECT_EQ(text("SELECT notes FROM audit WHERE action = 'salary'"), sal.doc_no);

    const auto bon = bonus(ayna, 50, "2026-03-31");
    EXPECT_EQ(pairs("payment", bon.id), "6150>1000|50.00|\n");
    EXPECT_EQ(memos(*this, bon.id), "BON-20260331-0001 bonus Ayna Berdiyeva|\n");
    // With no notes typed, the stored notes default to the kind and the name. The ledger memo is
    // built separately and starts with the document number.
    EXPECT_EQ(text("SELECT notes FROM payment WHERE id = " + std::to_string(bon.id)),
              "Bonus Ayna Berdiyeva");
}

// Only money that leaves is judged against the account: a salary settled whole needs none
// and moves none; its cash part must be covered.
TEST_F(Payroll, TheOverdraftRuleSeesOnlyTheCashPart) {
    const int64_t e = employee("Merdan");
    fund(cash, 400);
    // Leaves 100 in the till and 300 owed, the two figures the salaries below draw on.
    advance(e, 300, "2026-03-05");
    // 200 gross less 200 settled is zero cash, so no movement row may be written, not even one of
    // zero. The open advance drops from 300 to 100.
    const auto whole = salary(e, 200, 200, "2026-03-31");
    EXPECT_EQ(count("SELECT COUNT(*) FROM cash_move WHERE source_table = 'payment' AND "
                    "source_id = " +
                    std::to_string(whole.id)),
              0);
    EXPECT_EQ(pairs("payment", whole.id), "6100>1250|200.00|\n");
    EXPECT_NO_THROW(salary(e, 200, 100, "2026-03-31"));  // 100 left in the till, 100 paid
    // With the till at 0.00, the two amounts bracket the tolerance: 0.02 over the balance is
    // refused, while the 0.01 paid next goes through.
    EXPECT_TRUE(test::refuses(
        [&] { salary(e, 0.02, 0, "2026-03-31"); }, 400,
        "Cannot pay 0.02 TMT from Cash (CASH) — current balance is only 0.00 TMT. Receive money "
        "first or pick another account."));
    EXPECT_NO_THROW(salary(e, 0.01, 0, "2026-03-31"));  // a cent of slack, as every payment
}

// The settlement is checked against what this employee still owes, and the refusal names both
// figures: 300.00 asked against 250.00 open.
TEST_F(Payroll, SettlingMoreThanIsOwedIsRefusedWithTheBalance) {
    const int64_t e = employee("Merdan");
    fund(cash, 1000);
    advance(e, 250, "2026-03-05");
    EXPECT_TRUE(
        test::refuses([&] { salary(e, 1000, 300, "2026-03-31"); }, 400,
                      "Advance settlement 300.00 exceeds outstanding advance balance 250.00"));
    // The balance is kept per employee. Another person has 0.00 to settle even though Merdan still
    // owes 250.
    const int64_t other = employee("Other");
    EXPECT_TRUE(test::refuses([&] { salary(other, 100, 10, "2026-03-31"); }, 400,
                              "Advance settlement 10.00 exceeds outstanding advance balance 0.00"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM payment WHERE kind = 'salary'"), 0);
}

// The memo takes the party's name first, then the notes, then neither. Three expenses go through
// these cases in turn.
TEST_F(Payroll, AnExpensePostsToItsAccountWithTheMemoOfItsPartyOrNotes) {
    fund(cash, 1000);
    const int64_t landlord = party("Landlord", "S");
    money::NewExpense rent;
    rent.coa_code = "6200";
    rent.account_id = cash;
    rent.amount_tmt = 400;
    rent.party_id = landlord;
    rent.doc_date = "2026-03-01";
    // The spaces around the reference are deliberate: the stored row must read INV-7, so the save
    // trims it.
    rent.ref = "  INV-7 ";
    rent.notes = "March rent";
    const auto r = money::save_expense_tx(c(), rent, user);
    EXPECT_EQ(r.doc_no, "EXP-20260301-0001");
    EXPECT_EQ(r.kind, "expense");
    EXPECT_EQ(pairs("payment", r.id), "6200>1000|400.00|\n");
    // Both a party and notes are given, and the party wins the memo. The notes stay on the payment
    // row.
    EXPECT_EQ(memos(*this, r.id), "EXP-20260301-0001 expense Landlord|\n");
    EXPECT_EQ(rows("SELECT kind, direction, coa_code, party_id IS NOT NULL, ref, notes, method "
                   "FROM payment WHERE id = " +
                   std::to_string(r.id)),
              "expense|out|6200|1|INV-7|March rent|cash|\n");
    // The till movement of an expense carries the account code after the document number, whereas
    // a salary's movement carries the number alone.
    EXPECT_EQ(text("SELECT notes FROM cash_move WHERE source_table = 'payment'"),
              "EXP-20260301-0001 6200");
    EXPECT_EQ(text("SELECT notes FROM audit WHERE action = 'expense'"), r.doc_no);
    EXPECT_EQ(count("SELECT COUNT(*) FROM ledger"), 0) << "an expense is no party document";

    // The notes are trimmed and then cut to 40 characters for the memo, here in the middle of the
    // word "and".
    const auto long_notes = expense("6300", 25, "2026-03-02",
                                    "  Electricity for the whole of February and the cold room   ");
    EXPECT_EQ(memos(*this, long_notes.id),
              "EXP-20260302-0001 expense Electricity for the whole of February an|\n");
    // Neither party nor notes: the memo ends after the word expense, with no trailing space, and
    // the notes are stored as NULL rather than as an empty string. The number ends in 0002 because
    // it is the second expense of that date.
    const auto bare = expense("6900", 5, "2026-03-02");
    EXPECT_EQ(memos(*this, bare.id), "EXP-20260302-0002 expense|\n");
    EXPECT_EQ(text("SELECT notes FROM payment WHERE id = " + std::to_string(bare.id)), "<null>");
}

// The account decides the document: 6150 turns the expense into a bonus and 6100 into a salary,
// each with its own number series and kind. An employee is required because those documents are
// kept per person.
TEST_F(Payroll, TheSalaryAndBonusAccountsNeedAnEmployeeAndBecomeThoseDocuments) {
    fund(cash, 1000);
    const int64_t e = employee("Ayna");
    advance(e, 100, "2026-03-01");
    // This one struct is reused for three saves, so whatever is set stays set: the employee given
    // for the bonus also serves the salary further down.
    money::NewExpense x;
    x.coa_code = "6150";
    x.account_id = cash;
    x.amount_tmt = 40;
    x.doc_date = "2026-03-10";
    x.notes = "Holiday";
    EXPECT_TRUE(test::refuses(
        [&] { money::save_expense_tx(c(), x, user); }, 400,
        "Pick WHICH employee this salary/bonus is paid to — the dropdown appears when a "
        "salary/bonus account is selected."));
    x.employee_id = e;
    const auto b = money::save_expense_tx(c(), x, user);
    EXPECT_EQ(b.kind, "bonus");
    EXPECT_EQ(b.doc_no, "BON-20260310-0001");
    EXPECT_EQ(pairs("payment", b.id), "6150>1000|40.00|\n");
    // Notes typed on the expense form replace the default "Bonus" and name text.
    EXPECT_EQ(text("SELECT notes FROM payment WHERE id = " + std::to_string(b.id)), "Holiday");
    // The settlement travels through the expense form as well: 500 gross less 100 settled pays 400
    // in cash and closes the advance made above.
    x.coa_code = "6100";
    x.amount_tmt = 500;
    x.settle_advance_tmt = 100;
    x.notes = "";
    const auto s = money::save_expense_tx(c(), x, user);
    EXPECT_EQ(s.kind, "salary");
    EXPECT_EQ(pairs("payment", s.id), "6100>1000|400.00|\n6100>1250|100.00|\n");
    EXPECT_EQ(money::employee_advance_balance(c(), e), 0);
    // Neither save may leave a row of kind expense beside the salary or bonus, or the cost would
    // be counted twice.
    EXPECT_EQ(count("SELECT COUNT(*) FROM payment WHERE kind = 'expense'"), 0);
}

TEST_F(Payroll, ASharedExpenseBelongsToTheSharedCostCentre) {
    fund(cash, 100);
    // The save files its rows under another store and must put the connection's acting store back.
    // If the switch leaked, later documents on this connection would land in the shared centre.
    const auto acting = c().state().store_id;
    money::NewExpense x;
    x.coa_code = "6800";
    x.account_id = cash;
    x.amount_tmt = 12;
    x.doc_date = "2026-03-10";
    x.shared = true;
    const auto r = money::save_expense_tx(c(), x, user);
    // The lookup runs inside a transaction because the shared store row is made on first need. The
    // bad-input test further down finds none in a shop that had no shared expense.
    const int64_t shared = in_tx([&] { return access::shared_store_id(c()); });
    EXPECT_EQ(text("SELECT name FROM store WHERE id = " + std::to_string(shared)), "Shared / HQ");
    const std::string id = std::to_string(r.id);
    EXPECT_EQ(count("SELECT store_id FROM payment WHERE id = " + id), shared);
    // MIN folds the movements into one value so that the count helper can read it. Here count is a
    // way to fetch an integer, not a number of rows.
    EXPECT_EQ(
        count(
            "SELECT MIN(store_id) FROM cash_move WHERE source_table = 'payment' AND source_id = " +
            id),
        shared);
    // One pair is two rows, and both must carry the shared store. Split across stores, the debit
    // and the credit would leave each store's books out of balance.
    EXPECT_EQ(count("SELECT COUNT(*) FROM gl_entry WHERE source_table = 'payment' AND "
                    "source_id = " +
                    id + " AND store_id = " + std::to_string(shared)),
              2);
    EXPECT_EQ(c().state().store_id, acting) << "the acting store is restored";
    // An ordinary expense saved straight afterwards must not inherit the shared store.
    const auto own = expense("6800", 1, "2026-03-10");
    EXPECT_NE(count("SELECT store_id FROM payment WHERE id = " + std::to_string(own.id)), shared);
    // The save and the explicit lookup must find the same row instead of each adding a shared
    // store of its own.
    EXPECT_EQ(count("SELECT COUNT(*) FROM store WHERE is_shared = 1"), 1);
}

// Only an active account of type Expense takes an expense: booked to stock, receivables,
// payables, cash or equity it would move them without their subledgers.
TEST_F(Payroll, AnExpenseGoesOnlyToAnActiveOperatingExpenseAccount) {
    // The till covers each expense of 10 tried below, so a refusal has to come from the account
    // rule and not from the overdraft check.
    fund(cash, 100);
    // 6700 is switched off so that one case is refused for being inactive, as opposed to being of
    // the wrong type.
    c().run("UPDATE coa SET active = 0 WHERE code = '6700'");
    const std::string pick =
        " is not an active expense account — pick an operating-expense account.";
    // Three cost-of-goods accounts have messages of their own that say where such costs belong.
    // The other known accounts share one message, an unknown code is named back, and a code of
    // blanks counts as none chosen.
    const std::pair<const char*, std::string> cases[] = {
        {"5000", "Expenses cannot be coded to COGS (5000) — pick an operating-expense account."},
        {"5200",
         "5200 is direct cost of goods, owned by the integrations API (vendor bills) — pick an "
         "operating-expense account."},
        {"5100",
         "Inventory adjustments are posted by stock counts (Warehouse → Stock count), not manual "
         "expenses."},
        {"1300", "1300" + pick},
        {"1200", "1200" + pick},
        {"2000", "2000" + pick},
        {"1000", "1000" + pick},
        {"1250", "1250" + pick},
        {"4000", "4000" + pick},
        {"3100", "3100" + pick},
        {"6700", "6700" + pick},
        {"8888", "Unknown expense account 8888"},
        {"  ", "Pick an expense account"},
    };
    for (const auto& [coa, why] : cases)
        EXPECT_TRUE(test::refuses([&] { expense(coa, 10, "2026-03-10"); }, 400, why)) << coa;
    EXPECT_EQ(count("SELECT COUNT(*) FROM payment"), 0);
    EXPECT_EQ(money::account_balance(c(), cash), 100);
    EXPECT_NO_THROW(expense("6000", 10, "2026-03-10")) << "the parent is postable";
}

// A table of bad calls run against one fixed state. Each case breaks one rule and leaves the other
// fields valid, so the expected message shows which check stopped it.
TEST_F(Payroll, BadInputIsRefusedAndNothingIsWritten) {
    fund(cash, 100);
    const int64_t e = employee("Ayna");
    // 100 less this advance leaves 80 in the till and 20 owed. The expected texts and the closing
    // balance below rest on these two figures.
    advance(e, 20, "2026-03-01");
    // Inserted by SQL because the case needs an account that is already inactive. Its id must be
    // read before anything else is inserted on this connection.
    c().run(
        "INSERT INTO account(code, name, kind, currency, active) "
        "VALUES('OLD', 'Old till', 'cash', 'TMT', 0)");
    const int64_t old = c().last_insert_id();
    // The advance above is already a payment, so the final check compares with this count and not
    // with zero.
    const int64_t before = count("SELECT COUNT(*) FROM payment");
    // Each call is stored and run later, so the lock date set just before the loop applies to
    // every case.
    struct Case {
        const char* what;
        std::function<void()> call;
        int status;
        std::string detail;
    };
    // Builds a deferred save with valid defaults. The change runs last and can overwrite any
    // field. The inner lambda captures by copy because fn, amount and change are parameters that
    // no longer exist when the loop calls it.
    auto pay = [&](auto fn, double amount, auto change) {
        return [=, this] {
            money::EmployeePayment p;
            p.employee_id = e;
            p.account_id = cash;
            p.amount_tmt = amount;
            p.doc_date = "2026-03-10";
            change(p);
            fn(c(), p, user);
        };
    };
    auto same = [](money::EmployeePayment&) {};
    // The counterpart for expenses, with 6200 as an account that is accepted, so that the one
    // changed field causes the refusal.
    auto exp = [&](double amount, auto change) {
        return [=, this] {
            money::NewExpense x;
            x.coa_code = "6200";
            x.account_id = cash;
            x.amount_tmt = amount;
            x.doc_date = "2026-03-10";
            change(x);
            money::save_expense_tx(c(), x, user);
        };
    };
    auto plain = [](money::NewExpense&) {};
    const std::string positive = "Amount must be positive";
    std::vector<Case> cases;
    // Infinity and 1e-320 are both greater than zero, so a bare comparison with zero would accept
    // them. They must get the same refusal as zero and negative amounts.
    for (double bad : {0.0, -5.0, kNaN, kInf, -kInf, 1e-320}) {
        cases.push_back({"salary amount", pay(money::save_salary_tx, bad, same), 400, positive});
        cases.push_back({"advance amount", pay(money::save_advance_tx, bad, same), 400, positive});
        cases.push_back({"bonus amount", pay(money::save_bonus_tx, bad, same), 400, positive});
        cases.push_back({"expense amount", exp(bad, plain), 400, positive});
    }
    // The till holds 80, yet the expected message is about size: the upper limit is judged before
    // the balance.
    cases.push_back({"huge", pay(money::save_bonus_tx, 2e12, same), 400, "Amount is too large"});
    cases.push_back({"huge expense", exp(2e12, plain), 400, "Amount is too large"});
    // A negative settlement would raise the cash part above the salary: 50 less -1 is 51.
    cases.push_back({"negative settlement",
                     pay(money::save_salary_tx, 50, [](auto& p) { p.settle_advance_tmt = -1; }),
                     400, "Advance settlement can't be negative"});
    // 15 is below the open advance of 20 but above the salary of 10, so the limit set by the
    // salary is the one that must catch it. Otherwise the cash part would be negative.
    cases.push_back({"settlement above salary",
                     pay(money::save_salary_tx, 10, [](auto& p) { p.settle_advance_tmt = 15; }),
                     400, "Advance settlement can't exceed salary"});
    // The reverse of the case above: 20.01 fits within the salary of 50 but passes the advance of
    // 20.00 by a single cent.
    cases.push_back({"settlement above the advance",
                     pay(money::save_salary_tx, 50, [](auto& p) { p.settle_advance_tmt = 20.01; }),
                     400, "Advance settlement 20.01 exceeds outstanding advance balance 20.00"});
    // NaN is neither below zero nor above the salary or the advance, so the three range checks
    // would miss it. It needs a check of its own.
    cases.push_back({"NaN settlement",
                     pay(money::save_salary_tx, 50, [](auto& p) { p.settle_advance_tmt = kNaN; }),
                     400, "Advance settlement must be a number"});
    // The three employee saves have the same signature and must refuse the same bad references,
    // dates and methods, so one list of cases serves them all.
    for (auto fn : {money::save_salary_tx, money::save_advance_tx, money::save_bonus_tx}) {
        cases.push_back({"unknown employee", pay(fn, 5, [](auto& p) { p.employee_id = 999; }), 400,
                         "Employee not found"});
        cases.push_back({"unknown account", pay(fn, 5, [](auto& p) { p.account_id = 999; }), 400,
                         "Account not found"});
        // Captures by reference, unlike the neighbouring cases, to reach the local id. That is
        // valid because the loop runs while the test's locals are still alive.
        cases.push_back({"inactive account", pay(fn, 5, [&](auto& p) { p.account_id = old; }), 400,
                         "Cannot use a deactivated account"});
        // Well formed, but February has no 30th day: the check must know the calendar. The next
        // case is a real day written without its leading zeros.
        cases.push_back({"bad date", pay(fn, 5, [](auto& p) { p.doc_date = "2026-02-30"; }), 400,
                         "document date must be YYYY-MM-DD"});
        cases.push_back({"loose date", pay(fn, 5, [](auto& p) { p.doc_date = "2026-3-5"; }), 400,
                         "document date must be YYYY-MM-DD"});
        cases.push_back({"method", pay(fn, 5, [](auto& p) { p.method = "voucher"; }), 400,
                         "method must be cash, bank, card or credit"});
        // Dated on the lock date itself, which counts as closed. The status is 422 here, where the
        // other refusals give 400.
        cases.push_back({"locked", pay(fn, 5, [](auto& p) { p.doc_date = "2026-01-31"; }), 422,
                         "Books are closed through 2026-01-31 — documents dated on or before "
                         "that day can no longer be added or changed. An admin can move the "
                         "lock date in Settings → Company."});
    }
    cases.push_back({"expense unknown account", exp(5, [](auto& x) { x.account_id = 999; }), 400,
                     "Account not found"});
    cases.push_back({"expense inactive account", exp(5, [&](auto& x) { x.account_id = old; }), 400,
                     "Cannot use a deactivated account"});
    cases.push_back({"expense unknown party", exp(5, [](auto& x) { x.party_id = 999; }), 400,
                     "Party not found"});
    cases.push_back({"expense bad date", exp(5, [](auto& x) { x.doc_date = "31.03.2026"; }), 400,
                     "document date must be YYYY-MM-DD"});
    // 500 against the 80 left after the advance. The message quotes the balance, so changing the
    // setup amounts changes this text too.
    cases.push_back({"expense overdraft", exp(500, plain), 400,
                     "Cannot pay 500.00 TMT from Cash (CASH) — current balance is only 80.00 "
                     "TMT. Receive money first or pick another account."});
    cases.push_back({"expense locked", exp(5, [](auto& x) { x.doc_date = "2026-01-15"; }), 422,
                     "Books are closed through 2026-01-31 — documents dated on or before that "
                     "day can no longer be added or changed. An admin can move the lock date in "
                     "Settings → Company."});
    // An employee is given, so the demand to pick one is satisfied and the refusal has to come
    // from looking the employee up.
    cases.push_back({"salary via expense, unknown employee",
                     exp(5,
                         [](auto& x) {
                             x.coa_code = "6100";
                             x.employee_id = 999;
                         }),
                     400, "Employee not found"});
    // Set after the setup documents are saved. The cases that are not about the lock are dated
    // later than this day, so they reach the check they are meant for.
    storage::set_setting(c(), "books_locked_before", "2026-01-31");
    for (const auto& k : cases)
        EXPECT_TRUE(test::refuses(k.call, k.status, k.detail)) << k.what;
    storage::delete_setting(c(), "books_locked_before");
    // None of the refused calls may leave a payment, a change in the till or, below, a shared
    // store behind.
    EXPECT_EQ(count("SELECT COUNT(*) FROM payment"), before);
    EXPECT_EQ(money::account_balance(c(), cash), 80);
    EXPECT_EQ(count("SELECT COUNT(*) FROM store WHERE is_shared = 1"), 0);
}

// Walks one balance through a series of voids. An advance may be voided as long as the employee's
// balance stays at zero or above without it.
TEST_F(Payroll, TheVoidRemovesMoneyAndPairsAndGuardsSettledAdvances) {
    fund(cash, 1000);
    const int64_t e = employee("Ayna");
    const auto adv = advance(e, 300, "2026-03-05");
    // 300 advanced less 200 settled leaves 100 owed. Voiding the advance now would bring the
    // balance to minus 200, which is what the guard prevents.
    const auto sal = salary(e, 500, 200, "2026-03-31");
    const auto rent = expense("6200", 100, "2026-03-02");
    const auto bon = bonus(e, 20, "2026-03-31");
    const std::string settled =
        "This advance has already been (partly) settled on a salary run. Delete the settling "
        "salary payment(s) first, then delete the advance.";
    EXPECT_TRUE(
        test::refuses([&] { money::delete_payment_tx(c(), adv.id, user, true); }, 400, settled));
    // This variant runs within a transaction that the caller opens, hence the in_tx around it. It
    // must refuse just as the other entry point does.
    EXPECT_TRUE(test::refuses(
        [&] { in_tx([&] { money::delete_payment_in_tx(c(), adv.id, user); }); }, 400, settled))
        << "every void path keeps the guard";
    // A second advance covers what the salary took back: the first may go.
    const auto adv2 = advance(e, 250, "2026-03-06");
    // 300 + 250 - 200 is 350 owed, and without the first advance 50 remains, so the void is
    // allowed. The guard looks at the employee's total, not at which advance a salary settled.
    EXPECT_NO_THROW(money::delete_payment_tx(c(), adv.id, user, false));
    EXPECT_EQ(money::employee_advance_balance(c(), e), 50);
    // The same rule now protects the second advance: 50 owed less 250 would be minus 200.
    EXPECT_TRUE(
        test::refuses([&] { money::delete_payment_tx(c(), adv2.id, user, true); }, 400, settled));
    // A void deletes the ledger and till rows but keeps the payment row, marked reversed. Reports
    // that read the payment table must therefore look at the status.
    for (const auto& d : {sal, rent, bon}) {
        const auto gone = money::delete_payment_tx(c(), d.id, user, false);
        EXPECT_EQ(gone.kind, d.kind);
        const std::string id = std::to_string(d.id);
        EXPECT_EQ(count("SELECT COUNT(*) FROM gl_entry WHERE source_table = 'payment' AND "
                        "source_id = " +
                        id),
                  0);
        EXPECT_EQ(count("SELECT COUNT(*) FROM cash_move WHERE source_table = 'payment' AND "
                        "source_id = " +
                        id),
                  0);
        EXPECT_EQ(text("SELECT status FROM payment WHERE id = " + id), "reversed");
    }
    // 50 owed plus the 200 that the voided salary had settled. That covers the second advance
    // exactly, so it can be voided next.
    EXPECT_EQ(money::employee_advance_balance(c(), e), 250) << "the voided salary gives it back";
    EXPECT_NO_THROW(money::delete_payment_tx(c(), adv2.id, user, false));
    EXPECT_EQ(money::employee_advance_balance(c(), e), 0);
    EXPECT_EQ(money::account_balance(c(), cash), 1000);
    // The audit line names the kind, the number and the gross 500.00, not the 300 that was paid in
    // cash.
    EXPECT_EQ(text("SELECT notes FROM audit WHERE action = 'delete' AND row_id = " +
                   std::to_string(sal.id)),
              "salary " + sal.doc_no + " 500.00");
    // A second void is refused, and the message can still name the document because its row was
    // kept.
    EXPECT_TRUE(test::refuses([&] { money::delete_payment_tx(c(), rent.id, user, true); }, 400,
                              rent.doc_no + " is already voided."));
    // The order matters: the advance of 1 April is saved while the lock stands a day earlier, and
    // the lock is then moved onto its date. Set at once, it would have refused the advance itself.
    storage::set_setting(c(), "books_locked_before", "2026-03-31");
    const auto late = advance(e, 5, "2026-04-01");
    storage::set_setting(c(), "books_locked_before", "2026-04-01");
    EXPECT_EQ(test::refusal([&] { money::delete_payment_tx(c(), late.id, user, true); }).first,
              422);
    storage::delete_setting(c(), "books_locked_before");
}

// The pairs a rebuild posts from the stored rows are the live ones, row for row.
TEST_F(Payroll, TheReplayPostsWhatTheLivePostingPosted) {
    fund(cash, 1000);
    fund(bank, 1000);
    const int64_t e = employee("Ayna");
    // Charged to the shared store and paid from the bank, so the comparison also covers a document
    // whose store differs from the acting one.
    money::NewExpense shared;
    shared.coa_code = "6500";
    shared.account_id = bank;
    shared.amount_tmt = 33.3;
    shared.doc_date = "2026-03-03";
    shared.notes = "Accountant";
    shared.shared = true;
    // Holds each payroll kind, with the salary split into 379.50 cash and 120.50 settled. Elements
    // of a braced list are evaluated left to right, so the advance exists before the salary that
    // settles part of it.
    const std::vector<money::PayrollDoc> docs = {
        advance(e, 300, "2026-03-05"), salary(e, 500, 120.5, "2026-03-31", bank),
        bonus(e, 20, "2026-03-31"), expense("6200", 100, "2026-03-02", "Rent"),
        money::save_expense_tx(c(), shared, user)};
    // The id is left out because replayed rows get new ones, but the rows are sorted by it, so the
    // order of posting is compared as well.
    const std::string all =
        "SELECT dated_at, coa_code, debit_tmt, credit_tmt, debit_usd, credit_usd, memo, store_id "
        "FROM gl_entry WHERE source_table = 'payment' AND source_id = ";
    for (const auto& d : docs) {
        const std::string q = all + std::to_string(d.id) + " ORDER BY id";
        const std::string live = rows(q);
        // Without this, a document with no ledger rows would pass by comparing nothing with
        // nothing.
        ASSERT_FALSE(live.empty());
        // The old rows must go first, or the replay would add a second set beside them. One
        // transaction holds both steps, so a failed replay doesn't leave the document without its
        // pairs.
        in_tx([&] {
            money::clear_gl_for(c(), "payment", d.id);
            money::replay_payroll_payment_gl(c(), d.id);
        });
        EXPECT_EQ(rows(q), live) << d.doc_no;
    }
    // Not a payroll document: a bug of the caller.
    const auto cust = party("Buyer", "C");
    // A payment from a customer is in the same table but is not this function's to post. It throws
    // invalid_argument, not the refusal that a user's bad input gets.
    const auto bill = pay("in", cust, 5, "2026-03-05");
    EXPECT_THROW(in_tx([&] { money::replay_payroll_payment_gl(c(), bill.id); }),
                 std::invalid_argument);
}

}  // namespace

// The walk of every document kind meets each of these, and their voids, with the books
// checked after every step.
TEST(PayrollWalk, ThePropertyWalkCoversEveryPayrollKind) {
    // The seed goes into the trace of each failure, so a failing walk can be run again with the
    // same steps.
    const uint64_t seed = test::property_seed();
    SCOPED_TRACE("replay with QM_PROPERTY_SEED=" + std::to_string(seed));
    test::ShopDb shop;
    auto c = shop.connect();
    test::PropertyWalk w(c, seed);
    // Each entry pairs a label with a query that counts rows. They show whether the walk reached
    // the kind at all, since a walk that skipped it would prove nothing about it.
    std::vector<test::WalkCoverage> needed;
    for (const char* kind : {"expense", "salary", "advance", "bonus"})
        needed.push_back(
            {kind, std::string("SELECT COUNT(*) FROM payment WHERE kind = '") + kind + "'"});
    needed.push_back({"salaries settling an advance",
                      "SELECT COUNT(*) FROM payment WHERE kind = 'salary' AND "
                      "settled_advance_tmt > 0"});
    // Each kind other than bill counts as payroll here, so a new kind in the payment table would
    // be counted too.
    needed.push_back({"voided payroll payments",
                      "SELECT COUNT(*) FROM payment WHERE kind != 'bill' AND status = 'reversed'"});
    test::run_property_walk(w, test::property_steps(800), needed);
}

// ---- pages ----------------------------------------------------------------------------------

namespace {

// Runs the handlers through the site as signed-in users, with the books checked again after each
// test.
struct PayrollPages : test::SiteTest {
    int64_t cash = 0;
    // The base class has to set up first: the connection opened here reads the shop it prepares.
    void SetUp() override {
        test::SiteTest::SetUp();
        auto c = shop();
        cash = *c.scalar_i64("SELECT id FROM account WHERE code = 'CASH'");
    }
    // Every page test ends with a check of the books, so a handler that answers correctly but
    // posts wrongly still fails. Each problem found is reported as a failure of its own.
    void TearDown() override {
        auto c = shop();
        for (const auto& p : test::books_problems(c))
            ADD_FAILURE() << p;
    }
    // Posts without asking for HTML, which is how a script calls: a refusal comes back as a plain
    // answer and not as the form.
    httplib::Result post(const std::string& path,
                         std::vector<std::pair<std::string, std::string>> fields) {
        return site->post_form("mara", path, test::form(fields));
    }
    // The same post from a person at the page.
    httplib::Result post_page(const std::string& path,
                              std::vector<std::pair<std::string, std::string>> fields) {
        // The Accept header is what makes the difference: with it, a refused save returns the form
        // with its typed values and the reason.
        return b("mara").post_form(path, test::form(fields), {{"Accept", "text/html"}});
    }
    // Goes through the account's adjust page, so the opening money is posted like any other. A
    // fatal assertion in a helper leaves the helper alone; the calling test goes on.
    void fund(const std::string& amount) {
        ASSERT_EQ(post("/accounts/" + std::to_string(cash) + "/adjust",
                       {{"amount_tmt", amount}, {"direction", "in"}, {"dated_at", "2026-03-01"}})
                      ->status,
                  303);
    }
};

TEST_F(PayrollPages, AManagerPaysRentAnAdvanceAndTheSalaryThatSettlesIt) {
    fund("3000");
    auto saved = post(
        "/employees/save",
        {{"full_name", "Ayna Berdiyeva"}, {"position", "Barista"}, {"monthly_salary_tmt", "1000"}});
    ASSERT_EQ(saved->status, 303) << saved->body;
    // The save redirects to the new record, and its address is the test's source for the id. The
    // prefix is asserted first because the substr below relies on it.
    const std::string record = saved->get_header_value("Location");
    ASSERT_EQ(record.rfind("/employees/", 0), 0u);
    const std::string eid = record.substr(std::string("/employees/").size());
    EXPECT_TRUE(test::has(html("mara", "/employees"), "Ayna Berdiyeva"));
    auto form = html("mara", "/expenses/new");
    ASSERT_EQ(form->status, 200);
    EXPECT_TRUE(test::has(form, "value=\"6200\""));
    // The form leaves out an account that the save would refuse anyway. The next test posts such
    // codes directly.
    EXPECT_FALSE(test::has(form, "value=\"5100\""));
    // Nothing has been paid to this employee yet, so the whole monthly salary of 1000 remains.
    EXPECT_TRUE(test::has(form, "data-remaining=\"1,000.00\""));

    auto rent = post("/expenses/save", {{"coa_code", "6200"},
                                        {"account_id", std::to_string(cash)},
                                        {"amount_tmt", "400"},
                                        {"doc_date", "2026-03-02"},
                                        {"notes", "March rent"}});
    ASSERT_EQ(rent->status, 303) << rent->body;
    EXPECT_EQ(rent->get_header_value("Location"), "/expenses");
    auto adv = post("/advances/save", {{"employee_id", eid},
                                       {"account_id", std::to_string(cash)},
                                       {"amount_tmt", "200"},
                                       {"doc_date", "2026-03-05"}});
    ASSERT_EQ(adv->status, 303) << adv->body;
    // An advance leads back to the employee's record, whereas an expense leads to the expense
    // list.
    EXPECT_EQ(adv->get_header_value("Location"), record);
    // Terminating while the advance is open: the person gets the record back with the
    // reason beside the date; a script gets the refusal.
    const std::string owed =
        "Cannot terminate — Ayna Berdiyeva still has 200.00 TMT outstanding advance. Settle the "
        "advance against a final salary run first, or write it off as a bonus.";
    EXPECT_TRUE(
        test::answers(post(record + "/terminate", {{"terminated_at", "2026-03-20"}}), 400, owed));
    auto refused = post_page(record + "/terminate",
                             {{"terminated_at", "2026-03-20"}, {"termination_notes", "Leaving"}});
    EXPECT_EQ(refused->status, 400);
    EXPECT_TRUE(test::has(refused, "id=\"err-term-terminated_at\""));
    EXPECT_TRUE(test::has(refused, "value=\"Leaving\""));
    // The refused form is served in answer to a post to the terminate address. The script puts the
    // record's own address back, so reloading opens the record.
    EXPECT_TRUE(test::has(refused, "history.replaceState(null, '', '" + record + "')"));
    // Through the expense form, on the salary account, settling the advance.
    auto sal = post("/expenses/save", {{"coa_code", "6100"},
                                       {"account_id", std::to_string(cash)},
                                       {"amount_tmt", "1000"},
                                       {"employee_id", eid},
                                       {"settle_advance_tmt", "200"},
                                       {"doc_date", "2026-03-31"}});
    ASSERT_EQ(sal->status, 303) << sal->body;
    auto page = html("mara", record);
    ASSERT_EQ(page->status, 200);
    EXPECT_TRUE(test::has(page, "SAL-20260331-0001"));
    EXPECT_TRUE(test::has(page, "ADV-20260305-0001"));
    auto list = html("mara", "/expenses");
    EXPECT_TRUE(test::has(list, "EXP-20260302-0001"));
    EXPECT_TRUE(test::has(list, "SAL-20260331-0001"));
    EXPECT_FALSE(test::has(list, "ADV-20260305-0001")) << "advances are no expense";
    {
        auto c = shop();
        // 3000 less 400 rent, 200 advance and 800 cash salary is 1600. The other 200 of the salary
        // was settled and moved no money.
        EXPECT_EQ(test::real(c, "SELECT balance_tmt FROM account WHERE code = 'CASH'"), 1600);
        EXPECT_EQ(test::count(c,
                              "SELECT COUNT(*) FROM payment WHERE kind = 'salary' AND "
                              "settled_advance_tmt = 200"),
                  1);
    }
    // The same request that was refused above now passes, because the salary brought the open
    // advance to zero.
    EXPECT_EQ(post(record + "/terminate", {{"terminated_at", "2026-03-31"}})->status, 303);
    // The two payments counted are the advance and the salary. The rent names no employee and is
    // not among them.
    EXPECT_TRUE(test::answers(post(record + "/delete", {}), 400,
                              "Can't delete — 2 salary payment(s) exist for this employee. Delete "
                              "those payments first or deactivate the employee instead."));
    EXPECT_EQ(post(record + "/rehire", {})->status, 303);
    EXPECT_EQ(post(record + "/deactivate", {})->get_header_value("Location"), "/employees");
    EXPECT_EQ(post(record + "/reactivate", {})->status, 303);
}

TEST_F(PayrollPages, RefusedFormsComeBackAsTypedAndScriptsGetTheRefusal) {
    fund("100");
    const std::string pick =
        " is not an active expense account — pick an operating-expense account.";
    const std::string id = std::to_string(cash);
    // 1300 is a known account but not an expense account, so this tests that the save checks the
    // code for itself and does not rely on the form's choices.
    auto crafted = post_page(
        "/expenses/save",
        {{"coa_code", "1300"}, {"account_id", id}, {"amount_tmt", "12.5"}, {"notes", "crafted"}});
    EXPECT_EQ(crafted->status, 400);
    EXPECT_TRUE(test::has(crafted, "id=\"err-coa_code\""));
    EXPECT_TRUE(test::has(crafted, "1300" + pick));
    // The amount comes back as typed, 12.5 and not 12.50, so the person corrects their own entry.
    EXPECT_TRUE(test::has(crafted, "value=\"12.5\""));
    EXPECT_TRUE(test::has(crafted, "value=\"crafted\""));
    struct Case {
        std::vector<std::pair<std::string, std::string>> fields;
        std::string detail;
    };
    // Some of these fail while the field is read and name the field, such as NaN or x1. Others are
    // readable but break a rule, such as -3. An empty amount belongs to the second group and is
    // refused as not positive.
    const Case cases[] = {
        {{{"coa_code", "2000"}, {"account_id", id}, {"amount_tmt", "5"}}, "2000" + pick},
        {{{"coa_code", "5000"}, {"account_id", id}, {"amount_tmt", "5"}},
         "Expenses cannot be coded to COGS (5000) — pick an operating-expense account."},
        {{{"coa_code", "6200"}, {"account_id", id}, {"amount_tmt", "NaN"}},
         "amount_tmt must be a number"},
        {{{"coa_code", "6200"}, {"account_id", id}, {"amount_tmt", "-3"}},
         "Amount must be positive"},
        {{{"coa_code", "6200"}, {"account_id", id}, {"amount_tmt", ""}}, "Amount must be positive"},
        {{{"coa_code", "6200"}, {"account_id", "x1"}, {"amount_tmt", "5"}},
         "account_id must be an id"},
        {{{"coa_code", "6200"}, {"account_id", "999"}, {"amount_tmt", "5"}}, "Account not found"},
        {{{"coa_code", "6150"}, {"account_id", id}, {"amount_tmt", "5"}},
         "Pick WHICH employee this salary/bonus is paid to — the dropdown appears when a "
         "salary/bonus account is selected."},
        {{{"coa_code", "6200"},
          {"account_id", id},
          {"amount_tmt", "5"},
          {"doc_date", "2026-13-01"}},
         "document date must be YYYY-MM-DD"},
        {{{"coa_code", "6200"}, {"account_id", id}, {"amount_tmt", "5"}, {"store_choice", "north"}},
         "store_choice must be store or shared"},
    };
    for (const auto& k : cases)
        EXPECT_TRUE(test::answers(post("/expenses/save", k.fields), 400, k.detail)) << k.detail;
    // A missing employee is answered like an unknown one, while text that is not a number is
    // refused as a bad id.
    const Case pay_cases[] = {
        {{{"employee_id", "999"}, {"account_id", id}, {"amount_tmt", "5"}}, "Employee not found"},
        {{{"employee_id", "abc"}, {"account_id", id}, {"amount_tmt", "5"}},
         "employee_id must be an id"},
        {{{"account_id", id}, {"amount_tmt", "5"}}, "Employee not found"},
    };
    for (const char* path : {"/payroll/save", "/advances/save", "/bonus/save"})
        for (const auto& k : pay_cases)
            EXPECT_TRUE(test::answers(post(path, k.fields), 400, k.detail))
                << path << " " << k.detail;
    EXPECT_TRUE(
        test::answers(post("/employees/save", {{"full_name", " "}}), 400, "Full name is required"));
    // No code is given, so the employee receives E-0001, the code that the next save tries to
    // take.
    ASSERT_EQ(post("/employees/save", {{"full_name", "Ayna"}})->status, 303);
    auto dup = post_page("/employees/save", {{"full_name", "Bahar"}, {"code", "E-0001"}});
    EXPECT_EQ(dup->status, 400);
    EXPECT_TRUE(test::has(dup, "Code already exists: E-0001"));
    EXPECT_TRUE(test::has(dup, "value=\"Bahar\""));
    // A settlement above the advance comes back on the salary form.
    auto c = shop();
    // There is a single employee to find, because the nameless save and the duplicate code were
    // both refused.
    const std::string eid = std::to_string(*c.scalar_i64("SELECT id FROM employee"));
    auto over = post_page("/payroll/save", {{"employee_id", eid},
                                            {"account_id", id},
                                            {"amount_tmt", "50"},
                                            {"settle_advance_tmt", "10"}});
    EXPECT_EQ(over->status, 400);
    // The id carries the form's prefix, pay here and term on the termination form, so the forms of
    // the employee page can each show an error beside the right field.
    EXPECT_TRUE(test::has(over, "id=\"err-pay-settle_advance_tmt\""));
    EXPECT_TRUE(
        test::has(over, "Advance settlement 10.00 exceeds outstanding advance balance 0.00"));
    EXPECT_EQ(test::count(c, "SELECT COUNT(*) FROM payment"), 0);
    EXPECT_EQ(test::real(c, "SELECT balance_tmt FROM account WHERE code = 'CASH'"), 100);
}

TEST_F(PayrollPages, OnlyManagersOpenThePagesAndSettledAdvancesStay) {
    for (const char* path : {"/expenses", "/expenses/new", "/employees", "/employees/new"}) {
        EXPECT_EQ(html("mara", path)->status, 200) << path;
        EXPECT_EQ(html("till", path)->status, 403) << path;
    }
    EXPECT_EQ(html("mara", "/employees/999")->status, 404);
    // The body lacks most fields, yet the answer is 403 and not 400: the role is checked before
    // the input.
    EXPECT_EQ(site->post_form("till", "/expenses/save", "coa_code=6200")->status, 403);
    EXPECT_EQ(site->post_form("till", "/employees/save", "full_name=X")->status, 403);
    auto money = html("mara", "/money");
    EXPECT_TRUE(test::has(money, "href=\"/expenses\""));
    EXPECT_TRUE(test::has(money, "href=\"/employees\""));
    fund("500");
    ASSERT_EQ(post("/employees/save", {{"full_name", "Ayna"}})->status, 303);
    auto c = shop();
    const std::string eid = std::to_string(*c.scalar_i64("SELECT id FROM employee"));
    const std::string id = std::to_string(cash);
    ASSERT_EQ(
        post("/advances/save", {{"employee_id", eid}, {"account_id", id}, {"amount_tmt", "80"}})
            ->status,
        303);
    // 30 of the 80 is settled and 70 is paid in cash, so 50 stays owed and the till holds 350.
    ASSERT_EQ(post("/payroll/save", {{"employee_id", eid},
                                     {"account_id", id},
                                     {"amount_tmt", "100"},
                                     {"settle_advance_tmt", "30"}})
                  ->status,
              303);
    // The salary's default notes only repeat the name the list already shows.
    auto listed = html("mara", "/expenses");
    EXPECT_TRUE(test::has(listed, "Ayna"));
    EXPECT_FALSE(test::has(listed, "Salary Ayna"));
    const int64_t adv = *c.scalar_i64("SELECT id FROM payment WHERE kind = 'advance'");
    const int64_t sal = *c.scalar_i64("SELECT id FROM payment WHERE kind = 'salary'");
    // Only 50 is still owed, so voiding the 80 would leave minus 30. The salary has to be voided
    // first, which the next steps do.
    EXPECT_TRUE(test::answers(post("/payments/" + std::to_string(adv) + "/delete", {}), 400,
                              "This advance has already been (partly) settled on a salary run. "
                              "Delete the settling salary payment(s) first, then delete the "
                              "advance."));
    auto gone = post("/payments/" + std::to_string(sal) + "/delete", {});
    EXPECT_EQ(gone->get_header_value("Location"), "/expenses");
    // Each void returns to where its document is listed: the salary to the expenses, the advance
    // to the employee.
    gone = post("/payments/" + std::to_string(adv) + "/delete", {});
    EXPECT_EQ(gone->get_header_value("Location"), "/employees/" + eid);
    EXPECT_EQ(test::real(c, "SELECT balance_tmt FROM account WHERE code = 'CASH'"), 500);
    // The salary is voided by now, but its page and, below, its voucher must still open.
    auto detail = html("mara", "/payments/" + std::to_string(sal));
    EXPECT_EQ(detail->status, 200);
    EXPECT_TRUE(test::has(detail, "href=\"/employees/" + eid + "\""));
    EXPECT_TRUE(test::has(detail, "data-role=\"settled\">30.00"));
    EXPECT_TRUE(test::has(detail, "data-role=\"coa\">6100"));
    // Named for what it is, with its history in words, and leading back to the expenses.
    EXPECT_TRUE(test::has(detail, "data-role=\"kind\">Salary<"));
    EXPECT_FALSE(test::has(detail, "Paid to suppliers"));
    EXPECT_FALSE(test::has(detail, "audit.act."));
    EXPECT_TRUE(test::has(detail, "Salary paid"));
    EXPECT_TRUE(test::has(detail, "class=\"back no-print\" href=\"/expenses\""));
    auto voucher = html("mara", "/payments/" + std::to_string(sal) + "/receipt");
    EXPECT_EQ(voucher->status, 200);
    EXPECT_TRUE(test::has(voucher, "Ayna"));
}

// With two branches the form offers the shared cost centre, and an expense charged to it
// carries that store, its movement and pairs too.
TEST_F(PayrollPages, WithBranchesAnExpenseCanBeChargedToTheWholeCompany) {
    // With one store there is nothing to share a cost between, so the choice is not offered until
    // a second branch exists.
    EXPECT_FALSE(test::has(html("mara", "/expenses/new"), "name=\"store_choice\""));
    ASSERT_EQ(site->post_form("boss", "/settings/stores/create",
                              test::form({{"code", "north"}, {"name", "North"}}))
                  ->status,
              303);
    EXPECT_TRUE(test::has(html("mara", "/expenses/new"), "name=\"store_choice\""));
    fund("100");
    ASSERT_EQ(post("/expenses/save", {{"coa_code", "6800"},
                                      {"account_id", std::to_string(cash)},
                                      {"amount_tmt", "7"},
                                      {"store_choice", "shared"}})
                  ->status,
              303);
    auto c = shop();
    // The funding adjustment writes no payment row, so the query finds this expense alone.
    EXPECT_EQ(test::text(c, "SELECT s.name FROM payment p JOIN store s ON s.id = p.store_id"),
              "Shared / HQ");
    // Filtering on the payment source leaves out the pair posted by the funding, so the debit and
    // credit of the expense are the two rows expected.
    EXPECT_EQ(test::count(c,
                          "SELECT COUNT(*) FROM gl_entry g JOIN store s ON s.id = g.store_id "
                          "WHERE g.source_table = 'payment' AND s.is_shared = 1"),
              2);
    EXPECT_EQ(test::count(c,
                          "SELECT COUNT(*) FROM cash_move m JOIN store s ON s.id = m.store_id "
                          "WHERE m.source_table = 'payment' AND s.is_shared = 1"),
              1);
}

}  // namespace
