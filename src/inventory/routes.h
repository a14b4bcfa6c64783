// The HTTP handlers of the inventory module: the item pages, the units of measure and the
// item pickers' JSON endpoints.
#pragma once

namespace qm::app {
class App;
}

namespace qm::inventory {

void register_routes(app::App& app);

}  // namespace qm::inventory
