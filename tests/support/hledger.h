// The outside judge of the books: the general ledger written out as an hledger journal, and
// hledger's own reports read back, so a test can ask whether our trial balance, income
// statement and balance sheet are what an independent accounting tool computes from the
// same lines.
//
// The journal holds one transaction per document (source table and id, and date: a
// document's lines share one) with its lines as postings, debits positive and credits
// negative, and every account of the chart declared with its type (Asset, Liability,
// Equity, Revenue, Expense), so `hledger incomestatement` and `balancesheet` sort the
// accounts as the chart does. Amounts are written with ten decimals: a pair's two lines
// carry one amount, so each transaction balances exactly as written.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "storage/db.h"

namespace qm::test {

// Which amounts of the ledger lines: the base currency's or the secondary's frozen ones.
enum class JournalCurrency { base, secondary };

// The ledger's lines dated from `start` to `end` ("YYYY-MM-DD", both included) as an hledger
// journal in the commodity `commodity`.
std::string hledger_journal(storage::Db& c, const std::string& start, const std::string& end,
                            JournalCurrency which = JournalCurrency::base,
                            const std::string& commodity = "TMT");

// Runs hledger on the journal with `args` (say {"balance", "-O", "csv"}) and returns what it
// printed; fails the test (and returns "") when hledger cannot be run or refuses the journal.
std::string run_hledger(const std::string& journal, const std::vector<std::string>& args);

// The rows of hledger's CSV output whose first cell is an account code: code → amount (the
// commodity dropped). `args` ends with "-O", "csv" added here.
std::map<std::string, double> hledger_accounts(const std::string& journal,
                                               std::vector<std::string> args);

// One account's debits, credits and net per hledger (`balance` over positive and negative
// postings, and over all), for every account with lines.
struct JudgedAccount {
    double debit = 0, credit = 0, net = 0;
};
std::map<std::string, JudgedAccount> hledger_trial_balance(const std::string& journal);

}  // namespace qm::test
