// The exchange-rate pages and the period lock: parse the form, call the domain in one
// write transaction with its audit row, answer with a page or a redirect and a flash.
#include "money/routes.h"

#include <nlohmann/json.hpp>

#include "access/signin.h"
#include "app/app.h"
#include "money/accounts.h"
#include "money/accounts_routes.h"
#include "money/books_check.h"
#include "money/currency.h"
#include "money/currency_view.h"
#include "money/employees_routes.h"
#include "money/equity_routes.h"
#include "money/journal_routes.h"
#include "money/ledger.h"
#include "money/module.h"
#include "money/party_ledger.h"
#include "money/payments.h"
#include "money/payments_routes.h"
#include "money/payroll_routes.h"
#include "money/period.h"
#include "storage/settings.h"
#include "util/errors.h"
#include "util/numbers.h"
#include "util/text.h"

namespace qm::money {

using nlohmann::json;

namespace {

void fx_page(app::Ctx& ctx) {
    const json& user = access::require_role(ctx, access::kRoleMgmt);
    auto& c = ctx.db();
    json data = fx_view(c);
    data["title"] = ctx.t("fx.title");
    // A user object without a role yields an empty string and so counts as not an admin.
    data["is_admin"] = user.value("role", std::string()) == "admin";
    ctx.page("fx.html", std::move(data));
}

void fx_save(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleMgmt);
    const std::string effective_from = ctx.required("effective_from");
    const std::string currency = ctx.optional("currency", "USD");
    // The form is read and the rate parsed before the write transaction opens, so a bad rate ends
    // the request without starting one. `parse_rate` gives no value for text it does not accept,
    // and that becomes the 400 below.
    auto rate = parse_rate(ctx.required("tmt_per_unit"));
    if (!rate) throw HttpError(400, "rate must be positive");
    auto& c = ctx.db();
    storage::WriteTx tx(c);
    save_rate_in_tx(c, ctx.user_id(), effective_from, currency, *rate, ctx.optional("source"));
    // The commit comes before the flash and the redirect, so success is announced only once the
    // rate is stored. An exception from the save skips all three.
    tx.commit();
    ctx.flash(ctx.t("flash.fx_saved"));
    ctx.redirect("/fx");
}

void secondary_enable(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleAdmin);
    const std::string code = ctx.required("code");
    // A rate that is not a number is refused like one that is not positive: with the flash.
    const double rate = parse_rate(ctx.required("tmt_per_unit")).value_or(0.0);
    std::string effective_from = util::trim(ctx.optional("effective_from"));
    auto& c = ctx.db();
    // The field is trimmed first, so one holding only blanks also means today, and today is the
    // shop's date.
    if (effective_from.empty()) effective_from = storage::shop_today(c).iso();
    storage::WriteTx tx(c);
    // A false result is an expected refusal: the user goes back to the page with a message instead
    // of an error status, and the function returns before the commit. Text that is no number
    // arrives here as 0.0 and takes the same path.
    if (!enable_secondary_in_tx(c, ctx.user_id(), code, rate, effective_from)) {
        ctx.flash(ctx.t("cur.bad_second"), "danger");
        return ctx.redirect("/fx");
    }
    tx.commit();
    ctx.flash(ctx.t("cur.second_enabled"));
    ctx.redirect("/fx");
}

void secondary_disable(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleAdmin);
    auto& c = ctx.db();
    storage::WriteTx tx(c);
    disable_secondary_in_tx(c, ctx.user_id());
    tx.commit();
    ctx.flash(ctx.t("cur.second_disabled"));
    ctx.redirect("/fx");
}

void lock_books(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleAdmin);
    auto& c = ctx.db();
    storage::WriteTx tx(c);
    // The raw field goes through unchanged, since a blank one is the request to unlock. The day
    // must lie before the shop's today: on 2026-04-10 the date 2026-03-31 is accepted and
    // 2026-04-10 is refused. A refusal is thrown, so neither the commit nor the saved message is
    // reached.
    set_books_lock_in_tx(c, ctx.user_id(), ctx.optional("lock_date"), storage::shop_today(c));
    tx.commit();
    ctx.flash(ctx.t("set.saved"));
    ctx.redirect("/settings/company");
}

}  // namespace

namespace {

// fx_now() of the page chrome: the secondary currency's rate today (20.0 when the
// database cannot be read, as on the sign-in page of a cloud server).
void rate_chrome(app::Ctx& ctx, nlohmann::json& g) {
    double rate = 20.0;
    // This runs for the page frame, so a failed rate lookup must not take the whole page down. If
    // `fx_now` throws, the assignment never happens and `rate` keeps its starting value.
    if (ctx.has_db()) {
        try {
            rate = fx_now(ctx.db());
        } catch (const std::exception&) {
            // nothing bound or readable yet: the documented fallback stands
        }
    }
    g["fx_now"] = util::fmt_exact(rate);
}

}  // namespace

// Ties each path to its handler along with a description of its form fields. The field names have
// to match those the handler asks the context for.
void register_routes(app::App& app) {
    using http::FieldSpec;
    app.route({"GET", "/fx", "Exchange rates", "money", {}, {}, {}, true}, fx_page);
    // The USD default is written here and again in `fx_save`; change both together.
    app.route({"POST",
               "/fx/save",
               "Save an exchange rate",
               "money",
               {FieldSpec{"effective_from", "string", true, "", "YYYY-MM-DD"},
                FieldSpec{"currency", "string", false, "USD"},
                FieldSpec{"tmt_per_unit", "number", true, "",
                          "base-currency units for one unit, above 0"},
                FieldSpec{"source"}}},
              fx_save);
    app.route({"POST",
               "/fx/secondary/enable",
               "Add the secondary currency",
               "money",
               {FieldSpec{"code", "string", true, "", "currency code"},
                FieldSpec{"tmt_per_unit", "number", true, "",
                          "base-currency units for one unit, above 0"},
                FieldSpec{"effective_from", "string", false, "", "YYYY-MM-DD; today when empty"}}},
              secondary_enable);
    app.route({"POST", "/fx/secondary/disable", "Remove the secondary currency", "money"},
              secondary_disable);
    // Listed under "settings" rather than "money", in line with its path and with the page it
    // redirects to.
    app.route(
        {"POST",
         "/settings/company/lock-books",
         "Close or reopen the books up to a date",
         "settings",
         {FieldSpec{"lock_date", "string", false, "", "YYYY-MM-DD before today; empty unlocks"}}},
        lock_books);
}

// Assembles the module's description without touching a database: the lambdas are only stored
// here, and act when they are called with a connection or an app.
app::Module module() {
    app::Module m;
    m.name = "money";
    m.schema_steps.push_back({"running money-account balances", ensure_running_balances});
    m.schema_steps.push_back({"document number indexes", ensure_doc_number_indexes});
    m.chrome = rate_chrome;
    // Flattens each finding to one "rule: detail" line; an empty list means `check_books` returned
    // nothing.
    m.books_findings = [](storage::Db& c) {
        std::vector<std::string> lines;
        for (const auto& v : check_books(c))
            lines.push_back(v.rule + ": " + v.detail);
        return lines;
    };
    // Appended third, after the running balances and the document number indexes; the list keeps
    // the order of these calls.
    m.schema_steps.push_back({"money_customer_balances", ensure_customer_balances});
    m.replay_steps = {payment_replay_step()};
    // A new group of money pages has to be registered in this lambda, or its paths are not added
    // with the rest.
    m.routes = [](app::App& app) {
        register_routes(app);
        register_account_routes(app);
        register_payment_routes(app);
        register_equity_routes(app);
        register_journal_routes(app);
        register_payroll_routes(app);
        register_employee_routes(app);
    };
    return m;
}

}  // namespace qm::money
