// The guest accounts' routes: the SMS gateway's calls, and per storefront the sign-in
// forms and the profile pages.
#pragma once

namespace qm::app {
class App;
}

namespace qm::guest_identity {

void register_gateway_routes(app::App& app);
void register_profile_routes(app::App& app);

}  // namespace qm::guest_identity
