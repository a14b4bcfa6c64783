/*
 * Books goods and services a customer gives back, and can later void that booking. Creation
 * validates the input, writes the document with its lines and stock lots, settles the amount
 * between debt and cash, and leaves the accounting pairs to replay_return_gl. That function works
 * from the stored row, so the row must carry its final totals before it runs. Movements, party
 * rows and pairs are all tagged "sales_return" plus the return's id, and voiding finds them again
 * by that tag. Creating and voiding both demand an open transaction and refuse by throwing, so a
 * refusal halfway relies on the caller to roll back.
 */
#include "trade/returns.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "inventory/items.h"
#include "inventory/lots.h"
#include "money/accounts.h"
#include "money/chart.h"
#include "money/currency.h"
#include "money/ledger.h"
#include "money/party_ledger.h"
#include "money/period.h"
#include "storage/connection.h"
#include "storage/settings.h"
#include "trade/sales.h"
#include "util/errors.h"
#include "util/money.h"
#include "util/numbers.h"
#include "util/strict.h"
#include "util/text.h"

namespace qm::trade {

using storage::Db;
namespace chart = money::chart;

namespace {

// Leaves by exception with status 400. Some callers reach this after rows have been inserted, and
// nothing here undoes them.
[[noreturn]] void refuse(const std::string& text) {
    throw HttpError(400, text);
}

// One input line after validation, with its warehouse settled, so the writing loop need not repeat
// the lookups.
struct CheckedLine {
    ReturnLineInput in;
    int64_t warehouse_id = 0;
    bool restock = false;  // goods that can sit on a shelf again
};

}  // namespace

// Creating a return, phase by phase:
//   1. Check everything before writing: the date, the customer, every line (item,
//      warehouse, quantity, price, condition, the credited sale line of the same item and
//      not returned beyond what it sold), the refund account when named.
//   2. Number (period lock), insert as "draft" with the open till session.
//   3. Lines: unit cost from the credited line's own allocations, else the average cost;
//      good goods make a lot at that cost, so 1300 gains exactly what the lots gain.
//   4. Applied = what the customer owes now (customer side), up to the total; the rest
//      must come from the refund account, which must hold it.
//   5. Movement, party credit and replay from the return's date (which posts this return
//      among the customer's later documents); without a party row the pairs go directly.
CreatedReturn create_sales_return_in_tx(Db& c, const NewReturn& in,
                                        std::optional<int64_t> user_id) {
    storage::require_transaction(c, "create_sales_return_in_tx");
    // A blank date means today by the shop's calendar. The trimmed text is used from here on for
    // the number, the lots, the movement and the ledger.
    const std::string date =
        util::trim(in.doc_date).empty() ? storage::shop_today(c).iso() : util::trim(in.doc_date);
    if (!util::parse_iso_date(date)) refuse(money::kBadDocDate);
    if (!c.scalar_i64("SELECT 1 FROM party WHERE id = ?", in.customer_id))
        refuse("Customer not found: " + std::to_string(in.customer_id));
    if (in.lines.empty()) refuse("A return needs at least one line");
    std::optional<std::string> refund_kind;
    if (in.refund_account_id) {
        // COALESCE separates two cases: an account without a kind yields an empty string, while a
        // missing account yields no value and is refused.
        refund_kind = c.scalar_text("SELECT COALESCE(kind, '') FROM account WHERE id = ?",
                                    *in.refund_account_id);
        if (!refund_kind)
            refuse("Payment account " + std::to_string(*in.refund_account_id) + " does not exist");
    }
    // May still be empty here. That is refused only when a line names no warehouse of its own.
    const auto default_wh = in.default_wh_id ? in.default_wh_id : till_warehouse_id(c);
    std::vector<CheckedLine> lines;
    std::map<int64_t, double> returning;  // sale line → quantity in this return
    for (size_t i = 0; i < in.lines.size(); ++i) {
        const auto& l = in.lines[i];
        const std::string at = " (line " + std::to_string(i + 1) + ")";
        if (l.condition != "ok" && l.condition != "damaged")
            refuse("condition must be ok or damaged");
        // NaN fails every comparison, so it would slip past `qty <= 0`; the isfinite test has to
        // come first.
        if (!std::isfinite(l.qty) || l.qty <= 0) refuse("Quantity must be a number above 0" + at);
        if (l.qty > inventory::kMaxLotQty) refuse("Quantity is too large" + at);
        if (!std::isfinite(l.unit_price) || l.unit_price < 0 || l.unit_price > inventory::kMaxPrice)
            refuse("Price must be a number not below 0" + at);
        // Quantity and price can each be within their limits while their product is not. The
        // negated comparison would also refuse a NaN product.
        if (!(l.qty * l.unit_price <= money::kMaxAmount)) refuse("Line total is too large" + at);
        // Only the presence of a value matters: no value means no such item. COALESCE keeps an
        // item with a null is_service from looking missing.
        auto service =
            c.scalar_i64("SELECT COALESCE(is_service, 0) FROM item WHERE id = ?", l.item_id);
        if (!service) refuse("Item not found: " + std::to_string(l.item_id) + at);
        CheckedLine k;
        k.in = l;
        const auto wh = l.warehouse_id ? l.warehouse_id : default_wh;
        if (!wh || !c.scalar_i64("SELECT 1 FROM warehouse WHERE id = ?", *wh))
            refuse("Warehouse not found: " + std::to_string(wh.value_or(0)) + at);
        k.warehouse_id = *wh;
        // Decides whether the line gets a unit cost at all, and together with the condition
        // whether it makes a lot.
        k.restock = item_consumes_own_stock(c, l.item_id);
        if (l.sale_line_id) {
            // The subquery adds up what posted returns already took from this sale line. Drafts
            // and reversed returns do not count, so voiding a return frees its quantity again.
            auto st = c.prepare(
                "SELECT l.item_id, l.qty, s.status, COALESCE((SELECT SUM(r.qty) FROM "
                "sales_return_line r JOIN sales_return h ON h.id = r.return_id WHERE "
                "r.sale_line_id = l.id AND h.status = 'posted'), 0) FROM sale_line l "
                "JOIN sale s ON s.id = l.sale_id WHERE l.id = ?");
            st.bind(1, *l.sale_line_id);
            if (!st.step()) refuse("Sale line not found: " + std::to_string(*l.sale_line_id) + at);
            if (st.i64(0) != l.item_id) refuse("The sale line is of another item" + at);
            if (st.text(2) != "posted") refuse("The sale of this line is voided" + at);
            // The running sum catches several lines of one return that credit the same sale line.
            // With 5 sold and 2 returned earlier, 3 are left: a first line of 2 passes, a second
            // line of 2 makes 4 and is refused.
            double& taken = returning[*l.sale_line_id];
            taken += l.qty;
            if (taken > st.f64(1) - st.f64(3) + util::kQtyTolerance)
                refuse("Cannot return more than was sold: " + util::fmt_qty(st.f64(1)) + " sold, " +
                       util::fmt_qty(st.f64(3)) + " already returned" + at);
        }
        lines.push_back(std::move(k));
    }

    // The number is taken only after the lines have passed their checks.
    const std::string doc_no = money::next_doc_no(c, "sales_return", "SR", date);
    // The row goes in first because the lines need its id. Its totals are not known yet, so it
    // stays a draft until the update below.
    c.run(
        "INSERT INTO sales_return(doc_no, customer_id, doc_date, status, notes, user_id, "
        "cash_session_id, original_sale_id, external_ref) VALUES(?, ?, ?, 'draft', ?, ?, ?, ?, ?)",
        doc_no, in.customer_id, date,
        in.notes.empty() ? std::nullopt : std::optional<std::string>(in.notes), user_id,
        open_cash_session_id(c), in.original_sale_id, in.external_ref);
    const int64_t id = c.last_insert_id();
    double rate = money::secondary_rate(c, date);
    // The rate is stored on each new lot, so an unusable one is replaced by 1. The unit costs
    // below are not converted with it.
    if (!std::isfinite(rate) || rate <= 0) rate = 1.0;

    double total = 0, cogs = 0, cogs_usd = 0;
    for (const auto& k : lines) {
        const double line_total = k.in.qty * k.in.unit_price;
        if (line_total < 0) refuse("Negative line total");
        double unit_tmt = 0, unit_usd = 0;
        // Lines that do not restock keep zero unit cost, and so add to the total but not to the
        // cost of goods.
        if (k.restock) {
            bool from_line = false;
            if (k.in.sale_line_id) {
                // Averages the cost over the lots the sale line drew from, weighted by quantity: 2
                // units at 10 and 3 at 12 give 56 / 5 = 11.2. The join on the item leaves out
                // allocations whose lot is gone or holds another item.
                auto st = c.prepare(
                    "SELECT SUM(a.qty), SUM(a.qty * a.unit_cost_tmt), SUM(a.qty * a.unit_cost_usd) "
                    "FROM sale_lot_alloc a JOIN lot ON lot.id = a.lot_id "
                    "WHERE a.sale_line_id = ? AND lot.item_id = ?");
                st.bind_all(*k.in.sale_line_id, k.in.item_id);
                // A SUM over no rows still returns one row, holding NULL, so step() alone proves
                // nothing. The tolerance test also keeps a near-zero quantity out of the division.
                if (st.step() && !st.is_null(0) && st.f64(0) > util::kQtyTolerance) {
                    unit_tmt = st.f64(1) / st.f64(0);
                    unit_usd = st.f64(2) / st.f64(0);
                    from_line = true;
                }
            }
            // Reached when no sale line is named or its allocations gave no usable quantity.
            if (!from_line) {
                const auto avg = inventory::current_avg_cost(c, k.in.item_id, k.warehouse_id);
                unit_tmt = avg.unit_cost_tmt;
                unit_usd = avg.unit_cost_usd;
            }
        }
        std::optional<int64_t> lot;
        double line_cogs = 0, line_cogs_usd = 0;
        // A damaged item keeps its unit cost on the line for information, but makes no lot and
        // leaves line_cogs at 0, so inventory does not gain from it.
        if (k.restock && k.in.condition == "ok") {
            inventory::NewLot n;
            n.item_id = k.in.item_id;
            n.warehouse_id = k.warehouse_id;
            n.qty = k.in.qty;
            n.unit_cost_tmt = unit_tmt;
            n.unit_cost_usd = unit_usd;
            n.fx_rate = rate;
            n.received_at = date;
            n.notes = "Customer return — SR " + doc_no;
            lot = inventory::create_lot_in_tx(c, n);
            line_cogs = k.in.qty * unit_tmt;
            line_cogs_usd = k.in.qty * unit_usd;
        }
        c.run(
            "INSERT INTO sales_return_line(return_id, item_id, warehouse_id, qty, unit_price_tmt, "
            "line_total_tmt, condition, unit_cost_tmt, unit_cost_usd, line_cogs_tmt, "
            "line_cogs_usd, new_lot_id, sale_line_id) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
            "?)",
            id, k.in.item_id, k.warehouse_id, k.in.qty, k.in.unit_price, line_total, k.in.condition,
            unit_tmt, unit_usd, line_cogs, line_cogs_usd, lot, k.in.sale_line_id);
        // These sums feed the document's totals unrounded, which keeps the header equal to the sum
        // of its lines.
        total += line_total;
        cogs += line_cogs;
        cogs_usd += line_cogs_usd;
    }

    // Read before this return adds its own ledger row, or the return would count against itself.
    // With 30 owed and a total of 100, 30 is applied and 70 refunded. A customer in credit, say at
    // -20, has the balance raised to 0, so the full 100 is refunded.
    const double balance = money::customer_balance(c, in.customer_id);
    const double applied = std::min(total, std::max(0.0, balance));
    const double refunded = total - applied;
    // A remainder within the tolerance counts as no refund: no account is demanded, none is stored
    // and no movement is made.
    if (refunded > util::kDocTolerance) {
        if (!in.refund_account_id)
            refuse(
                "Cash refund is needed but no refund account was selected. Customer's "
                "outstanding AR is " +
                util::two_decimals(balance) + " TMT; the rest (" + util::two_decimals(refunded) +
                " TMT) must come from a cash/bank account.");
        money::ensure_can_pay(c, *in.refund_account_id, refunded);
    }
    // Must come before the posting below, which reads these columns back from the row. An account
    // that was named but not needed is stored as null.
    c.run(
        "UPDATE sales_return SET total_tmt = ?, cogs_tmt = ?, cogs_usd = ?, ar_applied_tmt = ?, "
        "cash_refunded_tmt = ?, refund_account_id = ?, status = 'posted' WHERE id = ?",
        total, cogs, cogs_usd, applied, refunded,
        refunded > util::kDocTolerance ? in.refund_account_id : std::nullopt, id);
    if (refunded > util::kDocTolerance)
        money::cash_move_in_tx(c, *in.refund_account_id, "out", refunded, "sales_return", id, date,
                               doc_no + " cash refund");
    if (applied > util::kDocTolerance) {
        // The replay starts at the row just added, so the customer's documents from that point on
        // are posted again in order, this return among them.
        money::replay_party_gl_from_row(
            c, money::add_ledger_row_in_tx(c, in.customer_id, date, "sales_return", id, 0, applied,
                                           doc_no + " return — applied to AR"));
    } else {
        replay_return_gl(c, id);
    }
    storage::write_audit(c, user_id, "sales_return", "sales_return", id, doc_no);
    return {id, doc_no, applied, refunded};
}

// Each pair names the debited account first and the credited one second. Amounts within the
// tolerance are not posted. An unknown id is a programming error here, hence invalid_argument
// instead of an HTTP refusal.
void replay_return_gl(Db& c, int64_t return_id) {
    auto st = c.prepare(
        "SELECT r.doc_no, r.doc_date, r.customer_id, r.total_tmt, r.cogs_tmt, r.ar_applied_tmt, "
        "r.cash_refunded_tmt, a.kind FROM sales_return r "
        "LEFT JOIN account a ON a.id = r.refund_account_id WHERE r.id = ?");
    st.bind(1, return_id);
    if (!st.step())
        throw std::invalid_argument("replay_return_gl: no return #" + std::to_string(return_id));
    const std::string no = st.text(0) + " ", date = st.text(1);
    const int64_t customer = st.i64(2);
    const double total = st.f64(3), cogs = st.f64(4), applied = st.f64(5), refunded = st.f64(6);
    // The left join gives a null kind when no refund account is stored. The resulting code is used
    // only if money was refunded.
    const std::string cash_coa = money::account_coa(st.is_null(7) ? "" : st.text(7));
    if (total > util::kDocTolerance) {
        if (applied > util::kDocTolerance) {
            // The split is worked out anew on each call, because earlier documents may have
            // changed since the return was made. With 50 applied and only 30 owed just before it,
            // 30 goes against receivables and 20 to customer advances. The stored applied amount
            // itself stays as it was.
            const double before =
                money::customer_balance_before(c, customer, "sales_return", return_id);
            const double to_ar = std::min(applied, std::max(0.0, before));
            money::post_gl(c, date, "sales_return", return_id, chart::kSalesRevenue,
                           chart::kReceivable, to_ar, no + "return — AR applied");
            if (applied - to_ar > util::kDocTolerance)
                money::post_gl(c, date, "sales_return", return_id, chart::kSalesRevenue,
                               chart::kCustomerAdvances, applied - to_ar,
                               no + "return — credited as advance");
        }
        if (refunded > util::kDocTolerance)
            money::post_gl(c, date, "sales_return", return_id, chart::kSalesRevenue, cash_coa,
                           refunded, no + "return — cash refund");
    }
    // Independent of the money side: goods returned at price 0 still bring their cost back into
    // inventory.
    if (cogs > util::kDocTolerance)
        money::post_gl(c, date, "sales_return", return_id, chart::kInventory,
                       chart::kCostOfGoodsSold, cogs, no + "return — restock cost");
}

// The document and its lines stay as history; what it caused elsewhere is removed. All refusals
// but the last come before the first write.
void delete_sales_return_in_tx(Db& c, int64_t return_id, std::optional<int64_t> user_id,
                               std::string_view action) {
    storage::require_transaction(c, "delete_sales_return_in_tx");
    auto st = c.prepare("SELECT doc_no, doc_date, status FROM sales_return WHERE id = ?");
    st.bind(1, return_id);
    if (!st.step()) throw HttpError(404, "Return not found");
    const std::string no = st.text(0), date = st.text(1), status = st.text(2);
    // Tested before the period, so a voided return in a closed period is reported as voided.
    if (status == "reversed") refuse(no + " is already voided.");
    money::assert_period_open(c, date);
    std::vector<std::string> resold;
    {
        // A lot that has given away units can't vanish, since something else already used their
        // cost. A lot that received 5 and has 3 left is listed as "2 re-sold". All such lots are
        // collected, so the user sees the full list at once.
        auto q = c.prepare(
            "SELECT i.code, lot.qty_received - lot.qty_remaining FROM sales_return_line r "
            "JOIN lot ON lot.id = r.new_lot_id JOIN item i ON i.id = r.item_id "
            "WHERE r.return_id = ? AND lot.qty_remaining < lot.qty_received - ? ORDER BY r.id");
        q.bind_all(return_id, util::kQtyTolerance);
        while (q.step())
            resold.push_back(q.text(0) + " (" + util::fmt_qty(q.f64(1)) + " re-sold)");
    }
    if (!resold.empty())
        refuse("Can't delete — restocked items have already been re-sold: " +
               util::join(resold, "; ") + ". Reverse those sales first.");
    c.run("DELETE FROM cash_move WHERE source_table = 'sales_return' AND source_id = ?", return_id);
    // The removed rows are kept because they tell which party to replay, and from what date and
    // row.
    const auto removed = money::remove_ledger_rows_in_tx(c, "sales_return", return_id);
    money::clear_gl_for(c, "sales_return", return_id);
    // The lot ids are read out first, because the next update erases them from the lines. The
    // lines must let go of the lots before the lots are deleted.
    std::vector<int64_t> lots;
    {
        auto q = c.prepare(
            "SELECT new_lot_id FROM sales_return_line WHERE return_id = ? AND new_lot_id IS NOT "
            "NULL");
        q.bind(1, return_id);
        while (q.step())
            lots.push_back(q.i64(0));
    }
    c.run("UPDATE sales_return_line SET new_lot_id = NULL WHERE return_id = ?", return_id);
    try {
        for (int64_t lot : lots)
            c.run("DELETE FROM lot WHERE id = ?", lot);
    } catch (const storage::DbError& e) {
        // A cost correction refers to the lot; the caller rolls back with this refusal.
        throw HttpError(400, e.what());
    }
    // From here the return no longer counts in the "already returned" sum, so its quantities can
    // be returned again.
    c.run("UPDATE sales_return SET status = 'reversed' WHERE id = ?", return_id);
    // Runs last, once the return's own rows and pairs are gone, so later documents split their
    // amounts against a balance without it.
    for (const auto& r : removed)
        money::replay_party_gl_from(c, r.party_id, r.dated_at, r.first_id);
    storage::write_audit(c, user_id, action, "sales_return", return_id,
                         std::string(action) + " " + no);
}

}  // namespace qm::trade
