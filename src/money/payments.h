// Payments: numbered money documents between the shop and someone else. This file owns
// customer receipts and supplier payments (kind "bill"), their posting rule, the register,
// the detail and voucher with the matching of a payment against the party's open
// documents, and the one void every payment kind shares.
//
// What a posted "bill" payment keeps true: one movement of its account (in or out) of its
// amount, one party-ledger row (a receipt credits the party, a payment out debits it),
// and pairs that move the account's ledger account by the amount: a receipt settles the
// customer side of the party's balance just before it (1200) and the rest is the
// customer's advance (2100); a payment out always debits 2000, so paying a supplier beyond
// what is owed leaves a prepayment on the supplier side (2000 below zero for that party),
// as an overpaid purchase does. A voided payment keeps its number and row and leaves no
// movement, party row or pair.
//
// Functions ending in `_in_tx` run inside the caller's write transaction; `_tx` own theirs.
// Refusals are qm::HttpError. Thread-safety: plain functions over the given connection.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/module.h"
#include "storage/db.h"

namespace qm::money {

struct NewPayment {
    std::string direction;  // "in" (receipt from a customer) or "out" (payment to a supplier)
    int64_t party_id = 0;
    int64_t account_id = 0;
    double amount_tmt = 0;
    std::string method = "cash";  // cash, bank, card or credit
    std::string doc_date;         // blank: the shop's today
    std::string ref, notes;
};

// A typed payment method: trimmed, blank meaning "cash"; 400 "method must be cash, bank,
// card or credit" for anything else (the database refuses other values).
std::string payment_method(std::string_view raw);

struct CreatedPayment {
    int64_t id = 0;
    std::string doc_no;
};

// Saves a customer receipt or supplier payment ("PAY" number) in its own write transaction.
// Refusals (400 unless said; nothing is written on any): "direction must be in or out",
// "Amount must be positive" (not a finite number above 0), "Amount is too large" (above
// 1e12), a date that is not "YYYY-MM-DD", "Party not found", "Account not found", "Cannot
// use a deactivated account", "method must be cash, bank, card or credit", the overdraft
// refusal of a payment out, and 422 for a closed period.
CreatedPayment save_payment_tx(storage::Db& c, const NewPayment& in,
                               std::optional<int64_t> user_id);

// Posts one "bill" payment's pairs from its stored row (the caller cleared the old ones).
void replay_payment_bill_gl(storage::Db& c, int64_t payment_id);
// The party replay's step for "bill" payments, which the module hands in.
app::ReplayStep payment_replay_step();

struct PaymentRow {
    int64_t id = 0;
    std::string doc_no, direction, kind, doc_date, method, status;
    std::optional<int64_t> party_id, employee_id, account_id, user_id;
    std::optional<std::string> shareholder_code, ref, notes;
    double amount_tmt = 0, settled_advance_tmt = 0;
};
std::optional<PaymentRow> find_payment(storage::Db& c, int64_t id);

// Voids a payment of any kind in the caller's transaction and returns its row as it was:
// its movements, party rows and pairs go, the row stays "reversed". Refusals: 404 "Payment
// not found"; 400 "<number> is already voided."; 400 for an employee advance already
// (partly) settled by salary runs beyond the employee's other advances; 422 for a closed
// period. The party's later documents are re-derived; audit row `action` with notes
// "<kind> <number> <amount>".
PaymentRow delete_payment_in_tx(storage::Db& c, int64_t payment_id, std::optional<int64_t> user_id,
                                std::string_view action = "delete");
// The delete route's rules around the void, in one write transaction: 403 "Only admin can
// delete dividend payments" for a non-admin, then the void. Returns the row as it was.
PaymentRow delete_payment_tx(storage::Db& c, int64_t payment_id, std::optional<int64_t> user_id,
                             bool is_admin);

// ---- pages -----------------------------------------------------------------------------------

struct PaymentFilter {
    std::string q;                // part of the number, party name, notes or reference, any case
    std::string direction;        // "in", "out", or anything else for both
    std::string start, end;       // "YYYY-MM-DD" bounds or blank (400 otherwise)
    std::string sort = "newest";  // or "oldest"
};
struct PaymentListRow {
    int64_t id = 0;
    std::string doc_no, doc_date, direction, method, status, party_name, party_code, account_name;
    double amount_tmt = 0;
};
// The "bill" payments that pass the filter, any status, newest first by id (oldest first
// for the sort "oldest"): one page of at most `limit` (-1: all) after skipping `offset`,
// read in the key's order.
std::vector<PaymentListRow> list_payments(storage::Db& c, const PaymentFilter& f,
                                          int64_t limit = -1, int64_t offset = 0);
int64_t count_payments(storage::Db& c, const PaymentFilter& f);

// One document of the party the payment settled, oldest first.
struct CoveredDoc {
    std::string kind;  // the ledger row's source
    int64_t src_id = 0;
    std::string doc_no, doc_date, notes;
    double outstanding = 0;  // open before this payment
    double applied = 0;
};
// The party's open documents this payment covers (kind "bill" with a party only): the
// payment's side of the party's ledger before it, earlier credits consuming the charges
// oldest first, then this payment's amount applied to what is still open, oldest first.
std::vector<CoveredDoc> covered_docs(storage::Db& c, int64_t payment_id);

}  // namespace qm::money
