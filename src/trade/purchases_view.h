// The data of the purchase pages, built from the domain's records; the handlers in
// purchases_routes.cpp add what comes from the request (title, user, role flags).
//
// Thread-safety: plain functions over the connection they are given.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>

#include "app/paging.h"
#include "storage/db.h"
#include "trade/purchases.h"

namespace qm::trade {

// One page of the list: `rows` (money formatted), `has_rows`, the filter as given and
// `pager` (its links carry the filter from `query`).
nlohmann::json purchase_list_view(storage::Db& c, const PurchaseFilter& f,
                                  const app::PageRequest& want, const http::Form& query);

// The purchase form: suppliers, warehouses, money accounts with balances, units,
// currencies, today, and `form_json` (what the page's script reads). With `edit_id` other
// than 0, the purchase to re-enter (`edit_data`, `is_edit`), refused as
// purchase_edit_data refuses it.
nlohmann::json purchase_form_view(storage::Db& c, int64_t edit_id);

// The document page: the purchase, its lines, payments, outstanding amount and the
// settings for the printed header; `can_manage` only while it is posted. 404 "Purchase not
// found" when missing.
nlohmann::json purchase_detail_view(storage::Db& c, int64_t id, bool can_manage);

}  // namespace qm::trade
