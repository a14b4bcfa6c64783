// The storefront module as the application sees it: the menu catalogue for the till and
// Menu Studio, and its fields on the company settings form.
#pragma once

#include "app/module.h"

namespace qm::storefront {

app::Module module();

// The storefront's fields on the company settings form (company_block.cpp).
const app::CompanySettingsBlock& company_settings_block();

}  // namespace qm::storefront
