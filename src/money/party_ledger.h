// The party ledger: what each customer and supplier owes the shop, or is owed, as one row
// per balance-changing event with a running balance.
//
// The ledger is the authority on a party's balance. Each row's `balance_tmt` is the sum of
// debit − credit over the party's rows in (`dated_at`, `id`) order up to and including it:
// positive means the party owes the shop, negative that the shop owes the party (a payable,
// or a customer's advance). `customer_balance_tmt` carries the same running sum over the
// party's customer-side rows only (see customer_side_sql). Rows are only ever inserted and
// deleted by their documents, and every insert or delete is followed by a pass over the
// party's rows from the one that changed, so the chain never stays broken past the
// statement that broke it, and what a change costs does not grow with the party's history.
//
// Some postings depend on that chain: a sale on credit or a customer receipt splits its
// amount between receivable (1200) and customer advances (2100) by the party's balance
// just before the document. A row dated in the past therefore changes what every later
// document of the party should have posted, and the party replay re-derives those postings.
//
// Every function that writes runs inside the caller's write transaction and never commits;
// calling one outside a transaction is a bug (std::logic_error). Thread-safety: plain
// functions over the connection they are given.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/module.h"
#include "storage/db.h"

namespace qm::money {

// The documents that may own party-ledger rows.
std::span<const std::string_view> party_ledger_sources();

// Inserts one row for the party (balance fixed by the running-balance pass that follows)
// and returns its id. `dated_at` must be "YYYY-MM-DD" (400 otherwise); the party must exist
// (404 "Party not found"). Amounts may be negative (an overpaid purchase credits a
// negative amount) but must be finite; a source outside party_ledger_sources() or a
// non-finite amount is a bug (std::invalid_argument).
int64_t add_ledger_row_in_tx(storage::Db& c, int64_t party_id, std::string_view dated_at,
                             std::string_view source_table, int64_t source_id, double debit,
                             double credit, std::string_view notes);

// Deletes every row of one document, for whichever parties it touched, and repairs each of
// those parties' running balances from the earliest row removed. Returns, per party
// touched, where its chain changed: replay_party_gl_from(party, dated_at, first_id).
struct RemovedRows {
    int64_t party_id = 0;
    std::string dated_at;  // the earliest removed row's date and id
    int64_t first_id = 0;
};
std::vector<RemovedRows> remove_ledger_rows_in_tx(storage::Db& c, std::string_view source_table,
                                                  int64_t source_id);

// The party's balance just before the document: the running balance of the party's latest
// row strictly before the document's first row (an earlier date, or the same date and a
// lower id); 0 when there is no such row, and 0 when the document has no row of this party
// (a fully paid sale writes none and so always sees 0).
double ledger_balance_before(storage::Db& c, int64_t party_id, std::string_view source_table,
                             int64_t source_id);

// A party that is both customer and supplier keeps two sides in one ledger: the customer
// side (sales, sales returns, receipts — payments "in" — and the opening balance of a
// customer-type party) and the supplier side (purchases, payments "out", the opening
// balance of a supplier). Receivable (1200) and customer advances (2100) follow the
// customer side, payables (2000) the supplier side, so the rules that split an amount
// between receivable and advance read the customer side only: a supplier's unpaid bill
// never looks like a customer's advance.
//
// The customer side of the party's balance just before the document (its first row of the
// party, in (`dated_at`, `id`) order); 0 when the document has no row of the party.
double customer_balance_before(storage::Db& c, int64_t party_id, std::string_view source_table,
                               int64_t source_id);
// The customer side of the party's balance now (0 without rows).
double customer_balance(storage::Db& c, int64_t party_id);
// Whether a "bill" payment of `direction` to or from the party is on its customer side: all
// of a customer's (type C), none of a supplier's (type S), a receipt of a party that is
// both (B).
bool payment_on_customer_side(storage::Db& c, int64_t party_id, std::string_view direction);
// The SQL truth value "ledger row `alias` is on the customer side" (for queries that sum
// one side; `alias` names the `ledger` row in the query).
std::string customer_side_sql(std::string_view alias);

// The replay steps of the documents whose pairs read the party's balance: sales and
// sales returns (trade), receipts (payments, this module). The composition root installs
// the steps every module hands in, once, before the first request; a document of a source
// without a step is left as it is by the replay.
using ReplaySteps = std::vector<app::ReplayStep>;
void install_replay_steps(ReplaySteps steps);
const ReplaySteps& installed_replay_steps();

// Posts the pairs of one opening-balance row (party-ledger row `ledger_row_id`, source
// "open_bal"), keyed ("open_bal", row id), at company level. A supplier's row goes to
// payables whole: a credit as DR suspense / CR payable "Opening AP", a debit as DR payable /
// CR suspense "Opening prepayment". A customer-type party's row (C or B) is split by the
// customer side of its balance just before the row, like a credit sale or a receipt: a
// debit first uses up an advance (DR 2100 "Opening advance applied") and books the rest as
// receivable (DR 1200 "Opening AR"), both against suspense; a credit first settles what is
// owed (CR 1200 "Opening credit to AR") and books the rest as an advance (CR 2100 "Opening
// advance"). The caller clears the row's old pairs first. A row id that is not an opening
// row is a bug (std::invalid_argument).
void post_opening_balance_gl(storage::Db& c, int64_t ledger_row_id);

// Re-derives the postings that read the party's balance, after a row at (`from_date`,
// `from_id`) in chain order was added or removed and the running balance repaired
// (`from_date` a stored document date, "YYYY-MM-DD" with an optional time part; `from_id`
// 0 for the whole day). The party's documents with a row from that point on whose source
// is "sale", "payment" or "sales_return", and its opening-balance rows there (each row one
// document, by its row id), are taken in order of their earliest row (date, then id). Each
// opening row is posted again by post_opening_balance_gl; each sale and return still posted
// and each payment still posted of kind "bill" has its pairs cleared and posted again by
// its step, with the acting store set to the document's own store and restored
// afterwards, also on failure. Documents of a source without a step are left as they are.
// A malformed date is a bug (std::invalid_argument). Without `steps`, the installed ones.
void replay_party_gl_from(storage::Db& c, int64_t party_id, std::string_view from_date);
void replay_party_gl_from(storage::Db& c, int64_t party_id, std::string_view from_date,
                          const ReplaySteps& steps);
void replay_party_gl_from(storage::Db& c, int64_t party_id, std::string_view from_date,
                          int64_t from_id);
void replay_party_gl_from(storage::Db& c, int64_t party_id, std::string_view from_date,
                          int64_t from_id, const ReplaySteps& steps);
// The same from a row just added (add_ledger_row_in_tx's id): what lies before it stays.
void replay_party_gl_from_row(storage::Db& c, int64_t ledger_row_id);
// The whole party: both running figures of every row, then every document re-posted, as
// a rebuild from nothing gives them. What the incremental passes must always agree with.
void replay_party_gl_full(storage::Db& c, int64_t party_id);
// Both running figures of every row of the party, from its first row.
void repair_party_chain(storage::Db& c, int64_t party_id);
// The schema step of the customer side's running figure (`customer_balance_tmt`, what the
// rules that split by the customer side read): added to an older file and filled for
// every party.
void ensure_customer_balances(storage::Db& c);

struct LedgerRow {
    int64_t id = 0;
    std::string dated_at;
    std::string source_table;
    int64_t source_id = 0;
    double debit_tmt = 0, credit_tmt = 0, balance_tmt = 0;
    std::string notes;
};

// The party's newest `limit` rows, newest first by (`dated_at`, `id`).
std::vector<LedgerRow> newest_ledger_rows(storage::Db& c, int64_t party_id, int limit);

// The party's current balance (the balance view: the sum over its rows; 0 without rows).
double party_balance(storage::Db& c, int64_t party_id);

}  // namespace qm::money
