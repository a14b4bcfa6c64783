// The data of the money-account pages, built from the domain's records; the handlers in
// accounts_routes.cpp add the title.
//
// Thread-safety: plain functions over the connection they are given.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "app/paging.h"
#include "money/accounts.h"
#include "storage/db.h"

namespace qm::money {

// The account list: rows with balances, the contra accounts an adjustment may use (the
// suspense account chosen), the base currency and today.
nlohmann::json accounts_view(storage::Db& c);

// The account picker of the money forms (payments, dividends, capital...): the active
// accounts with their balances, the first cash account (the drawer) selected, since most
// money moves through it.
nlohmann::json account_picker(storage::Db& c);

// The movement browser under filter `f`: the accounts of the picker (the filtered one
// selected), the page of movements `want` asks for with its `pager` (whose links carry the
// filter from `query`), and the filter as given.
nlohmann::json cash_view(storage::Db& c, const CashFilter& f, const app::PageRequest& want,
                         const http::Form& query);

}  // namespace qm::money
