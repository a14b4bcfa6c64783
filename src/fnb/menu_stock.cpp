/*
 * Works out what the till's warehouse can still serve: stock on hand less what open checks already
 * claim. Consumption turns an item and its modifiers into ingredient quantities; StockView loads
 * the lots and uses it to add up the claims. The availability list and the cart check both build a
 * Consumption first, then a StockView from it, and compare against the same free stock. Each call
 * reads afresh, so nothing is kept between calls. Without a till warehouse there is no stock to
 * judge by, and no item is reported short.
 */
#include "fnb/menu_stock.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "trade/sales.h"
#include "util/money.h"
#include "util/strict.h"
#include "util/text.h"

namespace qm::fnb {

using nlohmann::json;
using storage::Db;

namespace {

// Used when the setting is absent or is not a number.
constexpr int64_t kDefaultThreshold = 5;

// The recipes and modifiers one pass needs, each read once: the page asks for hundreds of
// items and open lines, and a query per item would cost more than the whole answer.
class Consumption {
  public:
    explicit Consumption(Db& c) : c_(c) {
        auto r = c_.prepare("SELECT item_id, ingredient_item_id, qty FROM recipe_line");
        // Several rows for the same ingredient of one item add up.
        while (r.step())
            recipes_[r.i64(0)][r.i64(1)] += r.f64(2);
    }

    // trade::effective_ingredients over the loaded rows.
    std::map<int64_t, double> effective(int64_t item_id, const std::set<int64_t>& modifier_ids) {
        std::map<int64_t, double> out;
        // Works on a copy, so modifiers change this result and not the loaded recipe.
        if (auto it = recipes_.find(item_id); it != recipes_.end()) out = it->second;
        if (modifier_ids.empty()) return out;
        load_modifiers();
        for (int64_t id : modifier_ids) {
            auto m = modifiers_.find(id);
            if (m == modifiers_.end()) continue;
            // The replaced ingredient goes before the new one is added, so a modifier may swap an
            // ingredient for another quantity of itself. Modifiers apply in id order, and one that
            // is not found is skipped.
            if (m->second.replaces) out.erase(*m->second.replaces);
            if (m->second.adds && m->second.qty > 0) out[*m->second.adds] += m->second.qty;
        }
        return out;
    }

    // trade::item_consumes_own_stock over the loaded rows.
    bool own_stock(int64_t item_id) {
        auto it = service_.find(item_id);
        if (it == service_.end()) {
            auto s = c_.prepare("SELECT COALESCE(is_service, 0) FROM item WHERE id = ?");
            s.bind(1, item_id);
            // An item that does not exist is treated as a service, so it claims no stock of its
            // own.
            const bool service = !s.step() || s.i64(0) != 0;
            it = service_.emplace(item_id, service).first;
        }
        // An item with a recipe is used up through its ingredients; counting it as well would
        // claim the stock twice.
        return !it->second && recipes_.find(item_id) == recipes_.end();
    }

  private:
    struct Modifier {
        std::optional<int64_t> replaces, adds;
        double qty = 0;
    };
    void load_modifiers() {
        if (modifiers_loaded_) return;
        // Loaded on first need, so a pass without modifiers skips the query.
        modifiers_loaded_ = true;
        auto s = c_.prepare(
            "SELECT id, replaces_item_id, inventory_item_id, COALESCE(inventory_qty, 0) "
            "FROM modifier");
        while (s.step())
            modifiers_[s.i64(0)] = {s.opt_i64(1), s.opt_i64(2), s.f64(3)};
    }

    Db& c_;
    std::map<int64_t, std::map<int64_t, double>> recipes_;
    std::map<int64_t, Modifier> modifiers_;
    bool modifiers_loaded_ = false;
    std::map<int64_t, bool> service_;
};

const char* audience_column(std::string_view audience) {
    if (audience == "till") return "visible_till";
    if (audience == "guest") return "visible_guest";
    throw std::invalid_argument("audience must be 'till' or 'guest'");
}

std::map<int64_t, double> reservations(Db& c, Consumption& k) {
    // Modifiers are gathered per check line beforehand, which saves a query per line in the loop
    // below.
    std::map<int64_t, std::set<int64_t>> line_mods;
    {
        auto s = c.prepare(
            "SELECT m.check_line_id, m.modifier_id FROM check_line_modifier m "
            "JOIN check_line l ON l.id = m.check_line_id "
            "JOIN menu_check k ON k.id = l.check_id "
            "WHERE k.status = 'open' AND COALESCE(l.voided, 0) = 0 "
            "AND m.modifier_id IS NOT NULL");
        while (s.step())
            line_mods[s.i64(0)].insert(s.i64(1));
    }
    std::map<int64_t, double> out;
    auto s = c.prepare(
        "SELECT l.id, l.item_id, l.qty FROM check_line l "
        "JOIN menu_check k ON k.id = l.check_id "
        "WHERE k.status = 'open' AND COALESCE(l.voided, 0) = 0 ORDER BY l.id");
    static const std::set<int64_t> none;
    while (s.step()) {
        const int64_t line = s.i64(0), item = s.i64(1);
        const double qty = s.f64(2);
        auto mods = line_mods.find(line);
        // Claims are per unit times quantity: 0.2 of an ingredient on a line of 3 reserves 0.6. An
        // item that consumes its own stock is added whole below.
        for (const auto& [ing, per_unit] :
             k.effective(item, mods == line_mods.end() ? none : mods->second))
            out[ing] += per_unit * qty;
        if (k.own_stock(item)) out[item] += qty;
    }
    return out;
}

// The stock state read from the lots that are not empty (through the live-lot index of
// inventory/lots.h), so
// the empty lots of every past delivery cost nothing: they add 0 to on hand, and whether an
// item has receipt history is asked of its own lots only for the items the answer needs
// that hold no live real lot (sold out, or only a placeholder's hole).
class StockView {
  public:
    StockView(Db& c, int64_t wh, Consumption& k) : c_(c), wh_(wh) {
        // Testing for <> 0 and not > 0 keeps negative lots in the sum. MAX is 1 when at least one
        // of the item's lots here is a real one and 0 when all are placeholders.
        auto s = c.prepare(
            "SELECT item_id, SUM(qty_remaining), MAX(COALESCE(is_backorder, 0) = 0) FROM lot "
            "WHERE warehouse_id = ? AND qty_remaining <> 0 GROUP BY item_id");
        s.bind(1, wh);
        while (s.step()) {
            st_.on_hand[s.i64(0)] = s.f64(1);
            if (s.i64(2) != 0) st_.known.insert(s.i64(0));
        }
        st_.reserved = reservations(c, k);
    }

    const MenuStockState& state() const { return st_; }

    bool known(int64_t item) {
        if (st_.known.count(item)) return true;
        // The answer is cached whether yes or no, so an ingredient shared by many recipes is
        // looked up once.
        auto it = history_.find(item);
        if (it == history_.end()) {
            auto s = c_.prepare(
                "SELECT 1 FROM lot WHERE item_id = ? AND warehouse_id = ? "
                "AND COALESCE(is_backorder, 0) = 0 LIMIT 1");
            s.bind_all(item, wh_);
            it = history_.emplace(item, s.step()).first;
        }
        return it->second;
    }

    // Every known item, for callers that want the whole set.
    MenuStockState whole() {
        // Fills a copy, leaving the view's own set limited to live lots.
        MenuStockState out = st_;
        auto s = c_.prepare(
            "SELECT DISTINCT item_id FROM lot WHERE warehouse_id = ? "
            "AND COALESCE(is_backorder, 0) = 0");
        s.bind(1, wh_);
        while (s.step())
            out.known.insert(s.i64(0));
        return out;
    }

  private:
    Db& c_;
    int64_t wh_;
    MenuStockState st_;
    std::map<int64_t, bool> history_;
};

std::optional<StockView> stock_view(Db& c, Consumption& k) {
    const auto wh = trade::till_warehouse_id(c);
    if (!wh) return std::nullopt;
    // Builds the view in place from the warehouse id.
    return std::optional<StockView>(std::in_place, c, *wh, k);
}

double lookup(const std::map<int64_t, double>& m, int64_t id) {
    auto it = m.find(id);
    return it == m.end() ? 0.0 : it->second;
}

}  // namespace

int64_t low_stock_threshold(Db& c) {
    const auto raw =
        c.scalar_text("SELECT value FROM app_setting WHERE key = ?", "till_low_stock_threshold");
    if (!raw) return kDefaultThreshold;
    const auto v = util::parse_number(util::trim(*raw));
    if (!v) return kDefaultThreshold;
    // Fractions are cut, so 7.9 gives 7, while 0.5 and negative figures give 0, at which just the
    // sold-out items are listed.
    const double t = std::trunc(*v);
    if (t <= 0) return 0;
    // A stored figure beyond any menu's size means "always show": cap it where the cast
    // stays defined.
    return t > 1e15 ? int64_t{1'000'000'000'000'000} : static_cast<int64_t>(t);
}

std::map<int64_t, double> open_check_reservations(Db& c) {
    Consumption k(c);
    return reservations(c, k);
}

std::optional<MenuStockState> menu_stock_state(Db& c) {
    Consumption k(c);
    auto view = stock_view(c, k);
    if (!view) return std::nullopt;
    return view->whole();
}

json menu_availability(Db& c, std::string_view audience) {
    const std::string column = audience_column(audience);
    const int64_t threshold = low_stock_threshold(c);
    json counts = json::object();
    Consumption k(c);
    auto view = stock_view(c, k);
    if (!view) return {{"counts", counts}, {"threshold", threshold}};
    // Points into the view, which must outlive it; known() changes the history cache and not this
    // state.
    const MenuStockState* st = &view->state();

    static const std::set<int64_t> none;
    auto s = c.prepare(
        "SELECT i.id, COALESCE(i.is_service, 0) FROM item i "
        "JOIN menu_listing l ON l.item_id = i.id "
        "JOIN menu_category g ON g.id = l.category_id AND g.active = 1 "
        "WHERE i.active = 1 AND COALESCE(i.retail_tmt, 0) > 0 AND l." +
        column + " = 1 ORDER BY i.id");
    auto free_of = [&](int64_t id) { return lookup(st->on_hand, id) - lookup(st->reserved, id); };
    while (s.step()) {
        const int64_t id = s.i64(0);
        // Services have no stock to run out of and are left out of the counts.
        if (s.i64(1) != 0) continue;
        const auto recipe = k.effective(id, none);
        double count = 0;
        if (!recipe.empty()) {
            bool known = true;
            bool first = true;
            for (const auto& [ing, per_unit] : recipe) {
                // An ingredient without a real receipt here makes the count unknowable, so the
                // item is left out and not shown as 0.
                if (!view->known(ing)) {
                    known = false;
                    break;
                }
                // The scarcest ingredient sets the count: enough for 7 portions of one and 3 of
                // another gives 3. The tolerance is there because 0.3 / 0.1 comes out just under 3
                // and would lose a portion when rounded down.
                const double n =
                    per_unit > 0 ? std::floor(free_of(ing) / per_unit + util::kQtyTolerance) : 0.0;
                count = first ? n : std::min(count, n);
                first = false;
            }
            if (!known) continue;
        } else {
            if (!view->known(id)) continue;
            count = std::floor(free_of(id) + util::kQtyTolerance);
        }
        // Open checks may claim more than is on hand, which shows as 0.
        if (count < 0) count = 0;
        // Items above the threshold are omitted, so a missing id means "not low or not known", not
        // "sold out".
        if (count <= static_cast<double>(threshold))
            counts[std::to_string(id)] = static_cast<int64_t>(count);
    }
    return {{"counts", counts}, {"threshold", threshold}};
}

std::optional<int64_t> guest_cart_unavailable_item(Db& c, const std::vector<CartLine>& cart) {
    Consumption k(c);
    auto view = stock_view(c, k);
    if (!view) return std::nullopt;
    const MenuStockState* st = &view->state();
    std::map<int64_t, double> need;
    std::vector<std::pair<int64_t, int64_t>> first_by;  // stock item, cart item: first need
    auto add = [&](int64_t stock, int64_t cart_item, double qty) {
        // Remembers which cart item needed a stock item first, in cart order, so the answer does
        // not depend on the stock ids alone.
        if (!need.count(stock)) first_by.emplace_back(stock, cart_item);
        need[stock] += qty;
    };
    for (const auto& line : cart) {
        // The set drops repeated modifier ids, so each counts once per unit.
        const std::set<int64_t> mods(line.modifier_ids.begin(), line.modifier_ids.end());
        for (const auto& [ing, per_unit] : k.effective(line.item_id, mods))
            add(ing, line.item_id, per_unit * line.qty);
        // Needs add up over the cart: lines of 2 and 3 of one item are tested as 5, though each
        // might fit alone.
        if (k.own_stock(line.item_id)) add(line.item_id, line.item_id, line.qty);
    }
    for (const auto& [stock, cart_item] : first_by) {
        // Stock without a real receipt does not block the guest.
        if (!view->known(stock)) continue;
        const double free = std::max(0.0, lookup(st->on_hand, stock) - lookup(st->reserved, stock));
        // The item named is the first to need the short stock, even when a later line caused the
        // shortage.
        if (need[stock] > free + util::kQtyTolerance) return cart_item;
    }
    return std::nullopt;
}

}  // namespace qm::fnb
