/*
 * Turns inventory records into the JSON the templates render. The item list fetches one page of
 * rows through two callbacks, one listing and one counting, then flattens each record with its
 * per-warehouse stock and adds paging and display flags. Quantities and costs leave as formatted
 * text. The units list is built whole, without paging.
 */
#include "inventory/items_view.h"

#include <nlohmann/json.hpp>

#include "app/paging.h"
#include "inventory/items.h"
#include "util/money.h"
#include "util/numbers.h"

namespace qm::inventory {

using nlohmann::json;

namespace {

// An absent value becomes JSON null, so it stays distinct from an empty string.
json opt_json(const std::optional<std::string>& v) {
    return v ? json(*v) : json(nullptr);
}

}  // namespace

json items_view(storage::Db& c, const std::string& q, const std::string& sort,
                const app::PageRequest& want, const http::Form& query) {
    // Both callbacks take the same `q`, so the total counts the same matches the rows are cut
    // from; `sort` cannot change a count.
    const auto [page, list] = app::read_page(
        want, [&](int64_t limit, int64_t offset) { return item_list(c, q, sort, limit, offset); },
        [&] { return count_items(c, q); });
    // Only what the page shows: every key of fifty rows is built and looked up again by the
    // template on each request.
    json rows = json::array();
    for (const auto& r : list.rows) {
        json wh = json::array();
        for (const auto& w : r.by_warehouse) {
            json one = json::object();
            one["wh_id"] = w.wh_id;
            one["code"] = w.code;
            one["qty_text"] = util::fmt_exact(w.qty);
            wh.push_back(std::move(one));
        }
        json row = json::object();
        row["id"] = r.id;
        row["code"] = r.code;
        row["name"] = r.name;
        row["uom"] = opt_json(r.uom);
        row["brand"] = opt_json(r.brand);
        row["is_service"] = r.is_service;
        row["qty_text"] = util::fmt_exact(r.qty);
        row["avg_cost_tmt_fmt"] = util::fmt_money(r.avg_cost_tmt);
        row["avg_cost_usd_fmt"] = util::fmt_money(r.avg_cost_usd);
        row["wh"] = std::move(wh);
        rows.push_back(std::move(row));
    }
    json out = json::object();
    // Read before the move below, which leaves `rows` null and therefore empty.
    out["has_rows"] = !rows.empty();
    out["rows"] = std::move(rows);
    out["q"] = q;
    out["sort"] = sort;
    out["sort_code"] = sort == "code";
    out["pager"] = app::pager_data(page, "/items", query, {"q", "sort"});
    out["n_wh_with_stock"] = list.n_wh_with_stock;
    // One stocked warehouse gives false, two give true.
    out["show_wh"] = list.n_wh_with_stock > 1;
    return out;
}

json uoms_view(storage::Db& c) {
    // Starting as an array keeps an empty result `[]` instead of null.
    json rows = json::array();
    for (const auto& u : list_uoms(c, true))
        rows.push_back({{"code", u.code},
                        {"name", u.name},
                        {"category", opt_json(u.category)},
                        {"sort_order", u.sort_order},
                        {"active", u.active}});
    return {{"rows", rows}};
}

}  // namespace qm::inventory
