// The data of the item list and the units page, built from the domain's records; the
// handlers in routes.cpp add what comes from the request (title, user, role flags). The
// item editor's data is item_editor.h's.
//
// Thread-safety: plain functions over the connection they are given.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "app/paging.h"
#include "storage/db.h"

namespace qm::inventory {

// One page of the item list matching `q` in `sort` order ("name" or "code"): `rows` (stock
// and average costs formatted, each row's stock by warehouse as `wh`), `has_rows`, `q`,
// `sort`, `pager`, `n_wh_with_stock` and `show_wh`, all of the page's rows. `query` gives the
// parameters the pager's links carry.
nlohmann::json items_view(storage::Db& c, const std::string& q, const std::string& sort,
                          const app::PageRequest& want, const http::Form& query);

// Every unit of measure, inactive ones included: `rows`.
nlohmann::json uoms_view(storage::Db& c);

}  // namespace qm::inventory
