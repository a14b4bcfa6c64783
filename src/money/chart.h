// The chart of accounts for the modules that post: every account code by name
// (chart::kInventory, chart::kPayable, ...), the table of accounts, and the groups of
// accounts that the money rules treat alike. No module writes an account code as a literal;
// SQL binds these constants as parameters.
//
// The table itself sits in storage/chart.h, below every module, because provisioning, the
// migrations and the frame's translations need it too; this header re-exports it.
#pragma once

#include <span>
#include <string_view>

#include "storage/chart.h"

namespace qm::money::chart {

using namespace storage::chart;  // re-export: money::chart::kCash is storage::chart::kCash

// The accounts that move only through their own documents (receivable, employee advances,
// inventory, payable, customer advances, goods consumed not yet purchased, capital, cost of
// goods, inventory adjustment, direct cost), so that the subledgers and the ledger stay
// reconcilable: 2300, for one, must equal the placeholder lots' holes, and a hand entry on
// it would break that and every rebuild after it. Journal entries and manual adjustments
// refuse them.
std::span<const std::string_view> control_accounts();
// The accounts money accounts post to, chosen by the account's kind (cash, bank); a contra
// on them would move cash against cash without naming which account.
std::span<const std::string_view> money_accounts();
bool is_control_account(std::string_view code);
bool is_money_account(std::string_view code);

}  // namespace qm::money::chart
