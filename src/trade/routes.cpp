// The customer and supplier pages, the party page and its changes, and the quick-add of
// the pickers: parse the input, call the domain (every change in one write transaction
// with its audit row), answer with a page, a redirect with a flash, or JSON.
#include "trade/routes.h"

#include <nlohmann/json.hpp>

#include "access/signin.h"
#include "app/app.h"
#include "money/accounts.h"
#include "trade/parties.h"
#include "trade/party_ledger.h"
#include "util/dates.h"
#include "util/errors.h"
#include "util/money.h"
#include "util/text.h"

namespace qm::trade {

using nlohmann::json;

namespace {

// The newest rows the party page shows; the statement shows the rest.
constexpr int kLedgerRowsShown = 200;

json opt_json(const std::optional<std::string>& v) {
    return v ? json(*v) : json(nullptr);
}

bool in_roles(const json& user, access::RoleList roles) {
    const std::string role = user.value("role", std::string());
    for (auto r : roles)
        if (r == role) return true;
    return false;
}

bool flag(std::string_view raw) {
    const std::string v = util::to_lower_ascii(util::trim(raw));
    return v == "1" || v == "on" || v == "true" || v == "y";
}

std::string list_path(std::string_view type) {
    return type == "S" ? "/suppliers" : "/customers";
}

void party_list(app::Ctx& ctx, bool customers) {
    const json& user = access::require_login(ctx);
    const std::string q = ctx.query.get_or("q", "");
    const bool show_inactive = flag(ctx.query.get_or("inactive", ""));
    auto c = ctx.db();
    json rows = json::array();
    for (const auto& r : list_parties(c, customers ? "CB" : "SB", q, show_inactive))
        rows.push_back({{"id", r.id},
                        {"code", r.code},
                        {"name", r.name},
                        {"type", r.type},
                        {"phone", opt_json(r.phone)},
                        {"balance_tmt", r.balance_tmt},
                        {"balance_fmt", util::fmt_money(r.balance_tmt)},
                        {"active", r.active}});
    ctx.page("parties.html",
             {{"title", ctx.t(customers ? "parties.customers_title" : "parties.suppliers_title")},
              {"rows", rows},
              {"has_rows", !rows.empty()},
              {"kind", customers ? "customers" : "suppliers"},
              {"is_customers", customers},
              {"default_type", customers ? "C" : "S"},
              {"q", q},
              {"show_inactive", show_inactive},
              {"today", util::shop_today(c).iso()},
              {"user", user},
              {"can_manage", in_roles(user, access::kRoleMgmt)}});
}

void new_party(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleMgmt);
    NewParty in;
    in.type = ctx.required("type");
    in.name = ctx.required("name");
    in.code = ctx.optional("code");
    in.phone = ctx.optional("phone");
    in.address = ctx.optional("address");
    in.tax_id = ctx.optional("tax_id");
    in.credit_limit_tmt =
        money::parse_amount_field("credit_limit_tmt", ctx.optional("credit_limit_tmt"));
    in.opening_balance_tmt =
        money::parse_amount_field("opening_balance_tmt", ctx.optional("opening_balance_tmt"));
    in.opening_balance_date = ctx.optional("opening_balance_date");
    auto c = ctx.db();
    storage::WriteTx tx(c);
    create_party_in_tx(c, ctx.user_id(), in);
    tx.commit();
    ctx.redirect(list_path(util::to_upper_ascii(util::trim(in.type))));
}

void party_page(app::Ctx& ctx) {
    const json& user = access::require_login(ctx);
    const int64_t id = ctx.path_int("pid");
    auto c = ctx.db();
    auto p = find_party(c, id);
    if (!p) throw HttpError(404, "Party not found");
    json ledger = json::array();
    for (const auto& r : newest_ledger_rows(c, id, kLedgerRowsShown))
        ledger.push_back({{"id", r.id},
                          {"dated_at", r.dated_at},
                          {"source_table", r.source_table},
                          {"source_id", r.source_id},
                          {"debit_tmt", r.debit_tmt},
                          {"credit_tmt", r.credit_tmt},
                          {"balance_tmt", r.balance_tmt},
                          {"debit_fmt", r.debit_tmt != 0 ? util::fmt_money(r.debit_tmt) : ""},
                          {"credit_fmt", r.credit_tmt != 0 ? util::fmt_money(r.credit_tmt) : ""},
                          {"balance_fmt", util::fmt_money(r.balance_tmt)},
                          {"notes", r.notes}});
    auto docs = [](const std::vector<PartyDocument>& list, bool with_cogs) {
        json out = json::array();
        for (const auto& d : list) {
            json row = {{"id", d.id},
                        {"doc_no", d.doc_no},
                        {"doc_date", d.doc_date},
                        {"total_tmt", d.total_tmt},
                        {"paid_tmt", d.paid_tmt},
                        {"status", d.status},
                        {"outstanding", d.outstanding},
                        {"total_fmt", util::fmt_money(d.total_tmt)},
                        {"paid_fmt", util::fmt_money(d.paid_tmt)},
                        {"outstanding_fmt", util::fmt_money(d.outstanding)}};
            if (with_cogs) row["cogs_tmt"] = d.cogs_tmt;
            out.push_back(std::move(row));
        }
        return out;
    };
    const bool is_supplier = p->type == "S" || p->type == "B";
    const bool is_customer = p->type == "C" || p->type == "B";
    const json purchases = is_supplier ? docs(party_purchases(c, id), false) : json::array();
    const json sales = is_customer ? docs(party_sales(c, id), true) : json::array();
    const double balance = party_balance(c, id);
    ctx.page("party_detail.html", {{"title", p->name},
                                   {"p",
                                    {{"id", p->id},
                                     {"code", p->code},
                                     {"type", p->type},
                                     {"name", p->name},
                                     {"phone", opt_json(p->phone)},
                                     {"address", opt_json(p->address)},
                                     {"tax_id", opt_json(p->tax_id)},
                                     {"email", opt_json(p->email)},
                                     {"credit_limit_tmt", p->credit_limit_tmt},
                                     {"active", p->active},
                                     {"is_c", p->type == "C"},
                                     {"is_s", p->type == "S"},
                                     {"is_b", p->type == "B"}}},
                                   {"ledger", ledger},
                                   {"has_ledger", !ledger.empty()},
                                   {"balance", balance},
                                   {"balance_fmt", util::fmt_money(balance)},
                                   {"purchases", purchases},
                                   {"has_purchases", !purchases.empty()},
                                   {"sales", sales},
                                   {"has_sales", !sales.empty()},
                                   {"list_path", list_path(p->type)},
                                   {"is_walk_in", p->code == kWalkInCode},
                                   {"can_manage", in_roles(user, access::kRoleMgmt)}});
}

void save_party(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleMgmt);
    const int64_t id = ctx.path_int("pid");
    PartyEdit in;
    in.name = ctx.required("name");
    in.type = ctx.required("type");
    in.phone = ctx.optional("phone");
    in.address = ctx.optional("address");
    in.credit_limit_tmt =
        money::parse_amount_field("credit_limit_tmt", ctx.optional("credit_limit_tmt"));
    auto c = ctx.db();
    storage::WriteTx tx(c);
    save_party_in_tx(c, ctx.user_id(), id, in);
    tx.commit();
    ctx.flash(ctx.t("flash.party_saved"));
    ctx.redirect("/parties/" + std::to_string(id));
}

void delete_party(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleMgmt);
    const int64_t id = ctx.path_int("pid");
    auto c = ctx.db();
    storage::WriteTx tx(c);
    const Party gone = delete_party_in_tx(c, ctx.user_id(), id);
    tx.commit();
    ctx.flash(ctx.t("flash.party_deleted"));
    ctx.redirect(list_path(gone.type));
}

void set_active(app::Ctx& ctx, bool active) {
    access::require_role(ctx, access::kRoleMgmt);
    const int64_t id = ctx.path_int("pid");
    auto c = ctx.db();
    storage::WriteTx tx(c);
    set_party_active_in_tx(c, ctx.user_id(), id, active);
    tx.commit();
    ctx.flash(ctx.t(active ? "flash.reactivated" : "flash.deactivated"));
    ctx.redirect("/parties/" + std::to_string(id));
}

// A text member of the quick-add body: absent or null is empty; anything but text is
// refused, since a number where a name belongs is a broken client.
std::string text_member(const json& body, const char* name) {
    auto it = body.find(name);
    if (it == body.end() || it->is_null()) return "";
    if (!it->is_string()) throw HttpError(400, "party fields must be text");
    return it->get<std::string>();
}

// A money member as sent: none when absent or null; numbers as their JSON text.
std::optional<std::string> money_member(const json& body, const char* name) {
    auto it = body.find(name);
    if (it == body.end() || it->is_null()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number()) return it->dump();
    return "refused";  // true, an object, a list: not an empty or zero amount
}

void quick_add(app::Ctx& ctx) {
    const json& user = access::require_role(ctx, access::kRoleOps);
    const json body = json::parse(ctx.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) throw HttpError(400, "JSON object required");
    QuickPartyInput in;
    // The kind comes from "type", else "kind", else customer; a kind that is not text is
    // no kind at all.
    in.type = "C";
    for (const char* key : {"type", "kind"}) {
        auto it = body.find(key);
        if (it == body.end() || it->is_null()) continue;
        if (!it->is_string()) {
            in.type = "";
            break;
        }
        if (util::trim(it->get<std::string>()).empty()) continue;
        in.type = it->get<std::string>();
        break;
    }
    in.code = text_member(body, "code");
    in.name = text_member(body, "name");
    in.phone = text_member(body, "phone");
    in.address = text_member(body, "address");
    in.opening_balance_tmt = money_member(body, "opening_balance_tmt");
    in.opening_balance_date = money_member(body, "opening_balance_date");
    in.credit_limit_tmt = money_member(body, "credit_limit_tmt");
    const QuickParty party = check_quick_party(in);

    const bool mgmt = in_roles(user, access::kRoleMgmt);
    switch (party.type) {
        case 'C':
            access::require_section(ctx, {"sales", "parties"});
            break;
        case 'S':
            if (!mgmt) throw HttpError(403, "Supplier creation requires management access");
            access::require_section(ctx, {"warehouse", "parties"});
            break;
        default:
            if (!mgmt) throw HttpError(403, "Dual-role party creation requires management access");
            access::require_section(ctx, {"parties"});
            break;
    }

    auto c = ctx.db();
    storage::WriteTx tx(c);
    const CreatedParty made = quick_add_party_in_tx(c, ctx.user_id(), party);
    tx.commit();
    ctx.send_json({{"id", made.id},
                   {"code", made.code},
                   {"type", std::string(1, made.type)},
                   {"name", made.name}});
}

}  // namespace

void register_routes(app::App& app) {
    using http::FieldSpec;
    const std::vector<FieldSpec> list_query = {
        FieldSpec{"q", "string", false, "", "part of the name, code or phone"},
        FieldSpec{"inactive", "string", false, "0", "1 lists inactive parties too"}};
    app.route({"GET", "/customers", "Customers", "trade", {}, {}, list_query, true},
              [](app::Ctx& ctx) { party_list(ctx, true); });
    app.route({"GET", "/suppliers", "Suppliers", "trade", {}, {}, list_query, true},
              [](app::Ctx& ctx) { party_list(ctx, false); });
    http::RouteDef create{
        "POST",
        "/parties/new",
        "Create a party, with its opening balance",
        "trade",
        {FieldSpec{"code", "string", false, "", "blank: generated"},
         FieldSpec{"type", "string", true, "", "C, S or B"}, FieldSpec{"name", "string", true},
         FieldSpec{"phone"}, FieldSpec{"address"}, FieldSpec{"tax_id"},
         FieldSpec{"credit_limit_tmt", "number", false, "0"},
         FieldSpec{"opening_balance_tmt", "number", false, "0",
                   "positive: the party owes the shop (customer) or the shop "
                   "owes the party (supplier); negative: the reverse"},
         FieldSpec{"opening_balance_date", "string", false, "", "YYYY-MM-DD; today when empty"}}};
    create.document = true;
    app.route(create, new_party);
    app.route({"GET", "/parties/{pid:int}", "Party page", "trade", {}, {}, {}, true}, party_page);
    app.route({"POST",
               "/parties/{pid:int}/save",
               "Edit a party",
               "trade",
               {FieldSpec{"name", "string", true}, FieldSpec{"phone"}, FieldSpec{"address"},
                FieldSpec{"credit_limit_tmt", "number", false, "0"},
                FieldSpec{"type", "string", true, "", "C, S or B"}}},
              save_party);
    http::RouteDef del{"POST", "/parties/{pid:int}/delete", "Delete a party", "trade"};
    del.document = true;
    app.route(del, delete_party);
    app.route({"POST", "/parties/{pid:int}/deactivate", "Deactivate a party", "trade"},
              [](app::Ctx& ctx) { set_active(ctx, false); });
    app.route({"POST", "/parties/{pid:int}/reactivate", "Reactivate a party", "trade"},
              [](app::Ctx& ctx) { set_active(ctx, true); });
    app.route({"POST",
               "/api/parties/create",
               "Quick-add a party from a picker (no money fields)",
               "trade",
               {},
               {FieldSpec{"type", "string", false, "C", "C/customer, S/supplier, B/both"},
                FieldSpec{"kind", "string", false, "", "used when type is absent"},
                FieldSpec{"code", "string", false, "", "blank: generated"},
                FieldSpec{"name", "string", true}, FieldSpec{"phone"}, FieldSpec{"address"}}},
              quick_add);
}

}  // namespace qm::trade
