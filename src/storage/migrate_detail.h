// Pieces shared by the migration's source files; not for use outside storage/migrate*.
#pragma once

#include <initializer_list>
#include <string_view>

#include "storage/db.h"

namespace qm::storage::detail {

struct CoaRow {
    const char* code;
    const char* name;
    const char* type;
    const char* parent;  // nullptr: no parent
};

// Inserts the chart rows whose code is absent. Looks before it writes, so a database that
// has them all sees no write at all.
void insert_coa_rows(Db& c, std::initializer_list<CoaRow> rows);

// Prints one line of the migration's log.
void log_line(std::string_view line);

}  // namespace qm::storage::detail
