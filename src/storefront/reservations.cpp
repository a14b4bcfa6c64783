/*
 * Takes a reservation from request to outcome in the guest_reservation table. A request waits
 * until it is confirmed, which gives it a table, or rejected, or expired; a confirmed one is
 * seated, which opens a check, or else cancelled or marked a no-show. Each change reads the row,
 * updates it and writes an audit entry inside one write transaction. Cancelled, no-show and
 * expired rows are all stored as 'rejected' and told apart by resolution_code. Times are the
 * shop's local time as fixed-width text, so comparing the texts compares the moments.
 */
#include "storefront/reservations.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <nlohmann/json.hpp>

#include "fnb/checks.h"
#include "storage/connection.h"
#include "util/errors.h"
#include "util/text.h"

namespace qm::storefront {

using nlohmann::json;
using storage::Db;

namespace {

constexpr const char* kNotFound = "reservation not found";

// Running past the end counts as "no", so callers need not check the length first. The cast is
// needed because isdigit is undefined for negative char values.
bool digits_at(std::string_view s, size_t from, size_t n) {
    for (size_t i = from; i < from + n; ++i)
        if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

// Checks nothing itself: digits_at must have accepted the same range first.
int number_at(std::string_view s, size_t from, size_t n) {
    int v = 0;
    for (size_t i = from; i < from + n; ++i)
        v = v * 10 + (s[i] - '0');
    return v;
}

// "YYYY-MM-DD" then `sep` then "HH:MM" (and ":SS" when `seconds`) naming a real moment.
std::optional<LocalTime> parse_local(std::string_view s, char sep, bool seconds) {
    const size_t len = seconds ? 19 : 16;
    // The length is compared first, which makes the fixed positions read after it valid.
    if (s.size() != len || !digits_at(s, 0, 4) || s[4] != '-' || !digits_at(s, 5, 2) ||
        s[7] != '-' || !digits_at(s, 8, 2) || s[10] != sep || !digits_at(s, 11, 2) ||
        s[13] != ':' || !digits_at(s, 14, 2))
        return std::nullopt;
    if (seconds && (s[16] != ':' || !digits_at(s, 17, 2))) return std::nullopt;
    const date::year_month_day day{date::year{number_at(s, 0, 4)},
                                   date::month{static_cast<unsigned>(number_at(s, 5, 2))},
                                   date::day{static_cast<unsigned>(number_at(s, 8, 2))}};
    const int h = number_at(s, 11, 2), m = number_at(s, 14, 2),
              sec = seconds ? number_at(s, 17, 2) : 0;
    // Digits alone are not enough: "2027-02-30" passes the pattern but is no real day, and 24:00
    // or a 60th second is refused as well.
    if (!day.ok() || h > 23 || m > 59 || sec > 59) return std::nullopt;
    return date::local_days{day} + std::chrono::hours{h} + std::chrono::minutes{m} +
           std::chrono::seconds{sec};
}

std::string stored_text(LocalTime t) {
    const auto day = std::chrono::floor<date::days>(t);
    const date::year_month_day ymd{day};
    const date::hh_mm_ss hms{t - day};
    char buf[32];
    // Zero padding keeps the texts in time order: "09:00:00" sorts before "10:00:00", where
    // "9:00:00" would not. The SQL comparisons below depend on it.
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()));
    return buf;
}

// A whole number from a JSON number or a text of digits; none for anything else (booleans,
// fractions, signs, blanks). Beyond nine digits it is simply too large: kMaxPartySize + 1.
std::optional<int64_t> whole_number(const json& v) {
    if (v.is_boolean()) return std::nullopt;
    // This test is true for unsigned numbers too, so they are picked out inside and capped before
    // the cast; a value above the int64 range could otherwise come out negative. Negative numbers
    // pass through and fail the party size check later.
    if (v.is_number_integer()) {
        if (v.is_number_unsigned())
            return static_cast<int64_t>(std::min<uint64_t>(v.get<uint64_t>(), 1000000000));
        return v.get<int64_t>();
    }
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // 4.0 counts as 4, while 4.5 gives none.
        if (!std::isfinite(d) || d != std::floor(d)) return std::nullopt;
        // Clamped before the cast, because converting a double that does not fit into int64 is
        // undefined.
        return static_cast<int64_t>(std::clamp(d, -1e9, 1e9));
    }
    if (!v.is_string()) return std::nullopt;
    const std::string s = util::trim(v.get<std::string>());
    // " 4 " is read as 4 after trimming, but "+4" and "4.0" are refused as text, even though the
    // number 4.0 is accepted above.
    if (s.empty() || !digits_at(s, 0, s.size())) return std::nullopt;
    // Cutting off here also keeps stoll from throwing on a number too long for it.
    if (s.size() > 9) return kMaxPartySize + 1;
    return std::stoll(s);
}

// The caller picks the HTTP status for an unusable time zone: 503 when a guest books, 409 when
// staff confirm. Nothing is returned after the catch, so refuse_code must not return.
LocalTime local_now_or(Db& c, std::optional<Instant> at, int status) {
    try {
        return guest_local_now_from_db(c, at);
    } catch (const SettingError&) {
        refuse_code(status, "invalid_shop_timezone");
    }
}

// The public status: the resolution when there is one, else the base status; a seated
// party's check tells whether the visit was completed or cancelled.
std::string public_status(const std::string& base, const std::optional<std::string>& resolution,
                          const std::optional<std::string>& check_status) {
    // The resolution goes first because such rows have the base status 'rejected', which would
    // hide a cancellation or a no-show.
    if (resolution) return *resolution;
    if (base == "seated" && check_status) {
        if (*check_status == "closed") return "completed";
        if (*check_status == "voided") return "cancelled";
    }
    // A seated party whose check is neither closed nor voided stays "seated".
    return base;
}

// The columns the staff actions decide on. table_id is empty until a confirmation sets it.
struct Row {
    std::string status;
    std::optional<std::string> resolution;
    std::optional<int64_t> table_id;
    int64_t party_size = 0, duration = 0;
    std::string requested_for, customer_name;
};

std::optional<Row> read_row(Db& c, int64_t id) {
    auto st = c.prepare(
        "SELECT status, resolution_code, table_id, party_size, duration_minutes, requested_for, "
        "customer_name FROM guest_reservation WHERE id = ?");
    st.bind(1, id);
    if (!st.step()) return std::nullopt;
    return Row{st.text(0), st.opt_text(1), st.opt_i64(2), st.i64(3),
               st.i64(4),  st.text(5),     st.text(6)};
}

// Awaiting requests whose visit has ended by `now`, oldest visit first.
const char* const kDueSql =
    "SELECT id FROM guest_reservation WHERE status = 'awaiting' AND resolution_code IS NULL "
    "AND (datetime(requested_for) IS NULL OR duration_minutes <= 0 "
    "OR datetime(requested_for, '+' || duration_minutes || ' minutes') <= ?) "
    "ORDER BY requested_for, id LIMIT ?";

// The cutoff is compared with the end of the visit, not its start: a 19:00 request lasting 120
// minutes is due from 21:00:00 on. Rows with an unreadable time or no positive duration are due at
// once, the same rule as reservation_window_elapsed.
int expire_due(Db& c, LocalTime now, int limit) {
    const std::string cutoff = stored_text(now);
    // A limit of zero or less still handles one row, and none goes above the batch size. Rows left
    // over wait for a later call.
    const int n = std::clamp(limit, 1, kReservationBatch);
    // A read first: most calls find nothing due and never ask for the write lock.
    if (!c.in_transaction() && !c.scalar_i64(kDueSql, cutoff, 1)) return 0;
    storage::WriteUnit unit(c, "quillmar_guest_reservation_expiry");
    std::vector<int64_t> due;
    {
        // The ids are collected and the statement is closed before the first update, so the
        // updates do not change a result that is still being read.
        auto st = c.prepare(kDueSql);
        st.bind(1, cutoff);
        st.bind(2, static_cast<int64_t>(n));
        while (st.step())
            due.push_back(st.i64(0));
    }
    int expired = 0;
    for (const int64_t id : due) {
        c.run(
            "UPDATE guest_reservation SET status = 'rejected', resolution_code = 'expired', "
            "rejected_at = datetime('now'), resolved_at = datetime('now') "
            "WHERE id = ? AND status = 'awaiting' AND resolution_code IS NULL",
            id);
        if (c.changes() == 0) continue;  // decided by another request meanwhile
        // The empty user marks an expiry as nobody's decision; create_reservation_tx does the same
        // for a guest's request.
        storage::write_audit(c, std::nullopt, "guest_reservation_expire", "guest_reservation", id);
        ++expired;
    }
    unit.commit();
    return expired;
}

struct FreeTable {
    int64_t id = 0;
    std::string label, area_name;
};

// The smallest free table that seats the party for the visit: active, in an active area,
// held by no confirmed or seated reservation whose window overlaps this one (back-to-back
// visits do not overlap); then area order, table order and id. Open checks do not count
// here: seating tests the table itself.
std::optional<FreeTable> available_table_in_tx(Db& c, int64_t id, const Row& r) {
    // Two visits overlap when each starts before the other ends. For a request at 20:00, a visit
    // from 18:00 to 20:00 does not block the table, since its end is not later than 20:00, while
    // one ending at 20:01 does. Sorting by seats first leaves the larger tables for larger
    // parties.
    auto st = c.prepare(
        "SELECT t.id, t.label, a.name FROM fnb_table t JOIN fnb_area a ON a.id = t.area_id "
        "WHERE t.active = 1 AND a.active = 1 AND t.seats >= ?1 AND NOT EXISTS ("
        " SELECT 1 FROM guest_reservation o WHERE o.table_id = t.id AND o.id <> ?2"
        " AND o.status IN ('confirmed', 'seated')"
        " AND o.requested_for < datetime(?3, '+' || ?4 || ' minutes')"
        " AND datetime(o.requested_for, '+' || o.duration_minutes || ' minutes') > ?3) "
        "ORDER BY t.seats, a.sort_order, t.sort_order, t.id LIMIT 1");
    st.bind(1, r.party_size);
    st.bind(2, id);
    st.bind(3, r.requested_for);
    st.bind(4, r.duration);
    if (!st.step()) return std::nullopt;
    return FreeTable{st.i64(0), st.text(1), st.text(2)};
}

}  // namespace

// Padded to five digits and never cut: 42 gives "R-00042" and 123456 gives "R-123456".
std::string reservation_ref(int64_t id) {
    std::string digits = std::to_string(id);
    if (digits.size() < 5) digits.insert(0, 5 - digits.size(), '0');
    return "R-" + digits;
}

// Takes the form a date-time input sends and returns the stored form: "2027-01-05T19:00" becomes
// "2027-01-05 19:00:00". A malformed text and a time outside the window both throw SettingError.
std::string normalize_reservation_slot(std::string_view text, LocalTime now) {
    const auto slot = parse_local(util::trim(text), 'T', false);
    if (!slot) throw SettingError("invalid reservation slot");
    const auto today = std::chrono::floor<date::days>(now);
    const auto day = std::chrono::floor<date::days>(*slot);
    // The far limit counts calendar days and not hours, so the last allowed day can be booked up
    // to 23:59 whatever the time is now.
    if (*slot < now || (day - today).count() > kReservationDaysAhead)
        throw SettingError("reservation slot outside allowed window");
    return stored_text(*slot);
}

bool reservation_window_elapsed(std::string_view start, int64_t minutes, LocalTime now) {
    const auto begin = parse_local(start, ' ', true);
    // A start that cannot be read, or a duration that is not positive, counts as over, so such a
    // row can never be confirmed.
    if (!begin || minutes <= 0) return true;
    return *begin + std::chrono::minutes{minutes} <= now;
}

// Everything from the token lookup to the insert runs in one write transaction, so two posts with
// the same token cannot both find nothing and insert twice.
int64_t create_reservation_tx(Db& c, const ReservationInput& in, std::optional<Instant> at) {
    storage::WriteTx tx(c);
    // A known token returns its reservation before any other check. A retry therefore succeeds
    // even if reservations have been switched off since, and the new field values are ignored.
    if (const auto id = c.scalar_i64("SELECT id FROM guest_reservation WHERE public_token_hash = ?",
                                     in.token_hash)) {
        tx.commit();
        return *id;
    }
    const json settings = guest_settings(c, at);
    if (!settings.value("enabled", false) || !settings.value("reservations_enabled", false))
        throw HttpError(404, "Table reservations are not enabled");
    const LocalTime now = local_now_or(c, at, 503);
    const auto party = whole_number(in.party_size);
    std::string slot;
    try {
        // Only a value that is no whole number stops here. A party of 0 is a whole number and gets
        // its own code, invalid_party_size, further down.
        if (!party) refuse_code(400, "invalid_reservation");
        slot = normalize_reservation_slot(in.requested_for, now);
    } catch (const SettingError&) {
        refuse_code(400, "invalid_reservation");
    }
    std::string name = in.customer_name, phone = in.phone;
    // A signed-in guest's account overrides the form. The name is replaced only when the account
    // has one, cut to the same 80 characters as a typed name; the phone is replaced in any case,
    // so an account without one ends in phone_required.
    if (in.account) {
        if (!util::trim(in.account->display_name).empty())
            name = util::utf8_prefix(util::trim(in.account->display_name), 80);
        phone = in.account->phone;
    }
    if (name.empty()) refuse_code(400, "customer_name_required");
    if (util::utf8_length(phone) < 5) refuse_code(400, "phone_required");
    if (*party < 1 || *party > kMaxPartySize) refuse_code(400, "invalid_party_size");
    // Asks only whether an active table is big enough at all, not whether it is free at that time;
    // that is decided on confirmation. A party of 6 is refused here when the largest table seats
    // 4.
    if (!c.scalar_i64("SELECT 1 FROM fnb_table t JOIN fnb_area a ON a.id = t.area_id "
                      "WHERE t.active = 1 AND a.active = 1 AND t.seats >= ? LIMIT 1",
                      *party))
        refuse_code(409, "no_table_capacity");
    // Uses the clock reading taken above and runs inside this transaction, so it skips the read
    // that otherwise comes before locking.
    expire_due(c, now, kReservationBatch);
    // The status is not named, so the column's default supplies it; the rest of the code expects a
    // new row to be 'awaiting'.
    c.run(
        "INSERT INTO guest_reservation(public_token_hash, customer_name, phone, party_size, "
        "requested_for, duration_minutes, guest_customer_id) VALUES(?, ?, ?, ?, ?, ?, ?)",
        in.token_hash, name, phone, *party, slot, kReservationMinutes,
        in.account ? std::optional<std::string>(in.account->id) : std::nullopt);
    const int64_t id = c.last_insert_id();
    storage::write_audit(c, std::nullopt, "guest_reservation_create", "guest_reservation", id);
    tx.commit();
    return id;
}

// Leaves out the guest's name and phone, as anyone who has the link can read this. The joins are
// LEFT joins because a waiting request has no table or check yet and must still be found.
std::optional<json> reservation_status_payload(Db& c, const std::string& token_hash) {
    auto st = c.prepare(
        "SELECT r.id, r.status, r.resolution_code, r.party_size, r.requested_for, k.status, "
        "t.label, a.name FROM guest_reservation r "
        "LEFT JOIN menu_check k ON k.id = r.check_id "
        "LEFT JOIN fnb_table t ON t.id = r.table_id LEFT JOIN fnb_area a ON a.id = t.area_id "
        "WHERE r.public_token_hash = ?");
    st.bind(1, token_hash);
    if (!st.step()) return std::nullopt;
    const auto label = st.opt_text(6), area = st.opt_text(7);
    return json{{"reservation_ref", reservation_ref(st.i64(0))},
                {"status", public_status(st.text(1), st.opt_text(2), st.opt_text(5))},
                {"party_size", st.i64(3)},
                {"requested_for", st.text(4)},
                {"table_label", label ? json(*label) : json(nullptr)},
                {"area_name", area ? json(*area) : json(nullptr)}};
}

// Called by the page and list handlers before they read, so overdue requests are closed when
// somebody looks.
int expire_elapsed_reservations(Db& c, std::optional<Instant> at, int limit) {
    LocalTime now;
    try {
        now = guest_local_now_from_db(c, at);
    } catch (const SettingError&) {
        return 0;  // without the shop's clock nothing can be known to have passed
    }
    return expire_due(c, now, limit);
}

json list_reservations(Db& c, const std::string& status) {
    // Only fixed SQL text goes into this condition; the requested status itself is bound. Each
    // branch mentions ?1, even where the test adds nothing, so that the bind below always has a
    // parameter to fill. Plain "rejected" means declined by staff, hence no resolution code.
    // "completed" is refused, because it is derived from the check and not stored.
    std::string where;
    if (status == "awaiting" || status == "confirmed" || status == "seated")
        where = "r.status = ?1 AND r.resolution_code IS NULL";
    else if (status == "rejected")
        where = "r.status = 'rejected' AND r.resolution_code IS NULL AND ?1 <> ''";
    else if (status == "cancelled" || status == "no_show" || status == "expired")
        where = "r.status = 'rejected' AND r.resolution_code = ?1";
    else
        refuse_code(400, "bad_reservation_status");
    // Newest request first: a shop's hundredth old reservation never hides a new one.
    auto st = c.prepare(
        "SELECT r.id, r.status, r.resolution_code, r.customer_name, r.phone, r.party_size, "
        "r.requested_for, r.duration_minutes, r.table_id, r.check_id, t.label, a.name, "
        "r.submitted_at FROM guest_reservation r "
        "LEFT JOIN fnb_table t ON t.id = r.table_id LEFT JOIN fnb_area a ON a.id = t.area_id "
        "WHERE " +
        where + " ORDER BY r.id DESC LIMIT 100");
    st.bind(1, status);
    json rows = json::array();
    auto opt = [](const auto& v) { return v ? json(*v) : json(nullptr); };
    while (st.step()) {
        // The resolution replaces the stored status in the answer, so an expired row reads
        // "expired" and not "rejected".
        const auto resolution = st.opt_text(2);
        rows.push_back({{"id", st.i64(0)},
                        {"reservation_ref", reservation_ref(st.i64(0))},
                        {"status", resolution ? *resolution : st.text(1)},
                        {"resolution_code", opt(resolution)},
                        {"customer_name", st.text(3)},
                        {"phone", st.text(4)},
                        {"party_size", st.i64(5)},
                        {"requested_for", st.text(6)},
                        {"duration_minutes", st.i64(7)},
                        {"table_id", opt(st.opt_i64(8))},
                        {"check_id", opt(st.opt_i64(9))},
                        {"table_label", opt(st.opt_text(10))},
                        {"area_name", opt(st.opt_text(11))},
                        {"submitted_at", st.text(12)}});
    }
    return {{"reservations", std::move(rows)}};
}

json confirm_reservation_tx(Db& c, std::optional<int64_t> user, int64_t id,
                            std::optional<Instant> at) {
    storage::WriteTx tx(c);
    const auto r = read_row(c, id);
    if (!r) throw HttpError(404, kNotFound);
    // Checked inside the write transaction, so when two members of staff decide at the same
    // moment, the second sees the first one's result and gets the 409.
    if (r->status != "awaiting" || r->resolution) refuse_code(409, "reservation_decided");
    if (!guest_location_routing_ready(c)) refuse_code(409, "guest_location_routing_required");
    const LocalTime now = local_now_or(c, at, 409);
    // Needed although overdue requests expire by themselves: that happens in batches and only when
    // some request triggers it, so a row can still be 'awaiting' after its time.
    if (reservation_window_elapsed(r->requested_for, r->duration, now))
        refuse_code(409, "reservation_elapsed");
    // Chosen and taken under the one write lock: a second confirmation waits for this
    // commit and then sees the table held.
    const auto table = available_table_in_tx(c, id, *r);
    if (!table) refuse_code(409, "no_table_available");
    // The id alone is enough in the WHERE, since the row was read and checked under the same lock.
    c.run(
        "UPDATE guest_reservation SET status = 'confirmed', table_id = ?, "
        "confirmed_at = datetime('now'), confirmed_by = ? WHERE id = ?",
        table->id, user, id);
    storage::write_audit(c, user, "guest_reservation_confirm", "guest_reservation", id,
                         "table " + std::to_string(table->id));
    tx.commit();
    return {
        {"table_id", table->id}, {"table_label", table->label}, {"area_name", table->area_name}};
}

void reject_reservation_tx(Db& c, std::optional<int64_t> user, int64_t id) {
    storage::WriteTx tx(c);
    const auto r = read_row(c, id);
    if (!r) throw HttpError(404, kNotFound);
    if (r->status != "awaiting" || r->resolution) refuse_code(409, "reservation_decided");
    // No resolution_code is set; its absence is what marks a row as declined by staff. Declining a
    // second time is refused with reservation_decided, unlike a repeated cancellation.
    c.run(
        "UPDATE guest_reservation SET status = 'rejected', rejected_at = datetime('now'), "
        "rejected_by = ? WHERE id = ?",
        user, id);
    storage::write_audit(c, user, "guest_reservation_reject", "guest_reservation", id);
    tx.commit();
}

void resolve_confirmed_reservation_tx(Db& c, std::optional<int64_t> user, int64_t id,
                                      const std::string& resolution) {
    storage::WriteTx tx(c);
    const auto r = read_row(c, id);
    if (!r) throw HttpError(404, kNotFound);
    // Only the same resolution counts as a repeat: cancelling a reservation already marked no_show
    // goes on to the 409 below.
    if (r->status == "rejected" && r->resolution == resolution) {
        tx.commit();  // asked again: already so, and no second audit row
        return;
    }
    if (r->status != "confirmed" || r->resolution) refuse_code(409, "reservation_not_confirmed");
    // Leaving 'confirmed' is what frees the table, because the table search looks only at
    // confirmed and seated rows; table_id stays on the row.
    c.run(
        "UPDATE guest_reservation SET status = 'rejected', resolution_code = ?, "
        "resolved_at = datetime('now'), resolved_by = ? WHERE id = ?",
        resolution, user, id);
    storage::write_audit(
        c, user,
        resolution == "no_show" ? "guest_reservation_no_show" : "guest_reservation_cancelled",
        "guest_reservation", id);
    tx.commit();
}

// No clock is read here, so a confirmed party can be seated before or after its booked time.
int64_t seat_reservation_tx(Db& c, std::optional<int64_t> user, int64_t id) {
    storage::WriteTx tx(c);
    const auto r = read_row(c, id);
    if (!r) throw HttpError(404, kNotFound);
    // The table is required as well as the status, because the check is opened on it.
    if (r->status != "confirmed" || r->resolution || !r->table_id)
        refuse_code(409, "reservation_not_confirmed");
    fnb::NewCheck check;
    check.label = r->customer_name;
    check.order_type = "dine_in";
    check.table_id = r->table_id;
    // The one-open-check-per-table rule refuses it while a walk-in sits there.
    const int64_t check_id = fnb::open_check_in_tx(c, user, check);
    // The stored check_id lets the guest's page follow the visit: once that check is closed,
    // public_status reports "completed".
    c.run("UPDATE guest_reservation SET status = 'seated', check_id = ? WHERE id = ?", check_id,
          id);
    storage::write_audit(c, user, "guest_reservation_seat", "guest_reservation", id,
                         "check " + std::to_string(check_id));
    tx.commit();
    return check_id;
}

}  // namespace qm::storefront
