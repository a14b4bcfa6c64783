/*
 * Turns an instant into a shop's local date or clock reading through the time-zone database, and
 * reads the day from stored date text. Both conversions look the zone up the same way and fall
 * back to the default zone, whereas valid_zone reports the failed lookup.
 */
#include "util/dates.h"

#include <date/tz.h>

#include <algorithm>
#include <stdexcept>

namespace qm::util {

namespace {

const date::time_zone* find_zone(std::string_view zone) {
    if (zone.empty()) return nullptr;
    try {
        return date::locate_zone(std::string(zone));
    } catch (const std::runtime_error&) {
        return nullptr;  // unknown name: the caller falls back to the default zone
    }
}

}  // namespace

bool valid_zone(std::string_view zone) {
    return find_zone(zone) != nullptr;
}

Date local_date(std::string_view zone, std::chrono::sys_seconds at) {
    const date::time_zone* tz = find_zone(zone);
    // This lookup is outside find_zone's try, so a database lacking the default zone throws to the
    // caller.
    if (!tz) tz = date::locate_zone(std::string(kDefaultShopZone));
    auto local = date::make_zoned(tz, at).get_local_time();
    date::year_month_day ymd{date::floor<date::days>(local)};
    return Date{static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
                static_cast<int>(static_cast<unsigned>(ymd.day()))};
}

std::string local_datetime(std::string_view zone, std::chrono::sys_seconds at) {
    const date::time_zone* tz = find_zone(zone);
    if (!tz) tz = date::locate_zone(std::string(kDefaultShopZone));
    auto local = date::make_zoned(tz, at).get_local_time();
    return date::format("%Y-%m-%dT%H:%M:%S", local);
}

std::optional<Date> parse_day_prefix(std::string_view s) {
    // Only the separator is checked here; shorter text goes whole to parse_iso_date, which judges
    // the day.
    if (s.size() > 10 && s[10] != 'T' && s[10] != ' ') return std::nullopt;
    return parse_iso_date(s.substr(0, std::min<size_t>(s.size(), 10)));
}

}  // namespace qm::util
