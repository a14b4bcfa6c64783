/*
 * Reshapes the floor plan payload into plain flags and lists for the tables page, giving each
 * table its own list of areas with the current one selected.
 */
#include "fnb/tables_view.h"

#include <nlohmann/json.hpp>

#include "fnb/floor.h"

namespace qm::fnb {

using nlohmann::json;

json tables_view(storage::Db& c) {
    const json floor = floor_plan_payload(c);
    json choices = json::array();
    for (const auto& a : floor["areas"])
        choices.push_back({{"id", a["id"]}, {"name", a["name"]}, {"selected", false}});
    json areas = json::array();
    for (const auto& a : floor["areas"]) {
        json tables = json::array();
        for (const auto& t : a["tables"]) {
            // Each table needs its own copy, because the selected flag differs and the list is
            // moved into the table's entry.
            json mine = choices;
            for (auto& ch : mine)
                ch["selected"] = ch["id"] == a["id"];
            // A missing shape counts as square, and so does any text other than "round", so
            // exactly one of the two flags is set.
            const std::string shape = t.value("shape", std::string("square"));
            tables.push_back({{"id", t["id"]},
                              {"label", t["label"]},
                              {"seats", t["seats"]},
                              {"busy", !t["check"].is_null()},
                              {"reserved", !t["reservation"].is_null()},
                              {"square", shape != "round"},
                              {"round", shape == "round"},
                              {"areas", std::move(mine)}});
        }
        // Taken before the move below, which empties the array.
        const size_t n = tables.size();
        areas.push_back(
            {{"id", a["id"]}, {"name", a["name"]}, {"tables", std::move(tables)}, {"n_tables", n}});
    }
    return {{"areas", std::move(areas)}, {"several_areas", choices.size() > 1}};
}

}  // namespace qm::fnb
