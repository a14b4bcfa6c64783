// The HTTP handlers of the money module: the exchange-rate pages (/fx) and the period
// lock of the company settings.
#pragma once

namespace qm::app {
class App;
}

namespace qm::money {

void register_routes(app::App& app);

}  // namespace qm::money
