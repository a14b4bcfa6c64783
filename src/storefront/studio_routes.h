// Menu Studio's pages and its JSON and form actions.
#pragma once

namespace qm::app {
class App;
}

namespace qm::storefront {

void register_studio_routes(app::App& app);
// An item's photograph routes and the packaged photo library (photo_routes.cpp).
void register_photo_routes(app::App& app);

}  // namespace qm::storefront
