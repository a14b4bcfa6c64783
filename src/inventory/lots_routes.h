// The HTTP handler of the lots: the cost correction form.
#pragma once

namespace qm::app {
class App;
}

namespace qm::inventory {

// POST /lots/{lot_id}/save (management roles): corrects a lot's unit cost.
void register_lot_routes(app::App& app);

}  // namespace qm::inventory
