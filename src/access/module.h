// The access module as the application sees it: sign-in, users' sessions and the setup and signup
// pages.
#pragma once

#include "app/module.h"

namespace qm::access {

app::Module module();

}  // namespace qm::access
