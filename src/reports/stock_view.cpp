/*
 * Turns the results of the stock reports into the JSON that the page templates read. Each view
 * calls one report function, copies its rows into arrays and returns a single object, with display
 * text beside many of the raw numbers. Money text is made by the Shown passed in, while the raw
 * amounts are copied as the report gave them. The views keep nothing between calls and take their
 * parameters as given, so bounds and defaults must be settled by the caller.
 */
#include <nlohmann/json.hpp>

#include "access/stores.h"
#include "reports/stock_reports.h"
#include "reports/stock_views.h"
#include "util/money.h"
#include "util/numbers.h"

namespace qm::reports {

using nlohmann::json;

namespace {

// Rounds to one decimal for display: 0.2 days left gives "0.2" and 3.14 gives "3.1". snprintf cuts
// the text at the buffer's size, so a huge number is shortened and does not overrun it.
std::string one_decimal(double v) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

}  // namespace

// Stock on hand per item and warehouse, with a summary per warehouse and the list for the
// warehouse picker. An empty `wh` means every warehouse: sel_wh is then null and all_selected
// true.
json stock_view(storage::Db& c, std::optional<int64_t> wh, const Shown& shown) {
    const StockReport r = stock_report(c, wh);
    // Started as an array on purpose: a default json is null, and a report without rows would then
    // hand the template null in place of an empty list. The other lists in this file start the
    // same way.
    json rows = json::array();
    for (const auto& x : r.rows)
        rows.push_back({{"item_id", x.item_id},
                        {"item_code", x.item_code},
                        {"item_name", x.item_name},
                        {"uom", x.uom},
                        {"warehouse_id", x.warehouse_id},
                        {"warehouse_code", x.warehouse_code},
                        {"warehouse_name", x.warehouse_name},
                        {"qty_on_hand", x.qty},
                        {"qty_fmt", util::fmt_qty(x.qty)},
                        {"negative", x.qty < 0},
                        {"value_tmt", x.value_tmt},
                        {"value_usd", x.value_usd},
                        {"value_fmt", shown.fmt(x.value_tmt)}});
    json summary = json::array();
    for (const auto& s : r.summary)
        summary.push_back({{"warehouse_id", s.warehouse_id},
                           {"code", s.code},
                           {"name", s.name},
                           {"n_items", s.n_items},
                           {"qty", s.qty},
                           {"qty_fmt", util::fmt_qty(s.qty)},
                           {"value_tmt", s.value_tmt},
                           {"value_usd", s.value_usd},
                           {"value_fmt", shown.fmt(s.value_tmt)}});
    json warehouses = json::array();
    // `wh` is tested before it is dereferenced, so with no warehouse chosen no entry is marked as
    // selected.
    for (const auto& w : r.warehouses)
        warehouses.push_back(
            {{"id", w.id}, {"code", w.code}, {"name", w.name}, {"selected", wh && *wh == w.id}});
    // A backorder counts from above 0.005, half of a hundredth, so a remainder such as 0.004 left
    // by adding fractions raises no notice. The raw backorder_tmt is returned either way.
    return {{"rows", rows},
            {"has_rows", !rows.empty()},
            {"has_summary", !summary.empty()},
            {"summary", summary},
            {"warehouses", warehouses},
            {"sel_wh", wh ? json(*wh) : json(nullptr)},
            {"all_selected", !wh},
            {"total_tmt", r.total_tmt},
            {"total_usd", r.total_usd},
            {"total_fmt", shown.fmt(r.total_tmt)},
            {"backorder_tmt", r.backorder_tmt},
            {"has_backorder", r.backorder_tmt > 0.005},
            {"backorder_fmt", shown.fmt(r.backorder_tmt)},
            {"currency", shown.code}};
}

// The items to reorder. The work is done by compute_to_buy; this function formats its rows and
// hands the query values back for the form.
json to_buy_view(storage::Db& c, const std::string& today, int64_t days, int64_t horizon,
                 int64_t cover, const Shown& shown) {
    const ToBuy t = compute_to_buy(c, today, days, horizon, cover);
    json rows = json::array();
    // "out" covers stock of zero and below, so an oversold item at -3 is flagged like an empty
    // one. "suggest" has no formatted twin and goes out as the bare number.
    for (const auto& r : t.rows)
        rows.push_back({{"item_id", r.item_id},
                        {"code", r.code},
                        {"name", r.name},
                        {"uom", r.uom},
                        {"sold", r.sold},
                        {"sold_fmt", util::fmt_qty(r.sold)},
                        {"per_day", r.per_day},
                        {"per_day_fmt", util::two_decimals(r.per_day)},
                        {"on_hand", r.on_hand},
                        {"on_hand_fmt", util::fmt_qty(r.on_hand)},
                        {"out", r.on_hand <= 0},
                        {"days_left", r.days_left},
                        {"days_left_fmt", one_decimal(r.days_left)},
                        {"suggest", r.suggest},
                        {"last_sold", r.last_sold},
                        {"supplier", r.supplier},
                        {"last_cost", r.last_cost},
                        {"last_cost_fmt", shown.fmt(r.last_cost)}});
    // The window, horizon and cover go back as they were used, after defaults and bounds, so the
    // form shows the values behind the figures: a query of days=0 comes back as 30.
    return {{"rows", rows},
            {"has_rows", !rows.empty()},
            {"days", days},
            {"horizon", horizon},
            {"cover", cover},
            {"days_of_data", t.days_of_data},
            {"display_ccy", shown.code}};
}

// One entry per item, holding its position at each store, the proposed transfers between stores
// and what is left to buy. Positions and transfers are built first, because the item's entry
// copies them.
json replenishment_view(storage::Db& c, const std::string& today, const Shown& shown) {
    const Replenishment p = compute_replenishment(c, today);
    json items = json::array();
    for (const auto& it : p.items) {
        json positions = json::array();
        // days_cover may be absent, and then the number is null and the text a dash, so the
        // template need not tell "no value" from 0. A store is short from a deficit above 1e-9,
        // which keeps a rounding remainder such as 5.6e-17, what 0.1 + 0.2 - 0.3 leaves, from
        // counting as a shortage.
        for (const auto& s : it.positions)
            positions.push_back(
                {{"store_id", s.store_id},
                 {"code", s.code},
                 {"name", s.name},
                 {"onhand", s.onhand},
                 {"onhand_fmt", util::fmt_qty(s.onhand)},
                 {"rate", s.rate},
                 {"required", s.required},
                 {"required_fmt", util::fmt_qty(s.required)},
                 {"days_cover", s.days_cover ? json(*s.days_cover) : json(nullptr)},
                 {"days_cover_fmt", s.days_cover ? one_decimal(*s.days_cover) : "—"},
                 {"surplus", s.surplus},
                 {"deficit", s.deficit},
                 {"short", s.deficit > 1e-9}});
        json transfers = json::array();
        for (const auto& t : it.transfers)
            transfers.push_back({{"from", t.from},
                                 {"from_code", t.from_code},
                                 {"to", t.to},
                                 {"to_code", t.to_code},
                                 {"qty", t.qty}});
        items.push_back({{"item_id", it.item_id},
                         {"code", it.code},
                         {"name", it.name},
                         {"uom", it.uom},
                         {"cover_days", it.cover_days},
                         {"positions", positions},
                         {"transfers", transfers},
                         {"has_transfers", !transfers.empty()},
                         {"buy_qty", it.buy_qty},
                         {"has_buy", it.buy_qty > 0},
                         {"supplier", it.supplier},
                         {"last_cost", it.last_cost},
                         {"last_cost_fmt", shown.fmt(it.last_cost)},
                         {"protected_sources", it.protected_sources}});
    }
    // The figures sit one level down, under "plan", unlike the other views here, which keep theirs
    // at the top. The route still adds its title and flags at the top level.
    return {{"plan",
             {{"items", items},
              {"has_items", !items.empty()},
              {"velocity_days", p.velocity_days},
              {"cover_default", p.cover_default},
              {"days_of_data", p.days_of_data}}},
            {"display_ccy", shown.code}};
}

// Builds a table with one column per store and one row per item. `my_store` is the reader's own
// store and affects the marks alone, not which columns or rows appear.
json availability_view(storage::Db& c, std::optional<int64_t> my_store) {
    const access::StockByStore s = access::stock_by_store(c);
    json stores = json::array();
    // my_store is tested first because two empty optionals compare equal: without the test, a
    // column with no store id would be marked as the reader's own whenever no store is bound.
    for (const auto& col : s.columns)
        stores.push_back(
            {{"code", col.code},
             {"name", col.name},
             {"store_id", col.store_id ? json(*col.store_id) : json(nullptr)},
             {"mine", my_store && col.store_id == my_store},
             {"snapshot_at", col.snapshot_at ? json(*col.snapshot_at) : json(nullptr)}});
    json rows = json::array();
    for (const auto& r : s.rows) {
        json cells = json::array();
        // Cells match columns by position, so qty[i] belongs to columns[i]. The index into the
        // columns is not checked, so a row must not hold more quantities than there are columns. A
        // quantity of 1e-9 or less, negatives included, is marked as none.
        for (size_t i = 0; i < r.qty.size(); ++i)
            cells.push_back({{"qty", r.qty[i]},
                             {"qty_fmt", util::fmt_qty(r.qty[i])},
                             {"none", r.qty[i] <= 1e-9},
                             {"mine", my_store && s.columns[i].store_id == my_store}});
        rows.push_back({{"code", r.code},
                        {"name", r.name},
                        {"uom", r.uom},
                        {"cells", cells},
                        {"total", r.total},
                        {"total_fmt", util::fmt_qty(r.total)}});
    }
    return {{"stores", stores},
            {"rows", rows},
            {"has_rows", !rows.empty()},
            {"my_store", my_store ? json(*my_store) : json(nullptr)}};
}

// Gives the same ageing in three forms: one row per lot, one row per item and warehouse with a
// cell per age bucket, and totals per bucket for the columns. They come from one aged_inventory
// call, so they describe the same stock.
json aged_inventory_view(storage::Db& c, const std::string& today, int64_t threshold_days,
                         const Shown& shown) {
    const AgedInventory a = aged_inventory(c, today, threshold_days);
    json rows = json::array();
    // The bucket's name is looked up from the lot's age through age_bucket, whose result must be a
    // valid index into kAgeBuckets.
    for (const auto& l : a.rows)
        rows.push_back({{"lot_id", l.lot_id},
                        {"item_code", l.item_code},
                        {"item_name", l.item_name},
                        {"warehouse_code", l.warehouse_code},
                        {"warehouse_name", l.warehouse_name},
                        {"received_at", l.received_at},
                        {"qty", l.qty},
                        {"qty_fmt", util::fmt_qty(l.qty)},
                        {"unit_cost_tmt", l.unit_cost_tmt},
                        {"age_days", l.age_days},
                        {"bucket", kAgeBuckets[age_bucket(l.age_days)]},
                        {"value_tmt", l.value_tmt},
                        {"value_fmt", shown.fmt(l.value_tmt)},
                        {"is_seed", l.is_seed}});
    json item_rows = json::array();
    for (const auto& g : a.item_rows) {
        json cells = json::array();
        // Each bucket gets a cell, filled or not, so the cells stay under their column heads. A
        // quantity of 1e-9 or less has blank text, while its raw number is still there.
        for (int b = 0; b < kAgeBucketCount; ++b)
            cells.push_back({{"bucket", kAgeBuckets[b]},
                             {"qty", g.qty[b]},
                             {"qty_fmt", g.qty[b] > 1e-9 ? util::fmt_qty(g.qty[b]) : ""}});
        item_rows.push_back({{"item_code", g.item_code},
                             {"item_name", g.item_name},
                             {"warehouse_code", g.warehouse_code},
                             {"warehouse_name", g.warehouse_name},
                             {"cells", cells},
                             {"total_qty", g.total_qty},
                             {"total_qty_fmt", util::fmt_qty(g.total_qty)},
                             {"total_value", g.total_value},
                             {"total_value_fmt", shown.fmt(g.total_value)},
                             {"oldest_age", g.oldest_age},
                             {"is_seed", g.is_seed}});
    }
    // The three objects let a template fetch a bucket by name, but json sorts an object's keys,
    // which loses the order of the ages. bucket_list is an array and keeps the order of
    // kAgeBuckets for the parts that loop.
    json buckets = json::object(), col_qty = json::object(), col_val = json::object();
    json bucket_list = json::array();
    for (int b = 0; b < kAgeBucketCount; ++b) {
        buckets[kAgeBuckets[b]] = a.buckets[b];
        col_qty[kAgeBuckets[b]] = a.col_qty[b];
        col_val[kAgeBuckets[b]] = a.col_val[b];
        bucket_list.push_back({{"key", kAgeBuckets[b]},
                               {"label_key", std::string("ag.") + kAgeBuckets[b]},
                               {"value", a.buckets[b]},
                               {"value_fmt", shown.fmt(a.buckets[b])},
                               {"qty_fmt", util::fmt_qty(a.col_qty[b])}});
    }
    // The grand totals share these objects with the buckets, so no bucket may be named "total";
    // its figure would be overwritten here.
    col_qty["total"] = a.col_qty_total;
    col_val["total"] = a.col_val_total;
    return {{"rows", rows},
            {"has_rows", !rows.empty()},
            {"item_rows", item_rows},
            {"has_item_rows", !item_rows.empty()},
            {"buckets", buckets},
            {"bucket_list", bucket_list},
            {"col_qty", col_qty},
            {"col_val", col_val},
            {"col_qty_total_fmt", util::fmt_qty(a.col_qty_total)},
            {"col_val_total_fmt", shown.fmt(a.col_val_total)},
            {"threshold_days", a.threshold_days},
            {"currency", shown.code}};
}

// Three separate lists of recipe problems, each with its own flag, so the page can show or hide
// one without the others. The uncosted entries carry no quantity or amount.
json recipe_attention_view(storage::Db& c, const Shown& shown) {
    const RecipeAttention r = recipe_attention(c);
    json negative = json::array(), uncosted = json::array(), no_recipe = json::array();
    for (const auto& n : r.negative)
        negative.push_back({{"id", n.id},
                            {"code", n.code},
                            {"name", n.name},
                            {"uom", n.uom},
                            {"qty", n.qty},
                            {"qty_fmt", util::fmt_qty(n.qty)}});
    for (const auto& u : r.uncosted)
        uncosted.push_back({{"id", u.id}, {"code", u.code}, {"name", u.name}});
    for (const auto& n : r.no_recipe)
        no_recipe.push_back({{"id", n.id},
                             {"code", n.code},
                             {"name", n.name},
                             {"qty", n.qty},
                             {"qty_fmt", util::fmt_qty(n.qty)},
                             {"revenue", n.revenue},
                             {"revenue_fmt", shown.fmt(n.revenue)}});
    return {{"negative", negative},   {"has_negative", !negative.empty()},
            {"uncosted", uncosted},   {"has_uncosted", !uncosted.empty()},
            {"no_recipe", no_recipe}, {"has_no_recipe", !no_recipe.empty()},
            {"currency", shown.code}};
}

}  // namespace qm::reports
