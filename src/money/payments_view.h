// The data of the payment pages: the register, the form, the detail and the voucher.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "money/payments.h"
#include "storage/db.h"

namespace qm::money {

nlohmann::json payments_view(storage::Db& c, const PaymentFilter& f);
// 400 "direction must be in or out" for another direction.
nlohmann::json payment_new_view(storage::Db& c, const std::string& direction,
                                std::optional<int64_t> party_id);
// 404 "Payment not found".
nlohmann::json payment_detail_view(storage::Db& c, int64_t id);
// Also writes the audit row "receipt_voucher_view" (every view of a voucher is recorded).
nlohmann::json payment_voucher_view(storage::Db& c, int64_t id, bool auto_print,
                                    std::optional<int64_t> user_id);

}  // namespace qm::money
