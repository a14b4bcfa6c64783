#include "money/payroll.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "access/stores.h"
#include "money/accounts.h"
#include "money/chart.h"
#include "money/employees.h"
#include "money/ledger.h"
#include "money/payments.h"
#include "money/period.h"
#include "storage/connection.h"
#include "storage/settings.h"
#include "util/errors.h"
#include "util/money.h"
#include "util/strict.h"
#include "util/text.h"

namespace qm::money {

using storage::Db;

namespace {

[[noreturn]] void refuse(const std::string& text) {
    throw HttpError(400, text);
}

std::optional<std::string> blank_null(std::string_view s) {
    return util::blank_to_null(util::trim(s));
}

// What every one of the four documents checks before its transaction writes: a finite
// amount above 0 that the books can hold, a known method, a real date (blank: today).
struct Common {
    std::string date, method;
};
Common check_common(Db& c, double amount, std::string_view doc_date, std::string_view method) {
    if (!std::isfinite(amount) || util::significant(amount) <= 0) refuse("Amount must be positive");
    if (amount > kMaxAmount) refuse("Amount is too large");
    Common out;
    out.method = payment_method(method);
    out.date = util::trim(doc_date);
    if (out.date.empty()) out.date = storage::shop_today(c).iso();
    if (!util::parse_iso_date(out.date)) refuse(kBadDocDate);
    return out;
}

void check_account(Db& c, int64_t account_id) {
    auto active = c.scalar_i64("SELECT active FROM account WHERE id = ?", account_id);
    if (!active) refuse("Account not found");
    if (*active != 1) refuse("Cannot use a deactivated account");
}

std::string employee_name(Db& c, int64_t employee_id) {
    auto name = c.scalar_text("SELECT full_name FROM employee WHERE id = ?", employee_id);
    if (!name) refuse("Employee not found");
    return *name;
}

bool above_zero(double v) {
    return v > util::kDocTolerance;
}

struct PaymentInsert {
    std::string doc_no, kind, coa_code, date, method;
    int64_t account_id = 0;
    std::optional<int64_t> party_id, employee_id;
    double amount = 0, settled = 0;
    std::optional<std::string> ref, notes;
};

int64_t insert_payment(Db& c, const PaymentInsert& p, std::optional<int64_t> user_id) {
    c.run(
        "INSERT INTO payment(doc_no, party_id, employee_id, account_id, direction, kind, "
        "coa_code, doc_date, amount_tmt, method, ref, notes, user_id, status, "
        "settled_advance_tmt) VALUES(?, ?, ?, ?, 'out', ?, ?, ?, ?, ?, ?, ?, ?, 'posted', ?)",
        p.doc_no, p.party_id, p.employee_id, p.account_id, p.kind, p.coa_code, p.date, p.amount,
        p.method, p.ref, p.notes, user_id, p.settled);
    return c.last_insert_id();
}

// The advance and the bonus: the whole amount leaves the account and posts against one
// account (1250 or 6150).
PayrollDoc employee_payment_in_tx(Db& c, const EmployeePayment& in, std::optional<int64_t> user_id,
                                  const char* kind) {
    storage::require_transaction(c, "employee_payment_in_tx");
    const Common k = check_common(c, in.amount_tmt, in.doc_date, in.method);
    const bool advance = std::string_view(kind) == "advance";
    const std::string name = employee_name(c, in.employee_id);
    check_account(c, in.account_id);
    ensure_can_pay(c, in.account_id, in.amount_tmt);
    PaymentInsert p;
    p.doc_no = next_doc_no(c, "payment", advance ? "ADV" : "BON", k.date);
    p.kind = kind;
    p.coa_code = advance ? chart::kEmployeeAdvances : chart::kBonuses;
    p.date = k.date;
    p.method = k.method;
    p.account_id = in.account_id;
    p.employee_id = in.employee_id;
    p.amount = in.amount_tmt;
    p.notes = blank_null(in.notes).value_or((advance ? "Advance to " : "Bonus ") + name);
    const int64_t id = insert_payment(c, p, user_id);
    cash_move_in_tx(c, in.account_id, "out", in.amount_tmt, "payment", id, k.date, p.doc_no);
    replay_payroll_payment_gl(c, id);
    storage::write_audit(c, user_id, kind, "payment", id, p.doc_no);
    return {id, p.doc_no, kind};
}

}  // namespace

// A salary, in the caller's transaction:
//   1. The amount, the settlement (0 ≤ settled ≤ gross), the method and the date are
//      checked before anything is read.
//   2. The employee must exist, and a settlement may take back at most the advance the
//      employee still owes.
//   3. Only the cash part (gross − settled) leaves the account, so only it meets the
//      overdraft rule and only it is a movement; a salary settled whole moves no money.
//   4. Number, row (gross and settled), movement, pairs from the stored row, audit.
PayrollDoc save_salary_in_tx(Db& c, const EmployeePayment& in, std::optional<int64_t> user_id) {
    storage::require_transaction(c, "save_salary_in_tx");
    const Common k = check_common(c, in.amount_tmt, in.doc_date, in.method);
    double settle = in.settle_advance_tmt;
    if (!std::isfinite(settle)) refuse("Advance settlement must be a number");
    if (settle < 0) refuse("Advance settlement can't be negative");
    if (settle > in.amount_tmt + util::kDocTolerance)
        refuse("Advance settlement can't exceed salary");
    settle = std::min(util::significant(settle), in.amount_tmt);
    const std::string name = employee_name(c, in.employee_id);
    check_account(c, in.account_id);
    if (above_zero(settle)) {
        const double owed = employee_advance_balance(c, in.employee_id);
        if (settle > owed + util::kDocTolerance)
            refuse("Advance settlement " + util::two_decimals(settle) +
                   " exceeds outstanding advance balance " + util::two_decimals(owed));
    }
    const double cash = in.amount_tmt - settle;
    if (above_zero(cash)) ensure_can_pay(c, in.account_id, cash);
    PaymentInsert p;
    p.doc_no = next_doc_no(c, "payment", "SAL", k.date);
    p.kind = "salary";
    p.coa_code = chart::kSalaries;
    p.date = k.date;
    p.method = k.method;
    p.account_id = in.account_id;
    p.employee_id = in.employee_id;
    p.amount = in.amount_tmt;
    p.settled = settle;
    p.notes = blank_null(in.notes).value_or("Salary " + name);
    const int64_t id = insert_payment(c, p, user_id);
    if (above_zero(cash))
        cash_move_in_tx(c, in.account_id, "out", cash, "payment", id, k.date, p.doc_no);
    replay_payroll_payment_gl(c, id);
    storage::write_audit(c, user_id, "salary", "payment", id, p.doc_no);
    return {id, p.doc_no, "salary"};
}

PayrollDoc save_advance_in_tx(Db& c, const EmployeePayment& in, std::optional<int64_t> user_id) {
    return employee_payment_in_tx(c, in, user_id, "advance");
}

PayrollDoc save_bonus_in_tx(Db& c, const EmployeePayment& in, std::optional<int64_t> user_id) {
    return employee_payment_in_tx(c, in, user_id, "bonus");
}

// An expense, in the caller's transaction:
//   1. The amount first; then the account: never the cost-of-goods accounts stock
//      documents own (each with its own reason), the salary and bonus accounts become those
//      documents for the named employee, and anything else must be an active account of
//      type Expense — an "expense" booked to stock, receivables, payables or cash would
//      move them without their subledgers and break every reconciliation.
//   2. The party, when named, must exist; the money account must exist, be active and
//      fund the amount.
//   3. Number, row, movement and pairs, in the shared cost centre when asked (the acting
//      store is restored afterwards, also on a refusal), then the audit row.
PayrollDoc save_expense_in_tx(Db& c, const NewExpense& in, std::optional<int64_t> user_id) {
    storage::require_transaction(c, "save_expense_in_tx");
    if (!std::isfinite(in.amount_tmt) || util::significant(in.amount_tmt) <= 0)
        refuse("Amount must be positive");
    const std::string coa = util::trim(in.coa_code);
    if (coa.empty()) refuse("Pick an expense account");
    if (coa == chart::kCostOfGoodsSold)
        refuse("Expenses cannot be coded to COGS (5000) — pick an operating-expense account.");
    if (coa == chart::kDirectCost)
        refuse(
            "5200 is direct cost of goods, owned by the integrations API (vendor bills) — pick "
            "an operating-expense account.");
    if (coa == chart::kInventoryAdjustment)
        refuse(
            "Inventory adjustments are posted by stock counts (Warehouse → Stock count), not "
            "manual expenses.");
    if (coa == chart::kSalaries || coa == chart::kBonuses) {
        if (!in.employee_id)
            refuse(
                "Pick WHICH employee this salary/bonus is paid to — the dropdown appears when a "
                "salary/bonus account is selected.");
        EmployeePayment e;
        e.employee_id = *in.employee_id;
        e.account_id = in.account_id;
        e.amount_tmt = in.amount_tmt;
        e.settle_advance_tmt = coa == chart::kSalaries ? in.settle_advance_tmt : 0;
        e.doc_date = in.doc_date;
        e.method = in.method;
        e.notes = in.notes;
        return coa == chart::kSalaries ? save_salary_in_tx(c, e, user_id)
                                       : save_bonus_in_tx(c, e, user_id);
    }
    const Common k = check_common(c, in.amount_tmt, in.doc_date, in.method);
    {
        auto st = c.prepare("SELECT type, active FROM coa WHERE code = ?");
        st.bind(1, coa);
        if (!st.step()) refuse("Unknown expense account " + coa);
        if (st.text(0) != "Expense" || st.i64(1) != 1)
            refuse(coa + " is not an active expense account — pick an operating-expense account.");
    }
    if (in.party_id && !c.scalar_i64("SELECT 1 FROM party WHERE id = ?", *in.party_id))
        refuse("Party not found");
    check_account(c, in.account_id);
    ensure_can_pay(c, in.account_id, in.amount_tmt);
    std::optional<StoreScope> shared;
    if (in.shared) shared.emplace(c, access::shared_store_id(c));
    PaymentInsert p;
    p.doc_no = next_doc_no(c, "payment", "EXP", k.date);
    p.kind = "expense";
    p.coa_code = coa;
    p.date = k.date;
    p.method = k.method;
    p.account_id = in.account_id;
    p.party_id = in.party_id;
    p.amount = in.amount_tmt;
    p.ref = blank_null(in.ref);
    p.notes = blank_null(in.notes);
    const int64_t id = insert_payment(c, p, user_id);
    cash_move_in_tx(c, in.account_id, "out", in.amount_tmt, "payment", id, k.date,
                    p.doc_no + " " + coa);
    replay_payroll_payment_gl(c, id);
    shared.reset();
    storage::write_audit(c, user_id, "expense", "payment", id, p.doc_no);
    return {id, p.doc_no, "expense"};
}

PayrollDoc save_expense_tx(Db& c, const NewExpense& in, std::optional<int64_t> user_id) {
    return storage::document_tx(c, [&] { return save_expense_in_tx(c, in, user_id); });
}
PayrollDoc save_salary_tx(Db& c, const EmployeePayment& in, std::optional<int64_t> user_id) {
    return storage::document_tx(c, [&] { return save_salary_in_tx(c, in, user_id); });
}
PayrollDoc save_advance_tx(Db& c, const EmployeePayment& in, std::optional<int64_t> user_id) {
    return storage::document_tx(c, [&] { return save_advance_in_tx(c, in, user_id); });
}
PayrollDoc save_bonus_tx(Db& c, const EmployeePayment& in, std::optional<int64_t> user_id) {
    return storage::document_tx(c, [&] { return save_bonus_in_tx(c, in, user_id); });
}

// The pairs of one expense, salary, advance or bonus, read from its stored row alone (and
// the names it shows), posted in the payment's own store:
//   expense  DR its account (6900 when it names none) / CR money     amount
//   salary   DR 6100 / CR money                                      amount − settled
//            DR 6100 / CR 1250                                       settled
//   advance  DR 1250 / CR money                                      amount
//   bonus    DR 6150 / CR money                                      amount
// "money" is the ledger account of the payment's money account by its kind; each pair only
// above 1e-6. Memos begin with the number; trailing blanks are removed.
void replay_payroll_payment_gl(Db& c, int64_t payment_id) {
    auto st = c.prepare(
        "SELECT p.doc_no, p.doc_date, p.kind, p.direction, p.status, p.amount_tmt, "
        "COALESCE(p.settled_advance_tmt, 0), COALESCE(p.coa_code, ''), a.kind, "
        "COALESCE(e.full_name, ''), COALESCE(pt.name, ''), COALESCE(p.notes, ''), p.store_id "
        "FROM payment p LEFT JOIN account a ON a.id = p.account_id "
        "LEFT JOIN employee e ON e.id = p.employee_id LEFT JOIN party pt ON pt.id = p.party_id "
        "WHERE p.id = ?");
    st.bind(1, payment_id);
    if (!st.step())
        throw std::invalid_argument("replay_payroll_payment_gl: no payment #" +
                                    std::to_string(payment_id));
    const std::string no = st.text(0), date = st.text(1), kind = st.text(2), direction = st.text(3),
                      status = st.text(4);
    const double amount = st.f64(5), settled = st.f64(6);
    const std::string coa = st.text(7);
    const std::string money = account_coa(st.is_null(8) ? "" : st.text(8));
    const std::string employee = st.text(9), party = st.text(10), notes = st.text(11);
    const auto store = st.opt_i64(12);
    if (kind != "expense" && kind != "salary" && kind != "advance" && kind != "bonus")
        throw std::invalid_argument("replay_payroll_payment_gl: " + no + " is a " + kind +
                                    " payment");
    if (status != "posted" || direction != "out") return;
    StoreScope scope(c, store);
    auto post = [&](std::string_view debit, std::string_view credit, double part,
                    const std::string& memo) {
        if (above_zero(part))
            post_gl(c, date, "payment", payment_id, debit, credit, part, util::rtrim(memo));
    };
    if (kind == "expense") {
        const std::string what =
            !party.empty() ? party : util::rtrim(util::utf8_prefix(util::trim(notes), 40));
        post(coa.empty() ? std::string(chart::kOtherExpenses) : coa, money, amount,
             no + " expense " + what);
    } else if (kind == "salary") {
        const double part = std::min(settled, amount);
        post(chart::kSalaries, money, amount - part, no + " " + employee + " cash");
        post(chart::kSalaries, chart::kEmployeeAdvances, part,
             no + " " + employee + " settle advance");
    } else if (kind == "advance") {
        post(chart::kEmployeeAdvances, money, amount, no + " advance to " + employee);
    } else {
        post(chart::kBonuses, money, amount, no + " bonus " + employee);
    }
}

}  // namespace qm::money
