// The employee register: parse the form, call the domain in one write transaction with its
// audit row, answer with a redirect and a flash. A person whose save or termination is
// refused gets the record back as typed with the reason beside the field; a script gets
// the refusal itself.
#include "money/employees_routes.h"

#include <nlohmann/json.hpp>

#include "access/signin.h"
#include "app/app.h"
#include "money/accounts.h"
#include "money/employees.h"
#include "money/payroll_view.h"
#include "util/errors.h"
#include "util/strict.h"
#include "util/text.h"

namespace qm::money {

using nlohmann::json;

namespace {

// The first text of each pair is wording from a refusal, the second the form field its reason is
// shown beside. Rewording a refusal in the domain therefore means changing it here as well.
// "Cannot terminate" concerns the balance and not a typed value, so it is placed at the
// termination date.
constexpr RefusalField kEmployeeFields[] = {
    {"Full name", "full_name"},
    {"Code already exists", "code"},
    {"Monthly salary", "monthly_salary_tmt"},
    {"monthly_salary_tmt", "monthly_salary_tmt"},
    {"hired_at", "hired_at"},
    {"id must be", "form"},
    {"terminated_at", "terminated_at"},
    {"Cannot terminate", "terminated_at"},
};

// One write transaction around a change of the register.
template <typename F>
void change(app::Ctx& ctx, F&& fn) {
    auto& c = ctx.db();
    storage::WriteTx tx(c);
    fn(c);
    // Reached only when fn returned. A refusal leaves as an exception and skips the commit, so the
    // change and its audit row are never committed one without the other.
    tx.commit();
}

// Draws the record for the plain pages and for refused forms alike. No id means the new-employee
// form. `open` is empty on a plain visit, "edit" after a refused save and "term" after a refused
// termination; `typed` and `errors` are empty objects unless a form was refused.
void render_record(app::Ctx& ctx, std::optional<int64_t> id, std::string_view open,
                   const json& typed, const json& errors, int status) {
    auto& c = ctx.db();
    json data = employee_edit_view(c, id, open, typed, errors);
    data["title"] = id ? data["employee"]["full_name"].get<std::string>() : ctx.t("emp.new");
    // A refused form is answered at the address it was posted to, such as /employees/save, which
    // has no page of its own to GET. The view is given the address of the matching page instead.
    if (status != 200)
        data["page_url"] = id ? "/employees/" + std::to_string(*id) : std::string("/employees/new");
    ctx.page("employee_edit.html", std::move(data), status);
}

void employees_page(app::Ctx& ctx) {
    // The role is demanded before the register is read.
    const json& user = access::require_role(ctx, access::kRoleMgmt);
    json data = employees_view(ctx.db());
    data["title"] = ctx.t("emp.title");
    data["can_manage"] = access::has_role(user, access::kRoleMgmt);
    ctx.page("employees.html", std::move(data));
}

void new_employee_page(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleMgmt);
    render_record(ctx, std::nullopt, "", json::object(), json::object(), 200);
}

void employee_page(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleMgmt);
    render_record(ctx, ctx.path_int("eid"), "", json::object(), json::object(), 200);
}

// Creates or edits depending on whether the form carries an id. The values go to
// save_employee_in_tx mostly as typed, since trimming, blank handling and the date check are done
// there; just the id and the salary are turned into numbers here.
void save_employee(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleMgmt);
    EmployeeInput in;
    // Filled from inside the lambda, because change() returns nothing and the redirect needs the
    // id of a new employee.
    int64_t saved = 0;
    // Covers the parsing as well as the transaction, so a malformed salary and a duplicate code
    // come back to the person in the same way.
    try {
        const std::string id = util::trim(ctx.optional("id"));
        if (!id.empty()) {
            auto v = util::parse_positive_id(id);
            // Thrown before in.id is set, so the handler below redraws the form for a new
            // employee, with the reason filed under "form".
            if (!v) throw HttpError(400, "id must be an employee's id");
            in.id = *v;
        }
        in.code = ctx.optional("code");
        in.full_name = ctx.optional("full_name");
        in.phone = ctx.optional("phone");
        in.position = ctx.optional("position");
        in.monthly_salary_tmt =
            parse_amount_field("monthly_salary_tmt", ctx.optional("monthly_salary_tmt"));
        in.hired_at = ctx.optional("hired_at");
        in.notes = ctx.optional("notes");
        change(ctx, [&](storage::Db& c) { saved = save_employee_in_tx(c, ctx.user_id(), in); });
    } catch (const HttpError& e) {
        // A script gets the refusal unchanged. So does a person when the status is not 400: a 404
        // means there is no record to draw the form on.
        if (!ctx.wants_page() || e.status() != 400) throw;
        // Read from the request again and not from `in`, which may be half filled when the
        // exception comes. A salary that failed to parse has no number at all, yet has to reappear
        // as it was typed.
        json typed = json::object();
        for (const char* f :
             {"code", "full_name", "phone", "position", "monthly_salary_tmt", "hired_at", "notes"})
            typed[f] = ctx.optional(f);
        // For example, "Code already exists: E-0002" is filed under "code" and appears at that
        // field.
        return render_record(ctx, in.id, "edit", typed,
                             {{refused_field(e.detail(), kEmployeeFields), e.detail()}},
                             e.status());
    }
    // Success ends in a redirect, so reloading the page that follows does not post the form again.
    ctx.flash(ctx.t("flash.employee_saved"));
    ctx.redirect("/employees/" + std::to_string(saved));
}

// Serves both the deactivate and the reactivate route. Its refusals are not caught, as there is no
// typed form to give back.
void set_active(app::Ctx& ctx, bool active) {
    access::require_role(ctx, access::kRoleMgmt);
    const int64_t id = ctx.path_int("eid");
    change(ctx, [&](storage::Db& c) { set_employee_active_in_tx(c, ctx.user_id(), id, active); });
    ctx.flash(ctx.t(active ? "flash.reactivated" : "flash.deactivated"));
    ctx.redirect("/employees");
}

void terminate_employee(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleMgmt);
    const int64_t id = ctx.path_int("eid");
    // Same handling as in save_employee, except that the id comes from the path, so a refusal
    // redraws that employee's record with the termination part open.
    try {
        change(ctx, [&](storage::Db& c) {
            // An empty date is passed on as it is; terminate_employee_in_tx fills in the shop's
            // today.
            terminate_employee_in_tx(c, ctx.user_id(), id, ctx.optional("terminated_at"),
                                     ctx.optional("termination_notes"));
        });
    } catch (const HttpError& e) {
        if (!ctx.wants_page() || e.status() != 400) throw;
        json typed = {{"terminated_at", ctx.optional("terminated_at")},
                      {"termination_notes", ctx.optional("termination_notes")}};
        return render_record(ctx, id, "term", typed,
                             {{refused_field(e.detail(), kEmployeeFields), e.detail()}},
                             e.status());
    }
    ctx.flash(ctx.t("flash.employee_terminated"));
    ctx.redirect("/employees/" + std::to_string(id));
}

void rehire_employee(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleMgmt);
    const int64_t id = ctx.path_int("eid");
    change(ctx, [&](storage::Db& c) { rehire_employee_in_tx(c, ctx.user_id(), id); });
    ctx.flash(ctx.t("flash.employee_rehired"));
    ctx.redirect("/employees/" + std::to_string(id));
}

void delete_employee(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleMgmt);
    const int64_t id = ctx.path_int("eid");
    // The refusal for an employee with payments passes through uncaught, like those of the other
    // buttons without a form.
    change(ctx, [&](storage::Db& c) { delete_employee_in_tx(c, ctx.user_id(), id); });
    ctx.flash(ctx.t("flash.deleted"));
    // Back to the list, since the record's own page no longer has an employee to show.
    ctx.redirect("/employees");
}

}  // namespace

// Ties each address to its handler and describes its fields. The handlers read the path id under
// the name "eid", so the patterns have to keep that name.
void register_employee_routes(app::App& app) {
    using http::FieldSpec;
    app.route({"GET", "/employees", "Employees", "money", {}, {}, {}, true}, employees_page);
    // Before the record's pattern.
    app.route({"GET", "/employees/new", "New employee form", "money", {}, {}, {}, true},
              new_employee_page);
    app.route({"GET", "/employees/{eid:int}", "Employee record", "money", {}, {}, {}, true},
              employee_page);
    // One address both creates and edits, which is why id is optional and full_name is the one
    // required field.
    app.route({"POST",
               "/employees/save",
               "Create or update an employee",
               "money",
               {FieldSpec{"id", "integer", false, "", "empty: a new employee"},
                FieldSpec{"code", "string", false, "", "blank: the next E-0001 style code"},
                FieldSpec{"full_name", "string", true}, FieldSpec{"phone"}, FieldSpec{"position"},
                FieldSpec{"monthly_salary_tmt", "number", false, "0", "0 or more"},
                FieldSpec{"hired_at", "string", false, "", "YYYY-MM-DD"}, FieldSpec{"notes"}}},
              save_employee);
    // The lambdas fix the flag, because a handler receives nothing but the context.
    app.route({"POST", "/employees/{eid:int}/deactivate", "Deactivate an employee", "money"},
              [](app::Ctx& ctx) { set_active(ctx, false); });
    app.route({"POST", "/employees/{eid:int}/reactivate", "Reactivate an employee", "money"},
              [](app::Ctx& ctx) { set_active(ctx, true); });
    // Neither field is required: a blank date becomes today and blank notes are stored as null.
    app.route({"POST",
               "/employees/{eid:int}/terminate",
               "End an employment (nothing may be owed)",
               "money",
               {FieldSpec{"terminated_at", "string", false, "", "YYYY-MM-DD; today when empty"},
                FieldSpec{"termination_notes"}}},
              terminate_employee);
    app.route({"POST", "/employees/{eid:int}/rehire", "Rehire an employee", "money"},
              rehire_employee);
    app.route(
        {"POST", "/employees/{eid:int}/delete", "Delete an employee without payments", "money"},
        delete_employee);
}

}  // namespace qm::money
