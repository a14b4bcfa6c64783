// The money-account pages: the account list with its form and manual adjustments, and the
// movement browser. Parse the form, call the domain in one write transaction with its
// audit row, answer with a page or a redirect and a flash.
#include "money/accounts_routes.h"

#include <nlohmann/json.hpp>

#include "access/signin.h"
#include "app/app.h"
#include "http/form.h"
#include "money/accounts.h"
#include "money/accounts_view.h"
#include "money/chart.h"
#include "money/currency.h"
#include "storage/settings.h"
#include "util/errors.h"
#include "util/money.h"
#include "util/strict.h"
#include "util/text.h"

namespace qm::money {

using nlohmann::json;

namespace {

// The role check comes before the database is touched. The view is built as JSON first and then
// adjusted for the reader's language, because the template gets nothing but this data.
void accounts_page(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleMgmt);
    auto& c = ctx.db();
    json data = accounts_view(c);
    // Iterating by reference is what puts the translated names into data; a copy of each entry
    // would leave the stored names on the page. The code itself stays as it is, and
    // get<std::string>() throws if either field is not a string.
    for (auto& k : data["contra_coas"])
        k["name"] = ctx.app.tr().coa_name(k["code"].get<std::string>(),
                                          k["name"].get<std::string>(), ctx.lang);
    data["title"] = ctx.t("acc.title");
    ctx.page("accounts.html", std::move(data));
}

void save_account(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleMgmt);
    AccountInput in;
    const std::string id = util::trim(ctx.optional("id"));
    // A blank id leaves in.id unset, which makes the save a creation. Any other text has to parse
    // as an integer and names the account to edit.
    if (!id.empty()) in.id = ctx.form_int("id", std::nullopt);
    in.code = ctx.required("code");
    in.name = ctx.required("name");
    in.kind = ctx.optional("kind", "cash");
    in.currency = ctx.optional("currency", "TMT");
    // A post without this field counts as "on", so switching an account off takes an explicit
    // value such as "0". An edit that omits the field makes an inactive account active again.
    in.active = storage::is_on(ctx.optional("active", "on"));
    auto& c = ctx.db();
    // The form is parsed before the transaction opens, so a bad field costs no write lock. Flash
    // and redirect follow the commit: a refusal thrown by the save skips all three, and the
    // uncommitted transaction leaves no rows.
    storage::WriteTx tx(c);
    save_account_in_tx(c, ctx.user_id(), in);
    tx.commit();
    ctx.flash(ctx.t("flash.account_saved"));
    ctx.redirect("/accounts");
}

void adjust_account(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleMgmt);
    const int64_t id = ctx.path_int("aid");
    Adjustment in;
    const std::string amount = ctx.required("amount_tmt");
    // parse_amount_field does not refuse blank text but returns its fallback, so blank is caught
    // here and answered with the same words the domain uses for zero.
    if (util::trim(amount).empty()) throw HttpError(400, "amount must be positive");
    in.amount_tmt = parse_amount_field("amount_tmt", amount);
    in.direction = ctx.required("direction");
    in.reason = ctx.optional("reason");
    in.dated_at = ctx.optional("dated_at");
    in.contra_coa = ctx.optional("contra_coa", std::string(chart::kSuspense));
    auto& c = ctx.db();
    storage::WriteTx tx(c);
    adjust_account_in_tx(c, ctx.user_id(), id, in);
    tx.commit();
    ctx.flash(ctx.t("flash.account_adjusted"));
    ctx.redirect("/accounts");
}

void cash_page(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleMgmt);
    CashFilter f;
    f.q = ctx.query.get_or("q", "");
    // Any text that is not an account id means every account, as the page's "all" choice.
    auto account = util::parse_int(ctx.query.get_or("account_id", ""));
    // Zero and negative numbers also leave the filter unset: account_id=-3 lists the same
    // movements as account_id=abc.
    if (account && *account > 0) f.account_id = *account;
    f.direction = ctx.query.get_or("direction", "");
    f.start = ctx.query.get_or("start", "");
    f.end = ctx.query.get_or("end", "");
    auto& c = ctx.db();
    json data = cash_view(c, f, app::page_request(ctx.query), ctx.query);
    data["title"] = ctx.t("cash.title");
    ctx.page("cash.html", std::move(data));
}

}  // namespace

void register_account_routes(app::App& app) {
    using http::FieldSpec;
    app.route({"GET", "/accounts", "Money accounts", "money", {}, {}, {}, true}, accounts_page);
    // The defaults declared here ("cash", "TMT", "on") are repeated in save_account, which passes
    // its own to ctx.optional. Change both together.
    app.route({"POST",
               "/accounts/save",
               "Create or edit a money account",
               "money",
               {FieldSpec{"id", "integer", false, "", "empty: a new account"},
                FieldSpec{"code", "string", true}, FieldSpec{"name", "string", true},
                FieldSpec{"kind", "string", false, "cash", "cash, bank or card"},
                FieldSpec{"currency", "string", false, "TMT", "a label only"},
                FieldSpec{"active", "string", false, "on", "on, 1, true or y: active"}}},
              save_account);
    // The name in {aid:int} has to stay the one adjust_account passes to path_int. The definition
    // is a named object so that its document flag can be set before it is registered.
    http::RouteDef adjust{
        "POST",
        "/accounts/{aid:int}/adjust",
        "Adjust a money account's balance (a journal entry)",
        "money",
        {FieldSpec{"amount_tmt", "number", true, "", "above 0"},
         FieldSpec{"direction", "string", true, "", "in or out"}, FieldSpec{"reason"},
         FieldSpec{"dated_at", "string", false, "", "YYYY-MM-DD; today"},
         FieldSpec{"contra_coa", "string", false, std::string(chart::kSuspense),
                   "the other side: an income, expense or equity account"}}};
    adjust.document = true;
    app.route(adjust, adjust_account);
    // The field names must match the ones cash_page reads from the query, since the handler looks
    // them up by text.
    app.route({"GET",
               "/cash",
               "Cash movements",
               "money",
               {},
               {},
               app::list_query(
                   {FieldSpec{"q"}, FieldSpec{"account_id", "string", false, "", "blank: all"},
                    FieldSpec{"direction", "string", false, "", "in or out; blank: both"},
                    FieldSpec{"start", "string", false, "", "YYYY-MM-DD"},
                    FieldSpec{"end", "string", false, "", "YYYY-MM-DD"}}),
               true},
              cash_page);
}

}  // namespace qm::money
