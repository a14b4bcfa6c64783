/*
 * Sorts account codes into control accounts and money accounts and tells whether a code belongs to
 * either group. The returned spans view static arrays, so they stay valid for the whole run, and
 * the yes-or-no checks search those same arrays.
 */
#include "money/chart.h"

#include <algorithm>

namespace qm::money::chart {

namespace {

constexpr std::string_view kControl[] = {kReceivable, kEmployeeAdvances, kInventory,
                                         kPayable,    kCustomerAdvances, kConsumedNotPurchased,
                                         kCapital,    kCostOfGoodsSold,  kInventoryAdjustment,
                                         kDirectCost};
constexpr std::string_view kMoney[] = {kCash, kBank};

// Compares whole codes, so a prefix of a listed code does not match.
bool in(std::span<const std::string_view> list, std::string_view code) {
    return std::find(list.begin(), list.end(), code) != list.end();
}

}  // namespace

std::span<const std::string_view> control_accounts() {
    return kControl;
}

std::span<const std::string_view> money_accounts() {
    return kMoney;
}

bool is_control_account(std::string_view code) {
    return in(kControl, code);
}

bool is_money_account(std::string_view code) {
    return in(kMoney, code);
}

}  // namespace qm::money::chart
