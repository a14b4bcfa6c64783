// The activity log page of the administration area.
#pragma once

#include "app/app.h"

namespace qm::access {

void register_audit_routes(app::App& app);

}  // namespace qm::access
