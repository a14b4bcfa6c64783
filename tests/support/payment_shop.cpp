/*
 * Fixture helpers that write parties, payments, payroll documents and expenses through the money
 * module, so a test can set up its case in a line or two. The helpers share the ids the fixture
 * looked up when it was built: an account of 0 falls back to cash, and documents are made in the
 * administrator's name. After a test body ends, the teardown checks the books the helpers and the
 * test left behind.
 */
#include "payment_shop.h"

#include <cmath>

#include "books.h"
#include "money/accounts.h"
#include "money/employees.h"
#include "money/party_ledger.h"

namespace qm::test {

void PaymentsTest::TearDown() {
    for (const auto& p : books_problems(c()))
        ADD_FAILURE() << p;
}

// Runs while the fixture's members are being initialised, so the administrator's row has to exist
// by then; the optional is dereferenced without a check.
int64_t PaymentsTest::admin_id() {
    return *c().scalar_i64("SELECT id FROM app_user WHERE username = ?", kShopAdmin);
}

int64_t PaymentsTest::party(const std::string& name, const std::string& type, double opening) {
    return in_tx([&] {
        // The count makes the code unique within a test: with two parties stored, a new supplier
        // becomes S-T3.
        const int64_t n = count("SELECT COUNT(*) FROM party") + 1;
        c().run("INSERT INTO party(code, type, name) VALUES(?, ?, ?)",
                type + "-T" + std::to_string(n), type, name);
        // Read before the ledger row goes in, because that insert would replace the last id.
        const int64_t id = c().last_insert_id();
        if (opening != 0) {
            const double amount = std::fabs(opening);
            // Type B counts as a customer here. An opening of -50 becomes a credit of 50 for S and
            // a debit of 50 for C or B.
            const bool customer = type != "S";
            const int64_t row = money::add_ledger_row_in_tx(
                c(), id, "2026-03-01", "open_bal", 0, customer ? amount : 0, customer ? 0 : amount,
                customer ? "Opening AR balance" : "Opening AP balance");
            money::post_opening_balance_gl(c(), row);
        }
        return id;
    });
}

void PaymentsTest::fund(int64_t account, double amount) {
    in_tx([&] {
        money::Adjustment a;
        a.amount_tmt = amount;
        a.direction = "in";
        a.dated_at = "2026-03-01";
        money::adjust_account_in_tx(c(), user, account, a);
    });
}

money::CreatedPayment PaymentsTest::pay(const std::string& dir, int64_t party_id, double amount,
                                        const std::string& date, int64_t account) {
    money::NewPayment p;
    p.direction = dir;
    p.party_id = party_id;
    p.account_id = account ? account : cash;
    p.amount_tmt = amount;
    p.doc_date = date;
    return money::save_payment_tx(c(), p, user);
}

int64_t PaymentsTest::employee(const std::string& name, double monthly_salary) {
    return in_tx([&] {
        money::EmployeeInput e;
        e.full_name = name;
        e.monthly_salary_tmt = monthly_salary;
        return money::save_employee_in_tx(c(), user, e);
    });
}

namespace {

money::EmployeePayment employee_payment(int64_t employee_id, int64_t account, double amount,
                                        const std::string& date) {
    money::EmployeePayment p;
    p.employee_id = employee_id;
    p.account_id = account;
    p.amount_tmt = amount;
    p.doc_date = date;
    return p;
}

}  // namespace

money::PayrollDoc PaymentsTest::advance(int64_t employee_id, double amount, const std::string& date,
                                        int64_t account) {
    return money::save_advance_tx(
        c(), employee_payment(employee_id, account ? account : cash, amount, date), user);
}

money::PayrollDoc PaymentsTest::salary(int64_t employee_id, double amount, double settle,
                                       const std::string& date, int64_t account) {
    // The amount and the settled advance are separate inputs; the shared builder leaves the
    // settlement unset, so it is added here.
    auto p = employee_payment(employee_id, account ? account : cash, amount, date);
    p.settle_advance_tmt = settle;
    return money::save_salary_tx(c(), p, user);
}

money::PayrollDoc PaymentsTest::bonus(int64_t employee_id, double amount, const std::string& date,
                                      int64_t account) {
    return money::save_bonus_tx(
        c(), employee_payment(employee_id, account ? account : cash, amount, date), user);
}

money::PayrollDoc PaymentsTest::expense(const std::string& coa, double amount,
                                        const std::string& date, const std::string& notes) {
    money::NewExpense e;
    e.coa_code = coa;
    e.account_id = cash;
    e.amount_tmt = amount;
    e.doc_date = date;
    e.notes = notes;
    return money::save_expense_tx(c(), e, user);
}

// Matches a debit row with the row whose id is one higher, so it relies on the two halves of a
// pair being inserted one after the other, debit first. A debit of 100 on 1300 as row 7 and its
// credit on 5000 as row 8 give "1300>5000|100.00|".
std::string PaymentsTest::pairs(const std::string& source, int64_t id) {
    return rows(
        "SELECT d.coa_code || '>' || k.coa_code, printf('%.2f', d.debit_tmt) FROM gl_entry d "
        "JOIN gl_entry k ON k.id = d.id + 1 WHERE d.source_table = '" +
        source + "' AND d.source_id = " + std::to_string(id) +
        " AND d.debit_tmt > 0 ORDER BY d.id");
}

double PaymentsTest::gl(std::string_view coa) {
    auto st = c().prepare(
        "SELECT COALESCE(SUM(debit_tmt - credit_tmt), 0) FROM gl_entry WHERE coa_code = ?");
    st.bind(1, coa);
    // The aggregate yields one row even for an account with no entries, where COALESCE turns the
    // null sum into 0.
    st.step();
    return st.f64(0);
}

}  // namespace qm::test
