// Pieces shared by the lot files (lots.cpp, lots_cost.cpp); not for other modules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "storage/db.h"

namespace qm::inventory::detail {

struct LotRow {
    int64_t id = 0, item_id = 0, warehouse_id = 0;
    double qty_received = 0, qty_remaining = 0;
    double unit_cost_tmt = 0, unit_cost_usd = 0, fx_rate = 0;  // fx_rate 0 when empty
    std::string received_at;
    bool is_backorder = false;
};

std::optional<LotRow> read_lot(storage::Db& c, int64_t lot_id);

}  // namespace qm::inventory::detail
