// The data of the exchange-rate page, built from the domain's records; the handler in
// routes.cpp adds the title and the administrator flag.
//
// Thread-safety: plain functions over the connection they are given.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "storage/db.h"

namespace qm::money {

// The rate table (newest first), today and today's rate of the secondary currency, and
// the currency configuration.
nlohmann::json fx_view(storage::Db& c);

}  // namespace qm::money
