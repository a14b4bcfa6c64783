// The floor plan: names, seats, shapes and positions as the till sends them, the protection
// of tables and areas by open checks and confirmed reservations, the payload (checks,
// takeaway, the guest-order lock, reservations by the shop's clock) in a fixed number of
// queries, moving a check between tables, and the routes with the default area in each
// language.
#include "fnb/floor.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include "refusal.h"
#include "shop.h"
#include "site.h"
#include "storage/settings.h"

using namespace qm;
using nlohmann::json;

namespace {

// Returns the refusal's status with its body as JSON. A body that is not JSON becomes a JSON
// string, so comparing it with an expected code object fails with a readable message instead of
// throwing.
std::pair<int, json> refused(const std::function<void()>& fn) {
    const auto r = test::refusal(fn);
    return {r.first, json::parse(r.second, nullptr, false).is_discarded() ? json(r.second)
                                                                          : json::parse(r.second)};
}

// Tables go through the fnb functions, while checks, lines and reservations are inserted by plain
// SQL. That lets a test set up states, such as a reservation long past, without passing the
// application's own rules.
struct Floor : test::ShopTest {
    // Runs while the fixture is being constructed, before SetUp, so the base class must already
    // have the database open and the admin user in it.
    int64_t user = *c().scalar_i64("SELECT id FROM app_user WHERE username = ?", test::kShopAdmin);

    // The room name matters just when the shop has no active area: it names the area created for
    // the table. A missing label becomes "T" here, because clean_floor_name refuses a body without
    // one.
    fnb::CreatedTable table(const json& body, const std::string& room = "Main room") {
        json b = body;
        if (!b.contains("label")) b["label"] = "T";
        fnb::TableFields in = fnb::read_table_fields(b);
        in.label = fnb::clean_floor_name(b, "label");
        return fnb::create_table_tx(c(), user, in, room);
    }
    // The label is not passed through clean_floor_name here, so trimming on an edit is shown to
    // come from the read or the update itself.
    void edit(int64_t id, const json& body) {
        fnb::update_table_tx(c(), user, id, fnb::read_table_fields(body));
    }
    // No table gives a takeaway check, and an empty label is stored as NULL. The status is left to
    // the column's default, which the tests rely on being open.
    int64_t open_check(std::optional<int64_t> table, const std::string& label = "",
                       const std::string& opened_at = "2026-01-01 10:00:00") {
        c().run("INSERT INTO menu_check(label, table_id, opened_at) VALUES(?, ?, ?)",
                label.empty() ? std::optional<std::string>() : label, table, opened_at);
        return c().last_insert_id();
    }
    // The tea item is created on first use and shared by later lines. Price is per unit, so a
    // quantity of 2 at 12.345 adds 24.69 to the check.
    void line(int64_t check, double qty, double price, bool voided = false) {
        if (!count("SELECT COUNT(*) FROM item WHERE code = 'TEA'"))
            c().run("INSERT INTO item(code, name, uom, is_service) VALUES('TEA', 'Tea', 'pcs', 1)");
        c().run(
            "INSERT INTO check_line(check_id, item_id, qty, computed_unit_price_tmt, voided) "
            "VALUES(?, (SELECT id FROM item WHERE code = 'TEA'), ?, ?, ?)",
            check, qty, price, voided ? 1 : 0);
    }
    // The requested time is text, read by the payload against the shop's clock. Tests use years
    // near 3000 so that a reservation stays upcoming whenever they run.
    int64_t reserve(int64_t table, int party, const std::string& at,
                    const std::string& status = "confirmed", int minutes = 120) {
        // Gives each reservation its own token hash: "h1", "h2" and so on. Being static, the
        // counter carries on through later tests in the same process.
        static int n = 0;
        c().run(
            "INSERT INTO guest_reservation(public_token_hash, status, customer_name, phone, "
            "party_size, requested_for, duration_minutes, table_id) VALUES(?, ?, 'Merdan', "
            "'+99365000000', ?, ?, ?, ?)",
            "h" + std::to_string(++n), status, party, at, minutes, table);
        return c().last_insert_id();
    }
};

TEST_F(Floor, NamesAreTrimmedCutAndRequired) {
    std::string sixty;
    for (int i = 0; i < 60; ++i)
        sixty += "Ý";
    // Sixty letters take 120 bytes, so a cut at 40 bytes would leave 20 letters and fail. The
    // blanks must go before the cut: cutting first would spend two of the forty places on them and
    // leave 38 letters.
    const auto t = table({{"label", "  " + sixty + "  "}});
    EXPECT_EQ(text("SELECT label FROM fnb_table WHERE id = " + std::to_string(t.table_id)),
              sixty.substr(0, 80));  // 40 letters of two bytes each
    // A number is taken as its text, unlike the boolean below, which counts as no label.
    EXPECT_EQ(fnb::clean_floor_name({{"label", 12}}, "label"), "12");

    const std::pair<int, json> no_label{400, {{"code", "label_required"}, {"field", "label"}}};
    // A blank, absent, null or boolean label gives one and the same refusal, so the till needs a
    // single message for them.
    for (const json& body : {json{{"label", "   "}}, json::object(), json{{"label", nullptr}},
                             json{{"label", true}}}) {
        SCOPED_TRACE(body.dump());
        EXPECT_EQ(refused([&] { fnb::clean_floor_name(body, "label"); }), no_label);
    }
    // The key passed in shapes the refusal: "name" gives name_required with the field "name",
    // which is how areas share the function with tables.
    EXPECT_EQ(refused([&] {
                  fnb::clean_floor_name({{"name", " "}}, "name");
              }),
              (std::pair<int, json>{400, {{"code", "name_required"}, {"field", "name"}}}));
}

TEST_F(Floor, SeatsShapesAndPositionsAreReadAsTheTillSendsThem) {
    struct Case {
        json x;
        double stored;
    };
    // Positions are repaired, not refused: 150 and -3 are pulled to the ends of 0 to 100,
    // fractions are rounded to two places (33.333 to 33.33, 99.999 to 100), numeric text is read,
    // and other types fall back to the middle, 50.
    for (const auto& k : std::vector<Case>{{150, 100},
                                           {-3, 0},
                                           {33.333, 33.33},
                                           {"abc", 50},
                                           {"12.5", 12.5},
                                           {true, 50},
                                           {json::array(), 50},
                                           {99.999, 100}}) {
        SCOPED_TRACE(k.x.dump());
        // Both axes get the same input, so a rule applied to one and forgotten on the other shows
        // up.
        const auto t = table({{"x", k.x}, {"y", k.x}});
        EXPECT_DOUBLE_EQ(real("SELECT x FROM fnb_table WHERE id = " + std::to_string(t.table_id)),
                         k.stored);
        EXPECT_DOUBLE_EQ(real("SELECT y FROM fnb_table WHERE id = " + std::to_string(t.table_id)),
                         k.stored);
    }
    const auto plain = table(json::object());
    EXPECT_EQ(rows("SELECT x, y, shape, seats FROM fnb_table WHERE id = " +
                   std::to_string(plain.table_id)),
              "50.0|50.0|square|4|\n");

    const std::pair<int, json> bad_seats{400, {{"code", "bad_seats"}}};
    // Seats, unlike positions, are refused when wrong. The values just outside the range are 0 and
    // 41; a fraction, a word and a boolean are refused with the same code.
    for (const json& seats : {json(41), json(0), json(-2), json("x"), json(4.5), json(true)}) {
        SCOPED_TRACE(seats.dump());
        EXPECT_EQ(refused([&] { table({{"seats", seats}}); }), bad_seats);
    }
    // The upper bound itself passes, as do a number sent as text and a whole number sent as a
    // decimal.
    for (const json& seats : {json(40), json("7"), json(3.0)})
        EXPECT_NO_THROW(table({{"seats", seats}})) << seats.dump();
    // An unknown shape is an error; the square default applies when no shape is sent.
    EXPECT_EQ(refused([&] {
                  table({{"shape", "oval"}});
              }),
              (std::pair<int, json>{400, {{"code", "bad_shape"}}}));
    EXPECT_EQ(text("SELECT shape FROM fnb_table WHERE id = " +
                   std::to_string(table({{"shape", "round"}}).table_id)),
              "round");
}

TEST_F(Floor, TablesFillTheFirstAreaInOneOrderAcrossAreas) {
    // The shop has no area yet, so this table creates one under the given room name, with sort
    // order 0.
    const auto first = table({{"label", "1"}}, "Esasy zal");
    EXPECT_EQ(text("SELECT name || ' ' || sort_order FROM fnb_area"), "Esasy zal 0");
    const int64_t terrace = fnb::create_area_tx(c(), user, "Terrace");
    const auto second = table({{"label", "2"}, {"area_id", terrace}});
    // Sent without an area, the table joins the first area, not the one used last, and the room
    // name passed by the helper creates nothing.
    const auto third = table({{"label", "3"}});
    EXPECT_EQ(second.area_id, terrace);
    EXPECT_EQ(third.area_id, first.area_id);
    // The order number runs through the whole shop: table 2 gets 1 although it is the first one in
    // Terrace.
    EXPECT_EQ(rows("SELECT label, sort_order FROM fnb_table ORDER BY id"), "1|0|\n2|1|\n3|2|\n");
    EXPECT_EQ(text("SELECT sort_order FROM fnb_area WHERE id = " + std::to_string(terrace)), "1");
    EXPECT_TRUE(test::refuses([&] { table({{"area_id", 999}}); }, 404, "area not found"));
    // An id that cannot be read is answered like an id that does not exist.
    EXPECT_TRUE(test::refuses([&] { table({{"area_id", "abc"}}); }, 404, "area not found"));
    // The area made on the way has its own audit row, written before its table's. The two refused
    // creations above leave no rows.
    EXPECT_EQ(rows("SELECT action, table_name, notes FROM audit WHERE action LIKE 'fnb_%' "
                   "ORDER BY id"),
              "fnb_area_create|fnb_area|Esasy zal|\nfnb_table_create|fnb_table|1|\n"
              "fnb_area_create|fnb_area|Terrace|\nfnb_table_create|fnb_table|2|\n"
              "fnb_table_create|fnb_table|3|\n");
}

TEST_F(Floor, AReservationKeepsItsTableFromShrinkingButNotFromMoving) {
    const auto t = table({{"label", "5"}, {"seats", 8}});
    reserve(t.table_id, 6, "2999-01-01 19:00:00");
    const auto edits = [&] {
        return count("SELECT COUNT(*) FROM audit WHERE action = 'fnb_table_edit'");
    };
    // The booked party is 6, so 4 seats would not hold it; the refusal must leave the stored 8
    // untouched, as the next check shows.
    EXPECT_EQ(refused([&] {
                  edit(t.table_id, {{"seats", 4}});
              }),
              (std::pair<int, json>{409, {{"code", "table_reserved"}}}));
    EXPECT_EQ(text("SELECT seats FROM fnb_table WHERE id = " + std::to_string(t.table_id)), "8");

    // Fields missing from the body keep their stored values, so dragging a table changes neither
    // its seats nor its label.
    edit(t.table_id, {{"x", 10}, {"y", 20.556}});
    EXPECT_EQ(
        rows("SELECT x, y, seats, label FROM fnb_table WHERE id = " + std::to_string(t.table_id)),
        "10.0|20.56|8|5|\n");
    EXPECT_EQ(edits(), 0);  // a move alone is not an edit

    // Six seats still hold the party of 6, so the limit is the party size itself. One edit with
    // two changed fields writes one audit row.
    edit(t.table_id, {{"seats", 6}, {"label", " 5A "}});
    EXPECT_EQ(edits(), 1);
    EXPECT_EQ(
        rows("SELECT seats, label, x FROM fnb_table WHERE id = " + std::to_string(t.table_id)),
        "6|5A|10.0|\n");
    EXPECT_TRUE(test::refuses([&] { edit(999, {{"x", 1}}); }, 404, "table not found"));
    EXPECT_TRUE(test::refuses(
        [&] {
            edit(t.table_id, {{"area_id", 999}});
        },
        404, "area not found"));
}

TEST_F(Floor, OpenChecksAndReservationsProtectTablesAndAreas) {
    const auto t = table({{"label", "1"}});
    const auto other = table({{"label", "2"}});
    const int64_t check = open_check(t.table_id);
    // Joins the active flags of the one area and both tables into one text. The expected values
    // are all ones or all zeros, so the order of the rows does not matter.
    const std::string state =
        "SELECT group_concat(active) FROM (SELECT active FROM fnb_area "
        "UNION ALL SELECT active FROM fnb_table)";
    // One table with an open check is enough to hold the whole area.
    EXPECT_EQ(refused([&] { fnb::retire_area_tx(c(), user, t.area_id); }),
              (std::pair<int, json>{409, {{"code", "area_occupied"}}}));
    EXPECT_EQ(refused([&] { fnb::retire_table_tx(c(), user, t.table_id); }),
              (std::pair<int, json>{409, {{"code", "table_occupied"}}}));
    EXPECT_EQ(text(state), "1,1,1");

    // Closing the check lifts the first protection, so the refusals that follow can come from the
    // reservation alone. It sits on the other table, yet it still blocks the area they share.
    c().run("UPDATE menu_check SET status = 'closed' WHERE id = ?", check);
    const int64_t booking = reserve(other.table_id, 2, "2999-01-01 19:00:00");
    EXPECT_EQ(refused([&] { fnb::retire_area_tx(c(), user, t.area_id); }),
              (std::pair<int, json>{409, {{"code", "area_reserved"}}}));
    EXPECT_EQ(refused([&] { fnb::retire_table_tx(c(), user, other.table_id); }),
              (std::pair<int, json>{409, {{"code", "table_reserved"}}}));
    EXPECT_EQ(text(state), "1,1,1");

    // A seated reservation no longer protects its table, even though its requested time lies far
    // ahead.
    c().run("UPDATE guest_reservation SET status = 'seated' WHERE id = ?", booking);
    fnb::retire_table_tx(c(), user, t.table_id);
    // A retired table answers as one that does not exist, so a repeated request gets 404 and
    // writes no second audit row.
    EXPECT_TRUE(test::refuses([&] { fnb::retire_table_tx(c(), user, t.table_id); }, 404,
                              "table not found"));
    // The second table is still active here and is retired together with its area.
    fnb::retire_area_tx(c(), user, t.area_id);
    EXPECT_EQ(text(state), "0,0,0");
    EXPECT_TRUE(
        test::refuses([&] { fnb::retire_area_tx(c(), user, t.area_id); }, 404, "area not found"));
    EXPECT_TRUE(test::refuses([&] { fnb::rename_area_tx(c(), user, t.area_id, "X"); }, 404,
                              "area not found"));
    // The table retired along with its area has no audit row of its own; the area's row stands for
    // both.
    EXPECT_EQ(rows("SELECT action FROM audit WHERE action LIKE 'fnb_%_delete' ORDER BY id"),
              "fnb_table_delete|\nfnb_area_delete|\n");
    // A new table of a shop whose areas are all retired gets a new default area.
    EXPECT_NE(table({{"label", "9"}}).area_id, t.area_id);
}

TEST_F(Floor, PayloadShowsChecksTakeawayAndTheNextReservation) {
    const auto t1 = table({{"label", "1"}, {"x", 10}, {"shape", "round"}, {"seats", 2}});
    const auto t2 = table({{"label", "2"}});
    const int64_t terrace = fnb::create_area_tx(c(), user, "Terrace");
    const int64_t empty = fnb::create_area_tx(c(), user, "Empty");
    const auto t3 = table({{"label", "3"}, {"area_id", terrace}});

    const int64_t on_table = open_check(t1.table_id, "", "2026-01-01 10:00:00");
    line(on_table, 2, 12.345);
    // A voided line must count neither in n_lines nor in the total: the check shows 1 line and
    // 24.69, not 2 lines and 124.69.
    line(on_table, 1, 100, true);
    // The check opened later is inserted first, so the expected takeaway order can come from the
    // opening time and not from the ids.
    const int64_t later = open_check(std::nullopt, "Aýna", "2026-01-01 12:00:00");
    const int64_t earlier = open_check(std::nullopt, "", "2026-01-01 11:00:00");
    line(earlier, 1, 5);
    // A QR order awaiting acceptance stays off the floor until accepted.
    const int64_t qr = open_check(t2.table_id);
    c().run(
        "INSERT INTO guest_order(check_id, public_token_hash, fulfillment_type, customer_name, "
        "phone, status) VALUES(?, 'qr1', 'pickup', 'G', '1', 'awaiting')",
        qr);

    // Confirmed but in the past, so the status alone is not enough to put a reservation on the
    // floor.
    reserve(t3.table_id, 4, "2000-01-01 19:00:00");  // long over
    // The nearest upcoming confirmed reservation is the one expected; the later one on the same
    // table must not replace it.
    const int64_t next = reserve(t3.table_id, 3, "2998-05-01 19:00:00");
    reserve(t3.table_id, 2, "2999-05-01 19:00:00");              // after the next one
    reserve(t2.table_id, 2, "2998-05-01 19:00:00", "awaiting");  // not confirmed

    json p = fnb::floor_plan_payload(c());
    ASSERT_EQ(p["areas"].size(), 3u);
    // An area without tables is still listed, with an empty array and not null.
    EXPECT_EQ(p["areas"][2], (json{{"id", empty}, {"name", "Empty"}, {"tables", json::array()}}));
    const json& main_tables = p["areas"][0]["tables"];
    ASSERT_EQ(main_tables.size(), 2u);
    EXPECT_EQ(main_tables[0]["label"], "1");
    EXPECT_EQ(main_tables[0]["shape"], "round");
    EXPECT_EQ(main_tables[0]["x"], 10.0);
    EXPECT_EQ(main_tables[0]["seats"], 2);
    EXPECT_EQ(main_tables[0]["check"], (json{{"id", on_table},
                                             {"n_lines", 1},
                                             {"total_tmt", 24.69},
                                             {"opened_at", "2026-01-01 10:00:00"}}));
    // Table 2 has an open check and a reservation in the database, but both are awaiting, so it
    // must look free.
    EXPECT_TRUE(main_tables[1]["check"].is_null());
    EXPECT_TRUE(main_tables[1]["reservation"].is_null());
    EXPECT_EQ(p["areas"][1]["tables"][0]["reservation"],
              (json{{"id", next},
                    {"customer_name", "Merdan"},
                    {"party_size", 3},
                    {"requested_for", "2998-05-01 19:00:00"}}));
    EXPECT_EQ(p["takeaway"], (json::array({json{{"id", earlier},
                                                {"n_lines", 1},
                                                {"total_tmt", 5.0},
                                                {"opened_at", "2026-01-01 11:00:00"},
                                                {"label", nullptr}},
                                           json{{"id", later},
                                                {"n_lines", 0},
                                                {"total_tmt", 0.0},
                                                {"opened_at", "2026-01-01 12:00:00"},
                                                {"label", "Aýna"}}})));

    // Acceptance changes just the guest order's status; the check, unchanged since it was
    // inserted, now appears on table 2.
    c().run("UPDATE guest_order SET status = 'accepted'");
    p = fnb::floor_plan_payload(c());
    EXPECT_EQ(p["areas"][0]["tables"][1]["check"]["id"], qr);

    // A zone the clock cannot read shows no reservation rather than wrong ones.
    storage::set_setting(c(), "shop_timezone", "Mars/Olympus");
    p = fnb::floor_plan_payload(c());
    EXPECT_TRUE(p["areas"][1]["tables"][0]["reservation"].is_null());
}

// Statements the connection starts, as SQLite reports them.
int on_statement(unsigned, void* counter, void*, void*) {
    // The context is the address of the caller's counter, as handed to sqlite3_trace_v2.
    ++*static_cast<int*>(counter);
    return 0;
}

TEST_F(Floor, PayloadCostsTheSameQueriesForFortyTablesAsForTwo) {
    // Tracing covers the payload call alone, so statements of the helpers are not counted.
    const auto queries = [&] {
        int n = 0;
        sqlite3_trace_v2(c().handle(), SQLITE_TRACE_STMT, on_statement, &n);
        const json p = fnb::floor_plan_payload(c());
        // Tracing is switched off before the counter goes out of scope; otherwise later statements
        // would write through a dangling pointer.
        sqlite3_trace_v2(c().handle(), 0, nullptr, nullptr);
        return n;
    };
    const auto add_tables = [&](int how_many) {
        // Each round adds a table with a check, a line and a reservation, plus a takeaway check,
        // so a query run per row of one of these would raise the count.
        for (int i = 0; i < how_many; ++i) {
            const auto t = table({{"label", "T" + std::to_string(i)}});
            const int64_t k = open_check(t.table_id);
            line(k, 1, 3);
            reserve(t.table_id, 2, "2999-01-01 19:00:00");
            open_check(std::nullopt);
        }
    };
    add_tables(2);
    fnb::create_area_tx(c(), user, "Terrace");
    const int with_two = queries();
    add_tables(38);
    // Areas grow too, so a query per area would show up as well.
    for (int i = 0; i < 5; ++i)
        fnb::create_area_tx(c(), user, "Room " + std::to_string(i));
    // Proves that the larger plan really is loaded, so that equal counts are not the result of
    // missing tables.
    EXPECT_EQ(fnb::floor_plan_payload(c())["areas"][0]["tables"].size(), 40u);
    EXPECT_EQ(queries(), with_two);
    // The lower bound catches a trace that reports nothing, when 0 would equal 0; the upper one
    // keeps the fixed cost small.
    EXPECT_GE(with_two, 4);
    EXPECT_LE(with_two, 6);
}

TEST_F(Floor, AnOpenCheckMovesOnlyToAFreeActiveTable) {
    const auto a = table({{"label", "A"}});
    const auto b = table({{"label", "B"}});
    const auto gone = table({{"label", "Gone"}});
    fnb::retire_table_tx(c(), user, gone.table_id);
    const int64_t k = open_check(std::nullopt, "Takeaway 1");
    const int64_t other = open_check(b.table_id);

    // Moving a takeaway to a table also copies the table's label onto the check and turns the
    // order type to dine_in.
    fnb::move_check_tx(c(), user, k, a.table_id);
    EXPECT_EQ(rows("SELECT table_id, table_label, order_type FROM menu_check WHERE id = " +
                   std::to_string(k)),
              std::to_string(a.table_id) + "|A|dine_in|\n");
    EXPECT_EQ(refused([&] { fnb::move_check_tx(c(), user, k, b.table_id); }),
              (std::pair<int, json>{409, {{"code", "table_occupied"}}}));
    // A retired table is treated as unknown and answered with 400, because the bad id comes from
    // the request's target and not from the check itself.
    EXPECT_EQ(refused([&] { fnb::move_check_tx(c(), user, k, gone.table_id); }),
              (std::pair<int, json>{400, {{"code", "unknown_table"}}}));
    // After both refusals the check is still on table A.
    EXPECT_EQ(text("SELECT table_id FROM menu_check WHERE id = " + std::to_string(k)),
              std::to_string(a.table_id));

    // Off its table, a check is a takeaway.
    fnb::move_check_tx(c(), user, k, std::nullopt);
    EXPECT_EQ(rows("SELECT table_id, table_label, order_type FROM menu_check WHERE id = " +
                   std::to_string(k)),
              "NULL|NULL|takeaway|\n");
    // Closing this check also frees table B, so the refusal of the guest order at the end cannot
    // be due to an occupied table.
    c().run("UPDATE menu_check SET status = 'closed' WHERE id = ?", other);
    // Table A is free again by now, so the refusal comes from the closed check.
    EXPECT_TRUE(test::refuses([&] { fnb::move_check_tx(c(), user, other, a.table_id); }, 409,
                              "check is not open"));
    EXPECT_TRUE(test::refuses([&] { fnb::move_check_tx(c(), user, 999, a.table_id); }, 404,
                              "check not found"));
    // A guest's order awaiting acceptance is locked from the till.
    const int64_t qr = open_check(std::nullopt);
    // No status is given here: the column's default has to be the awaiting one for the refusal
    // below.
    c().run(
        "INSERT INTO guest_order(check_id, public_token_hash, fulfillment_type, customer_name, "
        "phone) VALUES(?, 'qr2', 'pickup', 'G', '1')",
        qr);
    EXPECT_EQ(refused([&] { fnb::move_check_tx(c(), user, qr, b.table_id); }),
              (std::pair<int, json>{409, {{"code", "guest_order_awaiting"}}}));
    // Two moves succeeded, onto table A and off it; the refused ones wrote no audit rows.
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit WHERE action = 'fnb_check_move'"), 2);
}

// ---- the routes ---------------------------------------------------------------------------

struct FloorRoutes : test::SiteTest {
    // Parsing does not throw: a body that is not JSON gives a discarded value, and the comparison
    // with the expected JSON fails.
    static json body(const httplib::Result& r) { return json::parse(r->body, nullptr, false); }
};

TEST_F(FloorRoutes, TheFirstTableOfAShopOpensTheMainRoomInTheUsersLanguage) {
    const std::pair<const char*, const char*> langs[] = {
        {"tk", "Esasy zal"}, {"ru", "Основной зал"}, {"en", "Main room"}};
    for (const auto& [lang, room] : langs) {
        SCOPED_TRACE(lang);
        // The language is changed in the same session that creates the table next, so the room
        // name must follow that user's choice. The form answers with a redirect.
        ASSERT_EQ(b("till").post_form("/settings/lang", std::string("lang=") + lang)->status, 303);
        auto r = site->post_json("till", "/fnb/tables", R"({"label": "1"})");
        ASSERT_EQ(r->status, 200) << r->body;
        const json made = body(r);
        auto db = shop();
        EXPECT_EQ(test::text(db, "SELECT name FROM fnb_area WHERE id = " +
                                     std::to_string(made["area_id"].get<int64_t>())),
                  room);
        const json floor = body(b("till").get("/fnb/floor"));
        // Areas retired in earlier rounds must be gone from the plan, which leaves the one just
        // made.
        ASSERT_EQ(floor["areas"].size(), 1u);
        EXPECT_EQ(floor["areas"][0]["tables"][0]["id"], made["table_id"]);
        // Retired with its table, so the next language starts a shop without areas again.
        r = site->post_json(
            "till", "/fnb/areas/" + std::to_string(made["area_id"].get<int64_t>()) + "/delete", "");
        EXPECT_EQ(body(r), json({{"ok", true}}));
    }
}

TEST_F(FloorRoutes, AreasAndTablesAnswerTheTillsShapes) {
    auto r = site->post_json("till", "/fnb/areas", R"({"name": "  Terrace "})");
    ASSERT_EQ(r->status, 200) << r->body;
    const int64_t area = body(r)["area_id"].get<int64_t>();
    // The area's own path renames it; an empty name is refused and the old one stays until the
    // next request.
    r = site->post_json("till", "/fnb/areas/" + std::to_string(area), R"({"name": ""})");
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(body(r)["detail"], json({{"code", "name_required"}, {"field", "name"}}));
    r = site->post_json("till", "/fnb/areas/" + std::to_string(area), R"({"name": "Garden"})");
    EXPECT_EQ(body(r), json({{"ok", true}}));

    // Both fields are wrong, and the label's refusal is the one returned, so the label is checked
    // before the seats.
    r = site->post_json("till", "/fnb/tables", R"({"label": "", "seats": 99})");
    EXPECT_EQ(body(r)["detail"], json({{"code", "label_required"}, {"field", "label"}}));
    // The seats arrive as text and are read back as the number 6 further down.
    r = site->post_json(
        "till", "/fnb/tables",
        R"({"label": "7", "seats": "6", "x": 150, "area_id": )" + std::to_string(area) + "}");
    ASSERT_EQ(r->status, 200) << r->body;
    const json made = body(r);
    EXPECT_EQ(made["area_id"], area);
    const std::string path = "/fnb/tables/" + std::to_string(made["table_id"].get<int64_t>());
    // The body holds positions alone; y is pulled up from -1 to 0 and stored that way.
    EXPECT_EQ(body(site->post_json("till", path, R"({"x": 12.5, "y": -1})")), json({{"ok", true}}));
    EXPECT_EQ(body(site->post_json("till", path, R"({"shape": "hex"})"))["detail"],
              json({{"code", "bad_shape"}}));
    const json floor = body(b("till").get("/fnb/floor"));
    EXPECT_EQ(floor["areas"][0]["name"], "Garden");
    const json& t = floor["areas"][0]["tables"][0];
    EXPECT_EQ(t["x"], 12.5);
    EXPECT_EQ(t["y"], 0.0);
    EXPECT_EQ(t["seats"], 6);
    EXPECT_EQ(body(site->post_json("till", path + "/delete", "")), json({{"ok", true}}));
    // Deleting twice is not silently accepted: the second request finds no active table.
    EXPECT_TRUE(
        test::answers(site->post_json("till", path + "/delete", ""), 404, "table not found"));
    // A null table means taking the check off its table; the 404 is for the unknown check.
    EXPECT_EQ(site->post_json("till", "/fnb/checks/999/move", R"({"table_id": null})")->status,
              404);
}

}  // namespace
