// The tender rules of a sale taken over the counter: how the tenders of a request are read
// and what they must add up to. The sale's JSON call and the till's check close both read and
// check their tenders here, so the same tenders get the same answer from either.
//
// The rules, in the order they are tested (nothing is written by any refusal):
//   1. At most kMaxTenders entries (400 {"code": "too_many_tenders", "max": ...}).
//   2. Each entry: a method of "cash", "card", "bank", "tip" or "credit" (400 "Unknown
//      payment method '<method>'"); a tip a number above 0 and at most 1e12 (400 "Tip amount
//      must be a positive number"); any other amount a finite number, not negative, at most
//      1e12 (400 {"code": "bad_tender"}: a negative tender on one account would hide a
//      surplus on another). A non-tip amount of 0 counts for nothing and is left out.
//   3. The walk-in customer never buys on credit (400 {"code": "credit_not_allowed"}).
//   4. The tenders other than tips, credit included, add up to the total within half a cent,
//      both taken to the cent (409 {"code": "payments_total_mismatch", "check_total",
//      "payments_total"}). Tips are on top. A named customer does not overpay here: an
//      advance is taken as a payment, not hidden in a sale.
//   5. Cash received, when given, is a number (400 "Cash received must be a number"), not
//      negative and at most 1e12 (400 "Cash received must be a positive number").
// The account of each tender (present, active, of a kind that fits the method) is the sale
// transaction's own test (create_sale_in_tx).
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <vector>

#include "storage/db.h"
#include "trade/sales.h"

namespace qm::trade {

// The most tenders one sale takes: a split among a table of friends, never a list.
inline constexpr size_t kMaxTenders = 20;

// The body's `payments` (absent or null: none) as tenders, read strictly: the list must be a
// list of objects with a text `method`, an `amount` that is a number (missing or blank reads
// as 0) and an integer `account_id` when given; anything else is {"code": "bad_tender"}.
std::vector<TenderInput> read_tenders(const nlohmann::json& body);
// The body's `cash_received`: none when absent, null or blank.
std::optional<double> read_cash_received(const nlohmann::json& body);

// The sale's total as its lines give it: Σ (qty × unit price − line discount) − discount.
double sale_total_of(const NewSale& sale);

// Checks the tenders of a sale of `total` to `customer_id` by the rules above and returns
// the tenders to post (zero amounts left out).
std::vector<TenderInput> checked_tenders(storage::Db& c, int64_t customer_id, double total,
                                         const std::vector<TenderInput>& tenders,
                                         std::optional<double> cash_received);

}  // namespace qm::trade
