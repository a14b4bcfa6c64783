// Pieces shared by the migration's source files; not for use outside storage/migrate*.
#pragma once

#include <initializer_list>
#include <string_view>

#include "storage/db.h"

namespace qm::storage::detail {

// Prints one line of the migration's log.
void log_line(std::string_view line);

}  // namespace qm::storage::detail
