// The modifier groups pages and their form posts.
#pragma once

namespace qm::app {
class App;
}

namespace qm::fnb {

void register_modifier_routes(app::App& app);

}  // namespace qm::fnb
