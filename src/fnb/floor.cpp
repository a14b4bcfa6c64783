/*
 * Reads the room for the till and carries out the changes to its areas, tables and check
 * placement. Request members first pass through the validators, which yield clean names and a
 * TableFields whose empty members mean "not sent". The _tx functions then open a write
 * transaction, test the current state, write, add the audit row and commit last, so a refusal
 * thrown on the way never reaches the commit. Retired rows stay in the database with active = 0,
 * which is why lookups here filter on that column. The plan itself is assembled in memory from
 * separate reads joined by table and area id.
 */
#include "fnb/floor.h"

#include <chrono>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>

#include "fnb/checks.h"
#include "storage/connection.h"
#include "storage/settings.h"
#include "util/dates.h"
#include "util/errors.h"
#include "util/money.h"
#include "util/strict.h"
#include "util/text.h"

namespace qm::fnb {

using nlohmann::json;
using storage::Db;

namespace {

// Being noreturn, it lets callers use a value right after the test that refuses its absence.
[[noreturn]] void refuse(int status, json detail) {
    throw HttpError::json(status, detail.dump());
}

// An absent member, a null one and a body that is not an object all count as not sent. The pointer
// refers into the body and is valid only as long as the body lives.
const json* given(const json& body, const char* name) {
    if (!body.is_object()) return nullptr;
    auto it = body.find(name);
    if (it == body.end() || it->is_null()) return nullptr;
    return &*it;
}

// Accepts 4, 4.0 and "4" alike; 4.5, true or a list leave n empty and are refused below.
int64_t seats_of(const json& v) {
    std::optional<int64_t> n;
    if (v.is_number_integer()) {
        n = v.get<int64_t>();
    } else if (v.is_number_float()) {
        const double d = v.get<double>();
        // The size bound comes before the cast because converting a double outside the integer's
        // range is undefined. It lies far above kMaxSeats, so it rejects no acceptable number.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e9)
            n = static_cast<int64_t>(d);
    } else if (v.is_string()) {
        n = util::parse_int(v.get<std::string>());
    }
    // Unreadable and out-of-range input share one refusal: 1 and 40 pass, 0 and 41 do not.
    if (!n || *n < 1 || *n > kMaxSeats) refuse_code(400, "bad_seats");
    return *n;
}

std::string shape_of(const json& v) {
    // The type is tested first because get<std::string> on another JSON type throws the library's
    // own error instead of a refusal. The comparison below is exact, so "Round" is refused.
    if (!v.is_string()) refuse_code(400, "bad_shape");
    const std::string s = v.get<std::string>();
    if (s != "square" && s != "round") refuse_code(400, "bad_shape");
    return s;
}

// Losing a table off the canvas is worse than moving it: anything unreadable is the centre.
double coordinate_of(const json& v) {
    std::optional<double> d;
    if (v.is_number() && !v.is_boolean()) {
        d = v.get<double>();
    } else if (v.is_string()) {
        d = util::parse_number(util::trim(v.get<std::string>()));
    }
    if (!d || !std::isfinite(*d)) return 50.0;
    // Out-of-range positions are pulled in, not refused: 33.337 becomes 33.34, 104.2 becomes 100
    // and -3 becomes 0.
    const double rounded = std::round(*d * 100.0) / 100.0;
    return std::clamp(rounded, 0.0, 100.0);
}

// The next place in the one order of a table's rows: retired rows keep theirs.
int64_t next_sort_order(Db& c, const char* table) {
    // On an empty table MAX is NULL and so is NULL + 1, so COALESCE gives 0; with places 0, 1 and
    // 4 the next is 5. A table name cannot be a bound parameter, hence the concatenation: pass
    // only fixed names, as both callers do. They also call it inside their write transaction, so
    // the number read and the row inserted belong together.
    return c.scalar_i64(std::string("SELECT COALESCE(MAX(sort_order) + 1, 0) FROM ") + table)
        .value_or(0);
}

// A retired area and an unknown id look the same to callers, and both end as "area not found".
bool active_area(Db& c, int64_t id) {
    return c.scalar_i64("SELECT 1 FROM fnb_area WHERE id = ? AND active = 1", id).has_value();
}

// The shop's wall clock now, in the database's timestamp form; the far future when the
// stored zone is unusable, so no reservation is shown rather than the wrong ones.
std::string reservation_cutoff(Db& c) {
    const auto zone =
        storage::normalize_shop_zone(storage::setting_text(c, storage::kShopZoneKey));
    if (!zone) return "9999-12-31 23:59:59";
    std::string local = util::local_datetime(
        *zone, std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
    // The cutoff is compared as text with the result of datetime(), which has a space at this
    // position. A space sorts before "T", so with the "T" left in, a reservation ending at 21:00
    // today would count as over at 20:00 and vanish from the plan.
    local[10] = ' ';  // "YYYY-MM-DDTHH:MM:SS" as the database writes its stamps
    return local;
}

}  // namespace

// A whole number counts as its digits, so 5 gives "5". Other types, such as 5.5 or true, leave the
// text empty and are refused like a missing name.
std::string clean_floor_name(const json& body, const char* field) {
    std::string raw;
    if (const json* v = given(body, field)) {
        if (v->is_string())
            raw = v->get<std::string>();
        else if (v->is_number_integer())
            raw = v->dump();
    }
    // Trimming comes before the cut so that leading blanks do not use up the 40 characters.
    std::string name = util::utf8_prefix(util::trim(raw), kMaxFloorName);
    if (name.empty()) refuse(400, {{"code", std::string(field) + "_required"}, {"field", field}});
    return name;
}

// Members not sent stay empty, which update_table_tx reads as "keep" and create_table_tx as "use
// the default". A null label therefore counts as not sent, while a blank one is refused.
TableFields read_table_fields(const json& body) {
    TableFields f;
    if (given(body, "label")) f.label = clean_floor_name(body, "label");
    if (const json* v = given(body, "seats")) f.seats = seats_of(*v);
    if (const json* v = given(body, "shape")) f.shape = shape_of(*v);
    if (const json* v = given(body, "x")) f.x = coordinate_of(*v);
    if (const json* v = given(body, "y")) f.y = coordinate_of(*v);
    // area_given records that something was sent even when it cannot be read as an id. Sending
    // "abc" gives area_given with no area_id, which both table functions answer with 404 instead
    // of quietly using another area.
    if (const json* v = given(body, "area_id")) {
        f.area_given = true;
        if (v->is_number_integer())
            f.area_id = v->get<int64_t>();
        else if (v->is_string())
            f.area_id = util::parse_positive_id(v->get<std::string>());
    }
    return f;
}

// Four reads whatever the size of the room:
//   1. open checks (not those of guest orders awaiting acceptance) with the count and value
//      of their live lines, oldest first: those with a table go onto it, the rest to
//      takeaway;
//   2. confirmed reservations still running at the shop's wall clock, earliest first: each
//      table keeps its first;
//   3. active tables in their one order;
//   4. active areas in order, each collecting its tables.
json floor_plan_payload(Db& c) {
    // Checks and reservations are gathered by table id first, since the table loop further down
    // only looks them up. Tables are gathered by area id in the same way for the last loop.
    std::map<int64_t, json> check_on_table;
    json takeaway = json::array();
    {
        // The live-line condition belongs in the join, not in WHERE: a check without live lines
        // must still come back as a row, or its table would look free.
        static const std::string sql =
            std::string("SELECT k.id, k.label, k.table_id, k.opened_at, ") + kCheckTotalsSql +
            " FROM menu_check k LEFT JOIN check_line l ON l.check_id = k.id AND " +
            kLiveCheckLineSql +
            " WHERE k.status = 'open' AND NOT EXISTS (SELECT 1 FROM guest_order g "
            "WHERE g.check_id = k.id AND g.status = 'awaiting') "
            "GROUP BY k.id ORDER BY k.opened_at, k.id";
        auto st = c.prepare(sql);
        while (st.step()) {
            json check = {{"id", st.i64("id")},
                          {"n_lines", st.i64("n_lines")},
                          {"total_tmt", util::round_cents(st.f64("total_tmt"))},
                          {"opened_at", st.text("opened_at")}};
            if (const auto table = st.opt_i64("table_id")) {
                // emplace leaves an existing entry alone, so if a table had several open checks
                // the oldest would be shown.
                check_on_table.emplace(*table, std::move(check));
            } else {
                const auto label = st.opt_text("label");
                check["label"] = label ? json(*label) : json(nullptr);
                takeaway.push_back(std::move(check));
            }
        }
    }
    std::map<int64_t, json> reservation_on_table;
    {
        // The end is the start plus the duration, and the comparison is strict: 19:00 for 90
        // minutes still shows at 20:29:59 and is gone at 20:30:00. There is no upper limit, so a
        // table's next reservation shows however far ahead it lies.
        auto st = c.prepare(
            "SELECT id, table_id, customer_name, party_size, requested_for FROM guest_reservation "
            "WHERE status = 'confirmed' AND table_id IS NOT NULL "
            "AND datetime(requested_for, '+' || duration_minutes || ' minutes') > ? "
            "ORDER BY requested_for, id");
        st.bind(1, reservation_cutoff(c));
        while (st.step())
            reservation_on_table.emplace(st.i64("table_id"),
                                         json{{"id", st.i64("id")},
                                              {"customer_name", st.text("customer_name")},
                                              {"party_size", st.i64("party_size")},
                                              {"requested_for", st.text("requested_for")}});
    }
    std::map<int64_t, json> tables_of_area;
    {
        auto st = c.prepare(
            "SELECT id, area_id, label, x, y, shape, seats FROM fnb_table WHERE active = 1 "
            "ORDER BY sort_order, id");
        while (st.step()) {
            const int64_t id = st.i64("id");
            auto check = check_on_table.find(id);
            auto res = reservation_on_table.find(id);
            // The first table of an area creates its entry as null, which the next line turns into
            // a list. Query order is kept inside each list.
            json& list = tables_of_area[st.i64("area_id")];
            if (list.is_null()) list = json::array();
            list.push_back(
                {{"id", id},
                 {"label", st.text("label")},
                 {"x", st.f64("x")},
                 {"y", st.f64("y")},
                 {"shape", st.text("shape")},
                 {"seats", st.i64("seats")},
                 {"check", check != check_on_table.end() ? check->second : json()},
                 {"reservation", res != reservation_on_table.end() ? res->second : json()}});
        }
    }
    json areas = json::array();
    {
        auto st =
            c.prepare("SELECT id, name FROM fnb_area WHERE active = 1 ORDER BY sort_order, id");
        // Only active areas are walked, so tables gathered under any other area id do not reach
        // the answer. An area without tables gets an empty list, not null.
        while (st.step()) {
            const int64_t id = st.i64("id");
            auto t = tables_of_area.find(id);
            areas.push_back({{"id", id},
                             {"name", st.text("name")},
                             {"tables", t != tables_of_area.end() ? t->second : json::array()}});
        }
    }
    return {{"areas", std::move(areas)}, {"takeaway", std::move(takeaway)}};
}

// The name is stored as given; callers pass it through clean_floor_name first.
int64_t create_area_tx(Db& c, std::optional<int64_t> user_id, const std::string& name) {
    storage::WriteTx tx(c);
    c.run("INSERT INTO fnb_area(name, sort_order) VALUES(?, ?)", name,
          next_sort_order(c, "fnb_area"));
    // Must be read before write_audit, whose own inserted row would otherwise supply the last id.
    const int64_t id = c.last_insert_id();
    storage::write_audit(c, user_id, "fnb_area_create", "fnb_area", id, name);
    tx.commit();
    return id;
}

void rename_area_tx(Db& c, std::optional<int64_t> user_id, int64_t area_id,
                    const std::string& name) {
    storage::WriteTx tx(c);
    // Tested inside the transaction, so the area is still active when the update runs.
    if (!active_area(c, area_id)) throw HttpError(404, "area not found");
    c.run("UPDATE fnb_area SET name = ? WHERE id = ?", name, area_id);
    storage::write_audit(c, user_id, "fnb_area_rename", "fnb_area", area_id, name);
    tx.commit();
}

void retire_area_tx(Db& c, std::optional<int64_t> user_id, int64_t area_id) {
    storage::WriteTx tx(c);
    if (!active_area(c, area_id)) throw HttpError(404, "area not found");
    // Open checks are tested before reservations, so an area with both answers area_occupied.
    if (c.scalar_i64("SELECT 1 FROM menu_check k JOIN fnb_table t ON t.id = k.table_id "
                     "WHERE t.area_id = ? AND k.status = 'open' LIMIT 1",
                     area_id))
        refuse_code(409, "area_occupied");
    // The reservation's time plays no part: a confirmed one blocks retirement even after its end
    // has passed and the floor plan has stopped showing it.
    if (c.scalar_i64("SELECT 1 FROM guest_reservation r JOIN fnb_table t ON t.id = r.table_id "
                     "WHERE t.area_id = ? AND r.status = 'confirmed' LIMIT 1",
                     area_id))
        refuse_code(409, "area_reserved");
    // The tables must go with the area. Left active, they would appear in no area of the plan, yet
    // move_check_tx would still accept checks onto them.
    c.run("UPDATE fnb_table SET active = 0 WHERE area_id = ?", area_id);
    c.run("UPDATE fnb_area SET active = 0 WHERE id = ?", area_id);
    storage::write_audit(c, user_id, "fnb_area_delete", "fnb_area", area_id);
    tx.commit();
}

CreatedTable create_table_tx(Db& c, std::optional<int64_t> user_id, const TableFields& in,
                             const std::string& default_area_name) {
    // read_table_fields lets a missing label through because an edit may omit it. A new table
    // needs one, and the insert below dereferences it; refusing here also avoids opening a
    // transaction.
    if (!in.label) refuse(400, {{"code", "label_required"}, {"field", "label"}});
    storage::WriteTx tx(c);
    int64_t area = 0;
    // Three cases: a sent area must exist and be active, an unsent one means the first active
    // area, and a shop with no active area gets one made. A bad id never falls through to the
    // first area.
    if (in.area_given) {
        if (!in.area_id || !active_area(c, *in.area_id)) throw HttpError(404, "area not found");
        area = *in.area_id;
    } else if (auto first = c.scalar_i64(
                   "SELECT id FROM fnb_area WHERE active = 1 ORDER BY sort_order, id LIMIT 1")) {
        area = *first;
    } else {
        // The room is created in the table's own transaction, so both are committed together, each
        // with its audit row.
        c.run("INSERT INTO fnb_area(name, sort_order) VALUES(?, 0)", default_area_name);
        area = c.last_insert_id();
        storage::write_audit(c, user_id, "fnb_area_create", "fnb_area", area, default_area_name);
    }
    c.run(
        "INSERT INTO fnb_table(area_id, label, x, y, shape, seats, sort_order) "
        "VALUES(?, ?, ?, ?, ?, ?, ?)",
        area, *in.label, in.x.value_or(50.0), in.y.value_or(50.0), in.shape.value_or("square"),
        in.seats.value_or(4), next_sort_order(c, "fnb_table"));
    // Read again after the table insert, because the last id may until now have been that of a new
    // area or its audit row.
    const int64_t id = c.last_insert_id();
    storage::write_audit(c, user_id, "fnb_table_create", "fnb_table", id, *in.label);
    tx.commit();
    return {id, area};
}

void update_table_tx(Db& c, std::optional<int64_t> user_id, int64_t table_id,
                     const TableFields& in) {
    storage::WriteTx tx(c);
    auto st =
        c.prepare("SELECT label, seats, shape, area_id FROM fnb_table WHERE id = ? AND active = 1");
    st.bind(1, table_id);
    if (!st.step()) throw HttpError(404, "table not found");
    // The current values are copied out to fill the fields not sent and to tell later what
    // changed. The reset then ends the read before the row is written.
    const std::string label = st.text("label"), shape = st.text("shape");
    const int64_t seats = st.i64("seats"), area = st.i64("area_id");
    st.reset();
    // Runs only when seats were sent: with a confirmed party of 6, a change to 4 is refused and
    // one to 6 passes.
    if (in.seats &&
        c.scalar_i64("SELECT 1 FROM guest_reservation WHERE table_id = ? AND status = 'confirmed' "
                     "AND party_size > ? LIMIT 1",
                     table_id, *in.seats))
        refuse_code(409, "table_reserved");
    if (in.area_given && (!in.area_id || !active_area(c, *in.area_id)))
        throw HttpError(404, "area not found");
    const std::string new_label = in.label.value_or(label), new_shape = in.shape.value_or(shape);
    const int64_t new_seats = in.seats.value_or(seats);
    // The dereference relies on the area check above, which has already refused a sent area
    // without an id.
    const int64_t new_area = in.area_given ? *in.area_id : area;
    // A position not sent is bound as NULL, so COALESCE keeps the stored one. The other fields are
    // merged beforehand because the audit text needs old and new side by side.
    c.run(
        "UPDATE fnb_table SET label = ?, seats = ?, shape = ?, area_id = ?, x = COALESCE(?, x), "
        "y = COALESCE(?, y) WHERE id = ?",
        new_label, new_seats, new_shape, new_area, in.x, in.y, table_id);
    // Compares values, not what was sent, so resending the same label records nothing. A new label
    // 7 with 6 seats is noted as "label 7; seats 6".
    std::vector<std::string> changed;
    if (new_label != label) changed.push_back("label " + new_label);
    if (new_seats != seats) changed.push_back("seats " + std::to_string(new_seats));
    if (new_shape != shape) changed.push_back("shape " + new_shape);
    if (new_area != area) changed.push_back("area " + std::to_string(new_area));
    if (!changed.empty())
        storage::write_audit(c, user_id, "fnb_table_edit", "fnb_table", table_id,
                             util::join(changed, "; "));
    tx.commit();
}

void retire_table_tx(Db& c, std::optional<int64_t> user_id, int64_t table_id) {
    storage::WriteTx tx(c);
    if (!c.scalar_i64("SELECT 1 FROM fnb_table WHERE id = ? AND active = 1", table_id))
        throw HttpError(404, "table not found");
    // As with areas, an open check is reported ahead of a reservation, and the reservation test
    // ignores its time.
    if (c.scalar_i64("SELECT 1 FROM menu_check WHERE table_id = ? AND status = 'open' LIMIT 1",
                     table_id))
        refuse_code(409, "table_occupied");
    if (c.scalar_i64("SELECT 1 FROM guest_reservation WHERE table_id = ? AND status = 'confirmed' "
                     "LIMIT 1",
                     table_id))
        refuse_code(409, "table_reserved");
    c.run("UPDATE fnb_table SET active = 0 WHERE id = ?", table_id);
    storage::write_audit(c, user_id, "fnb_table_delete", "fnb_table", table_id);
    tx.commit();
}

void move_check_tx(Db& c, std::optional<int64_t> user_id, int64_t check_id,
                   std::optional<int64_t> table_id) {
    storage::WriteTx tx(c);
    const auto status = c.scalar_text("SELECT status FROM menu_check WHERE id = ?", check_id);
    if (!status) throw HttpError(404, "check not found");
    if (*status != "open") throw HttpError(409, "check is not open");
    // Such a check is left out of the floor plan until its guest order is accepted, so it cannot
    // be moved before then either.
    if (c.scalar_i64("SELECT 1 FROM guest_order WHERE check_id = ? AND status = 'awaiting'",
                     check_id))
        refuse_code(409, "guest_order_awaiting");
    std::string note = "takeaway";
    if (table_id) {
        // The label is copied onto the check below. Renaming the table later does not touch
        // checks, so the check keeps the label it had at the move.
        const auto label =
            c.scalar_text("SELECT label FROM fnb_table WHERE id = ? AND active = 1", *table_id);
        if (!label) refuse_code(400, "unknown_table");
        // No query asks beforehand whether the table is free; the failed update is the answer.
        // Only a constraint error means occupied, and other database errors pass on unchanged.
        try {
            c.run(
                "UPDATE menu_check SET table_id = ?, table_label = ?, order_type = 'dine_in' "
                "WHERE id = ?",
                *table_id, *label, check_id);
        } catch (const storage::DbError& e) {
            if (!e.is_constraint()) throw;
            refuse_code(409, "table_occupied");
        }
        note = "table " + std::to_string(*table_id) + " " + *label;
    } else {
        // A check that leaves its table is taken away: no table, no dine-in.
        c.run(
            "UPDATE menu_check SET table_id = NULL, table_label = NULL, order_type = 'takeaway' "
            "WHERE id = ?",
            check_id);
    }
    storage::write_audit(c, user_id, "fnb_check_move", "menu_check", check_id, note);
    tx.commit();
}

}  // namespace qm::fnb
