// The HTTP handlers of the trade module: the customer and supplier pages, the party page
// and its changes, and the pickers' quick-add.
#pragma once

namespace qm::app {
class App;
}

namespace qm::trade {

void register_routes(app::App& app);

}  // namespace qm::trade
