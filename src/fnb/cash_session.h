// Till days (cash sessions): open with the float in the drawer, close with a blind count,
// and the figures of the Z report.
//
// There is at most one open session per shop database, shared by every till and user. The
// figures are never kept as counters: they are read each time from the rows the ledger
// uses (the session's stamped sales and their payments with the kinds of their accounts,
// the returns stamped with it, the control log), so a report of a closed day shows what
// the books show. A closed day stays stable because its sales can no longer be voided,
// later voids fall outside its time window and later refunds are stamped with the day that
// pays them.
//
// Opening and closing each run in one write transaction ("BEGIN IMMEDIATE"): the test for
// an open session and the insert happen under the write lock, so two opens at once give one
// session and one refusal; the close holds the lock from the open-check test to the update,
// so no check can close into the day between its figures and its close.
//
// Refusals are qm::HttpError whose detail is {"code": ...}. Thread-safety: plain functions
// over the caller's connection.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "storage/db.h"

namespace qm::fnb {

// The largest float or count a day takes; far beyond any drawer.
inline constexpr double kMaxDrawerAmount = 1e12;

struct CashSession {
    int64_t id = 0;
    int64_t cashier_id = 0;
    std::string opened_at;  // UTC database time, "YYYY-MM-DD HH:MM:SS"
    double opening_float = 0;
    std::optional<std::string> closed_at;
    std::optional<double> counted_cash, expected_cash, over_short;
    std::string status;
    std::optional<std::string> notes;
};

// The session as a row of the pages (every column by its name).
nlohmann::json session_json(const CashSession& s);

// The open session (status "open", the newest), or none; none too when the table is missing.
std::optional<CashSession> open_session(storage::Db& c);
std::optional<CashSession> find_session(storage::Db& c, int64_t id);
// The `limit` most recently created closed sessions, newest first.
std::vector<CashSession> recent_closed_sessions(storage::Db& c, int limit);

struct SessionFigures {
    int64_t session_id = 0;
    double opening_float = 0;
    double tender_cash = 0, tender_card = 0, tender_bank = 0;
    double tips_total = 0, tips_cash = 0;
    double cash_received = 0;  // tenders and tips paid into cash accounts
    int64_t sales_count = 0;
    double sales_total = 0;
    int64_t voids_count = 0;
    double voids_amount = 0;
    int64_t refunds_count = 0;
    double refunds_amount = 0, refunds_cash = 0;
    int64_t outside_count = 0;
    double outside_total = 0;
    double expected_cash = 0;     // float + cash received − refunds paid in cash
    double cash_basis_drift = 0;  // cash received − cash tips − cash tenders, to the cent
};

// The figures of one session, its window ending at its close or, while open, now. Sales
// "outside" are posted sales without a stamp whose date (a shop-local business date) lies
// between the shop-local dates of the window's two ends.
SessionFigures session_figures(storage::Db& c, const CashSession& s);
// Every figure by the keys of the close answer (`cash_received` is not one of them).
nlohmann::json figures_json(const SessionFigures& f);

// An amount of the day's JSON: absent, null or blank is `fallback` (none: required); a
// value that is not a finite number, is below 0 or above kMaxDrawerAmount is refused with
// 400 {"code": "bad_amount"}.
double drawer_amount(const nlohmann::json& body, const char* name, std::optional<double> fallback);

// Opens the day with `opening_float`: 409 {"code": "session_already_open"} while one is
// open. Writes the session and the audit row "fnb_day_open"; returns the new session.
CashSession open_day_tx(storage::Db& c, std::optional<int64_t> user_id, double opening_float);

struct ClosedDay {
    CashSession session;  // as stored by the close
    SessionFigures figures;
};
// Closes the open day with the counted cash and notes (trimmed, cut to 500 characters, empty
// is none): 409 {"code": "no_open_session"} when none is open; 409 {"code": "open_checks",
// "checks": [{id, label}...]} while any check is open (guest orders awaiting acceptance
// included). Stores the expected cash and the difference with the audit row
// "fnb_day_close".
ClosedDay close_day_tx(storage::Db& c, std::optional<int64_t> user_id, double counted_cash,
                       const std::string& notes);

// A database timestamp (UTC) on the shop's wall clock, "YYYY-MM-DD HH:MM", for pages; the
// text unchanged when it is not a timestamp.
std::string shop_local_stamp(const std::string& zone, const std::string& utc_stamp);

// The open checks, oldest first, as the close refusal names them: {id, label, table_label},
// `label` being the check's label, else its table label, else "#" and its id.
nlohmann::json open_checks_json(storage::Db& c);

}  // namespace qm::fnb
