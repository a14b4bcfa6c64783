// The fnb module as the application sees it: the F&B schema.
#pragma once

#include "app/module.h"

namespace qm::fnb {

app::Module module();

}  // namespace qm::fnb
