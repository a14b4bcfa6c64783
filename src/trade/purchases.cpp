#include "trade/purchases.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "inventory/items.h"
#include "inventory/lots.h"
#include "money/accounts.h"
#include "money/chart.h"
#include "money/currency.h"
#include "money/ledger.h"
#include "money/party_ledger.h"
#include "money/period.h"
#include "storage/catalog.h"
#include "storage/connection.h"
#include "storage/settings.h"
#include "util/errors.h"
#include "util/money.h"
#include "util/numbers.h"
#include "util/strict.h"
#include "util/text.h"

namespace qm::trade {

using storage::Db;
namespace chart = money::chart;

namespace {

constexpr const char* kBadRate = "Nädogry kurs / invalid fx rate.";
constexpr const char* kBadPaid = "Nädogry töleg mukdary / invalid paid amount.";
constexpr const char* kNegativePaid =
    "Tölenen mukdar otrisatel bolup bilmez / paid amount cannot be negative.";
constexpr const char* kPaidWithoutAccount =
    "Töleg hasaby saýlanmady / a paid amount needs a payment account.";
constexpr const char* kBadAccount = "Nädogry töleg hasaby / invalid payment account.";
constexpr const char* kNoLines = "Setir ýok / no lines.";
constexpr const char* kTotalTooLarge = "Jemi örän uly / the bill total is too large.";

// A purchase moves the supplier side only, and no document's pairs read that side's
// balance: its replay re-posts the opening rows and leaves every other document alone.
const money::ReplaySteps& supplier_replay_steps() {
    static const money::ReplaySteps none;
    return none;
}

std::string line_suffix(size_t i) {
    const std::string n = std::to_string(i + 1);
    return " (setir " + n + " / line " + n + ")";
}

// The supplier must be a party on the supplier side of the books.
void check_supplier(Db& c, int64_t supplier_id) {
    auto type = c.scalar_text("SELECT type FROM party WHERE id = ?", supplier_id);
    const std::string id = std::to_string(supplier_id);
    if (!type) throw HttpError(400, "Üpjün ediji tapylmady / supplier not found: " + id + ".");
    if (*type != "S" && *type != "B")
        throw HttpError(400, "Bu tarap üpjün ediji däl / party " + id + " is not a supplier.");
}

// The secondary rate of a document date; a legacy rate of 0 counts as 1, as posting does.
double day_rate(Db& c, std::string_view date) {
    const double r = money::secondary_rate(c, date);
    return std::isfinite(r) && r > 0 ? r : 1.0;
}

std::string normalize_currency(Db& c, std::string_view raw) {
    std::string code = util::to_upper_ascii(util::trim(raw));
    if (code.empty()) return money::currency_config(c).primary;
    if (code.size() > 8 ||
        !std::all_of(code.begin(), code.end(), [](char ch) { return ch >= 'A' && ch <= 'Z'; }))
        throw HttpError(400, "Nädogry walýuta / invalid currency.");
    return code;
}

struct CheckedLine {
    int64_t item_id = 0, warehouse_id = 0;
    double qty = 0, unit_cost_ccy = 0, unit_cost_tmt = 0, unit_cost_usd = 0;
};

PurchaseRow read_purchase(const storage::Stmt& st) {
    PurchaseRow r;
    r.id = st.i64("id");
    r.doc_no = st.text("doc_no");
    r.doc_date = st.text("doc_date");
    r.currency = st.opt_text("currency").value_or("");
    r.status = st.text("status");
    r.notes = st.opt_text("notes").value_or("");
    r.supplier_id = st.opt_i64("supplier_id");
    r.pay_account_id = st.opt_i64("pay_account_id");
    r.user_id = st.opt_i64("user_id");
    r.fx_rate = st.is_null("fx_rate") ? 1.0 : st.f64("fx_rate");
    r.paid_tmt = st.f64("paid_tmt");
    r.total_tmt = st.f64("total_tmt");
    r.total_usd = st.f64("total_usd");
    r.absorb_liab_tmt = st.f64("absorb_liab_tmt");
    r.absorb_cost_tmt = st.f64("absorb_cost_tmt");
    r.cost_coa = st.opt_text("cost_coa");
    r.external_ref = st.opt_text("external_ref");
    return r;
}

}  // namespace

// Creating a purchase keeps the books in step with the lots, the supplier and the money:
//   1. Everything is checked before the first write — the supplier, the payment (never
//      negative, never without an account to come from, never above the total by more
//      than a cent), and every line (item, warehouse, quantity and unit cost present, in
//      range and known) — so a refusal leaves nothing, not even a number taken.
//   2. The number comes with the period lock; each line makes one lot at its base cost,
//      and that lot at once fills the item's backorder holes in the warehouse, newest first.
//   3. Postings, all from values stored on the purchase: the paid part DR 1300 / CR the
//      account's cash or bank ledger account, matched by one "out" movement of the account;
//      the unpaid part DR 1300 / CR 2000, matched by the supplier's ledger credit; then the
//      absorption pairs. 1300 thus gains total − absorbed cost, exactly what the new lots
//      still hold, 2300 loses the liability of the holes filled, and the difference between
//      the two values of the absorbed goods lands on 5000.
// A payment above the total within the cent tolerance leaves a negative unpaid part: the
// supplier's row then credits that negative amount and 2000 is debited by it (DR 2000 / CR
// 1300), so the payable, the supplier's balance and 1300 stay exact to the last fraction.
CreatedPurchase create_purchase_in_tx(Db& c, const NewPurchase& in,
                                      std::optional<int64_t> user_id) {
    storage::require_transaction(c, "create_purchase_in_tx");
    if (!util::parse_iso_date(in.doc_date)) throw HttpError(400, money::kBadDocDate);
    if (!money::rate_in_range(in.fx_rate)) throw HttpError(400, kBadRate);
    if (!std::isfinite(in.paid_tmt) || in.paid_tmt > money::kMaxAmount)
        throw HttpError(400, kBadPaid);
    if (in.paid_tmt < 0) throw HttpError(400, kNegativePaid);
    if (in.paid_tmt > 0 && !in.pay_account_id) throw HttpError(400, kPaidWithoutAccount);
    if (in.pay_account_id &&
        !c.scalar_i64("SELECT 1 FROM account WHERE id = ?", *in.pay_account_id))
        throw HttpError(400, kBadAccount);
    check_supplier(c, in.supplier_id);
    if (in.lines.empty()) throw HttpError(400, kNoLines);
    const std::string currency = normalize_currency(c, in.currency);
    const money::CurrencyConfig cfg = money::currency_config(c);
    const double r2 = day_rate(c, in.doc_date);

    std::vector<CheckedLine> lines;
    double total_tmt = 0, total_usd = 0;
    for (size_t i = 0; i < in.lines.size(); ++i) {
        const auto& l = in.lines[i];
        const std::string at = line_suffix(i);
        auto fail = [&](const std::string& text) { throw HttpError(400, text + at); };
        if (!l.item_id) fail("Setirde haryt ýok / line is missing an item.");
        if (!l.warehouse_id) fail("Setirde ammar ýok / line is missing a warehouse.");
        if (!l.qty || std::isnan(*l.qty)) fail("Setirde mukdar ýok / line is missing a quantity.");
        if (!(*l.qty > 0)) fail("Mukdar 0-dan uly bolmaly / quantity must be > 0.");
        if (*l.qty > inventory::kMaxLotQty) fail("Mukdar örän uly / quantity is too large.");
        if (!l.unit_cost || std::isnan(*l.unit_cost))
            fail("Setirde birlik bahasy ýok / line is missing a unit cost.");
        if (*l.unit_cost < 0)
            fail("Birlik bahasy otrisatel bolup bilmez / unit cost cannot be negative.");
        CheckedLine k{*l.item_id, *l.warehouse_id, *l.qty, *l.unit_cost, 0, 0};
        // The typed currency decides which of the two costs is the typed one: the base
        // currency is itself, the secondary currency is itself on the secondary side, and
        // any other is converted into the base at the document's rate.
        if (currency == cfg.primary) {
            k.unit_cost_tmt = k.unit_cost_ccy;
            k.unit_cost_usd = k.unit_cost_ccy / r2;
        } else if (cfg.secondary && currency == *cfg.secondary) {
            k.unit_cost_tmt = k.unit_cost_ccy * in.fx_rate;
            k.unit_cost_usd = k.unit_cost_ccy;
        } else {
            k.unit_cost_tmt = k.unit_cost_ccy * in.fx_rate;
            k.unit_cost_usd = k.unit_cost_tmt / r2;
        }
        if (!(k.unit_cost_ccy <= inventory::kMaxUnitCost) ||
            !(k.unit_cost_tmt <= inventory::kMaxUnitCost) ||
            !(k.unit_cost_usd <= inventory::kMaxUnitCost))
            fail("Birlik bahasy örän uly / unit cost is too large.");
        if (!(k.qty * k.unit_cost_tmt <= money::kMaxAmount))
            fail("Setiriň jemi örän uly / line total is too large.");
        auto item = c.prepare("SELECT is_service FROM item WHERE id = ?");
        item.bind(1, k.item_id);
        if (!item.step())
            fail("Haryt tapylmady / item not found: " + std::to_string(k.item_id) + ".");
        if (item.i64(0) != 0) fail("Hyzmat ammarda saklanmaýar / a service item holds no stock.");
        if (!c.scalar_i64("SELECT 1 FROM warehouse WHERE id = ?", k.warehouse_id))
            fail("Ammar tapylmady / warehouse not found: " + std::to_string(k.warehouse_id) + ".");
        total_tmt += k.qty * k.unit_cost_tmt;
        total_usd += k.qty * k.unit_cost_usd;
        lines.push_back(k);
    }
    if (!(total_tmt <= money::kMaxAmount)) throw HttpError(400, kTotalTooLarge);
    if (in.paid_tmt > total_tmt + util::kMoneyTolerance) {
        const std::string paid = util::two_decimals(in.paid_tmt),
                          total = util::two_decimals(total_tmt);
        throw HttpError(400, "Tölenen (" + paid + ") jemden (" + total +
                                 ") köp bolup bilmez. Paid (" + paid +
                                 ") cannot exceed the bill total (" + total + ").");
    }

    const std::string doc_no = money::next_doc_no(c, "purchase", "P", in.doc_date);
    c.run(
        "INSERT INTO purchase(doc_no, doc_date, supplier_id, currency, fx_rate, pay_account_id, "
        "paid_tmt, status, notes, user_id) VALUES(?, ?, ?, ?, ?, ?, ?, 'posted', ?, ?)",
        doc_no, in.doc_date, in.supplier_id, currency, in.fx_rate, in.pay_account_id, in.paid_tmt,
        in.notes.empty() ? std::nullopt : std::optional<std::string>(in.notes), user_id);
    const int64_t id = c.last_insert_id();

    double liability = 0, absorbed_cost = 0;
    total_tmt = 0;
    total_usd = 0;
    for (const auto& k : lines) {
        const double line_total = k.qty * k.unit_cost_tmt;
        c.run(
            "INSERT INTO purchase_line(purchase_id, item_id, warehouse_id, qty, unit_cost_ccy, "
            "unit_cost_tmt, unit_cost_usd, line_total_tmt) VALUES(?, ?, ?, ?, ?, ?, ?, ?)",
            id, k.item_id, k.warehouse_id, k.qty, k.unit_cost_ccy, k.unit_cost_tmt, k.unit_cost_usd,
            line_total);
        const int64_t line_id = c.last_insert_id();
        inventory::NewLot lot;
        lot.item_id = k.item_id;
        lot.warehouse_id = k.warehouse_id;
        lot.qty = k.qty;
        lot.unit_cost_tmt = k.unit_cost_tmt;
        lot.unit_cost_usd = k.unit_cost_usd;
        lot.fx_rate = in.fx_rate;
        lot.received_at = in.doc_date;
        lot.supplier_id = in.supplier_id;
        lot.purchase_id = id;
        lot.purchase_line_id = line_id;
        const int64_t lot_id = inventory::create_lot_in_tx(c, lot);
        c.run("UPDATE purchase_line SET lot_id = ? WHERE id = ?", lot_id, line_id);
        const auto a = inventory::absorb_backorders_in_tx(c, lot_id, user_id);
        liability += a.liability_tmt;
        absorbed_cost += a.cost_tmt;
        total_tmt += line_total;
        total_usd += k.qty * k.unit_cost_usd;
    }
    c.run(
        "UPDATE purchase SET total_tmt = ?, total_usd = ?, absorb_liab_tmt = ?, "
        "absorb_cost_tmt = ? WHERE id = ?",
        total_tmt, total_usd, liability, absorbed_cost, id);

    if (in.pay_account_id && in.paid_tmt > 0)
        money::cash_move_in_tx(c, *in.pay_account_id, "out", in.paid_tmt, "purchase", id,
                               in.doc_date, doc_no);
    const double unpaid = total_tmt - in.paid_tmt;
    if (std::fabs(unpaid) > util::kDocTolerance)
        money::add_ledger_row_in_tx(c, in.supplier_id, in.doc_date, "purchase", id, 0, unpaid,
                                    doc_no);
    replay_purchase_gl(c, id);
    if (std::fabs(unpaid) > util::kDocTolerance)
        money::replay_party_gl_from(c, in.supplier_id, in.doc_date, supplier_replay_steps());
    storage::write_audit(c, user_id, "purchase", "purchase", id, doc_no);
    return {id, doc_no};
}

void post_absorb_gl(Db& c, std::string_view date, int64_t purchase_id, std::string_view doc_no,
                    double liability, double cost) {
    const std::string no(doc_no);
    if (liability > util::kDocTolerance)
        money::post_gl(c, date, "purchase", purchase_id, chart::kConsumedNotPurchased,
                       chart::kInventory, liability, no + " backorder absorbed");
    const double variance = cost - liability;
    if (variance > util::kDocTolerance)
        money::post_gl(c, date, "purchase", purchase_id, chart::kCostOfGoodsSold, chart::kInventory,
                       variance, no + " backorder cost variance");
    else if (variance < -util::kDocTolerance)
        money::post_gl(c, date, "purchase", purchase_id, chart::kInventory, chart::kCostOfGoodsSold,
                       -variance, no + " backorder cost variance");
}

// The pairs of a posted purchase from its stored rows: the paid part from the pay account's
// ledger account (while the account exists), the unpaid part to payables (an overpaid
// bill, a negative unpaid part, is the supplier's prepayment: DR 2000), both against the
// bill's cost account or inventory; then the absorption of backorder holes.
void replay_purchase_gl(Db& c, int64_t purchase_id) {
    auto p = find_purchase(c, purchase_id);
    if (!p)
        throw std::invalid_argument("replay_purchase_gl: no purchase #" +
                                    std::to_string(purchase_id));
    const std::string debit =
        p->cost_coa && !p->cost_coa->empty() ? *p->cost_coa : std::string(chart::kInventory);
    if (p->pay_account_id && p->paid_tmt > 0) {
        auto kind = c.scalar_text("SELECT kind FROM account WHERE id = ?", *p->pay_account_id);
        if (kind)
            money::post_gl(c, p->doc_date, "purchase", purchase_id, debit,
                           money::account_coa(*kind), p->paid_tmt, p->doc_no + " cash");
    }
    const double unpaid = p->total_tmt - p->paid_tmt;
    if (unpaid > util::kDocTolerance)
        money::post_gl(c, p->doc_date, "purchase", purchase_id, debit, chart::kPayable, unpaid,
                       p->doc_no + " AP");
    else if (unpaid < -util::kDocTolerance)
        money::post_gl(c, p->doc_date, "purchase", purchase_id, chart::kPayable, debit, -unpaid,
                       p->doc_no + " AP");
    post_absorb_gl(c, p->doc_date, purchase_id, p->doc_no, p->absorb_liab_tmt, p->absorb_cost_tmt);
}

std::optional<PurchaseRow> find_purchase(Db& c, int64_t id) {
    auto st = c.prepare(
        "SELECT id, doc_no, doc_date, currency, status, notes, supplier_id, pay_account_id, "
        "user_id, fx_rate, paid_tmt, total_tmt, total_usd, absorb_liab_tmt, absorb_cost_tmt, "
        "cost_coa, external_ref FROM purchase WHERE id = ?");
    st.bind(1, id);
    if (!st.step()) return std::nullopt;
    return read_purchase(st);
}

// A void must leave the books as if the purchase had never been: every unit it brought in
// must still be in its lots, for units gone to a sale, to a backorder hole or to a count
// have already been posted at this purchase's cost by other documents. Hence the refusal
// while anything was drawn, and afterwards the plain deletion of every row the purchase
// wrote — movement, supplier row, pairs, lots — with the supplier's chain repaired.
PurchaseRow delete_purchase_in_tx(Db& c, int64_t purchase_id, std::optional<int64_t> user_id,
                                  std::string_view action) {
    storage::require_transaction(c, "delete_purchase_in_tx");
    auto p = find_purchase(c, purchase_id);
    if (!p) throw HttpError(404, "Purchase not found");

    std::vector<std::string> sold, backordered;
    {
        auto st = c.prepare(
            "SELECT i.code, l.qty_received - l.qty_remaining, "
            "COALESCE((SELECT SUM(a.qty) FROM sale_lot_alloc a WHERE a.lot_id = l.id), 0) "
            "FROM lot l JOIN item i ON i.id = l.item_id WHERE l.purchase_id = ? ORDER BY l.id");
        st.bind(1, purchase_id);
        while (st.step()) {
            const double gone = st.f64(1);
            if (gone <= util::kQtyTolerance) continue;
            const double by_sales = std::min(gone, std::max(0.0, st.f64(2)));
            const double other = gone - by_sales;
            if (by_sales > util::kQtyTolerance)
                sold.push_back(st.text(0) + " (" + util::fmt_qty(by_sales) + " sold)");
            if (other > util::kQtyTolerance)
                backordered.push_back(st.text(0) + " (" + util::fmt_qty(other) + " to backorder)");
        }
    }
    if (!sold.empty() || !backordered.empty()) {
        std::vector<std::string> parts;
        if (!sold.empty())
            parts.push_back("stock from this purchase has already been sold: " +
                            util::join(sold, "; "));
        if (!backordered.empty())
            parts.push_back(
                "part of this delivery went straight to covering sales made before it arrived "
                "(backordered stock), so it never sat on the shelf: " +
                util::join(backordered, "; "));
        throw HttpError(400, "Can't modify — " + util::join(parts, ". Also, ") +
                                 ". Correct it with a stock count or a journal entry instead "
                                 "of voiding it.");
    }
    if (p->status == "reversed") throw HttpError(400, p->doc_no + " is already voided.");
    money::assert_period_open(c, p->doc_date);

    c.run("DELETE FROM cash_move WHERE source_table = 'purchase' AND source_id = ?", purchase_id);
    money::remove_ledger_rows_in_tx(c, "purchase", purchase_id);
    money::clear_gl_for(c, "purchase", purchase_id);
    c.run("UPDATE purchase_line SET lot_id = NULL WHERE purchase_id = ?", purchase_id);
    try {
        c.run("DELETE FROM lot WHERE purchase_id = ?", purchase_id);
    } catch (const storage::DbError& e) {
        // A cost correction refers to the lot: its revaluation stays in the books, so the
        // lot may not vanish under it. The transaction rolls back with this refusal.
        throw HttpError(400, e.what());
    }
    c.run("UPDATE purchase SET status = 'reversed' WHERE id = ?", purchase_id);
    // Removing the supplier's row has already repaired its running balance.
    if (p->supplier_id)
        money::replay_party_gl_from(c, *p->supplier_id, p->doc_date, supplier_replay_steps());
    storage::write_audit(c, user_id, action, "purchase", purchase_id,
                         std::string(action) + " " + p->doc_no);
    return *p;
}

double absorption_variance(Db& c, std::string_view as_of, std::optional<std::string_view> start) {
    if (!util::parse_iso_date(as_of) || (start && !util::parse_iso_date(*start)))
        throw HttpError(400, money::kBadDocDate);
    auto st = c.prepare(
        "SELECT COALESCE(SUM(absorb_cost_tmt - absorb_liab_tmt), 0) FROM purchase "
        "WHERE status = 'posted' AND substr(doc_date, 1, 10) <= ? "
        "AND (? IS NULL OR substr(doc_date, 1, 10) >= ?)");
    st.bind(1, as_of);
    if (start)
        st.bind(2, *start).bind(3, *start);
    else
        st.bind(2, storage::null).bind(3, storage::null);
    st.step();
    return st.f64(0);
}

CreatedPurchase create_financial_bill_tx(Db& c, const FinancialBill& in,
                                         std::optional<int64_t> user_id) {
    if (!util::parse_iso_date(in.date)) throw HttpError(400, money::kBadDocDate);
    if (!std::isfinite(in.amount) || in.amount <= 0 || in.amount > money::kMaxAmount)
        throw HttpError(400, "Nädogry mukdar / invalid bill amount.");
    if (util::trim(in.prefix).empty()) throw HttpError(400, "number prefix required");
    const std::string coa = util::trim(in.cost_coa);
    storage::WriteTx tx(c);
    check_supplier(c, in.supplier_id);
    // The bill's debit side must be an account no other document keeps in step with a
    // subledger: money accounts follow their movements, inventory and goods consumed not yet
    // purchased the lots, receivable, payable and customer advances the party ledger. Direct
    // costs (cost of goods, direct cost) are what a bill is for.
    const bool direct_cost = coa == chart::kCostOfGoodsSold || coa == chart::kDirectCost;
    if (!c.scalar_i64("SELECT 1 FROM coa WHERE code = ? AND active = 1", coa) ||
        (chart::is_control_account(coa) && !direct_cost) || chart::is_money_account(coa) ||
        coa == chart::kConsumedNotPurchased)
        throw HttpError(400, "Nädogry hasap / cost account not allowed: " + coa + ".");
    if (in.external_ref &&
        c.scalar_i64("SELECT 1 FROM purchase WHERE external_ref = ? AND status != 'reversed'",
                     *in.external_ref))
        throw HttpError(400, "external reference already used: " + *in.external_ref);
    const std::string doc_no = money::next_doc_no(c, "purchase", util::trim(in.prefix), in.date);
    const double rate = day_rate(c, in.date);
    const std::string notes = util::trim(in.notes);
    c.run(
        "INSERT INTO purchase(doc_no, doc_date, supplier_id, currency, fx_rate, paid_tmt, "
        "total_tmt, total_usd, status, notes, user_id, cost_coa, external_ref) "
        "VALUES(?, ?, ?, ?, 1, 0, ?, ?, 'posted', ?, ?, ?, ?)",
        doc_no, in.date, in.supplier_id, money::currency_config(c).primary, in.amount,
        in.amount / rate, notes.empty() ? std::nullopt : std::optional<std::string>(notes), user_id,
        coa, in.external_ref);
    const int64_t id = c.last_insert_id();
    money::add_ledger_row_in_tx(c, in.supplier_id, in.date, "purchase", id, 0, in.amount, doc_no);
    replay_purchase_gl(c, id);
    money::replay_party_gl_from(c, in.supplier_id, in.date, supplier_replay_steps());
    storage::write_audit(c, user_id, "purchase_api", "purchase", id, doc_no);
    tx.commit();
    return {id, doc_no};
}

int apply_item_price_updates_in_tx(Db& c, const std::vector<PriceUpdate>& updates,
                                   std::optional<int64_t> user_id, std::string_view source) {
    storage::require_transaction(c, "apply_item_price_updates_in_tx");
    for (const auto& u : updates)
        for (const auto& v : {u.retail, u.wholesale}) {
            if (!v) continue;
            if (*v < 0) throw HttpError(400, "Sell price cannot be negative");
            if (!std::isfinite(*v) || *v > inventory::kMaxPrice)
                throw HttpError(400, "Sell price is too large");
        }
    int changed = 0;
    for (const auto& u : updates) {
        auto st = c.prepare("SELECT retail_tmt, wholesale_tmt FROM item WHERE id = ?");
        st.bind(1, u.item_id);
        if (!st.step())
            throw HttpError(400,
                            "Haryt tapylmady / item not found: " + std::to_string(u.item_id) + ".");
        const double retail = st.is_null(0) ? 0 : st.f64(0);
        const double wholesale = st.is_null(1) ? 0 : st.f64(1);
        const bool new_retail = u.retail && std::fabs(*u.retail - retail) > util::kPostingTolerance;
        const bool new_wholesale =
            u.wholesale && std::fabs(*u.wholesale - wholesale) > util::kPostingTolerance;
        if (!new_retail && !new_wholesale) continue;
        c.run("UPDATE item SET retail_tmt = ?, wholesale_tmt = ? WHERE id = ?",
              new_retail ? *u.retail : retail, new_wholesale ? *u.wholesale : wholesale, u.item_id);
        storage::write_audit(c, user_id, "price_update", "item", u.item_id,
                             "via " + std::string(source));
        ++changed;
    }
    return changed;
}

// The form's save, in the order the money demands: the replaced purchase is voided first,
// so its payment is back in the account before the new paid part is judged against the
// balance; then the purchase is created and its lines' selling prices applied. One
// transaction: a refusal anywhere leaves the replaced purchase as it was.
CreatedPurchase save_purchase_tx(Db& c, PurchaseSave in, std::optional<int64_t> user_id) {
    // The date is settled before anything is read against it: a loose date would order
    // wrongly against the period lock and the ledger chains.
    if (in.purchase.doc_date.empty()) in.purchase.doc_date = storage::shop_today(c).iso();
    if (!util::parse_iso_date(in.purchase.doc_date)) throw HttpError(400, money::kBadDocDate);

    storage::WriteTx tx(c);
    if (in.replace_id) delete_purchase_in_tx(c, *in.replace_id, user_id, "replace");
    const NewPurchase& p = in.purchase;
    if (p.pay_account_id && p.paid_tmt > 0) {
        if (!c.scalar_i64("SELECT 1 FROM account WHERE id = ?", *p.pay_account_id))
            throw HttpError(400, "Nädogry töleg hasaby / invalid payment account.");
        money::ensure_can_pay(c, *p.pay_account_id, p.paid_tmt);
    }
    const CreatedPurchase made = create_purchase_in_tx(c, p, user_id);
    if (!in.prices.empty()) apply_item_price_updates_in_tx(c, in.prices, user_id, "purchase");
    tx.commit();
    return made;
}

namespace {

// ?1 the lower-cased search text, blank for every purchase.
constexpr const char* kPurchaseFilter =
    "FROM purchase p LEFT JOIN party s ON s.id = p.supplier_id "
    "WHERE (?1 = '' OR instr(lower(p.doc_no || ' ' || COALESCE(s.name, '')), ?1) > 0) ";

}  // namespace

int64_t count_purchases(Db& c, const PurchaseFilter& f) {
    auto st = c.prepare(std::string("SELECT COUNT(*) ") + kPurchaseFilter);
    st.bind(1, util::to_lower_ascii(util::trim(f.q)));
    return st.step() ? st.i64(0) : 0;
}

std::vector<PurchaseListRow> list_purchases(Db& c, const PurchaseFilter& f, int64_t limit,
                                            int64_t offset) {
    auto st = c.prepare(
        std::string("SELECT p.id, p.doc_no, p.doc_date, p.status, COALESCE(s.name, ''), "
                    "COALESCE(p.currency, ''), p.total_tmt, p.paid_tmt, "
                    "(SELECT COUNT(*) FROM purchase_line l WHERE l.purchase_id = p.id) ") +
        kPurchaseFilter + (f.sort == "oldest" ? "ORDER BY p.id " : "ORDER BY p.id DESC ") +
        "LIMIT ?2 OFFSET ?3");
    st.bind_all(util::to_lower_ascii(util::trim(f.q)), limit, std::max<int64_t>(offset, 0));
    std::vector<PurchaseListRow> out;
    while (st.step())
        out.push_back({st.i64(0), st.text(1), st.text(2), st.text(3), st.text(4), st.text(5),
                       st.f64(6), st.f64(7), st.i64(8)});
    return out;
}

std::optional<PurchaseDetail> purchase_detail(Db& c, int64_t id) {
    auto p = find_purchase(c, id);
    if (!p) return std::nullopt;
    PurchaseDetail d;
    d.p = *p;
    {
        auto st = c.prepare(
            "SELECT COALESCE(s.name, ''), COALESCE(s.code, ''), COALESCE(a.name, ''), "
            "COALESCE(u.full_name, u.username, '') FROM purchase p "
            "LEFT JOIN party s ON s.id = p.supplier_id "
            "LEFT JOIN account a ON a.id = p.pay_account_id "
            "LEFT JOIN app_user u ON u.id = p.user_id WHERE p.id = ?");
        st.bind(1, id);
        if (st.step()) {
            d.supplier_name = st.text(0);
            d.supplier_code = st.text(1);
            d.pay_account_name = st.text(2);
            d.user_name = st.text(3);
        }
    }
    {
        auto st = c.prepare(
            "SELECT l.id, l.item_id, l.warehouse_id, l.lot_id, COALESCE(i.code, ''), "
            "COALESCE(i.name, ''), COALESCE(i.uom, ''), COALESCE(w.name, ''), l.qty, "
            "l.unit_cost_ccy, l.unit_cost_tmt, l.unit_cost_usd, l.line_total_tmt, "
            "lot.qty_remaining FROM purchase_line l LEFT JOIN item i ON i.id = l.item_id "
            "LEFT JOIN warehouse w ON w.id = l.warehouse_id LEFT JOIN lot ON lot.id = l.lot_id "
            "WHERE l.purchase_id = ? ORDER BY l.id");
        st.bind(1, id);
        while (st.step()) {
            PurchaseLineView v;
            v.id = st.i64(0);
            v.item_id = st.i64(1);
            v.warehouse_id = st.opt_i64(2);
            v.lot_id = st.opt_i64(3);
            v.item_code = st.text(4);
            v.item_name = st.text(5);
            v.uom = st.text(6);
            v.warehouse_name = st.text(7);
            v.qty = st.f64(8);
            v.unit_cost_ccy = st.f64(9);
            v.unit_cost_tmt = st.f64(10);
            v.unit_cost_usd = st.f64(11);
            v.line_total_tmt = st.f64(12);
            if (!st.is_null(13)) v.lot_remaining = st.f64(13);
            d.lines.push_back(std::move(v));
        }
    }
    if (p->supplier_id) {
        const bool has_status = storage::has_column(c, "payment", "status");
        auto st = c.prepare(
            std::string("SELECT pm.id, pm.doc_no, pm.doc_date, COALESCE(a.name, ''), "
                        "pm.amount_tmt FROM payment pm LEFT JOIN account a ON a.id = "
                        "pm.account_id WHERE pm.party_id = ? AND pm.kind = 'bill' AND "
                        "pm.direction = 'out' AND pm.doc_date >= ?") +
            (has_status ? " AND pm.status = 'posted'" : "") + " ORDER BY pm.doc_date, pm.id");
        st.bind_all(*p->supplier_id, p->doc_date);
        while (st.step())
            d.payments.push_back({st.i64(0), st.text(1), st.text(2), st.text(3), st.f64(4)});
    }
    d.outstanding = p->total_tmt - p->paid_tmt;
    d.shop = storage::all_settings(c);
    return d;
}

EditData purchase_edit_data(Db& c, int64_t id) {
    auto p = find_purchase(c, id);
    if (!p) throw HttpError(404, "Purchase not found");
    if (p->status == "reversed") throw HttpError(400, p->doc_no + " is already voided.");
    if (c.scalar_i64("SELECT 1 FROM lot WHERE purchase_id = ? AND qty_remaining < qty_received - ?",
                     id, util::kQtyTolerance))
        throw HttpError(400,
                        "Cannot edit this purchase — some of its stock has already been sold.");
    EditData e;
    e.id = p->id;
    e.doc_no = p->doc_no;
    e.doc_date = p->doc_date;
    e.currency = p->currency;
    e.notes = p->notes;
    e.supplier_id = p->supplier_id;
    e.pay_account_id = p->pay_account_id;
    e.fx_rate = p->fx_rate;
    e.paid_tmt = p->paid_tmt;
    auto st = c.prepare(
        "SELECT l.item_id, l.warehouse_id, l.qty, l.unit_cost_ccy, "
        "COALESCE(i.code, '') || ' — ' || COALESCE(i.name, '') FROM purchase_line l "
        "LEFT JOIN item i ON i.id = l.item_id WHERE l.purchase_id = ? ORDER BY l.id");
    st.bind(1, id);
    while (st.step())
        e.lines.push_back({st.i64(0), st.opt_i64(1), st.f64(2), st.f64(3), st.text(4)});
    return e;
}

}  // namespace qm::trade
