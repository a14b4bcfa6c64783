// The data of the stores page, built from the domain's records; the handler adds what
// comes from the request (title, user).
//
// Thread-safety: plain functions over the connection they are given.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "storage/db.h"

namespace qm::access {

// The branches with their targets (as typed back into the form), sales of any status and
// active staff, and whether each can be closed (never the last active one).
nlohmann::json stores_view(storage::Db& c);

}  // namespace qm::access
