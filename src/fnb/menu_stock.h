// The menu stock state: how many more units of each listed menu item the till's warehouse
// can make right now, after what open checks have already promised.
//
// The rules of consumption are the sale transaction's own (trade::effective_ingredients,
// trade::item_consumes_own_stock, trade::till_warehouse_id), so a badge never describes
// stock the sale would not reach. The till's warehouse is the one of the acting store (the
// signed-in user's store), carried by the connection.
//
// Everything here only reads. The counts are advice for the till; only the guest cart test
// refuses anything, and its caller runs it inside the write transaction that inserts the
// order, so the snapshot and the insertion are one.
//
// Thread-safety: plain functions over the caller's connection.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "storage/db.h"

namespace qm::fnb {

// The largest remaining count that still earns a badge (`till_low_stock_threshold`):
// the stored number truncated toward zero, at least 0; 5 when missing or not a number.
int64_t low_stock_threshold(storage::Db& c);

// Stock item id → quantity promised by the lines of open checks and not yet drawn.
std::map<int64_t, double> open_check_reservations(storage::Db& c);

struct MenuStockState {
    std::map<int64_t, double> on_hand;   // the till warehouse's lots, per item (all empty: absent)
    std::set<int64_t> known;             // items with a real (non-placeholder) lot there
    std::map<int64_t, double> reserved;  // open-check reservations, any warehouse
};
// None when no till warehouse can be resolved.
std::optional<MenuStockState> menu_stock_state(storage::Db& c);

// {"counts": {"<item id>": n}, "threshold": t} over the items listed for the audience
// ("till" or "guest"; anything else is a programming error and throws
// std::invalid_argument "audience must be 'till' or 'guest'"). Only counts at or below the
// threshold are present; an item without a badge is absent, never null.
nlohmann::json menu_availability(storage::Db& c, std::string_view audience = "till");

struct CartLine {
    int64_t item_id = 0;
    double qty = 0;
    std::vector<int64_t> modifier_ids;
};
// The first cart item whose requirement, summed over the whole cart per stock item, exceeds
// what is free in the till warehouse; none when everything fits or there is no warehouse.
std::optional<int64_t> guest_cart_unavailable_item(storage::Db& c,
                                                   const std::vector<CartLine>& cart);

}  // namespace qm::fnb
