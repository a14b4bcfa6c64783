// Table reservations over the real server: the guest's request with its refusals in order
// (and nothing written by any of them), the staff queue's decisions and the table choice,
// seating as a dine-in check and the check's void cancelling the visit, lazy expiry of
// requests whose time has passed, two confirmations racing for the last table, the
// polling limits, and two cloud tenants that never read each other's reservations.
#include "storefront/reservations.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>

#include "shop.h"
#include "site.h"
#include "storage/db.h"
#include "util/text.h"

namespace qm::storefront {
namespace {

using nlohmann::json;

// Counts from the system clock, which is UTC, and the fixture sets the shop's zone to UTC, so the
// text is a slot on that shop's wall clock. A negative offset gives a slot already past:
// minutes{-1} at 12:00:30 yields 11:59.
std::string slot_in(std::chrono::minutes from_now) {
    const auto t =
        std::chrono::floor<std::chrono::minutes>(std::chrono::system_clock::now()) + from_now;
    return date::format("%Y-%m-%dT%H:%M", t);
}

// Puts `n` in hex into the first and last groups around a fixed middle, so different numbers give
// different tokens. The 4 and the 8 that open the third and fourth groups are the version and
// variant digits guest_token_hash insists on. token(10) is "0000000a-0000-4000-8000-00000000000a":
// 36 characters, which with the terminator fit the buffer.
std::string token(int n) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08x-0000-4000-8000-%012x", n, n);
    return buf;
}

// Parses with exceptions off: a failed connection gives a null value and a body that is not JSON a
// discarded one, so neither throws here.
json body_of(const httplib::Result& r) {
    return r ? json::parse(r->body, nullptr, false) : json();
}
// Reads `code` from an object under `detail`. A refusal whose detail is plain text, a success, or
// an unreadable body gives "", so a comparison with an expected code fails instead of throwing.
std::string code_of(const httplib::Result& r) {
    const json j = body_of(r);
    if (!j.is_object() || !j.contains("detail") || !j["detail"].is_object()) return "";
    return j["detail"].value("code", "");
}

TEST(ReservationSlot, RealTimesFromNowToHalfAYearAhead) {
    using namespace std::chrono;
    // A fixed clock, so the edges below can be checked to the minute: 2027-01-04 at 18:30.
    const LocalTime now = date::local_days{date::year{2027} / 1 / 4} + hours{18} + minutes{30};
    // A slot equal to `now` is still accepted, and the blanks around it are trimmed.
    EXPECT_EQ(normalize_reservation_slot(" 2027-01-04T18:30 ", now), "2027-01-04 18:30:00");
    // The far limit compares dates, not times: 4 January plus 180 days is 3 July, so its last
    // minute passes although it lies more than 180 times 24 hours ahead.
    EXPECT_EQ(normalize_reservation_slot("2027-07-03T23:59", now), "2027-07-03 23:59:00");
    // One minute beyond each edge: a minute before `now`, and the first minute of day 181.
    for (const char* bad : {"2027-01-04T18:29", "2027-07-04T00:00"})
        EXPECT_THROW(normalize_reservation_slot(bad, now), SettingError) << bad;
    // In turn: 29 February in a year without one, hour 24, minute 60, a blank instead of the T, a
    // one-digit month, seconds added, and nothing typed.
    for (const char* bad : {"2027-02-29T19:00", "2027-01-05T24:00", "2027-01-05T19:60",
                            "2027-01-05 19:00", "2027-1-05T19:00", "2027-01-05T19:00:00", ""})
        EXPECT_THROW(normalize_reservation_slot(bad, now), SettingError) << bad;
    // 16:31 plus 120 minutes is 18:31, one minute after `now`, so the visit is still running.
    // Starting at 16:30 it ends exactly at `now`, and that already counts as over.
    EXPECT_FALSE(reservation_window_elapsed("2027-01-04 16:31:00", 120, now));
    EXPECT_TRUE(reservation_window_elapsed("2027-01-04 16:30:00", 120, now));
    EXPECT_TRUE(reservation_window_elapsed("garbage", 120, now));
    // The start is tomorrow, but a visit with no length counts as ended wherever it lies.
    EXPECT_TRUE(reservation_window_elapsed("2027-01-05 10:00:00", 0, now));
    // Hex digits in upper case are accepted too.
    EXPECT_TRUE(guest_token_hash("3F2504E0-4F89-41D3-9A0C-0305E82C3301"));
    EXPECT_FALSE(guest_token_hash("3f2504e0-4f89-11d3-9a0c-0305e82c3301"));  // version 1
    EXPECT_FALSE(guest_token_hash("3f2504e0-4f89-41d3-7a0c-0305e82c3301"));  // variant
    EXPECT_EQ(reservation_ref(42), "R-00042");
    EXPECT_EQ(reservation_ref(1234567), "R-1234567");
}

// A published desktop shop taking reservations on the UTC clock, with tables of 2, 4 and 6.
struct Reservations : test::SiteTest {
    // Row ids of the tables, each named after its number of seats.
    int64_t t2 = 0, t4 = 0, t6 = 0;

    void SetUp() override {
        SiteTest::SetUp();
        auto c = shop();
        for (const auto& [k, v] :
             std::vector<std::pair<std::string, std::string>>{{"guest_enabled", "1"},
                                                              {"guest_reservations_enabled", "1"},
                                                              {"guest_slug", "shop"},
                                                              {"shop_timezone", "UTC"}})
            c.run("INSERT OR REPLACE INTO app_setting(key, value) VALUES(?, ?)", k, v);
        c.run("INSERT INTO fnb_area(name, sort_order, active) VALUES('Hall', 0, 1)");
        // Read before the tables go in, because each later insert on this connection replaces the
        // last id.
        const int64_t area = c.last_insert_id();
        auto table = [&](const char* label, int seats) {
            c.run("INSERT INTO fnb_table(area_id, label, seats, sort_order) VALUES(?, ?, ?, 0)",
                  area, std::string(label), seats);
            return c.last_insert_id();
        };
        // The largest table goes in first and the three share one sort_order, so id order runs
        // against size. A choice by lowest id would give T6 to a small party and fail the
        // confirmation test.
        t6 = table("T6", 6);
        t4 = table("T4", 4);
        t2 = table("T2", 2);
    }

    // A body that is valid as it stands when `slot` is in range and `party` fits a table; tests of
    // refusals spoil one member of it. `n` picks the token, and so the reservation it is later
    // tracked by.
    json request(int n, int party, const std::string& slot, const std::string& name = "Ann") {
        return {{"reservation_token", token(n)},
                {"customer_name", name},
                {"phone", "+993 61 000000"},
                {"party_size", party},
                {"requested_for", slot}};
    }
    // From `client` (as the loopback proxy forwards it): each address has its own limit.
    httplib::Result post(const std::string& body, const std::string& client = "10.0.0.1") {
        test::Browser guest(port());
        return guest.post("/g/shop/reservations", body, "application/json",
                          {{"Accept", "application/json"}, {"X-Forwarded-For", client}});
    }
    // Books and answers the new reservation's id.
    int64_t book(int n, int party, const std::string& slot) {
        // The address follows from `n`, in a range apart from those the other posts use, so
        // bookings do not use up one address's allowance. EXPECT is used since ASSERT cannot
        // appear in a function that returns a value.
        auto r = post(request(n, party, slot).dump(), "10.2.0." + std::to_string(n % 250));
        EXPECT_EQ(r->status, 200) << r->body;
        // Drops "R-" and reads the padded digits as a decimal number: "R-00042" becomes 42.
        return std::stoll(body_of(r)["reservation_ref"].get<std::string>().substr(2));
    }
    // Posts a staff decision with an empty body as the user `who`. The raw result comes back so
    // that a caller can check the status, the code or the payload.
    httplib::Result staff(const std::string& who, int64_t id, const std::string& action) {
        return site->post_json(who, "/fnb/guest-reservations/" + std::to_string(id) + "/" + action,
                               "");
    }
    // Asks the public status route as a guest would, knowing only the token. It is keyed by the
    // token number `n`, not by the reservation's id. Serving a status also expires what is due, so
    // this call can change rows.
    json status_of(int n) {
        test::Browser guest(port());
        return body_of(guest.get("/g/shop/reservations/" + token(n) + "/status"));
    }
    // A query that yields no value counts as 0.
    int64_t count(const std::string& sql) { return shop().scalar_i64(sql).value_or(0); }
};

TEST_F(Reservations, BadRequestsAnswerTheirRefusalAndWriteNothing) {
    const std::string tomorrow = slot_in(std::chrono::hours{24});
    // Changes one member of an otherwise valid request, so the code that comes back can be blamed
    // on that member alone.
    auto with = [&](const char* member, const json& v) {
        json b = request(1, 2, tomorrow);
        // The discarded value is the signal to remove the member. JSON null would not do, since it
        // is a value a client could really send.
        if (v.is_discarded())
            b.erase(member);
        else
            b[member] = v;
        return b.dump();
    };
    const json gone = json::value_t::discarded;
    // Two codes split the bad party sizes. Anything that is not a whole number or a text of digits
    // ("two", 2.5, true, "-3") is `invalid_reservation`; a whole number outside 1..20 is
    // `invalid_party_size`, and that includes the twenty-digit text, too large for 64 bits. A
    // party of 7 is within the range but exceeds the largest table, hence the 409. The far slot
    // uses 182 days rather than 181, so it stays out of range even if midnight passes between
    // building and posting it.
    const struct {
        std::string body;
        int status;
        std::string code;
    } cases[] = {
        {"not json", 400, "invalid_reservation"},
        {"[1, 2]", 400, "invalid_reservation"},
        {"", 400, "invalid_reservation"},
        {with("reservation_token", gone), 400, "invalid_reservation_token"},
        {with("reservation_token", "3f2504e0-4f89-11d3-9a0c-0305e82c3301"), 400,
         "invalid_reservation_token"},
        {with("reservation_token", 12345), 400, "invalid_reservation_token"},
        {with("party_size", "two"), 400, "invalid_reservation"},
        {with("party_size", 2.5), 400, "invalid_reservation"},
        {with("party_size", true), 400, "invalid_reservation"},
        {with("party_size", "-3"), 400, "invalid_reservation"},
        {with("party_size", gone), 400, "invalid_reservation"},
        {with("requested_for", "2027-02-30T19:00"), 400, "invalid_reservation"},
        {with("requested_for", "tomorrow 7pm"), 400, "invalid_reservation"},
        {with("requested_for", 1767560400), 400, "invalid_reservation"},
        {with("requested_for", slot_in(std::chrono::minutes{-1})), 400, "invalid_reservation"},
        {with("requested_for", slot_in(std::chrono::hours{24 * 182})), 400, "invalid_reservation"},
        {with("customer_name", "   "), 400, "customer_name_required"},
        {with("customer_name", 7), 400, "customer_name_required"},
        {with("phone", "1234"), 400, "phone_required"},
        {with("party_size", 0), 400, "invalid_party_size"},
        {with("party_size", 21), 400, "invalid_party_size"},
        {with("party_size", "21"), 400, "invalid_party_size"},
        {with("party_size", "99999999999999999999"), 400, "invalid_party_size"},
        {with("party_size", 7), 409, "no_table_capacity"},
    };
    // Gives each case its own address. There are 24 cases, and one address is refused with 429
    // after 15 posts, junk included, so a shared address would hide the later codes.
    int client = 0;
    for (const auto& k : cases) {
        auto r = post(k.body, "10.1.0." + std::to_string(++client));
        // Stops the test when no answer came back, because the next lines dereference `r`.
        ASSERT_TRUE(r) << k.body;
        EXPECT_EQ(r->status, k.status) << k.body << " → " << r->body;
        EXPECT_EQ(code_of(r), k.code) << k.body << " → " << r->body;
    }
    // The trap field: told all went well, nothing kept.
    json trap = request(2, 2, tomorrow);
    trap["website"] = "http://spam.example";
    auto r = post(trap.dump());
    EXPECT_EQ(r->status, 202);
    EXPECT_EQ(body_of(r), json({{"ok", true}}));
    // Counted once after the loop and the trap post, so a row left by any of them shows here; the
    // audit count does the same for the log.
    EXPECT_EQ(count("SELECT COUNT(*) FROM guest_reservation"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit WHERE table_name = 'guest_reservation'"), 0);

    // Reservations switched off: the Part's text, and still nothing written.
    shop().run("UPDATE app_setting SET value = '0' WHERE key = 'guest_reservations_enabled'");
    // The body is valid, so the switch alone causes the refusal. Its detail is plain text, for
    // which code_of would give "".
    EXPECT_TRUE(test::answers(post(request(3, 2, tomorrow).dump()), 404,
                              "Table reservations are not enabled"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM guest_reservation"), 0);
}

TEST_F(Reservations, ARequestIsKeptOnceAndTrackedByItsToken) {
    // Exactly 180 days ahead, the last date a request may name.
    json b = request(1, 4, slot_in(std::chrono::hours{24 * 180}));
    b["reservation_token"] = util::to_upper_ascii(token(1));
    auto r = post(b.dump());
    ASSERT_EQ(r->status, 200) << r->body;
    const json first = body_of(r);
    EXPECT_EQ(first["status_url"], "/g/shop/reservations/" + token(1));
    // The same token again, even for another party: the same reservation, one row.
    b["party_size"] = 2;
    // The whole answer must match the first one, reference and status link included.
    EXPECT_EQ(body_of(post(b.dump())), first);
    EXPECT_EQ(count("SELECT COUNT(*) FROM guest_reservation"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit WHERE action = 'guest_reservation_create'"), 1);
    // The row is found by the token's digest, which is what the table stores in place of the
    // token.
    const std::string hash = *guest_token_hash(token(1));
    // The party is still 4, so the retry that asked for 2 changed nothing; 120 is the default
    // visit length.
    EXPECT_EQ(count("SELECT COUNT(*) FROM guest_reservation WHERE public_token_hash = '" + hash +
                    "' AND party_size = 4 AND duration_minutes = 120"),
              1);

    const json s = status_of(1);
    EXPECT_EQ(s["reservation_ref"], first["reservation_ref"]);
    EXPECT_EQ(s["status"], "awaiting");
    EXPECT_TRUE(s["table_label"].is_null());
    // Whoever holds the link can read the status, so the guest's name and phone must be absent,
    // not merely null.
    EXPECT_FALSE(s.contains("customer_name"));
    EXPECT_FALSE(s.contains("phone"));
    test::Browser guest(port());
    auto page = guest.get("/g/shop/reservations/" + token(1), {{"Accept", "text/html"}});
    ASSERT_EQ(page->status, 200);
    // The page's address carries the token that opens it. The page must therefore stay out of
    // caches, and its address must not travel to other sites in the Referer header.
    EXPECT_EQ(page->get_header_value("Cache-Control"), "no-store");
    EXPECT_EQ(page->get_header_value("Referrer-Policy"), "no-referrer");
    EXPECT_TRUE(test::has(page, "data-status=\"awaiting\""));
    // Malformed and unknown tokens alike: not found, never a 400.
    for (const std::string& t : {std::string("nope"), token(9), std::string("<script>")}) {
        EXPECT_TRUE(test::answers(guest.get("/g/shop/reservations/" + t + "/status"), 404,
                                  "reservation not found"))
            << t;
        EXPECT_EQ(guest.get("/g/shop/reservations/" + t)->status, 404) << t;
    }
    // Shop text made to break pages stays text on both reservation pages.
    const std::string evil = "</script><script>alert(1)</script><img src=x onerror=alert(2)>";
    // Stored directly in the settings, so the pages meet the raw text and must escape it
    // themselves when they render.
    shop().run("INSERT OR REPLACE INTO app_setting(key, value) VALUES('shop_name', ?)", evil);
    for (const std::string& path :
         std::vector<std::string>{"/g/shop/reserve", "/g/shop/reservations/" + token(1)}) {
        auto p = guest.get(path, {{"Accept", "text/html"}});
        ASSERT_EQ(p->status, 200) << path;
        EXPECT_FALSE(test::has(p, "<script>alert")) << path;
        EXPECT_FALSE(test::has(p, "<img src=x")) << path;
        // The escaped form must be present as well; a page that simply dropped the shop's name
        // would pass the two checks above.
        EXPECT_TRUE(test::has(p, "&lt;/script&gt;")) << path;
    }
    // Tracking outlives publication.
    shop().run("UPDATE app_setting SET value = '0' WHERE key = 'guest_enabled'");
    EXPECT_EQ(status_of(1)["status"], "awaiting");
}

TEST_F(Reservations, StaffConfirmOnTheSmallestFreeTableAndSeatTheParty) {
    // Keeps only the date, two days ahead, so the fixed hours below are in the future whatever
    // time the test runs.
    const std::string day = slot_in(std::chrono::hours{48}).substr(0, 10);
    // The names tell the hour, while the first argument is the token number: status_of(1) is
    // `seven`, 2 `nine`, 3 `eight`, 4 `late` and 5 `other`. The declarations run from left to
    // right, so `seven` has the oldest request and `other` the newest.
    const int64_t seven = book(1, 4, day + "T19:00"), nine = book(2, 3, day + "T21:00"),
                  eight = book(3, 3, day + "T20:00"), late = book(4, 5, day + "T20:30"),
                  other = book(5, 2, day + "T20:00");
    // Newest request first.
    auto list = body_of(site->page("till", "/fnb/guest-reservations"))["reservations"];
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[0]["id"], other);
    EXPECT_EQ(list[4]["id"], seven);
    EXPECT_EQ(list[4]["customer_name"], "Ann");

    // 19:00 and 21:00 share the 4-seat table back to back; 20:00 overlaps both and takes the
    // 6-seat one; a party of 5 at 20:30 finds nothing left.
    EXPECT_EQ(body_of(staff("till", seven, "confirm"))["table_id"], t4);
    EXPECT_EQ(body_of(staff("till", nine, "confirm"))["table_id"], t4);
    auto r = staff("till", eight, "confirm");
    EXPECT_EQ(body_of(r), json({{"table_id", t6}, {"table_label", "T6"}, {"area_name", "Hall"}}));
    // Five guests fit only T6, which is held from 20:00 to 22:00, so a visit from 20:30 overlaps
    // it.
    r = staff("till", late, "confirm");
    EXPECT_EQ(r->status, 409);
    EXPECT_EQ(code_of(r), "no_table_available");
    // Confirming again is refused, unlike cancelling again, which succeeds below.
    EXPECT_EQ(code_of(staff("till", seven, "confirm")), "reservation_decided");
    EXPECT_EQ(staff("till", 9999, "confirm")->status, 404);
    // Only managers decline, cancel or mark no-shows.
    EXPECT_EQ(staff("till", late, "reject")->status, 403);
    // The failed confirmation and the 403 left the request awaiting, so the manager can still
    // reject it; a second rejection finds it decided.
    EXPECT_EQ(body_of(staff("mara", late, "reject")), json({{"ok", true}}));
    EXPECT_EQ(code_of(staff("mara", late, "reject")), "reservation_decided");
    EXPECT_EQ(status_of(4)["status"], "rejected");
    EXPECT_EQ(status_of(1)["table_label"], "T4");

    // Cancelled twice: one audit row; then no no-show for it.
    EXPECT_EQ(body_of(staff("mara", nine, "cancel")),
              json({{"ok", true}, {"status", "cancelled"}}));
    EXPECT_EQ(body_of(staff("mara", nine, "cancel")),
              json({{"ok", true}, {"status", "cancelled"}}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit WHERE action = 'guest_reservation_cancelled'"), 1);
    EXPECT_EQ(code_of(staff("mara", nine, "no-show")), "reservation_not_confirmed");
    EXPECT_EQ(status_of(2)["status"], "cancelled");
    // `other` was never confirmed, so it has no table to be seated at.
    EXPECT_EQ(code_of(staff("till", other, "seat")), "reservation_not_confirmed");

    // A walk-in on the table: seating is refused and the reservation stays confirmed.
    r = site->post_json("till", "/fnb/checks", json({{"table_id", t4}}).dump());
    ASSERT_EQ(r->status, 200) << r->body;
    const int64_t walk_in = body_of(r)["check_id"];
    EXPECT_EQ(code_of(staff("till", seven, "seat")), "table_occupied");
    EXPECT_EQ(status_of(1)["status"], "confirmed");
    // Voiding the walk-in's check frees T4, which lets the same seating succeed next.
    ASSERT_EQ(site->post_json("mara", "/fnb/checks/" + std::to_string(walk_in) + "/void",
                              json({{"reason", "left"}}).dump())
                  ->status,
              200);

    // The visit is two days away and seating still succeeds: it asks for a confirmed reservation
    // and a free table, not for the hour.
    r = staff("till", seven, "seat");
    ASSERT_EQ(r->status, 200) << r->body;
    const int64_t check = body_of(r)["check_id"];
    auto db = shop();
    auto k = db.prepare("SELECT label, order_type, table_id, status FROM menu_check WHERE id = ?");
    k.bind(1, check);
    ASSERT_TRUE(k.step());
    EXPECT_EQ(k.text(0), "Ann");
    EXPECT_EQ(k.text(1), "dine_in");
    EXPECT_EQ(k.i64(2), t4);
    // A SELECT stopped on a row keeps its read transaction open in SQLite; the reset ends it
    // before the server writes again.
    k.reset();
    EXPECT_EQ(status_of(1)["status"], "seated");
    // Voiding the seated check cancels the visit.
    ASSERT_EQ(site->post_json("mara", "/fnb/checks/" + std::to_string(check) + "/void",
                              json({{"reason", "guests left"}}).dump())
                  ->status,
              200);
    EXPECT_EQ(status_of(1)["status"], "cancelled");
    // Holds both ways of being cancelled: `nine` by a manager and `seven` through its voided
    // check. `nine` comes first because its request is newer, although `seven` was cancelled
    // later.
    list = body_of(site->page("till", "/fnb/guest-reservations?status=cancelled"))["reservations"];
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["id"], nine);
    EXPECT_EQ(site->page("till", "/fnb/guest-reservations?status=bogus")->status, 400);

    // A party seated at the 6-seat table whose check the till closes reads "completed".
    ASSERT_EQ(staff("till", eight, "seat")->status, 200);
    // Only the check is changed, so "completed" must be worked out from the check's status when
    // the reservation is read.
    shop().run(
        "UPDATE menu_check SET status = 'closed' WHERE id = (SELECT check_id FROM "
        "guest_reservation WHERE id = ?)",
        eight);
    EXPECT_EQ(status_of(3)["status"], "completed");
    // One row each for `seven` and `eight`; the seatings refused above left none.
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit WHERE action = 'guest_reservation_seat'"), 2);
}

TEST_F(Reservations, RequestsWhoseTimeHasPassedExpireLazily) {
    // Booked a few minutes ahead because a slot in the past would be refused; the update below
    // then moves it back.
    const int64_t soon = book(1, 2, slot_in(std::chrono::minutes{5}));
    const int64_t later = book(2, 2, slot_in(std::chrono::hours{30}));
    book(3, 2, slot_in(std::chrono::minutes{10}));
    // As if the hours went by: the visits of 1 and 3 ended before now.
    shop().run(
        "UPDATE guest_reservation SET requested_for = datetime('now', '-3 hours') WHERE id <> ?",
        later);
    // Confirming one first: the visit is over.
    EXPECT_EQ(code_of(staff("till", soon, "confirm")), "reservation_elapsed");
    // Concurrent polls and queue loads expire each once and never fail.
    std::vector<std::future<int>> calls;
    // Calls 0, 3, 6 and 9 load the staff queue. Of the rest, even ones poll token 1 and odd ones
    // token 3, so both overdue requests are reached from several threads at once. `i` is captured
    // by value because the loop goes on changing it while the threads run.
    for (int i = 0; i < 12; ++i)
        calls.push_back(std::async(std::launch::async, [&, i] {
            test::Browser guest(port());
            auto r = i % 3 == 0
                         ? site->sign_in("till")->get("/fnb/guest-reservations",
                                                      {{"Accept", "application/json"}})
                         : guest.get("/g/shop/reservations/" + token(1 + (i % 2) * 2) + "/status");
            // A dropped connection becomes 0, which fails the check for 200 below.
            return r ? r->status : 0;
        }));
    for (auto& f : calls)
        EXPECT_EQ(f.get(), 200);
    EXPECT_EQ(status_of(1)["status"], "expired");
    EXPECT_EQ(status_of(3)["status"], "expired");
    EXPECT_EQ(status_of(2)["status"], "awaiting");
    // Two rows for two requests after twelve competing calls: each expiry applies only while the
    // request is still awaiting, so the calls that come later find nothing to change.
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit WHERE action = 'guest_reservation_expire'"), 2);
    auto awaiting = body_of(site->page("till", "/fnb/guest-reservations"))["reservations"];
    ASSERT_EQ(awaiting.size(), 1u);
    EXPECT_EQ(awaiting[0]["id"], later);
    EXPECT_EQ(body_of(site->page("till", "/fnb/guest-reservations?status=expired"))["reservations"]
                  .size(),
              2u);
    // The same confirmation that said `reservation_elapsed` now finds the request already rejected
    // as expired.
    EXPECT_EQ(code_of(staff("till", soon, "confirm")), "reservation_decided");
}

TEST_F(Reservations, TwoConfirmationsNeverShareTheLastFittingTable) {
    const std::string at = slot_in(std::chrono::hours{26});
    for (int round = 0; round < 4; ++round) {
        // Six guests fit only T6, and the slot is the same in each round. The tokens run from 10
        // to 17 with no repeat, since a repeated one would return the earlier reservation.
        const int64_t a = book(10 + round * 2, 6, at), b = book(11 + round * 2, 6, at);
        auto confirm = [&](int64_t id) {
            // Starts a thread at once; both confirmations are under way before either result is
            // awaited. `id` is copied because the parameter is gone once this lambda returns.
            return std::async(std::launch::async, [this, id] {
                auto r = staff("till", id, "confirm");
                return std::make_pair(r ? r->status : 0, code_of(r));
            });
        };
        auto fa = confirm(a), fb = confirm(b);
        const auto ra = fa.get(), rb = fb.get();
        // Adds two truth values to count the winners. Round 0 has exactly one; from then on T6 is
        // held for that slot, so both must lose.
        EXPECT_EQ((ra.first == 200) + (rb.first == 200), round == 0 ? 1 : 0) << round;
        for (const auto& r : {ra, rb}) {
            // The loser must hear that no table is left, not some error about a busy database.
            if (r.first != 200) {
                EXPECT_EQ(r.second, "no_table_available") << round;
            }
        }
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM guest_reservation WHERE status = 'confirmed'"), 1);
}

TEST_F(Reservations, FloodsPastTheLimitsAreRefused) {
    const std::string tomorrow = slot_in(std::chrono::hours{24});
    // These posts share the default address. One booking and 14 unreadable bodies use up its 15
    // posts, so the valid request that follows is the 16th and gets 429.
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(post(i == 0 ? request(1, 2, tomorrow).dump() : "junk")->status,
                  i == 0 ? 200 : 400);
    auto r = post(request(2, 2, tomorrow).dump());
    EXPECT_EQ(r->status, 429);
    EXPECT_EQ(code_of(r), "too_many_reservations");
    EXPECT_EQ(count("SELECT COUNT(*) FROM guest_reservation"), 1);
    // Made-up tokens never use up a real link's polling budget.
    test::Browser guest(port());
    // 700 is more than the 600 polls one link is allowed, and each must still answer 404. The real
    // token then gets its full 600 from the same kind of client, and the 601st is refused.
    for (int i = 0; i < 700; ++i)
        ASSERT_EQ(guest.get("/g/shop/reservations/" + token(5000 + i) + "/status")->status, 404);
    for (int i = 0; i < 600; ++i)
        ASSERT_EQ(guest.get("/g/shop/reservations/" + token(1) + "/status")->status, 200) << i;
    r = guest.get("/g/shop/reservations/" + token(1) + "/status");
    EXPECT_EQ(r->status, 429);
    EXPECT_EQ(code_of(r), "too_many_requests");
}

// ---- cloud mode: one tenant's reservations are never another's ----------------------------

TEST(CloudReservations, TenantsNeverReadEachOthersReservations) {
    test::TempDir dir;
    test::TestServer server(test::test_env(dir.path(), true));
    // One browser per owner keeps the two sessions apart. Both register the company name "Cafe",
    // and the shops are then reached under the slugs "cafe" and "cafe-2".
    test::Browser owner_a(server.port()), owner_b(server.port());
    for (test::Browser* b : {&owner_a, &owner_b})
        ASSERT_EQ(b->post_form("/start", test::form({{"company", "Cafe"},
                                                     {"username", "owner"},
                                                     {"password", "password1"},
                                                     {"currency", "usd"}}))
                      ->status,
                  303);
    for (const char* slug : {"cafe", "cafe-2"}) {
        // Each tenant has its own database file, named after its slug, so settings and tables are
        // written straight into it.
        auto c = storage::connect(dir.file(std::string("companies/") + slug + ".db"));
        for (const char* k : {"guest_enabled", "guest_reservations_enabled"})
            c.run("INSERT OR REPLACE INTO app_setting(key, value) VALUES(?, '1')", std::string(k));
        c.run("INSERT INTO fnb_area(name, sort_order, active) VALUES('Hall', 0, 1)");
        // The last id is still the area's here, as nothing else has been inserted since.
        c.run("INSERT INTO fnb_table(area_id, label, seats) VALUES(?, 'T1', 4)",
              c.last_insert_id());
    }
    test::Browser guest(server.port());
    // A full day ahead on the UTC clock is still in the future in any time zone, as none runs more
    // than 14 hours ahead of UTC.
    const json req = {{"reservation_token", token(1)},
                      {"customer_name", "Secret Guest"},
                      {"phone", "+99361000000"},
                      {"party_size", 2},
                      {"requested_for", slot_in(std::chrono::hours{24})}};
    auto r = guest.post("/g/cafe/reservations", req.dump(), "application/json");
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(guest.get("/g/cafe/reservations/" + token(1) + "/status")->status, 200);
    // The very token that just worked for "cafe" is unknown to "cafe-2", as it would be had it
    // never been used.
    EXPECT_TRUE(test::answers(guest.get("/g/cafe-2/reservations/" + token(1) + "/status"), 404,
                              "reservation not found"));
    // Each owner's queue is their own shop's.
    auto a = owner_a.get("/fnb/guest-reservations", {{"Accept", "application/json"}});
    auto b = owner_b.get("/fnb/guest-reservations", {{"Accept", "application/json"}});
    ASSERT_EQ(a->status, 200) << a->body;
    ASSERT_EQ(b->status, 200) << b->body;
    const bool a_has = test::has(a, "Secret Guest"), b_has = test::has(b, "Secret Guest");
    // The test does not assume which owner got which slug; it asks that exactly one queue shows
    // the guest, so a leak into both or a loss from both fails.
    EXPECT_NE(a_has, b_has);
}

}  // namespace
}  // namespace qm::storefront
