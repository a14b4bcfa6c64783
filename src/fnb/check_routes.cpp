// Thin handlers: read the JSON strictly (a broken client gets a plain 400, a cashier's
// mistake a code the till translates), call the domain in one write transaction, answer.
#include "fnb/check_routes.h"

#include <nlohmann/json.hpp>

#include "access/signin.h"
#include "app/app.h"
#include "fnb/checks.h"
#include "http/json_read.h"
#include "inventory/lots.h"
#include "storage/db.h"
#include "trade/tenders.h"
#include "util/errors.h"
#include "util/strict.h"
#include "util/text.h"

namespace qm::fnb {

using nlohmann::json;

namespace {

// Both limits count characters as util::utf8_length does, not bytes. A label or table label over
// 120 is refused by short_text.
constexpr size_t kMaxLabel = 120;
// Applied in two ways: notes on a line go through short_text and are refused when longer, while
// notes on closing a check are cut to this length in read_close.
constexpr size_t kMaxNotes = 500;

// The voids' reason: their body is optional and anything unreadable counts as no reason.
std::string reason_of(const app::Ctx& ctx) {
    // With exceptions turned off, a malformed or empty body parses to a discarded value, which is
    // not an object, so it falls out at the next test instead of throwing.
    const json body = json::parse(ctx.body, nullptr, false);
    if (!body.is_object()) return {};
    auto it = body.find("reason");
    if (it == body.end() || !it->is_string()) return {};
    // Trimming comes before the cut, so a reason made only of spaces ends up empty and the callers
    // refuse it. An overlong reason is shortened, not rejected.
    return util::utf8_prefix(util::trim(it->get<std::string>()), kMaxReason);
}

// Reads an optional text member. Absent, null and blank all come back as nullopt, so a caller that
// must tell "not sent" from "cleared" has to check the body itself, as edit_line does. Surrounding
// spaces are trimmed before the length is measured and do not count towards the maximum.
std::optional<std::string> short_text(const json& body, const char* name, size_t max) {
    // The contains test has to come first: operator[] on a const json object is undefined for a
    // key that is not there.
    if (!body.contains(name) || body[name].is_null()) return std::nullopt;
    const std::string v = util::trim(http::text_member(body, name));
    if (util::utf8_length(v) > max)
        throw HttpError(400, std::string(name) + " is too long (at most " + std::to_string(max) +
                                 " characters)");
    return util::blank_to_null(v);
}

// A line quantity: a finite number above 0 (a cashier can type anything into the keypad).
std::optional<double> qty_of(const json& body) {
    const auto q = http::number_member(body, "qty");
    if (!q.present) return std::nullopt;
    // Written as not-greater-than-zero so that NaN is refused too, since every comparison with it
    // is false. Thus 0 and -1 are refused and 0.5 passes, up to and including kMaxLotQty. A member
    // that is present but yields no number gets the same code.
    if (!q.value || !(*q.value > 0) || *q.value > inventory::kMaxLotQty)
        refuse_code(400, "bad_qty");
    return q.value;
}

// Modifier ids as a list of integers; absent, null or empty is none.
std::vector<int64_t> modifier_ids_of(const json& body) {
    std::vector<int64_t> out;
    auto it = body.find("modifier_ids");
    if (it == body.end() || it->is_null()) return out;
    if (!it->is_array()) refuse_code(400, "bad_modifier");
    for (const auto& m : *it) {
        // A JSON number with a fraction part is no integer here, so [3, 2.0] is refused as a
        // whole. Order and repeats are kept: [3, 3] gives two entries.
        if (!m.is_number_integer()) refuse_code(400, "bad_modifier");
        out.push_back(m.get<int64_t>());
    }
    return out;
}

// The shared answer of add_line and edit_line, sent after their commit so the till shows only
// prices that were stored.
void send_line(app::Ctx& ctx, const LineAnswer& a) {
    ctx.send_json({{"line_id", a.line_id},
                   {"computed_unit_price_tmt", a.computed_unit_price_tmt},
                   {"total_tmt", a.total_tmt}});
}

void open_check(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleOps);
    // An empty body counts as an empty object, so a bare POST reaches the domain call as a
    // takeaway check with no labels and no table.
    const json body = ctx.json_object(app::Ctx::EmptyBody::empty_object);
    NewCheck in;
    in.label = short_text(body, "label", kMaxLabel);
    in.table_label = short_text(body, "table_label", kMaxLabel);
    in.order_type = util::trim(http::text_member(body, "order_type", "takeaway"));
    const auto table = http::int_member(body, "table_id");
    // Absent leaves the check without a table; present but without an integer value is refused
    // here, before the write transaction begins.
    if (table.present && !table.value) refuse_code(400, "unknown_table");
    in.table_id = table.value;
    auto& c = ctx.db();
    storage::WriteTx tx(c);
    const int64_t id = open_check_in_tx(c, ctx.user_id(), in);
    // Commit precedes the answer, so the client never receives the id of a check that was not
    // stored. If the domain call throws, neither line runs.
    tx.commit();
    ctx.send_json({{"check_id", id}});
}

void checks(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleOps);
    // A missing status is passed on as an empty string; list_checks does the filtering.
    ctx.send_json(list_checks(ctx.db(), util::trim(ctx.query.get_or("status", ""))));
}

void detail(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleOps);
    ctx.send_json(check_detail(ctx.db(), ctx.path_int("check_id")));
}

void add_line(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleOps);
    const int64_t check_id = ctx.path_int("check_id");
    const json body = ctx.json_object(app::Ctx::EmptyBody::empty_object);
    NewLine in;
    const auto item = http::int_member(body, "item_id");
    // A missing or non-integer item is a client fault, hence plain text rather than a code for the
    // till.
    if (!item.present || !item.value) throw HttpError(400, "item_id must be an integer");
    in.item_id = *item.value;
    // No quantity means one piece, matching the default declared for this route below.
    in.qty = qty_of(body).value_or(1.0);
    in.modifier_ids = modifier_ids_of(body);
    in.notes = short_text(body, "notes", kMaxNotes);
    auto& c = ctx.db();
    storage::WriteTx tx(c);
    const LineAnswer a = add_line_in_tx(c, check_id, in);
    tx.commit();
    send_line(ctx, a);
}

// A partial edit: members left out of the body must stay distinguishable from members sent empty,
// which is why qty stays optional here instead of defaulting to 1 as in add_line.
void edit_line(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleOps);
    const int64_t line_id = ctx.path_int("line_id");
    const json body = ctx.json_object(app::Ctx::EmptyBody::empty_object);
    LineEdit in;
    in.qty = qty_of(body);
    // modifier_ids_of gives an empty list for an absent member as well, so the contains test is
    // what separates the two. A body of {"modifier_ids": []} asks for no options, while {} leaves
    // the field unset.
    if (body.contains("modifier_ids")) in.modifier_ids = modifier_ids_of(body);
    // short_text returns nullopt both for missing notes and for blank ones; this flag tells the
    // domain call which of the two it was.
    in.notes_given = body.contains("notes");
    in.notes = short_text(body, "notes", kMaxNotes);
    // A reason that is missing or not text is ignored without an error, and the value LineEdit
    // starts with stays.
    if (auto r = body.find("reason"); r != body.end() && r->is_string())
        in.reason = util::utf8_prefix(util::trim(r->get<std::string>()), kMaxReason);
    auto& c = ctx.db();
    storage::WriteTx tx(c);
    const LineAnswer a = edit_line_in_tx(c, ctx.user_id(), line_id, in);
    tx.commit();
    send_line(ctx, a);
}

void void_line(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleOps);
    const int64_t line_id = ctx.path_int("line_id");
    const std::string reason = reason_of(ctx);
    // One test covers a missing body, unreadable JSON, a non-text reason and a blank one, because
    // reason_of turns them all into an empty string.
    if (reason.empty()) refuse_code(400, "void_reason_required");
    auto& c = ctx.db();
    storage::WriteTx tx(c);
    const double total = void_line_in_tx(c, ctx.user_id(), line_id, reason);
    tx.commit();
    ctx.send_json({{"ok", true}, {"total_tmt", total}});
}

// Turns the body into a CloseRequest without touching the database, so every refusal made here
// comes before close_check is called.
CloseRequest read_close(const json& body) {
    CloseRequest in;
    // Absent, null and "" all leave the customer unset, so a cleared form field does not fail as a
    // bad integer. Anything else must yield an integer or the request is refused.
    if (auto cust = body.find("customer_id");
        cust != body.end() && !cust->is_null() &&
        !(cust->is_string() && cust->get<std::string>().empty())) {
        const auto id = http::int_member(body, "customer_id");
        if (!id.value) refuse_code(400, "bad_customer");
        in.customer_id = id.value;
    }
    in.payments = trade::read_tenders(body);
    if (auto notes = body.find("notes"); notes != body.end() && !notes->is_null()) {
        if (!notes->is_string()) throw HttpError(400, "notes must be text");
        // Long notes do not block a payment: 600 characters are stored as the first 500.
        in.notes = util::utf8_prefix(util::trim(notes->get<std::string>()), kMaxNotes);
    }
    in.cash_received = trade::read_cash_received(body);
    return in;
}

void close_route(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleOps);
    const int64_t check_id = ctx.path_int("check_id");
    const CloseRequest in = read_close(ctx.json_object(app::Ctx::EmptyBody::empty_object));
    // No WriteTx is opened here, unlike the handlers that call an _in_tx function: close_check
    // takes the bare connection.
    const ClosedCheck done = close_check(ctx.db(), ctx.user_id(), check_id, in);
    ctx.send_json({{"sale_id", done.sale_id},
                   {"doc_no", done.doc_no},
                   {"receipt_url", "/receipt/" + std::to_string(done.sale_id)},
                   {"total_tmt", done.total_tmt}});
}

void void_check(app::Ctx& ctx) {
    // Voiding a whole check, voiding a sale and refunding ask for the management role, while
    // voiding a single line needs only kRoleOps.
    access::require_role(ctx, access::kRoleMgmt);
    const int64_t check_id = ctx.path_int("check_id");
    const std::string reason = reason_of(ctx);
    if (reason.empty()) refuse_code(400, "void_reason_required");
    auto& c = ctx.db();
    storage::WriteTx tx(c);
    void_check_in_tx(c, ctx.user_id(), check_id, reason);
    tx.commit();
    ctx.send_json({{"ok", true}});
}

void void_sale(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleMgmt);
    const int64_t sale_id = ctx.path_int("sale_id");
    const std::string reason = reason_of(ctx);
    if (reason.empty()) refuse_code(400, "void_reason_required");
    auto& c = ctx.db();
    storage::WriteTx tx(c);
    const std::string doc_no = void_sale_in_tx(c, ctx.user_id(), sale_id, reason);
    tx.commit();
    ctx.send_json({{"ok", true}, {"doc_no", doc_no}});
}

void refund_sale(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleMgmt);
    const int64_t sale_id = ctx.path_int("sale_id");
    const std::string reason = reason_of(ctx);
    std::vector<int64_t> ids;
    {
        // The body is parsed a second time because reason_of hands back only the text. An
        // unreadable body leaves both the reason and the ids empty, so it ends at the reason check
        // below.
        const json body = json::parse(ctx.body, nullptr, false);
        if (body.is_object())
            if (auto it = body.find("sale_line_ids"); it != body.end() && !it->is_null()) {
                if (!it->is_array()) refuse_code(400, "bad_line_selection");
                // Ids as integers or as their digits in text ("2"), as a form would send
                // them; anything else is no line of this sale.
                for (const auto& v : *it) {
                    std::optional<int64_t> id;
                    if (v.is_number_integer())
                        id = v.get<int64_t>();
                    else if (v.is_string())
                        id = util::parse_positive_id(v.get<std::string>());
                    // Reached without an id for values such as true, 2.5 or text that is not a
                    // positive id. One bad element refuses the whole selection; [2, "5"] becomes 2
                    // and 5.
                    if (!id) refuse_code(400, "bad_line_selection");
                    ids.push_back(*id);
                }
            }
    }
    // Checked after the selection is read, so a malformed list is reported ahead of a missing
    // reason.
    if (reason.empty()) refuse_code(400, "refund_reason_required");
    if (ids.empty()) refuse_code(400, "no_lines_selected");
    auto& c = ctx.db();
    storage::WriteTx tx(c);
    const Refund made = refund_sale_lines_in_tx(c, ctx.user_id(), sale_id, reason, ids);
    tx.commit();
    ctx.send_json({{"ok", true},
                   {"return_id", made.return_id},
                   {"doc_no", made.doc_no},
                   {"total_tmt", made.total_tmt}});
}

}  // namespace

// Binds each method and path to its handler. The handlers fetch path values by name, so
// {check_id:int} must match path_int("check_id"). They also read body members and apply defaults
// themselves, so a change to a field or default here needs the same change in the handler.
void register_check_routes(app::App& app) {
    using http::FieldSpec;
    app.route({"POST",
               "/fnb/checks",
               "Open a check for a table or a takeaway order",
               "fnb",
               {},
               {FieldSpec{"label"},
                FieldSpec{"order_type", "string", false, "takeaway", "dine_in or takeaway"},
                FieldSpec{"table_label"},
                FieldSpec{"table_id", "integer", false, "", "an active floor table"}}},
              open_check);
    // The status field sits in the third list, for the query string; the second list holds body
    // fields.
    app.route({"GET",
               "/fnb/checks",
               "The checks with a status, newest first",
               "fnb",
               {},
               {},
               {FieldSpec{"status", "string", false, "", "open, closed, voided; empty: any"}}},
              checks);
    app.route(
        {"GET", "/fnb/checks/{check_id:int}", "A check with its lines and guest order", "fnb"},
        detail);
    app.route(
        {"POST",
         "/fnb/checks/{check_id:int}/lines",
         "Add a priced line to an open check",
         "fnb",
         {},
         {FieldSpec{"item_id", "integer", true}, FieldSpec{"qty", "number", false, "1"},
          FieldSpec{"modifier_ids", "array", false, "", "the chosen options"}, FieldSpec{"notes"}}},
        add_line);
    app.route({"POST",
               "/fnb/lines/{line_id:int}",
               "Change a line's quantity, options or notes; re-priced at today's prices",
               "fnb",
               {},
               {FieldSpec{"qty", "number"}, FieldSpec{"modifier_ids", "array"}, FieldSpec{"notes"},
                FieldSpec{"reason", "string", false, "qty reduced",
                          "kept on the control log when the quantity goes down"}}},
              edit_line);
    app.route({"POST",
               "/fnb/lines/{line_id:int}/void",
               "Void a line of an open check",
               "fnb",
               {},
               {FieldSpec{"reason", "string", true}}},
              void_line);
    http::RouteDef close_def{
        "POST",
        "/fnb/checks/{check_id:int}/close",
        "Close a check into one sale; a repeated close answers with the same sale",
        "fnb",
        {},
        {FieldSpec{"customer_id", "integer", false, "", "the walk-in customer when empty"},
         FieldSpec{"payments", "array", false, "",
                   "{method: cash|card|bank|credit|tip, amount, account_id}"},
         FieldSpec{"notes"},
         FieldSpec{"cash_received", "number", false, "", "cash handed over, for the change"}}};
    // Set on the three routes whose answers carry a doc_no: closing a check, voiding a sale and
    // refunding. It needs a named RouteDef, filled in before it is passed to app.route.
    close_def.document = true;
    app.route(close_def, close_route);
    app.route({"POST",
               "/fnb/checks/{check_id:int}/void",
               "Void an open check",
               "fnb",
               {},
               {FieldSpec{"reason", "string", true}}},
              void_check);
    http::RouteDef void_def{
        "POST", "/fnb/sales/{sale_id:int}/void",      "Void a sale of the open till session", "fnb",
        {},     {FieldSpec{"reason", "string", true}}};
    void_def.document = true;
    app.route(void_def, void_sale);
    http::RouteDef refund_def{
        "POST",
        "/fnb/sales/{sale_id:int}/refund",
        "Refund whole lines of a sale from the account it was paid into",
        "fnb",
        {},
        {FieldSpec{"reason", "string", true},
         FieldSpec{"sale_line_ids", "array", true, "", "lines of this sale"}}};
    refund_def.document = true;
    app.route(refund_def, refund_sale);
}

}  // namespace qm::fnb
