// The trade module as the application sees it: customers, suppliers and purchases.
#pragma once

#include "app/module.h"

namespace qm::trade {

app::Module module();

// The receipts' fields on the company settings form: "receipt_paper" (80 or 58, the roll's
// width in millimetres; 400 "receipt_paper must be 80 or 58") and "receipt_auto_print".
const app::CompanySettingsBlock& receipt_settings_block();

}  // namespace qm::trade
