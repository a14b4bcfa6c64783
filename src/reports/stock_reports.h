// The stock-side reports: stock on hand per warehouse, what to buy, the replenishment plan
// between stores, the age of the lots and the recipe ingredients that need attention. They
// only read. Every value of stock comes from the lots through inventory_valuation
// (reports/statements.h), so a figure here ties to the balance sheet.
//
// `today` is the shop's "YYYY-MM-DD"; sale and document dates are compared by their date
// part. Thread-safety: plain functions over the connection they are given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "storage/db.h"

namespace qm::reports {

// ---- stock on hand ----------------------------------------------------------------------

struct StockRow {
    int64_t item_id = 0, warehouse_id = 0;
    std::string item_code, item_name, uom, warehouse_code, warehouse_name;
    double qty = 0;        // every lot, negative ones included
    double value_tmt = 0;  // lots above zero at their cost
    double value_usd = 0;
};
struct WarehouseSummary {
    int64_t warehouse_id = 0;
    std::string code, name;
    int64_t n_items = 0;  // rows holding value
    double qty = 0;       // of those rows
    double value_tmt = 0, value_usd = 0;
};
struct WarehouseRef {
    int64_t id = 0;
    std::string code, name;
};
struct StockReport {
    std::vector<StockRow> rows;  // of the selected warehouse, or all; by warehouse, value
    std::vector<WarehouseSummary> summary;  // every warehouse with rows, by value
    std::vector<WarehouseRef> warehouses;   // active ones by id
    std::optional<int64_t> sel_wh;
    double total_tmt = 0, total_usd = 0, backorder_tmt = 0;
};
// `wh` none for every warehouse; 404 for a warehouse that does not exist.
StockReport stock_report(storage::Db& c, std::optional<int64_t> wh);

// ---- what to buy ------------------------------------------------------------------------

struct ToBuyRow {
    int64_t item_id = 0;
    std::string code, name, uom;
    double sold = 0, per_day = 0, on_hand = 0, days_left = 0;
    int64_t suggest = 0;
    std::string last_sold, supplier;
    double last_cost = 0;
};
struct ToBuy {
    std::vector<ToBuyRow> rows;  // soonest out first
    int64_t days_of_data = 0;
};
// Items that run out within `horizon` days at the rate of the last `days` days' sales, with
// the whole units to buy to hold `cover` days. Items that hold no stock of their own (a
// service, an item sold by its recipe) are never listed, since nothing of theirs is bought;
// an ingredient sells what the recipes of the items sold consume of it.
ToBuy compute_to_buy(storage::Db& c, const std::string& today, int64_t days, int64_t horizon,
                     int64_t cover);

// ---- replenishment between stores -------------------------------------------------------

struct StorePosition {
    int64_t store_id = 0;
    std::string code, name;
    double onhand = 0, rate = 0, required = 0, surplus = 0, deficit = 0;
    std::optional<double> days_cover;  // none where the store does not sell the item
};
struct Transfer {
    int64_t from = 0, to = 0;
    std::string from_code, to_code;
    int64_t qty = 0;  // whole units, rounded up
};
struct ReplenishItem {
    int64_t item_id = 0;
    std::string code, name, uom;
    int64_t cover_days = 0;
    std::vector<StorePosition> positions;
    std::vector<Transfer> transfers;
    int64_t buy_qty = 0;
    std::string supplier;
    double last_cost = 0;
    std::vector<int64_t> protected_sources;
};
struct Replenishment {
    std::vector<ReplenishItem> items;
    int64_t velocity_days = 90, cover_default = 15, days_of_data = 0;
};
// The settings' velocity window and cover (at least 1 each; unreadable: 90 and 15).
Replenishment compute_replenishment(storage::Db& c, const std::string& today);

// ---- aged inventory ---------------------------------------------------------------------

inline constexpr const char* kAgeBuckets[] = {"0_30", "31_60", "61_90", "91_180", "181_plus"};
inline constexpr int kAgeBucketCount = 5;
// The bucket of an age in days: at most 30, 60, 90, 180, else the last.
int age_bucket(int64_t age_days);

struct AgedLot {
    int64_t lot_id = 0;
    std::string item_code, item_name, warehouse_code, warehouse_name, received_at;
    double qty = 0, unit_cost_tmt = 0, value_tmt = 0;
    int64_t age_days = 0;
    bool is_seed = false;
};
struct AgedGroup {
    std::string item_code, item_name, warehouse_code, warehouse_name;
    double qty[kAgeBucketCount] = {};
    double total_qty = 0, total_value = 0;
    int64_t oldest_age = 0;
    bool is_seed = false;
};
struct AgedInventory {
    std::vector<AgedLot> rows;             // lots at least the threshold old, by value
    std::vector<AgedGroup> item_rows;      // groups whose oldest lot is, by value
    double buckets[kAgeBucketCount] = {};  // every lot's value per bucket
    double col_qty[kAgeBucketCount] = {}, col_qty_total = 0;
    double col_val[kAgeBucketCount] = {}, col_val_total = 0;
    int64_t threshold_days = 90;
};
AgedInventory aged_inventory(storage::Db& c, const std::string& today, int64_t threshold_days);

// ---- recipe attention -------------------------------------------------------------------

struct NegativeItem {
    int64_t id = 0;
    std::string code, name, uom;
    double qty = 0;  // 4 decimals
};
struct UncostedItem {
    int64_t id = 0;
    std::string code, name;
};
struct NoRecipeItem {
    int64_t id = 0;
    std::string code, name;
    double qty = 0, revenue = 0;
};
struct RecipeAttention {
    std::vector<NegativeItem> negative;   // most negative first
    std::vector<UncostedItem> uncosted;   // by name
    std::vector<NoRecipeItem> no_recipe;  // by revenue
};
RecipeAttention recipe_attention(storage::Db& c);

}  // namespace qm::reports
