// Table reservations: a guest asks for a table at a time on the shop's wall clock for a
// party; staff confirm it (the smallest free table that fits is assigned), reject it,
// cancel it, mark it a no-show, or seat the party, which opens an ordinary dine-in check on
// the table. Voiding that check cancels the reservation (fnb's check void does it).
//
// A request holds nothing: whether a table is free is decided only at confirmation, and
// the table choice runs inside the confirming write transaction, so two confirmations
// racing for the last fitting table never give it to overlapping visits. A table is held
// by every reservation whose base status is "confirmed" or "seated"; moving to "rejected"
// (with or without a resolution) releases it, while `table_id` and `check_id` stay for the
// record.
//
// Base status and resolution: "awaiting", "confirmed", "rejected", "seated"; cancelled,
// no-show and expired are a base "rejected" with that `resolution_code`. An awaiting
// request whose visit has ended (start + duration on the shop's clock) expires lazily,
// whenever the queue, a status page or a new request is served, in bounded batches.
//
// Refusals are qm::HttpError; each change commits with its audit row, and every refusal
// writes nothing. `_tx` functions own their transaction. Thread-safety: plain functions
// over the caller's connection.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "storage/db.h"
#include "storefront/orders.h"
#include "storefront/settings.h"

namespace qm::storefront {

inline constexpr int kReservationMinutes = 120;  // every request takes the default visit
inline constexpr int64_t kMaxPartySize = 20;
inline constexpr int kReservationDaysAhead = 180;
inline constexpr int kReservationBatch = 100;

// The stored form of a slot typed as "YYYY-MM-DDTHH:MM" (an HTML date-time input), trimmed:
// "YYYY-MM-DD HH:MM:00". Throws SettingError "invalid reservation slot" unless it is that
// pattern naming a real date and time, and "reservation slot outside allowed window" when
// it lies before `now` or its date is more than 180 days after now's date.
std::string normalize_reservation_slot(std::string_view text, LocalTime now);

// Whether a visit starting at the stored `start` and lasting `minutes` has ended by `now`;
// an unreadable start or a length of 0 or less counts as ended.
bool reservation_window_elapsed(std::string_view start, int64_t minutes, LocalTime now);

// A request as the route read it: texts already trimmed and cut; `party_size` the raw
// member (a JSON number or a text of digits).
struct ReservationInput {
    std::string token_hash;
    std::string customer_name, phone;
    nlohmann::json party_size;
    std::string requested_for;
    std::optional<GuestAccount> account;
};

// "R-" and the id zero-padded to five digits (longer ids keep every digit).
std::string reservation_ref(int64_t id);

// Records a request and returns its id; a token already used returns that reservation's id
// (a retry), whatever else changed since. Refusals, in order: 404 "Table reservations are
// not enabled"; 503 {"code": "invalid_shop_timezone"}; 400 {"code": "invalid_reservation"}
// (party size not a whole number, slot malformed, past or too far ahead); 400
// "customer_name_required", "phone_required", "invalid_party_size" (outside 1..20); 409
// "no_table_capacity" (no active table of an active area seats the party).
int64_t create_reservation_tx(storage::Db& c, const ReservationInput& in,
                              std::optional<Instant> at = std::nullopt);

// The public record of a reservation by token digest: reservation_ref, status (public),
// party_size, requested_for, table_label and area_name (null while unassigned). Never the
// name or the phone. None when no reservation has the digest.
std::optional<nlohmann::json> reservation_status_payload(storage::Db& c,
                                                         const std::string& token_hash);

// Expires at most `limit` (clamped to 1..100) awaiting requests whose visit has ended on the
// shop's clock: base "rejected", resolution "expired", each guarded on still awaiting, with
// an audit row. Returns how many. On its own it takes the write lock first (BEGIN
// IMMEDIATE, so concurrent page loads never meet a busy snapshot); inside a caller's
// transaction it is a savepoint. Nothing is due (or the shop's zone is unusable): it only
// reads.
int expire_elapsed_reservations(storage::Db& c, std::optional<Instant> at = std::nullopt,
                                int limit = kReservationBatch);

// The staff queue of one filter ("awaiting", "confirmed", "rejected", "seated", "cancelled",
// "no_show", "expired"; 400 {"code": "bad_reservation_status"} otherwise), newest request
// first, at most 100: {"reservations": [{id, reservation_ref, status, resolution_code,
// customer_name, phone, party_size, requested_for, duration_minutes, table_id, check_id,
// table_label, area_name, submitted_at}]}.
nlohmann::json list_reservations(storage::Db& c, const std::string& status);

// Staff decisions; each 404 "reservation not found" for an unknown id.
// Confirm: 409 "reservation_decided" unless awaiting, "guest_location_routing_required"
// unless one fulfilment store, "invalid_shop_timezone", "reservation_elapsed",
// "no_table_available". Returns {table_id, table_label, area_name}.
nlohmann::json confirm_reservation_tx(storage::Db& c, std::optional<int64_t> user, int64_t id,
                                      std::optional<Instant> at = std::nullopt);
// Reject: 409 "reservation_decided" unless awaiting.
void reject_reservation_tx(storage::Db& c, std::optional<int64_t> user, int64_t id);
// Cancel ("cancelled") or no-show ("no_show") of a confirmed reservation; the same
// resolution again succeeds without writing; otherwise 409 "reservation_not_confirmed".
void resolve_confirmed_reservation_tx(storage::Db& c, std::optional<int64_t> user, int64_t id,
                                      const std::string& resolution);
// Seat: 409 "reservation_not_confirmed" unless confirmed on a table; opens a dine-in check
// on it named after the guest (409 "table_occupied" while another check is open there).
// Returns the check id.
int64_t seat_reservation_tx(storage::Db& c, std::optional<int64_t> user, int64_t id);

}  // namespace qm::storefront
