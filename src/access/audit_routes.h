// The activity log page of the administration area.
#pragma once

#include <string>

#include "app/app.h"

namespace qm::access {

void register_audit_routes(app::App& app);

// The name of a code (an action, a table, a source) in the reader's language: the text of
// `prefix` + `code`, or the code as words when it has none yet (a module's new code).
std::string code_name(const app::Ctx& ctx, const char* prefix, const std::string& code);

}  // namespace qm::access
