// The employee register: the people salaries, advances and bonuses are paid to, their
// lifecycle (active, inactive, terminated, rehired) and the advance each still owes.
//
// An employee's outstanding advance is what the shop lent and no salary has yet taken
// back: the posted advances paid to the employee less the advance settled on every posted
// payment of theirs. The ledger account of employee advances (1250) holds the sum of it
// over every employee, which the books check compares. An employee who still owes an
// advance cannot be terminated, and one with any payment on record cannot be deleted.
//
// Functions ending in `_in_tx` run inside the caller's write transaction and write their
// audit row there. Refusals are qm::HttpError. Thread-safety: plain functions over the
// connection they are given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/db.h"

namespace qm::money {

struct EmployeeRow {
    int64_t id = 0;
    std::string code, full_name;
    std::optional<std::string> phone, position, hired_at, notes, terminated_at, termination_notes;
    double monthly_salary_tmt = 0;
    bool active = true;
    std::string created_at;
};
std::optional<EmployeeRow> find_employee(storage::Db& c, int64_t id);

struct EmployeeInput {
    std::optional<int64_t> id;  // none: a new employee
    std::string code;           // trimmed; blank on a new one: the next free E-0001 style code
    std::string full_name;      // trimmed, required
    std::string phone, position, hired_at, notes;  // blank stored as null
    double monthly_salary_tmt = 0;
};

// The code a new employee without one gets: "E-" and four digits, starting at the number
// of employees + 1 and stepping past codes already taken.
std::string next_employee_code(storage::Db& c);

// Creates or updates an employee (all fields; an edit with a blank code keeps its code),
// audit "employee_save" with the code; returns the id. Refusals, before anything is
// written: 400 "Full name is required", 400 "Monthly salary can't be negative" (or not a
// finite number, or above the largest amount), 400 "hired_at must be YYYY-MM-DD", 404
// "Employee not found" for an edit of a missing one, 400 "Code already exists: <code>".
int64_t save_employee_in_tx(storage::Db& c, std::optional<int64_t> user_id,
                            const EmployeeInput& in);

// active = 0 (audit "deactivate") or 1 (audit "reactivate"); 404 when missing.
void set_employee_active_in_tx(storage::Db& c, std::optional<int64_t> user_id, int64_t id,
                               bool active);

// Ends the employment: inactive, the date (blank: the shop's today) and the notes (blank to
// null) kept; audit "terminate" with "<name> @ <date>: <notes>". Refusals: 404 "Employee not
// found"; 400 "terminated_at must be YYYY-MM-DD"; 400 "Cannot terminate — <name> still has
// <balance> TMT outstanding advance. Settle the advance against a final salary run first,
// or write it off as a bonus." while more than 0.01 of an advance is owed.
void terminate_employee_in_tx(storage::Db& c, std::optional<int64_t> user_id, int64_t id,
                              std::string_view terminated_at, std::string_view notes);

// Active again, the termination cleared; audit "rehire" with "cleared termination". 404
// when missing.
void rehire_employee_in_tx(storage::Db& c, std::optional<int64_t> user_id, int64_t id);

// Deletes an employee who has no payment of any kind or status; audit "delete" with the
// code and the name. Refusals: 404 "Employee not found"; 400 "Can't delete — <n> salary
// payment(s) exist for this employee. Delete those payments first or deactivate the
// employee instead."
void delete_employee_in_tx(storage::Db& c, std::optional<int64_t> user_id, int64_t id);

// The advance the employee still owes: posted advances paid to them less the settlement
// over their posted payments (0 for an unknown employee).
double employee_advance_balance(storage::Db& c, int64_t employee_id);

struct EmployeeListRow {
    EmployeeRow e;
    std::optional<std::string> last_salary_date;  // the latest posted salary's date
    double paid_this_month = 0;  // posted salaries dated from `month_start` on (gross)
    double advance_balance = 0;
};
// Every employee, active first, then by name, with their salary figures since
// `month_start` ("YYYY-MM-DD").
std::vector<EmployeeListRow> list_employees(storage::Db& c, std::string_view month_start,
                                            bool active_only = false);

}  // namespace qm::money
