// The customer and supplier pages, the party page and its changes, and the quick-add of
// the pickers: parse the input, call the domain (every change in one write transaction
// with its audit row), answer with a page, a redirect with a flash, or JSON.
#include "trade/routes.h"

#include <nlohmann/json.hpp>

#include "access/signin.h"
#include "app/app.h"
#include "app/paging.h"
#include "http/form.h"
#include "http/json_read.h"
#include "money/accounts.h"
#include "money/party_ledger.h"
#include "storage/settings.h"
#include "trade/module.h"
#include "trade/parties.h"
#include "trade/parties_view.h"
#include "trade/purchases_routes.h"
#include "trade/sales.h"
#include "trade/sales_routes.h"
#include "util/errors.h"
#include "util/money.h"
#include "util/text.h"

namespace qm::trade {

using nlohmann::json;

namespace {

// A number where a name belongs is a broken client.
constexpr std::string_view kNotText = "party fields must be text";

// Serves both list pages; the flag picks the side and the title. Any signed-in user may look, and
// can_manage only tells the template whether the user holds the management role. The posting
// handlers check that role again themselves.
void party_list(app::Ctx& ctx, bool customers) {
    const json& user = access::require_login(ctx);
    const std::string q = ctx.query.get_or("q", "");
    const bool show_inactive = storage::is_on(ctx.query.get_or("inactive", ""));
    const std::string sort = app::pick(ctx.query.get_or("sort", ""), {"name", "code"});
    auto& c = ctx.db();
    // The query goes in twice: once read as a page request, once whole.
    json data = party_list_view(c, customers, q, show_inactive, sort, app::page_request(ctx.query),
                                ctx.query);
    data["title"] = ctx.t(customers ? "parties.customers_title" : "parties.suppliers_title");
    data["user"] = user;
    data["can_manage"] = access::has_role(user, access::kRoleMgmt);
    ctx.page("parties.html", std::move(data));
}

// Takes the form as typed and leaves the business rules to create_party_in_tx. Fields are read
// before the transaction opens, so a missing or malformed one is refused without starting a write.
void new_party(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleMgmt);
    NewParty in;
    in.type = ctx.required("type");
    in.name = ctx.required("name");
    in.code = ctx.optional("code");
    in.phone = ctx.optional("phone");
    in.address = ctx.optional("address");
    in.tax_id = ctx.optional("tax_id");
    // The field name is passed along with the text so that the parser knows which input it is
    // reading.
    in.credit_limit_tmt =
        money::parse_amount_field("credit_limit_tmt", ctx.optional("credit_limit_tmt"));
    in.opening_balance_tmt =
        money::parse_amount_field("opening_balance_tmt", ctx.optional("opening_balance_tmt"));
    in.opening_balance_date = ctx.optional("opening_balance_date");
    auto& c = ctx.db();
    storage::WriteTx tx(c);
    create_party_in_tx(c, ctx.user_id(), in);
    tx.commit();
    // in.type is still the raw form text, so it is trimmed and upper-cased to choose the list: " s
    // " leads to the same page as "S".
    ctx.redirect(party_list_path(util::to_upper_ascii(util::trim(in.type))));
}

void party_page(app::Ctx& ctx) {
    const json& user = access::require_login(ctx);
    const int64_t id = ctx.path_int("pid");
    auto& c = ctx.db();
    json data = party_view(c, id);
    data["can_manage"] = access::has_role(user, access::kRoleMgmt);
    ctx.page("party_detail.html", std::move(data));
}

// Replaces the editable fields as a set, so the form has to send all of them. Code, tax id and
// opening balance are not among them and can't be changed this way.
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
    auto& c = ctx.db();
    storage::WriteTx tx(c);
    save_party_in_tx(c, ctx.user_id(), id, in);
    tx.commit();
    // Set after the commit, so the success message is not shown for a change that was refused.
    ctx.flash(ctx.t("flash.party_saved"));
    ctx.redirect("/parties/" + std::to_string(id));
}

void delete_party(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleMgmt);
    const int64_t id = ctx.path_int("pid");
    auto& c = ctx.db();
    storage::WriteTx tx(c);
    // The deleted party is handed back because its type is still needed for the redirect, and its
    // own page no longer exists to return to.
    const Party gone = delete_party_in_tx(c, ctx.user_id(), id);
    tx.commit();
    ctx.flash(ctx.t("flash.party_deleted"));
    ctx.redirect(party_list_path(gone.type));
}

// One handler behind both the deactivate and reactivate routes. Unlike deletion it returns to the
// party's page, which still exists.
void set_active(app::Ctx& ctx, bool active) {
    access::require_role(ctx, access::kRoleMgmt);
    const int64_t id = ctx.path_int("pid");
    auto& c = ctx.db();
    storage::WriteTx tx(c);
    set_party_active_in_tx(c, ctx.user_id(), id, active);
    tx.commit();
    ctx.flash(ctx.t(active ? "flash.reactivated" : "flash.deactivated"));
    ctx.redirect("/parties/" + std::to_string(id));
}

// Open to the operations role, unlike the other party changes, which need management. What such a
// user may create is narrowed further down, once the kind of party is known. Answers with JSON so
// that the picker can use the new party straight away.
void quick_add(app::Ctx& ctx) {
    const json& user = access::require_role(ctx, access::kRoleOps);
    const json body = ctx.json_object();
    QuickPartyInput in;
    // The kind comes from "type", else "kind", else customer; a kind that is not text is
    // no kind at all.
    in.type = "C";
    // A missing, null or blank value moves on to the next key: {"type": "", "kind": "S"} gives S,
    // and an empty body stays C. A value of another JSON type stops the search, so {"type": 5,
    // "kind": "S"} gives an empty type and not S.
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
    in.code = http::text_member(body, "code", "", kNotText);
    in.name = http::text_member(body, "name", "", kNotText);
    in.phone = http::text_member(body, "phone", "", kNotText);
    in.address = http::text_member(body, "address", "", kNotText);
    // Read with a different helper from the text fields above, so the kNotText message does not
    // apply to them. They are passed on for check_quick_party to judge.
    in.opening_balance_tmt = http::member_text(body, "opening_balance_tmt");
    in.opening_balance_date = http::member_text(body, "opening_balance_date");
    in.credit_limit_tmt = http::member_text(body, "credit_limit_tmt");
    // Has to precede the access checks, because they depend on the one-letter type it settles on.
    const QuickParty party = check_quick_party(in);

    const bool mgmt = access::has_role(user, access::kRoleMgmt);
    // Rights follow the kind of party. Without the management role only customers can be added;
    // suppliers and dual-role parties are refused with 403 before the section is looked at.
    switch (party.type) {
        case 'C':
            access::require_section(ctx, {"sales", "parties"});
            break;
        case 'S':
            if (!mgmt) throw HttpError(403, "Supplier creation requires management access");
            access::require_section(ctx, {"warehouse", "parties"});
            break;
        // Covers whatever is neither C nor S, so a type added later would fall under this
        // strictest branch by default.
        default:
            if (!mgmt) throw HttpError(403, "Dual-role party creation requires management access");
            access::require_section(ctx, {"parties"});
            break;
    }

    auto& c = ctx.db();
    storage::WriteTx tx(c);
    const CreatedParty made = quick_add_party_in_tx(c, ctx.user_id(), party);
    tx.commit();
    // Sends back the stored values, since the code may have been generated. The type is a single
    // char and is wrapped in a string, as JSON would otherwise show it as a number.
    ctx.send_json({{"id", made.id},
                   {"code", made.code},
                   {"type", std::string(1, made.type)},
                   {"name", made.name}});
}

}  // namespace

// Ties each path to its handler and describes its fields. The descriptions are separate from the
// reading code, so a field added to a handler must be added here as well.
void register_routes(app::App& app) {
    using http::FieldSpec;
    // Shared by both list routes, which take the same filters and differ only in the flag their
    // lambdas pass.
    const std::vector<FieldSpec> list_query = app::list_query(
        {FieldSpec{"q", "string", false, "", "part of the name, code or phone"},
         FieldSpec{"inactive", "string", false, "0", "1 lists inactive parties too"},
         FieldSpec{"sort", "string", false, "name", "name or code"}});
    app.route({"GET", "/customers", "Customers", "trade", {}, {}, list_query, true},
              [](app::Ctx& ctx) { party_list(ctx, true); });
    app.route({"GET", "/suppliers", "Suppliers", "trade", {}, {}, list_query, true},
              [](app::Ctx& ctx) { party_list(ctx, false); });
    // Built as a named variable, not inline like most of the others, so that its document flag can
    // be set before registration. The delete route does the same.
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
    // These two lambdas supply the flag that set_active needs, since a handler receives only the
    // context.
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

// Gathers what the trade module offers the application: settings block, schema step, replay steps
// and routes. Nothing is registered here; the routes lambda does that when it is called with the
// app.
app::Module module() {
    app::Module m;
    m.name = "trade";
    m.company_settings = receipt_settings_block();
    m.schema_steps.push_back({"trade_party_list", ensure_party_list_index});
    m.replay_steps = replay_steps();
    // Purchases and sales register their own routes, so a new page of theirs belongs in those
    // functions and not in register_routes.
    m.routes = [](app::App& app) {
        register_routes(app);
        register_purchase_routes(app);
        register_sale_routes(app);
    };
    return m;
}

}  // namespace qm::trade
