// The navigation of the staff pages: which built pages each section holds, who may open
// them, and the landing page of each section. Every link of the top bar, the dashboard
// and the section landings comes from the one table in nav.cpp, so a page that is not
// built is never linked and a link never leads to a page the user's role refuses.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "access/roles.h"

namespace qm::app {
class App;
struct Ctx;
}  // namespace qm::app

namespace qm::access {

struct NavPage {
    const char* section;
    const char* label_key;
    const char* href;
    RoleList roles;
};

// The landing page of a section ("/sales", "/warehouse", ...).
std::string section_landing(std::string_view section);

// The navigation a user sees, in section order: every section open to the user that holds
// at least one page the user's role may open, each as {key, label, href, active, pages:
// [{label, href}]}. `current_path` marks the active section. The result depends only on
// the user's role and grant, the language and the path, so it can be kept per session.
nlohmann::json nav_for(const nlohmann::json& user, std::string_view current_path,
                       const app::Ctx& ctx);

// Where `path` stands in the navigation, for a key of what nav_for shows there: the page
// of the table it is (or "") and the section marked active (or "").
std::string nav_position(std::string_view path);

// Where a user goes after signing in: the till for a cashier whose grant includes sales,
// the dashboard for everyone else.
std::string home_after_signin(const nlohmann::json& user);

// The section landing pages (only sections that hold a page have one).
void register_nav_routes(app::App& app);

}  // namespace qm::access
