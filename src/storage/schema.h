// Creating and bringing a shop database up to date.
#pragma once

#include <string>

#include "storage/db.h"

namespace qm::storage {

// Runs the base schema script on a connection. The script only creates what is missing,
// so it is safe on a database it has already built.
void apply_base_schema(Db& c, const std::string& schema_sql);

// Desktop start: the base schema, then the migration, on the shop database at `path`.
void init_shop_database(const std::string& path, const std::string& schema_sql);

}  // namespace qm::storage
