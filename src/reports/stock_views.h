// The data of the stock report pages and the routes that serve them: stock on hand, what to
// buy, replenishment between stores, availability per branch, aged inventory and recipe
// attention. Every amount as a number and as display text in the shown currency, every list
// with a flag for its empty state.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "reports/report_input.h"
#include "storage/db.h"

namespace qm::app {
class App;
}

namespace qm::reports {

nlohmann::json stock_view(storage::Db& c, std::optional<int64_t> wh, const Shown& shown);
nlohmann::json to_buy_view(storage::Db& c, const std::string& today, int64_t days, int64_t horizon,
                           int64_t cover, const Shown& shown);
nlohmann::json replenishment_view(storage::Db& c, const std::string& today, const Shown& shown);
nlohmann::json availability_view(storage::Db& c, std::optional<int64_t> my_store);
nlohmann::json aged_inventory_view(storage::Db& c, const std::string& today, int64_t threshold_days,
                                   const Shown& shown);
nlohmann::json recipe_attention_view(storage::Db& c, const Shown& shown);

void register_stock_report_routes(app::App& app);

}  // namespace qm::reports
