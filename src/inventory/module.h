// The inventory module as the application sees it: items, units and lots.
#pragma once

#include "app/module.h"

namespace qm::inventory {

app::Module module();

}  // namespace qm::inventory
