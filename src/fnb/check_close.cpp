// Closing a check into its sale, and the till's three corrective actions: voiding an open
// check, voiding a sale of the open till session, refunding whole lines of any sale.
#include <cmath>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "fnb/checks.h"
#include "storage/connection.h"
#include "trade/returns.h"
#include "trade/sales.h"
#include "trade/tenders.h"
#include "util/errors.h"
#include "util/money.h"

namespace qm::fnb {

using nlohmann::json;
using storage::Db;

namespace {

struct CheckLine {
    int64_t id = 0, item_id = 0;
    double qty = 0, unit_price = 0;
};

std::vector<CheckLine> open_lines(Db& c, int64_t check_id) {
    auto st = c.prepare(
        "SELECT id, item_id, qty, COALESCE(computed_unit_price_tmt, 0) FROM check_line "
        "WHERE check_id = ? AND COALESCE(voided, 0) = 0 ORDER BY id");
    st.bind(1, check_id);
    std::vector<CheckLine> out;
    while (st.step())
        out.push_back({st.i64(0), st.i64(1), st.f64(2), st.f64(3)});
    return out;
}

std::vector<int64_t> snapshot_modifier_ids(Db& c, int64_t line_id) {
    auto st = c.prepare(
        "SELECT modifier_id FROM check_line_modifier WHERE check_line_id = ? "
        "AND modifier_id IS NOT NULL ORDER BY id");
    st.bind(1, line_id);
    std::vector<int64_t> out;
    while (st.step())
        out.push_back(st.i64(0));
    return out;
}

struct LiveSale {
    int64_t id = 0;
    std::string doc_no;
    std::optional<int64_t> customer_id;
    double total_tmt = 0;
};

std::optional<LiveSale> live_sale(Db& c, int64_t check_id) {
    auto st = c.prepare(
        "SELECT id, doc_no, customer_id, COALESCE(total_tmt, 0) FROM sale "
        "WHERE external_ref = ? AND status != 'reversed' ORDER BY id LIMIT 1");
    st.bind(1, check_sale_ref(check_id));
    if (!st.step()) return std::nullopt;
    return LiveSale{st.i64(0), st.text(1), st.opt_i64(2), st.f64(3)};
}

ClosedCheck answer_of(Db& c, int64_t sale_id) {
    const auto s = trade::find_sale(c, sale_id);
    if (!s) throw HttpError(404, "sale not found");
    return {s->id, s->doc_no, s->total_tmt};
}

// A customer named at the till must be a live customer: a supplier, a switched-off party or
// a mistyped id would otherwise carry the check's debt.
int64_t close_customer(Db& c, const std::optional<int64_t>& given) {
    if (given) {
        auto st = c.prepare("SELECT active, type FROM party WHERE id = ?");
        st.bind(1, *given);
        if (!st.step() || st.i64(0) != 1 || (st.text(1) != "C" && st.text(1) != "B"))
            refuse_code(400, "bad_customer");
        return *given;
    }
    const auto walk_in = trade::walk_in_customer_id(c);
    if (!walk_in) refuse_code(400, "no_customer");
    return *walk_in;
}

// The last step of a close, inside its transaction: the modifier snapshots go onto the sale
// lines (once), the sale gets the open till session (once), the check is closed on it.
// Sale lines are paired with the check's lines only when they are exactly the lines posted
// (same count, and line by line in id order the same item, quantity and price): a sale
// posted by an earlier attempt whose check changed since gets no snapshots rather than
// another line's options.
void finish_close_in_tx(Db& c, std::optional<int64_t> user, int64_t check_id, int64_t sale_id,
                        const std::string& doc_no) {
    const bool has_snapshots = c.scalar_i64(
                                    "SELECT 1 FROM sale_line_modifier m JOIN sale_line l ON l.id = "
                                    "m.sale_line_id WHERE l.sale_id = ? LIMIT 1",
                                    sale_id)
                                   .has_value();
    if (!has_snapshots) {
        const auto lines = open_lines(c, check_id);
        std::vector<CheckLine> posted;
        auto st = c.prepare(
            "SELECT id, item_id, qty, unit_price_tmt FROM sale_line WHERE sale_id = ? ORDER BY id");
        st.bind(1, sale_id);
        while (st.step())
            posted.push_back({st.i64(0), st.i64(1), st.f64(2), st.f64(3)});
        bool same = posted.size() == lines.size();
        for (size_t i = 0; same && i < lines.size(); ++i)
            same = posted[i].item_id == lines[i].item_id &&
                   std::fabs(posted[i].qty - lines[i].qty) <= util::kQtyTolerance &&
                   std::fabs(posted[i].unit_price - lines[i].unit_price) <= util::kDocTolerance;
        if (!same) {
            storage::write_audit(c, user, "fnb_close", "menu_check", check_id,
                                 "snapshot copy skipped: line mismatch");
        } else {
            auto copy = c.prepare(
                "INSERT INTO sale_line_modifier(sale_line_id, label_snapshot, price_delta_tmt) "
                "SELECT ?, label_snapshot, price_delta_tmt FROM check_line_modifier "
                "WHERE check_line_id = ? ORDER BY id");
            for (size_t i = 0; i < lines.size(); ++i) {
                copy.reset();
                copy.bind_all(posted[i].id, lines[i].id);
                copy.run();
            }
        }
    }
    if (const auto session = trade::open_cash_session_id(c))
        c.run("UPDATE sale SET cash_session_id = ? WHERE id = ? AND cash_session_id IS NULL",
              *session, sale_id);
    c.run("UPDATE menu_check SET status = 'closed', closed_sale_id = ? WHERE id = ?", sale_id,
          check_id);
    storage::write_audit(c, user, "fnb_close", "menu_check", check_id, doc_no);
}

void log_control(Db& c, const char* action, const char* target, int64_t id,
                 const std::string& reason, std::optional<int64_t> user, double amount) {
    c.run(
        "INSERT INTO void_comp_log(action, target_table, target_id, reason_code, authorized_by, "
        "amount_tmt) VALUES(?, ?, ?, ?, ?, ?)",
        action, target, id, reason, user, amount);
}

}  // namespace

// Closing a check. Whatever happens, a check has at most one live sale and is closed only
// on it:
//   1. A check already closed answers with its sale, without taking the write lock.
//   2. Everything else runs in one write transaction ("BEGIN IMMEDIATE"): the checks of
//      the check, its lines, the customer and the tenders, the sale itself (the shared sale
//      transaction, in this transaction) and the finish (snapshots, session, closed). The
//      write lock is the check's closing state: no line can be added, edited or voided, and
//      no other till can close or void the check, between the reading of its lines and
//      its close, and a crash at any point leaves either nothing or everything.
//   3. A second close waiting on the lock finds the check closed and answers with the same
//      sale; a double click, a network retry and a second till all get one sale.
//   4. A live sale under the check's key without the check being closed (written by an
//      older version of the close, which posted the sale and closed the check in two
//      transactions) is finished rather than posted again, provided the customer and the
//      total still agree; otherwise 409 "check_changed_since_post".
ClosedCheck close_check(Db& c, std::optional<int64_t> user, int64_t check_id,
                        const CloseRequest& in) {
    if (auto done = c.scalar_i64(
            "SELECT closed_sale_id FROM menu_check WHERE id = ? AND status = 'closed'", check_id))
        return answer_of(c, *done);
    // As the sale transaction answers: a busy database goes on as it is, any other database
    // failure is the sale's refusal.
    return storage::document_tx(c, [&]() -> ClosedCheck {
        std::string status;
        std::optional<int64_t> closed_sale;
        {
            auto st = c.prepare("SELECT status, closed_sale_id FROM menu_check WHERE id = ?");
            st.bind(1, check_id);
            if (!st.step()) throw HttpError(404, "check not found");
            status = st.text(0);
            closed_sale = st.opt_i64(1);
        }
        if (status == "closed" && closed_sale) return answer_of(c, *closed_sale);
        if (status != "open")
            throw HttpError(409, status == "voided" ? "check is voided" : "check is not open");
        if (c.scalar_i64(
                "SELECT 1 FROM guest_order WHERE check_id = ? AND status = 'awaiting' LIMIT 1",
                check_id))
            refuse_code(409, "guest_order_awaiting");
        const auto lines = open_lines(c, check_id);
        if (lines.empty()) refuse_code(400, "empty_check");
        const int64_t customer = close_customer(c, in.customer_id);
        const auto warehouse = trade::till_warehouse_id(c);
        if (!warehouse) refuse_code(400, "no_warehouse");
        const double total = util::round_cents(check_totals(c, check_id).total_tmt);

        int64_t sale_id = 0;
        std::string doc_no;
        if (const auto live = live_sale(c, check_id)) {
            if (live->customer_id != customer ||
                std::fabs(live->total_tmt - total) > util::kMoneyTolerance)
                refuse_code(409, "check_changed_since_post");
            sale_id = live->id;
            doc_no = live->doc_no;
        } else {
            const auto tenders =
                trade::checked_tenders(c, customer, total, in.payments, in.cash_received);
            trade::NewSale sale;
            sale.customer_id = customer;
            sale.default_wh_id = warehouse;
            for (const auto& l : lines) {
                trade::SaleLineInput s;
                s.item_id = l.item_id;
                s.qty = l.qty;
                s.unit_price = l.unit_price;
                s.modifier_ids = snapshot_modifier_ids(c, l.id);
                sale.lines.push_back(std::move(s));
            }
            sale.payments = tenders;
            sale.notes = in.notes;
            sale.external_ref = check_sale_ref(check_id);
            sale.cash_received = in.cash_received;
            const trade::CreatedSale made = trade::create_sale_in_tx(c, sale, user);
            sale_id = made.id;
            doc_no = made.doc_no;
        }
        finish_close_in_tx(c, user, check_id, sale_id, doc_no);
        return answer_of(c, sale_id);
    });
}

void void_check_in_tx(Db& c, std::optional<int64_t> user, int64_t check_id,
                      const std::string& reason) {
    storage::require_transaction(c, "void_check_in_tx");
    std::string status;
    {
        auto st = c.prepare("SELECT status FROM menu_check WHERE id = ?");
        st.bind(1, check_id);
        if (!st.step()) throw HttpError(404, "check not found");
        status = st.text(0);
    }
    if (status != "open") throw HttpError(409, "check is not open");
    if (c.scalar_i64("SELECT 1 FROM guest_order WHERE check_id = ? AND status = 'awaiting' LIMIT 1",
                     check_id))
        refuse_code(409, "guest_order_awaiting");
    // Money was taken for this check: voiding it as unpaid would hide a posted sale.
    if (live_sale(c, check_id)) refuse_code(409, "sale_posted");
    const double amount = check_totals(c, check_id).total_tmt;
    c.run("UPDATE menu_check SET status = 'voided', notes = COALESCE(notes, '') || ? WHERE id = ?",
          "[void: " + reason + "]", check_id);
    cancel_seated_reservation_for_void(c, check_id, user);
    log_control(c, "void", "menu_check", check_id, reason, user, amount);
    storage::write_audit(c, user, "fnb_check_void", "menu_check", check_id, reason);
}

std::optional<int64_t> cancel_seated_reservation_for_void(Db& c, int64_t check_id,
                                                          std::optional<int64_t> user) {
    const auto id = c.scalar_i64(
        "SELECT id FROM guest_reservation WHERE check_id = ? AND status = 'seated' "
        "AND resolution_code IS NULL",
        check_id);
    if (!id) return std::nullopt;
    c.run(
        "UPDATE guest_reservation SET status = 'rejected', resolution_code = 'cancelled', "
        "resolved_at = datetime('now'), resolved_by = ? WHERE id = ? AND status = 'seated' "
        "AND resolution_code IS NULL",
        user, *id);
    storage::write_audit(c, user, "guest_reservation_cancelled", "guest_reservation", *id,
                         "check " + std::to_string(check_id) + " voided");
    return id;
}

// Only a sale of the open session can be voided: a closed day's Z report must not change.
std::string void_sale_in_tx(Db& c, std::optional<int64_t> user, int64_t sale_id,
                            const std::string& reason) {
    storage::require_transaction(c, "void_sale_in_tx");
    const auto session = trade::open_cash_session_id(c);
    if (!session) refuse_code(409, "no_open_session");
    const auto sale = trade::find_sale(c, sale_id);
    if (!sale) throw HttpError(404, "sale not found");
    if (sale->status == "reversed") refuse_code(409, "already_reversed");
    if (sale->cash_session_id != session)
        refuse_json(409, {{"code", "sale_not_in_open_session"}, {"doc_no", sale->doc_no}});
    if (const auto block = trade::sale_void_block(c, *sale)) {
        json detail = {{"code", block->code}, {"doc_no", sale->doc_no}};
        if (!block->doc_nos.empty()) detail["doc_nos"] = block->doc_nos;
        refuse_json(block->status, detail);
    }
    trade::delete_sale_in_tx(c, sale_id, user, "void");
    log_control(c, "void", "sale", sale_id, reason, user, sale->total_tmt);
    storage::write_audit(c, user, "fnb_sale_void", "sale", sale_id, reason);
    return sale->doc_no;
}

// The money goes back to the one account the sale was paid into; a sale split across
// accounts, or paid on credit only, is refunded in the back office.
Refund refund_sale_lines_in_tx(Db& c, std::optional<int64_t> user, int64_t sale_id,
                               const std::string& reason, const std::vector<int64_t>& line_ids) {
    storage::require_transaction(c, "refund_sale_lines_in_tx");
    if (line_ids.empty()) refuse_code(400, "no_lines_selected");
    if (!trade::open_cash_session_id(c)) refuse_code(409, "no_open_session");
    const auto sale = trade::find_sale(c, sale_id);
    if (!sale) throw HttpError(404, "sale not found");
    if (sale->status == "reversed") refuse_code(409, "already_reversed");
    std::vector<int64_t> accounts;
    {
        auto st = c.prepare(
            "SELECT DISTINCT account_id FROM sale_payment WHERE sale_id = ? AND method != 'tip' "
            "AND account_id IS NOT NULL");
        st.bind(1, sale_id);
        while (st.step())
            accounts.push_back(st.i64(0));
    }
    if (accounts.size() != 1) refuse_code(409, "split_tender_refund");

    std::vector<trade::ReturnLineInput> lines;
    {
        auto st = c.prepare(
            "SELECT item_id, qty, line_total_tmt, warehouse_id FROM sale_line "
            "WHERE id = ? AND sale_id = ?");
        std::set<int64_t> seen;
        for (int64_t id : line_ids) {
            st.reset();
            st.bind_all(id, sale_id);
            // A line of another sale, or one named twice, is not this sale's selection.
            if (!seen.insert(id).second || !st.step()) refuse_code(400, "bad_line_selection");
            trade::ReturnLineInput l;
            l.item_id = st.i64(0);
            l.qty = st.f64(1);
            l.unit_price = l.qty > 0 ? st.f64(2) / l.qty : 0;
            l.condition = "ok";
            l.sale_line_id = id;
            l.warehouse_id = st.opt_i64(3);
            lines.push_back(std::move(l));
        }
    }
    {
        auto st = c.prepare(
            "SELECT 1 FROM sales_return_line rl JOIN sales_return r ON r.id = rl.return_id "
            "WHERE rl.sale_line_id = ? AND r.status = 'posted' LIMIT 1");
        for (int64_t id : line_ids) {
            st.reset();
            st.bind(1, id);
            if (st.step()) refuse_code(409, "line_already_refunded");
        }
    }
    trade::NewReturn ret;
    ret.customer_id = sale->customer_id.value_or(0);
    ret.default_wh_id = lines.front().warehouse_id;
    ret.lines = lines;
    ret.notes = sale->doc_no + ": " + reason;
    ret.refund_account_id = accounts.front();
    ret.original_sale_id = sale_id;
    const trade::CreatedReturn made = trade::create_sales_return_in_tx(c, ret, user);
    double total = 0;
    {
        auto st = c.prepare("SELECT COALESCE(total_tmt, 0) FROM sales_return WHERE id = ?");
        st.bind(1, made.id);
        if (st.step()) total = st.f64(0);
    }
    log_control(c, "refund", "sale", sale_id, reason, user, total);
    storage::write_audit(c, user, "fnb_sale_refund", "sale", sale_id, made.doc_no + " " + reason);
    return {made.id, made.doc_no, total};
}

}  // namespace qm::fnb
