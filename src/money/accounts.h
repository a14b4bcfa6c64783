// Money accounts and cash movements: where the shop's money physically sits (the till
// drawer, a bank account, a card settlement account) and every movement in or out of it.
//
// A money account's balance is the sum of its movements, one movement per money event,
// written by the document that caused it in the document's own write transaction. The sum
// is also kept as a running figure on the account row (`account.balance_tmt`), moved by
// triggers on every insert, delete and change of a movement, so the till and the pickers
// read one row instead of a year of movements; the books check compares the two. The ledger
// accounts 1000 (kind "cash") and 1100 (kinds "bank" and "card") mirror those movements through the
// documents' postings, so the cash accounts together equal 1000 and the bank and card accounts
// together equal 1100.
//
// Writers run inside the caller's write transaction (a storage::WriteTx, "BEGIN
// IMMEDIATE") and write their audit rows there; the overdraft test reads the balance in that
// same transaction, so two payments cannot both spend the last money. Refusals are
// qm::HttpError with the text the user sees; programmer errors are std::invalid_argument
// or std::logic_error. Thread-safety: plain functions over the connection they are given.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storage/db.h"

namespace qm::money {

// The largest amount a money form accepts: far beyond any real payment, and small enough
// that sums of many of them stay exact to the cent in a double.
inline constexpr double kMaxAmount = 1e12;

// A typed amount: blank gives `blank_value`; otherwise a finite decimal number of at most
// kMaxAmount in magnitude, else 400 "<field> must be a number" / "<field> is too large".
double parse_amount_field(std::string_view field, std::string_view raw, double blank_value = 0);

// The money-account kinds and the check of a typed one: 400 "kind must be cash, bank or
// card" for anything else (an unknown kind would post silently to the cash account).
std::span<const std::string_view> account_kinds();

// The documents a new cash movement may belong to. The legacy "adjustment" movements of
// older databases are read by the ledger rebuild but never written: a manual adjustment
// is a journal entry now.
std::span<const std::string_view> cash_move_sources();

// Sum of "in" minus sum of "out" over every movement of the account, whatever its date;
// 0 without movements or without the account. Read from the running figure.
double account_balance(storage::Db& c, int64_t account_id);

// The running balance of every account and the triggers that keep it (a self-heal step,
// idempotent): when the column or a trigger is missing, both are made and every balance is
// summed afresh from the movements, in one write transaction.
void ensure_running_balances(storage::Db& c);

// Refuses, with 400, paying `amount` from the account when that would take its balance
// below −0.01: "Cannot pay 1,234.50 TMT from Cash (CASH) — current balance is only 70.00
// TMT. Receive money first or pick another account." (the label is "#" and the id when the
// account row is missing). The balance counts every movement regardless of date, so a
// backdated payment is judged against today's money. Money coming in is never limited.
void ensure_can_pay(storage::Db& c, int64_t account_id, double amount);

// Writes one movement and returns its id. Refusals: 400 "amount must be positive" for an
// amount that is not a finite number above 0, 400 "amount is too large" above kMaxAmount,
// 404 "Account not found", 400 for a date that is not "YYYY-MM-DD". A direction other than
// "in"/"out" or a source outside cash_move_sources() is a bug (std::invalid_argument). The
// overdraft rule is the caller's: a document calls ensure_can_pay first where it applies.
int64_t cash_move_in_tx(storage::Db& c, int64_t account_id, std::string_view direction,
                        double amount, std::string_view source_table, int64_t source_id,
                        std::string_view dated_at, std::string_view notes);

// The pair of a movement whose other side is suspense (9999), keyed by the movement, at
// company level: an opening cash balance of an import (source "open_bal", posted as
// "open_bal_cash", memo the notes or "Opening cash") and an adjustment of an older file
// (source "adjustment", memo the notes or "Cash adjustment"). Money in debits the ledger
// account of the movement's money account (1000 when the account is gone) and credits
// suspense; money out the reverse. The caller cleared the movement's old pair. A movement
// of another source is a bug (std::invalid_argument).
void post_opening_cash_gl(storage::Db& c, int64_t cash_move_id);
void post_legacy_adjustment_gl(storage::Db& c, int64_t cash_move_id);

struct AccountRow {
    int64_t id = 0;
    std::string code, name, kind, currency;
    bool active = true;
    double balance_tmt = 0;
};

// Active accounts with their balances, by kind then code: the picker of the purchase,
// payment, expense, employee, shareholder and till pages.
std::vector<AccountRow> accounts_for_picker(storage::Db& c);
// Every account, inactive ones too, by kind then code.
std::vector<AccountRow> list_accounts(storage::Db& c);
std::optional<AccountRow> find_account(storage::Db& c, int64_t account_id);

struct AccountInput {
    std::optional<int64_t> id;  // none: a new account
    std::string code, name;     // trimmed; both required
    std::string kind = "cash";  // cash, bank or card
    std::string currency;       // a label only; blank gives the base currency code
    bool active = true;
};

// Creates or updates an account (all five fields) and writes the audit row
// ("account_save", notes = code); returns its id. Refusals: 400 "Code and name are
// required", 400 for a bad kind, 404 "Account not found" for a missing id, 400 "Code
// already exists: " and the code. A kind change moves future postings only.
int64_t save_account_in_tx(storage::Db& c, std::optional<int64_t> user_id, const AccountInput& in);

struct CoaChoice {
    std::string code, name;
};
// The accounts a manual adjustment is usually booked against: active income, expense and
// equity accounts that are neither control accounts nor 1000, 1100, 6100 or 6150, by code.
std::vector<CoaChoice> adjustment_contra_coas(storage::Db& c);

struct Adjustment {
    double amount_tmt = 0;   // rounded to the cent, as journal lines are
    std::string direction;   // "in" or "out"
    std::string reason;      // the memo; blank gives "Manual <direction> adjustment"
    std::string dated_at;    // trimmed; blank is the shop's today
    std::string contra_coa;  // trimmed; blank is chart::kSuspense
};
struct AdjustmentResult {
    int64_t journal_id = 0;
    std::string doc_no;
};

// A manual correction of an account's balance, booked as a two-line journal entry
// ("JE" number): "in" debits the account's ledger account and credits the contra, "out"
// the reverse; with its journal lines, one movement (source "journal"), one ledger pair
// posted at company level, and the audit row ("journal"). Refusals, before anything is
// kept: 400 "amount must be positive" (not above 0 at the cent, or not finite), 400
// "amount is too large", 400 "direction must be in or out", 404 "Account not found", 400
// for a malformed date, 422 for a closed period, 422 for a contra that is a control
// account, a money account (1000/1100), or not an active account of the chart, and the
// overdraft refusal for an "out" the account cannot fund.
AdjustmentResult adjust_account_in_tx(storage::Db& c, std::optional<int64_t> user_id,
                                      int64_t account_id, const Adjustment& in);

struct CashMoveRow {
    int64_t id = 0;
    int64_t account_id = 0;
    std::string account_name, direction;
    double amount_tmt = 0;
    std::string source_table;
    int64_t source_id = 0;
    std::string dated_at, notes;
};
struct CashFilter {
    std::string q;                      // substring of account name, source or notes, any case
    std::optional<int64_t> account_id;  // none: every account
    std::string direction;              // "in", "out", or anything else for both
    std::string start, end;             // "YYYY-MM-DD" bounds of date(dated_at), or blank
};
// The movements that pass the filter, newest by id first: `limit` of them after the first
// `offset`. A start or end that is not blank and not "YYYY-MM-DD" is refused with 400.
std::vector<CashMoveRow> list_cash_moves(storage::Db& c, const CashFilter& f, int64_t limit = 500,
                                         int64_t offset = 0);
// How many movements pass the filter, counting no further than `at_most` (refusing
// malformed dates as list_cash_moves does).
int64_t count_cash_moves(storage::Db& c, const CashFilter& f, int64_t at_most = INT64_MAX);

}  // namespace qm::money
