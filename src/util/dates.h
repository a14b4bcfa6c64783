// Calendar dates on a wall clock. A business date ("today" of a sale, the period lock's
// "earlier than today") is the date on the shop's wall clock in its IANA zone, never the
// server's zone or UTC: a café in Ashgabat closing at 01:00 must not book its last sales on
// the next day's page, nor yesterday's. The shop's zone and its today come from its
// settings (storage/settings.h); this file only knows zones and dates.
//
// Thread-safety: the zone database is loaded once per process (thread-safe); the functions
// keep no other state.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "util/strict.h"

namespace qm::util {

inline constexpr std::string_view kDefaultShopZone = "Asia/Ashgabat";

// Whether `zone` names a zone of the system's time-zone database.
bool valid_zone(std::string_view zone);

// The calendar date at instant `at` on the wall clock of `zone`; a zone the database does
// not know counts as kDefaultShopZone.
Date local_date(std::string_view zone, std::chrono::sys_seconds at);

// The wall-clock reading at instant `at` in `zone` (kDefaultShopZone for a zone the
// database does not know), as "YYYY-MM-DDTHH:MM:SS".
std::string local_datetime(std::string_view zone, std::chrono::sys_seconds at);

// A stored date that may carry a time of day: "YYYY-MM-DD" naming a real day, alone or
// followed by "T" or a blank and anything after it ("2026-03-31T10:00"). The day, or
// nullopt when the first ten characters are not one ("2026-3-5", "", "31.03.2026").
std::optional<Date> parse_day_prefix(std::string_view s);

}  // namespace qm::util
