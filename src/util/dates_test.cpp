// The shop's calendar: local dates in IANA zones, the shop's today and stored dates that
// carry a time part.
#include "util/dates.h"

#include <date/date.h>
#include <gtest/gtest.h>

#include "storage/connection.h"
#include "testing.h"

using namespace qm;

namespace {

std::chrono::sys_seconds utc(int y, unsigned m, unsigned d, int hh, int mm) {
    return date::sys_days{date::year{y} / m / d} + std::chrono::hours{hh} +
           std::chrono::minutes{mm};
}

}  // namespace

TEST(Dates, LocalDateFollowsTheZone) {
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
    for (const char* z :
         {"", "asia/ashgabat ", "Mars/Olympus_Mons", "Asia/", "../zoneinfo/UTC", "+05:00"})
        EXPECT_FALSE(util::valid_zone(z)) << z;
}

TEST(Dates, StoredDatesWithATimePart) {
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
            ASSERT_TRUE(d) << c.text;
            EXPECT_EQ(d->iso(), c.day) << c.text;
        } else {
            EXPECT_FALSE(d) << c.text;
        }
    }
}

TEST(Dates, ShopTodayUsesTheShopZone) {
    test::TempDir dir;
    auto c = storage::connect(dir.file("shop.db"));
    // No settings table at all: the default zone.
    EXPECT_EQ(util::shop_zone(c), "Asia/Ashgabat");
    c.exec("CREATE TABLE app_setting(key TEXT PRIMARY KEY, value TEXT NOT NULL)");
    struct Case {
        const char* stored;
        const char* zone;
    } cases[] = {
        {"Pacific/Kiritimati", "Pacific/Kiritimati"},
        {"  Pacific/Pago_Pago ", "Pacific/Pago_Pago"},
        {"Nowhere/Land", "Asia/Ashgabat"},
        {"", "Asia/Ashgabat"},
    };
    for (const auto& k : cases) {
        c.run("INSERT OR REPLACE INTO app_setting(key, value) VALUES('shop_timezone', ?)",
              k.stored);
        EXPECT_EQ(util::shop_zone(c), k.zone) << k.stored;
        // Today as seen in that zone, read around the call so midnight cannot make it flaky.
        auto now = [] {
            return std::chrono::time_point_cast<std::chrono::seconds>(
                std::chrono::system_clock::now());
        };
        auto before = util::local_date(k.zone, now());
        auto today = util::shop_today(c);
        auto after = util::local_date(k.zone, now());
        EXPECT_TRUE(today == before || today == after) << k.stored << " " << today.iso();
    }
    // +14 and -11 are 25 hours apart: never the same calendar day.
    c.run("UPDATE app_setting SET value='Pacific/Kiritimati' WHERE key='shop_timezone'");
    auto east = util::shop_today(c);
    c.run("UPDATE app_setting SET value='Pacific/Pago_Pago' WHERE key='shop_timezone'");
    auto west = util::shop_today(c);
    EXPECT_GT(east.iso(), west.iso());
}
