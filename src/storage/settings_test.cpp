// The shop's settings: typed reads with their fallbacks, writes, and the shop's zone and
// today.
#include "storage/settings.h"

#include <gtest/gtest.h>

#include "storage/connection.h"
#include "testing.h"
#include "util/dates.h"

using namespace qm;

namespace {

// Gives each test a fresh database holding only app_setting. Members are built in order and
// destroyed in reverse, so dir exists before c opens a file in it, and c is closed before dir
// goes.
class Settings : public ::testing::Test {
  protected:
    void SetUp() override {
        // The primary key matters: set_setting() and set_setting_default() depend on a clash of
        // keys to replace or keep a row.
        c.exec("CREATE TABLE app_setting(key TEXT PRIMARY KEY, value TEXT NOT NULL)");
    }
    test::TempDir dir;
    storage::Db c = storage::connect(dir.file("shop.db"));
};

}  // namespace

TEST_F(Settings, TypedReadsFallBackOnMissingOrMalformedValues) {
    // "15" is a number but no flag, so it reads as 15 and the fallback true; "0" is both, 0 and
    // false. The last value is beyond int64_t and gives the fallback 7 instead of a clipped
    // number.
    struct Case {
        const char* stored;  // nullptr: no row
        int64_t as_int;      // with fallback 7
        bool as_flag;        // with fallback true
    } cases[] = {
        {nullptr, 7, true}, {"15", 15, true}, {" 15 ", 15, true}, {"-3", -3, true},
        {"", 7, true},      {"1.5", 7, true}, {"15d", 7, true},   {"0", 0, false},
        {" 0", 0, false},   {"1", 1, true},   {"yes", 7, true},   {"99999999999999999999", 7, true},
    };
    for (const auto& k : cases) {
        // Clears the previous case's row, so a case with no stored value starts from an absent row
        // wherever it stands in the table.
        storage::delete_setting(c, "k");
        if (k.stored) storage::set_setting(c, "k", k.stored);
        const char* shown = k.stored ? k.stored : "(none)";
        EXPECT_EQ(storage::setting_int(c, "k", 7), k.as_int) << shown;
        EXPECT_EQ(storage::setting_flag(c, "k", true), k.as_flag) << shown;
        EXPECT_EQ(storage::has_setting(c, "k"), k.stored != nullptr) << shown;
        // Empty text is a stored value: the "" case expects "" here and not "dflt", though as a
        // number it falls back.
        EXPECT_EQ(storage::setting_text(c, "k", "dflt"), k.stored ? k.stored : "dflt") << shown;
    }
    // A "0"-or-"1" flag that is neither keeps the caller's default either way.
    storage::set_setting(c, "k", "on");
    EXPECT_FALSE(storage::setting_flag(c, "k", false));
}

TEST_F(Settings, WritesReplaceOrKeepAndReadsTakeOnlyTheNamedKeys) {
    storage::set_setting(c, "a", "1");
    storage::set_setting(c, "a", "2");
    EXPECT_EQ(storage::get_setting(c, "a"), "2");
    EXPECT_FALSE(storage::set_setting_default(c, "a", "3"));
    EXPECT_TRUE(storage::set_setting_default(c, "b", "x"));
    EXPECT_EQ(storage::get_setting(c, "a"), "2");
    storage::set_setting(c, "c", "");
    auto some = storage::settings_of(c, {"a", "c", "missing"});
    // "b" is stored but not asked for, "missing" is asked for but not stored; neither appears,
    // while the empty "c" does.
    EXPECT_EQ(some, (std::map<std::string, std::string>{{"a", "2"}, {"c", ""}}));
    EXPECT_EQ(storage::all_settings(c).size(), 3u);
    storage::delete_setting(c, "a");
    EXPECT_EQ(storage::get_setting(c, "a"), std::nullopt);
}

TEST(ShopCalendar, TodayUsesTheShopZone) {
    test::TempDir dir;
    auto c = storage::connect(dir.file("shop.db"));
    // No settings table at all: the default zone.
    EXPECT_EQ(storage::shop_zone(c), "Asia/Ashgabat");
    // The same connection goes on working after the failed read above, which shop_zone() caught.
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
        storage::set_setting(c, "shop_timezone", k.stored);
        EXPECT_EQ(storage::shop_zone(c), k.zone) << k.stored;
        // Today as seen in that zone, read around the call so midnight cannot make it flaky.
        auto now = [] {
            return std::chrono::time_point_cast<std::chrono::seconds>(
                std::chrono::system_clock::now());
        };
        auto before = util::local_date(k.zone, now());
        auto today = storage::shop_today(c);
        auto after = util::local_date(k.zone, now());
        EXPECT_TRUE(today == before || today == after) << k.stored << " " << today.iso();
    }
    // +14 and -11 are 25 hours apart: never the same calendar day.
    storage::set_setting(c, "shop_timezone", "Pacific/Kiritimati");
    auto east = storage::shop_today(c);
    storage::set_setting(c, "shop_timezone", "Pacific/Pago_Pago");
    auto west = storage::shop_today(c);
    // ISO dates sort as text in calendar order. At 10:30 UTC on the 5th it is 00:30 on the 6th in
    // the east and 23:30 on the 4th in the west; a western midnight between the two reads still
    // leaves them a day apart.
    EXPECT_GT(east.iso(), west.iso());
}

// An unknown zone is refused when typed, whereas shop_zone() answers the same text in storage with
// the default.
TEST(ShopCalendar, TypedZonesAreTrimmedAndUnknownOnesRefused) {
    EXPECT_EQ(storage::normalize_shop_zone(" America/New_York "), "America/New_York");
    EXPECT_EQ(storage::normalize_shop_zone("   "), "Asia/Ashgabat");
    EXPECT_EQ(storage::normalize_shop_zone("Nowhere/City"), std::nullopt);
}

// Every form and stored switch reads on and off alike, whichever page sent it.
TEST(Switches, OneRuleForCheckBoxesAndStoredFlags) {
    for (const char* on : {"on", "1", "true", "yes", "y", " TRUE ", "Y", "Yes\t"})
        EXPECT_TRUE(storage::is_on(on)) << on;
    // Off has no word list of its own: "no" and "off" fail to match just as "checked" does, and
    // "onn" shows that the whole word must match.
    for (const char* off : {"", " ", "off", "0", "no", "n", "false", "checked", "2", "onn"})
        EXPECT_FALSE(storage::is_on(off)) << off;
}
