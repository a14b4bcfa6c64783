// Who owes the shop, who the shop owes, and since when: the ageing of each party's open
// items, matched first in, first out against its payments.
//
// A party's open items are its charges not yet paid: walking its ledger rows in (date, id)
// order, an increase (a charge to a customer, a bill of a supplier) first uses up any credit
// carried from earlier payments and opens an item for the rest; a reduction pays the oldest
// open items off in turn, and what is left over is carried to the next charge (a payment
// before the invoice, a prepayment). Dropping that carried credit would age invoices that
// were in effect already paid.
//
// A party that is both customer and supplier keeps two sides in one ledger (see
// money::customer_side_sql): receivables age its customer side and payables its supplier
// side, so a supplier's unpaid bill never cancels a customer's invoice, and the party is
// counted once on each side, as the ledger accounts 1200 and 2000 count it. These figures are
// the per-party receivable and payable the balance sheet reads.
//
// Thread-safety: plain functions over the connection they are given.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "storage/db.h"

namespace qm::reports {

// Receivables ("AR") or payables (anything else, as the callers pass "AP").
enum class AgeKind { receivable, payable };
AgeKind age_kind(std::string_view kind);

// The four buckets by days between an open item's date and the as-of date: at most 30, at
// most 60, at most 90, more.
inline constexpr std::array<std::string_view, 4> kBuckets = {"0_30", "31_60", "61_90", "91_plus"};
int bucket_of(int64_t days);

struct OpenItem {
    std::string date;  // "YYYY-MM-DD"
    double amount = 0;
};

struct Ageing {
    std::array<double, 4> buckets{};  // in kBuckets order
    double total = 0;
    int64_t oldest_days = 0;  // the largest age among the open items, 0 without any
    // Credit carried past the last charge (a prepayment), not part of the total.
    double carried_credit = 0;
};

// The party's open items on `as_of` ("YYYY-MM-DD"; a malformed date is a bug of the caller,
// std::invalid_argument): the rows of its side dated on or before it, matched as above,
// oldest first, each above 1e-9.
std::vector<OpenItem> open_items(storage::Db& c, int64_t party_id, AgeKind kind,
                                 std::string_view as_of);
// The same for a customer's receivables.
std::vector<OpenItem> open_ar_items(storage::Db& c, int64_t party_id, std::string_view as_of);

// The party's buckets, their total and its oldest age on `as_of`.
Ageing aging_for_party(storage::Db& c, int64_t party_id, AgeKind kind, std::string_view as_of);

// Days from `from` to `to` (both "YYYY-MM-DD"), negative when `to` is earlier.
int64_t days_between(std::string_view from, std::string_view to);

// ---- the reports ---------------------------------------------------------------------

struct AgedRow {
    int64_t id = 0;
    std::string code, name, phone;
    Ageing ageing;
};

// Totals of a list: the buckets and the grand total.
struct AgedTotals {
    std::array<double, 4> buckets{};
    double total = 0;
};

// Active parties of the kind's types (C or B for receivables, S or B for payables) whose
// total is above 0.01 on `as_of`, largest total first (then by name).
std::vector<AgedRow> aged_report(storage::Db& c, AgeKind kind, std::string_view as_of);
AgedTotals aged_totals(const std::vector<AgedRow>& rows);

// Active customers (C or B) owing more than 0.01 on `as_of`: the longest overdue first,
// then the largest total.
std::vector<AgedRow> collections_report(storage::Db& c, std::string_view as_of);

}  // namespace qm::reports
