/*
 * Turns stock count records into the JSON behind the count pages and the item list, reading
 * through the connection the caller passes in. One header builder serves the list, the form's open
 * drafts and the detail page, so a key changed there changes in all three. The form keeps
 * quantities as raw numbers, while the detail page formats them as text. A missing record raises a
 * 404 for the detail page and the item list, but the form just comes back without a draft.
 */
#include "inventory/stock_counts_view.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "inventory/stock_counts.h"
#include "util/errors.h"
#include "util/money.h"
#include "util/numbers.h"

namespace qm::inventory {

using nlohmann::json;
using storage::Db;

namespace {

json status_flags(const CountRow& r) {
    // Exact comparison: a status outside these three leaves all the flags false.
    return {{"is_draft", r.status == "draft"},
            {"is_posted", r.status == "posted"},
            {"is_reversed", r.status == "reversed"}};
}

json count_json(const CountRow& r) {
    json j = {{"id", r.id},
              {"doc_no", r.doc_no},
              {"doc_date", r.doc_date},
              {"status", r.status},
              {"warehouse_id", r.warehouse_id},
              {"wh_name", r.wh_name},
              {"user_name", r.user_name},
              {"notes", r.notes},
              {"n_lines", r.n_lines},
              {"shrink_tmt", r.shrink_tmt},
              {"surplus_tmt", r.surplus_tmt},
              {"shrink_fmt", util::fmt_money(r.shrink_tmt)},
              {"surplus_fmt", util::fmt_money(r.surplus_tmt)},
              {"net_fmt", util::fmt_money(r.surplus_tmt - r.shrink_tmt)}};
    j.update(status_flags(r));
    return j;
}

}  // namespace

json stock_counts_view(Db& c) {
    json rows = json::array();
    for (const auto& r : list_stock_counts(c))
        rows.push_back(count_json(r));
    return {{"rows", rows}, {"has_rows", !rows.empty()}};
}

json stock_count_form_view(Db& c, int64_t cid) {
    json warehouses = json::array();
    {
        // Columns are read by position, so this order and the indexes 0 to 2 must change together.
        // The block ends the statement before the next queries run.
        auto st = c.prepare("SELECT id, code, name FROM warehouse WHERE active = 1 ORDER BY id");
        while (st.step())
            warehouses.push_back({{"id", st.i64(0)}, {"code", st.text(1)}, {"name", st.text(2)}});
    }
    // Stays null for cid 0, for an id that is not found and for a count that has left draft
    // status.
    json draft = nullptr;
    if (cid != 0) {
        auto r = find_stock_count(c, cid);
        if (r && r->status == "draft") {
            json lines = json::array();
            for (const auto& l : stock_count_lines(c, cid))
                lines.push_back({{"item_id", l.item_id},
                                 {"code", l.item_code},
                                 {"name", l.item_name},
                                 {"uom", l.uom},
                                 {"book_qty", l.book_qty},
                                 {"counted_qty", l.counted_qty}});
            draft = {{"cid", r->id},
                     {"doc_no", r->doc_no},
                     {"warehouse_id", r->warehouse_id},
                     {"notes", r->notes},
                     {"lines", lines}};
            // The `selected` key exists only when a draft was loaded; otherwise the entries go out
            // without it.
            for (auto& w : warehouses)
                w["selected"] = w["id"] == r->warehouse_id;
        }
    }
    json open = json::array(), by_warehouse = json::object();
    for (const auto& r : open_drafts(c)) {
        json d = count_json(r);
        // The null test must come first: operator[] on a null json turns it into an object and
        // inserts the key, which would make `has_draft` true below.
        d["current"] = !draft.is_null() && r.id == draft["cid"];
        open.push_back(d);
        // JSON object keys are strings, so warehouse 3 is found under "3". If a warehouse has
        // several drafts, the last one returned wins here, while `open` lists them all.
        by_warehouse[std::to_string(r.warehouse_id)] = {{"cid", r.id}, {"doc_no", r.doc_no}};
    }
    const json script = {{"draft", draft}, {"drafts", by_warehouse}};
    return {{"warehouses", warehouses},         {"draft", draft},
            {"has_draft", !draft.is_null()},    {"open_drafts", open},
            {"has_open_drafts", !open.empty()}, {"form_json", script.dump()}};
}

json stock_count_detail_view(Db& c, int64_t cid) {
    auto r = find_stock_count(c, cid);
    if (!r) throw HttpError(404, "Stock count not found");
    // `capped` compares signed quantities: a variance of -10 with -7 applied leaves a gap of 3,
    // which, if above kDocTolerance, is listed as requested 10, capped 7. A draft can be shown
    // too, but adds nothing to `capped`.
    json lines = json::array(), capped = json::array();
    for (const auto& l : stock_count_lines(c, cid)) {
        lines.push_back({{"item_id", l.item_id},
                         {"item_code", l.item_code},
                         {"item_name", l.item_name},
                         {"uom", l.uom},
                         {"book_text", util::fmt_qty(l.book_qty)},
                         {"counted_text", util::fmt_qty(l.counted_qty)},
                         {"variance_text", util::fmt_qty(l.variance)},
                         {"is_shortage", l.variance < -util::kQtyTolerance},
                         {"is_surplus", l.variance > util::kQtyTolerance},
                         {"unit_cost_fmt", util::fmt_money(l.unit_cost_tmt)},
                         {"value_fmt", util::fmt_money(l.value_tmt)}});
        // A shortage the lots could not give in full: they took less than was counted short.
        if (r->status != "draft" && l.variance < -util::kQtyTolerance &&
            l.applied - l.variance > util::kDocTolerance)
            capped.push_back({{"item_code", l.item_code},
                              {"item_name", l.item_name},
                              {"requested_text", util::fmt_qty(-l.variance)},
                              {"capped_text", util::fmt_qty(-l.applied)}});
    }
    return {{"sc", count_json(*r)},
            {"lines", lines},
            {"capped", capped},
            {"has_capped", !capped.empty()}};
}

json warehouse_stock_json(Db& c, int64_t warehouse_id) {
    // Tells an unknown warehouse from one without stock rows, which yields an empty array. The
    // active flag is not tested, so an inactive warehouse is answered too.
    if (!c.scalar_i64("SELECT 1 FROM warehouse WHERE id = ?", warehouse_id))
        throw HttpError(404, "Warehouse not found");
    json out = json::array();
    for (const auto& w : warehouse_stock(c, warehouse_id))
        out.push_back({{"id", w.id},
                       {"code", w.code},
                       {"name", w.name},
                       {"uom", w.uom},
                       {"book", w.book},
                       {"cost_tmt", w.cost_tmt}});
    return out;
}

}  // namespace qm::inventory
