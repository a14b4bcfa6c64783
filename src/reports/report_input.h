// What a report page reads from its query string, checked the one way every report checks
// it: a date is a real "YYYY-MM-DD" day or blank (then the page's default), a period never
// ends before it starts, a count is a whole number held within the page's bounds, and a
// text filter is cut to a length a person would type. Anything else answers 400 with a
// sentence saying which parameter is wrong, before any figure is read.
//
// And how a page shows its amounts: in the user's display currency (the session's
// `display_ccy`: "USD" for the secondary currency when the shop has one, else the base).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "storage/db.h"

namespace qm::app {
struct Ctx;
}

namespace qm::reports {

// The query parameter `name`: blank is `fallback`; anything but a real day is refused.
std::string date_param(const app::Ctx& ctx, const char* name, const std::string& fallback);

struct Period {
    std::string start, end;
};
// `start` and `end` with their defaults; an end before the start is refused.
Period period_param(const app::Ctx& ctx, const std::string& default_start,
                    const std::string& default_end);

// A whole number: blank is `fallback`; a value outside [lo, hi] is held to the nearer bound;
// anything that is not a whole number is refused.
int64_t bounded_param(const app::Ctx& ctx, const char* name, int64_t fallback, int64_t lo,
                      int64_t hi);

// The query's `store`: blank or 0 is every store; otherwise a branch that exists (404).
std::optional<int64_t> store_param(const app::Ctx& ctx, storage::Db& c);
// A text filter, trimmed and cut to 200 characters (what no filter needs more of).
std::string text_param(const app::Ctx& ctx, const char* name);

// The shop's today and the days relative to it the defaults use.
struct Days {
    std::string today, month_start, days_back_30, year_back;
};
Days report_days(storage::Db& c);

// The currency a page shows its amounts in, at the rate of one date.
struct Shown {
    bool secondary = false;  // amounts divided by `rate`
    double rate = 1.0;
    std::string code;
    double of(double base) const { return secondary ? base / rate : base; }
    std::string fmt(double base) const;
};
Shown shown_currency(const app::Ctx& ctx, storage::Db& c, std::string_view date);

}  // namespace qm::reports
