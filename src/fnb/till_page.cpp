#include "fnb/till_page.h"

#include <string_view>

#include "access/signin.h"
#include "app/app.h"
#include "app/context.h"
#include "money/accounts.h"
#include "storage/settings.h"
#include "trade/sales.h"
#include "util/money.h"

namespace qm::fnb {

using nlohmann::json;

namespace {

// The texts the till's script puts on screen by itself (answers of the JSON routes, state
// lines, badges). Everything else on the page is written by the template.
constexpr std::string_view kScriptKeys[] = {
    "till.error_generic",
    "till.err.required_group",
    "till.err.max_select",
    "till.err.min_select",
    "till.err.absolute_conflict",
    "till.err.modifier_86",
    "till.err.bad_modifier",
    "till.err.inactive_item",
    "till.err.empty_check",
    "till.err.check_changed",
    "till.err.credit_not_allowed",
    "till.err.no_customer",
    "till.err.no_warehouse",
    "till.err.void_reason_required",
    "till.err.payments_mismatch",
    "till.err.sale_not_in_open_session",
    "till.err.already_reversed",
    "till.err.no_open_session",
    "till.err.split_tender_refund",
    "till.err.line_already_refunded",
    "till.err.refund_reason_required",
    "till.err.no_lines_selected",
    "till.err.bad_line_selection",
    "till.err.item_unavailable",
    "till.err.line_voided",
    "till.err.sale_posted",
    "till.err.bad_customer",
    "till.err.bad_tender",
    "till.err.bad_qty",
    "till.err.guest_order_awaiting",
    "till.err.too_many_tenders",
    "till.err.stock_short",
    "till.err.sold_out_meanwhile",
    "till.err.sale_has_returns",
    "till.err.backorder_absorbed",
    "till.err.period_locked",
    "till.err.unknown_method",
    "till.err.bad_tip",
    "till.err.bad_cash_received",
    "till.err.no_account",
    "till.err.account_inactive",
    "till.err.method_account",
    "till.err.drawer_short",
    "till.err.check_not_open",
    "till.err.not_found",
    "floor.err.table_occupied",
    "floor.err.unknown_table",
    "floor.err.area_occupied",
    "floor.err.name_required",
    "floor.err.label_required",
    "floor.err.bad_seats",
    "floor.err.bad_shape",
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
    "day.err_generic",
    "day.err_open_checks",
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
};

}  // namespace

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
    for (auto key : kScriptKeys)
        texts[std::string(key)] = ctx.t(std::string(key));
    const bool manager = access::has_role(ctx.user, access::kRoleMgmt);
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
                  access::require_role(ctx, access::kRoleOps);
                  json data = till_view(ctx, ctx.db());
                  data["title"] = ctx.t("till.title");
                  ctx.page("fnb_till.html", std::move(data));
              });
}

}  // namespace qm::fnb
