// Stock counts: what is on the shelf of one warehouse against the books, and the difference
// booked.
//
// A count is prepared as a draft (one resumable draft per warehouse). The first time an
// item is saved into it, its book quantity (item_book_qty) and its average cost
// (current_avg_cost) are frozen on the line; later saves change only what was counted, so a
// sale made while the counter walks the shelves does not move the comparison under them.
// Only items entered are adjusted. Completing the draft draws shortages first in, first out
// from the lots (never more than they hold: the rest is reported as capped) and makes one
// lot per surplus at the frozen cost, writing an allocation row per lot touched with the
// quantity and the unit cost it moved at; then the ledger gets one pair per direction.
//
// The books these functions keep (the invariant of the checker's count rules):
//   - a posted count's 5100/1300 pairs are its stored `shrink_tmt` (DR 5100 / CR 1300) and
//     `surplus_tmt` (DR 1300 / CR 5100), posted by replay_stock_count_gl from those
//     columns alone, live and in a ledger rebuild;
//   - each line's allocations add up to the variance actually applied (a shortage may be
//     capped) and, at their unit costs, to the line's `value_tmt`;
//   - a draft or reversed count owns no ledger row.
//
// Functions ending in `_in_tx` run inside the caller's write transaction and never commit
// (std::logic_error outside one). Refusals are qm::HttpError: a text, or a JSON object
// with a machine `code` ("neg_count", "not_draft", "no_lines", "stock_short").
//
// Thread-safety: plain functions over the connection they are given; writers on other
// connections are serialised by the database write lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/db.h"

namespace qm::inventory {

// The refusal of a reversal whose surplus lot no longer holds what the count put there.
inline constexpr const char* kSurplusGoneText =
    "Cannot reverse: surplus stock from this count has already been sold or moved. Reverse "
    "those documents first.";

struct CountLineInput {
    int64_t item_id = 0;
    double counted_qty = 0;
};

struct DraftSave {
    int64_t warehouse_id = 0;
    std::string date;  // "YYYY-MM-DD": the date of a new draft
    std::vector<CountLineInput> lines;
    std::optional<int64_t> user_id;
    std::string notes;  // replaces the stored notes when not blank
    std::optional<int64_t> count_id;
    bool resume = true;  // without a count id, continue the warehouse's newest draft
};

// Saves counted quantities into a draft and returns its id; books nothing. Phase by phase:
// every line is checked first (a counted quantity below 0: 400 {"code": "neg_count"}; not a
// finite number or beyond the largest lot: 400 with a text); the warehouse must exist and be
// active (404 "Warehouse not found", 400 "Warehouse is not active"); the draft is the one
// named, else (with `resume`) the warehouse's newest, else a new one numbered "SC" on
// `date` (period lock); a count named that is not a draft of this warehouse is 400
// {"code": "not_draft"}. Items that do not exist or are services are skipped; a later line
// of the same item replaces an earlier one; lines are never removed. One audit row
// ("stock_count_save") when anything was written. Runs inside the caller's transaction (a
// savepoint) or in its own.
int64_t save_stock_count_draft(storage::Db& c, const DraftSave& in);

struct CappedLine {
    int64_t item_id = 0;
    double requested = 0;  // the shortage counted
    double capped = 0;     // what the lots could give
};

// Completes a draft: 404 "Stock count not found"; 400 {"code": "not_draft"} for a count
// that is not a draft; 400 {"code": "no_lines"} for one without lines; 422 when its date
// lies in a closed period (a draft begun before the books were locked must not post into
// them). Adjusts the lots, writes the allocations, stores the totals and status "posted",
// posts through replay_stock_count_gl and writes the audit row "stock_count_complete".
// Returns the shortages the lots could not cover in full.
std::vector<CappedLine> complete_stock_count_in_tx(storage::Db& c, int64_t count_id,
                                                   std::optional<int64_t> user_id);

// A one-shot count: a fresh draft (never resuming one) completed at once; its id. When any
// shortage was capped it refuses with 400 {"code": "stock_short", "capped": [...]}, and the
// caller's transaction is rolled back by the refusal.
int64_t do_stock_count_in_tx(storage::Db& c, int64_t warehouse_id, std::string_view date,
                             const std::vector<CountLineInput>& lines,
                             std::optional<int64_t> user_id, std::string_view notes);

// Posts a count's ledger pairs from its stored row (its old pairs already cleared): DR 5100
// / CR 1300 `shrink_tmt` ("<no> stock shortage") and DR 1300 / CR 5100 `surplus_tmt`
// ("<no> stock surplus"), each above 1e-6, dated the count's date, in the store of its
// warehouse. Nothing for a count that is not posted. An unknown count is a bug
// (std::invalid_argument).
void replay_stock_count_gl(storage::Db& c, int64_t count_id);

// Reverses a count and returns false, changing nothing, when it already was. 404 "Stock
// count not found"; 422 for a posted count dated in a closed period (discarding a draft
// books nothing, so the lock does not keep it); 400 kSurplusGoneText when a surplus lot no
// longer holds what the count put there. Puts every drawn unit back at the cost it was
// drawn at (into its lot, or a lot of its own when that lot's cost was corrected since),
// brings a surplus lot whose cost was corrected since back to the count's cost through a
// journalled cost correction and then empties it, deletes the count's pairs, sets status
// "reversed" and writes the audit row "stock_count_reverse". 1300 keeps equal to the lots
// throughout, and a rebuild reproduces it from the stored rows.
bool reverse_stock_count_in_tx(storage::Db& c, int64_t count_id, std::optional<int64_t> user_id);

// ---- reading --------------------------------------------------------------------------

struct CountRow {
    int64_t id = 0, warehouse_id = 0;
    std::string doc_no, doc_date, status, notes, wh_name, user_name, created_at;
    double shrink_tmt = 0, surplus_tmt = 0;
    int64_t n_lines = 0;
};

// Every count, newest first by date then id, with its warehouse's name and its line count.
std::vector<CountRow> list_stock_counts(storage::Db& c);
std::optional<CountRow> find_stock_count(storage::Db& c, int64_t count_id);
// The warehouses' open drafts: the newest draft of each warehouse that has one.
std::vector<CountRow> open_drafts(storage::Db& c);

struct CountLineRow {
    int64_t id = 0, item_id = 0;
    std::string item_code, item_name, uom;
    double book_qty = 0, counted_qty = 0, variance = 0;
    double unit_cost_tmt = 0, value_tmt = 0;
    double applied = 0;  // Σ of the line's allocations: the variance the lots really took
};
// A count's lines in line order.
std::vector<CountLineRow> stock_count_lines(storage::Db& c, int64_t count_id);

struct WarehouseStock {
    int64_t id = 0;
    std::string code, name, uom;
    double book = 0, cost_tmt = 0;
};
// Active items whose lots in the warehouse net to a non-zero quantity, by name: `book` is
// the sum over all their lots there (placeholders included), `cost_tmt` the
// quantity-weighted cost while `book` is above 0, else 0.
std::vector<WarehouseStock> warehouse_stock(storage::Db& c, int64_t warehouse_id);

// The allocations' unit costs (a schema step): what a reversal puts units back at. Files
// that had allocations before get the cost of the lot each names.
void ensure_count_alloc_costs(storage::Db& c);
// The index a save finds a draft's line of an item through (a schema step): without it
// saving a whole warehouse into a draft reads every line once per line.
void ensure_count_line_index(storage::Db& c);

}  // namespace qm::inventory
