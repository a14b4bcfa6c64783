// The data of the ledger rebuild page and of its status answer.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "app/context.h"
#include "reports/gl_rebuild_jobs.h"

namespace qm::reports {

// What the page and the polling script show of a rebuild: its state, progress, result
// figures and summary sentence, or its refusal.
nlohmann::json rebuild_status_view(const app::Ctx& ctx, const RebuildSnapshot& s);

}  // namespace qm::reports
