// The data of the payment pages: the register, the form, the detail and the voucher.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/paging.h"
#include "money/payments.h"
#include "storage/db.h"

namespace qm::money {

// One page of the payment register passing `f`: `rows`, the filter as given and `pager`
// (its links carry the filter from `query`).
nlohmann::json payments_view(storage::Db& c, const PaymentFilter& f, const app::PageRequest& want,
                             const http::Form& query);
// 400 "direction must be in or out" for another direction.
nlohmann::json payment_new_view(storage::Db& c, const std::string& direction,
                                std::optional<int64_t> party_id);
// The page a payment of this kind is listed on, where its page leads back and its void
// returns: the register for bills, the expenses for expenses, salaries and bonuses, the
// employee's record for an advance, the shareholders for a dividend, else the movements.
std::string payment_home(std::string_view kind, std::optional<int64_t> employee_id);
// 404 "Payment not found". `pm.home` is payment_home of the payment.
nlohmann::json payment_detail_view(storage::Db& c, int64_t id);
// Also writes the audit row "receipt_voucher_view" (every view of a voucher is recorded).
nlohmann::json payment_voucher_view(storage::Db& c, int64_t id, bool auto_print,
                                    std::optional<int64_t> user_id);

}  // namespace qm::money
