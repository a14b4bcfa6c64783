// The HTTP handlers of sales: the JSON sale (what the till and integrations post), the
// sale void, sales returns and their void, and the receipt page with its JSON.
#pragma once

namespace qm::app {
class App;
}

namespace qm::trade {

void register_sale_routes(app::App& app);

}  // namespace qm::trade
