// The chart of accounts: the one table of ledger accounts (code, names, type, parent) and a
// named constant for every code, so no other file writes an account code as a literal.
//
// The table lives in storage/ because provisioning and the migrations seed it and the
// translations of the frame name its accounts, and neither may reach up into a module;
// money/chart.h re-exports it under qm::money::chart for the modules that post.
#pragma once

#include <initializer_list>
#include <span>
#include <string_view>

namespace qm::storage {
class Db;
}

namespace qm::storage::chart {

// Assets.
inline constexpr std::string_view kCash = "1000";
inline constexpr std::string_view kBank = "1100";
inline constexpr std::string_view kReceivable = "1200";
inline constexpr std::string_view kEmployeeAdvances = "1250";
inline constexpr std::string_view kInventory = "1300";
// Liabilities.
inline constexpr std::string_view kPayable = "2000";
inline constexpr std::string_view kCustomerAdvances = "2100";
inline constexpr std::string_view kTipsPayable = "2200";
inline constexpr std::string_view kConsumedNotPurchased = "2300";
// Equity.
inline constexpr std::string_view kCapital = "3000";
inline constexpr std::string_view kRetainedEarnings = "3100";
inline constexpr std::string_view kPriorPeriodAdjustment = "3300";
inline constexpr std::string_view kSuspense = "9999";  // opening balances, migration gaps
// Income.
inline constexpr std::string_view kSalesRevenue = "4000";
inline constexpr std::string_view kServiceRevenue = "4500";
inline constexpr std::string_view kFxGainLoss = "7000";
// Expenses.
inline constexpr std::string_view kCostOfGoodsSold = "5000";
inline constexpr std::string_view kInventoryAdjustment = "5100";
inline constexpr std::string_view kDirectCost = "5200";
inline constexpr std::string_view kOperatingExpenses = "6000";
inline constexpr std::string_view kSalaries = "6100";
inline constexpr std::string_view kBonuses = "6150";
inline constexpr std::string_view kRent = "6200";
inline constexpr std::string_view kUtilities = "6300";
inline constexpr std::string_view kTransport = "6400";
inline constexpr std::string_view kServicesPurchased = "6500";
inline constexpr std::string_view kOfficeSupplies = "6600";
inline constexpr std::string_view kMarketing = "6700";
inline constexpr std::string_view kBankFees = "6800";
inline constexpr std::string_view kOtherExpenses = "6900";

struct Account {
    std::string_view code;
    std::string_view name;    // stored in `coa.name`, and the English label
    std::string_view type;    // "Asset", "Liability", "Equity", "Income" or "Expense"
    std::string_view parent;  // empty: a top-level account
    // Labels in Turkmen and Russian; empty when the account has none, and then pages show
    // the stored name.
    std::string_view name_tk;
    std::string_view name_ru;
};

// Every account, parents before their children.
std::span<const Account> accounts();
// The account of `code`, or nullptr when the chart has none.
const Account* find(std::string_view code);

// Inserts the accounts of `codes` that the `coa` table lacks, with the chart's names, types
// and parents. Looks before it writes, so a database that has them all sees no write. A
// code the chart lacks is a bug (std::invalid_argument).
void ensure_accounts(Db& c, std::initializer_list<std::string_view> codes);

}  // namespace qm::storage::chart
