/*
 * Turns stored payments into the JSON that the page templates show: the filtered list, the entry
 * form, the detail and the printed voucher. The detail and the voucher share one joined read of
 * the payment and one list of the documents it covers, so both show the same figures. Amounts are
 * formatted here and yes-or-no flags worked out, while translated names are left to the route
 * handlers. Everything only reads, except the voucher, which records its own viewing in the audit.
 */
#include "money/payments_view.h"

#include <nlohmann/json.hpp>

#include "app/paging.h"
#include "money/accounts.h"
#include "money/accounts_view.h"
#include "money/currency.h"
#include "money/payments.h"
#include "storage/connection.h"
#include "storage/settings.h"
#include "util/errors.h"
#include "util/money.h"

namespace qm::money {

using nlohmann::json;

namespace {

// An absent value becomes JSON null and not an empty string. name_payment relies on this when it
// asks is_string before using a name or a code.
json opt(const std::optional<std::string>& v) {
    return v ? json(*v) : json(nullptr);
}

// The documents keep the order covered_docs gives them, and a payment that covers none yields an
// empty array. For kinds other than a sale or a purchase both flags are false.
json covered_json(storage::Db& c, int64_t id) {
    json out = json::array();
    for (const auto& d : covered_docs(c, id))
        out.push_back({{"kind", d.kind},
                       {"src_id", d.src_id},
                       {"doc_no", d.doc_no},
                       {"doc_date", d.doc_date},
                       {"notes", d.notes},
                       {"outstanding", d.outstanding},
                       {"applied", d.applied},
                       {"outstanding_fmt", util::fmt_money(d.outstanding)},
                       {"applied_fmt", util::fmt_money(d.applied)},
                       {"is_sale", d.kind == "sale"},
                       {"is_purchase", d.kind == "purchase"}});
    return out;
}

// The payment joined with the names the pages show.
json payment_json(storage::Db& c, int64_t id) {
    // The joins are LEFT because a payment may have no party, employee, shareholder or coa code;
    // an inner join would drop such a payment and turn it into a 404. The columns are read below
    // by position, so a new one belongs at the end of the list, or the numbers after it shift.
    auto st = c.prepare(
        "SELECT p.id, p.doc_no, p.direction, p.kind, p.doc_date, p.method, p.status, "
        "p.amount_tmt, p.ref, p.notes, p.party_id, pt.name, pt.code, pt.type, a.name, a.code, "
        "a.kind, e.full_name, e.code, sh.name, p.coa_code, co.name, u.username, u.full_name, "
        "p.created_at, p.employee_id, COALESCE(p.settled_advance_tmt, 0), p.shareholder_code "
        "FROM payment p LEFT JOIN party pt ON pt.id = p.party_id "
        "LEFT JOIN account a ON a.id = p.account_id LEFT JOIN employee e ON e.id = p.employee_id "
        "LEFT JOIN shareholder sh ON sh.code = p.shareholder_code "
        "LEFT JOIN coa co ON co.code = p.coa_code LEFT JOIN app_user u ON u.id = p.user_id "
        "WHERE p.id = ?");
    st.bind(1, id);
    // This runs before any column is read, so both the detail and the voucher answer an unknown id
    // with a 404.
    if (!st.step()) throw HttpError(404, "Payment not found");
    // Kept as an optional beside its JSON form, because payment_home needs it to tell an advance
    // with an employee from one without.
    const std::optional<int64_t> employee =
        st.is_null(25) ? std::nullopt : std::optional<int64_t>(st.i64(25));
    // The shareholder and coa codes come from the payment itself and stay even when their joined
    // names are null; the party and employee codes come from the joined rows. The settled amount
    // counts as present only above kDocTolerance, so a rounding remainder does not show up as a
    // settlement.
    return {{"id", st.i64(0)},
            {"doc_no", st.text(1)},
            {"direction", st.text(2)},
            {"is_in", st.text(2) == "in"},
            {"kind", st.text(3)},
            {"is_bill", st.text(3) == "bill"},
            {"doc_date", st.text(4)},
            {"method", st.text(5)},
            {"status", st.text(6)},
            {"is_posted", st.text(6) == "posted"},
            {"amount_tmt", st.f64(7)},
            {"amount_fmt", util::fmt_money(st.f64(7))},
            {"ref", opt(st.opt_text(8))},
            {"notes", opt(st.opt_text(9))},
            {"party_id", st.is_null(10) ? json(nullptr) : json(st.i64(10))},
            {"party_name", opt(st.opt_text(11))},
            {"party_code", opt(st.opt_text(12))},
            {"party_type", opt(st.opt_text(13))},
            {"account_name", opt(st.opt_text(14))},
            {"account_code", opt(st.opt_text(15))},
            {"account_kind", opt(st.opt_text(16))},
            {"employee_name", opt(st.opt_text(17))},
            {"employee_code", opt(st.opt_text(18))},
            {"shareholder_name", opt(st.opt_text(19))},
            {"shareholder_code", opt(st.opt_text(27))},
            {"coa_code", opt(st.opt_text(20))},
            {"coa_name", opt(st.opt_text(21))},
            {"created_by_username", opt(st.opt_text(22))},
            {"created_by_name", opt(st.opt_text(23))},
            {"created_at", st.text(24)},
            {"employee_id", st.is_null(25) ? json(nullptr) : json(st.i64(25))},
            {"settled_fmt", util::fmt_money(st.f64(26))},
            {"has_settled", st.f64(26) > util::kDocTolerance},
            {"home", payment_home(st.text(3), employee)}};
}

}  // namespace

// Picks the page to return to for a payment of this kind, used after a void and as the "home" link
// data. An advance to employee 7 gives "/employees/7".
std::string payment_home(std::string_view kind, std::optional<int64_t> employee_id) {
    if (kind == "bill") return "/payments";
    if (kind == "expense" || kind == "salary" || kind == "bonus") return "/expenses";
    if (kind == "advance" && employee_id) return "/employees/" + std::to_string(*employee_id);
    if (kind == "dividend") return "/shareholders";
    // Takes the kinds not named above, and also an advance that has no employee.
    return "/cash";
}

// Filter values go back out as they came in, so the form can show them again. With no direction
// chosen, dir_in and dir_out are both false.
json payments_view(storage::Db& c, const PaymentFilter& f, const app::PageRequest& want,
                   const http::Form& query) {
    // The rows and the count are fetched through two callbacks that share the same filter; if they
    // differed, the pager would offer pages that don't match the list.
    const auto [page, list] = app::read_page(
        want, [&](int64_t limit, int64_t offset) { return list_payments(c, f, limit, offset); },
        [&] { return count_payments(c, f); });
    json rows = json::array();
    for (const auto& r : list)
        rows.push_back({{"id", r.id},
                        {"doc_no", r.doc_no},
                        {"doc_date", r.doc_date},
                        {"direction", r.direction},
                        {"is_in", r.direction == "in"},
                        {"method", r.method},
                        {"status", r.status},
                        {"is_reversed", r.status == "reversed"},
                        {"party_name", r.party_name},
                        {"party_code", r.party_code},
                        {"account_name", r.account_name},
                        {"amount_tmt", r.amount_tmt},
                        {"amount_fmt", util::fmt_money(r.amount_tmt)}});
    return {{"rows", rows},
            {"has_rows", !rows.empty()},
            {"q", f.q},
            {"direction", f.direction},
            {"dir_in", f.direction == "in"},
            {"dir_out", f.direction == "out"},
            {"start", f.start},
            {"end", f.end},
            {"sort_oldest", f.sort == "oldest"},
            {"pager", app::pager_data(page, "/payments", query,
                                      {"q", "direction", "start", "end", "sort"})}};
}

json payment_new_view(storage::Db& c, const std::string& direction,
                      std::optional<int64_t> party_id) {
    // This must come before the query, whose CASE treats whatever is not 'in' as 'out' and would
    // quietly list the wrong parties.
    if (direction != "in" && direction != "out")
        throw HttpError(400, "direction must be in or out");
    json parties = json::array();
    // For money in, it offers customers and whoever has a balance above zero; for money out,
    // suppliers and whoever has one below zero. Type B is offered both ways. So a supplier with a
    // prepayment of 30 can be picked for its refund, and a customer with an advance, at -40, can
    // be paid back. Inactive parties and WALK-IN are left out in both cases.
    auto st = c.prepare(
        "SELECT v.id, v.code, v.name, v.type, v.balance_tmt FROM v_party_balance v "
        "JOIN party p ON p.id = v.id WHERE p.active = 1 AND (CASE WHEN ?1 = 'in' "
        "THEN v.balance_tmt > 0 OR v.type = 'C' ELSE v.balance_tmt < 0 OR v.type = 'S' END "
        "OR v.type = 'B') AND v.code != 'WALK-IN' ORDER BY v.name COLLATE NOCASE, v.id");
    st.bind(1, direction);
    while (st.step())
        parties.push_back({{"id", st.i64(0)},
                           {"code", st.text(1)},
                           {"name", st.text(2)},
                           {"type", st.text(3)},
                           {"balance_fmt", util::fmt_money(st.f64(4))},
                           {"selected", party_id && *party_id == st.i64(0)}});
    // selected_pid repeats the id that was asked for, even when that party is not in the list
    // above and no entry is marked selected.
    return {{"direction", direction},
            {"is_in", direction == "in"},
            {"parties", parties},
            {"accounts", account_picker(c)},
            {"selected_pid", party_id ? json(*party_id) : json(nullptr)},
            {"today", storage::shop_today(c).iso()}};
}

// The payment is read first, so an unknown id throws before the other queries run. Those find
// their rows by table name and id together, because an id alone could belong to another kind of
// document.
json payment_detail_view(storage::Db& c, int64_t id) {
    json pm = payment_json(c, id);
    json moves = json::array();
    {
        // The account is joined with LEFT and its name defaults to an empty string, so a move
        // whose account is not found is still listed. The braces end each statement before the
        // next one is prepared.
        auto st = c.prepare(
            "SELECT m.id, m.direction, m.amount_tmt, m.dated_at, COALESCE(a.name, '') FROM "
            "cash_move m LEFT JOIN account a ON a.id = m.account_id "
            "WHERE m.source_table = 'payment' AND m.source_id = ? ORDER BY m.id");
        st.bind(1, id);
        while (st.step())
            moves.push_back({{"id", st.i64(0)},
                             {"is_in", st.text(1) == "in"},
                             {"amount_fmt", util::fmt_money(st.f64(2))},
                             {"dated_at", st.text(3)},
                             {"account_name", st.text(4)}});
    }
    json ledger = json::array();
    {
        // The balance is the one stored with the row, not summed up here, so it shows where the
        // party stood at that entry.
        auto st = c.prepare(
            "SELECT dated_at, debit_tmt, credit_tmt, balance_tmt, COALESCE(notes, '') FROM ledger "
            "WHERE source_table = 'payment' AND source_id = ? ORDER BY id");
        st.bind(1, id);
        while (st.step())
            ledger.push_back({{"dated_at", st.text(0)},
                              {"debit_fmt", util::fmt_money(st.f64(1))},
                              {"credit_fmt", util::fmt_money(st.f64(2))},
                              {"balance_fmt", util::fmt_money(st.f64(3))},
                              {"notes", st.text(4)}});
    }
    // After a void this list is empty, since the payment's gl entries are removed with it.
    json gl = json::array();
    {
        // Each side is formatted only when above zero, so an 80 debit shows "80.00" beside a blank
        // credit and not beside "0.00".
        auto st = c.prepare(
            "SELECT g.dated_at, g.coa_code, COALESCE(co.name, ''), g.debit_tmt, g.credit_tmt, "
            "COALESCE(g.memo, '') FROM gl_entry g LEFT JOIN coa co ON co.code = g.coa_code "
            "WHERE g.source_table = 'payment' AND g.source_id = ? ORDER BY g.id");
        st.bind(1, id);
        while (st.step())
            gl.push_back({{"dated_at", st.text(0)},
                          {"coa_code", st.text(1)},
                          {"coa_name", st.text(2)},
                          {"debit_fmt", st.f64(3) > 0 ? util::fmt_money(st.f64(3)) : ""},
                          {"credit_fmt", st.f64(4) > 0 ? util::fmt_money(st.f64(4)) : ""},
                          {"memo", st.text(5)}});
    }
    json audit = json::array();
    {
        // Ordered by id, which gives the order of writing even when two rows share the same time.
        // A row without a known user keeps its place with an empty name.
        auto st = c.prepare(
            "SELECT a.action, COALESCE(a.notes, ''), COALESCE(u.username, ''), a.at "
            "FROM audit a LEFT JOIN app_user u ON u.id = a.user_id "
            "WHERE a.table_name = 'payment' AND a.row_id = ? ORDER BY a.id");
        st.bind(1, id);
        while (st.step())
            audit.push_back({{"action", st.text(0)},
                             {"notes", st.text(1)},
                             {"username", st.text(2)},
                             {"created_at", st.text(3)}});
    }
    json covered = covered_json(c, id);
    return {{"pm", pm},
            {"cash_moves", moves},
            {"has_cash_moves", !moves.empty()},
            {"ledger_entries", ledger},
            {"gl_entries", gl},
            {"audit_rows", audit},
            {"covered_docs", covered},
            {"has_covered", !covered.empty()}};
}

// Gathers what the printed voucher needs and notes who opened it. The payment is looked up before
// the audit is written, so an unknown id leaves no audit row.
json payment_voucher_view(storage::Db& c, int64_t id, bool auto_print,
                          std::optional<int64_t> user_id) {
    json pm = payment_json(c, id);
    json covered = covered_json(c, id);
    {
        // A write unit of its own, committed before the settings are read. The audit note reads
        // like "PAY-20260305-0001 auto-print", or ends in "view" when the page was opened without
        // printing.
        storage::WriteUnit unit(c, "voucher_view");
        storage::write_audit(
            c, user_id, "receipt_voucher_view", "payment", id,
            pm["doc_no"].get<std::string>() + " " + (auto_print ? "auto-print" : "view"));
        unit.commit();
    }
    json shop = json::object();
    // Every stored setting becomes a key under "shop", so the template can use one without a
    // change here.
    for (const auto& [k, v] : storage::all_settings(c))
        shop[k] = v;
    // The rate is asked for the payment's own date, not today's, so a later reprint is not tied to
    // the day of printing. The first ten characters keep just the YYYY-MM-DD part.
    return {{"pm", pm},
            {"covered_docs", covered},
            {"has_covered", !covered.empty()},
            {"shop", shop},
            {"fx", secondary_rate(c, pm["doc_date"].get<std::string>().substr(0, 10))},
            {"order", nullptr},
            {"amount_in_words", nullptr},
            {"auto_print", auto_print}};
}

}  // namespace qm::money
