// The owners' side of the books: shareholders and their ownership split, capital
// injections and their reversal, and dividends.
//
// What the equity documents keep true:
// - A capital injection is its own cash movement (source "capital", source id 0): money in
//   on one account, one pair DR the account's ledger account / CR 3000 owned by the
//   movement, and one `capital_split` row per shareholder with that partner's part in both
//   currencies. The parts add up to the movement in the base currency and to the pair's
//   secondary amount, and each part was added to the partner's `capital_invested` (kept in
//   the secondary currency). The pair carries the parts' secondary total itself, not
//   amount / today's rate, so a rate edited later never parts 3000 from the partners'
//   capital: 3000's secondary credit balance is the sum of `capital_invested` (with the
//   opening capital a ledger rebuild brings in).
// - A reversal undoes exactly the recorded parts, whatever the shares are now, and deletes
//   the movement, its split and its pair (so a rebuild cannot bring the injection back).
// - A dividend is a payment of kind "dividend" ("DIV" number): money out of one account to
//   one shareholder, one movement, one pair DR 3100 / CR the account's ledger account.
//   Its void is the payments' void (admin only).
// - Changing the ownership split posts nothing; a partner who holds capital stays.
//
// Functions ending in `_tx` own their write transaction (a database refusal becomes a 400
// with its text), their `_in_tx` forms run in the caller's; each writes its audit row.
// Refusals are qm::HttpError with the text the person sees, and a refused `_tx` leaves
// nothing written. Thread-safety: plain functions over the connection they are given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "money/payments.h"
#include "storage/db.h"

namespace qm::money {

struct ShareholderRow {
    std::string code, name, currency;
    double share_pct = 0;         // a fraction of ownership, 0 to 1
    double capital_invested = 0;  // in the secondary currency
};
// Every shareholder, largest share first (then by code).
std::vector<ShareholderRow> list_shareholders(storage::Db& c);

// ---- the ownership split ----------------------------------------------------------------

// The split form's three lists as typed, aligned by position.
struct SplitForm {
    std::vector<std::string> code, name, share_pct;
};
struct SplitEntry {
    std::string code, name;
    double fraction = 0;  // share_pct / 100
};
// The typed lists read strictly: codes trimmed, upper-cased and cut to 12 characters (a
// blank code skips its position), names trimmed and cut to 120 (blank: the code),
// percentages with "," read as "." (blank: 0). Refusals (400, bilingual): a percentage
// that is not a finite number, a negative one, a repeated code, no rows, and fractions that
// do not total 1 within 0.0001.
std::vector<SplitEntry> parse_split(const SplitForm& form);

// Replaces the split, in its own write transaction: shareholders missing from the list are
// removed, listed ones get their name and share, new codes come in with capital 0.
// Refused (400) when a removed partner still holds capital (|capital| > 0.005) or has
// dividends on file. Posts nothing; writes the audit row "shareholder_split".
void save_split_tx(storage::Db& c, std::optional<int64_t> user_id, const SplitForm& form);
void save_split_in_tx(storage::Db& c, std::optional<int64_t> user_id, const SplitForm& form);

// ---- capital injections ----------------------------------------------------------------

struct NewInjection {
    int64_t account_id = 0;
    double amount = 0;
    std::string currency = "USD";  // "USD": the secondary currency, "TMT": the base one
    std::string doc_date;          // blank: the shop's today
    std::string notes;
};
struct CreatedInjection {
    int64_t cash_move_id = 0;
    double amount_tmt = 0, amount_usd = 0, rate = 1;
};
// Records an injection split across every shareholder by share. Refusals: 400 "Amount
// must be positive", "Amount is too large", "Currency must be USD or TMT", a bad date,
// 422 for a closed period, 400 "No shareholders on file", "Shareholder share percentages
// are not set", "Account not found", "Cannot use a deactivated account".
CreatedInjection inject_capital_tx(storage::Db& c, std::optional<int64_t> user_id,
                                   const NewInjection& in);
CreatedInjection inject_capital_in_tx(storage::Db& c, std::optional<int64_t> user_id,
                                      const NewInjection& in);

// Posts one injection's pair from its stored movement and split (the caller cleared the
// old pair): DR the account's ledger account / CR 3000 of the movement's amount, its
// secondary amount the split's secondary total (amount / the day's rate for an injection
// recorded before splits were kept). A movement that is not a capital injection is a bug
// (std::invalid_argument).
void post_capital_injection_gl(storage::Db& c, int64_t cash_move_id);

// Reverses an injection: 404 "Maýa goýum tapylmady / capital injection not found." for a
// movement that is not (or no longer) one, the overdraft refusal when the account cannot
// pay the amount back, 422 for a closed period, 400 when no split was recorded. Each
// recorded part leaves its partner's capital. Returns the amount reversed.
double reverse_capital_tx(storage::Db& c, std::optional<int64_t> user_id, int64_t cash_move_id);
double reverse_capital_in_tx(storage::Db& c, std::optional<int64_t> user_id, int64_t cash_move_id);

// ---- dividends -------------------------------------------------------------------------

struct NewDividend {
    std::string shareholder_code;
    int64_t account_id = 0;
    double amount_tmt = 0;
    std::string doc_date;  // blank: the shop's today
    std::string method = "cash";
    std::string notes;  // blank: "Dividend " and the shareholder's name
};
// Pays a dividend ("DIV" number). Refusals: 400 "Amount must be positive", "Amount is too
// large", "method must be cash, bank, card or credit", a bad date, "Shareholder not
// found", "Account not found", "Cannot use a deactivated account", the overdraft refusal,
// and 422 for a closed period.
CreatedPayment pay_dividend_tx(storage::Db& c, std::optional<int64_t> user_id,
                               const NewDividend& in);
CreatedPayment pay_dividend_in_tx(storage::Db& c, std::optional<int64_t> user_id,
                                  const NewDividend& in);

// Posts one dividend's pair from its stored row (the caller cleared the old one): DR 3100
// / CR the account's ledger account, memo number + " dividend " + the shareholder's name
// (its code when the shareholder is gone). A voided dividend posts nothing; a payment of
// another kind is a bug (std::invalid_argument).
void replay_dividend_gl(storage::Db& c, int64_t payment_id);

}  // namespace qm::money
