// The imports module as the application sees it: spreadsheets brought into the shop
// (purchases, opening stock, contacts, a whole shop's migration workbook). It sits above
// every domain module, as the reports do, and writes through their own functions.
#pragma once

#include "app/module.h"

namespace qm::imports {

app::Module module();

}  // namespace qm::imports
