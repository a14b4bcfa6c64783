// The company settings page and its forms (identity and storefront, logo), and the logo
// images the other pages show.
#pragma once

namespace qm::app {
class App;
}

namespace qm::access {

void register_company_routes(app::App& app);

}  // namespace qm::access
