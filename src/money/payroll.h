// Money that leaves for running the business rather than for stock: expenses, salaries,
// employee advances and bonuses, each a numbered row of the payment table (kinds "expense",
// "salary", "advance", "bonus"; numbers EXP, SAL, ADV, BON) with its movement and pairs.
//
// What each posted document keeps true (the books check tests every one):
//   - expense: one movement out of its amount; DR its expense account (6900 when the row
//     names none) / CR the money account's ledger account, of the amount. Only an active
//     account of type Expense can take one, and never the cost-of-goods accounts (5000,
//     5100, 5200) that stock documents own, so an "expense" cannot move stock, receivables,
//     payables or cash behind the reconciliations' backs.
//   - salary: the gross amount is the expense (6100); the part settled against the
//     employee's advances (`settled_advance_tmt`, never more than they owe) credits 1250 and
//     does not leave the till; only the cash part (gross − settled) is a movement and
//     credits the money account.
//   - advance: DR 1250 / CR money, a movement out of the amount; an asset until a salary
//     settles it. 1250 therefore equals the outstanding advances over every employee.
//   - bonus: DR 6150 / CR money, a movement out of the amount.
// A voided one (the payment void) keeps its row and leaves no movement or pair; an advance
// that salaries have already settled cannot be voided.
//
// Functions ending in `_in_tx` run inside the caller's write transaction; `_tx` own theirs
// (and answer a database failure that is not a refusal with 400 and its text). Refusals are
// qm::HttpError; nothing is written on any. Thread-safety: plain functions over the
// connection they are given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "storage/db.h"

namespace qm::money {

struct PayrollDoc {
    int64_t id = 0;
    std::string doc_no;
    std::string kind;  // "expense", "salary", "advance" or "bonus"
};

// A salary, advance or bonus for one employee.
struct EmployeePayment {
    int64_t employee_id = 0;
    int64_t account_id = 0;         // the money account it is paid from
    double amount_tmt = 0;          // the gross amount
    double settle_advance_tmt = 0;  // salaries only: the part taken back from advances
    std::string doc_date;           // blank: the shop's today
    std::string method = "cash";    // cash, bank, card or credit
    std::string notes;              // blank: "Salary <name>", "Advance to <name>", "Bonus <name>"
};

// Refusals shared by the three (400 unless said): "Amount must be positive" (not a finite
// number above 0), "Amount is too large", a date that is not "YYYY-MM-DD", "method must be
// cash, bank, card or credit", "Employee not found", "Account not found", "Cannot use a
// deactivated account", the overdraft refusal of the money paid out, 422 for a closed
// period.
// Salary also: "Advance settlement can't be negative", "Advance settlement can't exceed
// salary", and "Advance settlement <s> exceeds outstanding advance balance <b>".
PayrollDoc save_salary_in_tx(storage::Db& c, const EmployeePayment& in,
                             std::optional<int64_t> user_id);
PayrollDoc save_advance_in_tx(storage::Db& c, const EmployeePayment& in,
                              std::optional<int64_t> user_id);
PayrollDoc save_bonus_in_tx(storage::Db& c, const EmployeePayment& in,
                            std::optional<int64_t> user_id);

struct NewExpense {
    std::string coa_code;  // the expense account
    int64_t account_id = 0;
    double amount_tmt = 0;
    std::optional<int64_t> party_id;
    std::optional<int64_t> employee_id;  // required for 6100 and 6150
    double settle_advance_tmt = 0;       // for 6100
    std::string doc_date, method = "cash", ref, notes;
    bool shared = false;  // attributed to the shared cost centre instead of the acting store
};

// An expense. On the salary account (6100) it is the employee's salary, on the bonus
// account (6150) the employee's bonus, with the same account, amount, date, method and
// notes (the result names the kind). Refusals beyond the common ones: "Expenses cannot be
// coded to COGS (5000) — ...", "5200 is direct cost of goods, ...", "Inventory adjustments are
// posted by stock counts ...", "Unknown expense account <code>", "<code> is not an active
// expense account — pick an operating-expense account.", "Pick WHICH employee ..." for 6100
// and 6150 without one, "Party not found".
PayrollDoc save_expense_in_tx(storage::Db& c, const NewExpense& in, std::optional<int64_t> user_id);

PayrollDoc save_expense_tx(storage::Db& c, const NewExpense& in, std::optional<int64_t> user_id);
PayrollDoc save_salary_tx(storage::Db& c, const EmployeePayment& in,
                          std::optional<int64_t> user_id);
PayrollDoc save_advance_tx(storage::Db& c, const EmployeePayment& in,
                           std::optional<int64_t> user_id);
PayrollDoc save_bonus_tx(storage::Db& c, const EmployeePayment& in, std::optional<int64_t> user_id);

// Posts one expense, salary, advance or bonus payment's pairs from its stored row (its old
// pairs already cleared), in the payment's own store; used live and by a ledger rebuild,
// so a rebuild equals the live books row for row. A posted employee advance of direction
// "in" (an order deposit) is not one of these and posts nothing here; neither does a
// reversed payment. An unknown id is a bug (std::invalid_argument).
void replay_payroll_payment_gl(storage::Db& c, int64_t payment_id);

}  // namespace qm::money
