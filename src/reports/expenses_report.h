// Where the money went: the period's expense, salary, advance and bonus payments rolled up
// by ledger account with their detail, and the supplier bills booked straight to an expense
// account (accrued: owed or paid through the purchase, not through a payment).
//
// Thread-safety: plain functions over the connection they are given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/db.h"

namespace qm::reports {

struct ExpenseAccount {
    std::string code, name;
    int64_t count = 0;
    double total = 0;
};
struct ExpenseLine {
    int64_t id = 0;  // the payment's, or the purchase's for kind "accrued"
    std::string doc_no, doc_date, kind, notes, coa_code, coa_name, money_account, party, employee;
    double amount = 0;
};
struct Expenses {
    std::vector<ExpenseAccount> by_cat;  // largest total first
    std::vector<ExpenseLine> lines;      // newest date first, then highest id
    double total = 0;                    // the sum of the roll-up
};

// `start` and `end` are "YYYY-MM-DD" (checked by the caller), both days included.
Expenses expenses_query(storage::Db& c, std::string_view start, std::string_view end);

}  // namespace qm::reports
