// The period lock: once the books of a period are closed (`books_locked_before` holds
// the last closed day), no document dated on or before that day may be created, voided or
// replaced, so figures already reported can no longer move.
//
// Dates are compared as ISO text, which orders like the calendar only when both sides
// are exactly "YYYY-MM-DD": a date such as "2026-3-5" would sort after "2026-03-31" and slip
// past a closed period. Every date is therefore checked before it is compared.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "storage/db.h"
#include "util/strict.h"

namespace qm::money {

// The refusal of a malformed document date (status 400).
inline constexpr const char* kBadDocDate = "document date must be YYYY-MM-DD";

// The first ten characters of `books_locked_before`, or none when absent or blank.
std::optional<std::string> books_locked_before(storage::Db& c);

// Refuses a document date in a closed period: 422 "Books are closed through <lock> —
// documents dated on or before that day can no longer be added or changed. An admin can
// move the lock date in Settings → Company." The date is "YYYY-MM-DD", or a stored date
// with a time part ("2026-03-31T10:00", compared by its first ten characters); anything
// else, the empty text included, is refused with 400 before the lock is read.
void assert_period_open(storage::Db& c, std::string_view doc_date);

// Sets the lock (`lock_date` trimmed; a real day strictly before `today`, stored in ISO
// form) or clears it (blank), with its audit row, in the caller's transaction. Refusals:
// 400 "lock date must be YYYY-MM-DD"; 400 "the lock must be a PAST date — today stays open".
// Returns the stored date, or none when the books were unlocked.
std::optional<std::string> set_books_lock_in_tx(storage::Db& c, std::optional<int64_t> user_id,
                                                std::string_view lock_date,
                                                const util::Date& today);

}  // namespace qm::money
