/*
 * Builds the stock pages from SQL over lots, sales and recipes, one public function per report,
 * each returning a filled struct and keeping nothing between calls. The purchase list and the
 * store plan share one chain of helpers: days_of_data gives the divisor, sold_since the quantity
 * sold, and newest_lots the last supplier and cost. From these come a daily rate, the need for a
 * number of cover days, and the whole units to move or buy. Those two work on unrounded figures
 * and round what is shown only afterwards. Stock on hand and ageing start from the lots instead;
 * the first takes its totals from the shared valuation functions.
 */
#include "reports/stock_reports.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "access/stores.h"
#include "reports/statements.h"
#include "storage/settings.h"
#include "util/errors.h"

namespace qm::reports {

namespace {

// Sums of fractional quantities leave float noise, so a quantity, need or rate up to this size
// counts as zero.
constexpr double kTiny = 1e-9;

// Whole units that cover `qty`: a float a hair above a whole number is that number.
int64_t whole_units(double qty) {
    // The tolerance comes off before rounding up: 21.0000000001 gives 21, while 2.3 gives 3. Zero
    // and negative quantities give 0, so a caller can treat 0 as nothing to move or buy.
    return qty <= kTiny ? 0 : static_cast<int64_t>(std::ceil(qty - kTiny));
}

// Halves round away from zero, as std::round does: 0.125 to 2 decimals goes through 12.5 and 13 to
// 0.13.
double round_to(double v, int decimals) {
    const double f = std::pow(10.0, decimals);
    return std::round(v * f) / f;
}

// Items bought and held as stock: a service holds none, and an item sold by its recipe
// draws its ingredients, never itself.
constexpr const char* kStockedItem =
    "i.active = 1 AND COALESCE(i.is_service, 0) = 0 AND NOT EXISTS (SELECT 1 FROM recipe_line "
    "r WHERE r.item_id = i.id)";

// Days of sales a rate is measured over: a young company's rate is not diluted by the days
// before its first sale.
int64_t days_of_data(storage::Db& c, const std::string& today, int64_t window) {
    // Both ends count, hence the + 1: a first sale four days before `today` makes 5 days.
    auto st = c.prepare(
        "SELECT CAST(julianday(?1) - julianday(MIN(substr(doc_date, 1, 10))) AS INTEGER) + 1 "
        "FROM sale WHERE status = 'posted'");
    st.bind(1, today);
    // MIN over no posted sale is NULL rather than no row, so the null test is what catches a
    // company without sales; it gets the full window.
    if (!st.step() || st.is_null(0)) return window;
    // Callers divide by this, so it never drops below 1, even when the first sale is dated after
    // `today` and the difference is negative. The upper bound is the window, since older sales are
    // not in the sum being divided.
    return std::max<int64_t>(1, std::min(window, st.i64(0)));
}

// The supplier is empty when the newest lot names none; an item with no received lot has no entry
// in the map at all.
struct LastLot {
    std::string supplier;
    double cost = 0;
};
// Each item's newest received lot (placeholders are owed stock, not a purchase): its
// supplier and unit cost.
std::map<int64_t, LastLot> newest_lots(storage::Db& c) {
    std::map<int64_t, LastLot> out;
    auto st = c.prepare(
        "SELECT l.item_id, COALESCE(p.name, ''), l.unit_cost_tmt FROM lot l "
        "LEFT JOIN party p ON p.id = l.supplier_id WHERE COALESCE(l.is_backorder, 0) = 0 "
        "ORDER BY l.item_id, l.received_at DESC, l.id DESC");
    // try_emplace keeps the first row of an item and ignores the later ones, so the descending
    // date and id in the ORDER BY are what make it the newest lot.
    while (st.step())
        out.try_emplace(st.i64(0), LastLot{st.text(1), st.f64(2)});
    return out;
}

// `last` is the date of the latest sale; returns lower `qty` but leave the date alone.
struct Sold {
    double qty = 0;
    std::string last;
};
using SoldKey = std::pair<int64_t, int64_t>;  // item, store (0 when not by store)

// What posted sales since `start` took of each stocked item, less what posted returns in the
// same days brought back (only where it was sold): its own lines, and the ingredients the
// recipes of the lines of the items sold by recipe consume. By the documents' store when
// `by_store`.
std::map<SoldKey, Sold> sold_since(storage::Db& c, const std::string& start, bool by_store) {
    // Without stores the second key is the constant 0, so grouping by both columns gives one row
    // per item, found again under {id, 0}.
    const std::string store = by_store ? "s.store_id" : "0";
    // One condition serves the sale and the return queries, which is why both tables carry the
    // alias `s`. It holds a single placeholder, the start date. Dates compare as text, so a
    // document on the start day is included whether or not its date carries a time.
    const std::string where = std::string("s.status = 'posted' AND s.doc_date >= ?") +
                              (by_store ? " AND s.store_id IS NOT NULL" : "");
    std::map<SoldKey, Sold> sold;
    // The window's sales first, by date, then their lines: the other way round reads every
    // line of the item's whole history.
    auto add = [&](const std::string& sql) {
        auto st = c.prepare(sql);
        st.bind(1, start);
        while (st.step()) {
            // The entry starts at zero and both queries add to it, so an item sold on its own and
            // also used as an ingredient ends with the sum of the two.
            auto& x = sold[{st.i64(0), st.i64(1)}];
            x.qty += st.f64(2);
            // Dates written year first sort as text in time order, so the greater string is the
            // later day.
            x.last = std::max(x.last, st.text(3));
        }
    };
    add("SELECT l.item_id, " + store +
        ", SUM(l.qty), MAX(substr(s.doc_date, 1, 10)) FROM sale s CROSS JOIN sale_line l ON "
        "l.sale_id = s.id WHERE " +
        where + " GROUP BY 1, 2");
    // Each line's quantity times the recipe's: 5 sold with 1 of an ingredient each add 5 to that
    // ingredient. The sold item was also counted under its own id by the query above; callers
    // leave it out through kStockedItem.
    add("SELECT r.ingredient_item_id, " + store +
        ", SUM(l.qty * r.qty), MAX(substr(s.doc_date, 1, 10)) FROM sale s CROSS JOIN sale_line l "
        "ON l.sale_id = s.id JOIN recipe_line r ON r.item_id = l.item_id WHERE " +
        where + " GROUP BY 1, 2");
    const std::string rstore = by_store ? "s.store_id" : "0";
    auto st = c.prepare("SELECT l.item_id, " + rstore +
                        ", SUM(l.qty) FROM sales_return s JOIN sales_return_line l ON "
                        "l.return_id = s.id WHERE " +
                        where + " GROUP BY 1, 2");
    st.bind(1, start);
    // A find rather than operator[], so a return of something not sold in the window makes no
    // entry. Returns may still bring a quantity to zero or below, and both callers handle that
    // before using it as a rate.
    while (st.step())
        if (auto it = sold.find({st.i64(0), st.i64(1)}); it != sold.end())
            it->second.qty -= st.f64(2);
    return sold;
}

}  // namespace

// ---- stock on hand ----------------------------------------------------------------------

StockReport stock_report(storage::Db& c, std::optional<int64_t> wh) {
    StockReport r;
    r.sel_wh = wh;
    // Checked first, so an unknown id is an error and not an empty report. An inactive warehouse
    // passes, although the list below names only active ones.
    if (wh && !c.scalar_i64("SELECT 1 FROM warehouse WHERE id = ?", *wh))
        throw HttpError(404, "Warehouse not found");
    {
        auto st = c.prepare("SELECT id, code, name FROM warehouse WHERE active = 1 ORDER BY id");
        while (st.step())
            r.warehouses.push_back({st.i64(0), st.text(1), st.text(2)});
    }
    // One row per item and warehouse whose lots do not net to zero, as the stock view has
    // them; the value is of the lots above zero alone.
    auto st = c.prepare(
        "SELECT l.item_id, i.code, i.name, COALESCE(i.uom, ''), l.warehouse_id, w.code, w.name, "
        "SUM(l.qty_remaining), "
        "SUM(CASE WHEN l.qty_remaining > 0 THEN l.qty_remaining * l.unit_cost_tmt ELSE 0 END), "
        "SUM(CASE WHEN l.qty_remaining > 0 THEN l.qty_remaining * l.unit_cost_usd ELSE 0 END) "
        "FROM lot l JOIN item i ON i.id = l.item_id JOIN warehouse w ON w.id = l.warehouse_id "
        "WHERE l.qty_remaining != 0 GROUP BY l.item_id, l.warehouse_id "
        "HAVING SUM(l.qty_remaining) <> 0 ORDER BY w.name, 9 DESC, i.name");
    std::map<int64_t, WarehouseSummary> sums;
    while (st.step()) {
        // The values follow the field order of StockRow, not the column order: the warehouse id is
        // column 4 but comes second. A column added to the query shifts these indices and also the
        // 9 in its ORDER BY, which stands for the value in base currency.
        StockRow row{st.i64(0),  st.i64(4),  st.text(1), st.text(2), st.text(3),
                     st.text(5), st.text(6), st.f64(7),  st.f64(8),  st.f64(9)};
        // The summary is fed before the filter on `wh`, so choosing one warehouse still shows the
        // others beside it.
        auto& s = sums[row.warehouse_id];
        s.warehouse_id = row.warehouse_id;
        s.code = row.warehouse_code;
        s.name = row.warehouse_name;
        // An item that is only owed has no lot above zero and so no value; it is left out of both
        // the count and the quantity.
        if (row.value_tmt > 0) {
            ++s.n_items;
            s.qty += row.qty;
        }
        if (!wh || *wh == row.warehouse_id) r.rows.push_back(std::move(row));
    }
    // The summary's values come from the valuation function instead of the rows added up here; a
    // warehouse it does not return keeps zero.
    const auto values = inventory_valuation_by_warehouse(c);
    for (auto& [id, s] : sums) {
        if (auto v = values.find(id); v != values.end()) {
            s.value_tmt = v->second.asset_tmt;
            s.value_usd = v->second.asset_usd;
        }
        r.summary.push_back(s);
    }
    // Sorting has to wait until the values are filled in. Equal values stay in order of warehouse
    // id, the order of the map.
    std::stable_sort(r.summary.begin(), r.summary.end(),
                     [](const auto& a, const auto& b) { return a.value_tmt > b.value_tmt; });
    const InventoryValuation total = inventory_valuation(c, wh);
    r.total_tmt = total.asset_tmt;
    r.total_usd = total.asset_usd;
    r.backorder_tmt = total.backorder_tmt;
    return r;
}

// ---- what to buy ------------------------------------------------------------------------

ToBuy compute_to_buy(storage::Db& c, const std::string& today, int64_t days, int64_t horizon,
                     int64_t cover) {
    // For each stocked item the daily rate is what was sold over the days of data; stock divided
    // by rate gives the days left, and rate times cover, less the stock, gives the quantity to
    // buy.
    ToBuy out;
    out.days_of_data = days_of_data(c, today, days);
    const std::string start = *c.scalar_text("SELECT date(?, '-' || ? || ' days')", today, days);

    const auto sold = sold_since(c, start, false);
    // Lots below zero count too, so stock that is owed takes the figure negative: 2 bought and 5
    // drawn give -3.
    std::map<int64_t, double> on_hand;
    {
        auto st = c.prepare("SELECT item_id, SUM(qty_remaining) FROM lot GROUP BY item_id");
        while (st.step())
            on_hand[st.i64(0)] = st.f64(1);
    }
    const auto lots = newest_lots(c);
    auto st = c.prepare(std::string("SELECT i.id, i.code, i.name, COALESCE(i.uom, '') FROM item i "
                                    "WHERE ") +
                        kStockedItem);
    while (st.step()) {
        const int64_t id = st.i64(0);
        const auto s = sold.find({id, 0});
        // Skips items whose returns cancelled their sales as well as unsold ones, which keeps the
        // rate above zero for the division below.
        if (s == sold.end() || s->second.qty <= kTiny) continue;
        const double held = on_hand.count(id) ? on_hand[id] : 0.0;
        const double rate = s->second.qty / static_cast<double>(out.days_of_data);
        const double left = held / rate;
        // Exactly `horizon` days left is still listed. With a horizon of 10 and one sold a day, 9
        // on hand is listed and 12 is not. Negative stock gives negative days, which sort to the
        // top.
        if (left > static_cast<double>(horizon)) continue;
        // At one a day, 30 days of cover and 9 on hand give 21. Owed stock adds to the purchase:
        // 0.5 a day for 30 days with -3 on hand gives 18.
        const int64_t suggest =
            whole_units(std::max(0.0, rate * static_cast<double>(cover) - held));
        // Happens when the cover is shorter than the days left: the item is inside the horizon but
        // already holds enough.
        if (suggest == 0) continue;
        ToBuyRow row;
        row.item_id = id;
        row.code = st.text(1);
        row.name = st.text(2);
        row.uom = st.text(3);
        row.sold = round_to(s->second.qty, 3);
        row.per_day = round_to(rate, 2);
        row.on_hand = round_to(held, 3);
        row.days_left = round_to(left, 1);
        row.suggest = suggest;
        row.last_sold = s->second.last;
        if (auto l = lots.find(id); l != lots.end()) {
            row.supplier = l->second.supplier;
            row.last_cost = l->second.cost;
        }
        out.rows.push_back(std::move(row));
    }
    std::stable_sort(out.rows.begin(), out.rows.end(),
                     [](const auto& a, const auto& b) { return a.days_left < b.days_left; });
    return out;
}

// ---- replenishment between stores -------------------------------------------------------

Replenishment compute_replenishment(storage::Db& c, const std::string& today) {
    Replenishment plan;
    plan.velocity_days =
        std::max<int64_t>(1, storage::setting_int(c, "replenish_velocity_days", 90));
    plan.cover_default = std::max<int64_t>(1, storage::setting_int(c, "replenish_cover_days", 15));
    plan.days_of_data = days_of_data(c, today, plan.velocity_days);
    const auto stores = access::stores(c, true);
    // The plan still carries its window, cover and days of data, so the page can show them with no
    // items.
    if (stores.empty()) return plan;
    const std::string start =
        *c.scalar_text("SELECT date(?, '-' || ? || ' days')", today, plan.velocity_days);

    const auto sold = sold_since(c, start, true);
    // A store's stock is the sum over its warehouses. Warehouses without a store are left out, so
    // their stock is neither a donor nor set against the purchase.
    std::map<SoldKey, double> held;
    {
        auto st = c.prepare(
            "SELECT l.item_id, w.store_id, SUM(l.qty_remaining) FROM lot l JOIN warehouse w ON "
            "w.id = l.warehouse_id WHERE l.qty_remaining != 0 AND w.store_id IS NOT NULL "
            "GROUP BY l.item_id, w.store_id");
        while (st.step())
            held[{st.i64(0), st.i64(1)}] = st.f64(2);
    }
    // Items either sold or held in some store; the rest could have neither a need nor a surplus.
    std::set<int64_t> moving;
    for (const auto& [k, v] : sold)
        moving.insert(k.first);
    for (const auto& [k, v] : held)
        moving.insert(k.first);
    const auto lots = newest_lots(c);
    const double data_days = static_cast<double>(plan.days_of_data);

    auto st = c.prepare(std::string("SELECT i.id, i.code, i.name, COALESCE(i.uom, ''), "
                                    "i.cover_days FROM item i WHERE ") +
                        kStockedItem + " ORDER BY i.id");
    while (st.step()) {
        const int64_t id = st.i64(0);
        if (!moving.count(id)) continue;
        ReplenishItem it;
        it.item_id = id;
        it.code = st.text(1);
        it.name = st.text(2);
        it.uom = st.text(3);
        const auto own = st.opt_i64(4);
        // An item's own cover applies only when above zero; null, zero and negative values take
        // the default.
        it.cover_days = own && *own > 0 ? *own : plan.cover_default;
        double total_deficit = 0;
        for (const auto& s : stores) {
            StorePosition p;
            p.store_id = s.id;
            p.code = s.code;
            p.name = s.name;
            const auto sk = sold.find({id, s.id});
            const auto hk = held.find({id, s.id});
            // Returns can exceed the sales of the window; such a store counts as selling nothing,
            // not as a negative rate.
            const double net = sk == sold.end() ? 0.0 : std::max(0.0, sk->second.qty);
            p.onhand = hk == held.end() ? 0.0 : hk->second;
            p.rate = net / data_days;
            // With 20 sold in 10 days and a cover of 10, the rate is 2 and 20 are required;
            // holding 50 leaves a surplus of 30. At most one of surplus and deficit is above zero,
            // and stock below zero adds to the deficit.
            p.required = p.rate * static_cast<double>(it.cover_days);
            p.surplus = std::max(0.0, p.onhand - p.required);
            p.deficit = std::max(0.0, p.required - p.onhand);
            if (p.rate > kTiny) p.days_cover = p.onhand / p.rate;
            total_deficit += p.deficit;
            it.positions.push_back(std::move(p));
        }
        // With no store short there is nothing to move or buy, however large the surpluses.
        if (total_deficit <= kTiny) continue;
        // Stores that hold some of the item but need all of it, so the plan takes nothing from
        // them.
        for (const auto& p : it.positions)
            if (p.onhand > kTiny && p.surplus <= kTiny) it.protected_sources.push_back(p.store_id);

        // Receivers by need, largest first; donors by what they can spare, re-ordered for
        // each receiver. Equal amounts keep the store order.
        std::vector<size_t> order(it.positions.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        // Working copies that the allocation uses up; the positions keep the deficit and surplus
        // from before any transfer.
        std::vector<double> need(order.size()), spare(order.size());
        for (size_t i = 0; i < order.size(); ++i) {
            need[i] = it.positions[i].deficit;
            spare[i] = it.positions[i].surplus;
        }
        std::vector<size_t> receivers = order;
        std::stable_sort(receivers.begin(), receivers.end(),
                         [&](size_t a, size_t b) { return need[a] > need[b]; });
        // Each receiver draws on donors until its need is met or the spare runs out. With 40
        // needed in one store and 30 spare in the other, 30 move and 10 stay open. A donor gives
        // no more than its surplus, so its own cover is not touched by the amounts reckoned here.
        for (size_t to : receivers) {
            if (need[to] <= kTiny) continue;
            std::vector<size_t> donors = order;
            std::stable_sort(donors.begin(), donors.end(),
                             [&](size_t a, size_t b) { return spare[a] > spare[b]; });
            for (size_t from : donors) {
                if (need[to] <= kTiny) break;
                if (from == to) continue;
                const double move = std::min(need[to], spare[from]);
                if (move <= kTiny) continue;
                it.transfers.push_back({it.positions[from].store_id, it.positions[to].store_id,
                                        it.positions[from].code, it.positions[to].code,
                                        whole_units(move)});
                // The balances go down by the exact amount, not the rounded one in the transfer: a
                // move of 2.5 is listed as 3 but takes 2.5 off both sides.
                need[to] -= move;
                spare[from] -= move;
            }
        }
        // Open needs are added across stores and rounded up once, so 0.4 in each of two stores
        // makes 1 to buy, not 2.
        double open = 0;
        for (double n : need)
            if (n > kTiny) open += n;
        it.buy_qty = whole_units(open);
        if (auto l = lots.find(id); l != lots.end()) {
            it.supplier = l->second.supplier;
            it.last_cost = l->second.cost;
        }
        // Rounded only now, since the allocation above needed the exact figures.
        for (auto& p : it.positions) {
            p.onhand = round_to(p.onhand, 2);
            p.rate = round_to(p.rate, 3);
            p.required = round_to(p.required, 2);
            if (p.days_cover) p.days_cover = round_to(*p.days_cover, 1);
        }
        plan.items.push_back(std::move(it));
    }
    // Largest purchase first, then most transfers; what is still equal stays in item id order from
    // the query.
    std::stable_sort(plan.items.begin(), plan.items.end(), [](const auto& a, const auto& b) {
        if (a.buy_qty != b.buy_qty) return a.buy_qty > b.buy_qty;
        return a.transfers.size() > b.transfers.size();
    });
    return plan;
}

// ---- aged inventory ---------------------------------------------------------------------

int age_bucket(int64_t age_days) {
    // Each limit belongs to the younger bucket: 30 gives 0, 31 gives 1, 180 gives 3 and 181 gives
    // 4. The results index kAgeBuckets and the arrays of kAgeBucketCount, so the limits, names and
    // count change together.
    if (age_days <= 30) return 0;
    if (age_days <= 60) return 1;
    if (age_days <= 90) return 2;
    if (age_days <= 180) return 3;
    return 4;
}

// One pass over the lots above zero fills the bucket totals, the groups per item and warehouse,
// and the list of old lots. The threshold decides only which lots and groups are listed; the
// totals take in every lot read.
AgedInventory aged_inventory(storage::Db& c, const std::string& today, int64_t threshold_days) {
    AgedInventory a;
    a.threshold_days = threshold_days;
    // An unreadable received date counts as today.
    auto st = c.prepare(
        "SELECT l.id, i.code, i.name, w.code, w.name, l.received_at, l.qty_remaining, "
        "l.unit_cost_tmt, COALESCE(l.is_seed, 0), "
        "COALESCE(CAST(julianday(?1) - julianday(substr(l.received_at, 1, 10)) AS INTEGER), 0) "
        "FROM lot l JOIN item i ON i.id = l.item_id JOIN warehouse w ON w.id = l.warehouse_id "
        "WHERE l.qty_remaining > 0 ORDER BY l.received_at, l.id");
    st.bind(1, today);
    std::map<std::pair<std::string, std::string>, AgedGroup> groups;
    while (st.step()) {
        AgedLot lot;
        lot.lot_id = st.i64(0);
        lot.item_code = st.text(1);
        lot.item_name = st.text(2);
        lot.warehouse_code = st.text(3);
        lot.warehouse_name = st.text(4);
        lot.received_at = st.text(5).substr(0, 10);
        lot.qty = st.f64(6);
        lot.unit_cost_tmt = st.f64(7);
        lot.is_seed = st.i64(8) != 0;
        // A lot dated after `today` counts as received today.
        lot.age_days = std::max<int64_t>(0, st.i64(9));
        lot.value_tmt = lot.qty * lot.unit_cost_tmt;
        const int b = age_bucket(lot.age_days);
        a.buckets[b] += lot.value_tmt;
        auto& g = groups[{lot.item_code, lot.warehouse_code}];
        g.item_code = lot.item_code;
        g.item_name = lot.item_name;
        g.warehouse_code = lot.warehouse_code;
        g.warehouse_name = lot.warehouse_name;
        g.qty[b] += lot.qty;
        g.total_qty += lot.qty;
        g.total_value += lot.value_tmt;
        g.oldest_age = std::max(g.oldest_age, lot.age_days);
        // One seed lot marks the whole group.
        g.is_seed = g.is_seed || lot.is_seed;
        // Stays the last step of the loop, because the move empties the lot that the group was
        // just filled from.
        if (lot.age_days >= threshold_days) a.rows.push_back(std::move(lot));
    }
    for (auto& [k, g] : groups) {
        // Added up before the threshold test, so the column totals include groups that are not
        // listed.
        for (int b = 0; b < kAgeBucketCount; ++b) {
            a.col_qty[b] += g.qty[b];
            a.col_qty_total += g.qty[b];
        }
        // A group is listed whole once its oldest lot reaches the threshold: with 90 days, a lot
        // of 400 days brings in the same item's 30-day lot in that warehouse.
        if (g.oldest_age >= threshold_days) a.item_rows.push_back(g);
    }
    std::stable_sort(a.rows.begin(), a.rows.end(),
                     [](const auto& x, const auto& y) { return x.value_tmt > y.value_tmt; });
    std::stable_sort(a.item_rows.begin(), a.item_rows.end(),
                     [](const auto& x, const auto& y) { return x.total_value > y.total_value; });
    // Every lot is in a group, so the groups' values per bucket are the buckets'.
    for (int b = 0; b < kAgeBucketCount; ++b) {
        // Lots worth 8, 15, 10 and 2 in four of the buckets give a total of 35.
        a.col_val[b] = a.buckets[b];
        a.col_val_total += a.buckets[b];
    }
    return a;
}

// ---- recipe attention -------------------------------------------------------------------

RecipeAttention recipe_attention(storage::Db& c) {
    // Three independent lists; an item may appear in more than one.
    RecipeAttention r;
    {
        auto st = c.prepare(
            "SELECT i.id, i.code, i.name, COALESCE(i.uom, ''), SUM(l.qty_remaining) AS q FROM lot "
            "l JOIN item i ON i.id = l.item_id GROUP BY i.id HAVING q < -0.0001 ORDER BY q, "
            "i.name");
        // The sum runs over all warehouses, so a shortage in one that stock elsewhere covers is
        // not listed. The small margin in the HAVING keeps float noise around zero out.
        while (st.step())
            r.negative.push_back(
                {st.i64(0), st.text(1), st.text(2), st.text(3), round_to(st.f64(4), 4)});
    }
    {
        auto st = c.prepare(
            "SELECT i.id, i.code, i.name FROM item i WHERE EXISTS (SELECT 1 FROM recipe_line r "
            "WHERE r.ingredient_item_id = i.id) AND NOT EXISTS (SELECT 1 FROM lot l WHERE "
            "l.item_id = i.id AND COALESCE(l.is_backorder, 0) = 0) ORDER BY i.name, i.id");
        // An ingredient lands here when it has no lots or only backorder ones, so no purchase has
        // given it a cost. One received lot takes it off the list, even when used up.
        while (st.step())
            r.uncosted.push_back({st.i64(0), st.text(1), st.text(2)});
    }
    {
        // A service draws nothing by design; its cost of zero is right.
        auto st = c.prepare(
            "SELECT i.id, i.code, i.name, SUM(sl.qty), SUM(sl.line_total_tmt) AS rev FROM "
            "sale_line sl JOIN sale s ON s.id = sl.sale_id JOIN item i ON i.id = sl.item_id "
            "WHERE s.status = 'posted' AND COALESCE(i.retail_tmt, 0) > 0 AND "
            "COALESCE(i.is_service, 0) = 0 AND NOT EXISTS (SELECT 1 FROM recipe_line r WHERE "
            "r.item_id = i.id) AND NOT EXISTS (SELECT 1 FROM sale_lot_alloc a WHERE "
            "a.sale_line_id = sl.id) GROUP BY i.id ORDER BY rev DESC, i.name");
        // The test for drawn lots is made per sale line, so quantity and revenue cover only the
        // lines that drew none, not all sales of the item.
        while (st.step())
            r.no_recipe.push_back({st.i64(0), st.text(1), st.text(2), round_to(st.f64(3), 3),
                                   round_to(st.f64(4), 2)});
    }
    return r;
}

}  // namespace qm::reports
