/*
 * Joins the store list with two maps of counts, sales and staff, into one JSON row per branch,
 * closed ones included, ready for the page template.
 */
#include "access/stores_view.h"

#include <nlohmann/json.hpp>

#include "access/stores.h"
#include "util/numbers.h"

namespace qm::access {

using nlohmann::json;

json stores_view(storage::Db& c) {
    const auto sales = sale_counts(c);
    const auto staff = staff_counts(c);
    // A store missing from the map has no sales or staff, which is shown as 0.
    auto count_of = [](const std::map<int64_t, int64_t>& m, int64_t id) {
        auto it = m.find(id);
        return it == m.end() ? int64_t{0} : it->second;
    };
    // No target becomes an empty string, which leaves the form field blank.
    auto target = [](const std::optional<double>& v) {
        return v ? util::fmt_exact(*v) : std::string();
    };
    json rows = json::array();
    const auto all = stores(c, false);
    int64_t active = 0;
    // Counted in a pass of its own because can_close needs the total before the first row is
    // built: with one open and one closed store, neither can be closed.
    for (const auto& s : all)
        active += s.active ? 1 : 0;
    for (const auto& s : all) {
        rows.push_back({{"id", s.id},
                        {"code", s.code},
                        {"name", s.name},
                        {"address", s.address},
                        {"phone", s.phone},
                        {"daily_target_tmt", target(s.daily_target_tmt)},
                        {"monthly_target_tmt", target(s.monthly_target_tmt)},
                        {"active", s.active},
                        // the last active store cannot be closed: no button to press
                        {"can_close", s.active && active > 1},
                        {"sale_count", count_of(sales, s.id)},
                        {"staff_count", count_of(staff, s.id)}});
    }
    return {{"stores", rows}};
}

}  // namespace qm::access
