/*
 * Serves the till page and the list of the open day's sales, both for the operations role. For the
 * page, the view gathers accounts, day state, the user's rights and translated texts into one JSON
 * object, and the route adds the title and renders the template. Accounts and texts are also
 * serialised to strings for use by the script. The sales route checks its query values first, then
 * passes them to the day's sales query and returns the result as JSON.
 */
#include "fnb/till_page.h"

#include <string_view>

#include "access/signin.h"
#include "app/app.h"
#include "app/context.h"
#include "fnb/till_sales.h"
#include "money/accounts.h"
#include "storage/settings.h"
#include "trade/sales.h"
#include "util/money.h"
#include "util/text.h"

namespace qm::fnb {

using nlohmann::json;

namespace {

// The texts the till's script puts on screen by itself (answers of the JSON routes, state
// lines, badges). Everything else on the page is written by the template.
constexpr std::string_view kScriptKeys[] = {
    "till.error_generic",
    "till.out",
    "till.n_left",
    "till.cart_empty",
    "till.select_check_prompt",
    "till.no_checks",
    "till.takeaway",
    "till.dine_in",
    "till.required",
    "till.select_one",
    "till.select_up_to",
    "till.void_line",
    "till.doc_ready",
    "till.cash",
    "till.card",
    "lbl.bank",
    "till.tip",
    "till.change_due",
    "floor.free",
    "floor.seats",
    "floor.min_left",
    "floor.empty",
    "day.expected",
    "day.counted",
    "day.over_short",
    "day.session_open",
    "day.no_session",
    "day.z_title",
    "till.net_saving",
    "till.net_retrying",
    "till.net_offline",
    "till.net_checking",
    "till.qty_next",
    "till.no_free_tables",
    "till.remove",
    "till.refund_done",
    "till.refunded",
    "till.sending",
    "till.voided",
    "till.check_voided",
    "till.day_closed",
    "till.day_opened",
    "till.reserved",
    "till.lines_n",
    "till.note",
    "till.qty_minus",
    "till.qty_plus",
    "lbl.amount",
    "till.exact",
    "till.void_check",
    "till.view_receipt",
    "till.refund",
    "lbl.account",
    "lbl.method",
    "till.more",
    "till.no_sales",
    "till.no_day_sales",
    "till.pay",
    "btn.close",
};

// GET /fnb/sales: the open day's sales, `q` a part of the number, `before` the page cursor.
void day_sales(app::Ctx& ctx) {
    // Comes first, so a user without the role is refused before any query value is judged.
    access::require_role(ctx, access::kRoleOps);
    TillSalesQuery q;
    // Trimmed before it is cut, so leading spaces do not use up the allowed length. A number that
    // is too long is shortened, not refused.
    q.number = util::utf8_prefix(util::trim(ctx.query.get_or("q", "")), kTillSalesNumberMax);
    const int64_t limit = app::int_or(ctx.query, "query", "limit", 20);
    // Unlike the number, a limit out of range is refused: 0 fails, and so does one above the page
    // maximum. The cast to int below relies on this check, and on validation_error not returning.
    if (limit < 1 || limit > kTillSalesPageMax)
        app::validation_error("less_than_equal", "query", "limit",
                              "Input should be between 1 and " + std::to_string(kTillSalesPageMax),
                              ctx.query.get_or("limit", ""));
    q.limit = static_cast<int>(limit);
    const int64_t before = app::int_or(ctx.query, "query", "before", 0);
    if (before < 0)
        app::validation_error("greater_than", "query", "before", "Input should be above 0",
                              ctx.query.get_or("before", ""));
    // Zero is also the default when the parameter is absent. It leaves the cursor unset, so the
    // list starts at the newest sale.
    if (before > 0) q.before = before;
    ctx.send_json(till_day_sales(ctx.db(), q));
}

// Every refusal the script may meet, whole families of them: a refusal is always shown
// with its own reason, and a code added to the server later needs only its text.
constexpr std::string_view kScriptKeyPrefixes[] = {"till.err.", "floor.err.", "day.err", "resv.",
                                                   "till.guest."};

}  // namespace

// Language and user come from the request context, while accounts, day state and settings are read
// through the given connection.
json till_view(app::Ctx& ctx, storage::Db& c) {
    json accounts = json::array();
    for (const auto& a : money::accounts_for_picker(c))
        accounts.push_back({{"id", a.id},
                            {"code", a.code},
                            {"name", a.name},
                            {"kind", a.kind},
                            {"currency", a.currency},
                            {"balance_tmt", a.balance_tmt},
                            {"balance_fmt", util::fmt_money(a.balance_tmt)}});
    json texts = json::object();
    // The script gets only the texts collected here and by prefix below, so a new text it shows by
    // itself must be listed or fall under one of the prefixes.
    for (auto key : kScriptKeys)
        texts[std::string(key)] = ctx.t(std::string(key));
    for (auto prefix : kScriptKeyPrefixes)
        for (const auto& key : ctx.app.tr().keys_with_prefix(prefix))
            texts[key] = ctx.t(key);
    const bool manager = access::has_role(ctx.user, access::kRoleMgmt);
    // The accounts go in twice, as a list and as text, so they are copied: moving them into the
    // first entry would leave nothing for dump() to write. The day counts as open when a cash
    // session id is found.
    return {
        {"accounts", accounts},
        {"accounts_json", accounts.dump()},
        {"day_open", trade::open_cash_session_id(c).has_value()},
        {"can_manage", manager},
        {"auto_print", storage::is_on(storage::get_setting(c, "receipt_auto_print").value_or(""))},
        {"i18n_json", texts.dump()}};
}

void register_till_page(app::App& app) {
    app.route({"GET",
               "/fnb/till",
               "The till: menu, open checks, tables, payment and the day",
               "fnb",
               {},
               {},
               {},
               true},
              [](app::Ctx& ctx) {
                  // The role is checked before the view is built, so no balances are read for a
                  // user who is refused.
                  access::require_role(ctx, access::kRoleOps);
                  json data = till_view(ctx, ctx.db());
                  data["title"] = ctx.t("till.title");
                  ctx.page("fnb_till.html", std::move(data));
              });
    // The limits in these parameter descriptions, and the default of 20, are written out by hand.
    // The handler takes its limits from constants and repeats the default itself, so a change
    // there must be made here too.
    app.route({"GET",
               "/fnb/sales",
               "The open till day's sales in this store, newest first, by number, a page at "
               "a time",
               "fnb",
               {},
               {},
               {http::FieldSpec{"q", "string", false, "",
                                "part of the number, up to 40 "
                                "characters"},
                http::FieldSpec{"before", "integer", false, "",
                                "the page cursor: sales below "
                                "this id"},
                http::FieldSpec{"limit", "integer", false, "20", "1 to 50"}}},
              day_sales);
}

}  // namespace qm::fnb
