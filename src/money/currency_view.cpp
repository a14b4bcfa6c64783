/*
 * Flattens the rate records, the shop's current day and the currency configuration into one JSON
 * object, with rates passed through util::fmt_exact and absent optional values turned into empty
 * strings.
 */
#include "money/currency_view.h"

#include <nlohmann/json.hpp>

#include "money/currency.h"
#include "storage/settings.h"
#include "util/numbers.h"

namespace qm::money {

using nlohmann::json;

json fx_view(storage::Db& c) {
    json rows = json::array();
    for (const auto& r : list_rates(c))
        rows.push_back({{"id", r.id},
                        {"effective_from", r.effective_from},
                        {"currency", r.currency},
                        {"tmt_per_unit", util::fmt_exact(r.tmt_per_unit)},
                        {"source", r.source.value_or("")}});
    const auto cfg = currency_config(c);
    // Taken once, so the day in the result and the day of the rate lookup cannot differ.
    const std::string today = storage::shop_today(c).iso();
    return {{"rows", rows},
            {"has_rows", !rows.empty()},
            {"today", today},
            {"cur_usd", util::fmt_exact(secondary_rate(c, today))},
            {"primary", cfg.primary},
            {"secondary", cfg.secondary.value_or("")},
            {"has_secondary", cfg.secondary.has_value()}};
}

}  // namespace qm::money
