// The guest storefront's settings: the raw `app_setting` rows turned into one derived
// record, and the small computations every storefront route leans on: the shop's wall
// clock, the daily ordering window (also across midnight), the one-location rule that
// gates publication, the delivery circle with its great-circle test, the time-of-day
// "daypart" and the daypart-aware choice of featured items.
//
// Nothing here writes to the database. A bad stored value never takes a page down: an
// unknown time zone pauses orders and turns the daypart to "all", an invalid delivery
// circle turns delivery off, a failed store count leaves the storefront unpublished
// rather than attributed to an arbitrary store.
//
// Thread-safety: plain functions over their arguments and the caller's connection.
#pragma once

#include <date/date.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

#include "storage/db.h"

namespace qm::storefront {

// The raw settings rows (key → text) the rules read; a missing key is a missing row.
using SettingsMap = std::map<std::string, std::string>;

// A naive date-time on the shop's wall clock (no zone attached).
using LocalTime = date::local_seconds;

// The moment to evaluate the rules at: an absolute instant (converted to the shop's zone)
// or a wall-clock reading already on the shop's clock (used unchanged). No moment means
// now, from the system clock.
using Instant = std::variant<std::chrono::sys_seconds, LocalTime>;

inline constexpr std::string_view kDefaultShopName = "Quillmar";
inline constexpr const char* kDayparts[] = {"breakfast", "coffee", "lunch", "fresh", "evening"};
inline constexpr double kMinDeliveryRadiusKm = 0.1;
inline constexpr double kMaxDeliveryRadiusKm = 100.0;
// The band of latitudes a web map can show: a circle's centre must lie inside it.
inline constexpr double kMaxMapLatitude = 85.05112878;
// A point this far beyond the drawn edge still counts as inside: six-decimal rounding of
// a pin placed on the edge must not push it out.
inline constexpr double kEdgeToleranceKm = 0.001;

// A stored value the rules cannot use; what() is the fixed text of the refusal.
class SettingError : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};
// "invalid shop timezone": the key is not in the installed IANA data.
class InvalidShopTimezone : public SettingError {
  public:
    InvalidShopTimezone() : SettingError("invalid shop timezone") {}
};

// Two-digit hour 00–23, a colon, two-digit minute 00–59 ("9:00" is not one).
bool valid_hhmm(std::string_view s);

// The trimmed IANA key; empty (or none) gives util::kDefaultShopZone. Throws
// InvalidShopTimezone for a key the time-zone data does not know.
std::string normalize_shop_timezone(std::optional<std::string_view> raw);

// The shop's wall clock (`shop_timezone` of `settings`) at `at`. Throws InvalidShopTimezone.
LocalTime guest_local_now(const SettingsMap& settings, std::optional<Instant> at = std::nullopt);
// The same, reading `shop_timezone` from the database (a missing row: the default zone).
LocalTime guest_local_now_from_db(storage::Db& c, std::optional<Instant> at = std::nullopt);

// "breakfast", "coffee", "lunch", "fresh" or "evening" by the shop's hour; "all" when the
// stored zone is unknown.
std::string guest_daypart(const SettingsMap& settings, std::optional<Instant> at = std::nullopt);

// How well a guest menu item (`code`, `category`, `name`, `is_service`) suits a daypart:
// 500, 450... by the first matching rule of that daypart, 0 when none matches, for a
// service item, or for a daypart that is not one of the five.
int guest_daypart_score(const nlohmann::json& item, std::string_view daypart);

// At most `limit` items of the list (copies, in the order chosen) to lead the storefront
// with: the best fits of the daypart first, photographed items before others, sold-out
// items (a count ≤ 0 in `available`, keyed by item `id`) only when everything is sold out.
// The inputs are left unchanged.
nlohmann::json guest_featured_items(
    const nlohmann::json& items, std::string_view daypart,
    const std::optional<std::map<int64_t, double>>& available = std::nullopt, int limit = 5);

// Exactly one active store that is not shared (a head office is no fulfilment location);
// false on any database error.
bool guest_location_routing_ready(storage::Db& c);

// Whether new guest orders are taken at `at`: the pause switch, then the daily window
// [open, close) on the shop's clock, crossing midnight when close is earlier than open.
// Every malformed case (one hour only, bad pattern, equal hours, unknown zone) is false.
bool guest_orders_accepting(const SettingsMap& settings, std::optional<Instant> at = std::nullopt);

// The derived storefront settings record (JSON object): enabled, configured_enabled,
// location_routing_ready, accepting_orders, order_open_time, order_close_time,
// delivery_enabled, delivery_configured, delivery_origin_latitude/_longitude,
// delivery_radius_km (null without a valid circle), reservations_enabled, shop_name,
// shop_city, shop_address, shop_timezone, daypart, shop_phone, currency, logo_etag.
// Database errors propagate.
nlohmann::json guest_settings(storage::Db& c, std::optional<Instant> at = std::nullopt);

// A delivery circle: centre rounded to 6 decimals, radius in km to 3.
struct DeliveryCircle {
    double latitude = 0, longitude = 0, radius_km = 0;
    friend bool operator==(const DeliveryCircle&, const DeliveryCircle&) = default;
};

// The circle of three values in any form (JSON text, number or null; each trimmed as text);
// none when all three are blank. Throws SettingError "delivery zone requires latitude,
// longitude and radius" when only some are given, "invalid delivery zone" for values that
// do not parse, are not finite or lie out of range (centre latitude within the map band,
// longitude within ±180, radius 0.1–100 km, bounds inclusive).
std::optional<DeliveryCircle> normalize_guest_delivery_zone(const nlohmann::json& latitude,
                                                            const nlohmann::json& longitude,
                                                            const nlohmann::json& radius_km);

// A delivery point's coordinate from a public JSON body: a JSON number (not a boolean, not
// a numeric text), finite, within ±90 (latitude) or ±180, rounded to 6 decimals. Throws
// SettingError "invalid delivery coordinate".
double guest_coordinate(const nlohmann::json& value, bool latitude);

// The haversine great-circle distance in km between two points given in degrees.
double guest_distance_km(double lat1, double lon1, double lat2, double lon2);

// Whether the point lies in the circle of a derived settings record (radius + 1 m); false
// when the record has no valid circle.
bool guest_delivery_location_in_zone(const nlohmann::json& settings, double latitude,
                                     double longitude);

// The configured browser key for the map (QUILLMAR_GOOGLE_MAPS_BROWSER_KEY, read at load)
// when, trimmed, it is 20 to 100 characters of A–Z, a–z, 0–9, "_" and "-"; else "". The
// check keeps an arbitrary value from ever reaching page markup.
std::string google_maps_browser_key(std::string_view configured);

}  // namespace qm::storefront
