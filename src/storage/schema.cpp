#include "storage/schema.h"

#include "storage/connection.h"

namespace qm::storage {

// One unit: a script that fails half-way leaves nothing behind, and a new file is built
// with one commit instead of one per statement.
void apply_base_schema(Db& c, const std::string& schema_sql) {
    Savepoint unit(c, "base_schema");
    c.exec(schema_sql);
    unit.release();
}

void init_shop_database(const std::string& path, const std::string& schema_sql,
                        const MigrateOptions& options) {
    Db c = connect(path);
    apply_base_schema(c, schema_sql);
    migrate(c, options);
}

}  // namespace qm::storage
