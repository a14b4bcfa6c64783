// The request pipeline's side of the boundary check (http/input_check.h): a problem in
// the text of a request becomes a 400 refusal with a message in the request's language,
// before the route runs, so nothing is stored and nothing is logged as a failure.
#pragma once

#include "app/context.h"

namespace qm::app {

// The path and the query parameters; run before routing, so a malformed path is refused
// even for a signed-out visitor.
void refuse_bad_path_or_query(const Ctx& ctx);
// Form fields, uploaded file names and JSON bodies; run once the body has been read.
void refuse_bad_fields(const Ctx& ctx);

}  // namespace qm::app
