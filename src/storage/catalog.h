// Catalogue look-ups the schema upkeep decides from: which tables, columns, indexes and
// triggers a database file has, and the stored text of their definitions.
//
// Table and column names passed here must be fixed identifiers of our schema, never
// input: add_column() splices them into its statement.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/db.h"

namespace qm::storage {

bool table_exists(Db& c, std::string_view table);
// The column names in table order; empty for a missing table.
std::vector<std::string> column_names(Db& c, std::string_view table);
bool has_column(Db& c, std::string_view table, std::string_view column);
// The stored CREATE text of a table, index, trigger or view; nullopt when missing.
std::optional<std::string> stored_sql(Db& c, std::string_view type, std::string_view name);
// Adds `column` with the declaration `decl` to an existing table that lacks it. Returns
// true when it added the column; a missing table is left alone.
bool add_column(Db& c, std::string_view table, std::string_view column, std::string_view decl);

}  // namespace qm::storage
