/*
 * Turns payment, employee and account records into JSON for page templates and writes nothing to
 * the database. Each view opens a read transaction before its first query and holds it to the end,
 * so the lists, totals and balances on one page are read together. The form views lay posted text
 * over stored or default values through `typed_or`, then mark the chosen entry in each pick list
 * by comparing ids or codes as text. `month_start` supplies the lower date bound for the monthly
 * figures, so the register and the salary figures count from the same day. Amounts mostly travel
 * as formatted text, with flags worked out against a tolerance rather than exact zero.
 */
#include "money/payroll_view.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "access/stores.h"
#include "money/accounts.h"
#include "money/accounts_view.h"
#include "money/chart.h"
#include "money/employees.h"
#include "storage/settings.h"
#include "util/errors.h"
#include "util/money.h"
#include "util/text.h"

namespace qm::money {

using nlohmann::json;

namespace {

// An absent value becomes JSON null, while an empty string stays an empty string, so a template
// can still tell the two apart.
json opt(const std::optional<std::string>& v) {
    return v ? json(*v) : json(nullptr);
}

// Text that was posted wins even when it is empty, so a field the user cleared comes back cleared
// instead of refilled from the record. The fallback serves when `typed` is not an object, lacks
// the field or holds something other than a string there. The `contains` test must come before the
// indexing, because reading a missing key of a const json object is undefined behaviour.
std::string typed_or(const json& typed, const char* field, const std::string& fallback) {
    if (typed.is_object() && typed.contains(field) && typed[field].is_string())
        return typed[field].get<std::string>();
    return fallback;
}

double round2(double v) {
    return util::round_cents(v);
}

// An amount as a form's value: two decimals, or nothing for zero.
std::string amount_text(double v) {
    // The test is on the magnitude, so a tiny negative remainder is blank too, while a larger
    // negative amount is still written out.
    return std::fabs(v) < util::kShownAsZero ? std::string() : util::two_decimals(v);
}

// A value outside the three leaves every entry unselected; the "cash" default is supplied by the
// callers, not here.
json methods(const std::string& chosen) {
    json out = json::array();
    for (const char* m : {"cash", "bank", "card"})
        out.push_back({{"value", m}, {"selected", chosen == m}});
    return out;
}

// The money accounts of the picker, the typed one chosen, else the first cash account.
json picker(storage::Db& c, const std::string& typed_id) {
    json out = account_picker(c);
    const std::string id = util::trim(typed_id);
    // A typed id overwrites the flag on every account, which also clears the default choice. An id
    // that matches no account therefore leaves nothing selected. The comparison is textual, so
    // "07" does not match account 7.
    if (!id.empty())
        for (auto& a : out)
            a["selected"] = std::to_string(a["id"].get<int64_t>()) == id;
    return out;
}

// Anything but an object, null included, becomes an empty object, so looking up a field's error
// always starts from an object.
json errors_json(const json& errors) {
    return errors.is_object() ? errors : json::object();
}

// The part of the record shared by the employee list and the employee page. `is_terminated`
// follows only from the termination date being present; `active` is passed on separately and is
// not consulted for it.
json employee_json(const EmployeeRow& e) {
    return {{"id", e.id},
            {"code", e.code},
            {"full_name", e.full_name},
            {"phone", opt(e.phone)},
            {"position", opt(e.position)},
            {"hired_at", opt(e.hired_at)},
            {"notes", opt(e.notes)},
            {"monthly_salary_tmt", e.monthly_salary_tmt},
            {"salary_fmt", util::fmt_money(e.monthly_salary_tmt)},
            {"active", e.active},
            {"terminated_at", opt(e.terminated_at)},
            {"termination_notes", opt(e.termination_notes)},
            {"is_terminated", e.terminated_at.has_value()}};
}

}  // namespace

std::string month_start(storage::Db& c) {
    // The first eight characters of the ISO date keep the year, the month and both dashes:
    // "2026-03-17" gives "2026-03-", then "2026-03-01".
    return storage::shop_today(c).iso().substr(0, 8) + "01";
}

std::string refused_field(std::string_view detail, std::span<const RefusalField> table) {
    // Table order decides when several entries fit, so a more specific text has to stand before a
    // shorter one that would also match.
    for (const auto& r : table) {
        const std::string_view text = r.text;
        const bool inside = !text.empty() && text.front() == ' ';
        // `rfind` with position 0 looks only at the start, which makes it a prefix test. An entry
        // with a leading blank is searched for with that blank included, so it cannot match a word
        // that opens the detail. An entry with empty text matches every detail and would hide all
        // entries after it.
        if (inside ? detail.find(text) != std::string_view::npos : detail.rfind(text, 0) == 0)
            return r.field;
    }
    return "form";
}

json expenses_view(storage::Db& c) {
    storage::ReadTx read(c);
    const std::string since = month_start(c);
    json rows = json::array();
    // The left joins keep a payment that has no account, party or employee, with empty names in
    // their place. The order is by id, so a document entered today with an old date still comes
    // first.
    auto st = c.prepare(
        "SELECT p.id, p.doc_no, p.doc_date, p.kind, p.status, p.amount_tmt, "
        "COALESCE(p.settled_advance_tmt, 0), COALESCE(p.coa_code, ''), COALESCE(co.name, ''), "
        "COALESCE(a.name, ''), COALESCE(pt.name, ''), COALESCE(e.full_name, ''), p.notes "
        "FROM payment p LEFT JOIN coa co ON co.code = p.coa_code "
        "LEFT JOIN account a ON a.id = p.account_id LEFT JOIN party pt ON pt.id = p.party_id "
        "LEFT JOIN employee e ON e.id = p.employee_id "
        "WHERE p.kind IN ('expense', 'salary', 'bonus') ORDER BY p.id DESC LIMIT 200");
    while (st.step()) {
        // The notes a salary or bonus gets when none are typed only repeat the employee's
        // name (in English, whatever the reader's language), so the list leaves them out.
        std::optional<std::string> notes = st.opt_text(12);
        const std::string kind = st.text(3);
        // Only an exact match is dropped; a default note with anything added to it stays. The name
        // compared is the one now on the employee's record, so after a rename an older default
        // note no longer matches and is shown.
        if (notes && (kind == "salary" || kind == "bonus") &&
            *notes == (kind == "salary" ? "Salary " : "Bonus ") + st.text(11))
            notes.reset();
        rows.push_back({{"id", st.i64(0)},
                        {"doc_no", st.text(1)},
                        {"doc_date", st.text(2)},
                        {"kind", st.text(3)},
                        {"status", st.text(4)},
                        {"is_reversed", st.text(4) == "reversed"},
                        {"amount_tmt", st.f64(5)},
                        {"amount_fmt", util::fmt_money(st.f64(5))},
                        {"settled_fmt", util::fmt_money(st.f64(6))},
                        {"has_settled", st.f64(6) > util::kDocTolerance},
                        {"coa_code", st.text(7)},
                        {"coa_name", st.text(8)},
                        {"account_name", st.text(9)},
                        {"party_name", st.text(10)},
                        {"employee_name", st.text(11)},
                        {"notes", opt(notes)}});
    }
    json totals = json::array();
    // A payment with a null or blank account code is counted under the code bound to ?2. The same
    // expression stands in the join, so the name belongs to the code it was grouped by. This query
    // has no row limit, so the totals also cover payments that have dropped off the list above.
    auto tot = c.prepare(
        "SELECT COALESCE(NULLIF(p.coa_code, ''), ?2), COALESCE(co.name, ''), SUM(p.amount_tmt), "
        "COUNT(*) FROM payment p LEFT JOIN coa co ON co.code = COALESCE(NULLIF(p.coa_code, ''), "
        "?2) WHERE p.kind IN ('expense', 'salary', 'bonus') AND p.status = 'posted' "
        "AND date(p.doc_date) >= ?1 GROUP BY 1 ORDER BY 3 DESC, 1");
    // The arguments go by placeholder number, not by position in the text: the month start is ?1
    // although ?2 appears first in the SQL.
    tot.bind_all(since, chart::kOtherExpenses);
    double sum = 0;
    while (tot.step()) {
        // The month's total is the sum of the groups: accounts with 300 and 120 give 420.
        sum += tot.f64(2);
        totals.push_back({{"coa_code", tot.text(0)},
                          {"coa_name", tot.text(1)},
                          {"total", tot.f64(2)},
                          {"total_fmt", util::fmt_money(tot.f64(2))},
                          {"n", tot.i64(3)}});
    }
    return {{"rows", rows},
            {"has_rows", !rows.empty()},
            {"totals", totals},
            {"has_totals", !totals.empty()},
            {"month_total_fmt", util::fmt_money(sum)},
            {"month_start", since}};
}

json expense_new_view(storage::Db& c, const json& typed, const json& errors) {
    storage::ReadTx read(c);
    const std::string today = storage::shop_today(c).iso();
    const std::string since = month_start(c);
    const std::string coa = util::trim(typed_or(typed, "coa_code", ""));
    json coas = json::array();
    {
        // The three excluded codes are left out by code, so renaming those accounts does not bring
        // them back into the list.
        auto st = c.prepare(
            "SELECT code, name FROM coa WHERE type = 'Expense' AND active = 1 "
            "AND code NOT IN (?1, ?2, ?3) ORDER BY code");
        st.bind_all(chart::kCostOfGoodsSold, chart::kInventoryAdjustment, chart::kDirectCost);
        while (st.step())
            coas.push_back({{"code", st.text(0)},
                            {"name", st.text(1)},
                            {"selected", st.text(0) == coa},
                            {"is_salary", st.text(0) == chart::kSalaries},
                            {"is_bonus", st.text(0) == chart::kBonuses}});
    }
    // With nothing typed this is empty and equals no id, so no party is preselected; the employee
    // list below works the same way.
    const std::string party = util::trim(typed_or(typed, "party_id", ""));
    json parties = json::array();
    {
        auto st = c.prepare(
            "SELECT id, code, name FROM party WHERE active = 1 ORDER BY name COLLATE NOCASE, id");
        while (st.step())
            parties.push_back({{"id", st.i64(0)},
                               {"code", st.text(1)},
                               {"name", st.text(2)},
                               {"selected", std::to_string(st.i64(0)) == party}});
    }
    const std::string employee = util::trim(typed_or(typed, "employee_id", ""));
    json employees = json::array();
    for (const auto& r : list_employees(c, since, true)) {
        // The amounts are rounded before they are compared and subtracted, and the difference is
        // rounded again to drop binary residue. Payments beyond the salary give zero rather than a
        // negative remainder: salary 3000 with 1200 paid leaves 1800, with 3200 paid leaves 0. The
        // advance owed is reported beside this and not deducted from it.
        const double salary = round2(r.e.monthly_salary_tmt), paid = round2(r.paid_this_month),
                     adv = round2(r.advance_balance),
                     remaining = round2(std::max(0.0, salary - paid));
        employees.push_back({{"id", r.e.id},
                             {"code", r.e.code},
                             {"full_name", r.e.full_name},
                             {"salary", salary},
                             {"paid_this_month", paid},
                             {"adv_bal", adv},
                             {"remaining", remaining},
                             {"salary_fmt", util::fmt_money(salary)},
                             {"paid_fmt", util::fmt_money(paid)},
                             {"adv_fmt", util::fmt_money(adv)},
                             {"remaining_fmt", util::fmt_money(remaining)},
                             {"selected", std::to_string(r.e.id) == employee}});
    }
    json stores = json::array();
    const auto branches = access::stores(c, true);
    // With a single branch the list stays empty, which turns `has_stores` off.
    if (branches.size() > 1)
        for (const auto& s : branches)
            stores.push_back({{"id", s.id}, {"code", s.code}, {"name", s.name}});
    // "cash" applies only when no method was posted; a posted empty or unknown method selects
    // none.
    const std::string method = typed_or(typed, "method", "cash");
    const bool shared = typed_or(typed, "store_choice", "") == "shared";
    return {{"today", today},
            {"month_start", since},
            {"form",
             {{"doc_date", typed_or(typed, "doc_date", today)},
              {"amount_tmt", typed_or(typed, "amount_tmt", "")},
              {"ref", typed_or(typed, "ref", "")},
              {"notes", typed_or(typed, "notes", "")},
              {"settle_advance_tmt", typed_or(typed, "settle_advance_tmt", "")},
              {"shared", shared}}},
            {"errors", errors_json(errors)},
            {"accounts", picker(c, typed_or(typed, "account_id", ""))},
            {"coas", coas},
            {"parties", parties},
            {"employees", employees},
            {"has_employees", !employees.empty()},
            {"methods", methods(method)},
            {"stores", stores},
            {"has_stores", !stores.empty()}};
}

json employees_view(storage::Db& c) {
    storage::ReadTx read(c);
    json rows = json::array();
    for (const auto& r : list_employees(c, month_start(c))) {
        // Starts from the shared record and adds the figures that depend on the month, so a field
        // added to `employee_json` reaches both employee pages.
        json e = employee_json(r.e);
        e["last_salary_date"] = opt(r.last_salary_date);
        e["paid_this_month"] = r.paid_this_month;
        e["paid_fmt"] = util::fmt_money(r.paid_this_month);
        e["advance_balance"] = r.advance_balance;
        e["adv_fmt"] = util::fmt_money(r.advance_balance);
        e["has_advance"] = r.advance_balance > util::kMoneyTolerance;
        rows.push_back(std::move(e));
    }
    return {{"rows", rows}, {"has_rows", !rows.empty()}};
}

// Works in two stages: first the record form, the errors and the open flags, which a new employee
// needs too, then everything that requires a stored employee. The early return between them is
// what lets the later code dereference `e` without checking it.
json employee_edit_view(storage::Db& c, std::optional<int64_t> id, std::string_view open,
                        const json& typed, const json& errors) {
    storage::ReadTx read(c);
    const std::string today = storage::shop_today(c).iso();
    json data = {{"today", today}, {"employee", nullptr}};
    std::optional<EmployeeRow> e;
    if (id) {
        e = find_employee(c, *id);
        if (!e) throw HttpError(404, "Employee not found");
        data["employee"] = employee_json(*e);
    }
    // A named object rather than a temporary, because `typed_for` returns a reference to it that
    // is used after the call.
    const json none = json::object();
    // Posted text goes only to the form that was open. The payment forms share field names, so
    // without this an amount refused in the advance form would also appear in the salary and bonus
    // forms.
    auto typed_for = [&](std::string_view form) -> const json& {
        return open == form ? typed : none;
    };
    {
        const json& t = typed_for("edit");
        data["form"] = {
            {"id", e ? std::to_string(e->id) : std::string()},
            {"code", typed_or(t, "code", e ? e->code : "")},
            {"full_name", typed_or(t, "full_name", e ? e->full_name : "")},
            {"phone", typed_or(t, "phone", e ? e->phone.value_or("") : "")},
            {"position", typed_or(t, "position", e ? e->position.value_or("") : "")},
            {"monthly_salary_tmt",
             typed_or(t, "monthly_salary_tmt", e ? amount_text(e->monthly_salary_tmt) : "")},
            {"hired_at", typed_or(t, "hired_at", e ? e->hired_at.value_or("") : "")},
            {"notes", typed_or(t, "notes", e ? e->notes.value_or("") : "")}};
    }
    json errs = json::object();
    // The keys must be the names callers pass in `open`. With `open` equal to "adv", `open_adv` is
    // true, the errors sit under "adv", and the other four forms get an empty object and a false
    // flag.
    for (const char* form : {"edit", "pay", "adv", "bon", "term"}) {
        errs[form] = open == form ? errors_json(errors) : json::object();
        data[std::string("open_") + form] = open == form;
    }
    data["errors"] = errs;
    data["has_employee"] = e.has_value();
    // The salary form shows on a plain visit and after a refused salary payment or record edit; a
    // refusal from one of the other forms hides it.
    data["show_pay"] = open.empty() || open == "pay" || open == "edit";
    // For a new employee the history, totals, account and payment form keys are never set, so a
    // template has to test `has_employee` before using them.
    if (!e) return data;

    json history = json::array();
    {
        // Ordered by document date, with the id settling ties within a day, unlike the expense
        // register, which goes by id alone. Reversed payments are listed here with a flag but left
        // out of the totals below.
        auto st = c.prepare(
            "SELECT p.id, p.doc_no, p.doc_date, p.kind, p.status, p.amount_tmt, "
            "COALESCE(p.settled_advance_tmt, 0), COALESCE(a.name, ''), p.notes FROM payment p "
            "LEFT JOIN account a ON a.id = p.account_id WHERE p.employee_id = ? "
            "ORDER BY p.doc_date DESC, p.id DESC");
        st.bind(1, e->id);
        while (st.step())
            history.push_back({{"id", st.i64(0)},
                               {"doc_no", st.text(1)},
                               {"doc_date", st.text(2)},
                               {"kind", st.text(3)},
                               {"status", st.text(4)},
                               {"is_reversed", st.text(4) == "reversed"},
                               {"amount_fmt", util::fmt_money(st.f64(5))},
                               {"settled_fmt", util::fmt_money(st.f64(6))},
                               {"has_settled", st.f64(6) > util::kDocTolerance},
                               {"account_name", st.text(7)},
                               {"notes", opt(st.opt_text(8))}});
    }
    json totals = json::array();
    {
        auto st = c.prepare(
            "SELECT kind, COUNT(*), SUM(amount_tmt), SUM(COALESCE(settled_advance_tmt, 0)) "
            "FROM payment WHERE employee_id = ? AND status = 'posted' GROUP BY kind ORDER BY kind");
        st.bind(1, e->id);
        while (st.step())
            totals.push_back({{"kind", st.text(0)},
                              {"n", st.i64(1)},
                              {"total", st.f64(2)},
                              {"total_fmt", util::fmt_money(st.f64(2))},
                              {"settled_fmt", util::fmt_money(st.f64(3))},
                              {"has_settled", st.f64(3) > util::kDocTolerance}});
    }
    const double adv = round2(employee_advance_balance(c, e->id));
    double paid = 0;
    {
        // Only posted salaries count, so a bonus or an advance does not lower what remains to be
        // paid this month. The sum over no rows is null, which COALESCE turns into 0.
        auto st = c.prepare(
            "SELECT COALESCE(SUM(amount_tmt), 0) FROM payment WHERE employee_id = ? "
            "AND kind = 'salary' AND status = 'posted' AND date(doc_date) >= ?");
        st.bind_all(e->id, month_start(c));
        if (st.step()) paid = round2(st.f64(0));
    }
    const double salary = round2(e->monthly_salary_tmt);
    const double remaining = round2(std::max(0.0, salary - paid));
    data["history"] = history;
    data["has_history"] = !history.empty();
    data["totals"] = totals;
    data["has_totals"] = !totals.empty();
    data["advance_balance"] = adv;
    data["advance_fmt"] = util::fmt_money(adv);
    data["has_advance"] = adv > util::kMoneyTolerance;
    data["salary_fmt"] = util::fmt_money(salary);
    data["has_salary"] = salary > util::kDocTolerance;
    data["paid_fmt"] = util::fmt_money(paid);
    data["remaining_fmt"] = util::fmt_money(remaining);
    // The picker is built once for the page, so it takes the typed account directly instead of
    // going through `typed_for`.
    data["accounts"] = picker(c, typed_or(typed, "account_id", ""));
    // Builds the fields the salary, advance and bonus forms have in common; `amount` is only a
    // suggestion and gives way to text typed in that form.
    auto pay_form = [&](std::string_view form, const std::string& amount) {
        const json& t = typed_for(form);
        return json{{"amount_tmt", typed_or(t, "amount_tmt", amount)},
                    {"settle_advance_tmt", typed_or(t, "settle_advance_tmt", "")},
                    {"doc_date", typed_or(t, "doc_date", today)},
                    {"notes", typed_or(t, "notes", "")},
                    {"methods", methods(typed_or(t, "method", "cash"))}};
    };
    // Suggests the unpaid rest of the salary: 3000 with 1200 paid offers 1800, and a salary
    // already paid in full leaves the field blank.
    data["pay"] = pay_form("pay", amount_text(remaining));
    data["adv"] = pay_form("adv", "");
    data["bon"] = pay_form("bon", "");
    {
        const json& t = typed_for("term");
        data["term"] = {{"terminated_at", typed_or(t, "terminated_at", today)},
                        {"termination_notes", typed_or(t, "termination_notes", "")}};
    }
    return data;
}

}  // namespace qm::money
