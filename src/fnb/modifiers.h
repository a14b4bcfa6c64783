// Modifier groups and their options: a size, a milk, extras. A group carries its selection
// rule (min, max, required); an option prices as a delta on the item's price or as an
// absolute price, and may add an ingredient to the stock a sale draws and replace one of
// the base recipe. Groups are attached to items in an order.
//
// Each change is an `_in_tx` function: the caller owns the write transaction and each
// change writes its one audit row inside it. Refusals are HttpError with a plain English
// text: 404 for an unknown group or option being saved or deleted, 400 for bad input,
// unknown groups or ingredients named by it, and for deletions the data still needs. A
// refused change writes nothing.
//
// Thread-safety: plain functions over the caller's connection.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "storage/db.h"

namespace qm::fnb {

inline constexpr size_t kMaxGroupName = 80;
inline constexpr size_t kMaxModifierLabel = 80;

// A group as the form sends it (texts as typed; checked by save_group_in_tx).
struct GroupForm {
    std::string id;  // empty for a new group
    std::string name, min_select, max_select, sort_order;
    bool required = false, active = false;
};
// Inserts or updates the group; returns its id.
int64_t save_group_in_tx(storage::Db& c, std::optional<int64_t> user, const GroupForm& in);
void delete_group_in_tx(storage::Db& c, std::optional<int64_t> user, int64_t group_id);

struct ModifierForm {
    std::string id;  // empty for a new option
    std::string group_id, label, pricing_mode, price_tmt, sort_order;
    std::string inventory_item_id, inventory_qty, replaces_item_id;
    bool active = false;
};
// Inserts the option into its group or updates it (an option never changes group);
// returns the group id.
int64_t save_modifier_in_tx(storage::Db& c, std::optional<int64_t> user, const ModifierForm& in);
// Returns the group id of the deleted option.
int64_t delete_modifier_in_tx(storage::Db& c, std::optional<int64_t> user, int64_t modifier_id);

// Replaces the item's attachments with `group_ids` in that order (a repeat counts once).
void attach_groups_in_tx(storage::Db& c, std::optional<int64_t> user, int64_t item_id,
                         const std::vector<std::string>& group_ids);

// Page data: {"rows": [...]} of every group with n_mods and n_items.
nlohmann::json modifier_groups_view(storage::Db& c);
// Page data of one group (404 when missing) or of a new one: group, modifiers, items.
nlohmann::json modifier_group_view(storage::Db& c, std::optional<int64_t> group_id);

}  // namespace qm::fnb
