// The data of the users page, built from the domain's records; the handlers add what
// comes from the request (title, the acting administrator).
//
// Thread-safety: plain functions over the connection they are given.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "storage/db.h"

namespace qm::access {

// Translates a key in the request's language.
using Translate = std::function<std::string(const std::string&)>;

// The users page: every user with the role, sections and store pickers preset, whether
// the row is the acting administrator's own (`self_id`), the four roles and the active
// branches.
nlohmann::json users_view(storage::Db& c, int64_t self_id, const Translate& t);

}  // namespace qm::access
