// The data of the dashboard page and of the takings chart the dashboard and the sales report
// draw: the chart as inline SVG (util/svg_chart.h) with the same figures as a table beside
// it, in the shown currency.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "reports/dashboard.h"
#include "reports/report_input.h"
#include "storage/db.h"

namespace qm::app {
class App;
struct Ctx;
}  // namespace qm::app

namespace qm::reports {

// The takings of [start, end] by day (by month past 62 days) as {svg, rows: [{label,
// value_fmt}], total_fmt, by_month}; `id` is unique on the page.
nlohmann::json takings_chart(const app::Ctx& ctx, storage::Db& c, const std::string& start,
                             const std::string& end, const Shown& shown, const std::string& id);

// GET /dashboard and POST /settings/onboarding/dismiss.
void register_dashboard_routes(app::App& app);

}  // namespace qm::reports
