// The guest surfaces' shared pieces: the languages guests are offered and the request
// language of each surface, the one sanitiser of return paths, the catalogue both surfaces
// (and the staff preview) read, the QR menu's tables, the about page's record, and the
// installable app's manifest and service worker of one store.
//
// A store's paths, ids, cookie paths and cache names always end in a character a slug
// cannot hold ("/" or ":"), so nothing of the store "cafe" ever matches the store "cafe-2"
// by prefix.
//
// Thread-safety: plain functions over their arguments and the caller's connection.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "app/i18n.h"
#include "app/return_path.h"
#include "storage/db.h"
#include "storefront/catalogue.h"

namespace qm::storefront {

inline constexpr const char* kGuestProduct = "Quillmar Guest";
inline constexpr const char* kQrProduct = "Quillmar QR Menu";
inline constexpr const char* kGuestLangCookie = "quillmar_guest_lang";
inline constexpr const char* kQrLangCookie = "quillmar_qr_menu_lang";
inline constexpr const char* kGuestOrderCookie = "quillmar_guest_order";
inline constexpr long kLangCookieMaxAge = 31536000;

// "/g/<slug>" and "/fnb/menu/<slug>": each surface's root, as the address bar shows it.
std::string storefront_root(std::string_view slug);
std::string qr_menu_root(std::string_view slug);

// The languages offered to guests: those in which every "guest." and "identity." text, and
// the till's four texts the guest pages show, is non-empty; a partly translated language is
// never offered, so an order is never half in one language.
std::vector<app::Language> guest_languages(const app::Translations& tr);
bool is_guest_language(const std::vector<app::Language>& langs, std::string_view code);
// The surface's language: the cookie's when it names a guest language (any case), else the
// staff-side language when it is one, else the default.
std::string guest_request_lang(const std::vector<app::Language>& langs, std::string_view cookie,
                               std::string_view staff_lang);

// Where a form of one surface may send the browser back to: inside its root ("/g/<slug>"
// and below), by the one test of app/return_path.h.
using app::safe_return_path;

// The catalogue a guest sees: the "guest" projection in `lang` with photographs under
// `image_base` (non-empty: "/g/<slug>/items" for the public pages, "/items" for the staff
// preview), the availability counts, up to five items featured for the daypart and the
// derived settings as `shop` (a copy of `settings`). Reads only: it never publishes,
// expires or writes anything. The storefront, the QR menu and the preview all read it, so
// order, visibility, availability, featured choice, options, prices and photographs never
// drift apart between them.
struct GuestCatalogue {
    std::string text;  // the whole catalogue as JSON text
    MenuBriefs menu;   // what the pages show of each item and category, in catalogue order
    std::map<int64_t, double> counts;  // the availability counts (item id → still makeable)
    std::vector<size_t> featured;      // indexes into menu.items, in the order chosen
    std::string daypart;               // the settings' daypart, or the shop clock's
};
GuestCatalogue guest_catalogue(storage::Db& c, std::string_view image_base, std::string_view lang,
                               const nlohmann::json& settings);

// Every active table of an active area (id, label, seats, area_name), in floor order.
nlohmann::json guest_tables(storage::Db& c);

// The derived settings with the location: the first active store that is not shared gives
// `location_name`, and its address and phone fill what the company settings leave empty.
nlohmann::json guest_about(storage::Db& c, const nlohmann::json& settings);

// The web-app manifest of a store: id, start_url and scope "/g/<slug>/".
nlohmann::json guest_manifest(std::string_view slug, std::string_view shop_name,
                              std::string_view lang, std::string_view description);

// The service worker of a store: it precaches the guest assets of `static_version` under
// the cache "quillmar-guest:<slug>:<version>", removes only this store's older caches,
// sends every page and JSON call to the network and answers a navigation that fails with
// the reconnect page (503) in the texts given, which are in `lang`.
std::string guest_service_worker(std::string_view slug, std::string_view static_version,
                                 std::string_view lang, std::string_view offline_title,
                                 std::string_view offline_hint);

}  // namespace qm::storefront
