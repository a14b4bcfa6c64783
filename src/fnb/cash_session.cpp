#include "fnb/cash_session.h"

#include <date/date.h>

#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>

#include "http/json_read.h"
#include "storage/catalog.h"
#include "storage/connection.h"
#include "storage/settings.h"
#include "trade/sales.h"
#include "util/dates.h"
#include "util/errors.h"
#include "util/money.h"
#include "util/strict.h"
#include "util/text.h"

namespace qm::fnb {

using nlohmann::json;
using storage::Db;

namespace {

// Handed to utf8_prefix by close_day_tx after trimming, so blanks around the notes do not use up
// the limit.
constexpr size_t kMaxNotes = 500;

// Being [[noreturn]], it lets callers go on as if the test had passed: close_day_tx uses `open`
// right after it, and drawer_amount needs no return value on that path.
[[noreturn]] void refuse(int status, const char* code) {
    throw HttpError::json(status, json{{"code", code}}.dump());
}

// session_of reads these columns by name, so the two change together. The COALESCE needs its alias
// for the same reason; a NULL float reads as 0.
constexpr const char* kSessionColumns =
    "id, cashier_id, opened_at, COALESCE(opening_float_tmt, 0) AS opening_float_tmt, closed_at, "
    "counted_cash_tmt, expected_cash_tmt, over_short_tmt, status, notes";

// Keeps NULL apart from 0: an uncounted day has no count, while a counted 0 is a real result for
// an empty drawer.
std::optional<double> opt_f64(const storage::Stmt& st, const char* name) {
    if (st.is_null(name)) return std::nullopt;
    return st.f64(name);
}

// The statement must stand on a row, so callers step it first.
CashSession session_of(const storage::Stmt& st) {
    CashSession s;
    s.id = st.i64("id");
    s.cashier_id = st.i64("cashier_id");
    s.opened_at = st.text("opened_at");
    s.opening_float = st.f64("opening_float_tmt");
    s.closed_at = st.opt_text("closed_at");
    s.counted_cash = opt_f64(st, "counted_cash_tmt");
    s.expected_cash = opt_f64(st, "expected_cash_tmt");
    s.over_short = opt_f64(st, "over_short_tmt");
    s.status = st.text("status");
    s.notes = st.opt_text("notes");
    return s;
}

// `where` is pasted into the SQL text, so it has to be a fixed condition of the program with a
// single `?`, which takes `id`.
std::optional<CashSession> read_session(Db& c, std::string_view where, int64_t id) {
    auto st = c.prepare(std::string("SELECT ") + kSessionColumns + " FROM cash_session WHERE " +
                        std::string(where));
    st.bind(1, id);
    if (!st.step()) return std::nullopt;
    return session_of(st);
}

// A database timestamp (UTC, "YYYY-MM-DD HH:MM:SS") as an instant; none when malformed.
std::optional<std::chrono::sys_seconds> utc_instant(std::string_view stamp) {
    const auto day = util::parse_day_prefix(stamp);
    if (!day) return std::nullopt;
    int h = 0, m = 0, s = 0;
    // A stamp too short to hold a full time counts as midnight: "2026-03-10" gives 00:00:00 of
    // that day.
    if (stamp.size() >= 19) {
        const auto part = [&](size_t at) { return util::parse_int(stamp.substr(at, 2)); };
        // Offsets into "YYYY-MM-DD HH:MM:SS": hours at 11, minutes at 14, seconds at 17. One
        // unreadable part makes the whole stamp malformed.
        const auto hh = part(11), mm = part(14), ss = part(17);
        if (!hh || !mm || !ss) return std::nullopt;
        h = static_cast<int>(*hh), m = static_cast<int>(*mm), s = static_cast<int>(*ss);
    }
    const date::sys_days d = date::year{day->year} / day->month / day->day;
    return std::chrono::sys_seconds{d} + std::chrono::hours{h} + std::chrono::minutes{m} +
           std::chrono::seconds{s};
}

// The shop-local business date of a database timestamp: sales carry their date on the
// shop's wall clock, the session its UTC stamps, and a café east of Greenwich opens its day
// on the previous UTC date.
std::string shop_date_of(const std::string& zone, const std::string& stamp) {
    const auto at = utc_instant(stamp);
    // Without an instant there is nothing to shift by the zone, so the stamp's own date text is
    // used.
    if (!at) return stamp.substr(0, 10);
    // For example 20:00 UTC on 9 March is 01:00 on 10 March in a shop at UTC+5, which gives the
    // 10th.
    return util::local_date(zone, *at).iso();
}

}  // namespace

std::string shop_local_stamp(const std::string& zone, const std::string& utc_stamp) {
    const auto at = utc_instant(utc_stamp);
    if (!at) return utc_stamp;
    // Sixteen characters end after the minutes. The separator at index 10 is then set to a blank,
    // whichever character local_datetime puts there.
    std::string local = util::local_datetime(zone, *at).substr(0, 16);
    if (local.size() > 10) local[10] = ' ';
    return local;
}

json session_json(const CashSession& s) {
    // Works for optional text and numbers alike; an empty one becomes JSON null, so the key is
    // still present.
    auto opt = [](const auto& v) { return v ? json(*v) : json(nullptr); };
    return {{"id", s.id},
            {"cashier_id", s.cashier_id},
            {"opened_at", s.opened_at},
            {"opening_float_tmt", s.opening_float},
            {"closed_at", opt(s.closed_at)},
            {"counted_cash_tmt", opt(s.counted_cash)},
            {"expected_cash_tmt", opt(s.expected_cash)},
            {"over_short_tmt", opt(s.over_short)},
            {"status", s.status},
            {"notes", opt(s.notes)}};
}

std::optional<CashSession> open_session(Db& c) {
    // The same test that open_day_tx makes, so both agree on what counts as open. The row itself
    // comes from a second read.
    const auto id = trade::open_cash_session_id(c);
    if (!id) return std::nullopt;
    return find_session(c, *id);
}

std::optional<CashSession> find_session(Db& c, int64_t id) {
    // Preparing a SELECT on a missing table would fail, so absence is answered as "no session".
    if (!storage::table_exists(c, "cash_session")) return std::nullopt;
    return read_session(c, "id = ?", id);
}

std::vector<CashSession> recent_closed_sessions(Db& c, int limit) {
    std::vector<CashSession> out;
    if (!storage::table_exists(c, "cash_session")) return out;
    // "+status": walked newest first by id and stopped at the limit, instead of every
    // closed session of the shop's life read through the status index and sorted.
    auto st = c.prepare(std::string("SELECT ") + kSessionColumns +
                        " FROM cash_session WHERE +status = 'closed' ORDER BY id DESC LIMIT ?");
    st.bind(1, limit);
    while (st.step())
        out.push_back(session_of(st));
    return out;
}

// The figures in six reads, each over the rows the ledger itself uses:
//   1. payments of the session's posted sales, grouped by (account kind, method): tips go to
//      tips (and cash tips when the kind is cash), other methods to their tender; whatever
//      the method, money into a cash account is cash received. Payments without an account
//      (credit) drop out in the join;
//   2. count and total of the session's posted sales;
//   3. voids of the control log inside the window [opened_at, close or now], whatever they
//      voided and whichever day it belonged to;
//   4. posted returns stamped with the session, and the cash part of those refunded into a
//      cash account;
//   5. posted unstamped sales dated within the window's shop-local dates (the back office's).
// Expected cash follows from them; a voided sale is no longer posted and drops out of all.
SessionFigures session_figures(Db& c, const CashSession& s) {
    SessionFigures f;
    f.session_id = s.id;
    f.opening_float = s.opening_float;
    {
        auto st = c.prepare(
            "SELECT COALESCE(a.kind, '') AS kind, p.method, SUM(p.amount_tmt) AS amount "
            "FROM sale_payment p JOIN sale s ON s.id = p.sale_id "
            "JOIN account a ON a.id = p.account_id "
            "WHERE s.cash_session_id = ? AND s.status = 'posted' GROUP BY a.kind, p.method");
        st.bind(1, s.id);
        while (st.step()) {
            const std::string kind = st.text("kind"), method = st.text("method");
            const double amount = st.f64("amount");
            if (method == "tip") {
                f.tips_total += amount;
                if (kind == "cash") f.tips_cash += amount;
            } else if (method == "cash") {
                f.tender_cash += amount;
            } else if (method == "card") {
                f.tender_card += amount;
            } else if (method == "bank") {
                f.tender_bank += amount;
            }
            if (kind == "cash") f.cash_received += amount;
        }
    }
    {
        auto st = c.prepare(
            "SELECT COUNT(*), COALESCE(SUM(total_tmt), 0) FROM sale "
            "WHERE cash_session_id = ? AND status = 'posted'");
        st.bind(1, s.id);
        st.step();
        f.sales_count = st.i64(0);
        f.sales_total = st.f64(1);
    }
    const std::string window_end =
        s.closed_at ? *s.closed_at : c.scalar_text("SELECT datetime('now')").value_or(s.opened_at);
    {
        auto st = c.prepare(
            "SELECT COUNT(*), COALESCE(SUM(amount_tmt), 0) FROM void_comp_log "
            "WHERE action = 'void' AND at >= ? AND at <= ?");
        st.bind_all(s.opened_at, window_end);
        st.step();
        f.voids_count = st.i64(0);
        f.voids_amount = st.f64(1);
    }
    if (storage::table_exists(c, "sales_return")) {
        auto st = c.prepare(
            "SELECT COUNT(*), COALESCE(SUM(r.total_tmt), 0), "
            "COALESCE(SUM(CASE WHEN a.kind = 'cash' THEN r.cash_refunded_tmt END), 0) "
            "FROM sales_return r LEFT JOIN account a ON a.id = r.refund_account_id "
            "WHERE r.cash_session_id = ? AND r.status = 'posted'");
        st.bind(1, s.id);
        st.step();
        f.refunds_count = st.i64(0);
        f.refunds_amount = st.f64(1);
        f.refunds_cash = st.f64(2);
    }
    {
        const std::string zone = storage::shop_zone(c);
        auto st = c.prepare(
            "SELECT COUNT(*), COALESCE(SUM(total_tmt), 0) FROM sale "
            "WHERE cash_session_id IS NULL AND status = 'posted' "
            "AND date(doc_date) BETWEEN ?1 AND ?2 "
            // The same days as a range of the date index (a date with a time part sorts
            // within its day), so a year of sales is not read for one day's window.
            "AND doc_date >= ?1 AND doc_date < date(?2, '+1 day')");
        st.bind_all(shop_date_of(zone, s.opened_at), shop_date_of(zone, window_end));
        st.step();
        f.outside_count = st.i64(0);
        f.outside_total = st.f64(1);
    }
    f.expected_cash = f.opening_float + f.cash_received - f.refunds_cash;
    f.cash_basis_drift = util::round_cents(f.cash_received - f.tips_cash - f.tender_cash);
    return f;
}

json figures_json(const SessionFigures& f) {
    // The float's key here has no "_tmt" ending, unlike in session_json.
    return {{"session_id", f.session_id},         {"opening_float", f.opening_float},
            {"tender_cash", f.tender_cash},       {"tender_card", f.tender_card},
            {"tender_bank", f.tender_bank},       {"tips_total", f.tips_total},
            {"tips_cash", f.tips_cash},           {"sales_count", f.sales_count},
            {"sales_total", f.sales_total},       {"voids_count", f.voids_count},
            {"voids_amount", f.voids_amount},     {"refunds_count", f.refunds_count},
            {"refunds_amount", f.refunds_amount}, {"refunds_cash", f.refunds_cash},
            {"outside_count", f.outside_count},   {"outside_total", f.outside_total},
            {"expected_cash", f.expected_cash},   {"cash_basis_drift", f.cash_basis_drift}};
}

double drawer_amount(const json& body, const char* name, std::optional<double> fallback) {
    // A body that is not an object counts as one without the member.
    const auto m = body.is_object() ? http::number_member(body, name) : http::Member<double>{};
    if (!m.present) {
        if (fallback) return *fallback;
        refuse(400, "bad_amount");
    }
    // The fallback does not rescue a value that is present but wrong: -0.01 is refused even with a
    // fallback of 0.
    if (!m.value || *m.value < 0 || *m.value > kMaxDrawerAmount) refuse(400, "bad_amount");
    return *m.value;
}

CashSession open_day_tx(Db& c, std::optional<int64_t> user_id, double opening_float) {
    // isfinite is needed beside the range: every comparison with NaN is false, so NaN would pass
    // the other two tests.
    if (!std::isfinite(opening_float) || opening_float < 0 || opening_float > kMaxDrawerAmount)
        refuse(400, "bad_amount");
    storage::WriteTx tx(c);
    if (trade::open_cash_session_id(c)) refuse(409, "session_already_open");
    // Opening time and status are left to the table, which is why the session is read back below.
    c.run("INSERT INTO cash_session(cashier_id, opening_float_tmt) VALUES(?, ?)", user_id,
          opening_float);
    // Taken before the audit row is written, as that insert would change the last id.
    const int64_t id = c.last_insert_id();
    storage::write_audit(c, user_id, "fnb_day_open", "cash_session", id,
                         "float " + util::two_decimals(opening_float));
    auto made = find_session(c, id);
    tx.commit();
    return *made;
}

json open_checks_json(Db& c) {
    json out = json::array();
    auto st = c.prepare(
        "SELECT id, label, table_label FROM menu_check WHERE status = 'open' "
        "ORDER BY opened_at, id");
    while (st.step()) {
        const int64_t id = st.i64("id");
        // A label of blanks counts as none, so the table label or the id takes its place.
        const auto label = util::blank_to_null(st.opt_text("label").value_or(""));
        const auto table = util::blank_to_null(st.opt_text("table_label").value_or(""));
        std::string shown = "#";  // built in steps: GCC 12 -O3 misreads "#" + to_string
        if (label)
            shown = *label;
        else if (table)
            shown = *table;
        else
            shown += std::to_string(id);
        out.push_back(
            {{"id", id}, {"label", shown}, {"table_label", table ? json(*table) : json(nullptr)}});
    }
    return out;
}

ClosedDay close_day_tx(Db& c, std::optional<int64_t> user_id, double counted_cash,
                       const std::string& notes_raw) {
    if (!std::isfinite(counted_cash) || counted_cash < 0 || counted_cash > kMaxDrawerAmount)
        refuse(400, "bad_amount");
    const std::string cut = util::utf8_prefix(util::trim(notes_raw), kMaxNotes);
    const auto notes = util::blank_to_null(cut);
    storage::WriteTx tx(c);
    auto open = open_session(c);
    if (!open) refuse(409, "no_open_session");
    const json checks = open_checks_json(c);
    if (!checks.empty()) {
        json listed = json::array();
        for (const auto& ch : checks)
            listed.push_back({{"id", ch["id"]}, {"label", ch["label"]}});
        throw HttpError::json(409, json{{"code", "open_checks"}, {"checks", listed}}.dump());
    }
    // Read once and used both for the figures and for the stored closed_at, so figures computed
    // later from the closed row cover the same window.
    const auto now = c.scalar_text("SELECT datetime('now')");
    open->closed_at = now;  // the window ends now, and so does the day
    const SessionFigures fig = session_figures(c, *open);
    // Negative means money is missing: 150 counted against 155 expected is -5.
    const double over_short = util::round_cents(counted_cash - fig.expected_cash);
    c.run(
        "UPDATE cash_session SET status = 'closed', closed_at = ?, counted_cash_tmt = ?, "
        "expected_cash_tmt = ?, over_short_tmt = ?, notes = ? WHERE id = ?",
        now, counted_cash, fig.expected_cash, over_short, notes, open->id);
    // In the same transaction as the update, so the close and its audit row are stored together or
    // not at all.
    storage::write_audit(c, user_id, "fnb_day_close", "cash_session", open->id,
                         "counted " + util::two_decimals(counted_cash) + " expected " +
                             util::two_decimals(fig.expected_cash) + " over/short " +
                             util::two_decimals(over_short));
    ClosedDay out{*find_session(c, open->id), fig};
    tx.commit();
    return out;
}

}  // namespace qm::fnb
