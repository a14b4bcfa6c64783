// The trade module as the application sees it: customers, suppliers and purchases.
#pragma once

#include "app/module.h"

namespace qm::trade {

app::Module module();

}  // namespace qm::trade
