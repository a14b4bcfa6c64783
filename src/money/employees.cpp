/*
 * Keeps the employee table and works out from the payment table what a person was paid and still
 * owes. The changing functions share one pattern: they demand the caller's transaction, load the
 * stored row where there is one, refuse what is not allowed, write, and finish with the audit row.
 * Refusals come ahead of the first write, so a refused call has changed nothing itself. What
 * someone owes is summed from posted payments at the moment of asking, and termination depends on
 * that sum.
 */
#include "money/employees.h"

#include <cmath>
#include <cstdio>

#include "money/accounts.h"
#include "storage/connection.h"
#include "storage/settings.h"
#include "util/errors.h"
#include "util/money.h"
#include "util/strict.h"
#include "util/text.h"

namespace qm::money {

using storage::Db;

namespace {

// Status 400 marks something the person can correct, and the form handlers redraw the record for
// it. A missing employee is thrown separately as 404.
[[noreturn]] void refuse(const std::string& text) {
    throw HttpError(400, text);
}

// read_employee picks these up by position, so a column added, dropped or moved here has to be
// matched there. list_employees also counts on there being twelve: its own three columns follow at
// 12, 13 and 14.
constexpr const char* kEmployeeColumns =
    "id, code, full_name, phone, position, hired_at, notes, terminated_at, termination_notes, "
    "COALESCE(monthly_salary_tmt, 0), active, created_at";

// `first` is the position of the id column, for a select that puts other columns ahead of the
// employee's.
EmployeeRow read_employee(storage::Stmt& st, int first = 0) {
    EmployeeRow e;
    e.id = st.i64(first);
    e.code = st.text(first + 1);
    e.full_name = st.text(first + 2);
    e.phone = st.opt_text(first + 3);
    e.position = st.opt_text(first + 4);
    e.hired_at = st.opt_text(first + 5);
    e.notes = st.opt_text(first + 6);
    e.terminated_at = st.opt_text(first + 7);
    e.termination_notes = st.opt_text(first + 8);
    e.monthly_salary_tmt = st.f64(first + 9);
    e.active = st.i64(first + 10) == 1;
    e.created_at = st.text(first + 11);
    return e;
}

// An UPDATE or DELETE that matches no row succeeds silently and would still be audited, so the
// functions that change an employee by id load the row through here first.
EmployeeRow existing(Db& c, int64_t id) {
    auto e = find_employee(c, id);
    if (!e) throw HttpError(404, "Employee not found");
    return *e;
}

// Trimming comes first so that a field holding just spaces is stored as null too.
std::optional<std::string> blank_null(std::string_view s) {
    return util::blank_to_null(util::trim(s));
}

}  // namespace

std::optional<EmployeeRow> find_employee(Db& c, int64_t id) {
    auto st = c.prepare(std::string("SELECT ") + kEmployeeColumns + " FROM employee WHERE id = ?");
    st.bind(1, id);
    if (!st.step()) return std::nullopt;
    return read_employee(st);
}

std::string next_employee_code(Db& c) {
    // The count is just a starting guess. With three employees it tries E-0004, and if that is
    // taken goes on to E-0005. Deletions lower the count and typed codes can lie ahead of it, so
    // the guess may well be in use.
    int64_t n = c.scalar_i64("SELECT COUNT(*) FROM employee").value_or(0) + 1;
    for (;; ++n) {
        char buf[32];
        // Four digits is a minimum width: number 10000 gives E-10000, uncut.
        std::snprintf(buf, sizeof buf, "E-%04lld", static_cast<long long>(n));
        if (!c.scalar_i64("SELECT 1 FROM employee WHERE code = ?", std::string(buf))) return buf;
    }
}

int64_t save_employee_in_tx(Db& c, std::optional<int64_t> user_id, const EmployeeInput& in) {
    storage::require_transaction(c, "save_employee_in_tx");
    const std::string name = util::trim(in.full_name);
    if (name.empty()) refuse("Full name is required");
    // The finite test is needed beside the sign test, because a NaN compares false with 0 and with
    // the upper limit and would pass both.
    if (!std::isfinite(in.monthly_salary_tmt) || in.monthly_salary_tmt < 0)
        refuse("Monthly salary can't be negative");
    if (in.monthly_salary_tmt > kMaxAmount) refuse("Monthly salary is too large");
    const auto hired = blank_null(in.hired_at);
    if (hired && !util::parse_iso_date(*hired)) refuse("hired_at must be YYYY-MM-DD");
    std::string code = util::trim(in.code);
    if (in.id) {
        // Also the 404 for an edit of a missing employee, reached before the duplicate check and
        // the update.
        const EmployeeRow was = existing(c, *in.id);
        if (code.empty()) code = was.code;
    } else if (code.empty()) {
        code = next_employee_code(c);
    }
    // IS NOT treats null as a comparable value. A new employee has no id, and `id <> NULL` would
    // match no row and let a duplicate through; on an edit the test leaves out the employee's own
    // row.
    if (c.scalar_i64("SELECT 1 FROM employee WHERE code = ? AND id IS NOT ?", code, in.id))
        refuse("Code already exists: " + code);
    int64_t id = 0;
    if (in.id) {
        id = *in.id;
        // Overwrites the whole form's worth of fields, so one left blank on an edit is cleared to
        // null. The active flag and the termination columns are left to the functions below.
        c.run(
            "UPDATE employee SET code = ?, full_name = ?, phone = ?, position = ?, "
            "monthly_salary_tmt = ?, hired_at = ?, notes = ? WHERE id = ?",
            code, name, blank_null(in.phone), blank_null(in.position), in.monthly_salary_tmt, hired,
            blank_null(in.notes), id);
    } else {
        c.run(
            "INSERT INTO employee(code, full_name, phone, position, monthly_salary_tmt, hired_at, "
            "notes) VALUES(?, ?, ?, ?, ?, ?, ?)",
            code, name, blank_null(in.phone), blank_null(in.position), in.monthly_salary_tmt, hired,
            blank_null(in.notes));
        // Read before the audit row is written, since a further insert on this connection would
        // replace the last id.
        id = c.last_insert_id();
    }
    storage::write_audit(c, user_id, "employee_save", "employee", id, code);
    return id;
}

// Moves the flag alone: a termination date and its notes survive reactivation here, whereas
// rehire_employee_in_tx clears them.
void set_employee_active_in_tx(Db& c, std::optional<int64_t> user_id, int64_t id, bool active) {
    storage::require_transaction(c, "set_employee_active_in_tx");
    const EmployeeRow e = existing(c, id);
    c.run("UPDATE employee SET active = ? WHERE id = ?", active ? 1 : 0, id);
    storage::write_audit(c, user_id, active ? "reactivate" : "deactivate", "employee", id, e.code);
}

void terminate_employee_in_tx(Db& c, std::optional<int64_t> user_id, int64_t id,
                              std::string_view terminated_at, std::string_view notes) {
    storage::require_transaction(c, "terminate_employee_in_tx");
    const EmployeeRow e = existing(c, id);
    std::string date = util::trim(terminated_at);
    if (date.empty()) date = storage::shop_today(c).iso();
    if (!util::parse_iso_date(date)) refuse("terminated_at must be YYYY-MM-DD");
    const double owed = employee_advance_balance(c, id);
    // A balance of 0.02 is refused and 0.01 is let through. The second tolerance absorbs float
    // noise, as 100 - 99.99 comes out a hair above 0.01. A negative balance, more settled than
    // advanced, does not stop the termination.
    if (owed > util::kMoneyTolerance + util::kDocTolerance)
        refuse("Cannot terminate — " + e.full_name + " still has " + util::two_decimals(owed) +
               " TMT outstanding advance. Settle the advance against a final salary run first, "
               "or write it off as a bonus.");
    const auto why = blank_null(notes);
    c.run("UPDATE employee SET active = 0, terminated_at = ?, termination_notes = ? WHERE id = ?",
          date, why, id);
    storage::write_audit(c, user_id, "terminate", "employee", id,
                         e.full_name + " @ " + date + ": " + why.value_or(""));
}

void rehire_employee_in_tx(Db& c, std::optional<int64_t> user_id, int64_t id) {
    storage::require_transaction(c, "rehire_employee_in_tx");
    // Called for its 404; the row itself is not needed.
    existing(c, id);
    c.run(
        "UPDATE employee SET active = 1, terminated_at = NULL, termination_notes = NULL "
        "WHERE id = ?",
        id);
    storage::write_audit(c, user_id, "rehire", "employee", id, std::string("cleared termination"));
}

void delete_employee_in_tx(Db& c, std::optional<int64_t> user_id, int64_t id) {
    storage::require_transaction(c, "delete_employee_in_tx");
    const EmployeeRow e = existing(c, id);
    // Counts payments whatever their kind or status, so a voided bonus still keeps the employee on
    // file.
    const int64_t n =
        c.scalar_i64("SELECT COUNT(*) FROM payment WHERE employee_id = ?", id).value_or(0);
    if (n > 0)
        refuse("Can't delete — " + std::to_string(n) +
               " salary payment(s) exist for this employee. Delete those payments first or "
               "deactivate the employee instead.");
    c.run("DELETE FROM employee WHERE id = ?", id);
    // Uses the copy loaded before the delete, the row being gone by now.
    storage::write_audit(c, user_id, "delete", "employee", id, e.code + " " + e.full_name);
}

double employee_advance_balance(Db& c, int64_t employee_id) {
    // The settlement is summed over the person's posted payments of whatever kind, the advance
    // over kind 'advance' alone: 100 advanced and a salary settling 99.98 leave 0.02. COALESCE
    // makes it 0 when there are no payments.
    auto st = c.prepare(
        "SELECT COALESCE(SUM(CASE WHEN kind = 'advance' THEN amount_tmt ELSE 0 END), 0) - "
        "COALESCE(SUM(settled_advance_tmt), 0) FROM payment "
        "WHERE employee_id = ? AND status = 'posted'");
    st.bind(1, employee_id);
    return st.step() ? st.f64(0) : 0.0;
}

std::vector<EmployeeListRow> list_employees(Db& c, std::string_view month_start, bool active_only) {
    // The figures are subqueries per employee rather than joins, so several payments can't repeat
    // a person or inflate a sum. The month figure has no upper bound: a salary dated after the
    // month that starts at ?1 counts too.
    auto st = c.prepare(
        std::string("SELECT ") + kEmployeeColumns +
        ", (SELECT MAX(p.doc_date) FROM payment p WHERE p.employee_id = employee.id "
        "AND p.kind = 'salary' AND p.status = 'posted'), "
        "(SELECT COALESCE(SUM(p.amount_tmt), 0) FROM payment p WHERE p.employee_id = employee.id "
        "AND p.kind = 'salary' AND p.status = 'posted' AND date(p.doc_date) >= ?1), "
        "(SELECT COALESCE(SUM(CASE WHEN p.kind = 'advance' THEN p.amount_tmt ELSE 0 END), 0) - "
        "COALESCE(SUM(p.settled_advance_tmt), 0) FROM payment p "
        "WHERE p.employee_id = employee.id AND p.status = 'posted') "
        "FROM employee WHERE (?2 = 0 OR active = 1) "
        "ORDER BY active DESC, full_name COLLATE NOCASE, id");
    // Bound by number: ?1 is the month start, ?2 the filter, where 0 switches the active test off.
    st.bind_all(month_start, active_only ? 1 : 0);
    std::vector<EmployeeListRow> out;
    while (st.step()) {
        EmployeeListRow r;
        r.e = read_employee(st);
        r.last_salary_date = st.opt_text(12);
        r.paid_this_month = st.f64(13);
        r.advance_balance = st.f64(14);
        out.push_back(std::move(r));
    }
    return out;
}

}  // namespace qm::money
