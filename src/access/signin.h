// Sign-in state of a request. The session carries who signed in; the gate re-reads that
// user's row on every request, so a deactivation, a demotion or a change of sections or
// store applies at once, and binds the request to the user's company database and store.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "access/roles.h"
#include "app/context.h"

namespace qm::access {

// The request hook run before every route: resolves the session's user against the
// company database, binds tenant and store, or signs the session out when the user or
// the company is gone.
void bind_signed_in_user(app::Ctx& ctx);

// 303 to "/login" when signed out; 403 when the path's section is not granted.
const nlohmann::json& require_login(app::Ctx& ctx);
// require_login, then 403 unless the user's role is one of `roles`.
const nlohmann::json& require_role(app::Ctx& ctx, RoleList roles);
// 403 unless at least one of the sections is open to the user (for endpoints outside the
// path table).
void require_section(const app::Ctx& ctx, std::initializer_list<std::string_view> sections);

// The session user record of an app_user row.
nlohmann::json user_record(int64_t id, const std::string& username, const std::string& full_name,
                           const std::string& role, const Grant& sections,
                           std::optional<int64_t> store_id);

// The page chrome's navigation: the sections open to the user, roles and their sections.
void nav_chrome(app::Ctx& ctx, nlohmann::json& g);
void register_routes(app::App& app);

}  // namespace qm::access
