/*
 * Copies purchase records into JSON objects for three pages: the list, the entry form and the
 * single document. Each view reads through the connection it is handed, builds its arrays one
 * record at a time and returns them under fixed keys. The list and document pages put formatted
 * text beside raw amounts, while the data of a purchase being re-entered stays raw. That re-entry
 * object is built once and then goes out twice, as a value and inside a serialised string.
 */
#include "trade/purchases_view.h"

#include <nlohmann/json.hpp>

#include "app/paging.h"
#include "inventory/items.h"
#include "money/accounts.h"
#include "money/currency.h"
#include "storage/settings.h"
#include "trade/parties.h"
#include "trade/purchases.h"
#include "util/errors.h"
#include "util/money.h"
#include "util/numbers.h"

namespace qm::trade {

using nlohmann::json;

namespace {

// An empty optional becomes JSON null, not 0 or a missing key, so a reader can tell "no warehouse"
// from a warehouse id and can rely on the key being there.
json opt_json(const std::optional<int64_t>& v) {
    return v ? json(*v) : json(nullptr);
}

// Quantities, costs and the rate go out as stored, without formatting, because they are values to
// be edited again and not text to show.
json edit_json(const EditData& e) {
    // Starting from json::array() matters: a default json is null, so a purchase without lines
    // would give null where a reader expects an empty list.
    json lines = json::array();
    for (const auto& l : e.lines)
        lines.push_back({{"item_id", l.item_id},
                         {"warehouse_id", opt_json(l.warehouse_id)},
                         {"qty", l.qty},
                         {"unit_cost", l.unit_cost},
                         {"item_label", l.item_label}});
    // nlohmann reads a brace list as an object only if each element is a pair that starts with a
    // string. One element of another shape would turn the whole result into an array.
    return {{"id", e.id},
            {"doc_no", e.doc_no},
            {"supplier_id", opt_json(e.supplier_id)},
            {"doc_date", e.doc_date},
            {"currency", e.currency},
            {"fx_rate", e.fx_rate},
            {"paid_tmt", e.paid_tmt},
            {"pay_account_id", opt_json(e.pay_account_id)},
            {"notes", e.notes},
            {"lines", lines}};
}

}  // namespace

json purchase_list_view(storage::Db& c, const PurchaseFilter& f, const app::PageRequest& want,
                        const http::Form& query) {
    // read_page receives two callbacks, one fetching a window of rows and one counting. Both must
    // use the same filter f, or the page count would describe a different set from the rows. The
    // pager below is built from the page it returns, not from the page that was asked for.
    const auto [page, list] = app::read_page(
        want, [&](int64_t limit, int64_t offset) { return list_purchases(c, f, limit, offset); },
        [&] { return count_purchases(c, f); });
    json rows = json::array();
    for (const auto& r : list)
        rows.push_back({{"id", r.id},
                        {"doc_no", r.doc_no},
                        {"doc_date", r.doc_date},
                        {"status", r.status},
                        {"is_reversed", r.status == "reversed"},
                        {"supplier_name", r.supplier_name},
                        {"currency", r.currency},
                        {"total_tmt", r.total_tmt},
                        {"paid_tmt", r.paid_tmt},
                        {"total_fmt", util::fmt_money(r.total_tmt)},
                        {"paid_fmt", util::fmt_money(r.paid_tmt)},
                        {"line_count", r.line_count}});
    return {{"rows", rows},
            {"has_rows", !rows.empty()},
            {"q", f.q},
            {"sort_oldest", f.sort == "oldest"},
            {"pager", app::pager_data(page, "/purchases", query, {"q", "sort"})}};
}

json purchase_form_view(storage::Db& c, int64_t edit_id) {
    // An edit_id of 0 means a new purchase: no lookup runs and edit stays null, which is what
    // is_edit tests at the end. For another id the lookup comes first, so a refusal ends the call
    // before any of the lists are read.
    const json edit = edit_id != 0 ? edit_json(purchase_edit_data(c, edit_id)) : json(nullptr);
    json suppliers = json::array();
    for (const auto& p : list_parties(c, "SB", "", false))
        suppliers.push_back({{"id", p.id}, {"code", p.code}, {"name", p.name}});
    json warehouses = json::array();
    {
        // Inactive warehouses are left out of the choice. The enclosing block ends the statement's
        // life before the next queries start.
        auto st = c.prepare("SELECT id, code, name FROM warehouse WHERE active = 1 ORDER BY id");
        while (st.step())
            warehouses.push_back({{"id", st.i64(0)}, {"code", st.text(1)}, {"name", st.text(2)}});
    }
    json accounts = json::array();
    for (const auto& a : money::accounts_for_picker(c))
        accounts.push_back({{"id", a.id},
                            {"code", a.code},
                            {"name", a.name},
                            {"kind", a.kind},
                            {"balance_tmt", a.balance_tmt},
                            {"balance_fmt", util::fmt_money(a.balance_tmt)}});
    json uoms = json::array();
    for (const auto& u : inventory::list_uoms(c, false))
        uoms.push_back({{"code", u.code},
                        {"name", u.name},
                        {"category", u.category ? json(*u.category) : json(nullptr)}});
    const money::CurrencyConfig cfg = money::currency_config(c);
    // The primary currency comes first and the secondary follows only when one is configured, so
    // the array has one or two entries and index 0 is the primary.
    json currencies = json::array({cfg.primary});
    if (cfg.secondary) currencies.push_back(*cfg.secondary);
    // Read once and used twice, so the script data and the page show the same day even when
    // midnight passes while the lists load. The day is the shop's, not the server's.
    const std::string today = storage::shop_today(c).iso();
    // What the script needs, in one attribute: lists and the purchase being re-entered.
    const json form_data = {{"warehouses", warehouses},
                            {"edit", edit},
                            {"primary", cfg.primary},
                            {"today", today},
                            {"fx_now", money::fx_now(c)}};
    // form_json is a string holding JSON, not a nested object, so its reader has to parse it.
    // dump() throws when a string inside is not valid UTF-8. Changing edit or warehouses after
    // form_data is built would not reach it, since form_data holds copies.
    return {{"suppliers", suppliers},
            {"warehouses", warehouses},
            {"accounts", accounts},
            {"uoms", uoms},
            {"currencies", currencies},
            {"edit_data", edit},
            {"is_edit", !edit.is_null()},
            {"form_json", form_data.dump()},
            {"today", today}};
}

json purchase_detail_view(storage::Db& c, int64_t id, bool can_manage) {
    auto d = purchase_detail(c, id);
    // This has to come before the first use of d->, because an empty optional has nothing to
    // dereference.
    if (!d) throw HttpError(404, "Purchase not found");
    json lines = json::array();
    // Quantities and the cost in the purchase's own currency use fmt_exact, while the other costs
    // and the line total use fmt_money. A line without a lot gets a null lot_id, and a missing
    // remaining quantity becomes an empty text instead of a zero.
    for (const auto& l : d->lines)
        lines.push_back(
            {{"id", l.id},
             {"item_id", l.item_id},
             {"item_code", l.item_code},
             {"item_name", l.item_name},
             {"uom", l.uom},
             {"warehouse_name", l.warehouse_name},
             {"qty", l.qty},
             {"qty_text", util::fmt_exact(l.qty)},
             {"unit_cost_ccy_text", util::fmt_exact(l.unit_cost_ccy)},
             {"unit_cost_tmt_fmt", util::fmt_money(l.unit_cost_tmt)},
             {"unit_cost_usd_fmt", util::fmt_money(l.unit_cost_usd)},
             {"line_total_fmt", util::fmt_money(l.line_total_tmt)},
             {"lot_id", opt_json(l.lot_id)},
             {"lot_remaining_text", l.lot_remaining ? util::fmt_exact(*l.lot_remaining) : ""}});
    json payments = json::array();
    for (const auto& p : d->payments)
        payments.push_back({{"id", p.id},
                            {"doc_no", p.doc_no},
                            {"doc_date", p.doc_date},
                            {"account_name", p.account_name},
                            {"amount_tmt", p.amount_tmt},
                            {"amount_fmt", util::fmt_money(p.amount_tmt)}});
    // A reference into d, so d must stay alive and unchanged until the result is built.
    const auto& p = d->p;
    // Starts as an object so that a purchase without shop settings still gives {} and not null.
    json shop = json::object();
    for (const auto& [k, v] : d->shop)
        shop[k] = v;
    // The outstanding amount is taken from the record, not recomputed from total and paid here.
    // can_manage needs both the caller's permission and the status "posted": a permitted viewer of
    // a reversed purchase gets false.
    return {{"title", p.doc_no},
            {"p",
             {{"id", p.id},
              {"doc_no", p.doc_no},
              {"doc_date", p.doc_date},
              {"currency", p.currency},
              {"fx_rate", p.fx_rate},
              {"status", p.status},
              {"is_posted", p.status == "posted"},
              {"notes", p.notes},
              {"supplier_id", opt_json(p.supplier_id)},
              {"supplier_name", d->supplier_name},
              {"supplier_code", d->supplier_code},
              {"pay_account_name", d->pay_account_name},
              {"user_name", d->user_name},
              {"total_tmt", p.total_tmt},
              {"total_usd", p.total_usd},
              {"paid_tmt", p.paid_tmt},
              {"total_fmt", util::fmt_money(p.total_tmt)},
              {"total_usd_fmt", util::fmt_money(p.total_usd)},
              {"paid_fmt", util::fmt_money(p.paid_tmt)},
              {"cost_coa", p.cost_coa ? json(*p.cost_coa) : json(nullptr)}}},
            {"lines", lines},
            {"payments", payments},
            {"has_payments", !payments.empty()},
            {"outstanding", d->outstanding},
            {"outstanding_fmt", util::fmt_money(d->outstanding)},
            {"shop", shop},
            {"can_manage", can_manage && p.status == "posted"}};
}

}  // namespace qm::trade
