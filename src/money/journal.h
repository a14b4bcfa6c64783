// Journal entries: the numbered document ("JE") behind every hand correction of the books —
// writing off a difference, paying tips out to staff, correcting a miscoding, and every
// manual money-account adjustment (accounts.h builds one through create_journal_tx).
//
// An entry may touch any active account of the chart except the control accounts
// (chart::control_accounts()), which move only through their own documents so that the
// subledgers reconcile with the ledger. A line on the cash or bank ledger account (1000,
// 1100) names the money account it moves and writes that account's movement, so money
// accounts and ledger move together. Its ledger pairs are a pure function of its stored
// lines (replay_journal_gl), so a rebuild posts exactly what the live entry posted.
//
// Every function here runs inside the caller's write transaction ("BEGIN IMMEDIATE") and
// never commits; a refusal (qm::HttpError with the text the user sees) leaves the caller to
// roll back, and nothing of the entry remains. Thread-safety: plain functions over the
// connection they are given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/db.h"

namespace qm::money {

// One line as typed: an account code, a debit or a credit, and on 1000 or 1100 the money
// account it moves (ignored on any other account).
struct JournalLineInput {
    std::string coa_code;
    double debit = 0, credit = 0;
    std::optional<int64_t> account_id;
};

struct JournalInput {
    std::string doc_date;  // "YYYY-MM-DD"; blank is the shop's today
    std::string memo;      // trimmed, cut to 200 characters; blank is stored as nothing
    std::vector<JournalLineInput> lines;
    std::optional<std::string> external_ref;
};

struct CreatedJournal {
    int64_t id = 0;
    std::string doc_no;
};

// The refusal of a line on a control account: "account <code> is a control/engine account —
// it moves only through its own documents (sales, purchases, payments, stock counts)".
std::string control_account_refusal(std::string_view code);

// Creates and posts an entry; see the definition for the phases. Refusals, in this order:
// 400 "document date must be YYYY-MM-DD"; per line 422 "line amounts must be numbers" (not
// finite), 422 "line amounts are too large", 422 "line amounts must be positive", 422 "a
// line must be debit OR credit, not both (<code>)", 422 "account <code> is a control/engine
// account — ...", 422 "unknown or inactive account: '<code>'", 422 "a <code> line must name
// the cash/bank account it moves (account_id)"; then 422 "a journal entry needs at least two
// lines", 422 "journal entry does not balance: debits <d> != credits <c>" for any difference
// in cents; 422 for a closed period; and the overdraft refusal of a credit line the money
// account cannot fund (written rows then roll back with the caller's transaction). Amounts
// are taken to the cent; a line below half a cent on both sides is dropped.
CreatedJournal create_journal_tx(storage::Db& c, std::optional<int64_t> user_id,
                                 const JournalInput& in);

// Posts one entry's pairs from its stored lines (the caller cleared the old ones), at
// company level whatever store the connection acts for. The live posting and the rebuild
// both call it. An entry that does not exist is a bug (std::invalid_argument).
void replay_journal_gl(storage::Db& c, int64_t entry_id);

// Voids an entry: its movements and pairs go, it becomes "reversed", its lines stay as
// history; audit row `action` ("void" by default) with the number. Refusals: 404 "Journal
// entry not found", 400 "<number> is already voided.", 422 for a closed period.
void delete_journal_in_tx(storage::Db& c, int64_t entry_id, std::optional<int64_t> user_id,
                          std::string_view action = "void");

// ---- pages -----------------------------------------------------------------------------------

struct JournalLineRow {
    int64_t id = 0;
    std::string coa_code, coa_name;
    std::optional<int64_t> account_id;
    std::string account_name;  // empty without a money account
    double debit_tmt = 0, credit_tmt = 0;
};
struct JournalRow {
    int64_t id = 0;
    std::string doc_no, doc_date, memo, status, created_at;
    std::optional<int64_t> user_id;
    std::vector<JournalLineRow> lines;  // in id order
};
// The newest `limit` entries by id, any status, each with its lines.
std::vector<JournalRow> list_journal(storage::Db& c, int limit = 200);

struct JournalCoa {
    std::string code, name;
    bool money = false;  // 1000 or 1100: a line on it names a money account
};
// The accounts a journal line may use on the page: active, not control accounts, and not
// salaries or bonuses (those go through payroll), by code.
std::vector<JournalCoa> journal_coas(storage::Db& c);

}  // namespace qm::money
