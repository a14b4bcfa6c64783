// The shop's currencies and exchange rates.
//
// The books are kept in one base currency (`cur_primary`); every `_tmt` column holds it,
// whatever the code. A shop may add one secondary currency (`cur_secondary`): each amount
// is then also frozen in it at the rate in force on its document date, so history never
// moves when a new rate is entered. Rates are typed by hand into `fx_rate` with the day
// they take effect; nothing fetches them.
//
// Thread-safety: plain functions over the connection they are given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/db.h"

namespace qm::money {

struct CurrencyConfig {
    std::string primary;                   // "TMT" when the setting is absent
    std::optional<std::string> secondary;  // none when empty or equal to the primary
};

// The configured codes. Database errors propagate.
CurrencyConfig currency_config(storage::Db& c);

// Base-currency units for one unit of the secondary currency on `date` (the shop's today
// when omitted): 1.0 without a secondary currency; else the rate of the latest
// `effective_from` on or before the date (ties: the highest id); 1.0 when there is none.
// The stored value is returned as it is, so a legacy row of 0 gives 0; posting treats that
// as 1. `date` is "YYYY-MM-DD", optionally with a time part; anything else is a bug of the
// caller (std::invalid_argument): dates are checked where they enter the system.
double secondary_rate(storage::Db& c, std::optional<std::string_view> date = std::nullopt);

// Page functions: they never fail, for the page chrome must render even on a database
// that cannot be read.
std::string cur_primary(storage::Db& c);                   // "USD" when unreadable
std::optional<std::string> cur_secondary(storage::Db& c);  // none when unreadable
// The code to print for a display token: the secondary code for "USD" when a secondary
// currency exists, otherwise the primary code ("USD" when unreadable).
std::string cur_label(storage::Db& c, std::string_view token);
// The secondary rate for the shop's today; 20.0 when unreadable.
double fx_now(storage::Db& c);

// ---- the rate table and the secondary currency (the /fx pages) ----------------------

struct RateRow {
    int64_t id = 0;
    std::string effective_from;
    std::string currency;
    double tmt_per_unit = 0;
    std::optional<std::string> source;
};
// Every rate, newest effective date first, then by currency.
std::vector<RateRow> list_rates(storage::Db& c);

// The range of a rate. Anything outside is a typing mistake, not an exchange rate; a rate
// of 1e308 would overflow amounts converted with it and part documents from their ledger.
inline constexpr double kMinRate = 1e-6;
inline constexpr double kMaxRate = 1e6;
inline constexpr const char* kRateOutOfRange = "rate must be between 0.000001 and 1000000";
bool rate_in_range(double rate);

// A typed rate: a finite number above 0, else nullopt.
std::optional<double> parse_rate(std::string_view raw);
// A typed effective date: trimmed, then exactly "YYYY-MM-DD" naming a real day; 400
// "effective_from must be YYYY-MM-DD" otherwise.
std::string parse_effective_from(std::string_view raw);

// Upserts the rate of (`effective_from`, `currency` trimmed and upper-cased, blank meaning
// "USD") and writes its audit row, in the caller's transaction. A rate that is not a
// finite number above 0 is refused with 400 "rate must be positive", one outside the range
// above with 400 kRateOutOfRange; a malformed date
// with 400. A blank source is stored as null; an existing row gets the new rate and source.
void save_rate_in_tx(storage::Db& c, std::optional<int64_t> user_id,
                     std::string_view effective_from, std::string_view currency, double rate,
                     std::string_view source);

// A typed secondary-currency code: trimmed, upper-cased, cut to 8 characters.
std::string normalize_secondary_code(std::string_view raw);

// Turns the secondary currency on in the caller's transaction: upserts its rate on the
// date (source "second currency"; an existing row only gets the new rate), sets
// `cur_secondary` and writes the audit row. Returns false and writes nothing when the
// normalised code is empty, equals the primary, or the rate is outside the range above.
// A malformed date is refused with 400.
bool enable_secondary_in_tx(storage::Db& c, std::optional<int64_t> user_id, std::string_view code,
                            double rate, std::string_view effective_from);

// Turns the secondary currency off; the rates stay, so turning it on again restores the
// history. The ledger is not touched.
void disable_secondary_in_tx(storage::Db& c, std::optional<int64_t> user_id);

}  // namespace qm::money
