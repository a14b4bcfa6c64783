// The public guest routes (the storefront and the QR table menu) and the staff pages that
// show them: Menu Studio's preview and its QR code page.
#pragma once

namespace qm::app {
class App;
}

namespace qm::storefront {

void register_guest_routes(app::App& app);
void register_studio_guest_routes(app::App& app);

}  // namespace qm::storefront
