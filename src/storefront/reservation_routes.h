// The reservation routes: the guest's request, booking form and tracking page under
// "/g/<slug>", and the staff queue under "/fnb/guest-reservations".
#pragma once

namespace qm::app {
class App;
}

namespace qm::storefront {

void register_reservation_routes(app::App& app);

}  // namespace qm::storefront
