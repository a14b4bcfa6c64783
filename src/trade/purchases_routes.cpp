// The purchase pages and the form's JSON save: parse the input strictly, call the domain in
// one write transaction with its audit rows, answer with a page, a redirect or JSON.
#include "trade/purchases_routes.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "access/signin.h"
#include "app/app.h"
#include "app/paging.h"
#include "http/json_read.h"
#include "trade/purchases.h"
#include "trade/purchases_view.h"
#include "util/errors.h"
#include "util/strict.h"
#include "util/text.h"

namespace qm::trade {

using nlohmann::json;

namespace {

// An absent price comes back empty, which later means the stored price is left alone. A price that
// is present but not a number is refused, so a typing error can't pass for "no change".
std::optional<double> price_member(const json& line, const char* name) {
    const auto m = http::number_member(line, name);
    if (!m.present) return std::nullopt;
    if (!m.value) throw HttpError(400, "Sell price must be a number");
    return m.value;
}

void purchases_page(app::Ctx& ctx) {
    const json& user = access::require_role(ctx, access::kRoleOps);
    PurchaseFilter f;
    f.q = ctx.query.get_or("q", "");
    f.sort = app::pick(ctx.query.get_or("sort", ""), {"newest", "oldest"});
    auto& c = ctx.db();
    json data = purchase_list_view(c, f, app::page_request(ctx.query), ctx.query);
    data["title"] = ctx.t("purch.title");
    data["user"] = user;
    // The page opens for kRoleOps, but saving and voiding demand kRoleMgmt. The flag lets the
    // template know which of the two the user has; the handlers check the role again themselves.
    data["can_manage"] = access::has_role(user, access::kRoleMgmt);
    ctx.page("purchases.html", std::move(data));
}

void new_purchase_page(app::Ctx& ctx) {
    const json& user = access::require_role(ctx, access::kRoleOps);
    // 0, the value without the parameter, stands for a fresh form with no purchase to re-enter.
    const int64_t edit_id = app::int_or(ctx.query, "query", "edit_purchase", 0);
    auto& c = ctx.db();
    json data = purchase_form_view(c, edit_id);
    data["title"] = ctx.t("purch.new");
    data["user"] = user;
    data["can_manage"] = access::has_role(user, access::kRoleMgmt);
    ctx.page("purchase_new.html", std::move(data));
}

// Reads the whole body into a PurchaseSave before asking for the connection, then leaves all
// writing to save_purchase_tx, which owns the transaction. Header members are refused here when
// malformed; gaps in a line are passed on empty, because the domain's refusal names the line's
// position.
void save_purchase(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleMgmt);
    const json body = ctx.json_object();

    PurchaseSave save;
    NewPurchase& in = save.purchase;
    const auto supplier = http::int_member(body, "supplier_id");
    if (!supplier.value) throw HttpError(400, "Üpjün ediji saýlanmady / a supplier is required.");
    in.supplier_id = *supplier.value;
    // Trimmed so that a date of blanks counts as empty, which the save takes as the shop's today.
    in.doc_date = util::trim(http::text_member(body, "doc_date", ""));
    in.currency = http::text_member(body, "currency", "");
    const auto rate = http::number_member(body, "fx_rate");
    // The negated comparison also catches NaN, which `<= 0` would let through. An absent rate
    // becomes 1.0 below, while a rate of 0 or -2 is refused.
    if (rate.present && (!rate.value || !(*rate.value > 0)))
        throw HttpError(400, "Nädogry kurs / invalid fx rate.");
    in.fx_rate = rate.value.value_or(1.0);
    const auto paid = http::number_member(body, "paid_tmt");
    if (paid.present && !paid.value)
        throw HttpError(400, "Nädogry töleg mukdary / invalid paid amount.");
    // Only the type is checked here; a negative amount, or one without a pay account, is refused
    // when the purchase is created.
    in.paid_tmt = paid.value.value_or(0.0);
    const auto account = http::int_member(body, "pay_account_id");
    if (account.present && !account.value)
        throw HttpError(400, "Nädogry töleg hasaby / invalid payment account.");
    in.pay_account_id = account.value;
    in.notes = http::text_member(body, "notes", "");
    const auto replace = http::int_member(body, "replace_purchase_id");
    // A malformed id must not pass for an absent one: the edit would then be saved as a second
    // purchase while the old one stayed posted.
    if (replace.present && !replace.value) throw HttpError(400, "invalid replace_purchase_id");
    save.replace_id = replace.value;

    auto lines = body.find("lines");
    if (lines == body.end() || !lines->is_array() || lines->empty())
        throw HttpError(400, "Setir ýok / no lines.");
    for (const auto& l : *lines) {
        // An entry that is not an object, say a bare 5, is read as an empty line rather than
        // skipped. Its members come out missing and the domain refuses it, and the lines after it
        // keep their positions. Being static, the empty object can be bound by reference without a
        // copy.
        static const json kEmpty = json::object();
        const json& line = l.is_object() ? l : kEmpty;
        PurchaseLineInput li;
        li.item_id = http::int_member(line, "item_id").value;
        li.warehouse_id = http::int_member(line, "warehouse_id").value;
        li.qty = http::number_member(line, "qty").value;
        li.unit_cost = http::number_member(line, "unit_cost").value;
        in.lines.push_back(li);
        PriceUpdate pu;
        pu.retail = price_member(line, "retail");
        pu.wholesale = price_member(line, "wholesale");
        // Runs before the item test below, so a negative price is refused even on a line without
        // an item.
        for (const auto& v : {pu.retail, pu.wholesale})
            if (v && *v < 0) throw HttpError(400, "Sell price cannot be negative");
        // A line without an item adds no price, but it is already in `in.lines` and makes the save
        // fail as a whole. Two lines of one item give two entries in line order; they are not
        // merged here.
        if ((pu.retail || pu.wholesale) && li.item_id) {
            pu.item_id = *li.item_id;
            save.prices.push_back(pu);
        }
    }

    auto& c = ctx.db();
    // `in` refers into `save`, so neither may be read after this move.
    const CreatedPurchase made = save_purchase_tx(c, std::move(save), ctx.user_id());
    ctx.send_json({{"purchase_id", made.id}, {"doc_no", made.doc_no}});
}

void purchase_page(app::Ctx& ctx) {
    const json& user = access::require_login(ctx);
    const int64_t id = ctx.path_int("pid");
    auto& c = ctx.db();
    ctx.page("purchase_detail.html",
             purchase_detail_view(c, id, access::has_role(user, access::kRoleMgmt)));
}

void delete_purchase(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleMgmt);
    const int64_t id = ctx.path_int("pid");
    auto& c = ctx.db();
    // delete_purchase_in_tx never commits, so the handler owns the transaction. A refusal throws
    // past the commit, and the message and redirect are reached only once the void is stored.
    storage::WriteTx tx(c);
    delete_purchase_in_tx(c, id, ctx.user_id(), "delete");
    tx.commit();
    ctx.flash(ctx.t("flash.purchase_deleted"));
    ctx.redirect("/purchases");
}

}  // namespace

void register_purchase_routes(app::App& app) {
    using http::FieldSpec;
    app.route(
        {"GET",
         "/purchases",
         "Purchases, newest first, one page at a time",
         "trade",
         {},
         {},
         app::list_query({FieldSpec{"q", "string", false, "", "part of the number or supplier"},
                          FieldSpec{"sort", "string", false, "newest", "newest or oldest"}}),
         true},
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
    // The required flags and defaults listed here repeat what save_purchase does by hand, such as
    // a rate of 1 and a paid amount of 0, so a change to one needs the same change in the other.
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
    // The name `pid` in the pattern is the one the handlers pass to path_int; rename both
    // together.
    app.route({"GET", "/purchases/{pid:int}", "Purchase document", "trade", {}, {}, {}, true},
              purchase_page);
    http::RouteDef del{"POST", "/purchases/{pid:int}/delete", "Void a purchase", "trade"};
    del.document = true;
    app.route(del, delete_purchase);
}

}  // namespace qm::trade
