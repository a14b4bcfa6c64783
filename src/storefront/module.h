// The storefront module as the application sees it: the menu catalogue for the till and
// Menu Studio.
#pragma once

#include "app/module.h"

namespace qm::storefront {

app::Module module();

}  // namespace qm::storefront
