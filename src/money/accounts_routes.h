// The HTTP handlers of the money accounts: the account list with its form and manual
// adjustments (/accounts), and the movement browser (/cash).
#pragma once

namespace qm::app {
class App;
}

namespace qm::money {

void register_account_routes(app::App& app);

}  // namespace qm::money
