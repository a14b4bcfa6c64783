// The data of the tables page (fnb_tables.html), where staff lay out areas and tables.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "storage/db.h"

namespace qm::fnb {

// `areas`: the active areas in order, each {id, name, tables, n_tables}; each table {id,
// label, seats, busy (holds an open check), reserved, square, round, areas (every area as
// {id, name, selected}, for moving it)}. `several_areas` when a table can move at all.
nlohmann::json tables_view(storage::Db& c);

}  // namespace qm::fnb
