// Roles and sections. The role decides which operations a route allows; the section
// grant decides which parts of the interface a user may open at all. Administrators
// pass every section check.
#pragma once

#include <initializer_list>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qm::access {

inline const std::vector<std::string> kUserRoles = {"admin", "manager", "cashier", "viewer"};

// The role lists route tables name.
using RoleList = std::span<const std::string_view>;
namespace roles_detail {
inline constexpr std::string_view ops[] = {"admin", "manager", "cashier"};
inline constexpr std::string_view mgmt[] = {"admin", "manager"};
inline constexpr std::string_view reports[] = {"admin", "manager", "viewer"};
inline constexpr std::string_view shareholder[] = {"admin", "viewer"};
inline constexpr std::string_view admin[] = {"admin"};
inline constexpr std::string_view all[] = {"admin", "manager", "cashier", "viewer"};
}  // namespace roles_detail
inline constexpr RoleList kRoleOps{roles_detail::ops};
inline constexpr RoleList kRoleMgmt{roles_detail::mgmt};
inline constexpr RoleList kRoleReports{roles_detail::reports};
inline constexpr RoleList kRoleShareholder{roles_detail::shareholder};
inline constexpr RoleList kRoleAdmin{roles_detail::admin};
inline constexpr RoleList kRoleAll{roles_detail::all};

struct Section {
    const char* key;
    const char* label_key;
};
// In navigation order.
inline constexpr Section kNavSections[] = {
    {"sales", "grp.sales"}, {"warehouse", "grp.warehouse"}, {"parties", "grp.parties"},
    {"money", "grp.money"}, {"reports", "grp.reports"},     {"admin", "grp.admin"},
};
std::vector<std::string> section_keys();
// The sections a role sees by default (shown to administrators; access uses the grant).
std::vector<std::string> role_sections(std::string_view role);

// Whether `role` is one of `roles`; the one check of a role against a role list.
bool role_in(std::string_view role, RoleList roles);
// Whether the user record's "role" is one of `roles` (false for no user at all).
bool has_role(const nlohmann::json& user, RoleList roles);
// A role that may write documents (kRoleOps).
bool is_writer(std::string_view role);

// The section of a path by the prefix table, or none. A prefix matches when it equals the
// path or is followed in the path by "/".
std::optional<std::string> path_section(std::string_view path);

// A grant: none means every section; a set lists the granted ones (possibly none at all).
using Grant = std::optional<std::set<std::string>>;

// Stored text to a grant. Empty text means every section; text whose keys are all unknown
// grants nothing, so a damaged row never opens more than it did.
Grant parse_sections(std::string_view text);
// Ticked boxes to the stored text: unknown keys dropped; nothing or everything ticked
// stores "" (every section); otherwise the keys in navigation order joined by ",".
std::string clean_sections(const std::vector<std::string>& values);
// The grant of a session user record ({"sections": [...]} or null for every section).
Grant user_grant(const nlohmann::json& user);
nlohmann::json grant_to_json(const Grant& g);

// True when there is no section or no user, for an administrator, for a grant of every
// section, or when the section is granted.
bool can_section(const nlohmann::json& user, const std::optional<std::string>& section);

}  // namespace qm::access
