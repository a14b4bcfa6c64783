/*
 * Decides which menu items each audience may see and matches categories by name key. Names are
 * compared in code, row by row, while the listing and readiness rules are queries that answer yes
 * when a row exists. Nothing here writes.
 */
#include "fnb/listing.h"

#include <stdexcept>

#include "fnb/schema.h"

namespace qm::fnb {

using storage::Db;

std::optional<CategoryRef> menu_category_by_name(Db& c, std::string_view name,
                                                 std::optional<int64_t> exclude, bool active_only) {
    const std::string key = menu_category_key(name);
    // IS NOT keeps all rows when no id is excluded; with <> a NULL would match nothing.
    auto s = c.prepare(
        "SELECT id, name, active FROM menu_category WHERE id IS NOT ?1 AND (?2 = 0 OR active = 1) "
        "ORDER BY id");
    s.bind(1, exclude);
    s.bind(2, int64_t{active_only});
    while (s.step())
        if (menu_category_key(s.text(1)) == key)
            return CategoryRef{s.i64(0), s.text(1), s.i64(2) != 0};
    return std::nullopt;
}

const char* menu_audience_column(std::string_view audience) {
    if (audience == "till") return "visible_till";
    if (audience == "guest") return "visible_guest";
    throw std::invalid_argument("audience must be 'till' or 'guest'");
}

bool menu_item_is_listed(Db& c, int64_t item_id, std::string_view audience) {
    const std::string col = menu_audience_column(audience);
    // A column name cannot be bound, so it is joined into the text; menu_audience_column yields
    // one of two fixed names or throws.
    return c
        .scalar_i64(
            "SELECT 1 FROM item i JOIN menu_listing l ON l.item_id = i.id "
            "JOIN menu_category g ON g.id = l.category_id AND g.active = 1 "
            "WHERE i.id = ? AND i.active = 1 AND COALESCE(i.retail_tmt, 0) > 0 AND l." +
                col + " = 1",
            item_id)
        .has_value();
}

bool item_publication_ready(Db& c, int64_t item_id) {
    auto s = c.prepare("SELECT active, COALESCE(is_service, 0) FROM item WHERE id = ?");
    s.bind(1, item_id);
    if (!s.step() || s.i64(0) != 1) return false;
    if (s.i64(1) != 0) return true;
    // Ends the read of the item row before the next queries run.
    s.reset();
    if (c.scalar_i64("SELECT 1 FROM recipe_line WHERE item_id = ? AND qty > 0 LIMIT 1", item_id))
        return true;
    // A sold-out lot still counts, since the received quantity is tested and not what remains.
    return c
        .scalar_i64(
            "SELECT 1 FROM lot WHERE item_id = ? AND qty_received > 0 "
            "AND COALESCE(is_backorder, 0) = 0 LIMIT 1",
            item_id)
        .has_value();
}

}  // namespace qm::fnb
