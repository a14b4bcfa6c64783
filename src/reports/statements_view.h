// The data of the income statement and balance sheet pages, built from the figure
// functions for the templates: every amount as a number (base currency) and as display
// text in the shown currency. Templates hold markup only.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "reports/income_statement.h"
#include "reports/report_input.h"
#include "storage/db.h"

namespace qm::reports {

nlohmann::json pl_view(const ProfitAndLoss& p, const Shown& shown);

// The balance sheet of `as_of` with its reconciliation panel.
nlohmann::json bs_view(storage::Db& c, const std::string& as_of, const Shown& shown);

}  // namespace qm::reports
