/*
 * Reads and writes the rows of app_setting over the caller's connection and keeps no state of its
 * own, so a call takes part in whatever transaction is open there. The typed getters start from
 * get_setting() and turn its text into a number or a flag, giving the fallback when that fails.
 * shop_today() builds on shop_zone(), which reads the stored zone and settles for the default.
 */
#include "storage/settings.h"

#include <chrono>

#include "storage/db.h"
#include "util/dates.h"
#include "util/text.h"

namespace qm::storage {

std::optional<std::string> get_setting(Db& c, std::string_view key) {
    return c.scalar_text("SELECT value FROM app_setting WHERE key = ?", key);
}

std::string setting_text(Db& c, std::string_view key, std::string_view fallback) {
    auto v = get_setting(c, key);
    return v ? std::move(*v) : std::string(fallback);
}

// A missing row and text that parse_int() rejects end alike: with fallback 7, "1.5" gives 7.
int64_t setting_int(Db& c, std::string_view key, int64_t fallback) {
    auto v = get_setting(c, key);
    if (!v) return fallback;
    return util::parse_int(*v).value_or(fallback);
}

// Stricter than is_on(): "yes" is neither "1" nor "0", so it yields the fallback here and true
// there.
bool setting_flag(Db& c, std::string_view key, bool fallback) {
    auto v = get_setting(c, key);
    if (!v) return fallback;
    const std::string t = util::trim(*v);
    if (t == "1") return true;
    if (t == "0") return false;
    return fallback;
}

bool has_setting(Db& c, std::string_view key) {
    return c.scalar_i64("SELECT 1 FROM app_setting WHERE key = ?", key).has_value();
}

std::map<std::string, std::string> settings_of(Db& c,
                                               std::initializer_list<std::string_view> keys) {
    // One key at a time through one kept statement: "key IN (?,?,?)" builds a temporary
    // table for the list on every run, which costs more than the lookups themselves.
    std::map<std::string, std::string> out;
    for (auto k : keys) {
        auto st = c.prepare("SELECT value FROM app_setting WHERE key=?");
        st.bind(1, k);
        // A key without a row gets no entry, so callers can tell it from an empty value.
        if (st.step()) out[std::string(k)] = st.text(0);
    }
    return out;
}

std::map<std::string, std::string> all_settings(Db& c) {
    std::map<std::string, std::string> out;
    auto st = c.prepare("SELECT key, value FROM app_setting");
    while (st.step())
        out[st.text(0)] = st.text(1);
    return out;
}

void set_setting(Db& c, std::string_view key, std::string_view value) {
    // The ON CONFLICT clause needs a unique or primary key on key; SQLite rejects the statement
    // without one.
    c.run(
        "INSERT INTO app_setting(key, value) VALUES(?, ?) "
        "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
        key, value);
}

bool set_setting_default(Db& c, std::string_view key, std::string_view value) {
    // An ignored insert changes no row, so an existing value, even an empty one, gives false.
    return c.run("INSERT OR IGNORE INTO app_setting(key, value) VALUES(?, ?)", key, value) > 0;
}

void delete_setting(Db& c, std::string_view key) {
    c.run("DELETE FROM app_setting WHERE key = ?", key);
}

std::string shop_zone(Db& c) {
    try {
        std::string zone = util::trim(setting_text(c, kShopZoneKey));
        // A missing row reads as empty text, which is no valid zone, and so ends at the default
        // below.
        if (util::valid_zone(zone)) return zone;
    } catch (const DbError&) {
        // a database without settings yet: the shop keeps the default zone
    }
    return std::string(util::kDefaultShopZone);
}

util::Date shop_today(Db& c) {
    auto now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    return util::local_date(shop_zone(c), now);
}

std::optional<std::string> normalize_shop_zone(std::string_view raw) {
    std::string zone = util::trim(raw);
    // Tested before valid_zone(), which would refuse blank text.
    if (zone.empty()) return std::string(util::kDefaultShopZone);
    if (!util::valid_zone(zone)) return std::nullopt;
    return zone;
}

bool is_on(std::string_view raw) {
    const std::string v = util::to_lower_ascii(util::trim(raw));
    return v == "1" || v == "true" || v == "on" || v == "yes" || v == "y";
}

}  // namespace qm::storage
