// A provisioned shop for the payment suites: the cash and bank accounts, the administrator,
// parties made straight on the party ledger (an opening balance with its pairs), and the
// money documents and ledger figures the suites assert with. The books are checked after
// every test.
#pragma once

#include <cstdint>
#include <string>

#include "money/payments.h"
#include "money/payroll.h"
#include "shop.h"

namespace qm::test {

struct PaymentsTest : ShopTest {
    int64_t wh = id_of("warehouse", "MAIN"), cash = id_of("account", "CASH"),
            bank = id_of("account", "BANK"), user = admin_id();

    void TearDown() override;
    int64_t admin_id();
    // A party of type C, S or B; a non-zero opening balance dated 2026-03-01 is a debit for
    // a customer-type party and a credit for a supplier (the sign is ignored), posted
    // against suspense as the party pages post it.
    int64_t party(const std::string& name, const std::string& type, double opening = 0);
    // Puts money into an account (an adjustment dated 2026-03-01).
    void fund(int64_t account, double amount);
    // A "bill" payment in its own transaction, from cash unless another account is named.
    money::CreatedPayment pay(const std::string& dir, int64_t party_id, double amount,
                              const std::string& date, int64_t account = 0);
    // An employee (code generated) and the payroll documents paid to one, from cash unless
    // another account is named, each in its own transaction.
    int64_t employee(const std::string& name, double monthly_salary = 0);
    money::PayrollDoc advance(int64_t employee_id, double amount, const std::string& date,
                              int64_t account = 0);
    money::PayrollDoc salary(int64_t employee_id, double amount, double settle,
                             const std::string& date, int64_t account = 0);
    money::PayrollDoc bonus(int64_t employee_id, double amount, const std::string& date,
                            int64_t account = 0);
    // An expense on `coa` from cash, in its own transaction.
    money::PayrollDoc expense(const std::string& coa, double amount, const std::string& date,
                              const std::string& notes = "");
    // The document's pairs as "debit>credit|amount|" lines in posting order.
    std::string pairs(const std::string& source, int64_t id);
    // debit − credit of one account over the whole ledger.
    double gl(std::string_view coa);
};

}  // namespace qm::test
