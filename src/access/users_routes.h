// The administration pages of staff logins and stores (handlers in users_routes.cpp and
// stores_routes.cpp).
#pragma once

#include "app/app.h"

namespace qm::access {

// Registers the users pages and the stores pages.
void register_admin_routes(app::App& app);
// The stores pages alone (called by register_admin_routes).
void register_store_routes(app::App& app);

}  // namespace qm::access
