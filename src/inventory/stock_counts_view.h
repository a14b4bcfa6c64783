// The data of the stock count pages, built from the domain's records; the handlers in
// stock_counts_routes.cpp add what comes from the request (title, user).
//
// Thread-safety: plain functions over the connection they are given.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>

#include "storage/db.h"

namespace qm::inventory {

// The list: `rows` (every count, newest first, with `wh_name`, `n_lines`, its status as
// flags and its totals formatted) and `has_rows`.
nlohmann::json stock_counts_view(storage::Db& c);

// The count form: `warehouses` (active, by id), `draft` when `cid` names a draft
// ({cid, doc_no, warehouse_id, notes, lines: [{item_id, code, name, uom, book_qty,
// counted_qty}]} in line order), else null; `open_drafts` (the warehouses' open drafts)
// and `form_json`, what the page's script reads (the draft and the open drafts by
// warehouse).
nlohmann::json stock_count_form_view(storage::Db& c, int64_t cid);

// The document page of a completed or reversed count: `sc` (with `wh_name`, `user_name`,
// the totals formatted and status flags), `lines` (with `item_code`, `item_name`, `uom`)
// and `capped`, the shortages the lots could not give in full. 404 "Stock count not found".
nlohmann::json stock_count_detail_view(storage::Db& c, int64_t cid);

// The "load all items" list of a warehouse (GET /api/warehouse-stock): [{id, code, name,
// uom, book, cost_tmt}] by item name. 404 "Warehouse not found".
nlohmann::json warehouse_stock_json(storage::Db& c, int64_t warehouse_id);

}  // namespace qm::inventory
