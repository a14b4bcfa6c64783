// The floor plan: areas (rooms) holding tables placed on a canvas, each table with the open
// check it holds and its next confirmed reservation, and the open checks without a table.
//
// Tables and areas are never deleted: checks, guest orders and reservations keep pointing
// at them, so they are retired (`active` = 0) for good. An open check or a confirmed
// reservation protects its table and area from retirement, and a confirmed reservation its
// table from shrinking below the party. Positions are percentages of the canvas, clamped
// to 0..100, so a table never leaves the room.
//
// The payload costs a fixed number of queries whatever the number of tables: the open
// checks with their totals in one grouped read, the reservations in one, the tables in one
// and the areas in one. Each change commits with its audit row in one write transaction.
//
// Refusals are qm::HttpError: {"code": ...} objects for what the till explains, texts for
// things not found. Thread-safety: plain functions over the caller's connection.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "storage/db.h"

namespace qm::fnb {

inline constexpr size_t kMaxFloorName = 40;
inline constexpr int64_t kMaxSeats = 40;

// {"areas": [{id, name, tables: [{id, label, x, y, shape, seats, check, reservation}]}],
//  "takeaway": [{id, label, n_lines, total_tmt, opened_at}]}. Checks of guest orders still
// awaiting acceptance are left out. Reservations show when their end lies after the shop's
// wall clock now; with an unusable shop time zone none shows.
nlohmann::json floor_plan_payload(storage::Db& c);

// The table fields of a create or an edit, each validated when present in the body:
// a name trimmed and cut to 40 characters (empty: 400 {"code": "label_required", "field":
// "label"}), seats an integer 1..40 (400 {"code": "bad_seats"}), shape "square" or "round"
// (400 {"code": "bad_shape"}), coordinates rounded to 2 decimals and clamped to 0..100 (an
// unreadable one is the centre, 50). `area_id` holds the raw member: none when absent or
// null.
struct TableFields {
    std::optional<std::string> label;
    std::optional<int64_t> seats;
    std::optional<std::string> shape;
    std::optional<double> x, y;
    bool area_given = false;
    std::optional<int64_t> area_id;  // none with area_given: not an id (no such area)
};
TableFields read_table_fields(const nlohmann::json& body);

// A name of an area or a label of a table, cleaned: trimmed, cut to 40 characters; empty
// fails with 400 {"code": "<field>_required", "field": field}. Numbers count as their text
// (a table numbered 5).
std::string clean_floor_name(const nlohmann::json& body, const char* field);

int64_t create_area_tx(storage::Db& c, std::optional<int64_t> user_id, const std::string& name);
// 404 "area not found" unless the area is active.
void rename_area_tx(storage::Db& c, std::optional<int64_t> user_id, int64_t area_id,
                    const std::string& name);
// 404 "area not found"; 409 {"code": "area_occupied"} while a table of it holds an open
// check, 409 {"code": "area_reserved"} while one has a confirmed reservation; otherwise the
// area and every table of it are retired.
void retire_area_tx(storage::Db& c, std::optional<int64_t> user_id, int64_t area_id);

struct CreatedTable {
    int64_t table_id = 0, area_id = 0;
};
// Creates a table from validated fields (label required). Without an area it goes to the
// first active area; a shop without one gets `default_area_name` (the request language's
// "Main room") first. A named area must be active (404 "area not found").
CreatedTable create_table_tx(storage::Db& c, std::optional<int64_t> user_id, const TableFields& in,
                             const std::string& default_area_name);
// Changes the given fields only (a drag sends x and y alone). 404 "table not found" unless
// active; 409 {"code": "table_reserved"} when the new seats are fewer than a confirmed
// reservation's party; 404 "area not found" for an area that is not active. The audit row
// "fnb_table_edit" is written when the label, seats, shape or area changed; a move alone
// writes none.
void update_table_tx(storage::Db& c, std::optional<int64_t> user_id, int64_t table_id,
                     const TableFields& in);
// 404 "table not found"; 409 {"code": "table_occupied"} with an open check on it, 409
// {"code": "table_reserved"} with a confirmed reservation; otherwise retires it.
void retire_table_tx(storage::Db& c, std::optional<int64_t> user_id, int64_t table_id);

// Moves an open check to another table, or off any table (none). 404 "check not found";
// 409 "check is not open"; 409 {"code": "guest_order_awaiting"} while its guest order awaits
// acceptance; 400 {"code": "unknown_table"} for a table that is not active; 409
// {"code": "table_occupied"} when the table holds another open check (the one-open-check
// index decides, so two tills racing get one winner). On a table the check takes its label
// and becomes a dine-in check. Audit row "fnb_check_move".
void move_check_tx(storage::Db& c, std::optional<int64_t> user_id, int64_t check_id,
                   std::optional<int64_t> table_id);

}  // namespace qm::fnb
