// The purchase pages and the form's JSON save: parse the input strictly, call the domain in
// one write transaction with its audit rows, answer with a page, a redirect or JSON.
#include "trade/purchases_routes.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "access/signin.h"
#include "app/app.h"
#include "inventory/items.h"
#include "money/accounts.h"
#include "money/currency.h"
#include "money/period.h"
#include "trade/parties.h"
#include "trade/purchases.h"
#include "util/dates.h"
#include "util/errors.h"
#include "util/money.h"
#include "util/strict.h"
#include "util/text.h"

namespace qm::trade {

using nlohmann::json;

namespace {

bool in_roles(const json& user, access::RoleList roles) {
    const std::string role = user.value("role", std::string());
    for (auto r : roles)
        if (r == role) return true;
    return false;
}

json opt_json(const std::optional<int64_t>& v) {
    return v ? json(*v) : json(nullptr);
}

// A member as the form sent it. `present` is false when it is absent, null or blank text;
// `value` is empty when it is present but not a finite number (or not an integer).
template <typename T>
struct Member {
    bool present = false;
    std::optional<T> value;
};

Member<double> number_member(const json& obj, const char* name) {
    Member<double> m;
    auto it = obj.find(name);
    if (it == obj.end() || it->is_null()) return m;
    if (it->is_string()) {
        const std::string raw = util::trim(it->get<std::string>());
        if (raw.empty()) return m;
        m.present = true;
        m.value = util::parse_number(raw);
        return m;
    }
    m.present = true;
    if (it->is_number()) {
        const double v = it->get<double>();
        if (std::isfinite(v)) m.value = v;
    }
    return m;
}

Member<int64_t> int_member(const json& obj, const char* name) {
    Member<int64_t> m;
    auto it = obj.find(name);
    if (it == obj.end() || it->is_null()) return m;
    if (it->is_string()) {
        const std::string raw = util::trim(it->get<std::string>());
        if (raw.empty()) return m;
        m.present = true;
        m.value = util::parse_int(raw);
        return m;
    }
    m.present = true;
    if (it->is_number_integer()) m.value = it->get<int64_t>();
    return m;
}

std::string text_member(const json& obj, const char* name, const std::string& fallback) {
    auto it = obj.find(name);
    if (it == obj.end() || it->is_null()) return fallback;
    if (!it->is_string()) throw HttpError(400, std::string(name) + " must be text");
    return it->get<std::string>();
}

std::optional<double> price_member(const json& line, const char* name) {
    const auto m = number_member(line, name);
    if (!m.present) return std::nullopt;
    if (!m.value) throw HttpError(400, "Sell price must be a number");
    return m.value;
}

void purchases_page(app::Ctx& ctx) {
    const json& user = access::require_role(ctx, access::kRoleOps);
    auto c = ctx.db();
    json rows = json::array();
    for (const auto& r : list_purchases(c))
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
    ctx.page("purchases.html", {{"title", ctx.t("purch.title")},
                                {"rows", rows},
                                {"has_rows", !rows.empty()},
                                {"user", user},
                                {"can_manage", in_roles(user, access::kRoleMgmt)}});
}

void new_purchase_page(app::Ctx& ctx) {
    const json& user = access::require_role(ctx, access::kRoleOps);
    int64_t edit_id = 0;
    if (const std::string raw = util::trim(ctx.query.get_or("edit_purchase", "")); !raw.empty()) {
        auto v = util::parse_int(raw);
        if (!v)
            app::validation_error("int_parsing", "query", "edit_purchase",
                                  "Input should be a valid integer, unable to parse string as "
                                  "an integer",
                                  raw);
        edit_id = *v;
    }
    auto c = ctx.db();
    json edit = nullptr;
    if (edit_id != 0) {
        const EditData e = purchase_edit_data(c, edit_id);
        json lines = json::array();
        for (const auto& l : e.lines)
            lines.push_back({{"item_id", l.item_id},
                             {"warehouse_id", opt_json(l.warehouse_id)},
                             {"qty", l.qty},
                             {"unit_cost", l.unit_cost},
                             {"item_label", l.item_label}});
        edit = {{"id", e.id},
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
    json suppliers = json::array();
    for (const auto& p : list_parties(c, "SB", "", false))
        suppliers.push_back({{"id", p.id}, {"code", p.code}, {"name", p.name}});
    json warehouses = json::array();
    {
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
    json currencies = json::array({cfg.primary});
    if (cfg.secondary) currencies.push_back(*cfg.secondary);
    // What the script needs, in one attribute: lists and the purchase being re-entered.
    const json form_data = {{"warehouses", warehouses},
                            {"edit", edit},
                            {"primary", cfg.primary},
                            {"today", util::shop_today(c).iso()},
                            {"fx_now", money::fx_now(c)}};
    ctx.page("purchase_new.html", {{"title", ctx.t("purch.new")},
                                   {"suppliers", suppliers},
                                   {"warehouses", warehouses},
                                   {"accounts", accounts},
                                   {"uoms", uoms},
                                   {"currencies", currencies},
                                   {"edit_data", edit},
                                   {"is_edit", !edit.is_null()},
                                   {"form_json", form_data.dump()},
                                   {"today", util::shop_today(c).iso()},
                                   {"user", user},
                                   {"can_manage", in_roles(user, access::kRoleMgmt)}});
}

void save_purchase(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleMgmt);
    const json body = json::parse(ctx.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) throw HttpError(400, "JSON object required");

    NewPurchase in;
    const auto supplier = int_member(body, "supplier_id");
    if (!supplier.value) throw HttpError(400, "Üpjün ediji saýlanmady / a supplier is required.");
    in.supplier_id = *supplier.value;
    in.doc_date = util::trim(text_member(body, "doc_date", ""));
    in.currency = text_member(body, "currency", "");
    const auto rate = number_member(body, "fx_rate");
    if (rate.present && (!rate.value || !(*rate.value > 0)))
        throw HttpError(400, "Nädogry kurs / invalid fx rate.");
    in.fx_rate = rate.value.value_or(1.0);
    const auto paid = number_member(body, "paid_tmt");
    if (paid.present && !paid.value)
        throw HttpError(400, "Nädogry töleg mukdary / invalid paid amount.");
    in.paid_tmt = paid.value.value_or(0.0);
    const auto account = int_member(body, "pay_account_id");
    if (account.present && !account.value)
        throw HttpError(400, "Nädogry töleg hasaby / invalid payment account.");
    in.pay_account_id = account.value;
    in.notes = text_member(body, "notes", "");
    const auto replace = int_member(body, "replace_purchase_id");
    if (replace.present && !replace.value) throw HttpError(400, "invalid replace_purchase_id");

    auto lines = body.find("lines");
    if (lines == body.end() || !lines->is_array() || lines->empty())
        throw HttpError(400, "Setir ýok / no lines.");
    std::vector<PriceUpdate> prices;
    for (const auto& l : *lines) {
        static const json kEmpty = json::object();
        const json& line = l.is_object() ? l : kEmpty;
        PurchaseLineInput li;
        li.item_id = int_member(line, "item_id").value;
        li.warehouse_id = int_member(line, "warehouse_id").value;
        li.qty = number_member(line, "qty").value;
        li.unit_cost = number_member(line, "unit_cost").value;
        in.lines.push_back(li);
        PriceUpdate pu;
        pu.retail = price_member(line, "retail");
        pu.wholesale = price_member(line, "wholesale");
        for (const auto& v : {pu.retail, pu.wholesale})
            if (v && *v < 0) throw HttpError(400, "Sell price cannot be negative");
        if ((pu.retail || pu.wholesale) && li.item_id) {
            pu.item_id = *li.item_id;
            prices.push_back(pu);
        }
    }

    auto c = ctx.db();
    // The date is checked before anything is read against it: a loose date would order
    // wrongly against the period lock and the ledger chains.
    if (in.doc_date.empty()) in.doc_date = util::shop_today(c).iso();
    if (!util::parse_iso_date(in.doc_date)) throw HttpError(400, money::kBadDocDate);

    storage::WriteTx tx(c);
    if (replace.value) delete_purchase_in_tx(c, *replace.value, ctx.user_id(), "replace");
    if (in.pay_account_id && in.paid_tmt > 0) {
        if (!c.scalar_i64("SELECT 1 FROM account WHERE id = ?", *in.pay_account_id))
            throw HttpError(400, "Nädogry töleg hasaby / invalid payment account.");
        // Judged after the replaced purchase's money came back to the account.
        money::ensure_can_pay(c, *in.pay_account_id, in.paid_tmt);
    }
    const CreatedPurchase made = create_purchase_in_tx(c, in, ctx.user_id());
    if (!prices.empty()) apply_item_price_updates_in_tx(c, prices, ctx.user_id(), "purchase");
    tx.commit();
    ctx.send_json({{"purchase_id", made.id}, {"doc_no", made.doc_no}});
}

void purchase_page(app::Ctx& ctx) {
    const json& user = access::require_login(ctx);
    const int64_t id = ctx.path_int("pid");
    auto c = ctx.db();
    auto d = purchase_detail(c, id);
    if (!d) throw HttpError(404, "Purchase not found");
    json lines = json::array();
    for (const auto& l : d->lines)
        lines.push_back(
            {{"id", l.id},
             {"item_id", l.item_id},
             {"item_code", l.item_code},
             {"item_name", l.item_name},
             {"uom", l.uom},
             {"warehouse_name", l.warehouse_name},
             {"qty", l.qty},
             {"qty_text", inventory::fmt_qty(l.qty)},
             {"unit_cost_ccy_text", inventory::fmt_qty(l.unit_cost_ccy)},
             {"unit_cost_tmt_fmt", util::fmt_money(l.unit_cost_tmt)},
             {"unit_cost_usd_fmt", util::fmt_money(l.unit_cost_usd)},
             {"line_total_fmt", util::fmt_money(l.line_total_tmt)},
             {"lot_id", opt_json(l.lot_id)},
             {"lot_remaining_text", l.lot_remaining ? inventory::fmt_qty(*l.lot_remaining) : ""}});
    json payments = json::array();
    for (const auto& p : d->payments)
        payments.push_back({{"id", p.id},
                            {"doc_no", p.doc_no},
                            {"doc_date", p.doc_date},
                            {"account_name", p.account_name},
                            {"amount_tmt", p.amount_tmt},
                            {"amount_fmt", util::fmt_money(p.amount_tmt)}});
    const auto& p = d->p;
    json shop = json::object();
    for (const auto& [k, v] : d->shop)
        shop[k] = v;
    ctx.page("purchase_detail.html",
             {{"title", p.doc_no},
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
              {"can_manage", in_roles(user, access::kRoleMgmt) && p.status == "posted"}});
}

void delete_purchase(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleMgmt);
    const int64_t id = ctx.path_int("pid");
    auto c = ctx.db();
    storage::WriteTx tx(c);
    delete_purchase_in_tx(c, id, ctx.user_id(), "delete");
    tx.commit();
    ctx.flash(ctx.t("flash.purchase_deleted"));
    ctx.redirect("/purchases");
}

}  // namespace

void register_purchase_routes(app::App& app) {
    using http::FieldSpec;
    app.route({"GET", "/purchases", "The newest purchases", "trade", {}, {}, {}, true},
              purchases_page);
    // Before the document's pattern, which would take "new" for an id.
    app.route({"GET",
               "/purchases/new",
               "Purchase form; with edit_purchase, the purchase to re-enter",
               "trade",
               {},
               {},
               {FieldSpec{"edit_purchase", "integer", false, "0"}},
               true},
              new_purchase_page);
    http::RouteDef save{
        "POST",
        "/purchases/save",
        "Create a purchase, or replace one (void and create anew)",
        "trade",
        {},
        {FieldSpec{"supplier_id", "integer", true},
         FieldSpec{"doc_date", "string", false, "", "YYYY-MM-DD; today when empty"},
         FieldSpec{"currency", "string", false, "", "the base currency when empty"},
         FieldSpec{"fx_rate", "number", false, "1", "base-currency units per unit; above 0"},
         FieldSpec{"paid_tmt", "number", false, "0", "paid at once, base currency"},
         FieldSpec{"pay_account_id", "integer", false, "", "required when something is paid"},
         FieldSpec{"notes"},
         FieldSpec{"lines", "array", true, "",
                   "{item_id, warehouse_id, qty, unit_cost, retail?, wholesale?}"},
         FieldSpec{"replace_purchase_id", "integer", false, "", "the purchase this replaces"}}};
    save.document = true;
    app.route(save, save_purchase);
    app.route({"GET", "/purchases/{pid:int}", "Purchase document", "trade", {}, {}, {}, true},
              purchase_page);
    http::RouteDef del{"POST", "/purchases/{pid:int}/delete", "Void a purchase", "trade"};
    del.document = true;
    app.route(del, delete_purchase);
}

}  // namespace qm::trade
