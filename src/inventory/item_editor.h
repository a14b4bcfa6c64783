// The item editor page and the recipe form on it.
//
// The editor shows an item with its whole history (lots, purchase and sale lines, the
// figures drawn from them) and its recipe. A recipe row names an ingredient and the
// quantity one unit of the item consumes, stored in the ingredient's stock unit so that
// draws from lots need no conversion; the typed quantity and unit are kept beside it so
// the form shows what the user entered.
//
// Thread-safety: plain functions over the connection they are given.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/paging.h"
#include "storage/db.h"

namespace qm::inventory {

// The editor page's data for an existing item (404 when missing): item, uoms, one page of
// its lots with their `pager`, purchases, sales, stats, cost_stats (over all its lots),
// modifier groups, recipe with its unit choices, recipe_cost, ingredient_options and the
// menu photo keys; `form` holds what the item form's inputs show (the item's values; the
// typed ones after a refusal).
nlohmann::json item_editor(storage::Db& c, int64_t item_id, const app::PageRequest& lots_page = {});
// The empty editor of a new item.
nlohmann::json new_item_editor(storage::Db& c);

// One submitted recipe row, as typed.
struct RecipeRowInput {
    std::string ingredient_id, qty, uom;
};
// A recipe row the user must correct: a translation key and its arguments.
class RecipeError : public std::runtime_error {
  public:
    RecipeError(std::string key, std::map<std::string, std::string> args = {})
        : std::runtime_error(key), key_(std::move(key)), args_(std::move(args)) {}
    const std::string& key() const { return key_; }
    const std::map<std::string, std::string>& args() const { return args_; }

  private:
    std::string key_;
    std::map<std::string, std::string> args_;
};
// Replaces the item's recipe with `rows` and writes the audit row "recipe_save". Rows
// with a blank ingredient are skipped; each other row is checked in order and the first
// bad one throws RecipeError, leaving the caller to roll the whole replacement back.
// Quantities are stored in the ingredient's stock unit (converted when its unit converts,
// else taken as typed), with the typed quantity and unit kept beside them. 404 when the
// item does not exist.
void save_recipe_in_tx(storage::Db& c, std::optional<int64_t> user_id, int64_t item_id,
                       const std::vector<RecipeRowInput>& rows);

// The display cost of one unit of a recipe item: quantity times the unit cost of each
// ingredient's newest real lot (any warehouse); 0 for an ingredient never received.
double recipe_unit_cost(storage::Db& c, int64_t item_id);

}  // namespace qm::inventory
