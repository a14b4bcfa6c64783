// Thin handlers over fnb/cash_session: parse, call, answer.
#include "fnb/day_routes.h"

#include <nlohmann/json.hpp>

#include "access/signin.h"
#include "app/app.h"
#include "fnb/cash_session.h"
#include "fnb/day_view.h"
#include "http/json_read.h"
#include "storage/db.h"
#include "util/errors.h"
#include "util/text.h"

namespace qm::fnb {

using nlohmann::json;

namespace {

// The role gate lets operations staff in. Whether the same user also holds the management role
// only sets can_close, and with that false day_view removes the cash figures before the template
// receives the data.
void day_page(app::Ctx& ctx) {
    const json& user = access::require_role(ctx, access::kRoleOps);
    json data = day_view(ctx.db(), access::has_role(user, access::kRoleMgmt));
    data["title"] = ctx.t("day.title");
    data["user"] = user;
    ctx.page("fnb_day.html", std::move(data));
}

// Searches for the type inside the header, ignoring case, so a header with a charset parameter
// after the type still counts. body_of, answer_form_or_json and the handlers share this one test,
// which keeps the parsing and the form of the answer in step.
bool is_form_post(const app::Ctx& ctx) {
    return util::icontains(ctx.req.get_header_value("Content-Type"),
                           "application/x-www-form-urlencoded");
}

// The body as an object: JSON from the till and the page's script, form fields (as text)
// from a page without scripts.
json body_of(const app::Ctx& ctx) {
    if (is_form_post(ctx)) {
        // Values stay text: opening_float=150 becomes {"opening_float": "150"}, so whatever reads
        // the body has to take a number written as a string.
        json out = json::object();
        for (const auto& [k, v] : ctx.form.fields())
            out[k] = v;
        return out;
    }
    return ctx.json_object(app::Ctx::EmptyBody::empty_object);
}

// The message key of a refusal's code, as the page shows it.
std::string message_key(const std::string& code) {
    if (code == "no_open_session") return "till.err.no_open_session";
    if (code == "open_checks") return "day.err_open_checks";
    return "day.err_generic";
}

// A plain form post answers with a redirect and a flash, refusals included; a JSON call
// gets the refusal itself.
template <typename F>
void answer_form_or_json(app::Ctx& ctx, F&& work) {
    // A JSON call runs outside the try, so its HttpError leaves the handler unchanged.
    if (!is_form_post(ctx)) return work();
    try {
        work();
    } catch (const HttpError& e) {
        // Only a structured refusal below 500 turns into a flash; plain-text details and server
        // errors are rethrown as they came.
        if (!e.detail_is_json() || e.status() >= 500) throw;
        // Parsing with exceptions off yields a discarded value for malformed text. That value is
        // not an object, so the next line rethrows the original HttpError instead of a parse
        // error.
        const json d = json::parse(e.detail(), nullptr, false);
        if (!d.is_object() || !d.contains("code")) throw;
        ctx.flash(ctx.t(message_key(d.value("code", std::string()))), "danger");
        ctx.redirect("/fnb/day");
    }
}

void open_day(app::Ctx& ctx) {
    // The role check stands outside the wrapper, so a refused role is never turned into a flash
    // and redirect.
    access::require_role(ctx, access::kRoleOps);
    answer_form_or_json(ctx, [&] {
        const double amount = drawer_amount(body_of(ctx), "opening_float", 0.0);
        const CashSession s = open_day_tx(ctx.db(), ctx.user_id(), amount);
        if (is_form_post(ctx)) {
            ctx.flash(ctx.t("day.session_open"));
            return ctx.redirect("/fnb/day");
        }
        ctx.send_json({{"session_id", s.id}, {"opening_float", s.opening_float}});
    });
}

void close_day(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleMgmt);
    answer_form_or_json(ctx, [&] {
        const json body = body_of(ctx);
        // There is no fallback amount here, unlike the 0.0 for the opening float: the count is a
        // required field.
        const double counted = drawer_amount(body, "counted_cash", std::nullopt);
        std::string notes;
        if (auto n = http::member_text(body, "notes")) notes = *n;
        const ClosedDay done = close_day_tx(ctx.db(), ctx.user_id(), counted, notes);
        const std::string z_url = "/fnb/day/z/" + std::to_string(done.session.id);
        if (is_form_post(ctx)) {
            ctx.flash(ctx.t("day.closed_msg"));
            return ctx.redirect(z_url);
        }
        // The figures go out only after close_day_tx has returned, when the count is already
        // fixed.
        json out = figures_json(done.figures);
        out["counted_cash"] = counted;
        // over_short is optional in the session; the answer carries a number either way.
        out["over_short"] = done.session.over_short.value_or(0.0);
        out["z_url"] = z_url;
        ctx.send_json(out);
    });
}

void z_page(app::Ctx& ctx) {
    const json& user = access::require_role(ctx, access::kRoleMgmt);
    const int64_t id = ctx.path_int("session_id");
    // z_view strips nothing for lesser roles, so the management check above is what guards the
    // cash figures. An unknown id leaves here as its 404.
    json data = z_view(ctx.db(), id);
    data["title"] = ctx.t("day.z_title") + " #" + std::to_string(id);
    data["user"] = user;
    ctx.page("fnb_z.html", std::move(data));
}

}  // namespace

void register_day_routes(app::App& app) {
    using http::FieldSpec;
    app.route({"GET",
               "/fnb/day",
               "The till day: open it, count and close it, recent days",
               "fnb",
               {},
               {},
               {},
               true},
              day_page);
    app.route({"POST",
               "/fnb/day/open",
               "Open the till day with the cash float",
               "fnb",
               {},
               {FieldSpec{"opening_float", "number", false, "0", "0 to 1e12"}}},
              open_day);
    app.route({"POST",
               "/fnb/day/close",
               "Close the till day with the counted cash: the figures, expected and over/short",
               "fnb",
               {},
               {FieldSpec{"counted_cash", "number", true, "", "0 to 1e12, counted blind"},
                FieldSpec{"notes", "string", false, "", "up to 500 characters"}}},
              close_day);
    // The parameter name must match the path_int call in z_page, and the path must match the z_url
    // strings built in close_day and in the page data.
    app.route({"GET",
               "/fnb/day/z/{session_id:int}",
               "The Z report of a till day",
               "fnb",
               {},
               {},
               {},
               true},
              z_page);
}

}  // namespace qm::fnb
