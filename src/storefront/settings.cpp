/*
 * Derives what the guest storefront shows and accepts from stored settings, and ranks menu items
 * for the time of day. guest_settings reads the rows once into a map, and the window, daypart and
 * delivery rules work from that map. Clock questions go through local_at, which settles the zone
 * first and throws SettingError for an unknown one. guest_daypart, guest_orders_accepting and
 * guest_settings turn that error into a fallback, while the two guest_local_now functions let it
 * through. Delivery values pass the same normalizer when the record is built and again when a
 * point is tested against it.
 */
#include "storefront/settings.h"

#include <date/tz.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <vector>

#include "storage/catalog.h"
#include "storage/settings.h"
#include "util/dates.h"
#include "util/strict.h"
#include "util/text.h"

namespace qm::storefront {

using nlohmann::json;

namespace {

// The fallback stands in for a missing row only; a row stored blank comes back blank. Use
// nonblank_or where blank should also mean unset.
std::string setting_or(const SettingsMap& s, const std::string& key, std::string_view fallback) {
    auto it = s.find(key);
    return it == s.end() ? std::string(fallback) : it->second;
}

// The stored text when, trimmed, it is not empty; else the fallback.
std::string nonblank_or(const SettingsMap& s, const std::string& key, std::string_view fallback) {
    auto it = s.find(key);
    if (it == s.end() || util::trim(it->second).empty()) return std::string(fallback);
    // Trimming serves only the blank test; the stored text is returned with its outer spaces
    // intact.
    return it->second;
}

// The scale is a power of ten: 1e6 keeps six decimals, so 37.95012349 becomes 37950123.49, then
// 37950123, then 37.950123.
double round_to(double v, double scale) {
    return std::round(v * scale) / scale;
}

// Indexes fixed positions without checking, so the text must have passed valid_hhmm first. "09:30"
// gives 9 * 60 + 30 = 570.
int minutes_of(std::string_view hhmm) {
    return ((hhmm[0] - '0') * 10 + (hhmm[1] - '0')) * 60 + (hhmm[3] - '0') * 10 + (hhmm[4] - '0');
}

// The zone is checked before the moment is looked at, so an unknown zone throws even when the
// caller passes a wall-clock reading that needs no conversion.
LocalTime local_at(std::string_view zone_setting, std::optional<Instant> at) {
    const std::string zone = normalize_shop_timezone(zone_setting);
    if (at) {
        if (const auto* local = std::get_if<LocalTime>(&*at)) return *local;
    }
    const std::chrono::sys_seconds instant =
        at ? std::get<std::chrono::sys_seconds>(*at)
           : std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    return date::make_zoned(date::locate_zone(zone), instant).get_local_time();
}

// Subtracts the day's midnight and drops the seconds: 13:45:59 gives 825.
std::chrono::minutes minute_of_day(LocalTime t) {
    return std::chrono::floor<std::chrono::minutes>(t - date::floor<date::days>(t));
}

// A missing member and one of another type both read as empty text, so an odd menu item scores low
// instead of throwing.
std::string text_member(const json& item, const char* name) {
    auto it = item.find(name);
    return it != item.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Accepts the forms a flag may arrive in: a boolean, a number (nonzero is true) or text judged by
// storage::is_on. Null, arrays and objects count as false.
bool flag_member(const json& item, const char* name) {
    auto it = item.find(name);
    if (it == item.end() || it->is_null()) return false;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0;
    if (it->is_string()) return storage::is_on(it->get<std::string>());
    return false;
}

// One line of a daypart's table: it matches when the code is one of `codes`, starts with
// one of `prefixes`, or the folded text holds one of `words`.
struct ScoreRule {
    // The views point at string literals, which outlive the tables. Codes and prefixes must be
    // upper case and words spelled as util::fold leaves text, because that is the form they are
    // compared with.
    std::vector<std::string_view> codes, prefixes, words;
    int score;
};

const std::vector<std::string_view> kCoffeeWords = {"coffee", "кофе", "kofe", "qahva", "kahve"};

// Rule order matters, since the first match decides the score: exact or narrow rules must stand
// above broad ones. At breakfast BRK-SAMSA gets 500 from the code list; below the "BRK-" rule it
// would get 300. The tables are built on first use and live until exit, so the returned reference
// stays valid.
const std::vector<ScoreRule>& rules_of(std::string_view daypart) {
    static const std::vector<ScoreRule> breakfast = {
        {{"BRK-BLINI", "BRK-SAMSA", "BRK-OATMEAL", "BRK-SYRNIKI", "BRK-OMELETTE",
          "BRK-BREAKFAST-SAND"},
         {},
         {},
         500},
        {{},
         {},
         {"breakfast", "завтрак", "ertirlik", "таңғы", "таңкы", "субҳона", "kahvaltı", "nonushta",
          "səhər", "syrniki", "сырник", "oatmeal", "каша", "omelette", "омлет", "blini", "блин"},
         450},
        {{}, {"BRK-"}, {}, 300},
        {{}, {"PST-"}, {}, 220},
        {{}, {"CFE-", "TEA-"}, {}, 120},
    };
    static const std::vector<ScoreRule> coffee = {
        {{}, {"CFE-"}, {}, 500},
        {{}, {}, kCoffeeWords, 450},
        {{}, {"PST-"}, {}, 280},
        {{}, {"TEA-"}, {}, 160},
    };
    static const std::vector<ScoreRule> lunch = {
        {{"BRK-CLUB", "BRK-SAMSA", "BRK-CHICKEN-WRAP"}, {}, {}, 500},
        {{},
         {},
         {"lunch", "обед", "günortan", "түскі", "түшкү", "tushlik", "сандвич", "сэндвич",
          "sandwich", "wrap", "самса", "samsa"},
         450},
        {{}, {"BRK-"}, {}, 260},
        {{}, {"CLD-"}, {}, 140},
        {{}, {"CFE-"}, {}, 100},
    };
    // The full drink names are prefixes here, not codes, so a longer code such as CLD-ORANGE-L
    // also gets 500 instead of the 350 of plain "CLD-".
    static const std::vector<ScoreRule> fresh = {
        {{}, {"CLD-ORANGE", "CLD-APPLE", "CLD-ICED", "CLD-LEMONADE", "CLD-MORS"}, {}, 500},
        {{},
         {},
         {"fresh", "cold drink", "iced", "juice", "lemonade", "mors", "свеж", "холод", "сок",
          "лимонад", "морс", "soğuk", "buzlu", "şirə", "шырын", "suyu"},
         450},
        {{}, {"CLD-"}, {}, 350},
        {{}, {"TEA-SEABUCK", "TEA-BERRY"}, {}, 260},
        {{}, {"TEA-"}, {}, 180},
    };
    // Where a rule fills both prefixes and words, either one is enough to earn the score.
    static const std::vector<ScoreRule> evening = {
        {{}, {"TEA-"}, {"tea", "чай", "çay", "choy", "чәй"}, 500},
        {{}, {"PST-"}, {"dessert", "cake", "десерт", "торт", "pastry", "выпеч"}, 450},
        {{}, {"CFE-"}, kCoffeeWords, 260},
        {{}, {"CLD-"}, {}, 140},
    };
    // Returned for "all" and any unknown daypart; the scorer reads an empty table as a score of 0.
    static const std::vector<ScoreRule> none;
    if (daypart == "breakfast") return breakfast;
    if (daypart == "coffee") return coffee;
    if (daypart == "lunch") return lunch;
    if (daypart == "fresh") return fresh;
    if (daypart == "evening") return evening;
    return none;
}

// The three lists are alternatives, and an empty list matches nothing. The caller passes the code
// already trimmed and upper-cased and the text already folded.
bool rule_matches(const ScoreRule& r, const std::string& code, const std::string& text) {
    for (auto c : r.codes)
        if (code == c) return true;
    for (auto p : r.prefixes)
        if (code.starts_with(p)) return true;
    for (auto w : r.words)
        if (text.find(w) != std::string::npos) return true;
    return false;
}

// A value of any form as the trimmed text a delivery circle is parsed from.
std::string zone_text(const json& v) {
    if (v.is_null()) return "";
    // Text is taken out directly because dump() would wrap it in quotes and it would no longer
    // parse as a number.
    if (v.is_string()) return util::trim(v.get<std::string>());
    return util::trim(v.dump());
}

}  // namespace

bool valid_hhmm(std::string_view s) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // The length test comes first; it makes the fixed indexes below valid for any input, including
    // an empty view.
    if (s.size() != 5 || s[2] != ':') return false;
    if (!digit(s[0]) || !digit(s[1]) || !digit(s[3]) || !digit(s[4])) return false;
    // The hour is compared as a number and the minute by its tens digit alone: "23:59" passes,
    // "24:00" and "12:60" do not.
    return (s[0] - '0') * 10 + (s[1] - '0') <= 23 && s[3] <= '5';
}

std::string normalize_shop_timezone(std::optional<std::string_view> raw) {
    auto zone = storage::normalize_shop_zone(raw ? *raw : std::string_view());
    if (!zone) throw InvalidShopTimezone();
    return *zone;
}

LocalTime guest_local_now(const SettingsMap& settings, std::optional<Instant> at) {
    return local_at(setting_or(settings, "shop_timezone", ""), at);
}

LocalTime guest_local_now_from_db(storage::Db& c, std::optional<Instant> at) {
    return local_at(storage::setting_text(c, "shop_timezone"), at);
}

std::string guest_daypart(const SettingsMap& settings, std::optional<Instant> at) {
    LocalTime now;
    try {
        now = guest_local_now(settings, at);
    } catch (const SettingError&) {
        return "all";  // a bad stored zone must not take the storefront down
    }
    // Each band includes its first hour and excludes its last, so 10:59 is breakfast and 11:00 is
    // coffee. Evening is what remains and runs across midnight: 02:30 has hour 2, fits no band
    // above and lands there.
    const auto hour = std::chrono::floor<std::chrono::hours>(minute_of_day(now)).count();
    if (hour >= 5 && hour < 11) return "breakfast";
    if (hour >= 11 && hour < 13) return "coffee";
    if (hour >= 13 && hour < 16) return "lunch";
    if (hour >= 16 && hour < 19) return "fresh";
    return "evening";
}

// With code " cfe-latte" trimmed and raised to "CFE-LATTE", an item scores 500 for coffee by its
// prefix, whatever its name says.
int guest_daypart_score(const json& item, std::string_view daypart) {
    const auto& rules = rules_of(daypart);
    if (rules.empty() || !item.is_object() || flag_member(item, "is_service")) return 0;
    const std::string code = util::to_upper_ascii(util::trim(text_member(item, "code")));
    // The space keeps the end of the category and the start of the name from running together into
    // a word neither contains.
    const std::string text =
        util::fold(text_member(item, "category") + " " + text_member(item, "name"));
    for (const auto& r : rules)
        if (rule_matches(r, code, text)) return r.score;
    return 0;
}

// Works on positions in the input and copies items only at the end. Items in stock are scored and
// ranked, then picked in passes that stop at the limit; a non-array list or a limit of 0 or less
// gives an empty array.
json guest_featured_items(const json& items, std::string_view daypart,
                          const std::optional<std::map<int64_t, double>>& available, int limit) {
    json out = json::array();
    if (limit <= 0 || !items.is_array()) return out;
    struct Entry {
        size_t pos;
        int score;
        bool image;
    };
    // Only a listed count of zero or less hides an item. Without a map, an integer id or an entry
    // for that id, the item counts as available.
    auto sold_out = [&](const json& item) {
        if (!available || !item.is_object()) return false;
        auto id = item.find("id");
        if (id == item.end() || !id->is_number_integer()) return false;
        auto it = available->find(id->get<int64_t>());
        return it != available->end() && it->second <= 0;
    };
    std::vector<Entry> pool;
    for (size_t i = 0; i < items.size(); ++i) {
        const json& item = items[i];
        if (sold_out(item)) continue;
        pool.push_back({i, guest_daypart_score(item, daypart),
                        item.is_object() && !text_member(item, "image_url").empty()});
    }
    // Everything was sold out, so the whole list returns to the pool rather than leaving the
    // storefront without a lead. An empty input stays empty.
    if (pool.empty()) {
        for (size_t i = 0; i < items.size(); ++i)
            pool.push_back({i, guest_daypart_score(items[i], daypart),
                            items[i].is_object() && !text_member(items[i], "image_url").empty()});
    }
    std::vector<Entry> ranked = pool;
    // Score first, then photo, then menu position; the position settles ties, so equal input
    // always gives the same order.
    std::stable_sort(ranked.begin(), ranked.end(), [](const Entry& a, const Entry& b) {
        if (a.score != b.score) return a.score > b.score;
        if (a.image != b.image) return a.image;
        return a.pos < b.pos;
    });
    const size_t want = static_cast<size_t>(limit);
    std::vector<size_t> chosen;
    auto is_chosen = [&](size_t pos) {
        return std::find(chosen.begin(), chosen.end(), pos) != chosen.end();
    };

    std::vector<Entry> relevant;
    for (const auto& e : ranked)
        if (e.score > 0) relevant.push_back(e);
    // No item suits the daypart, as with "all". If any item has a photo, only photographed ones
    // are taken, so two photos among ten items give two results even with a limit of 5.
    if (relevant.empty()) {
        const bool any_image =
            std::any_of(ranked.begin(), ranked.end(), [](const Entry& e) { return e.image; });
        for (const auto& e : ranked)
            if (chosen.size() < want && (e.image || !any_image)) chosen.push_back(e.pos);
    } else {
        // Up to three strong fits lead by score, with or without a photo. The remaining relevant
        // items then put photos before score: with a limit of 5 and three strong fits placed, a
        // photographed 220 precedes an unphotographed 450.
        for (const auto& e : relevant)
            if (e.score >= 400 && chosen.size() < std::min<size_t>(3, want))
                chosen.push_back(e.pos);
        std::vector<Entry> rest;
        for (const auto& e : relevant)
            if (!is_chosen(e.pos)) rest.push_back(e);
        std::stable_sort(rest.begin(), rest.end(), [](const Entry& a, const Entry& b) {
            if (a.image != b.image) return a.image;
            if (a.score != b.score) return a.score > b.score;
            return a.pos < b.pos;
        });
        for (const auto& e : rest)
            if (chosen.size() < want) chosen.push_back(e.pos);
        // Free places go to photographed items that do not suit the daypart. The ranked list still
        // holds those already picked, hence the duplicate check; unsuitable items without a photo
        // stay out and the result may be short.
        for (const auto& e : ranked)
            if (chosen.size() < want && e.image && !is_chosen(e.pos)) chosen.push_back(e.pos);
    }
    for (size_t pos : chosen)
        out.push_back(items[pos]);
    return out;
}

bool guest_location_routing_ready(storage::Db& c) {
    try {
        // COALESCE makes a NULL is_shared count as not shared. Zero stores and two stores both
        // fail the test, since neither names a single place for the orders.
        return c.scalar_i64(
                    "SELECT COUNT(*) FROM store WHERE active = 1 AND COALESCE(is_shared, 0) = 0")
                   .value_or(0) == 1;
    } catch (const std::exception&) {
        return false;  // unpublished rather than attributed to an arbitrary store
    }
}

bool guest_orders_accepting(const SettingsMap& settings, std::optional<Instant> at) {
    // A missing row does not pause orders; only a stored value that is not on does.
    if (auto it = settings.find("guest_accepting_orders");
        it != settings.end() && !storage::is_on(it->second))
        return false;
    const std::string open = util::trim(setting_or(settings, "guest_order_open_time", ""));
    const std::string close = util::trim(setting_or(settings, "guest_order_close_time", ""));
    // No hours means no daily limit. This returns before the clock is read, so an unknown zone
    // pauses orders only when hours are set.
    if (open.empty() && close.empty()) return true;
    if (open.empty() || close.empty()) return false;
    if (!valid_hhmm(open) || !valid_hhmm(close) || open == close) return false;
    LocalTime now;
    try {
        now = guest_local_now(settings, at);
    } catch (const SettingError&) {
        return false;  // orders pause until the zone is fixed
    }
    const auto m = minute_of_day(now).count();
    const int from = minutes_of(open), to = minutes_of(close);
    if (from < to) return from <= m && m < to;
    // The window crosses midnight, so either side of it is enough. For 22:00 to 02:00 the bounds
    // are 1320 and 120: 01:30 is 90 and is accepted, noon is 720 and is not, and 02:00 itself is
    // already closed.
    return m >= from || m < to;
}

json guest_settings(storage::Db& c, std::optional<Instant> at) {
    // Every key read below, also inside the helpers given this map, must be in this list; one left
    // out would look like a missing row and silently take its fallback.
    const SettingsMap s = storage::settings_of(
        c, {"guest_enabled", "guest_accepting_orders", "guest_order_open_time",
            "guest_order_close_time", "guest_delivery_enabled", "guest_delivery_origin_latitude",
            "guest_delivery_origin_longitude", "guest_delivery_radius_km",
            "guest_reservations_enabled", "shop_name", "shop_city", "shop_address", "shop_timezone",
            "shop_phone1", "shop_phone2", "cur_primary", "logo_etag"});
    const bool routing = guest_location_routing_ready(c);
    const bool configured = storage::is_on(setting_or(s, "guest_enabled", ""));

    std::optional<DeliveryCircle> circle;
    try {
        circle = normalize_guest_delivery_zone(setting_or(s, "guest_delivery_origin_latitude", ""),
                                               setting_or(s, "guest_delivery_origin_longitude", ""),
                                               setting_or(s, "guest_delivery_radius_km", ""));
    } catch (const SettingError&) {
        circle.reset();  // a broken stored circle simply means no delivery
    }

    bool tables = false;
    // Both tables must exist before the query names them, because a database error here is not
    // caught and would fail the whole record. Reservations need at least one active table in an
    // active area.
    if (storage::table_exists(c, "fnb_table") && storage::table_exists(c, "fnb_area")) {
        tables = c.scalar_i64(
                      "SELECT EXISTS(SELECT 1 FROM fnb_table t JOIN fnb_area a "
                      "ON a.id = t.area_id WHERE t.active = 1 AND a.active = 1)")
                     .value_or(0) != 0;
    }

    std::string phone = nonblank_or(s, "shop_phone1", "");
    if (phone.empty()) phone = nonblank_or(s, "shop_phone2", "");

    // The delivery_* names are read back by guest_delivery_location_in_zone, so rename them in
    // both places. When no moment is given, accepting_orders and daypart each read the system
    // clock for themselves.
    json out = {
        {"enabled", configured && routing},
        {"configured_enabled", configured},
        {"location_routing_ready", routing},
        {"accepting_orders", guest_orders_accepting(s, at)},
        {"order_open_time", setting_or(s, "guest_order_open_time", "")},
        {"order_close_time", setting_or(s, "guest_order_close_time", "")},
        {"delivery_enabled", circle && storage::is_on(setting_or(s, "guest_delivery_enabled", ""))},
        {"delivery_configured", circle.has_value()},
        {"delivery_origin_latitude", circle ? json(circle->latitude) : json(nullptr)},
        {"delivery_origin_longitude", circle ? json(circle->longitude) : json(nullptr)},
        {"delivery_radius_km", circle ? json(circle->radius_km) : json(nullptr)},
        {"reservations_enabled",
         tables && storage::is_on(setting_or(s, "guest_reservations_enabled", ""))},
        {"shop_name", nonblank_or(s, "shop_name", kDefaultShopName)},
        {"shop_city", setting_or(s, "shop_city", "")},
        {"shop_address", setting_or(s, "shop_address", "")},
        {"shop_timezone", nonblank_or(s, "shop_timezone", util::kDefaultShopZone)},
        {"daypart", guest_daypart(s, at)},
        {"shop_phone", phone},
        {"currency", nonblank_or(s, "cur_primary", "TMT")},
        {"logo_etag", setting_or(s, "logo_etag", "")},
    };
    return out;
}

std::optional<DeliveryCircle> normalize_guest_delivery_zone(const json& latitude,
                                                            const json& longitude,
                                                            const json& radius_km) {
    const std::string lat = zone_text(latitude), lon = zone_text(longitude),
                      rad = zone_text(radius_km);
    if (lat.empty() && lon.empty() && rad.empty()) return std::nullopt;
    if (lat.empty() || lon.empty() || rad.empty())
        throw SettingError("delivery zone requires latitude, longitude and radius");
    const auto la = util::parse_number(lat), lo = util::parse_number(lon),
               ra = util::parse_number(rad);
    // The parse results are tested first because the later comparisons dereference them. Ranges
    // apply to the values before rounding: a radius of 0.0999 is refused although it would round
    // to 0.1.
    if (!la || !lo || !ra || std::abs(*la) > kMaxMapLatitude || std::abs(*lo) > 180.0 ||
        *ra < kMinDeliveryRadiusKm || *ra > kMaxDeliveryRadiusKm)
        throw SettingError("invalid delivery zone");
    return DeliveryCircle{round_to(*la, 1e6), round_to(*lo, 1e6), round_to(*ra, 1e3)};
}

// is_number is false for booleans and text, so "37.9" in quotes is refused. The finite test is
// needed besides the range, as NaN compares false with any bound.
double guest_coordinate(const json& value, bool latitude) {
    if (!value.is_number()) throw SettingError("invalid delivery coordinate");
    const double v = value.get<double>();
    if (!std::isfinite(v) || std::abs(v) > (latitude ? 90.0 : 180.0))
        throw SettingError("invalid delivery coordinate");
    return round_to(v, 1e6);
}

// The factor is twice an Earth radius of 6371.0088 km, so one degree of latitude comes to about
// 111.195 km. The cap at 1.0 guards nearly opposite points, where rounding could push the root
// above 1 and asin would return NaN.
double guest_distance_km(double lat1, double lon1, double lat2, double lon2) {
    constexpr double kRad = 3.14159265358979323846 / 180.0;
    const double p1 = lat1 * kRad, p2 = lat2 * kRad;
    const double dp = (lat2 - lat1) * kRad, dl = (lon2 - lon1) * kRad;
    const double h =
        std::pow(std::sin(dp / 2), 2) + std::cos(p1) * std::cos(p2) * std::pow(std::sin(dl / 2), 2);
    return 12742.0176 * std::asin(std::min(1.0, std::sqrt(h)));
}

// Takes the record built by guest_settings, where null members mean no circle. Only the circle is
// tested; delivery_enabled is not consulted here.
bool guest_delivery_location_in_zone(const json& settings, double latitude, double longitude) {
    if (!settings.is_object()) return false;
    auto member = [&](const char* name) {
        auto it = settings.find(name);
        return it == settings.end() ? json(nullptr) : *it;
    };
    std::optional<DeliveryCircle> circle;
    try {
        circle = normalize_guest_delivery_zone(member("delivery_origin_latitude"),
                                               member("delivery_origin_longitude"),
                                               member("delivery_radius_km"));
    } catch (const SettingError&) {
        return false;
    }
    if (!circle) return false;
    // With a radius of 5 km, a point at 5.0009 km is inside and one at 5.002 km is outside.
    return guest_distance_km(circle->latitude, circle->longitude, latitude, longitude) <=
           circle->radius_km + kEdgeToleranceKm;
}

// One character outside the set rejects the whole key; nothing is stripped or repaired beyond the
// outer spaces.
std::string google_maps_browser_key(std::string_view configured) {
    const std::string key = util::trim(configured);
    if (key.size() < 20 || key.size() > 100) return "";
    for (char ch : key) {
        const bool ok = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') ||
                        (ch >= '0' && ch <= '9') || ch == '_' || ch == '-';
        if (!ok) return "";
    }
    return key;
}

}  // namespace qm::storefront
