// The ledger rebuild: the whole general ledger thrown away and posted again from the
// documents' stored rows, by the same posting functions the live documents use, so a
// rebuild of books kept live gives the same rows. The go-live amounts (opening receivables
// and payables, opening stock, opening cash, older adjustments, capital) enter against
// suspense (9999), and the opening capital position moves that suspense into capital and
// retained earnings.
//
// The rebuilt ledger must balance and reconcile with the subledgers, or the rebuild is
// refused and, the caller's transaction rolling back, the old ledger stays.
//
// Everything here but rebuild_gl_tx runs inside the caller's write transaction and never
// commits. Thread-safety: plain functions over the connection they are given; the progress
// counters may be read from another thread while a rebuild runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "storage/db.h"

namespace qm::reports {

// Documents re-posted so far and to re-post in all, for a progress bar.
struct RebuildProgress {
    std::atomic<int64_t> done{0};
    std::atomic<int64_t> total{0};
};

// Documents re-posted, by kind (voided ones are not counted).
struct RebuildCounts {
    int64_t opening = 0;  // go-live rows: opening balances, opening stock and cash, capital
    int64_t sales = 0, purchases = 0, payments = 0, sales_returns = 0, journals = 0,
            purchase_returns = 0, stock_counts = 0, lot_adjusts = 0;
};

// Refuses (400) a rebuild of a ledger holding rows synced to or from another node.
void refuse_synced_ledger(storage::Db& c);

// The go-live pairs, against suspense: every opening-balance row of the party ledger as
// its live posting books it, every seeded lot at its received quantity ("Opening
// inventory"), every opening cash balance and every older cash adjustment of the money
// accounts, every capital injection, then the opening capital position.
int64_t post_opening_balances_to_gl(storage::Db& c);

// Deletes every ledger row and posts the go-live pairs and every posted document again,
// each in its own store, in the order: sales, purchases, payments, sales returns, journal
// entries, purchase returns, stock counts, lot cost corrections; each kind by date, then id.
// Refuses a synced ledger before deleting anything, and (400) a document kind whose
// posting this build cannot re-derive. The acting store is restored afterwards, also on
// failure.
RebuildCounts rebuild_gl_from_sources(storage::Db& c, RebuildProgress* progress = nullptr);

// Throws HttpError(400) with the reason when the ledger does not balance in either
// currency or its control accounts do not match the subledgers today.
void assert_gl_rebuild_sound(storage::Db& c);

// What a new opening balance must leave sound (it posts against receivable, advances and
// payables only): the receivable and payable rows of the reconciliation today. Throws
// HttpError(400) with the failing rows as assert_gl_rebuild_sound words them.
void assert_party_control_sound(storage::Db& c);

struct RebuildResult {
    RebuildCounts counts;
    int64_t rows = 0;
    double debit = 0, credit = 0;
};

// The rebuild as an admin runs it: one BEGIN IMMEDIATE transaction holding the rebuild,
// the soundness check, the totals and the audit row ("gl_rebuild"); any refusal rolls it
// all back and passes on.
RebuildResult rebuild_gl_tx(storage::Db& c, std::optional<int64_t> user_id,
                            RebuildProgress* progress = nullptr);

}  // namespace qm::reports
