/*
 * Answers who may do what, by role and by section of the application. A request path is turned
 * into a section through a prefix table, and a user's own grant then decides whether that section
 * is open. Throughout, an unset grant means no limit, while an empty set opens no section. Grants
 * are stored as comma-separated text and travel with the user as a JSON array or null, and the
 * functions here convert between these forms.
 */
#include "access/roles.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "util/text.h"

namespace qm::access {

using nlohmann::json;

namespace {

struct Prefix {
    const char* prefix;
    const char* section;
};

// Tested in this order; the first match wins.
const Prefix kSectionPrefixes[] = {
    {"/sales", "sales"},
    {"/items", "warehouse"},
    {"/uoms", "warehouse"},
    {"/purchases", "warehouse"},
    {"/stock-counts", "warehouse"},
    {"/lots", "warehouse"},
    {"/customers", "parties"},
    {"/suppliers", "parties"},
    {"/parties", "parties"},
    {"/cash", "money"},
    {"/accounts", "money"},
    {"/payments", "money"},
    {"/expenses", "money"},
    {"/employees", "money"},
    {"/fx", "money"},
    {"/shareholders", "money"},
    {"/payroll", "money"},
    {"/advances", "money"},
    {"/bonus", "money"},
    {"/capital", "money"},
    {"/dividends", "money"},
    {"/reports", "reports"},
    {"/settings", "admin"},
    {"/journal", "money"},
    {"/import", "warehouse"},
    {"/onboarding", "admin"},
    {"/contacts/import", "parties"},
    {"/inventory/opening", "warehouse"},
    {"/company", "admin"},
    {"/fnb/menu-studio", "warehouse"},
    {"/fnb/menu", "sales"},
    {"/fnb/guest-orders", "sales"},
    {"/fnb/guest-reservations", "sales"},
    {"/fnb/modifier-groups", "warehouse"},
    {"/fnb/modifiers", "warehouse"},
    {"/fnb/items", "warehouse"},
    {"/fnb/seed-sample-menu", "warehouse"},
    {"/fnb/checks", "sales"},
    {"/fnb/lines", "sales"},
    {"/fnb/till", "sales"},
    {"/fnb/sales", "sales"},
    {"/fnb/day", "sales"},
    {"/fnb/floor", "sales"},
    {"/fnb/areas", "sales"},
    {"/fnb/tables", "sales"},
};

bool known_section(std::string_view key) {
    return std::any_of(std::begin(kNavSections), std::end(kNavSections),
                       [&](const Section& s) { return key == s.key; });
}

}  // namespace

std::vector<std::string> section_keys() {
    std::vector<std::string> out;
    for (const auto& s : kNavSections)
        out.emplace_back(s.key);
    return out;
}

std::vector<std::string> role_sections(std::string_view role) {
    // Unknown roles fall through to an empty list.
    if (role == "admin" || role == "manager") return section_keys();
    if (role == "cashier") return {"sales", "warehouse", "parties"};
    if (role == "viewer") return {"warehouse", "parties", "reports"};
    return {};
}

bool role_in(std::string_view role, RoleList roles) {
    return std::find(roles.begin(), roles.end(), role) != roles.end();
}

bool has_role(const nlohmann::json& user, RoleList roles) {
    // A value that is not an object, such as null, holds no role.
    if (!user.is_object()) return false;
    auto it = user.find("role");
    return it != user.end() && it->is_string() && role_in(it->get<std::string>(), roles);
}

bool is_writer(std::string_view role) {
    return role_in(role, kRoleOps);
}

std::optional<std::string> path_section(std::string_view path) {
    for (const auto& p : kSectionPrefixes) {
        std::string_view prefix = p.prefix;
        // Matches whole path segments: "/sales" covers "/sales" and "/sales/5" but not
        // "/salesman". The size test keeps the index in range.
        if (path == prefix ||
            (path.starts_with(prefix) && path.size() > prefix.size() && path[prefix.size()] == '/'))
            return std::string(p.section);
    }
    return std::nullopt;
}

Grant parse_sections(std::string_view text) {
    if (util::trim(text).empty()) return std::nullopt;
    std::set<std::string> keys;
    for (const auto& part : util::split(text, ',')) {
        std::string k = util::trim(part);
        if (known_section(k)) keys.insert(k);
    }
    return keys;  // possibly empty: a grant of unknown words opens nothing
}

std::string clean_sections(const std::vector<std::string>& values) {
    std::vector<std::string> kept;
    // Walking the fixed list, not the input, drops unknown words and duplicates and gives the same
    // choice the same text whatever its order.
    for (const auto& s : kNavSections)
        if (std::find(values.begin(), values.end(), s.key) != values.end())
            kept.emplace_back(s.key);
    // Nothing chosen and everything chosen are both stored as the empty text, which parse_sections
    // reads as no limit.
    if (kept.empty() || kept.size() == std::size(kNavSections)) return "";
    return util::join(kept, ",");
}

Grant user_grant(const json& user) {
    // Null lands here too, so an unset grant survives the trip through grant_to_json.
    if (!user.is_object() || !user.contains("sections") || !user["sections"].is_array())
        return std::nullopt;
    std::set<std::string> keys;
    for (const auto& k : user["sections"])
        if (k.is_string() && known_section(k.get<std::string>())) keys.insert(k.get<std::string>());
    return keys;
}

json grant_to_json(const Grant& g) {
    if (!g) return nullptr;
    return json(std::vector<std::string>(g->begin(), g->end()));  // a set iterates sorted
}

bool can_section(const json& user, const std::optional<std::string>& section) {
    if (!section || !user.is_object()) return true;
    // Comes before the grant is read, so a grant never narrows an admin.
    if (user.value("role", std::string()) == "admin") return true;
    Grant g = user_grant(user);
    return !g || g->count(*section) > 0;
}

}  // namespace qm::access
