// The data of the customer and supplier pages, built from the domain's records; the
// handlers in routes.cpp add what comes from the request (title, user, role flags).
//
// Thread-safety: plain functions over the connection they are given.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "app/paging.h"
#include "storage/db.h"

namespace qm::trade {

// One page of the list of customers (`customers`) or suppliers matching `q`, inactive ones
// too when `show_inactive`, in `sort` order ("name" or "code"): rows with balances, the
// pager (its links carry the filter from `query`), the list's kind, the type a new party
// gets, the filter as given and today.
nlohmann::json party_list_view(storage::Db& c, bool customers, const std::string& q,
                               bool show_inactive, const std::string& sort,
                               const app::PageRequest& want, const http::Form& query);

// The party page: the party, its newest ledger rows, its purchases and sales by role, its
// balance and the list it belongs to. 404 "Party not found" when missing.
nlohmann::json party_view(storage::Db& c, int64_t id);

// The list a party of `type` belongs to: "/suppliers" for "S", else "/customers".
std::string party_list_path(std::string_view type);

}  // namespace qm::trade
