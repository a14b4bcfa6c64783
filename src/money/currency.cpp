/*
 * Reads the shop's currency codes from the settings and its rates from fx_rate, and writes both.
 * currency_config is the base of the lookups: secondary_rate asks it which currency to look up,
 * and the page functions wrap the two and turn a DbError into a fixed answer. The writers that
 * take a rate check their input before the first statement, then change rows and add an audit row.
 * They open no transaction, so the caller's must hold these steps together.
 */
#include "money/currency.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

#include "storage/connection.h"
#include "storage/settings.h"
#include "util/dates.h"
#include "util/errors.h"
#include "util/numbers.h"
#include "util/strict.h"
#include "util/text.h"

namespace qm::money {

using storage::Db;

namespace {

// Weaker than rate_in_range: 1e308 passes here and fails there, which is how saving tells the two
// mistakes apart.
bool positive_rate(double rate) {
    return std::isfinite(rate) && rate > 0;
}

}  // namespace

bool rate_in_range(double rate) {
    return std::isfinite(rate) && rate >= kMinRate && rate <= kMaxRate;
}

CurrencyConfig currency_config(Db& c) {
    CurrencyConfig cfg{"TMT", std::nullopt};
    std::string secondary;
    for (const auto& [key, raw] : storage::settings_of(c, {"cur_primary", "cur_secondary"})) {
        std::string value = util::trim(raw);
        if (key == "cur_primary") {
            if (!value.empty()) cfg.primary = value;
        } else {
            // Held back until the loop ends, since the comparison below needs the final primary
            // whichever key comes first.
            secondary = value;
        }
    }
    if (!secondary.empty() && secondary != cfg.primary) cfg.secondary = secondary;
    return cfg;
}

double secondary_rate(Db& c, std::optional<std::string_view> date) {
    std::optional<util::Date> day;
    if (date) {
        // Parsed before the configuration is read, so a bad date throws even in a shop without a
        // secondary currency.
        day = util::parse_day_prefix(*date);
        if (!day)
            throw std::invalid_argument("secondary_rate: not a date: '" + std::string(*date) + "'");
    }
    auto cfg = currency_config(c);
    if (!cfg.secondary) return 1.0;
    if (!day) day = storage::shop_today(c);
    // Dates are stored as YYYY-MM-DD, so comparing them as text compares days.
    auto st = c.prepare(
        "SELECT tmt_per_unit FROM fx_rate WHERE currency = ? AND effective_from <= ? "
        "ORDER BY effective_from DESC, id DESC LIMIT 1");
    st.bind_all(*cfg.secondary, day->iso());
    if (!st.step() || st.is_null(0)) return 1.0;
    return st.f64(0);
}

std::string cur_primary(Db& c) {
    try {
        return currency_config(c).primary;
    } catch (const storage::DbError&) {
        return "USD";
    }
}

std::optional<std::string> cur_secondary(Db& c) {
    try {
        return currency_config(c).secondary;
    } catch (const storage::DbError&) {
        return std::nullopt;
    }
}

std::string cur_label(Db& c, std::string_view token) {
    try {
        auto cfg = currency_config(c);
        // Only the exact token USD asks for the secondary code; with EUR as secondary it prints
        // EUR.
        if (token == "USD" && cfg.secondary) return *cfg.secondary;
        return cfg.primary;
    } catch (const storage::DbError&) {
        return "USD";
    }
}

double fx_now(Db& c) {
    try {
        return secondary_rate(c);
    } catch (const storage::DbError&) {
        return 20.0;
    }
}

std::vector<RateRow> list_rates(Db& c) {
    std::vector<RateRow> rows;
    auto st = c.prepare(
        "SELECT id, effective_from, currency, tmt_per_unit, source FROM fx_rate "
        "ORDER BY effective_from DESC, currency");
    while (st.step())
        rows.push_back({st.i64(0), st.text(1), st.text(2), st.f64(3), st.opt_text(4)});
    return rows;
}

std::optional<double> parse_rate(std::string_view raw) {
    auto v = util::parse_number(raw);
    if (!v || !positive_rate(*v)) return std::nullopt;
    return v;
}

std::string parse_effective_from(std::string_view raw) {
    auto d = util::parse_iso_date(util::trim(raw));
    if (!d) throw HttpError(400, "effective_from must be YYYY-MM-DD");
    return d->iso();
}

void save_rate_in_tx(Db& c, std::optional<int64_t> user_id, std::string_view effective_from,
                     std::string_view currency, double rate, std::string_view source) {
    // Goes first so that 0, -1 and NaN get this message and not the one about the range.
    if (!positive_rate(rate)) throw HttpError(400, "rate must be positive");
    if (!rate_in_range(rate)) throw HttpError(400, kRateOutOfRange);
    const std::string day = parse_effective_from(effective_from);
    std::string code = util::to_upper_ascii(util::trim(currency));
    if (code.empty()) code = "USD";
    const std::string src = util::trim(source);
    c.run(
        "INSERT INTO fx_rate(effective_from, currency, tmt_per_unit, source) VALUES(?, ?, ?, ?) "
        "ON CONFLICT(effective_from, currency) DO UPDATE SET "
        "tmt_per_unit = excluded.tmt_per_unit, source = excluded.source",
        day, code, rate, src.empty() ? std::nullopt : std::optional<std::string>(src));
    // The note keeps the currency as it was passed in, while the row holds the normalised code.
    storage::write_audit(c, user_id, "fx_save", "fx_rate", 0,
                         std::string(currency) + " " + util::fmt_exact(rate) + " " + day);
}

std::string normalize_secondary_code(std::string_view raw) {
    // Trimming comes before the cut, so leading blanks do not use up the 8 characters.
    return util::utf8_prefix(util::to_upper_ascii(util::trim(raw)), 8);
}

bool enable_secondary_in_tx(Db& c, std::optional<int64_t> user_id, std::string_view code,
                            double rate, std::string_view effective_from) {
    const std::string ccy = normalize_secondary_code(code);
    if (ccy.empty() || !rate_in_range(rate)) return false;
    // currency_config only trims the primary, so it is upper-cased here to meet the normalised
    // code on equal terms.
    if (ccy == util::to_upper_ascii(currency_config(c).primary)) return false;
    const std::string day = parse_effective_from(effective_from);
    c.run(
        "INSERT INTO fx_rate(effective_from, currency, tmt_per_unit, source) "
        "VALUES(?, ?, ?, 'second currency') "
        "ON CONFLICT(effective_from, currency) DO UPDATE SET tmt_per_unit = excluded.tmt_per_unit",
        day, ccy, rate);
    storage::set_setting(c, "cur_secondary", ccy);
    storage::write_audit(c, user_id, "currency_secondary_on", "app_setting", 0,
                         ccy + " @ " + util::fmt_exact(rate));
    return true;
}

void disable_secondary_in_tx(Db& c, std::optional<int64_t> user_id) {
    // Read before the setting is cleared; afterwards the audit note would have no code to name.
    auto was = currency_config(c).secondary;
    // currency_config takes an empty value for no secondary currency.
    storage::set_setting(c, "cur_secondary", "");
    storage::write_audit(c, user_id, "currency_secondary_off", "app_setting", 0, was.value_or(""));
}

}  // namespace qm::money
