// The general ledger: the one posting primitive, the chart-of-accounts routing of money
// accounts, clearing a document's rows, and document numbering.
//
// The ledger is derived data. Each document that moves money or stock writes its own rows
// (lots, party ledger, cash movements) and, in the same write transaction, balanced pairs
// through post_gl, so the whole ledger can be deleted and posted again from the documents
// and a live posting always equals what such a rebuild produces.
//
// Every function here that takes a connection runs inside the caller's write transaction
// ("BEGIN IMMEDIATE", or a savepoint within one) and never commits. Calling one that writes
// or numbers outside a transaction is a bug (std::logic_error): numbering would race and a
// pair could be half written. Thread-safety: a connection belongs to one thread; concurrent writers
// on other connections are serialised by the database write lock.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storage/db.h"
#include "util/money.h"

namespace qm::money {

// The documents that may own ledger rows (`gl_entry.source_table`).
std::span<const std::string_view> gl_sources();
// The document tables numbered by next_doc_no.
std::span<const std::string_view> numbered_tables();

// Writes one debit row and one credit row of `amount` (base currency) dated `dated_at`,
// owned by (`source_table`, `source_id`); see the definition for the invariant. Returns
// false, writing nothing, when |amount| < 1e-9. Programmer errors (std::invalid_argument):
// an account code not in `coa`, a source not in gl_sources(), an amount that is negative,
// NaN or infinite, one whose secondary-currency value overflows, and a date that is not
// "YYYY-MM-DD" (a stored date with a time part is accepted and posted on its day).
bool post_gl(storage::Db& c, std::string_view dated_at, std::string_view source_table,
             int64_t source_id, std::string_view debit_coa, std::string_view credit_coa,
             double amount, std::string_view memo = "");

// post_gl for a document that froze its own secondary amount (a capital injection keeps
// the secondary value credited to its partners, so a rate edited later cannot part the
// ledger from the shareholders' capital): the pair carries `secondary` in the secondary
// columns instead of amount / rate. The same checks as post_gl; `secondary` must be a
// finite number, not negative (std::invalid_argument).
bool post_gl_frozen(storage::Db& c, std::string_view dated_at, std::string_view source_table,
                    int64_t source_id, std::string_view debit_coa, std::string_view credit_coa,
                    double amount, double secondary, std::string_view memo = "");

// One posting day of a document whose pairs share a date: the day checked and the rate in
// force on it read once, and the chart codes already found, so a sale's five or six pairs
// do not each re-read the currency settings, the rate and the chart. Built by gl_day only;
// good for the transaction it was built in (a rate or account added later is not seen).
class GlDay {
  public:
    const std::string& date() const { return date_; }
    double rate() const { return rate_; }

  private:
    friend GlDay gl_day(storage::Db& c, std::string_view dated_at);
    friend bool post_gl(storage::Db&, GlDay&, std::string_view, int64_t, std::string_view,
                        std::string_view, double, std::string_view);
    friend bool post_gl_frozen(storage::Db&, std::string_view, std::string_view, int64_t,
                               std::string_view, std::string_view, double, double,
                               std::string_view);
    std::string date_;
    double rate_ = 1.0;
    std::vector<std::string> known_codes_;
};

// The posting day of `dated_at` (std::invalid_argument when it is not a date).
GlDay gl_day(storage::Db& c, std::string_view dated_at);

// post_gl on a day read once; the same checks and the same rows as the form by date.
bool post_gl(storage::Db& c, GlDay& day, std::string_view source_table, int64_t source_id,
             std::string_view debit_coa, std::string_view credit_coa, double amount,
             std::string_view memo = "");

// The ledger account of a money account kind: chart::kCash for "cash", chart::kBank for
// "bank" and "card", chart::kCash for anything else (a missing account row included).
std::string account_coa(std::string_view kind);

// Deletes every ledger row of one document (void, replacement, replay); returns the number
// of rows deleted. An unknown source is a bug (std::invalid_argument).
int64_t clear_gl_for(storage::Db& c, std::string_view source_table, int64_t source_id);

// The next free number PREFIX-YYYYMMDD-NNNN of `table` for `doc_date`. The period lock is
// checked first (422 for a closed date, 400 for a malformed one); the date must then be
// exactly "YYYY-MM-DD" (400). The sequence follows the highest number of that prefix and
// day (the longest, then the last in text order), and steps past numbers that already
// exist, so gaps below the highest number are never refilled; past 9999 it simply has five
// digits. Constant time with ensure_doc_number_indexes, however many the day holds. A number taken
// by a transaction that rolls back is free again. A table outside numbered_tables() or an
// empty prefix is a bug (std::invalid_argument). The caller must hold "BEGIN IMMEDIATE"
// from numbering until the document row is inserted, so two tills never take one number.
std::string next_doc_no(storage::Db& c, std::string_view table, std::string_view prefix,
                        std::string_view doc_date);

// The (length, doc_no) index of every numbered table that exists but journal_entry (a
// self-heal step, idempotent): what next_doc_no seeks the day's highest number through.
void ensure_doc_number_indexes(storage::Db& c);

// Posts on behalf of another document in that document's store: sets the store that
// current_store() answers (and so the `store_id` the insert triggers give new rows) for
// the scope, and restores the previous value when the scope ends, by an exception too.
// An empty store means company level: the first active store.
class StoreScope {
  public:
    StoreScope(storage::Db& c, std::optional<int64_t> store);
    ~StoreScope();
    StoreScope(const StoreScope&) = delete;
    StoreScope& operator=(const StoreScope&) = delete;

  private:
    storage::Db& c_;
    std::optional<int64_t> saved_;
};

}  // namespace qm::money
