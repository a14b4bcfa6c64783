// The floor plan's JSON calls for the till: the payload, areas and tables (create, edit,
// retire), and moving an open check between tables.
#pragma once

namespace qm::app {
class App;
}

namespace qm::fnb {

void register_floor_routes(app::App& app);

}  // namespace qm::fnb
