/*
 * Reads report parameters from the query and works out the default days and the display currency.
 * Each reader trims the value and lets a blank one mean the default or no filter; a bad one throws
 * HttpError, which ends the page's handler. The default days are counted from the shop's own
 * today, in one SQLite query.
 */
#include "reports/report_input.h"

#include <algorithm>

#include "access/stores.h"
#include "app/context.h"
#include "money/currency.h"
#include "storage/settings.h"
#include "util/errors.h"
#include "util/money.h"
#include "util/strict.h"
#include "util/text.h"

namespace qm::reports {

namespace {

constexpr size_t kTextFilterChars = 200;

}  // namespace

std::string date_param(const app::Ctx& ctx, const char* name, const std::string& fallback) {
    const std::string raw = util::trim(ctx.query.get_or(name, ""));
    if (raw.empty()) return fallback;
    // The length test turns away a day with a time behind it, such as 2026-01-01T10:00.
    if (raw.size() > 10 || !util::parse_iso_date(raw))
        throw HttpError(400, std::string(name) + " must be a date (YYYY-MM-DD)");
    return raw;
}

Period period_param(const app::Ctx& ctx, const std::string& default_start,
                    const std::string& default_end) {
    Period p{date_param(ctx, "start", default_start), date_param(ctx, "end", default_end)};
    // Text order is date order for this form. Defaults count too: a start of 2099-01-01 with a
    // blank end that defaults to today is refused.
    if (p.end < p.start) throw HttpError(400, "end must not be before start");
    return p;
}

int64_t bounded_param(const app::Ctx& ctx, const char* name, int64_t fallback, int64_t lo,
                      int64_t hi) {
    const std::string raw = util::trim(ctx.query.get_or(name, ""));
    if (raw.empty()) return fallback;
    const auto v = util::parse_int(raw);
    if (!v) throw HttpError(400, std::string(name) + " must be a whole number");
    return std::clamp(*v, lo, hi);
}

std::string text_param(const app::Ctx& ctx, const char* name) {
    const std::string raw = util::trim(ctx.query.get_or(name, ""));
    if (!util::valid_utf8(raw)) throw HttpError(400, std::string(name) + " must be text");
    return util::utf8_prefix(raw, kTextFilterChars);
}

// Left to SQLite, 2024-02-29 less a year would become 2023-03-01; the CASE makes it 2023-02-28.
Days report_days(storage::Db& c) {
    Days d;
    d.today = storage::shop_today(c).iso();
    auto st = c.prepare(
        "SELECT date(?1, 'start of month'), date(?1, '-30 days'), "
        // One year back is the same day a year earlier, 28 February for a 29th.
        "CASE WHEN substr(?1, 6) = '02-29' THEN printf('%04d-02-28', substr(?1, 1, 4) - 1) "
        "ELSE date(?1, '-1 year') END");
    st.bind(1, d.today);
    st.step();
    d.month_start = st.text(0);
    d.days_back_30 = st.text(1);
    d.year_back = st.text(2);
    return d;
}

std::string Shown::fmt(double base) const {
    return util::fmt_money(of(base));
}

Shown shown_currency(const app::Ctx& ctx, storage::Db& c, std::string_view date) {
    Shown s;
    const auto cfg = money::currency_config(c);
    s.code = cfg.primary;
    // A session without a choice counts as USD, so the secondary currency is the default view when
    // the shop has one.
    if (ctx.session.value("display_ccy", std::string("USD")) == "USD" && cfg.secondary) {
        const double rate = money::secondary_rate(c, date);
        s.secondary = true;
        // A rate of zero or less becomes 1, so dividing by it stays defined; at 20 an amount of
        // 240 shows as 12.
        s.rate = rate > 0 ? rate : 1.0;
        s.code = *cfg.secondary;
    }
    return s;
}

std::optional<int64_t> store_param(const app::Ctx& ctx, storage::Db& c) {
    const std::string raw = util::trim(ctx.query.get_or("store", ""));
    if (raw.empty()) return std::nullopt;
    const auto id = util::parse_int(raw);
    if (!id || *id < 0) throw HttpError(400, "store must be the number of a store");
    // Zero is settled before the lookup, which would otherwise search for a store numbered 0.
    if (*id == 0) return std::nullopt;
    if (!access::find_store(c, *id)) throw HttpError(404, "No such store");
    return id;
}

}  // namespace qm::reports
