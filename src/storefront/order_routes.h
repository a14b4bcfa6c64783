// The guest order routes: placing an order from the storefront or the QR menu, the public
// tracking page and status JSON of its token, and the till's queue of guest orders.
#pragma once

namespace qm::app {
class App;
}

namespace qm::storefront {

void register_order_routes(app::App& app);

}  // namespace qm::storefront
