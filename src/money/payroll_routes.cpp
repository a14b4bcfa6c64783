// The expense pages and the employee payments (salary, advance, bonus): parse the form
// strictly, call the domain in one write transaction with its audit row, answer with a
// redirect and a flash. A person at a refused form gets it back as typed with the reason
// beside the field (status of the refusal); a script gets the refusal itself.
#include "money/payroll_routes.h"

#include <nlohmann/json.hpp>

#include "access/signin.h"
#include "app/app.h"
#include "money/accounts.h"
#include "money/payroll.h"
#include "money/payroll_view.h"
#include "util/errors.h"
#include "util/strict.h"
#include "util/text.h"

namespace qm::money {

using nlohmann::json;

namespace {

// An id field: blank is none; anything but an id is refused in the field's name.
std::optional<int64_t> optional_id(const app::Ctx& ctx, const char* name) {
    // Trimmed first, so a field holding only spaces counts as blank and gives no id. Anything else
    // must parse: "abc" in party_id is refused with "party_id must be an id", and the field name
    // inside that text is what kPayrollFields lists to place the message.
    const std::string raw = util::trim(ctx.optional(name));
    if (raw.empty()) return std::nullopt;
    auto v = util::parse_positive_id(raw);
    if (!v) throw HttpError(400, std::string(name) + " must be an id");
    return *v;
}

// A blank id is refused in the caller's words, `missing`, which repeat the domain's own text for
// an id with no row. Blank and unknown accounts therefore both read "Account not found" and share
// one entry in kPayrollFields; a malformed id keeps the message of optional_id.
int64_t required_id(const app::Ctx& ctx, const char* name, const char* missing) {
    auto v = optional_id(ctx, name);
    if (!v) throw HttpError(400, missing);
    return *v;
}

// A blank amount is refused with the same words the domain uses for zero. Sign and upper limit are
// not judged here: check_common does that when the payment is saved.
double required_amount(const app::Ctx& ctx) {
    const std::string raw = ctx.optional("amount_tmt");
    if (util::trim(raw).empty()) throw HttpError(400, "Amount must be positive");
    return parse_amount_field("amount_tmt", raw);
}

// Every field of the form as posted, for the form shown again.
json typed_fields(const app::Ctx& ctx, std::initializer_list<const char*> names) {
    // Values stay the posted strings, neither trimmed nor parsed, so an amount that could not be
    // read comes back exactly as it was typed.
    json t = json::object();
    for (const char* n : names)
        t[n] = ctx.optional(n);
    return t;
}

// Where the payroll forms' refusals belong.
constexpr RefusalField kPayrollFields[] = {
    {"Amount", "amount_tmt"},
    {"amount_tmt", "amount_tmt"},
    {"Cannot pay ", "account_id"},
    {"Account not found", "account_id"},
    {"Cannot use a deactivated account", "account_id"},
    {"account_id", "account_id"},
    {"Expenses cannot be coded", "coa_code"},
    {"5200 is direct cost", "coa_code"},
    {"Inventory adjustments are posted", "coa_code"},
    {"Unknown expense account", "coa_code"},
    {"Pick an expense account", "coa_code"},
    {" is not an active expense account", "coa_code"},
    {"Pick WHICH employee", "employee_id"},
    {"Employee not found", "employee_id"},
    {"employee_id", "employee_id"},
    {"Advance settlement", "settle_advance_tmt"},
    {"settle_advance_tmt", "settle_advance_tmt"},
    {"document date", "doc_date"},
    {"Books are closed", "doc_date"},
    {"Party not found", "party_id"},
    {"party_id", "party_id"},
    {"method", "method"},
    {"store_choice", "store_choice"},
};

void expenses_page(app::Ctx& ctx) {
    const json& user = access::require_role(ctx, access::kRoleMgmt);
    auto& c = ctx.db();
    json data = expenses_view(c);
    // The rows and the totals both show account names, so one loop translates both. It goes
    // through pointers because listing the json values themselves would copy them and leave `data`
    // untranslated. Each entry needs text in coa_code and coa_name, since get<std::string>()
    // throws on a null.
    for (auto* list : {&data["rows"], &data["totals"]})
        for (auto& r : *list)
            r["coa_name"] = ctx.app.tr().coa_name(r["coa_code"].get<std::string>(),
                                                  r["coa_name"].get<std::string>(), ctx.lang);
    data["title"] = ctx.t("exp.title");
    data["can_manage"] = access::has_role(user, access::kRoleMgmt);
    ctx.page("expenses.html", std::move(data));
}

// Serves both the first showing (empty `typed` and `errors`, status 200) and a refused save, which
// passes the posted fields, the reason under its field name and the refusal's status.
void render_expense_form(app::Ctx& ctx, const json& typed, const json& errors, int status) {
    auto& c = ctx.db();
    json data = expense_new_view(c, typed, errors);
    for (auto& r : data["coas"])
        r["name"] = ctx.app.tr().coa_name(r["code"].get<std::string>(),
                                          r["name"].get<std::string>(), ctx.lang);
    data["title"] = ctx.t("exp.new");
    // A refused save is answered at /expenses/save, which is registered here for POST only, so the
    // page is given the address of the form instead.
    if (status != 200) data["page_url"] = "/expenses/new";
    ctx.page("expense_new.html", std::move(data), status);
}

void new_expense_page(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleMgmt);
    render_expense_form(ctx, json::object(), json::object(), 200);
}

// Parsing and saving share one try block, so a malformed field and a refusal by the domain reach
// the person the same way. The role check stays outside it: its refusal is never turned into a
// form.
void save_expense(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleMgmt);
    PayrollDoc made;
    try {
        NewExpense in;
        in.coa_code = ctx.optional("coa_code");
        // The first refusal ends the reading, so the order here decides which one is shown: with
        // amount and account both blank, only "Amount must be positive" appears.
        in.amount_tmt = required_amount(ctx);
        in.account_id = required_id(ctx, "account_id", "Account not found");
        in.party_id = optional_id(ctx, "party_id");
        in.employee_id = optional_id(ctx, "employee_id");
        // Read whatever the account is, but save_expense_in_tx uses it only on 6100; a bonus gets
        // 0 and an ordinary expense ignores it.
        in.settle_advance_tmt =
            parse_amount_field("settle_advance_tmt", ctx.optional("settle_advance_tmt"));
        in.doc_date = ctx.optional("doc_date");
        in.method = ctx.optional("method", "cash");
        in.ref = ctx.optional("ref");
        in.notes = ctx.optional("notes");
        // Blank and "store" both mean the acting store; only "shared" sets the flag, and any other
        // word is refused rather than taken as the default.
        const std::string where = util::trim(ctx.optional("store_choice"));
        if (where != "" && where != "store" && where != "shared")
            throw HttpError(400, "store_choice must be store or shared");
        in.shared = where == "shared";
        made = save_expense_tx(ctx.db(), in, ctx.user_id());
    } catch (const HttpError& e) {
        // The bare throw passes the original refusal on unchanged. A 403 goes this way even for a
        // person, because retyping the fields cannot cure it.
        if (!ctx.wants_page() || e.status() == 403) throw;
        json typed = typed_fields(
            ctx, {"doc_date", "coa_code", "account_id", "amount_tmt", "party_id", "method", "ref",
                  "notes", "employee_id", "settle_advance_tmt", "store_choice"});
        // The errors object has one entry, field to message: "Pick WHICH employee ..." is shown at
        // employee_id. The status is kept, so a closed period still answers 422.
        return render_expense_form(
            ctx, typed, {{refused_field(e.detail(), kPayrollFields), e.detail()}}, e.status());
    }
    // The kind comes from the saved document, not from the form: an expense on 6150 was stored as
    // a bonus and is announced as one.
    ctx.flash(ctx.t(made.kind == "salary"  ? "flash.salary_saved"
                    : made.kind == "bonus" ? "flash.bonus_saved"
                                           : "flash.expense_saved"));
    ctx.redirect("/expenses");
}

// The salary, advance and bonus forms of the employee page; a person whose save is refused
// gets the employee's page back with that form open (`form`), as typed.
void employee_payment(app::Ctx& ctx, const char* form, const char* flash,
                      PayrollDoc (*save)(storage::Db&, const EmployeePayment&,
                                         std::optional<int64_t>)) {
    access::require_role(ctx, access::kRoleMgmt);
    // Declared outside the try because the catch and the final redirect need it. While it is empty
    // there is no employee page to go back to.
    std::optional<int64_t> employee;
    try {
        EmployeePayment in;
        // Read before the other fields, so that a bad amount or account can still reopen the right
        // employee's page.
        employee = required_id(ctx, "employee_id", "Employee not found");
        in.employee_id = *employee;
        in.amount_tmt = required_amount(ctx);
        in.account_id = required_id(ctx, "account_id", "Account not found");
        // Only the salary save uses this value; the advance and the bonus ignore it.
        in.settle_advance_tmt =
            parse_amount_field("settle_advance_tmt", ctx.optional("settle_advance_tmt"));
        in.doc_date = ctx.optional("doc_date");
        in.method = ctx.optional("method", "cash");
        in.notes = ctx.optional("notes");
        save(ctx.db(), in, ctx.user_id());
    } catch (const HttpError& e) {
        if (!ctx.wants_page() || e.status() == 403 || !employee) throw;
        auto& c = ctx.db();
        json typed = typed_fields(
            ctx, {"account_id", "amount_tmt", "settle_advance_tmt", "doc_date", "method", "notes"});
        json data;
        try {
            data = employee_edit_view(c, employee, form, typed,
                                      {{refused_field(e.detail(), kPayrollFields), e.detail()}});
        } catch (const HttpError&) {
            // Names the outer refusal on purpose: a bare throw here would send the one raised by
            // employee_edit_view instead.
            throw e;  // no such employee: the refusal itself
        }
        data["title"] = data["employee"]["full_name"];
        data["page_url"] = "/employees/" + std::to_string(*employee);
        return ctx.page("employee_edit.html", std::move(data), e.status());
    }
    ctx.flash(ctx.t(flash));
    ctx.redirect("/employees/" + std::to_string(*employee));
}

void save_salary(app::Ctx& ctx) {
    employee_payment(ctx, "pay", "flash.salary_saved", save_salary_tx);
}
void save_advance(app::Ctx& ctx) {
    employee_payment(ctx, "adv", "flash.advance_saved", save_advance_tx);
}
void save_bonus(app::Ctx& ctx) {
    employee_payment(ctx, "bon", "flash.bonus_saved", save_bonus_tx);
}

}  // namespace

void register_payroll_routes(app::App& app) {
    using http::FieldSpec;
    app.route({"GET", "/expenses", "Expenses, salaries and bonuses", "money", {}, {}, {}, true},
              expenses_page);
    app.route({"GET", "/expenses/new", "Expense form", "money", {}, {}, {}, true},
              new_expense_page);
    http::RouteDef expense{
        "POST",
        "/expenses/save",
        "Pay an expense (on 6100 a salary, on 6150 a bonus)",
        "money",
        {FieldSpec{"doc_date", "string", false, "", "YYYY-MM-DD; today when empty"},
         FieldSpec{"coa_code", "string", true, "", "an active expense account"},
         FieldSpec{"account_id", "integer", true}, FieldSpec{"amount_tmt", "number", true},
         FieldSpec{"party_id", "integer"},
         FieldSpec{"method", "string", false, "cash", "cash, bank, card, credit"}, FieldSpec{"ref"},
         FieldSpec{"notes"},
         FieldSpec{"employee_id", "integer", false, "", "required for 6100 and 6150"},
         FieldSpec{"settle_advance_tmt", "number", false, "0", "salary: part from advances"},
         FieldSpec{"store_choice", "string", false, "", "shared: the shared cost centre"}}};
    expense.document = true;
    app.route(expense, save_expense);
    const std::vector<FieldSpec> pay_fields = {
        FieldSpec{"employee_id", "integer", true},
        FieldSpec{"account_id", "integer", true},
        FieldSpec{"amount_tmt", "number", true},
        FieldSpec{"doc_date", "string", false, "", "YYYY-MM-DD; today when empty"},
        FieldSpec{"method", "string", false, "cash", "cash, bank, card, credit"},
        FieldSpec{"notes"}};
    // Copied before the settlement is added, so pay_fields stays without it for the advance and
    // bonus routes.
    auto with_settle = pay_fields;
    with_settle.push_back(
        FieldSpec{"settle_advance_tmt", "number", false, "0", "part taken from advances"});
    auto payment_route = [&](const char* path, const char* summary,
                             const std::vector<FieldSpec>& fields, app::Handler handler) {
        http::RouteDef def{"POST", path, summary, "money", fields};
        def.document = true;
        app.route(def, std::move(handler));
    };
    payment_route("/payroll/save", "Pay a salary", with_settle, save_salary);
    payment_route("/advances/save", "Pay an employee advance", pay_fields, save_advance);
    payment_route("/bonus/save", "Pay a bonus", pay_fields, save_bonus);
}

}  // namespace qm::money
