/*
 * Answers questions about a database's tables and columns from SQLite's own catalogue, and adds a
 * column when it is lacking. Nothing is cached, so each call sees the schema as it is now.
 */
#include "storage/catalog.h"

#include <algorithm>

namespace qm::storage {

bool table_exists(Db& c, std::string_view table) {
    return c.scalar_i64("SELECT 1 FROM sqlite_master WHERE type='table' AND name=?", table)
        .has_value();
}

std::vector<std::string> column_names(Db& c, std::string_view table) {
    std::vector<std::string> out;
    auto s = c.prepare("SELECT name FROM pragma_table_info(?) ORDER BY cid");
    s.bind(1, table);
    while (s.step())
        out.push_back(s.text(0));
    return out;
}

bool has_column(Db& c, std::string_view table, std::string_view column) {
    auto cols = column_names(c, table);
    return std::find(cols.begin(), cols.end(), column) != cols.end();
}

std::optional<std::string> stored_sql(Db& c, std::string_view type, std::string_view name) {
    return c.scalar_text("SELECT sql FROM sqlite_master WHERE type=? AND name=?", type, name);
}

bool add_column(Db& c, std::string_view table, std::string_view column, std::string_view decl) {
    auto cols = column_names(c, table);
    // An empty list means there is no such table. Checking first makes repeated calls harmless,
    // since ALTER TABLE fails on a duplicate column.
    if (cols.empty() || std::find(cols.begin(), cols.end(), column) != cols.end()) return false;
    c.exec("ALTER TABLE " + std::string(table) + " ADD COLUMN " + std::string(column) + " " +
           std::string(decl));
    return true;
}

}  // namespace qm::storage
