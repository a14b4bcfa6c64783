// The customer receipt of one sale: lines with their modifier snapshots, tenders, the cash
// handed over and the change, the customer's balance, the shop's identity, and which
// correction (a void within the open till session, a refund after it) a manager may make.
// The same data serves the printable page and the JSON the till prints from.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "storage/db.h"

namespace qm::trade {

// 404 "Sale not found". `role` is the viewer's role (corrections are for admin and
// manager only); `lang` the viewer's language: menu items are named in it where the menu
// has a translation, by their own name otherwise. Each tender carries `method_key`, the
// translation key of its method, for the caller to name it.
nlohmann::json receipt_view(storage::Db& c, int64_t sale_id, std::string_view role,
                            std::string_view lang = {});

// The roll widths the receipt prints on, in millimetres; the company setting
// "receipt_paper" chooses one ("80" when unset or unknown).
inline constexpr std::string_view kReceiptPapers[] = {"80", "58"};

}  // namespace qm::trade
