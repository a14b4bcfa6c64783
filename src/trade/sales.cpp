/*
 * Turns a request to sell into one posted sale and derives that sale's general-ledger pairs from
 * what was stored. create_sale_in_tx checks the input, writes lines, stock draws, tenders and
 * totals on the caller's connection, and then reaches replay_sale_gl, either directly or through
 * the customer's ledger replay. The order matters because replay_sale_gl takes nothing from
 * memory: it reads the sale, its lines and its tenders back from the tables, so those must be
 * complete first. The small lookups settle which warehouse is sold from and whether an item uses
 * its own lots or ingredients. replay_steps hands the same posting code to the party replay.
 */
#include "trade/sales.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>

#include "inventory/items.h"
#include "inventory/lots.h"
#include "money/accounts.h"
#include "money/chart.h"
#include "money/currency.h"
#include "money/ledger.h"
#include "money/party_ledger.h"
#include "money/payments.h"
#include "money/period.h"
#include "storage/connection.h"
#include "storage/settings.h"
#include "trade/parties.h"
#include "trade/returns.h"
#include "util/errors.h"
#include "util/money.h"
#include "util/numbers.h"
#include "util/strict.h"
#include "util/text.h"

namespace qm::trade {

using storage::Db;
namespace chart = money::chart;

namespace {

[[noreturn]] void refuse(const std::string& text) {
    throw HttpError(400, text);
}

std::string three_decimals(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3f", v);
    return buf;
}

// Used only for the figures shown in a shortage: 2.0004 becomes 2000.4, then 2000, then 2.0. The
// comparison that decides whether stock is short works on the unrounded values.
double round3(double v) {
    return std::round(v * 1000) / 1000;
}

std::string line_at(size_t i) {
    return " (line " + std::to_string(i + 1) + ")";
}

// A tender's account as the sale needs it: its ledger account by kind.
struct TenderAccount {
    std::string kind, coa;
};

// "credit" is not among the accepted methods here, because it has no account; the caller has to
// handle it before calling. The account is looked up only after the method and the account id have
// passed.
TenderAccount check_tender(Db& c, const TenderInput& t) {
    static const std::set<std::string, std::less<>> kMethods = {"cash", "card", "bank", "tip"};
    if (!kMethods.count(t.method)) refuse("Unknown payment method '" + t.method + "'");
    if (!t.account_id) refuse("Cash/bank/card payment requires an account");
    auto st = c.prepare("SELECT COALESCE(kind, ''), active FROM account WHERE id = ?");
    st.bind(1, *t.account_id);
    if (!st.step()) refuse("Payment account " + std::to_string(*t.account_id) + " does not exist");
    const std::string kind = st.text(0);
    if (st.i64(1) != 1) refuse("Cannot take payment into a deactivated account");
    // Cash goes only to a cash account, card and bank are interchangeable between card and bank
    // accounts, and a tip may go to any of the three kinds. A card payment into a cash account is
    // refused, since the drawer would then be expected to hold money it never received.
    const bool fits =
        (t.method == "cash" && kind == "cash") ||
        ((t.method == "card" || t.method == "bank") && (kind == "card" || kind == "bank")) ||
        (t.method == "tip" && (kind == "cash" || kind == "bank" || kind == "card"));
    if (!fits)
        refuse("Payment method '" + t.method + "' cannot be booked to a '" + kind +
               "' account — the drawer and the books would disagree.");
    return {kind, money::account_coa(kind)};
}

// A tender or tip amount: the sale checks them one by one, for the sum alone would let a
// negative tender on one account hide a surplus on another.
void check_amount(double v, const std::string& what) {
    // The finiteness test is needed for NaN: both v <= 0 and v > kMaxSaleAmount are false for it,
    // so the range test alone would let it through.
    if (!std::isfinite(v) || v <= 0 || v > kMaxSaleAmount)
        refuse(what + " must be a positive number");
}

// One input line with what the checks found out about it, so that the stock preflight and the
// draws work from the same answers. The ingredient quantities are for one unit sold and are
// multiplied by the line quantity when they are drawn.
struct CheckedLine {
    SaleLineInput in;
    int64_t warehouse_id = 0;
    std::string code, name;
    bool own_stock = false, service = false;
    std::map<int64_t, double> ingredients;
};

}  // namespace

std::optional<int64_t> till_warehouse_id(Db& c) {
    // A branch sells from its own warehouse: always taking MAIN would have every branch of
    // a chain sell (and badge) the head shop's stock.
    // Every file is brought to the current schema when it is opened, so warehouse.store_id
    // is there; no catalogue probe on this path, which runs on every till request.
    if (const auto store = storage::current_store_id(c)) {
        // The comparison code = 'MAIN' yields 1 or 0, so DESC puts the store's MAIN first, even an
        // inactive one ahead of an active warehouse with another code. A store without a warehouse
        // falls through to the shop-wide choices below.
        if (auto id = c.scalar_i64("SELECT id FROM warehouse WHERE store_id = ? "
                                   "ORDER BY code = 'MAIN' DESC, active DESC, id LIMIT 1",
                                   *store))
            return id;
    }
    if (auto id = c.scalar_i64("SELECT id FROM warehouse WHERE code = 'MAIN' ORDER BY id LIMIT 1"))
        return id;
    return c.scalar_i64("SELECT id FROM warehouse WHERE active = 1 ORDER BY id LIMIT 1");
}

std::optional<int64_t> open_cash_session_id(Db& c) {
    // Of sessions opened at the same moment, the one with the highest id wins, which keeps the
    // answer stable.
    return c.scalar_i64(
        "SELECT id FROM cash_session WHERE status = 'open' ORDER BY opened_at DESC, id DESC "
        "LIMIT 1");
}

std::optional<int64_t> walk_in_customer_id(Db& c) {
    return c.scalar_i64("SELECT id FROM party WHERE code = ?", kWalkInCode);
}

bool item_consumes_own_stock(Db& c, int64_t item_id) {
    auto service = c.scalar_i64("SELECT COALESCE(is_service, 0) FROM item WHERE id = ?", item_id);
    // An unknown item yields no value and counts as false, the same as a service, so a caller that
    // must tell the two apart has to check that the item exists.
    if (!service || *service != 0) return false;
    return !c.scalar_i64("SELECT 1 FROM recipe_line WHERE item_id = ? LIMIT 1", item_id);
}

std::map<int64_t, double> effective_ingredients(Db& c, int64_t item_id,
                                                const std::vector<int64_t>& modifier_ids) {
    // Keyed by ingredient id, so iterating the result gives ascending ids; create_sale_in_tx
    // relies on that for its draw order.
    std::map<int64_t, double> out;
    {
        auto st = c.prepare("SELECT ingredient_item_id, qty FROM recipe_line WHERE item_id = ?");
        st.bind(1, item_id);
        // An ingredient listed in several recipe rows is summed, not overwritten.
        while (st.step())
            out[st.i64(0)] += st.f64(1);
    }
    // The set drops repeats and fixes the order: a modifier given twice applies once, and the
    // order in which modifiers were chosen does not change the result.
    const std::set<int64_t> ids(modifier_ids.begin(), modifier_ids.end());
    auto st = c.prepare(
        "SELECT replaces_item_id, inventory_item_id, COALESCE(inventory_qty, 0) FROM modifier "
        "WHERE id = ?");
    for (int64_t id : ids) {
        st.reset();
        st.bind(1, id);
        // An unknown modifier is passed over here; create_sale_in_tx has already refused such ids
        // by the time it calls this.
        if (!st.step()) continue;
        // Removal comes before addition, so a modifier may replace an ingredient with another
        // amount of itself: a recipe of 0.2 of item 5 and a modifier replacing 5 with 0.3 of 5
        // gives 0.3. In the other order the new amount would be erased too. The erase takes the
        // whole quantity gathered so far, including what a modifier with a lower id added.
        if (auto r = st.opt_i64(0)) out.erase(*r);
        if (auto inv = st.opt_i64(1); inv && st.f64(2) > 0) out[*inv] += st.f64(2);
    }
    return out;
}

std::optional<SaleRow> find_sale(Db& c, int64_t id) {
    auto st = c.prepare(
        "SELECT id, doc_no, doc_date, status, COALESCE(notes, '') AS notes, customer_id, "
        "cashier_id, cash_session_id, store_id, external_ref, COALESCE(fx_rate, 0) AS fx_rate, "
        "subtotal_tmt, discount_tmt, total_tmt, total_usd, cogs_tmt, cogs_usd, "
        "shortfall_cogs_tmt, shortfall_cogs_usd, paid_tmt, tip_tmt, cash_received_tmt "
        "FROM sale WHERE id = ?");
    st.bind(1, id);
    if (!st.step()) return std::nullopt;
    SaleRow r;
    r.id = st.i64("id");
    r.doc_no = st.text("doc_no");
    r.doc_date = st.text("doc_date");
    r.status = st.text("status");
    r.notes = st.text("notes");
    r.customer_id = st.opt_i64("customer_id");
    r.cashier_id = st.opt_i64("cashier_id");
    r.cash_session_id = st.opt_i64("cash_session_id");
    r.store_id = st.opt_i64("store_id");
    r.external_ref = st.opt_text("external_ref");
    // Zero stands for "no rate": it is what a NULL reads as and what create_sale_in_tx stores when
    // it finds no usable rate.
    r.fx_rate = st.f64("fx_rate");
    r.subtotal_tmt = st.f64("subtotal_tmt");
    r.discount_tmt = st.f64("discount_tmt");
    r.total_tmt = st.f64("total_tmt");
    r.total_usd = st.f64("total_usd");
    r.cogs_tmt = st.f64("cogs_tmt");
    r.cogs_usd = st.f64("cogs_usd");
    r.shortfall_cogs_tmt = st.f64("shortfall_cogs_tmt");
    r.shortfall_cogs_usd = st.f64("shortfall_cogs_usd");
    r.paid_tmt = st.f64("paid_tmt");
    r.tip_tmt = st.f64("tip_tmt");
    r.cash_received_tmt = st.f64("cash_received_tmt");
    return r;
}

// The sale's pairs, phase by phase, from its stored rows:
//   1. Each tender (not tips, not credit) pays revenue first; what it pays beyond the
//      revenue still open settles what the customer owed before the sale (1200), and the
//      rest becomes the customer's advance (2100).
//   2. The unpaid part spends the customer's advance first (2100), the rest is receivable.
//   3. Service lines move their share of revenue, the sale discount spread in proportion,
//      from 4000 to 4500; tips are owed to staff (2200); cost leaves 1300 for goods drawn
//      from lots and is owed in 2300 for goods drawn from placeholders.
// "The balance before" is the customer side of the party's balance: a supplier's unpaid
// bill of the same party is not an advance the customer can spend.
void replay_sale_gl(Db& c, int64_t sale_id) {
    auto s = find_sale(c, sale_id);
    // Nothing has been posted at this point, so an unknown id leaves the ledger as it was.
    if (!s) throw std::invalid_argument("replay_sale_gl: no sale #" + std::to_string(sale_id));
    money::GlDay day = money::gl_day(c, s->doc_date);
    const std::string no = s->doc_no + " ";
    // Negative when the customer paid too much: a total of 100 with 130 paid gives -30. The credit
    // branch below is then skipped, and the extra 30 is placed by the tender loop.
    const double credit_part = s->total_tmt - s->paid_tmt;
    // Above zero the customer owed money before this sale, below zero they had an advance. A sale
    // without a customer starts from 0, so an overpayment becomes an advance and an unpaid part
    // becomes receivable in full.
    const double before =
        s->customer_id ? money::customer_balance_before(c, *s->customer_id, "sale", sale_id) : 0.0;
    double revenue_left = s->total_tmt;
    double paydown_left = std::max(0.0, before);

    // The ledger account comes from the kind the money account has now, not from anything saved
    // with the tender, so a replay after a change of kind posts to the new kind's ledger account.
    struct Tender {
        std::string method;
        double amount;
        std::string coa;
    };
    std::vector<Tender> tenders;
    {
        auto st = c.prepare(
            "SELECT p.method, p.amount_tmt, a.kind FROM sale_payment p "
            "JOIN account a ON a.id = p.account_id WHERE p.sale_id = ? ORDER BY p.id");
        st.bind(1, sale_id);
        while (st.step())
            tenders.push_back({st.text(0), st.f64(1), money::account_coa(st.text(2))});
    }
    // Tenders share revenue_left and paydown_left, so their stored order decides which account
    // pays for what. With a total of 100, a debt of 20 before, then 80 cash and 60 card: cash
    // posts 80 to revenue; card posts 20 to revenue, 20 against the old debt and 20 as an advance.
    for (const auto& t : tenders) {
        if (t.method == "credit" || t.method == "tip" ||
            std::fabs(t.amount) < util::kPostingTolerance)
            continue;
        const double to_revenue = std::min(t.amount, std::max(0.0, revenue_left));
        const double overage = t.amount - to_revenue;
        // post_gl takes the debited account first and the credited one second; swapping them would
        // reverse the posting.
        if (to_revenue > util::kPostingTolerance)
            money::post_gl(c, day, "sale", sale_id, t.coa, chart::kSalesRevenue, to_revenue,
                           no + "payment");
        if (overage > util::kPostingTolerance) {
            const double to_ar = std::min(overage, paydown_left);
            if (to_ar > util::kPostingTolerance)
                money::post_gl(c, day, "sale", sale_id, t.coa, chart::kReceivable, to_ar,
                               no + "overpay applied to AR");
            paydown_left -= std::max(0.0, to_ar);
            if (overage - to_ar > util::kPostingTolerance)
                money::post_gl(c, day, "sale", sale_id, t.coa, chart::kCustomerAdvances,
                               overage - to_ar, no + "advance from overpay");
        }
        revenue_left -= to_revenue;
    }
    // With a total of 100, 30 paid and an advance of 50 (before = -50), 70 is open: 50 comes out
    // of the advance and 20 becomes receivable. Together with the 30 from the tenders, revenue is
    // 100. If the customer owed money before, -before is negative and the advance part is 0.
    if (credit_part > util::kDocTolerance) {
        const double from_advance = std::min(credit_part, std::max(0.0, -before));
        if (from_advance > util::kPostingTolerance)
            money::post_gl(c, day, "sale", sale_id, chart::kCustomerAdvances, chart::kSalesRevenue,
                           from_advance, no + "advance applied");
        if (credit_part - from_advance > util::kPostingTolerance)
            money::post_gl(c, day, "sale", sale_id, chart::kReceivable, chart::kSalesRevenue,
                           credit_part - from_advance, no + "AR");
    }
    {
        // The left join keeps a line whose item row is missing in the overall sum, where it counts
        // as goods, so the proportion below still covers the whole sale.
        auto st = c.prepare(
            "SELECT COALESCE(SUM(CASE WHEN i.is_service = 1 THEN l.line_total_tmt ELSE 0 END), 0), "
            "COALESCE(SUM(l.line_total_tmt), 0) FROM sale_line l "
            "LEFT JOIN item i ON i.id = l.item_id WHERE l.sale_id = ?");
        st.bind(1, sale_id);
        st.step();
        const double svc = st.f64(0), all = st.f64(1);
        if (svc > util::kPostingTolerance && all > util::kPostingTolerance) {
            // Scaling by total over line sum spreads the sale discount: 40 of services and 60 of
            // goods with a discount of 10 give 40 * 90 / 100 = 36. The test on the line sum above
            // also keeps this from dividing by zero. The transfer only moves revenue between two
            // accounts, so their sum stays at the sale total.
            const double service_revenue = svc * s->total_tmt / all;
            if (service_revenue > util::kPostingTolerance)
                money::post_gl(c, day, "sale", sale_id, chart::kSalesRevenue,
                               chart::kServiceRevenue, service_revenue, no + "service revenue");
        }
    }
    // Tips get a loop of their own because they count neither towards revenue nor towards the paid
    // amount; they debit the account that took them.
    for (const auto& t : tenders)
        if (t.method == "tip" && t.amount > util::kPostingTolerance)
            money::post_gl(c, day, "sale", sale_id, t.coa, chart::kTipsPayable, t.amount,
                           no + "tip");
    // The shortfall is a part of the cost, not an addition to it: a cost of 50 with a shortfall of
    // 12 credits 38 to inventory and 12 to goods consumed but not yet purchased.
    const double shortfall = s->shortfall_cogs_tmt;
    const double normal = s->cogs_tmt - shortfall;
    if (normal > util::kDocTolerance)
        money::post_gl(c, day, "sale", sale_id, chart::kCostOfGoodsSold, chart::kInventory, normal,
                       no + "COGS");
    if (shortfall > util::kDocTolerance)
        money::post_gl(c, day, "sale", sale_id, chart::kCostOfGoodsSold,
                       chart::kConsumedNotPurchased, shortfall, no + "COGS (shortfall)");
}

std::vector<app::ReplayStep> replay_steps() {
    // Both tables keep their documents' store; a voided one keeps no pairs to re-post.
    auto posted_in = [](const char* sql) {
        // The inner function keeps only the pointer to the query, which is sound because each
        // query passed in is a string literal and lives as long as the program. When no posted row
        // is found, it returns false and leaves store untouched.
        return [sql](Db& c, int64_t id, std::optional<int64_t>& store) {
            auto st = c.prepare(sql);
            st.bind(1, id);
            if (!st.step()) return false;
            store = st.opt_i64(0);
            return true;
        };
    };
    app::ReplayStep sale;
    // This is the same source name under which replay_sale_gl posts its pairs and
    // create_sale_in_tx writes the customer's ledger row; the three have to stay equal.
    sale.source = "sale";
    sale.posted = posted_in("SELECT store_id FROM sale WHERE id = ? AND status = 'posted'");
    sale.post = [](Db& c, int64_t id) { replay_sale_gl(c, id); };
    app::ReplayStep ret;
    ret.source = "sales_return";
    ret.posted = posted_in("SELECT store_id FROM sales_return WHERE id = ? AND status = 'posted'");
    ret.post = [](Db& c, int64_t id) { replay_return_gl(c, id); };
    return {sale, ret};
}

// Creating a sale. The invariant is the header's; the phases:
//   1. Check everything given before the first write: the date, the customer, every line
//      (item, warehouse, quantity above 0, price and discount not negative, all finite),
//      every tender (method, amount above 0 and finite, account present, active and of a
//      kind that fits the method) and the cash handed over. A tender may not be negative:
//      a cash +150 and card −50 on a 100 sale would add up, inflate the drawer and hide a
//      shortfall on the card account.
//   2. The idempotency key: a sale already posted under it is the answer.
//   3. Void the sale being replaced, take the number (period lock), insert as "draft".
//   4. Stock preflight over the own-stock needs of (item, warehouse), summed across lines;
//      recipe ingredients never block (their shortfall is a placeholder's hole).
//   5. Lines in order: insert, draw ingredients (ascending id) and own stock, store costs.
//   6. Tenders in order: rows and one "in" movement each.
//   7. Store the totals as "posted"; the unpaid (or overpaid) part goes on the customer's
//      ledger and the customer's documents from this date are replayed, which posts this
//      sale among them; without a ledger row the pairs are posted directly.
//   8. The revenue posted must equal the total; then the audit row.
CreatedSale create_sale_in_tx(Db& c, const NewSale& in, std::optional<int64_t> user_id) {
    storage::require_transaction(c, "create_sale_in_tx");
    const std::string date =
        util::trim(in.doc_date).empty() ? storage::shop_today(c).iso() : util::trim(in.doc_date);
    if (!util::parse_iso_date(date)) refuse(money::kBadDocDate);
    if (!c.scalar_i64("SELECT 1 FROM party WHERE id = ?", in.customer_id))
        refuse("Customer not found: " + std::to_string(in.customer_id));
    if (in.lines.empty()) refuse("A sale needs at least one line");
    if (!std::isfinite(in.discount_total) || in.discount_total < 0 ||
        in.discount_total > kMaxSaleAmount)
        refuse("Discount must be a number not below 0");
    // A missing default is no error yet. It is refused further down only if some line names no
    // warehouse of its own.
    const auto default_wh = in.default_wh_id ? in.default_wh_id : till_warehouse_id(c);

    std::vector<CheckedLine> lines;
    for (size_t i = 0; i < in.lines.size(); ++i) {
        const auto& l = in.lines[i];
        const std::string at = line_at(i);
        if (!std::isfinite(l.qty) || l.qty <= 0) refuse("Quantity must be a number above 0" + at);
        if (l.qty > inventory::kMaxLotQty) refuse("Quantity is too large" + at);
        if (!std::isfinite(l.unit_price) || l.unit_price < 0)
            refuse("Price must be a number not below 0" + at);
        if (l.unit_price > inventory::kMaxPrice) refuse("Price is too large" + at);
        // A discount larger than the line's amount passes here and is caught by the line total
        // check in the insert loop.
        if (!std::isfinite(l.discount) || l.discount < 0)
            refuse("Discount must be a number not below 0" + at);
        // Written as a negated "not above the limit", so that a product that is not a number would
        // be refused too.
        if (!(l.qty * l.unit_price <= kMaxSaleAmount)) refuse("Line total is too large" + at);
        CheckedLine k;
        k.in = l;
        auto item = c.prepare("SELECT code, name, COALESCE(is_service, 0) FROM item WHERE id = ?");
        item.bind(1, l.item_id);
        if (!item.step()) refuse("Item not found: " + std::to_string(l.item_id) + at);
        k.code = item.text(0);
        k.name = item.text(1);
        k.service = item.i64(2) != 0;
        const auto wh = l.warehouse_id ? l.warehouse_id : default_wh;
        if (!wh) refuse("No warehouse to sell from" + at);
        if (!c.scalar_i64("SELECT 1 FROM warehouse WHERE id = ?", *wh))
            refuse("Warehouse not found: " + std::to_string(*wh) + at);
        k.warehouse_id = *wh;
        for (int64_t m : l.modifier_ids)
            if (!c.scalar_i64("SELECT 1 FROM modifier WHERE id = ?", m))
                refuse("Modifier not found: " + std::to_string(m) + at);
        // These two are independent: an item without recipe rows whose modifier adds an ingredient
        // draws both its own lots and that ingredient.
        k.own_stock = item_consumes_own_stock(c, l.item_id);
        k.ingredients = effective_ingredients(c, l.item_id, l.modifier_ids);
        lines.push_back(std::move(k));
    }
    std::vector<TenderAccount> accounts;
    for (const auto& t : in.payments) {
        // A credit tender is only checked. It gets no payment row and no movement, and the debt is
        // worked out later as total minus paid: a sale of 100 with 40 in cash puts 60 on the
        // customer's ledger.
        if (t.method == "credit") {
            check_amount(t.amount, "Credit amount");
            accounts.push_back({});
            continue;
        }
        accounts.push_back(check_tender(c, t));
        check_amount(t.amount, t.method == "tip" ? "Tip amount" : "Payment amount");
    }
    double cash_received = 0;
    // The amount handed over is only stored on the sale. If 100 is handed over for an 85 sale with
    // a cash tender of 85, the account receives 85; the 100 does not enter the paid sum or any
    // movement.
    if (in.cash_received) {
        if (std::isnan(*in.cash_received) || *in.cash_received < 0 ||
            !(*in.cash_received <= kMaxSaleAmount))
            refuse("Cash received must be a positive number");
        cash_received = *in.cash_received;
    }

    // This follows the checks, so a retried call must pass them as well before it gets the earlier
    // sale back. IS NOT also works when nothing is being replaced: id IS NOT NULL holds for every
    // sale, while id != NULL would match none and the key would never be found. The sale being
    // replaced is left out because it is still posted here, and a reversed sale frees its key.
    if (in.external_ref) {
        auto st = c.prepare(
            "SELECT id, doc_no, COALESCE(total_tmt, 0) FROM sale WHERE external_ref = ? "
            "AND status != 'reversed' AND id IS NOT ?");
        st.bind_all(*in.external_ref, in.replace_sale_id);
        if (st.step()) return {st.i64(0), st.text(1), true, st.f64(2)};
    }
    // Voiding comes before the stock preflight so that the old sale's units count as available. If
    // the old sale took the last 3 units, a corrected sale of 3 would otherwise be refused for
    // lack of stock.
    if (in.replace_sale_id) delete_sale_in_tx(c, *in.replace_sale_id, user_id, "replace");

    const std::string doc_no = money::next_doc_no(c, "sale", "S", date);
    double rate = money::secondary_rate(c, date);
    if (!std::isfinite(rate) || rate <= 0) rate = 0;
    // The row is inserted before its totals are known because lines, draws and tenders all need
    // its id. It stays a draft until the final update.
    c.run(
        "INSERT INTO sale(doc_no, doc_date, customer_id, fx_rate, status, cashier_id, notes, "
        "external_ref) VALUES(?, ?, ?, ?, 'draft', ?, ?, ?)",
        doc_no, date, in.customer_id, rate, user_id,
        in.notes.empty() ? std::nullopt : std::optional<std::string>(in.notes), in.external_ref);
    const int64_t sale_id = c.last_insert_id();

    {
        struct Need {
            int64_t item, wh;
            double qty;
            std::string code, name;
        };
        std::vector<Need> needs;
        for (const auto& k : lines) {
            if (!k.own_stock) continue;
            // Needs are merged by item and warehouse. Two lines of 3 against a stock of 5 would
            // each pass alone, but the merged need of 6 is refused.
            auto it = std::find_if(needs.begin(), needs.end(), [&](const Need& n) {
                return n.item == k.in.item_id && n.wh == k.warehouse_id;
            });
            if (it == needs.end())
                needs.push_back({k.in.item_id, k.warehouse_id, k.in.qty, k.code, k.name});
            else
                it->qty += k.in.qty;
        }
        nlohmann::json shortages = nlohmann::json::array();
        // Only lots with something left are summed, so a lot below zero does not reduce what the
        // others can supply.
        auto have_st = c.prepare(
            "SELECT COALESCE(SUM(qty_remaining), 0) FROM lot WHERE item_id = ? "
            "AND warehouse_id = ? AND qty_remaining > 0");
        for (const auto& n : needs) {
            have_st.reset();
            have_st.bind_all(n.item, n.wh);
            have_st.step();
            const double have = have_st.f64(0);
            if (n.qty > have + util::kQtyTolerance) {
                const std::string wh_name =
                    c.scalar_text("SELECT name FROM warehouse WHERE id = ?", n.wh).value_or("");
                shortages.push_back({{"item_code", n.code},
                                     {"item_name", n.name},
                                     {"warehouse", wh_name},
                                     {"need", round3(n.qty)},
                                     {"have", round3(have)}});
            }
        }
        // All shortages are collected first, so one answer names every short item. By now the
        // draft exists and a replaced sale has been voided, so the caller must let this exception
        // roll its transaction back; the same holds for the refusals below.
        if (!shortages.empty())
            throw HttpError::json(
                400, nlohmann::json{{"code", "stock_short"}, {"shortages", shortages}}.dump());
    }

    double subtotal = 0, cogs = 0, cogs_usd = 0, shortfall = 0, shortfall_usd = 0;
    auto ins_line = c.prepare(
        "INSERT INTO sale_line(sale_id, item_id, warehouse_id, qty, unit_price_tmt, discount_tmt, "
        "line_total_tmt) VALUES(?, ?, ?, ?, ?, ?, ?)");
    auto set_cost =
        c.prepare("UPDATE sale_line SET line_cogs_tmt = ?, line_cogs_usd = ? WHERE id = ?");
    for (size_t i = 0; i < lines.size(); ++i) {
        const auto& k = lines[i];
        const double line_total = k.in.qty * k.in.unit_price - k.in.discount;
        // The tolerance lets a fully discounted line through when rounding leaves it a hair below
        // zero.
        if (line_total < -util::kDocTolerance) refuse("Negative line total");
        ins_line.reset();
        ins_line.bind_all(sale_id, k.in.item_id, k.warehouse_id, k.in.qty, k.in.unit_price,
                          k.in.discount, line_total);
        ins_line.run();
        // Read straight after the insert, before another insert on this connection can change it;
        // the draws and the cost update below depend on it.
        const int64_t line_id = c.last_insert_id();
        subtotal += line_total;
        double line_cost = 0, line_cost_usd = 0;
        // A recipe using 0.2 per unit on a line of 3 draws 0.6. A short ingredient does not stop
        // the sale: its shortfall cost is already within the line cost and is also summed apart,
        // so that replay_sale_gl can split the two.
        for (const auto& [ingredient, per_unit] : k.ingredients) {
            const auto d = inventory::draw_ingredient_in_tx(c, line_id, ingredient, k.warehouse_id,
                                                            per_unit * k.in.qty);
            line_cost += d.cost_tmt;
            line_cost_usd += d.cost_usd;
            shortfall += d.shortfall_tmt;
            shortfall_usd += d.shortfall_usd;
        }
        if (k.own_stock) {
            const auto d = inventory::fifo_draw_for_sale_line_in_tx(c, line_id, k.in.item_id,
                                                                    k.warehouse_id, k.in.qty);
            // The preflight counts own-stock needs only, so ingredients drawn by an earlier line
            // can still use up an item sold as it is. With 5 in stock, a first line whose recipe
            // takes 2 and a second selling 4 passes the preflight (4 against 5), but the draw
            // finds 3 and is short by 1.
            if (d.shortfall_qty > util::kDocTolerance)
                refuse("Stock yetenok / out of stock for " + k.code + " " + k.name + ": need " +
                       three_decimals(k.in.qty) + ", available short by " +
                       three_decimals(d.shortfall_qty) +
                       ". Synanyşygy gaýtala (someone else just sold the last unit).");
            line_cost += d.cost_tmt;
            line_cost_usd += d.cost_usd;
        }
        set_cost.reset();
        set_cost.bind_all(line_cost, line_cost_usd, line_id);
        set_cost.run();
        cogs += line_cost;
        cogs_usd += line_cost_usd;
    }
    const double total = subtotal - in.discount_total;
    const double total_usd = rate > 0 ? total / rate : 0;

    double paid = 0, tips = 0;
    auto ins_pay = c.prepare(
        "INSERT INTO sale_payment(sale_id, account_id, method, amount_tmt) VALUES(?, ?, ?, ?)");
    for (size_t i = 0; i < in.payments.size(); ++i) {
        const auto& t = in.payments[i];
        if (t.method == "credit") continue;
        ins_pay.reset();
        ins_pay.bind_all(sale_id, *t.account_id, t.method, t.amount);
        ins_pay.run();
        // A tip moves money like any other tender but is summed apart: 100 in cash and a 10 tip
        // bring 110 into the accounts, with paid 100 and tips 10. The movement refers to the
        // sale's id, not to the payment row's.
        money::cash_move_in_tx(c, *t.account_id, "in", t.amount, "sale_payment", sale_id, date,
                               doc_no);
        (t.method == "tip" ? tips : paid) += t.amount;
    }
    // This has to come before any posting. replay_sale_gl reads the totals from this row, and the
    // step in replay_steps accepts only sales with status 'posted', so a draft would be passed
    // over by the customer's replay.
    c.run(
        "UPDATE sale SET subtotal_tmt = ?, discount_tmt = ?, total_tmt = ?, total_usd = ?, "
        "cogs_tmt = ?, cogs_usd = ?, shortfall_cogs_tmt = ?, shortfall_cogs_usd = ?, paid_tmt = ?, "
        "tip_tmt = ?, cash_received_tmt = ?, status = 'posted' WHERE id = ?",
        subtotal, in.discount_total, total, total_usd, cogs, cogs_usd, shortfall, shortfall_usd,
        paid, tips, cash_received, sale_id);

    const double unpaid = total - paid;
    // Exactly one of the two branches posts the sale; running both would double its pairs. A total
    // of 100 with 70 paid records 30 as owed, and with 120 paid records 20 in the customer's
    // favour. A sale paid in full leaves the balance unchanged, so later documents need no replay.
    // The tolerance is the one replay_sale_gl uses for its credit part, so both agree on when
    // something is unpaid.
    if (std::fabs(unpaid) > util::kDocTolerance) {
        money::replay_party_gl_from_row(
            c,
            money::add_ledger_row_in_tx(c, in.customer_id, date, "sale", sale_id,
                                        unpaid > 0 ? unpaid : 0, unpaid < 0 ? -unpaid : 0, doc_no));
    } else {
        replay_sale_gl(c, sale_id);
    }

    {
        // Both revenue accounts are summed as credit minus debit, so the transfer to service
        // revenue cancels out and the result can be compared with the total directly.
        auto st = c.prepare(
            "SELECT COALESCE(SUM(credit_tmt - debit_tmt), 0) FROM gl_entry "
            "WHERE source_table = 'sale' AND source_id = ? AND coa_code IN (?, ?)");
        st.bind_all(sale_id, chart::kSalesRevenue, chart::kServiceRevenue);
        st.step();
        const double posted = st.f64(0);
        if (std::fabs(posted - total) > util::kMoneyTolerance)
            refuse("Revenue posting " + util::two_decimals(posted) + " != sale total " +
                   util::two_decimals(total) +
                   " — payment lines don't reconcile (check for a 'credit' tender amount).");
    }
    storage::write_audit(c, user_id, "sale", "sale", sale_id, doc_no);
    return {sale_id, doc_no, false, total};
}

CreatedSale create_sale_tx(Db& c, const NewSale& in, std::optional<int64_t> user_id) {
    // SQLite does not nest BEGIN, so code already inside a write transaction has to call
    // create_sale_in_tx instead.
    return storage::document_tx(c, [&] { return create_sale_in_tx(c, in, user_id); });
}

}  // namespace qm::trade
