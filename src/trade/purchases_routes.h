// The HTTP handlers of purchases: the list, the form and its save (create or replace), the
// document page and the void.
#pragma once

namespace qm::app {
class App;
}

namespace qm::trade {

void register_purchase_routes(app::App& app);

}  // namespace qm::trade
