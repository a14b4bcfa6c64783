#include "money/payments.h"

#include <algorithm>
#include <cmath>

#include "money/accounts.h"
#include "money/chart.h"
#include "money/ledger.h"
#include "money/party_ledger.h"
#include "money/period.h"
#include "storage/connection.h"
#include "storage/settings.h"
#include "util/errors.h"
#include "util/money.h"
#include "util/strict.h"
#include "util/text.h"

namespace qm::money {

using storage::Db;

namespace {

// Being noreturn lets callers treat a passed check as a fact: save_payment_tx reads *active right
// after refusing an empty one.
[[noreturn]] void refuse(const std::string& text) {
    throw HttpError(400, text);
}

// Trims first, so a field holding only spaces counts as blank too.
std::optional<std::string> blank_null(std::string_view s) {
    return util::blank_to_null(util::trim(s));
}

}  // namespace

std::string payment_method(std::string_view raw) {
    std::string method = util::trim(raw);
    if (method.empty()) return "cash";
    if (method != "cash" && method != "bank" && method != "card" && method != "credit")
        refuse("method must be cash, bank, card or credit");
    return method;
}

// Columns are read by position, so the SELECT list and the indexes below must change together.
// Rows of any kind and status come back, reversed ones included; callers check those themselves.
std::optional<PaymentRow> find_payment(Db& c, int64_t id) {
    auto st = c.prepare(
        "SELECT id, doc_no, direction, kind, doc_date, method, status, party_id, employee_id, "
        "account_id, user_id, shareholder_code, ref, notes, amount_tmt, settled_advance_tmt "
        "FROM payment WHERE id = ?");
    st.bind(1, id);
    if (!st.step()) return std::nullopt;
    PaymentRow r;
    r.id = st.i64(0);
    r.doc_no = st.text(1);
    r.direction = st.text(2);
    r.kind = st.text(3);
    r.doc_date = st.text(4);
    r.method = st.text(5);
    r.status = st.text(6);
    r.party_id = st.opt_i64(7);
    r.employee_id = st.opt_i64(8);
    r.account_id = st.opt_i64(9);
    r.user_id = st.opt_i64(10);
    r.shareholder_code = st.opt_text(11);
    r.ref = st.opt_text(12);
    r.notes = st.opt_text(13);
    r.amount_tmt = st.f64(14);
    r.settled_advance_tmt = st.f64(15);
    return r;
}

// A payment's pairs follow the side of the books it is on (payment_on_customer_side).
// On the customer side they read the customer side of the balance before it: a receipt
// settles what the customer owed (1200) and the rest is the customer's advance (2100); a
// payment out first pays back an advance (2100) and the rest is money the customer now
// owes (1200). On the supplier side they move the payable (2000) whole: a payment out
// beyond what is owed is the supplier's prepayment, and money in from a supplier is a
// refund that lowers it, as an overpaid purchase does.
void replay_payment_bill_gl(Db& c, int64_t payment_id) {
    auto st = c.prepare(
        "SELECT p.doc_no, p.doc_date, p.direction, p.amount_tmt, p.party_id, a.kind, "
        "COALESCE(pt.name, '') FROM payment p LEFT JOIN account a ON a.id = p.account_id "
        "LEFT JOIN party pt ON pt.id = p.party_id WHERE p.id = ?");
    st.bind(1, payment_id);
    if (!st.step())
        throw std::invalid_argument("replay_payment_bill_gl: no payment #" +
                                    std::to_string(payment_id));
    const std::string no = st.text(0), date = st.text(1), direction = st.text(2);
    const double amount = st.f64(3);
    const auto party = st.opt_i64(4);
    const std::string coa = account_coa(st.is_null(5) ? "" : st.text(5));
    const std::string name = st.text(6);
    if (amount < util::kPostingTolerance) return;
    auto memo = [&](const char* what) { return util::rtrim(no + " " + what + " " + name); };
    auto post = [&](std::string_view debit, std::string_view credit, double part,
                    const char* what) {
        if (part > util::kPostingTolerance)
            post_gl(c, date, "payment", payment_id, debit, credit, part, memo(what));
    };
    const bool in = direction == "in";
    const bool customer = party ? payment_on_customer_side(c, *party, direction) : in;
    if (!customer) {
        if (in)
            post(coa, chart::kPayable, amount, "supplier refund");
        else
            post(chart::kPayable, coa, amount, "supplier payment");
        return;
    }
    const double before = party ? customer_balance_before(c, *party, "payment", payment_id) : 0.0;
    if (in) {
        const double to_ar = std::min(amount, std::max(0.0, before));
        post(coa, chart::kReceivable, to_ar, "customer receipt");
        post(coa, chart::kCustomerAdvances, amount - to_ar, "customer advance");
    } else {
        const double from_advance = std::min(amount, std::max(0.0, -before));
        post(chart::kCustomerAdvances, coa, from_advance, "advance paid back");
        post(chart::kReceivable, coa, amount - from_advance, "paid to customer");
    }
}

// Saving a receipt or a payment out, in one write transaction:
//   1. Everything typed is checked before the first write: direction, a finite amount
//      above 0, a real calendar date, a known party, a known active account, the method.
//   2. A payment out must be covered by the account's balance (overdraft rule).
//   3. Number (period lock), the row, the movement, the party row. On the customer side the
//      party's documents are replayed from the new row, which posts it and re-derives every
//      later split it changed; on the supplier side it posts directly (its pair reads no
//      balance, and no customer-side balance moved).
CreatedPayment save_payment_tx(Db& c, const NewPayment& in, std::optional<int64_t> user_id) {
    if (in.direction != "in" && in.direction != "out") refuse("direction must be in or out");
    if (!std::isfinite(in.amount_tmt) || in.amount_tmt <= 0) refuse("Amount must be positive");
    if (in.amount_tmt > kMaxAmount) refuse("Amount is too large");
    const std::string method = payment_method(in.method);
    std::string date = util::trim(in.doc_date);
    if (date.empty()) date = storage::shop_today(c).iso();
    if (!util::parse_iso_date(date)) refuse(kBadDocDate);

    storage::WriteTx tx(c);
    auto party = c.scalar_text("SELECT name FROM party WHERE id = ?", in.party_id);
    if (!party) refuse("Party not found");
    auto active = c.scalar_i64("SELECT active FROM account WHERE id = ?", in.account_id);
    if (!active) refuse("Account not found");
    if (*active != 1) refuse("Cannot use a deactivated account");
    if (in.direction == "out") ensure_can_pay(c, in.account_id, in.amount_tmt);
    const std::string doc_no = next_doc_no(c, "payment", "PAY", date);
    c.run(
        "INSERT INTO payment(doc_no, party_id, account_id, direction, kind, doc_date, amount_tmt, "
        "method, ref, notes, user_id, status) VALUES(?, ?, ?, ?, 'bill', ?, ?, ?, ?, ?, ?, "
        "'posted')",
        doc_no, in.party_id, in.account_id, in.direction, date, in.amount_tmt, method,
        blank_null(in.ref), blank_null(in.notes), user_id);
    const int64_t id = c.last_insert_id();
    cash_move_in_tx(c, in.account_id, in.direction, in.amount_tmt, "payment", id, date, doc_no);
    const int64_t row = add_ledger_row_in_tx(c, in.party_id, date, "payment", id,
                                             in.direction == "out" ? in.amount_tmt : 0,
                                             in.direction == "in" ? in.amount_tmt : 0, doc_no);
    if (payment_on_customer_side(c, in.party_id, in.direction))
        replay_party_gl_from_row(c, row);
    else
        replay_payment_bill_gl(c, id);
    storage::write_audit(c, user_id, "payment", "payment", id, doc_no);
    tx.commit();
    return {id, doc_no};
}

app::ReplayStep payment_replay_step() {
    app::ReplayStep s;
    s.source = "payment";
    s.posted = [](Db& c, int64_t id, std::optional<int64_t>& store) {
        auto st = c.prepare(
            "SELECT store_id FROM payment WHERE id = ? AND status = 'posted' AND kind = 'bill'");
        st.bind(1, id);
        if (!st.step()) return false;
        store = st.opt_i64(0);
        return true;
    };
    s.post = [](Db& c, int64_t id) { replay_payment_bill_gl(c, id); };
    return s;
}

PaymentRow delete_payment_in_tx(Db& c, int64_t payment_id, std::optional<int64_t> user_id,
                                std::string_view action) {
    storage::require_transaction(c, "delete_payment_in_tx");
    auto p = find_payment(c, payment_id);
    if (!p) throw HttpError(404, "Payment not found");
    if (p->status == "reversed") refuse(p->doc_no + " is already voided.");
    // An employee's advance stays while salaries have taken back more than the rest of the
    // employee's advances: voiding it would leave them owing less than nothing, with the
    // settled part credited to 1250 against an advance that no longer exists.
    if (p->kind == "advance" && p->employee_id) {
        auto st = c.prepare(
            "SELECT COALESCE(SUM(CASE WHEN kind = 'advance' AND id != ?1 THEN amount_tmt "
            "ELSE 0 END), 0), COALESCE(SUM(settled_advance_tmt), 0) FROM payment "
            "WHERE employee_id = ?2 AND status = 'posted'");
        st.bind_all(payment_id, *p->employee_id);
        st.step();
        if (st.f64(1) > st.f64(0) + util::kDocTolerance)
            refuse(
                "This advance has already been (partly) settled on a salary run. Delete the "
                "settling salary payment(s) first, then delete the advance.");
    }
    assert_period_open(c, p->doc_date);
    c.run("DELETE FROM cash_move WHERE source_table = 'payment' AND source_id = ?", payment_id);
    const auto removed = remove_ledger_rows_in_tx(c, "payment", payment_id);
    clear_gl_for(c, "payment", payment_id);
    c.run("UPDATE payment SET status = 'reversed' WHERE id = ?", payment_id);
    for (const auto& r : removed)
        replay_party_gl_from(c, r.party_id, r.dated_at, r.first_id);
    storage::write_audit(c, user_id, action, "payment", payment_id,
                         p->kind + " " + p->doc_no + " " + util::two_decimals(p->amount_tmt));
    return *p;
}

PaymentRow delete_payment_tx(Db& c, int64_t payment_id, std::optional<int64_t> user_id,
                             bool is_admin) {
    return storage::document_tx(c, [&] {
        auto p = find_payment(c, payment_id);
        if (!p) throw HttpError(404, "Payment not found");
        if (p->kind == "dividend" && !is_admin)
            throw HttpError(403, "Only admin can delete dividend payments");
        return delete_payment_in_tx(c, payment_id, user_id, "delete");
    });
}

namespace {

// ?1 the lower-cased search text, ?2 the direction, ?3 and ?4 the date bounds.
constexpr const char* kPaymentFilter =
    "FROM payment p LEFT JOIN party pt ON pt.id = p.party_id "
    "LEFT JOIN account a ON a.id = p.account_id WHERE p.kind = 'bill' "
    "AND (?1 = '' OR instr(lower(p.doc_no || ' ' || COALESCE(pt.name, '') || ' ' || "
    "COALESCE(p.notes, '') || ' ' || COALESCE(p.ref, '')), ?1) > 0) "
    "AND (?2 NOT IN ('in', 'out') OR p.direction = ?2) "
    "AND (?3 = '' OR date(p.doc_date) >= ?3) AND (?4 = '' OR date(p.doc_date) <= ?4) ";

void bind_payment_filter(storage::Stmt& st, const PaymentFilter& f) {
    for (const auto* d : {&f.start, &f.end})
        if (!util::trim(*d).empty() && !util::parse_iso_date(util::trim(*d))) refuse(kBadDocDate);
    st.bind_all(util::to_lower_ascii(util::trim(f.q)), f.direction, util::trim(f.start),
                util::trim(f.end));
}

}  // namespace

int64_t count_payments(Db& c, const PaymentFilter& f) {
    auto st = c.prepare(std::string("SELECT COUNT(*) ") + kPaymentFilter);
    bind_payment_filter(st, f);
    return st.step() ? st.i64(0) : 0;
}

std::vector<PaymentListRow> list_payments(Db& c, const PaymentFilter& f, int64_t limit,
                                          int64_t offset) {
    auto st =
        c.prepare(std::string("SELECT p.id, p.doc_no, p.doc_date, p.direction, p.method, p.status, "
                              "COALESCE(pt.name, ''), COALESCE(pt.code, ''), COALESCE(a.name, ''), "
                              "p.amount_tmt ") +
                  kPaymentFilter + (f.sort == "oldest" ? "ORDER BY p.id " : "ORDER BY p.id DESC ") +
                  "LIMIT ?5 OFFSET ?6");
    bind_payment_filter(st, f);
    st.bind(5, limit).bind(6, std::max<int64_t>(offset, 0));
    std::vector<PaymentListRow> out;
    while (st.step())
        out.push_back({st.i64(0), st.text(1), st.text(2), st.text(3), st.text(4), st.text(5),
                       st.text(6), st.text(7), st.text(8), st.f64(9)});
    return out;
}

// Matching, on the payment's own side of the party's ledger (a receipt against the
// customer's charges, a payment out against the supplier's bills): rows strictly before
// the payment's own row; earlier credits consume the charges oldest first, then the
// payment's amount settles what is still open, oldest first.
std::vector<CoveredDoc> covered_docs(Db& c, int64_t payment_id) {
    std::vector<CoveredDoc> out;
    auto p = find_payment(c, payment_id);
    if (!p || p->kind != "bill" || !p->party_id) return out;
    const bool customer = payment_on_customer_side(c, *p->party_id, p->direction);
    // A receipt settles charges (debits), a payment out credits (bills, or advances it pays
    // back), on whichever side it is.
    const bool settles_debits = p->direction == "in";
    const auto own = c.scalar_i64(
        "SELECT MIN(id) FROM ledger WHERE source_table = 'payment' AND source_id = ? "
        "AND party_id = ?",
        payment_id, *p->party_id);
    const std::string day = p->doc_date.substr(0, 10);
    struct Row {
        std::string source, date, notes, doc_no;
        int64_t src_id;
        double charge, credit;
    };
    std::vector<Row> rows;
    {
        auto st = c.prepare(
            "SELECT COALESCE(l.source_table, ''), COALESCE(l.source_id, 0), l.dated_at, "
            "COALESCE(l.notes, ''), COALESCE(l.debit_tmt, 0), COALESCE(l.credit_tmt, 0), "
            "CASE l.source_table WHEN 'sale' THEN (SELECT doc_no FROM sale WHERE id = l.source_id) "
            "WHEN 'purchase' THEN (SELECT doc_no FROM purchase WHERE id = l.source_id) END "
            "FROM ledger l WHERE l.party_id = ?1 AND " +
            customer_side_sql("l") +
            " = ?2 AND (date(l.dated_at) < ?3 OR "
            "(date(l.dated_at) = ?3 AND (?4 IS NULL OR l.id < ?4))) "
            "ORDER BY l.dated_at, l.id");
        st.bind_all(*p->party_id, customer ? 1 : 0, day, own);
        while (st.step()) {
            Row r;
            r.source = st.text(0);
            r.src_id = st.i64(1);
            r.date = st.text(2);
            r.notes = st.text(3);
            const double debit = st.f64(4), credit = st.f64(5);
            r.doc_no = st.opt_text(6).value_or("");
            // A row with both sides is a charge only.
            const double charge = settles_debits ? debit : credit;
            const double other = settles_debits ? credit : debit;
            r.charge = charge > util::kNegligibleAmount ? charge : 0;
            r.credit = r.charge == 0 && other > util::kNegligibleAmount ? other : 0;
            rows.push_back(std::move(r));
        }
    }
    double earlier = 0;
    for (const auto& r : rows)
        earlier += r.credit;
    double left = p->amount_tmt;
    for (auto& r : rows) {
        if (r.charge == 0) continue;
        const double used = std::min(earlier, r.charge);
        earlier -= used;
        const double open = r.charge - used;
        if (open <= util::kNegligibleAmount) continue;
        if (left < util::kNegligibleAmount) break;
        const double applied = std::min(open, left);
        left -= applied;
        CoveredDoc d;
        d.kind = r.source;
        d.src_id = r.src_id;
        d.doc_no = !r.doc_no.empty() ? r.doc_no
                   : r.source == "open_bal"
                       ? (r.notes.empty() ? std::string("Opening balance") : r.notes)
                   : !r.notes.empty() ? r.notes
                                      : r.source + " #" + std::to_string(r.src_id);
        d.doc_date = r.date;
        d.notes = r.notes;
        d.outstanding = open;
        d.applied = applied;
        out.push_back(std::move(d));
    }
    return out;
}

}  // namespace qm::money
