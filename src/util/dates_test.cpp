// Local dates in IANA zones and stored dates that carry a time part.
#include "util/dates.h"

#include <date/date.h>
#include <gtest/gtest.h>

using namespace qm;

namespace {

// Builds the instant from UTC parts, so the expected days below do not depend on the zone of the
// machine running the tests.
std::chrono::sys_seconds utc(int y, unsigned m, unsigned d, int hh, int mm) {
    return date::sys_days{date::year{y} / m / d} + std::chrono::hours{hh} +
           std::chrono::minutes{mm};
}

}  // namespace

TEST(Dates, LocalDateFollowsTheZone) {
    // Instants sit close to local midnight, where a wrong offset changes the day. The last two
    // rows pin the fallback to the minute: at +05, 18:59 UTC is 23:59 on 1 March and 19:00 UTC is
    // 00:00 on 2 March.
    struct Case {
        const char* zone;
        std::chrono::sys_seconds at;
        const char* day;
    } cases[] = {
        {"Asia/Ashgabat", utc(2024, 3, 1, 21, 30), "2024-03-02"},   // +05: already tomorrow
        {"Europe/Moscow", utc(2024, 3, 1, 21, 30), "2024-03-02"},   // 00:30 MSK
        {"Europe/Moscow", utc(2024, 3, 1, 20, 59), "2024-03-01"},   // 23:59 MSK
        {"America/New_York", utc(2024, 3, 2, 3, 0), "2024-03-01"},  // 22:00 the day before
        {"UTC", utc(2024, 12, 31, 23, 59), "2024-12-31"},
        {"Pacific/Kiritimati", utc(2024, 12, 31, 10, 0), "2025-01-01"},  // +14
        {"Europe/Moscow", utc(2010, 6, 30, 20, 30), "2010-07-01"},       // +04 in those years
        // Unknown or empty zones count as the shop's default zone.
        {"Mars/Olympus_Mons", utc(2024, 3, 1, 21, 30), "2024-03-02"},
        {"", utc(2024, 3, 1, 18, 59), "2024-03-01"},
        {"../../etc/passwd", utc(2024, 3, 1, 19, 0), "2024-03-02"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(util::local_date(c.zone, c.at).iso(), c.day) << c.zone;
}

TEST(Dates, ValidZoneNames) {
    for (const char* z :
         {"Asia/Ashgabat", "Europe/Moscow", "UTC", "America/Argentina/Buenos_Aires"})
        EXPECT_TRUE(util::valid_zone(z)) << z;
    // Near misses must fail too: a trailing blank, an area without a city, a relative path and a
    // bare offset are not zone names.
    for (const char* z :
         {"", "asia/ashgabat ", "Mars/Olympus_Mons", "Asia/", "../zoneinfo/UTC", "+05:00"})
        EXPECT_FALSE(util::valid_zone(z)) << z;
}

TEST(Dates, StoredDatesWithATimePart) {
    // Refusals come from two places: "2026-03-31x" and " 2026-03-31" have a wrong character at
    // index 10, while "2026-02-30" and "31.03.2026" are refused by the date parser.
    struct Case {
        const char* text;
        const char* day;  // nullptr: refused
    } cases[] = {
        {"2026-03-31", "2026-03-31"},
        {"2026-03-31T10:00", "2026-03-31"},
        {"2026-03-31 10:00:00", "2026-03-31"},
        {"2024-02-29", "2024-02-29"},
        {"2026-3-5", nullptr},
        {"2026-03-5", nullptr},
        {"2026-02-30", nullptr},
        {"2026-03-31x", nullptr},
        {"2026-03-3", nullptr},
        {"31.03.2026", nullptr},
        {" 2026-03-31", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        auto d = util::parse_day_prefix(c.text);
        if (c.day) {
            // ASSERT rather than EXPECT, since the next line dereferences d and must not run on an
            // empty optional.
            ASSERT_TRUE(d) << c.text;
            EXPECT_EQ(d->iso(), c.day) << c.text;
        } else {
            EXPECT_FALSE(d) << c.text;
        }
    }
}
