// The money module as the application sees it: exchange rates, money accounts and movements,
// payments, journal entries, the period lock.
#pragma once

#include "app/module.h"

namespace qm::money {

app::Module module();

}  // namespace qm::money
