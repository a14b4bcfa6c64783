// The payment pages: parse the form strictly, call the domain in one write transaction
// with its audit row, answer with a page or a redirect and a flash.
#include "money/payments_routes.h"

#include <nlohmann/json.hpp>

#include "access/audit_routes.h"
#include "access/signin.h"
#include "app/app.h"
#include "app/paging.h"
#include "http/form.h"
#include "money/accounts.h"
#include "money/payments.h"
#include "money/payments_view.h"
#include "util/errors.h"
#include "util/strict.h"
#include "util/text.h"

namespace qm::money {

using nlohmann::json;

namespace {

// The filter values are only trimmed here; bad ones, such as start=March, are refused further down
// with a 400 in words. The role check comes first, so a user without the role is turned away
// before the database is touched.
void payments_page(app::Ctx& ctx) {
    const json& user = access::require_role(ctx, access::kRoleMgmt);
    PaymentFilter f;
    f.q = ctx.query.get_or("q", "");
    f.direction = util::trim(ctx.query.get_or("direction", ""));
    f.start = util::trim(ctx.query.get_or("start", ""));
    f.end = util::trim(ctx.query.get_or("end", ""));
    // Sorting is limited to these two words, and the view later compares the result with "oldest"
    // to mark the choice on the page.
    f.sort = app::pick(ctx.query.get_or("sort", ""), {"newest", "oldest"});
    auto& c = ctx.db();
    // The raw query goes in beside the filter because the pager needs the request's own parameters
    // for its links.
    json data = payments_view(c, f, app::page_request(ctx.query), ctx.query);
    data["title"] = ctx.t("pay.title");
    data["can_manage"] = access::has_role(user, access::kRoleMgmt);
    ctx.page("payments.html", std::move(data));
}

void new_payment_page(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleMgmt);
    const std::string direction = util::trim(ctx.query.get_or("direction", "in"));
    // 0 stands for no party chosen. Zero and negative ids become nullopt below, so the form opens
    // with nobody preselected.
    const int64_t pid = app::int_or(ctx.query, "query", "party_id", 0);
    auto& c = ctx.db();
    json data =
        payment_new_view(c, direction, pid > 0 ? std::optional<int64_t>(pid) : std::nullopt);
    data["title"] = ctx.t("pay.new");
    ctx.page("payment_new.html", std::move(data));
}

// Reads a required id from the form. A blank value throws the caller's message and a value that is
// no integer names the field: party_id "" gives "Party not found", "abc" gives "party_id must be
// an id". Whether the id exists is left to save_payment_tx, which answers an unknown one with the
// same "Party not found".
int64_t id_field(app::Ctx& ctx, const char* name, const char* missing) {
    const std::string raw = util::trim(ctx.optional(name));
    if (raw.empty()) throw HttpError(400, missing);
    auto v = util::parse_int(raw);
    if (!v) throw HttpError(400, std::string(name) + " must be an id");
    return *v;
}

// Fields are read in a fixed order and the first bad one throws, so that order decides which
// message the user sees. Nothing is written until save_payment_tx runs with the whole input.
void save_payment(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleMgmt);
    NewPayment in;
    in.direction = util::trim(ctx.optional("direction"));
    in.party_id = id_field(ctx, "party_id", "Party not found");
    in.account_id = id_field(ctx, "account_id", "Account not found");
    const std::string amount = ctx.optional("amount_tmt");
    // Checked before parsing, so that an empty amount gets the same words as a zero one instead of
    // a complaint about its format.
    if (util::trim(amount).empty()) throw HttpError(400, "Amount must be positive");
    in.amount_tmt = parse_amount_field("amount_tmt", amount);
    in.method = ctx.optional("method", "cash");
    in.doc_date = ctx.optional("doc_date");
    in.ref = ctx.optional("ref");
    in.notes = ctx.optional("notes");
    auto& c = ctx.db();
    // A refusal throws out of this call, so the flash and the redirect below are reached only when
    // the payment has been saved.
    const CreatedPayment made = save_payment_tx(c, in, ctx.user_id());
    ctx.flash(ctx.t("flash.payment_saved"));
    // Redirecting after the POST means a page reload fetches the voucher again and does not send
    // the form twice. The nonzero auto_print is what voucher_page reads as a request to print.
    ctx.redirect("/payments/" + std::to_string(made.id) + "/receipt?auto_print=1");
}

// What a payment was for and whom it went to, named for the reader: an expense is no
// supplier payment, and it may have gone to nobody on file.
void name_payment(const app::Ctx& ctx, json& pm) {
    // Taken as a copy, so the comparisons below don't depend on pm while keys are being added to
    // it. A bill gets no kind_name at all.
    const std::string kind = pm["kind"];
    if (kind == "dividend")
        pm["kind_name"] = ctx.t("sh.txn_dividend");
    else if (kind != "bill")
        pm["kind_name"] = access::code_name(ctx, "exp.kind.", kind);
    // The code is null on payments that carry none, and the name can be null even with a code when
    // the join found no row; the translator then gets an empty string as its fallback.
    if (pm["coa_code"].is_string())
        pm["coa_name"] = ctx.app.tr().coa_name(
            pm["coa_code"].get<std::string>(),
            pm["coa_name"].is_string() ? pm["coa_name"].get<std::string>() : std::string(),
            ctx.lang);
    // The first name that is not empty wins, in this order. With none of the three, payee and
    // payee_code are left unset.
    for (const char* who : {"party", "employee", "shareholder"}) {
        // This reference stays valid while payee is added below, because a json object is a
        // std::map and inserting a key does not move the others.
        const json& name = pm[std::string(who) + "_name"];
        if (!name.is_string() || name.get<std::string>().empty()) continue;
        pm["payee"] = name;
        pm["payee_code"] = pm[std::string(who) + "_code"];
        break;
    }
}

// The view returns codes and stored names; the names in the user's language are put in here, where
// ctx.lang is at hand. An unknown id ends in the view's 404.
void payment_page(app::Ctx& ctx) {
    const json& user = access::require_role(ctx, access::kRoleMgmt);
    const int64_t id = ctx.path_int("pmid");
    auto& c = ctx.db();
    json data = payment_detail_view(c, id);
    for (auto& e : data["gl_entries"])
        e["coa_name"] = ctx.app.tr().coa_name(e["coa_code"].get<std::string>(),
                                              e["coa_name"].get<std::string>(), ctx.lang);
    // A reference into data, so these changes land in what the template gets. It must not be used
    // after data is moved into ctx.page.
    json& pm = data["pm"];
    name_payment(ctx, pm);
    for (auto& a : data["audit_rows"])
        a["action_name"] = access::code_name(ctx, "audit.act.", a["action"].get<std::string>());
    data["title"] = pm["doc_no"];
    data["can_manage"] = access::has_role(user, access::kRoleMgmt);
    ctx.page("payment_detail.html", std::move(data));
}

// Opening this page writes as well as reads: the view records an audit row for the viewing user,
// with a note telling auto-print from a plain view.
void voucher_page(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleMgmt);
    const int64_t id = ctx.path_int("pmid");
    const bool auto_print = app::int_or(ctx.query, "query", "auto_print", 0) != 0;
    auto& c = ctx.db();
    json data = payment_voucher_view(c, id, auto_print, ctx.user_id());
    name_payment(ctx, data["pm"]);
    data["title"] = data["pm"]["doc_no"];
    ctx.page("payment_receipt.html", std::move(data));
}

// The admin flag is worked out from the signed-in user's role and passed down, because the domain
// refuses to void a dividend for anyone else.
void delete_payment(app::Ctx& ctx) {
    const json& user = access::require_role(ctx, access::kRoleMgmt);
    const int64_t id = ctx.path_int("pmid");
    auto& c = ctx.db();
    // The voided payment's kind and employee come back from the call, and payment_home uses them
    // to return the user to the list it belongs to.
    const PaymentRow gone =
        delete_payment_tx(c, id, ctx.user_id(), user.value("role", std::string()) == "admin");
    ctx.flash(ctx.t("flash.payment_deleted"));
    ctx.redirect(payment_home(gone.kind, gone.employee_id));
}

}  // namespace

void register_payment_routes(app::App& app) {
    using http::FieldSpec;
    app.route({"GET",
               "/payments",
               "Customer receipts and supplier payments",
               "money",
               {},
               {},
               app::list_query({FieldSpec{"q", "string", false, "",
                                          "part of number, party, notes or reference"},
                                FieldSpec{"direction", "string", false, "", "in or out"},
                                FieldSpec{"start", "string", false, "", "YYYY-MM-DD"},
                                FieldSpec{"end", "string", false, "", "YYYY-MM-DD"},
                                FieldSpec{"sort", "string", false, "newest", "newest or oldest"}}),
               true},
              payments_page);
    // Before the document's pattern.
    app.route({"GET",
               "/payments/new",
               "Payment form",
               "money",
               {},
               {},
               {FieldSpec{"direction", "string", false, "in", "in or out"},
                FieldSpec{"party_id", "integer", false, ""}},
               true},
              new_payment_page);
    // The field names must match those save_payment reads. The four marked required are the ones
    // for which a blank value is refused there or in the domain.
    http::RouteDef save{
        "POST",
        "/payments/save",
        "Save a customer receipt (in) or a supplier payment (out)",
        "money",
        {FieldSpec{"direction", "string", true, "", "in or out"},
         FieldSpec{"party_id", "integer", true}, FieldSpec{"account_id", "integer", true},
         FieldSpec{"amount_tmt", "number", true, "", "above 0"},
         FieldSpec{"method", "string", false, "cash", "cash, bank, card, credit"},
         FieldSpec{"doc_date", "string", false, "", "YYYY-MM-DD; today when empty"},
         FieldSpec{"ref"}, FieldSpec{"notes"}}};
    save.document = true;
    app.route(save, save_payment);
    // The name pmid must stay the same as in the handlers' path_int calls, here and in the two
    // patterns below.
    app.route({"GET", "/payments/{pmid:int}", "Payment detail", "money", {}, {}, {}, true},
              payment_page);
    app.route({"GET",
               "/payments/{pmid:int}/receipt",
               "Printable payment voucher",
               "money",
               {},
               {},
               {FieldSpec{"auto_print", "integer", false, "0"}},
               true},
              voucher_page);
    // The payment row is kept with the status 'reversed', so its detail page can still be opened
    // afterwards.
    http::RouteDef del{"POST", "/payments/{pmid:int}/delete", "Void a payment", "money"};
    del.document = true;
    app.route(del, delete_payment);
}

}  // namespace qm::money
