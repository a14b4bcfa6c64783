// The statement of one customer or supplier for a period: the balance it opened with, every
// party-ledger row of the period with its running balance, and the balance it closed with.
// It reads the party ledger only, so it agrees with the party page and the ageing.
//
// Thread-safety: plain functions over the connection they are given.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "money/party_ledger.h"
#include "storage/db.h"

namespace qm::reports {

struct Statement {
    double opening = 0;  // the running balance of the last row before the start, 0 without
    double closing = 0;  // the last row's running balance, or the opening without rows
    std::vector<money::LedgerRow> rows;  // dated from start to end, by date then id
    double debits = 0, credits = 0;      // sums over the rows
};

// `start` and `end` are "YYYY-MM-DD" (checked by the caller). The party must exist.
Statement party_statement(storage::Db& c, int64_t party_id, std::string_view start,
                          std::string_view end);

}  // namespace qm::reports
