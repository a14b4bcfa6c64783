// Creating and bringing a shop database up to date.
#pragma once

#include <string>

#include "storage/db.h"
#include "storage/migrate.h"

namespace qm::storage {

// Runs the base schema script on a connection. The script only creates what is missing,
// so it is safe on a database it has already built and on one of any older version.
void apply_base_schema(Db& c, const std::string& schema_sql);

// Desktop start and new tenants: the base schema, then the full migration, on the shop
// database at `path`. Failures propagate.
void init_shop_database(const std::string& path, const std::string& schema_sql,
                        const MigrateOptions& options);

}  // namespace qm::storage
