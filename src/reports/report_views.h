// The data of the report pages, built from the report functions for the templates: every
// amount as a number and as display text in the shown currency, every list with a flag for
// its empty state. Templates hold markup only.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "reports/ageing.h"
#include "reports/ledger_report.h"
#include "reports/report_input.h"
#include "storage/db.h"

namespace qm::reports {

// The most sales the sales list shows; its totals cover every sale of the period.
inline constexpr int64_t kSalesShown = 2000;

nlohmann::json aged_view(storage::Db& c, AgeKind kind, const std::string& as_of,
                         const Shown& shown);
nlohmann::json collections_view(storage::Db& c, const std::string& as_of, const Shown& shown);
// 404 for an unknown party.
nlohmann::json statement_view(storage::Db& c, int64_t party_id, const Period& p,
                              const Shown& shown);

nlohmann::json sales_view(storage::Db& c, const Period& p, const Shown& shown);
nlohmann::json stores_view(storage::Db& c, const Period& p, const Shown& shown);
nlohmann::json profitability_view(storage::Db& c, const Period& p, int64_t limit,
                                  const Shown& shown);

nlohmann::json gl_view(storage::Db& c, const GlFilter& f, const Shown& shown);
nlohmann::json expenses_view(storage::Db& c, const Period& p, const Shown& shown);

}  // namespace qm::reports
