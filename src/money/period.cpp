/*
 * Keeps the last closed day of the books as one text setting, reads it back and tests document
 * dates against it. The setter stores only the ISO form of a parsed day, and the test compares the
 * parsed document day with that text. No function here opens a transaction, so the caller's
 * transaction is what keeps a lock change and its audit row together.
 */
#include "money/period.h"

#include "storage/connection.h"
#include "storage/settings.h"
#include "util/dates.h"
#include "util/errors.h"
#include "util/text.h"

namespace qm::money {

using storage::Db;

namespace {
constexpr std::string_view kLockKey = "books_locked_before";
}

std::optional<std::string> books_locked_before(Db& c) {
    std::string lock = util::trim(storage::setting_text(c, kLockKey));
    if (lock.empty()) return std::nullopt;
    return lock.substr(0, 10);
}

void assert_period_open(Db& c, std::string_view doc_date) {
    auto day = util::parse_day_prefix(doc_date);
    if (!day) throw HttpError(400, kBadDocDate);
    auto lock = books_locked_before(c);
    // The lock day itself is closed: with a lock of 2026-03-31, a document of that day is refused
    // and one of 2026-04-01 passes. Without a lock every valid date passes.
    if (lock && day->iso() <= *lock)
        throw HttpError(422,
                        "Books are closed through " + *lock +
                            " — documents dated on or before that day can no longer be added or "
                            "changed. An admin can move the lock date in Settings → Company.");
}

std::optional<std::string> set_books_lock_in_tx(Db& c, std::optional<int64_t> user_id,
                                                std::string_view lock_date,
                                                const util::Date& today) {
    const std::string typed = util::trim(lock_date);
    if (typed.empty()) {
        storage::delete_setting(c, kLockKey);
        storage::write_audit(c, user_id, "books_lock", "app_setting", 0, std::string("unlocked"));
        return std::nullopt;
    }
    auto day = util::parse_iso_date(typed);
    if (!day) throw HttpError(400, "lock date must be YYYY-MM-DD");
    const std::string iso = day->iso();
    if (iso >= today.iso()) throw HttpError(400, "the lock must be a PAST date — today stays open");
    storage::set_setting(c, kLockKey, iso);
    storage::write_audit(c, user_id, "books_lock", "app_setting", 0, iso);
    return iso;
}

}  // namespace qm::money
