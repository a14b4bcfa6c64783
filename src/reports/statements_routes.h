// The income statement and balance sheet pages, and the reclassification of the balance
// sheet's balancing line.
#pragma once

namespace qm::app {
class App;
}

namespace qm::reports {

void register_statement_routes(app::App& app);

}  // namespace qm::reports
