// The storefront's derived settings and its small rules: the shop's clock, the ordering
// window across midnight, dayparts and featured items, the delivery circle and distance,
// the one-location rule and the derived record over a real shop database.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <numbers>

#include "shop.h"
#include "storage/settings.h"
#include "storefront/settings.h"

using namespace qm;
using namespace qm::storefront;
using nlohmann::json;

namespace {

// A wall-clock reading on the shop's clock: 2026-05-04 at hh:mm:ss.
Instant local(int hh, int mm, int ss = 0) {
    // A LocalTime carries no zone, so the readings built here are taken as already being on the
    // shop's clock, and the expected results do not depend on where the tests run.
    return LocalTime{date::local_days{date::year{2026} / 5 / 4}} + std::chrono::hours{hh} +
           std::chrono::minutes{mm} + std::chrono::seconds{ss};
}

// Text in the form 2024-03-02 02:30:00 compares date and time together, so a conversion that gets
// the hour right but the day wrong still fails.
std::string show(LocalTime t) {
    return date::format("%F %T", t);
}

}  // namespace

TEST(ShopClock, InstantsWithAZoneAreConvertedLocalOnesKept) {
    // 21:30 UTC is late enough for both zones below to cross midnight: five hours ahead gives
    // 02:30 and three hours ahead 00:30, each on 2 March. The date has to move along with the
    // hour.
    const std::chrono::sys_seconds utc = date::sys_days{date::year{2024} / 3 / 1} +
                                         std::chrono::hours{21} + std::chrono::minutes{30};
    EXPECT_EQ(show(guest_local_now({}, utc)), "2024-03-02 02:30:00");  // default zone, +05
    // The spaces around the zone name must be trimmed before the lookup.
    EXPECT_EQ(show(guest_local_now({{"shop_timezone", " Europe/Moscow "}}, utc)),
              "2024-03-02 00:30:00");
    // The reading stays at 09:15 although a zone is named, because a LocalTime is not converted a
    // second time.
    EXPECT_EQ(show(guest_local_now({{"shop_timezone", "Europe/Moscow"}}, local(9, 15))),
              "2026-05-04 09:15:00");
    // A zone that is named but unknown throws; the default is used only when the setting is absent
    // or blank.
    EXPECT_THROW(guest_local_now({{"shop_timezone", "Mars/Olympus"}}, utc), InvalidShopTimezone);
    // No instant: now, which is some time today or so, on the shop's clock.
    const auto now = guest_local_now({});
    // Both values are bare counts since the epoch, one on the shop's clock and one in UTC, so
    // their difference is the zone's offset, five hours for the default zone. Fifteen hours leaves
    // room for that without tying the test to an exact moment.
    EXPECT_LT(std::chrono::abs(now.time_since_epoch() -
                               std::chrono::system_clock::now().time_since_epoch()),
              std::chrono::hours{15});

    // An absent value and one made only of spaces both give the default zone; a known name comes
    // back trimmed.
    EXPECT_EQ(normalize_shop_timezone(std::nullopt), "Asia/Ashgabat");
    EXPECT_EQ(normalize_shop_timezone("  "), "Asia/Ashgabat");
    EXPECT_EQ(normalize_shop_timezone(" America/New_York "), "America/New_York");
    // Caught by hand rather than with EXPECT_THROW because the message is checked too. Without
    // ADD_FAILURE the test would pass silently if nothing were thrown.
    try {
        normalize_shop_timezone("Nowhere/City");
        ADD_FAILURE() << "accepted an unknown zone";
    } catch (const SettingError& e) {
        EXPECT_STREQ(e.what(), "invalid shop timezone");
    }
}

// The switch is judged first: with no row the shop accepts, but a row that exists must hold a
// truthy value, so an empty string closes it even when the hours would allow the order. Then come
// the hours: none at all means all day, while a lone opening time, a malformed time such as 9:00
// or 24:00, or two equal times mean closed.
TEST(OrderWindow, TheRulesInOrder) {
    // The opening minute is inside the window and the closing one outside: 08:00 to 20:00 accepts
    // at 08:00:00 and 19:59:59 but not at 20:00:00. When opening is later than closing the window
    // runs over midnight, so 22:00 to 02:00 accepts at 23:30 and 01:59 and refuses at 02:00 and
    // 21:59.
    struct Case {
        SettingsMap s;
        Instant at;
        bool open;
    } cases[] = {
        {{}, local(3, 0), true},  // no switch row, no hours: all day
        {{{"guest_accepting_orders", "0"}}, local(12, 0), false},
        {{{"guest_accepting_orders", "0"},
          {"guest_order_open_time", "00:00"},
          {"guest_order_close_time", "23:59"}},
         local(12, 0),
         false},
        {{{"guest_accepting_orders", " Yes "}}, local(12, 0), true},
        {{{"guest_accepting_orders", ""}}, local(12, 0), false},  // a row that is not truthy
        {{{"guest_order_open_time", "09:00"}, {"guest_order_close_time", "09:00"}},
         local(9, 0),
         false},
        {{{"guest_order_open_time", "09:00"}}, local(10, 0), false},
        {{{"guest_order_open_time", "9:00"}, {"guest_order_close_time", "17:00"}},
         local(10, 0),
         false},
        {{{"guest_order_open_time", "09:00"}, {"guest_order_close_time", "24:00"}},
         local(10, 0),
         false},
        {{{"guest_order_open_time", "08:00"}, {"guest_order_close_time", "20:00"}},
         local(8, 0),
         true},
        {{{"guest_order_open_time", "08:00"}, {"guest_order_close_time", "20:00"}},
         local(7, 59, 59),
         false},
        {{{"guest_order_open_time", "08:00"}, {"guest_order_close_time", "20:00"}},
         local(19, 59, 59),
         true},
        {{{"guest_order_open_time", "08:00"}, {"guest_order_close_time", "20:00"}},
         local(20, 0),
         false},
        {{{"guest_order_open_time", " 22:00"}, {"guest_order_close_time", "02:00 "}},
         local(23, 30),
         true},
        {{{"guest_order_open_time", "22:00"}, {"guest_order_close_time", "02:00"}},
         local(1, 59),
         true},
        {{{"guest_order_open_time", "22:00"}, {"guest_order_close_time", "02:00"}},
         local(2, 0),
         false},
        {{{"guest_order_open_time", "22:00"}, {"guest_order_close_time", "02:00"}},
         local(21, 59),
         false},
        // An unknown zone pauses a window, but not an all-day shop.
        {{{"shop_timezone", "Mars/Olympus"},
          {"guest_order_open_time", "00:00"},
          {"guest_order_close_time", "23:59"}},
         local(12, 0),
         false},
        {{{"shop_timezone", "Mars/Olympus"}}, local(12, 0), true},
    };
    int i = 0;
    for (const auto& k : cases)
        EXPECT_EQ(guest_orders_accepting(k.s, k.at), k.open) << "case " << i++;
}

// Each part starts on its hour and ends just before the next: breakfast from 5, coffee from 11,
// lunch from 13, fresh from 16 and evening from 19. Evening runs through midnight up to 04:59, so
// it is the one part that wraps. The rows sit on both sides of each boundary.
TEST(Dayparts, ByTheShopsHour) {
    struct Case {
        int hh, mm;
        const char* part;
    } cases[] = {{4, 59, "evening"}, {5, 0, "breakfast"}, {10, 59, "breakfast"}, {11, 0, "coffee"},
                 {12, 59, "coffee"}, {13, 0, "lunch"},    {15, 59, "lunch"},     {16, 0, "fresh"},
                 {18, 59, "fresh"},  {19, 0, "evening"},  {0, 0, "evening"}};
    for (const auto& k : cases)
        EXPECT_EQ(guest_daypart({}, local(k.hh, k.mm)), k.part) << k.hh << ":" << k.mm;
    // A bad zone gives the neutral part "all" here instead of the exception that guest_local_now
    // throws.
    EXPECT_EQ(guest_daypart({{"shop_timezone", "Mars/Olympus"}}, local(8, 0)), "all");
}

// A known code decides the score, and the category and name count when the code is empty or
// unknown, as X-1 shows. One code may lead several parts, as BRK-SAMSA does at breakfast and
// lunch, while lesser codes score lower, such as 220 for a croissant at breakfast. The part "all"
// scores 0 even for a code that leads another part.
TEST(Dayparts, ScoresByCodeThenText) {
    auto item = [](const char* code, const char* category, const char* name, bool service = false) {
        return json{
            {"code", code}, {"category", category}, {"name", name}, {"is_service", service}};
    };
    struct Case {
        json item;
        const char* daypart;
        int score;
    } cases[] = {
        {item("CLD-ICED-LATTE", "Coffee", "Iced Latte"), "fresh", 500},
        {item("", "Drinks", "Orange juice"), "fresh", 450},
        {item("BRK-SAMSA", "Bakery", "Samsa"), "breakfast", 500},
        {item("BRK-SAMSA", "Bakery", "Samsa"), "lunch", 500},
        {item("", "ЗАВТРАКИ", "Сырники"), "breakfast", 450},   // folded, in the shop's language
        {item(" cfe-latte ", "Hot", "Latte"), "coffee", 500},  // trimmed, upper-cased
        {item("", "Hot", "Green tea"), "evening", 500},
        {item("X-1", "Sweet", "Cheesecake"), "evening", 450},
        {item("PST-CROISSANT", "Bakery", "Croissant"), "breakfast", 220},
        {item("TEA-BERRY-MIX", "Tea", "Berry"), "fresh", 260},
        {item("CFE-LATTE", "Coffee", "Latte"), "all", 0},
        {item("NOTHING", "Misc", "Napkins"), "lunch", 0},
    };
    for (const auto& k : cases)
        EXPECT_EQ(guest_daypart_score(k.item, k.daypart), k.score)
            << k.item.dump() << " " << k.daypart;
    // The code and the category would both match some part, so the 0 in each part can come only
    // from the service flag.
    for (const char* part : kDayparts)
        EXPECT_EQ(guest_daypart_score(item("CFE-LATTE", "Coffee tea breakfast", "x", true), part),
                  0)
            << part;
}

namespace {

// The code doubles as the name and the category is neutral, so the codes alone steer the scores.
// An empty image_url stands for an item without a photo.
json menu_item(int id, const char* code, bool photo) {
    return json{{"id", id},
                {"code", code},
                {"category", "Menu"},
                {"name", code},
                {"is_service", false},
                {"image_url", photo ? "/img/" + std::to_string(id) : ""}};
}

// Reduces a selection to its ids in order, since the order of the strip is what these tests check.
std::vector<int> ids(const json& list) {
    std::vector<int> out;
    for (const auto& i : list)
        out.push_back(i["id"].get<int>());
    return out;
}

}  // namespace

// The limit is five unless given. Items 2, 3, 5 and 6 score 500, and the three primary places go
// to the photographed ones: 3, 5, 6. Items 4 (300) and 7 (220) follow because they have photos,
// which leaves item 2 out despite its 500.
TEST(Featured, AMorningStripAndItsFallbacks) {
    const json morning = json::array({
        menu_item(1, "MISC-WATER", true),     // 0, photo
        menu_item(2, "BRK-BLINI", false),     // 500
        menu_item(3, "BRK-OATMEAL", true),    // 500
        menu_item(4, "BRK-TOAST", true),      // 300
        menu_item(5, "BRK-SYRNIKI", true),    // 500
        menu_item(6, "BRK-OMELETTE", true),   // 500: fourth primary
        menu_item(7, "PST-CROISSANT", true),  // 220
        menu_item(8, "CFE-LATTE", false),     // 120, no photo
        menu_item(9, "MISC-NAPKIN", false),   // 0
    });
    // A copy to compare with afterwards, so that sorting or editing the caller's list in place
    // would be noticed.
    const json before = morning;
    // Three primaries (photographed first), then relevant ones with photos by score, then
    // relevant ones without, then other photographed items.
    EXPECT_EQ(ids(guest_featured_items(morning, "breakfast")), (std::vector<int>{3, 5, 6, 4, 7}));
    // With room for eight, the relevant items without photos come next by score, 2 (500) and then
    // 8 (120), and last the unrelated but photographed item 1. Item 9 has neither relevance nor a
    // photo and stays out although the catalogue holds nine items.
    EXPECT_EQ(ids(guest_featured_items(morning, "breakfast", std::nullopt, 8)),
              (std::vector<int>{3, 5, 6, 4, 7, 2, 8, 1}));
    // A limit below three cuts the primaries themselves short.
    EXPECT_EQ(ids(guest_featured_items(morning, "breakfast", std::nullopt, 2)),
              (std::vector<int>{3, 5}));
    // Sold out (a count of 0 or less) leaves the pool; unknown ids are available.
    EXPECT_EQ(ids(guest_featured_items(morning, "breakfast",
                                       std::map<int64_t, double>{{3, 0}, {5, -1}, {99, 0}}, 3)),
              (std::vector<int>{6, 2, 4}));
    EXPECT_EQ(morning, before);  // inputs left alone

    // A limit of zero or less gives an empty list, not an error and not the default five.
    for (int limit : {0, -1})
        EXPECT_TRUE(guest_featured_items(morning, "breakfast", std::nullopt, limit).empty());

    // Everything sold out: the selection runs over all of them.
    std::map<int64_t, double> none_left;
    // With every item at zero the pool would be empty, so the stock filter is dropped and the
    // answer is the same 3, 5 as without stock counts.
    for (int id = 1; id <= 9; ++id)
        none_left[id] = 0;
    EXPECT_EQ(ids(guest_featured_items(morning, "breakfast", none_left, 2)),
              (std::vector<int>{3, 5}));

    // No relevant items: photographed ones in catalogue order; without photos the first
    // five in catalogue order.
    EXPECT_EQ(ids(guest_featured_items(morning, "all", std::nullopt, 3)),
              (std::vector<int>{1, 3, 4}));
    // Seven items with no photo and no score reach the last fallback, which still stops at five.
    json plain = json::array();
    for (int id = 1; id <= 7; ++id)
        plain.push_back(menu_item(id, "MISC", false));
    EXPECT_EQ(ids(guest_featured_items(plain, "evening")), (std::vector<int>{1, 2, 3, 4, 5}));
}

// A zone is all or nothing: one missing part gives the first message, a value that is present but
// unusable gives the second. The radius limits 0.1 and 100 are themselves allowed, and so are
// latitude 85.05112878 and longitude 180. Text that reads as nan or inf, or overflows a double as
// 1e400 does, is refused as invalid.
TEST(DeliveryZone, NormalisedOrRefused) {
    const std::string requires_all = "delivery zone requires latitude, longitude and radius";
    const std::string invalid = "invalid delivery zone";
    struct Case {
        const char *lat, *lon, *radius;
        std::string error;  // empty: accepted
    } cases[] = {
        {"37.95", "58.38", "0.1", ""},       {"37.95", "58.38", "100", ""},
        {"37.95", "58.38", "0.09", invalid}, {"37.95", "58.38", "100.001", invalid},
        {"85.05112878", "180", "5", ""},     {"-85.05112878", "-180", "5", ""},
        {"85.06", "58.38", "5", invalid},    {"37.95", "180.0001", "5", invalid},
        {"37.95", "", "5", requires_all},    {" ", "58.38", "", requires_all},
        {"north", "58.38", "5", invalid},    {"nan", "58.38", "5", invalid},
        {"37.95", "inf", "5", invalid},      {"1e400", "58.38", "5", invalid},
    };
    for (const auto& k : cases) {
        // Stays empty when nothing is thrown, which is how the table marks an accepted zone.
        std::string got;
        try {
            normalize_guest_delivery_zone(k.lat, k.lon, k.radius);
        } catch (const SettingError& e) {
            got = e.what();
        }
        EXPECT_EQ(got, k.error) << k.lat << " " << k.lon << " " << k.radius;
    }
    // All three blank, or all three null, means that no circle is set. That is a valid answer with
    // no value, not an error.
    EXPECT_FALSE(normalize_guest_delivery_zone(" ", "", "  "));
    EXPECT_FALSE(normalize_guest_delivery_zone(json(nullptr), json(nullptr), json(nullptr)));
    // Coordinates are rounded to six decimals and the radius to three, so 37.1234567 becomes
    // 37.123457 and 1.23456 becomes 1.235.
    EXPECT_EQ(normalize_guest_delivery_zone(" 37.1234567 ", "-58.0000004", "1.23456"),
              (DeliveryCircle{37.123457, -58.0, 1.235}));
    // JSON numbers and numeric strings may be mixed in one call.
    EXPECT_EQ(normalize_guest_delivery_zone(json(37.5), json(58), json("2")),
              (DeliveryCircle{37.5, 58.0, 2.0}));
    // A boolean must be refused outright, because an ordinary conversion would read true as 1.
    EXPECT_THROW(normalize_guest_delivery_zone(json(true), json(58), json(2)), SettingError);
}

// Guests' points follow stricter typing but wider bounds than the shop's circle: latitude may
// reach 90, while a numeric string such as "37.5" is refused. Rounding is again to six decimals,
// so 37.12345649 becomes 37.123456.
TEST(DeliveryZone, PointsFromGuests) {
    struct Case {
        json value;
        bool latitude;
        std::optional<double> got;
    } cases[] = {
        {89, true, 89.0},  // a point may lie where a circle's centre may not
        {-90, true, -90.0},
        {90.0001, true, std::nullopt},
        {180, false, 180.0},
        {181, false, std::nullopt},
        {37.12345649, true, 37.123456},
        {true, true, std::nullopt},
        {"37.5", true, std::nullopt},
        {nullptr, false, std::nullopt},
    };
    for (const auto& k : cases) {
        // Declared inside the loop so that a refused value, which throws before the assignment,
        // leaves it empty and matches the table's nullopt.
        std::optional<double> got;
        try {
            got = guest_coordinate(k.value, k.latitude);
        } catch (const SettingError& e) {
            EXPECT_STREQ(e.what(), "invalid delivery coordinate");
        }
        EXPECT_EQ(got, k.got) << k.value.dump();
    }
}

TEST(DeliveryZone, TheEdgeOfTheCircleHasOneMetreOfGrace) {
    const json shop = {{"delivery_origin_latitude", 37.95},
                       {"delivery_origin_longitude", 58.38},
                       {"delivery_radius_km", 2.0}};
    // Along the meridian the distance is the Earth's radius times the angle.
    auto north = [](double km) { return 37.95 + km / (12742.0176 / 2) * 180 / std::numbers::pi; };
    // The constant 12742.0176 is the Earth's diameter in kilometres, so this close tolerance also
    // pins the radius that the distance is worked out with.
    EXPECT_NEAR(guest_distance_km(37.95, 58.38, north(2.0), 58.38), 2.0, 1e-9);
    EXPECT_TRUE(guest_delivery_location_in_zone(shop, 37.95, 58.38));
    // Half a metre past the two kilometres is still inside the grace; the next check, two metres
    // past, is not.
    EXPECT_TRUE(guest_delivery_location_in_zone(shop, north(2.0005), 58.38));
    EXPECT_FALSE(guest_delivery_location_in_zone(shop, north(2.002), 58.38));
    // Opposite points on the equator lie half a circumference apart, about 20015 km, the longest
    // distance there can be.
    EXPECT_NEAR(guest_distance_km(0, 0, 0, 180), 12742.0176 * std::numbers::pi / 2, 1e-6);

    json broken = shop;
    // The radius is checked again when the zone is used: 500 is over the limit of 100, so even the
    // centre of the circle counts as outside. A null radius or a record without the fields also
    // gives false, not an exception.
    broken["delivery_radius_km"] = 500;
    EXPECT_FALSE(guest_delivery_location_in_zone(broken, 37.95, 58.38));
    broken["delivery_radius_km"] = nullptr;
    EXPECT_FALSE(guest_delivery_location_in_zone(broken, 37.95, 58.38));
    EXPECT_FALSE(guest_delivery_location_in_zone(json::object(), 37.95, 58.38));
}

TEST(MapKey, OnlyAPlainKeyReachesThePage) {
    // Both lengths are the accepted limits, measured after trimming, and 19 and 101 fall just
    // outside. The rows with an inner space and a quote are 22 characters long, so their character
    // and not their length is what empties them.
    const std::string k20(20, 'a'), k100(100, 'Z');
    struct Case {
        std::string raw, key;
    } cases[] = {
        {k20, k20},
        {" " + k20 + "\n", k20},
        {k100, k100},
        {std::string(19, 'a'), ""},
        {std::string(101, 'a'), ""},
        {"AIza_key-" + std::string(15, '0'), "AIza_key-" + std::string(15, '0')},
        {"abcdefghij klmnopqrstu", ""},
        {"abcdefghij\"klmnopqrstu", ""},
        {"", ""},
    };
    for (const auto& k : cases)
        EXPECT_EQ(google_maps_browser_key(k.raw), k.key) << k.raw;
}

namespace {

// Gives each test a shop database along with a short way to write a setting and to read the
// derived record back.
struct Storefront : test::ShopTest {
    void set(const std::string& key, const std::string& value) {
        storage::set_setting(c(), key, value);
    }
    // The clock is fixed at noon, so results do not vary with the time of the run. The record is
    // derived anew on each call, so it reflects whatever was written just before.
    json derived() { return guest_settings(c(), local(12, 0)); }
};

}  // namespace

TEST_F(Storefront, PublishedOnlyWithExactlyOneRealStore) {
    set("guest_enabled", "1");
    // An ASSERT, because each later step counts stores from this starting point of exactly one.
    ASSERT_EQ(count("SELECT COUNT(*) FROM store WHERE active = 1"), 1);
    EXPECT_TRUE(derived()["enabled"]);
    // The new row is active by default, which makes two stores and takes the storefront offline.
    c().run("INSERT INTO store(code, name) VALUES('HQ', 'Head office')");
    EXPECT_FALSE(guest_location_routing_ready(c()));
    EXPECT_FALSE(derived()["enabled"]);
    // The owner's own switch is reported apart from the effective one, so it stays true while
    // routing holds the storefront back.
    EXPECT_TRUE(derived()["configured_enabled"]);
    // A shared store is not counted, which brings the number back to one.
    c().run("UPDATE store SET is_shared = 1 WHERE code = 'HQ'");
    EXPECT_TRUE(derived()["enabled"]);
    // No active store is refused just as two are.
    c().run("UPDATE store SET active = 0");
    EXPECT_FALSE(derived()["location_routing_ready"]);

    // A database without stores at all counts as not ready, never as one store.
    test::TempDir dir;
    // Declared after dir, so it is destroyed first, before the directory that holds its file.
    storage::Db empty(dir.file("empty.db"));
    EXPECT_FALSE(guest_location_routing_ready(empty));
}

TEST_F(Storefront, ReservationsNeedAnActiveTableInAnActiveArea) {
    set("guest_reservations_enabled", "1");
    // The switch alone is not enough while there is no table to reserve.
    EXPECT_FALSE(derived()["reservations_enabled"]);
    c().run("INSERT INTO fnb_area(id, name) VALUES(1, 'Hall')");
    c().run("INSERT INTO fnb_table(area_id, label, active) VALUES(1, 'T1', 0)");
    EXPECT_FALSE(derived()["reservations_enabled"]);
    // T2 leaves out the active column and so takes its default, which is on; T1 was explicitly
    // off.
    c().run("INSERT INTO fnb_table(area_id, label) VALUES(1, 'T2')");
    EXPECT_TRUE(derived()["reservations_enabled"]);
    // The table stays active, yet switching off its area is enough to stop reservations.
    c().run("UPDATE fnb_area SET active = 0");
    EXPECT_FALSE(derived()["reservations_enabled"]);
    // The area is restored first, so the last check can fail only on the switch.
    c().run("UPDATE fnb_area SET active = 1");
    set("guest_reservations_enabled", "0");
    EXPECT_FALSE(derived()["reservations_enabled"]);
}

TEST_F(Storefront, TheDerivedRecordFallsBackRowByRow) {
    // Removing the rows tests absent settings, whereas the blank name and empty first phone
    // written next test rows that exist but hold nothing. Both kinds must fall back.
    c().run(
        "DELETE FROM app_setting WHERE key IN ('shop_name', 'shop_timezone', 'cur_primary', "
        "'guest_accepting_orders')");
    set("shop_name", "  ");
    set("shop_phone1", "");
    set("shop_phone2", "+993 12 34");
    set("guest_delivery_enabled", "1");
    set("guest_delivery_origin_latitude", "37.95");
    set("guest_delivery_origin_longitude", "58.38");
    set("guest_delivery_radius_km", "250");  // out of range: no circle
    json d = derived();
    EXPECT_EQ(d["shop_name"], "Quillmar");
    EXPECT_EQ(d["shop_timezone"], "Asia/Ashgabat");
    // The first phone is empty, so the second one is shown.
    EXPECT_EQ(d["shop_phone"], "+993 12 34");
    EXPECT_EQ(d["currency"], "TMT");
    EXPECT_EQ(d["logo_etag"], "");
    // Noon falls in the coffee part, from 11:00 to 12:59.
    EXPECT_EQ(d["daypart"], "coffee");
    EXPECT_TRUE(d["accepting_orders"]);
    // Delivery is switched on, but a radius of 250 is over the limit of 100, so there is no circle
    // and the switch has no effect. The radius is then null instead of the stored number.
    EXPECT_FALSE(d["delivery_enabled"]);
    EXPECT_FALSE(d["delivery_configured"]);
    EXPECT_TRUE(d["delivery_radius_km"].is_null());

    set("guest_delivery_radius_km", "3");
    set("guest_accepting_orders", "0");
    set("shop_timezone", "Mars/Olympus");
    // The record is a snapshot, so it has to be read again after the settings change.
    d = derived();
    EXPECT_TRUE(d["delivery_enabled"]);
    EXPECT_EQ(d["delivery_radius_km"], 3.0);
    EXPECT_FALSE(d["accepting_orders"]);
    EXPECT_EQ(d["shop_timezone"], "Mars/Olympus");  // shown as stored, not re-checked
    EXPECT_EQ(d["daypart"], "all");
    // Asking for the shop's time fails on the same zone that the derived record tolerates.
    EXPECT_THROW(guest_local_now_from_db(c(), local(12, 0)), InvalidShopTimezone);
    c().run("DELETE FROM app_setting WHERE key = 'shop_timezone'");
    // The same instant as in the ShopClock test: with the row gone the default zone applies, five
    // hours ahead, which gives 02:30 on the next day.
    const std::chrono::sys_seconds utc = date::sys_days{date::year{2024} / 3 / 1} +
                                         std::chrono::hours{21} + std::chrono::minutes{30};
    EXPECT_EQ(show(guest_local_now_from_db(c(), utc)), "2024-03-02 02:30:00");
}
