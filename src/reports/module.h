// The reports module as the application sees it: the statements and their reconciliation
// with the ledger, and the ledger rebuild from the documents. It sits above every domain
// module and reads them all.
#pragma once

#include "app/module.h"

namespace qm::reports {

app::Module module();

}  // namespace qm::reports
