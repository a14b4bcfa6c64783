// The data of the guest pages: the menu page `guest_menu.html` (the storefront, the QR
// table menu and the staff preview render the same page from the same catalogue) and the
// about page `guest_shop_about.html`. Every text from the merchant stays text: the
// templates escape it, and the catalogue handed to the page's script is JSON escaped for a
// <script> element.
//
// Thread-safety: plain functions over their arguments.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "app/i18n.h"
#include "storefront/guest.h"

namespace qm::storefront {

enum class GuestSurface { storefront, qr_menu, preview };

// What one render knows besides the catalogue.
struct GuestPageContext {
    GuestSurface surface = GuestSurface::storefront;
    std::string slug;  // empty in the preview
    std::string root;  // "/g/<slug>", "/fnb/menu/<slug>", or the preview's own path
    std::string lang;  // the resolved language
    bool language_chosen = false;
    std::string return_to;  // where the language form comes back to
    std::string static_version;
    std::string logo_url;  // empty without a logo
    std::string google_maps_api_key;
};

// The language context every guest page receives: GUEST_LANGUAGES (code, name, short,
// active), guest_language_action and _product, guest_language_return_to,
// language_chosen, lang, rtl and dir.
nlohmann::json guest_language_context(const std::vector<app::Language>& langs,
                                      const GuestPageContext& p);

// The menu page's data from the catalogue, the derived settings it was built with and, on
// the QR menu, the tables (guest_tables()).
nlohmann::json guest_menu_page_data(const app::Translations& tr,
                                    const std::vector<app::Language>& langs,
                                    const GuestCatalogue& catalogue, const nlohmann::json& settings,
                                    const nlohmann::json& tables, const GuestPageContext& p);

// The about page's data from the about record of guest_about().
nlohmann::json guest_about_page_data(const app::Translations& tr,
                                     const std::vector<app::Language>& langs,
                                     const nlohmann::json& about, const GuestPageContext& p);

}  // namespace qm::storefront
