// The data of the shareholder page: each partner's capital and share of retained earnings
// from the ledger's balance sheet at today, the ownership split, the equity transactions
// and the pickers of the injection and dividend forms.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "storage/db.h"

namespace qm::money {

// `rows`, `re_tmt`, `re_usd`, `total_re_combined`, `total_re_combined_usd`, `accounts`,
// `equity_txns`, and what the page's forms show (`split_rows`, `split_total_pct`,
// `today`, the currency codes).
nlohmann::json shareholders_view(storage::Db& c);

}  // namespace qm::money
