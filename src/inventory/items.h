// The item master and the table of units of measure.
//
// An item is what the shop buys, stocks, cooks with or sells. It carries identity (code,
// barcode, name), its stock unit, default selling prices and a few planning attributes;
// cost never lives here but on the lots received into stock. Items are deactivated rather
// than deleted once anything refers to them, so history keeps its names.
//
// Writers come in `_in_tx` form: they run inside the caller's write transaction (a
// storage::WriteTx, "BEGIN IMMEDIATE") and write their audit row there, so a change and
// its audit row commit or vanish together. Refusals are qm::HttpError with the text the
// user sees.
//
// Thread-safety: plain functions over the connection they are given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/db.h"

namespace qm::inventory {

// The largest default selling price accepted; far beyond any real price, and small enough
// that totals of many lines stay exact to the cent in a double.
inline constexpr double kMaxPrice = 1e12;

// ---- codes ------------------------------------------------------------------------------

// The next free generated item code, "OVK-" and a number of at least five digits: one
// more than the number of the "OVK-" code that sorts last, or from 1 when that code holds
// no number ("OVK-ABC"), skipping numbers already taken as a code or a barcode. Read in the
// caller's connection: only a write transaction around the read and the insert makes the pair safe
// from a concurrent creation, and even then the unique key on `code` is the guard.
std::string next_item_code(storage::Db& c);

// ---- the item form ----------------------------------------------------------------------

struct ItemInput {
    std::optional<int64_t> id;           // none: a new item
    std::string name;                    // stored as entered; refused when blank
    std::optional<std::string> barcode;  // none: the item's code becomes its barcode
    std::string uom = "pcs";
    std::optional<std::string> brand, category;
    double retail_tmt = 0, wholesale_tmt = 0;
    bool is_service = false;
    std::optional<int64_t> cover_days;
};

// A typed price: blank is 0; otherwise a finite number from 0 to kMaxPrice, else 400 with
// a text naming `field`.
double parse_price(std::string_view field, std::string_view raw);
// A typed cover period: an integer after trimming, else none.
std::optional<int64_t> parse_cover_days(std::string_view raw);

// Creates (new code from next_item_code) or updates an item and writes the audit row
// ("insert" or "update"); returns its id. An update never changes the code or `active`.
// Refusals: 404 "Item not found" for a missing id; 400 for a blank name, a price out of
// range, a unit that is neither a unit of the `uom` table nor the item's current unit,
// a code or barcode another item holds (the texts name the value), or any other
// integrity failure (the database's message).
int64_t save_item_in_tx(storage::Db& c, std::optional<int64_t> user_id, const ItemInput& in);

// The quick-add of the receive-stock form. Name trimmed (400 "name required" when blank);
// unit trimmed and lower-cased, "pcs" when blank, and a unit of the `uom` table; other
// texts trimmed, blank to none. Generated code, prices 0, active; audit
// "item_create_api". Integrity failures: 400 "Could not save: " and the database's text.
struct QuickItem {
    std::string name;
    std::string uom;
    std::string barcode, brand, category;
};
struct CreatedItem {
    int64_t id = 0;
    std::string code, name, uom;
};
CreatedItem quick_add_item_in_tx(storage::Db& c, std::optional<int64_t> user_id,
                                 const QuickItem& in);

// Hard delete when no lot, sale line or purchase line refers to the item (400 with the
// counts otherwise; 404 when missing). Its recipe rows, modifier-group attachments and
// photo go with it. Any other row that still refers to it (a recipe using it as an
// ingredient, a stock count, an order) refuses the delete with 400 as well.
void delete_item_in_tx(storage::Db& c, std::optional<int64_t> user_id, int64_t item_id);
// Sets `active` to 0 (404 when missing); audit "deactivate".
void deactivate_item_in_tx(storage::Db& c, std::optional<int64_t> user_id, int64_t item_id);
// Both default prices to 0 on every item, inactive ones too; audit "bulk_reset_prices"
// with the number of rows changed, which is returned.
int64_t reset_prices_in_tx(storage::Db& c, std::optional<int64_t> user_id);

// ---- lists and search ---------------------------------------------------------------------

// The pattern of a LIKE ... ESCAPE '\' test for "contains `text`": the user's % and _
// match themselves.
std::string like_contains(std::string_view text);

struct WarehouseQty {
    int64_t wh_id = 0;
    std::string code, name;
    double qty = 0;
};
struct ItemListRow {
    int64_t id = 0;
    std::string code, name;
    std::optional<std::string> barcode, uom, brand, category;
    double retail_tmt = 0, wholesale_tmt = 0;
    bool is_service = false;
    double qty = 0;  // positive lots only
    double avg_cost_tmt = 0, avg_cost_usd = 0;
    std::vector<WarehouseQty> by_warehouse;  // net per warehouse, non-zero, by warehouse id
};
struct ItemList {
    std::vector<ItemListRow> rows;
    int n_wh_with_stock = 0;  // distinct warehouses over every row's breakdown
    size_t size() const { return rows.size(); }
};
// Active items by name (or by code when `sort` is "code"); with a non-blank `q` (trimmed)
// only those whose code or name contains it or whose barcode equals it. One page of them:
// at most `limit` rows (-1: all) after skipping `offset`. The stock figures and
// `n_wh_with_stock` are the page's.
ItemList item_list(storage::Db& c, std::string_view q, std::string_view sort = "name",
                   int64_t limit = -1, int64_t offset = 0);
// How many active items item_list() would list for `q` without a limit.
int64_t count_items(storage::Db& c, std::string_view q);

// The trigram index of the items' codes and names that the list and the search look texts
// up in, with the triggers that keep it in step (a schema step; a no-op without items).
void ensure_item_search_index(storage::Db& c);

struct ItemHit {
    int64_t id = 0;
    std::string code, name;
    std::optional<std::string> barcode, uom;
    double retail_tmt = 0, wholesale_tmt = 0;
    bool is_service = false;
    double qty = 0;        // every lot, placeholders included; in `wh` when it is not 0
    double committed = 0;  // open and partial customer orders
};
// Active items. A non-blank `barcode` (trimmed): items whose barcode or code equals it,
// unlimited. Else a non-blank `q`: code or name contains it, by name, at most 25. Else
// nothing.
std::vector<ItemHit> search_items(storage::Db& c, std::string_view q, std::string_view barcode,
                                  int64_t wh);

// ---- units of measure ----------------------------------------------------------------------

struct UomRow {
    std::string code, name;
    std::optional<std::string> category;
    int64_t sort_order = 0;
    bool active = true;
};
// In (sort_order, code) order; inactive ones only when asked.
std::vector<UomRow> list_uoms(storage::Db& c, bool include_inactive);
// Inserts the unit or overwrites the one with this code (trimmed; 400 "Code required"
// when blank, 400 "Name required" for a blank name); blank category becomes none. Audit
// "uom_save" with the code.
void save_uom_in_tx(storage::Db& c, std::optional<int64_t> user_id, const UomRow& row);

}  // namespace qm::inventory
