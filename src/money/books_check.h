// The books checker: examines a shop database and reports every violation of the
// ledger's invariants. Tests run it after every scenario; shop owners run it as
// `quillmar-server --check-books PATH`.
#pragma once

#include <string>
#include <vector>

#include "storage/db.h"

namespace qm::money {

struct Violation {
    std::string rule;    // short name of the invariant
    std::string detail;  // what was found, naming the rows
};

// Every violation found; empty when the books are sound. Read-only.
std::vector<Violation> check_books(storage::Db& c);

// The documents that may own ledger rows.
const std::vector<std::string>& ledger_sources();

}  // namespace qm::money
