// Money formatting and comparison: the one place that knows how amounts are shown.
#pragma once

#include <string>
#include <string_view>

namespace qm::util {

// 1234.5 -> "1,234.50"; -1234 -> "-1,234.00"; rounding half away from zero at the cent,
// as the stored binary value gives it.
std::string fmt_money(double value);
// The template filter: empty text gives "0.00", a number is formatted, anything else is
// returned unchanged.
std::string fmt_money_text(std::string_view value);

// The amount rounded to the cent, half away from zero, as journal lines store it.
double round_cents(double value);
// Two decimals without grouping, for messages and audit notes: 1234.5 -> "1234.50".
std::string two_decimals(double value);

// The tolerances of the business rules, each named for what it decides. Amounts are doubles,
// so every comparison that decides a rule allows for the float noise of sums and products.
//
// Quantities (stock levels, draws, what is left of a need): below this is nothing.
inline constexpr double kQtyTolerance = 1e-9;
// Posting amounts and stored prices: a pair below this writes nothing; a price that moved by
// less has not changed.
inline constexpr double kPostingTolerance = 1e-9;
// Document amounts (an unpaid part, a refund, a split, the two sides of a pair): below
// this a part is nothing, and two sides this close agree.
inline constexpr double kDocTolerance = 1e-6;
// An amount too small to keep as a party's balance of its own (an opening balance, an open
// bill a payment is matched to): a tenth of a cent.
inline constexpr double kNegligibleAmount = 0.001;
// Tender and journal line totals against the document's total, both taken to the cent:
// half a cent, what rounding the parts can leave.
inline constexpr double kTenderTolerance = 0.005;
// The books check's reconciliations (lots against inventory, money accounts against cash
// and bank, party ledgers against their control accounts).
inline constexpr double kReconcileTolerance = 0.005;
// An amount below half a cent prints as 0.00: a receipt leaves such a line out.
inline constexpr double kShownAsZero = 0.005;
// Money comparisons a person would make (overdraft, paid against total): a cent.
inline constexpr double kMoneyTolerance = 0.01;

}  // namespace qm::util
