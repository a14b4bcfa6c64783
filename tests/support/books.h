// What the suites check the books with after every scenario: the books checker's findings
// and the reconciliations it leaves to the tests.
#pragma once

#include <string>
#include <vector>

#include "storage/db.h"

namespace qm::test {

// Every broken rule as "rule: detail": the books checker's findings, then what it does not
// look at on its own: each party ledger row's running balance, each party's last balance
// against the balance view, each money account's balance against a direct sum of its
// movements, and the cash and bank ledger accounts against the money accounts by kind.
std::vector<std::string> books_problems(storage::Db& c);

// The checker's findings about the ledger's own shape only (balanced pairs, sides,
// accounts, owners, stores), one "rule: detail" line each: for tests that post pairs
// without the documents behind them, where the reconciliations do not apply.
std::string ledger_shape_violations(storage::Db& c);

}  // namespace qm::test
