#include "storage/schema.h"

#include "storage/connection.h"

namespace qm::storage {

void apply_base_schema(Db& c, const std::string& schema_sql) { c.exec(schema_sql); }

void init_shop_database(const std::string& path, const std::string& schema_sql) {
    Db c = connect(path);
    apply_base_schema(c, schema_sql);
}

}  // namespace qm::storage
