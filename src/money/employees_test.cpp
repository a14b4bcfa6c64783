// The employee register: generated codes, the save's checks, deactivation, termination
// while nothing is owed, rehire, and deletion only without payments.
#include "money/employees.h"

#include <gtest/gtest.h>

#include <limits>

#include "payment_shop.h"
#include "refusal.h"

using namespace qm;

namespace {

using Employees = test::PaymentsTest;

// Goes through creation with generated and typed codes, then an edit, then the refusals, which
// must leave the table as it was.
TEST_F(Employees, CodesAreGeneratedAndTheSaveChecksWhatWasTyped) {
    // Gives each save a transaction of its own, which save_employee_in_tx demands.
    auto save = [&](money::EmployeeInput in) {
        return in_tx([&] { return money::save_employee_in_tx(c(), user, in); });
    };
    money::EmployeeInput a;
    // The padded name must be stored trimmed, and the phone of one space below must become null.
    a.full_name = "  Ayna Berdiyeva ";
    a.phone = " ";
    a.position = "Barista";
    a.monthly_salary_tmt = 1000;
    a.hired_at = "2026-01-10";
    const int64_t ayna = save(a);
    // `rows` closes each value with a bar and each row with a newline, and prints NULL for null.
    EXPECT_EQ(rows("SELECT code, full_name, phone, position, monthly_salary_tmt, hired_at, notes, "
                   "active FROM employee WHERE id = " +
                   std::to_string(ayna)),
              "E-0001|Ayna Berdiyeva|NULL|Barista|1000.0|2026-01-10|NULL|1|\n");
    EXPECT_EQ(text("SELECT notes FROM audit WHERE action = 'employee_save'"), "E-0001");
    money::EmployeeInput typed;
    typed.full_name = "Merdan";
    // The padding shows that a typed code is trimmed before it is stored.
    typed.code = " E-0002 ";
    EXPECT_EQ(text("SELECT code FROM employee WHERE id = " + std::to_string(save(typed))),
              "E-0002");
    // Three employees, one of them E-0004: the next would be E-0004, which is taken.
    c().run("INSERT INTO employee(code, full_name) VALUES('E-0004', 'Taken')");
    money::EmployeeInput next;
    next.full_name = "Next";
    // Asking for the code reserves nothing, so the save that follows is given the same one.
    EXPECT_EQ(money::next_employee_code(c()), "E-0005");
    EXPECT_EQ(text("SELECT code FROM employee WHERE id = " + std::to_string(save(next))), "E-0005");

    // An edit keeps the code when none is typed, and changes every field.
    money::EmployeeInput edit;
    // Position and salary are left unset on purpose: the edit must clear them to NULL and 0.0 and
    // not keep the old values.
    edit.id = ayna;
    edit.full_name = "Ayna B.";
    edit.notes = "night shifts";
    EXPECT_EQ(save(edit), ayna);
    EXPECT_EQ(rows("SELECT code, full_name, position, monthly_salary_tmt, notes FROM employee "
                   "WHERE id = " +
                   std::to_string(ayna)),
              "E-0001|Ayna B.|NULL|0.0|night shifts|\n");

    // Taken after the valid saves, to show at the end that no refused one added a row.
    const int64_t before = count("SELECT COUNT(*) FROM employee");
    struct Case {
        const char* what;
        money::EmployeeInput in;
        int status;
        std::string detail;
    };
    // Starts from an input that would be accepted and changes what the case is about, so a refusal
    // can be put down to that change.
    auto with = [](auto change) {
        money::EmployeeInput in;
        in.full_name = "Someone";
        change(in);
        return in;
    };
    // The bad hire date has the right shape but names a day February lacks. The NaN salary shares
    // the negative one's message, because one condition tests both.
    const Case cases[] = {
        {"blank name", with([](auto& in) { in.full_name = "  "; }), 400, "Full name is required"},
        {"duplicate code", with([](auto& in) { in.code = "E-0001"; }), 400,
         "Code already exists: E-0001"},
        {"duplicate on edit", with([&](auto& in) {
             // Ayna's own code would be accepted here; the code of another employee must not be.
             in.id = ayna;
             in.code = "E-0002";
         }),
         400, "Code already exists: E-0002"},
        {"negative salary", with([](auto& in) { in.monthly_salary_tmt = -1; }), 400,
         "Monthly salary can't be negative"},
        {"NaN salary",
         with([](auto& in) { in.monthly_salary_tmt = std::numeric_limits<double>::quiet_NaN(); }),
         400, "Monthly salary can't be negative"},
        {"bad hire date", with([](auto& in) { in.hired_at = "2026-02-30"; }), 400,
         "hired_at must be YYYY-MM-DD"},
        {"unknown id", with([](auto& in) { in.id = 999; }), 404, "Employee not found"},
    };
    // The case's name is printed on failure, as the loop alone would not tell which one it was.
    for (const auto& k : cases)
        EXPECT_TRUE(test::refuses([&] { save(k.in); }, k.status, k.detail)) << k.what;
    EXPECT_EQ(count("SELECT COUNT(*) FROM employee"), before);
    // The refused edit carried the name "Someone", which must not have reached her row.
    EXPECT_EQ(text("SELECT full_name FROM employee WHERE id = " + std::to_string(ayna)), "Ayna B.");
}

// Brings the debt down in steps across the limit: 100 - 99.98 leaves 0.02, which blocks the
// termination, and a further 0.01 settled leaves 0.01, which does not.
TEST_F(Employees, TerminationWaitsUntilTheAdvanceIsSettledToTheCent) {
    const int64_t e = employee("Ayna");
    fund(cash, 500);
    advance(e, 100, "2026-03-01");
    // The third argument is the part of the salary that settles the advance.
    salary(e, 99.98, 99.98, "2026-03-31");
    auto terminate = [&](const std::string& date, const std::string& notes) {
        in_tx([&] { money::terminate_employee_in_tx(c(), user, e, date, notes); });
    };
    EXPECT_TRUE(test::refuses(
        [&] { terminate("2026-04-01", "moved away"); }, 400,
        "Cannot terminate — Ayna still has 0.02 TMT outstanding advance. Settle the advance "
        "against a final salary run first, or write it off as a bonus."));
    // The refusal must leave the employee active.
    EXPECT_EQ(count("SELECT active FROM employee WHERE id = " + std::to_string(e)), 1);
    salary(e, 0.01, 0.01, "2026-03-31");
    // The debt is now within the limit, so the unreadable date is the one thing left to refuse.
    EXPECT_TRUE(
        test::refuses([&] { terminate("1 April", ""); }, 400, "terminated_at must be YYYY-MM-DD"));
    EXPECT_NO_THROW(terminate("2026-04-01", "  moved away "));
    EXPECT_EQ(rows("SELECT active, terminated_at, termination_notes FROM employee"),
              "0|2026-04-01|moved away|\n");
    EXPECT_EQ(text("SELECT notes FROM audit WHERE action = 'terminate'"),
              "Ayna @ 2026-04-01: moved away");
    // Rehiring has to empty both termination columns and not just raise the flag, and it lets the
    // employee be terminated a second time below.
    in_tx([&] { money::rehire_employee_in_tx(c(), user, e); });
    EXPECT_EQ(rows("SELECT active, terminated_at, termination_notes FROM employee"),
              "1|NULL|NULL|\n");
    EXPECT_EQ(text("SELECT notes FROM audit WHERE action = 'rehire'"), "cleared termination");
    // The stored date depends on the day the test runs, so the check asks just that there is one.
    EXPECT_NO_THROW(terminate("", ""));  // today, no notes
    EXPECT_EQ(count("SELECT COUNT(*) FROM employee WHERE terminated_at IS NOT NULL AND "
                    "termination_notes IS NULL"),
              1);
}

TEST_F(Employees, DeactivationAndDeletionKeepPaymentHistory) {
    const int64_t paid = employee("Paid"), never = employee("Never");
    fund(cash, 50);
    bonus(paid, 10, "2026-03-05");
    const auto gone = bonus(paid, 5, "2026-03-06");
    // The deleted bonus still counts in the refusal below, which speaks of 2 payments: its row
    // stays in the table.
    money::delete_payment_tx(c(), gone.id, user, true);
    auto del = [&](int64_t id) { in_tx([&] { money::delete_employee_in_tx(c(), user, id); }); };
    EXPECT_TRUE(test::refuses([&] { del(paid); }, 400,
                              "Can't delete — 2 salary payment(s) exist for this employee. Delete "
                              "those payments first or deactivate the employee instead."));
    EXPECT_TRUE(test::refuses([&] { del(999); }, 404, "Employee not found"));
    in_tx([&] { money::set_employee_active_in_tx(c(), user, paid, false); });
    EXPECT_EQ(count("SELECT active FROM employee WHERE id = " + std::to_string(paid)), 0);
    in_tx([&] { money::set_employee_active_in_tx(c(), user, paid, true); });
    // Ordered by id, so the two audit rows must also come in the order of the calls.
    EXPECT_EQ(rows("SELECT action FROM audit WHERE table_name = 'employee' AND action IN "
                   "('deactivate', 'reactivate') ORDER BY id"),
              "deactivate|\nreactivate|\n");
    EXPECT_TRUE(test::refuses(
        [&] { in_tx([&] { money::set_employee_active_in_tx(c(), user, 999, false); }); }, 404,
        "Employee not found"));
    // This employee has no payments, the one condition for deletion.
    del(never);
    EXPECT_EQ(count("SELECT COUNT(*) FROM employee WHERE id = " + std::to_string(never)), 0);
    // The audit note must still carry the code and name of the row that is gone.
    EXPECT_EQ(text("SELECT notes FROM audit WHERE action = 'delete' AND table_name = 'employee'"),
              "E-0002 Never");
    const auto list = money::list_employees(c(), "2026-03-01");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].e.full_name, "Paid");
}

// Each payment tests one limit of the figures: the 300 is dated the day before the month starts,
// the 400 counts, and the 100 is voided. Bahar's month is therefore 400, and her latest salary is
// from the 10th, not the 11th.
TEST_F(Employees, TheListPutsActiveFirstWithThisMonthsSalaries) {
    const int64_t b = employee("Bahar", 800), a = employee("Aman", 900);
    employee("Zara");
    fund(cash, 5000);
    salary(b, 300, 0, "2026-02-28");
    salary(b, 400, 0, "2026-03-10");
    const auto voided = salary(b, 100, 0, "2026-03-11");
    money::delete_payment_tx(c(), voided.id, user, true);
    // An advance is not a salary: it appears in Aman's balance of 50 and not among the salaries
    // paid.
    advance(a, 50, "2026-03-02");
    in_tx([&] { money::set_employee_active_in_tx(c(), user, a, false); });
    const auto list = money::list_employees(c(), "2026-03-01");
    ASSERT_EQ(list.size(), 3u);
    // Aman would be first by name but is inactive, so he comes after both active employees.
    EXPECT_EQ(list[0].e.full_name, "Bahar");
    EXPECT_EQ(list[0].paid_this_month, 400);
    EXPECT_EQ(list[0].last_salary_date.value_or(""), "2026-03-10");
    EXPECT_EQ(list[1].e.full_name, "Zara");
    EXPECT_FALSE(list[1].last_salary_date);
    EXPECT_EQ(list[2].e.full_name, "Aman");
    EXPECT_EQ(list[2].advance_balance, 50);
    // With the filter on, Aman drops out and two remain.
    EXPECT_EQ(money::list_employees(c(), "2026-03-01", true).size(), 2u);
}

}  // namespace
