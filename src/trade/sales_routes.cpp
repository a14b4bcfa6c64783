// The sale's JSON call and the sale void: parse strictly, check the tenders by the rules the
// till's close checks them by (trade/tenders.h), call the domain in one write transaction,
// answer with JSON or a redirect and a flash.
#include "trade/sales_routes.h"

#include <nlohmann/json.hpp>

#include "access/signin.h"
#include "app/app.h"
#include "http/json_read.h"
#include "storage/db.h"
#include "trade/receipt.h"
#include "trade/returns.h"
#include "trade/sales.h"
#include "trade/tenders.h"
#include "util/errors.h"
#include "util/text.h"

namespace qm::trade {

using nlohmann::json;

namespace {

// The texts the receipt's script shows by itself: the answers of the till's void and
// refund, which it calls.
constexpr std::string_view kReceiptScriptKeys[] = {
    "till.error_generic",
    "till.err.void_reason_required",
    "till.err.refund_reason_required",
    "till.err.no_lines_selected",
    "till.err.bad_line_selection",
    "till.err.line_already_refunded",
    "till.err.split_tender_refund",
    "till.err.no_open_session",
    "till.err.already_reversed",
    "till.err.sale_not_in_open_session",
    "till.err.sale_has_returns",
    "till.err.backorder_absorbed",
    "till.err.period_locked",
    "till.err.drawer_short",
    "till.err.not_found",
};

const json& object_or_empty(const json& v) {
    static const json kEmpty = json::object();
    return v.is_object() ? v : kEmpty;
}

// The fallback stands in for a missing member alone. One that is there but cannot be read as a
// number gives 400, so a mistyped discount does not quietly become 0.
double number_or(const json& obj, const char* name, double fallback, const std::string& what) {
    const auto m = http::number_member(obj, name);
    if (!m.present) return fallback;
    if (!m.value) throw HttpError(400, what + " must be a number");
    return *m.value;
}

std::optional<int64_t> id_or_none(const json& obj, const char* name, const std::string& what) {
    const auto m = http::int_member(obj, name);
    if (!m.present) return std::nullopt;
    if (!m.value) throw HttpError(400, what + " must be an id");
    return m.value;
}

// Checks the shape of the body: required members are there, numbers are numbers, lists are lists.
// Signs and ranges are not looked at, so a qty of 0 passes here and is refused further on. The
// database is needed just to find the walk-in customer.
NewSale read_sale(storage::Db& c, const json& body) {
    NewSale in;
    auto customer = id_or_none(body, "customer_id", "customer_id");
    if (!customer) customer = walk_in_customer_id(c);
    if (!customer) throw HttpError(400, "customer_id is required");
    in.customer_id = *customer;
    in.default_wh_id = id_or_none(body, "warehouse_id", "warehouse_id");
    in.discount_total = number_or(body, "discount_total", 0, "discount_total");
    in.notes = util::trim(http::text_member(body, "notes", ""));
    in.replace_sale_id = id_or_none(body, "replace_sale_id", "replace_sale_id");
    // A key of blanks is trimmed away and counts as no key. The limit of 200 is on bytes: 100
    // Cyrillic letters, two bytes each in UTF-8, already fill it.
    const std::string ref = util::trim(http::text_member(body, "external_ref", ""));
    if (!ref.empty()) {
        if (ref.size() > 200) throw HttpError(400, "external_ref is too long");
        in.external_ref = ref;
    }
    in.doc_date = util::trim(http::text_member(body, "doc_date", ""));
    in.cash_received = read_cash_received(body);

    auto lines = body.find("lines");
    if (lines == body.end() || !lines->is_array() || lines->empty())
        throw HttpError(400, "A sale needs at least one line");
    for (size_t i = 0; i < lines->size(); ++i) {
        const json& l = object_or_empty((*lines)[i]);
        const std::string at = "line " + std::to_string(i + 1) + ": ";
        SaleLineInput li;
        auto item = id_or_none(l, "item_id", at + "item_id");
        if (!item) throw HttpError(400, at + "item_id is required");
        li.item_id = *item;
        // qty and unit_price have no default: a missing one and an unreadable one each get their
        // own message, whereas a missing discount is read as 0.
        const auto qty = http::number_member(l, "qty");
        if (!qty.present) throw HttpError(400, at + "qty is required");
        if (!qty.value) throw HttpError(400, at + "qty must be a number");
        li.qty = *qty.value;
        const auto price = http::number_member(l, "unit_price");
        if (!price.present) throw HttpError(400, at + "unit_price is required");
        if (!price.value) throw HttpError(400, at + "unit_price must be a number");
        li.unit_price = *price.value;
        li.discount = number_or(l, "discount", 0, at + "discount");
        li.warehouse_id = id_or_none(l, "warehouse_id", at + "warehouse_id");
        // A missing list and an explicit null both mean no modifiers. Otherwise it must be an
        // array of JSON integers: 3 is taken, while 3.0 and "3" are refused, as the parser holds
        // them as a float and a string.
        if (auto mods = l.find("modifier_ids"); mods != l.end() && !mods->is_null()) {
            if (!mods->is_array()) throw HttpError(400, at + "modifier_ids must be a list");
            for (const auto& m : *mods) {
                if (!m.is_number_integer()) throw HttpError(400, at + "modifier_ids must be ids");
                li.modifier_ids.push_back(m.get<int64_t>());
            }
        }
        in.lines.push_back(std::move(li));
    }
    in.payments = read_tenders(body);
    return in;
}

// The order of steps matters: the lines must be read before sale_total_of can add them up, and the
// tenders are checked against that total before create_sale_tx writes anything.
void create_sale(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleOps);
    const json body = ctx.json_object();
    auto& c = ctx.db();
    NewSale in = read_sale(c, body);
    // The checked list replaces the one that was sent, so create_sale_tx books what
    // checked_tenders returned. A retry goes through this check again, because the external_ref is
    // not passed to it.
    in.payments =
        checked_tenders(c, in.customer_id, sale_total_of(in), in.payments, in.cash_received);
    const CreatedSale made = create_sale_tx(c, in, ctx.user_id());
    // A retry with a used external_ref is also answered with 200: the id and number are those of
    // the first sale, and replayed is what tells the two apart.
    ctx.send_json({{"sale_id", made.id},
                   {"doc_no", made.doc_no},
                   {"total", made.total_tmt},
                   {"replayed", made.replayed},
                   {"receipt_url", "/receipt/" + std::to_string(made.id)}});
}

void delete_sale(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleMgmt);
    const int64_t id = ctx.path_int("sid");
    auto& c = ctx.db();
    // The row handed back supplies the target of the redirect: a sale of party 12 leads to
    // /parties/12, one without a customer to the dashboard.
    const SaleRow gone = delete_sale_tx(c, id, ctx.user_id(), "delete");
    ctx.flash(ctx.t("flash.sale_deleted"));
    ctx.redirect(gone.customer_id ? "/parties/" + std::to_string(*gone.customer_id) : "/dashboard");
}

// Serves both receipt routes from one set of data. What follows the JSON answer is for the HTML
// page alone, so a paper width in the address has no effect on the JSON.
void receipt_page(app::Ctx& ctx, bool as_json) {
    const json& user = access::require_login(ctx);
    access::require_section(ctx, {"sales"});
    const int64_t id = ctx.path_int("sid");
    auto& c = ctx.db();
    // The role goes in because the data depends on it: can_void and can_refund come out of
    // receipt_view. A user without a role passes an empty string.
    json data = receipt_view(c, id, user.value("role", std::string()), ctx.lang);
    for (auto& p : data["payments"])
        p["method_name"] = ctx.t(p["method_key"].get<std::string>());
    if (as_json) return ctx.send_json(data);
    // A width asked for in the address (a preview of the other roll) wins over the setting.
    const std::string paper = util::trim(ctx.query.get_or("paper", ""));
    // A width not in kReceiptPapers is ignored and the one from receipt_view stays, so paper=abc
    // in a shop set to 58 still gives 58.
    for (auto known : kReceiptPapers)
        if (paper == known) data["paper"] = paper;
    data["print_now"] = ctx.query.get_or("print", "") == "1";
    // The script gets its texts as one JSON string, already in the reader's language. A message it
    // is to show by itself therefore has to be listed in kReceiptScriptKeys.
    json texts = json::object();
    for (auto key : kReceiptScriptKeys)
        texts[std::string(key)] = ctx.t(std::string(key));
    data["i18n_json"] = texts.dump();
    data["title"] = data["sale"]["doc_no"];
    ctx.page("receipt.html", std::move(data));
}

// A return as the till's refund sends it: lines of a receipt, or free lines.
void create_return(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleMgmt);
    const json body = ctx.json_object();
    auto& c = ctx.db();
    NewReturn in;
    in.original_sale_id = id_or_none(body, "original_sale_id", "original_sale_id");
    // The customer sent wins; without one, the original sale gives it. Unlike a sale, a return
    // with neither is refused and not put on the walk-in party.
    auto customer = id_or_none(body, "customer_id", "customer_id");
    if (!customer && in.original_sale_id)
        if (auto s = find_sale(c, *in.original_sale_id)) customer = s->customer_id;
    if (!customer) throw HttpError(400, "customer_id is required");
    in.customer_id = *customer;
    in.default_wh_id = id_or_none(body, "warehouse_id", "warehouse_id");
    in.refund_account_id = id_or_none(body, "refund_account_id", "refund_account_id");
    in.notes = util::trim(http::text_member(body, "notes", ""));
    in.doc_date = util::trim(http::text_member(body, "doc_date", ""));
    const std::string ref = util::trim(http::text_member(body, "external_ref", ""));
    if (!ref.empty()) in.external_ref = ref;
    auto lines = body.find("lines");
    if (lines == body.end() || !lines->is_array() || lines->empty())
        throw HttpError(400, "A return needs at least one line");
    for (size_t i = 0; i < lines->size(); ++i) {
        const json& l = object_or_empty((*lines)[i]);
        const std::string at = "line " + std::to_string(i + 1) + ": ";
        ReturnLineInput li;
        li.sale_line_id = id_or_none(l, "sale_line_id", at + "sale_line_id");
        auto item = id_or_none(l, "item_id", at + "item_id");
        // A line that refers to a sold line may leave out the item, which is then read from
        // sale_line. If that gives nothing either, the line is refused.
        if (!item && li.sale_line_id)
            item = c.scalar_i64("SELECT item_id FROM sale_line WHERE id = ?", *li.sale_line_id);
        if (!item) throw HttpError(400, at + "item_id is required");
        li.item_id = *item;
        const auto qty = http::number_member(l, "qty");
        if (!qty.present) throw HttpError(400, at + "qty is required");
        if (!qty.value) throw HttpError(400, at + "qty must be a number");
        li.qty = *qty.value;
        const auto price = http::number_member(l, "unit_price");
        if (!price.present) throw HttpError(400, at + "unit_price is required");
        if (!price.value) throw HttpError(400, at + "unit_price must be a number");
        li.unit_price = *price.value;
        li.condition = util::trim(http::text_member(l, "condition", "ok"));
        li.warehouse_id = id_or_none(l, "warehouse_id", at + "warehouse_id");
        in.lines.push_back(std::move(li));
    }
    // Declared outside the block so that it outlives the transaction, which ends before the answer
    // is sent. create_sales_return_in_tx works inside its caller's transaction; if it throws, the
    // commit is not reached.
    CreatedReturn made;
    {
        storage::WriteTx tx(c);
        made = create_sales_return_in_tx(c, in, ctx.user_id());
        tx.commit();
    }
    ctx.send_json({{"return_id", made.id},
                   {"doc_no", made.doc_no},
                   {"ar_applied", made.applied_tmt},
                   {"cash_refunded", made.refunded_tmt}});
}

void delete_return(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleMgmt);
    const int64_t id = ctx.path_int("rid");
    auto& c = ctx.db();
    storage::WriteTx tx(c);
    delete_sales_return_in_tx(c, id, ctx.user_id(), "delete");
    // The commit comes before the answer, so the caller is not told "reversed" about a change that
    // could still fail.
    tx.commit();
    ctx.send_json({{"return_id", id}, {"status", "reversed"}});
}

}  // namespace

// Each path parameter must carry the name its handler passes to path_int: sid for sales and
// receipts, rid for returns.
void register_sale_routes(app::App& app) {
    using http::FieldSpec;
    // These entries repeat what read_sale does and have to change with it: lines is the one
    // required field, since a missing customer falls back to the walk-in party, and the default
    // "0" of discount_total matches the fallback there.
    http::RouteDef create{
        "POST",
        "/sales/create",
        "Post a sale: lines, tenders, the customer's account; idempotent by external_ref",
        "trade",
        {},
        {FieldSpec{"customer_id", "integer", false, "", "the walk-in customer when empty"},
         FieldSpec{"warehouse_id", "integer", false, "", "default warehouse of the lines"},
         FieldSpec{"lines", "array", true, "",
                   "{item_id, qty, unit_price, discount?, warehouse_id?, modifier_ids?}"},
         FieldSpec{"payments", "array", false, "",
                   "{method: cash|card|bank|tip|credit, amount, account_id}"},
         FieldSpec{"discount_total", "number", false, "0"}, FieldSpec{"notes"},
         FieldSpec{"external_ref", "string", false, "", "a retried call returns the same sale"},
         FieldSpec{"doc_date", "string", false, "", "YYYY-MM-DD; today when empty"},
         FieldSpec{"cash_received", "number", false, "", "cash handed over, for the change"},
         FieldSpec{"replace_sale_id", "integer", false, "", "the sale this one replaces"}}};
    create.document = true;
    app.route(create, create_sale);
    http::RouteDef del{"POST", "/sales/{sid:int}/delete", "Void a sale", "trade"};
    del.document = true;
    app.route(del, delete_sale);
    http::RouteDef ret{
        "POST",
        "/sales/returns",
        "Post a sales return: goods back at cost, the refund settles the account first",
        "trade",
        {},
        {FieldSpec{"customer_id", "integer", false, "", "the original sale's customer when empty"},
         FieldSpec{"original_sale_id", "integer", false},
         FieldSpec{"lines", "array", true, "",
                   "{sale_line_id?, item_id, qty, unit_price, condition: ok|damaged, "
                   "warehouse_id?}"},
         FieldSpec{"refund_account_id", "integer", false, "", "where cash is paid back from"},
         FieldSpec{"warehouse_id", "integer", false}, FieldSpec{"notes"},
         FieldSpec{"doc_date", "string", false, "", "YYYY-MM-DD; today when empty"},
         FieldSpec{"external_ref"}}};
    ret.document = true;
    app.route(ret, create_return);
    http::RouteDef ret_del{"POST", "/sales/returns/{rid:int}/delete", "Void a sales return",
                           "trade"};
    ret_del.document = true;
    app.route(ret_del, delete_return);
    app.route(
        {"GET", "/receipt/{sid:int}", "Printable receipt of a sale", "trade", {}, {}, {}, true},
        [](app::Ctx& ctx) { receipt_page(ctx, false); });
    app.route(
        {"GET", "/receipt/{sid:int}/json", "The receipt's data, for the till's printer", "trade"},
        [](app::Ctx& ctx) { receipt_page(ctx, true); });
}

}  // namespace qm::trade
