#include "inventory/items_view.h"

#include <nlohmann/json.hpp>

#include "app/paging.h"
#include "inventory/items.h"
#include "util/money.h"
#include "util/numbers.h"

namespace qm::inventory {

using nlohmann::json;

namespace {

json opt_json(const std::optional<std::string>& v) {
    return v ? json(*v) : json(nullptr);
}

}  // namespace

json items_view(storage::Db& c, const std::string& q, const std::string& sort,
                const app::PageRequest& want, const http::Form& query) {
    const auto [page, list] = app::read_page(
        want, [&](int64_t limit, int64_t offset) { return item_list(c, q, sort, limit, offset); },
        [&] { return count_items(c, q); });
    // Only what the page shows: every key of fifty rows is built, converted and looked up
    // again by the template on each request.
    json rows = json::array();
    json wh_break = json::object();
    for (const auto& r : list.rows) {
        json wh = json::array();
        for (const auto& w : r.by_warehouse)
            wh.push_back(
                {{"wh_id", w.wh_id}, {"code", w.code}, {"qty_text", util::fmt_exact(w.qty)}});
        if (!wh.empty()) wh_break[std::to_string(r.id)] = wh;
        rows.push_back({{"id", r.id},
                        {"code", r.code},
                        {"name", r.name},
                        {"uom", opt_json(r.uom)},
                        {"brand", opt_json(r.brand)},
                        {"is_service", r.is_service},
                        {"qty_text", util::fmt_exact(r.qty)},
                        {"avg_cost_tmt_fmt", util::fmt_money(r.avg_cost_tmt)},
                        {"avg_cost_usd_fmt", util::fmt_money(r.avg_cost_usd)},
                        {"wh", std::move(wh)}});
    }
    return {{"rows", rows},
            {"has_rows", !rows.empty()},
            {"q", q},
            {"sort", sort},
            {"sort_code", sort == "code"},
            {"pager", app::pager_data(page, "/items", query, {"q", "sort"})},
            {"wh_break", wh_break},
            {"n_wh_with_stock", list.n_wh_with_stock},
            {"show_wh", list.n_wh_with_stock > 1}};
}

json uoms_view(storage::Db& c) {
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
