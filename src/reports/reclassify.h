// Moving the balance sheet's balancing line (the prior-period equity adjustment: whatever
// the documents' totals do not explain) into retained earnings, and moving it back.
//
// The move is an offset stored in the setting "prior_period_retained_adj_tmt" that the
// balance sheet adds to retained earnings, so the balancing line reads zero on every later
// render, and one ledger pair between 3100 and 3300 that says the same in the ledger. Each
// runs in one write transaction of its own with its audit row. Thread-safety: plain
// functions over the connection they are given.
#pragma once

#include <cstdint>
#include <optional>

#include "storage/db.h"

namespace qm::reports {

struct ReclassifyResult {
    bool moved = false;  // false: nothing to move (under a cent), nothing written
    double amount = 0;   // what moved into retained earnings (negative: a loss)
};

// The balancing line of today's balance sheet into retained earnings.
ReclassifyResult bs_reclassify_tx(storage::Db& c, std::optional<int64_t> user_id);

// The stored offset back out of retained earnings (the setting to "0"), with the opposite
// pair; `amount` is the offset that was reversed.
ReclassifyResult bs_reverse_reclassify_tx(storage::Db& c, std::optional<int64_t> user_id);

// The ledger rebuild's form: the stored offset as one pair between 3100 and 3300, dated the
// day of the latest move (in the caller's transaction; nothing for an offset under a
// cent). The pairs of moves made and reversed net to it, so the rebuilt accounts hold what
// the live ones did.
void replay_reclassify_gl(storage::Db& c);

}  // namespace qm::reports
