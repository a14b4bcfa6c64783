// The stock count pages and the count form's JSON calls: parse the input strictly, call the
// domain in one write transaction with its audit row, answer with a page, a redirect with
// a flash, or JSON.
#include "inventory/stock_counts_routes.h"

#include <nlohmann/json.hpp>

#include "access/signin.h"
#include "app/app.h"
#include "http/json_read.h"
#include "inventory/stock_counts.h"
#include "inventory/stock_counts_view.h"
#include "storage/settings.h"
#include "util/errors.h"

namespace qm::inventory {

using nlohmann::json;

namespace {

// The redirect target shared by save, complete and reverse. The callers need not look at the
// status: count_page sends a count that is still a draft on to the form.
std::string count_path(int64_t id) {
    return "/stock-counts/" + std::to_string(id);
}

void counts_page(app::Ctx& ctx) {
    const json& user = access::require_role(ctx, access::kRoleMgmt);
    json data = stock_counts_view(ctx.db());
    data["title"] = ctx.t("cnt.title");
    data["user"] = user;
    ctx.page("stock_counts.html", std::move(data));
}

void new_count_page(app::Ctx& ctx) {
    const json& user = access::require_role(ctx, access::kRoleMgmt);
    // Without cid the view is asked for count 0, the same default the route declares.
    const int64_t cid = app::int_or(ctx.query, "query", "cid", 0);
    json data = stock_count_form_view(ctx.db(), cid);
    data["title"] = ctx.t("cnt.new");
    data["user"] = user;
    ctx.page("stock_count_new.html", std::move(data));
}

// The lines of a save: [{item_id, counted_qty}], each member checked, in the order sent.
std::vector<CountLineInput> read_lines(const json& body) {
    // An absent or null list reads as empty, so a save may carry notes alone. Lines already in the
    // draft stay, because a save never removes any.
    auto lines = body.find("lines");
    if (lines == body.end() || lines->is_null()) return {};
    if (!lines->is_array()) throw HttpError(400, "lines must be a list");
    std::vector<CountLineInput> out;
    size_t n = 0;
    for (const auto& l : *lines) {
        const std::string where = "line " + std::to_string(++n) + ": ";
        if (!l.is_object()) throw HttpError(400, where + "must be an object");
        const auto item = http::int_member(l, "item_id");
        if (!item.value) throw HttpError(400, where + "item_id must be an integer");
        const auto qty = http::number_member(l, "counted_qty");
        if (!qty.value) throw HttpError(400, where + "counted_qty must be a number");
        // Only the type is checked here. A quantity of -1 passes and is refused by
        // save_stock_count_draft as "neg_count". Repeated items are kept in the order sent, since
        // the later one wins there: 5 and then 7 for one item saves 7.
        out.push_back({*item.value, *qty.value});
    }
    return out;
}

// Reads and checks the whole body before document_tx starts, so a malformed request is refused
// without opening the write transaction.
void save_count(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleMgmt);
    const json body = ctx.json_object();
    DraftSave in;
    const auto wh = http::int_member(body, "warehouse_id");
    if (!wh.value) throw HttpError(400, "warehouse_id must be an integer");
    in.warehouse_id = *wh.value;
    const auto cid = http::int_member(body, "cid");
    // Leaving cid out is allowed: count_id stays empty and, with DraftSave's default resume, the
    // save continues the warehouse's newest draft or starts one. A cid that is sent but unreadable
    // is refused, so it cannot slip into that fallback and write to another draft.
    if (cid.present && !cid.value) throw HttpError(400, "cid must be an integer");
    in.count_id = cid.value;
    in.lines = read_lines(body);
    in.notes = http::text_member(body, "notes", "");
    in.user_id = ctx.user_id();
    auto& c = ctx.db();
    // The date comes from the shop's settings and not from the request. It dates a new draft only;
    // a resumed one keeps its own.
    in.date = storage::shop_today(c).iso();
    const int64_t id = storage::document_tx(c, [&] { return save_stock_count_draft(c, in); });
    ctx.send_json({{"ok", true}, {"cid", id}, {"redirect", count_path(id)}});
}

void complete_count(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleMgmt);
    const int64_t id = ctx.path_int("cid");
    auto& c = ctx.db();
    // Capped shortages do not undo the completion, unlike in do_stock_count_in_tx. With 10 missing
    // and only 7 in the lots, 7 are drawn, the count is posted and the line comes back as
    // requested 10, capped 7.
    const auto capped =
        storage::document_tx(c, [&] { return complete_stock_count_in_tx(c, id, ctx.user_id()); });
    // Started as an array so that a count with nothing capped answers [] and not null.
    json list = json::array();
    for (const auto& k : capped)
        list.push_back({{"item_id", k.item_id}, {"requested", k.requested}, {"capped", k.capped}});
    ctx.send_json({{"ok", true}, {"redirect", count_path(id)}, {"capped", list}});
}

void count_page(app::Ctx& ctx) {
    const json& user = access::require_role(ctx, access::kRoleMgmt);
    const int64_t id = ctx.path_int("cid");
    auto& c = ctx.db();
    auto r = find_stock_count(c, id);
    if (!r) throw HttpError(404, "Stock count not found");
    // A draft is still editable, so it opens in the form: draft 12 goes to
    // /stock-counts/new?cid=12. Other statuses get the read-only document.
    if (r->status == "draft") return ctx.redirect("/stock-counts/new?cid=" + std::to_string(id));
    json data = stock_count_detail_view(c, id);
    data["title"] = r->doc_no;
    data["user"] = user;
    ctx.page("stock_count_detail.html", std::move(data));
}

void reverse_count(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleMgmt);
    const int64_t id = ctx.path_int("cid");
    auto& c = ctx.db();
    // False means the count was already reversed, so a repeated submit changes nothing and only
    // turns the flash from success to info.
    const bool changed =
        storage::document_tx(c, [&] { return reverse_stock_count_in_tx(c, id, ctx.user_id()); });
    ctx.flash(ctx.t("cnt.reversed_done"), changed ? "success" : "info");
    ctx.redirect(count_path(id));
}

void warehouse_stock_api(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleMgmt);
    access::require_section(ctx, {"warehouse"});
    // A missing and an empty wh are refused alike; otherwise the fallback 0 below would be looked
    // up as a warehouse id.
    if (ctx.query.get_or("wh", "").empty())
        app::validation_error("missing", "query", "wh", "Field required", nullptr);
    const int64_t wh = app::int_or(ctx.query, "query", "wh", 0);
    ctx.send_json(warehouse_stock_json(ctx.db(), wh));
}

}  // namespace

void register_stock_count_routes(app::App& app) {
    using http::FieldSpec;
    app.route({"GET", "/stock-counts", "Stock counts, newest first", "inventory", {}, {}, {}, true},
              counts_page);
    // Before the document's pattern, which would take "new" for an id.
    app.route({"GET",
               "/stock-counts/new",
               "The count form; with cid, the draft to continue",
               "inventory",
               {},
               {},
               {FieldSpec{"cid", "integer", false, "0"}},
               true},
              new_count_page);
    http::RouteDef save{
        "POST",
        "/stock-counts/save",
        "Save counted quantities into the warehouse's draft (today's date)",
        "inventory",
        {},
        {FieldSpec{"warehouse_id", "integer", true},
         FieldSpec{"cid", "integer", false, "",
                   "the draft; the warehouse's own "
                   "open draft when absent"},
         FieldSpec{"lines", "array", false, "", "{item_id, counted_qty}"}, FieldSpec{"notes"}}};
    // Set on the three POST routes, whose handlers run their domain call through document_tx.
    save.document = true;
    app.route(save, save_count);
    http::RouteDef complete{"POST", "/stock-counts/{cid:int}/complete",
                            "Complete a draft: adjust the lots and post the differences",
                            "inventory"};
    complete.document = true;
    app.route(complete, complete_count);
    app.route(
        {"GET", "/stock-counts/{cid:int}", "Stock count document", "inventory", {}, {}, {}, true},
        count_page);
    // Despite the path, the count's row is kept with status "reversed", so the handler can
    // redirect to its page afterwards.
    http::RouteDef del{"POST", "/stock-counts/{cid:int}/delete",
                       "Reverse a count (or discard a draft)", "inventory"};
    del.document = true;
    app.route(del, reverse_count);
    app.route({"GET",
               "/api/warehouse-stock",
               "Active items with stock in a warehouse, for counting them all",
               "inventory",
               {},
               {},
               {FieldSpec{"wh", "integer", true, "", "warehouse id"}}},
              warehouse_stock_api);
}

}  // namespace qm::inventory
