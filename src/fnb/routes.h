// The F&B module's staff routes: the till's stock badges, the modifier groups pages and the
// starter menu.
#pragma once

namespace qm::app {
class App;
}

namespace qm::fnb {

void register_routes(app::App& app);

}  // namespace qm::fnb
