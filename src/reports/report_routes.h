// The report pages: sales, stores, item profitability, ageing, collections, the party
// statement, the general ledger and expenses. Each reads only, in the user's display
// currency, after checking its query the one way (reports/report_input.h).
#pragma once

namespace qm::app {
class App;
}

namespace qm::reports {

void register_report_routes(app::App& app);

}  // namespace qm::reports
