/*
 * Turns user records into the JSON that the users page renders. Two store lists are read once: one
 * fills the pickers, the other resolves names. Each user then becomes a row with its own preset
 * role, section and store choices, and a final set of lists not tied to any user follows. Nothing
 * is written to the database.
 */
#include "access/users_view.h"

#include <nlohmann/json.hpp>

#include "access/roles.h"
#include "access/stores.h"
#include "access/users.h"
#include "util/text.h"

namespace qm::access {

using nlohmann::json;

json users_view(storage::Db& c, int64_t self_id, const Translate& t) {
    const auto branches = stores(c, true);
    std::map<int64_t, std::string> store_names;
    for (const auto& s : stores(c, false))
        store_names[s.id] = s.name;
    json rows = json::array();
    for (const auto& u : list_users(c)) {
        const Grant grant = parse_sections(u.sections);
        // Every section (no grant) shows every box ticked: saving the form unchanged keeps it.
        json sections = json::array();
        std::vector<std::string> granted;
        for (const auto& s : kNavSections) {
            // A missing grant differs from an empty one: the first ticks every box, the second
            // ticks none.
            const bool on = !grant || grant->count(s.key) > 0;
            sections.push_back({{"key", s.key}, {"label", t(s.label_key)}, {"checked", on}});
            if (on) granted.push_back(t(s.label_key));
        }
        json roles = json::array();
        for (const auto& r : kUserRoles)
            roles.push_back(
                {{"value", r}, {"label", t("usr.role_" + r)}, {"selected", r == u.role}});
        json store_options = json::array();
        // Stays false when the user's store is not among the pickers. With branches 1 and 2 and a
        // user in store 7, no option is selected and store_closed comes out true.
        bool store_listed = false;
        for (const auto& s : branches) {
            const bool sel = u.store_id && *u.store_id == s.id;
            store_listed |= sel;
            store_options.push_back({{"id", s.id}, {"name", s.name}, {"selected", sel}});
        }
        // Stays empty when the user has no store or its id matches no record.
        std::string store_name;
        if (u.store_id)
            if (auto it = store_names.find(*u.store_id); it != store_names.end())
                store_name = it->second;
        // The date keeps its first ten characters, so "2024-03-05 10:20:00" shows as "2024-03-05";
        // a shorter text passes whole.
        rows.push_back(
            {{"id", u.id},
             {"username", u.username},
             {"full_name", u.full_name},
             {"role", u.role},
             {"role_label", t("usr.role_" + u.role)},
             {"active", u.active},
             {"created_at", u.created_at.substr(0, 10)},
             {"self", u.id == self_id},
             {"all_sections", !grant},
             {"sections_text", !grant ? t("usr.all_sections") : util::join(granted, ", ")},
             {"sections", sections},
             {"roles", roles},
             {"stores", store_options},
             {"no_store", !u.store_id},
             // a closed store stays named until the user is moved
             {"store_closed", u.store_id && !store_listed},
             {"store_name", store_name}});
    }
    json roles = json::array();
    for (const auto& r : kUserRoles)
        roles.push_back({{"value", r},
                         {"label", t("usr.role_" + r)},
                         {"description", t("usr.role_" + r + "_d")},
                         {"selected", r == "cashier"}});
    json sections = json::array();
    for (const auto& s : kNavSections)
        sections.push_back({{"key", s.key}, {"label", t(s.label_key)}});
    json store_options = json::array();
    for (const auto& s : branches)
        store_options.push_back({{"id", s.id}, {"name", s.name}});
    // Only the picker's branches count here: one listed branch plus one closed store gives
    // multistore false.
    return {{"users", rows},
            {"roles", roles},
            {"sections", sections},
            {"stores", store_options},
            {"multistore", branches.size() > 1}};
}

}  // namespace qm::access
