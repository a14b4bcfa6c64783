// The HTTP handlers of payments: the register, the form and its save, the detail, the
// printable voucher and the void.
#pragma once

namespace qm::app {
class App;
}

namespace qm::money {

void register_payment_routes(app::App& app);

}  // namespace qm::money
