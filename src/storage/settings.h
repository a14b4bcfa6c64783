// The shop's settings: the key → text rows of `app_setting`, read and written only through
// these functions (schema and migration DDL aside). Typed getters fall back to the caller's
// default when the row is missing or does not hold that type, so an older database or a
// hand-edited value never breaks a page.
//
// The shop's calendar lives here too: a business date ("today" of a sale, the period lock's
// "earlier than today") is the date on the shop's wall clock, in the IANA zone stored as
// `shop_timezone`, never the server's zone or UTC.
//
// Thread-safety: plain functions over the caller's connection.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "util/strict.h"

namespace qm::storage {

class Db;

// The stored text of `key`, or nullopt when there is no such row.
std::optional<std::string> get_setting(Db& c, std::string_view key);
// The stored text of `key`, or `fallback` when there is no such row.
std::string setting_text(Db& c, std::string_view key, std::string_view fallback = {});
// The stored value as a whole number (blanks around it allowed), else `fallback`.
int64_t setting_int(Db& c, std::string_view key, int64_t fallback);
// "1" is on, "0" is off (blanks around them allowed); anything else is `fallback`.
bool setting_flag(Db& c, std::string_view key, bool fallback);
// Whether the row exists at all (markers of one-time steps).
bool has_setting(Db& c, std::string_view key);
// The rows of the named keys that exist, in one query (page chrome, configurations).
std::map<std::string, std::string> settings_of(Db& c, std::initializer_list<std::string_view> keys);
// Every row (pages that show the shop's details).
std::map<std::string, std::string> all_settings(Db& c);

// Stores `value` under `key`, replacing what was there.
void set_setting(Db& c, std::string_view key, std::string_view value);
// Stores `value` only when `key` has no row yet; true when it did.
bool set_setting_default(Db& c, std::string_view key, std::string_view value);
void delete_setting(Db& c, std::string_view key);

inline constexpr std::string_view kShopZoneKey = "shop_timezone";

// The shop's zone: the trimmed `shop_timezone` setting when it names a known zone, else
// util::kDefaultShopZone (also when the setting cannot be read: a database without settings yet).
std::string shop_zone(Db& c);
// Today's date in the shop's zone.
util::Date shop_today(Db& c);
// A zone as typed on the settings form, trimmed: blank is util::kDefaultShopZone, a zone
// the time-zone data does not know is nullopt.
std::optional<std::string> normalize_shop_zone(std::string_view raw);

// A check box, flag or stored switch is on when, trimmed and in any letter case, it is "1",
// "true", "on", "yes" or "y"; anything else (absent, blank, "0", "off", "no") is off. One
// rule for every form and setting, so a switch never means one thing on one page and
// another on the next.
bool is_on(std::string_view raw);

}  // namespace qm::storage
