// Menu Studio: the manager's changes to the catalogue. Categories are created (or an
// archived empty one reactivated by its name key), renamed, reordered and archived; items
// are created, promoted from stock onto the menu, edited, given photographs, shown or
// hidden per audience and reordered within their category.
//
// Each change is an `_in_tx` function: the caller holds the immediate write transaction, so
// every test (duplicate names, emptiness, current order, next item code) is made under the
// write lock. Each writes at most one audit row, none when nothing changed. Refusals are
// HttpError with a JSON detail {"code": ...} (studio_error); a refused change writes nothing
// once the caller rolls back.
//
// Thread-safety: plain functions over the caller's connection.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/db.h"
#include "util/images.h"

namespace qm::storefront {

inline constexpr size_t kMaxCategoryName = 80;
inline constexpr size_t kMaxItemName = 160;
inline constexpr size_t kMaxDescription = 1000;

// The refusal of a studio change: status and {"code": code} plus `extra` members.
[[noreturn]] void studio_error(int status, const std::string& code,
                               const nlohmann::json& extra = nullptr);

// Translations supplied for some languages: name (empty: delete the row) and description.
struct Translation {
    std::string name, description;
};
using Translations = std::map<std::string, Translation>;

int64_t create_category_in_tx(storage::Db& c, std::optional<int64_t> user, const std::string& name,
                              const Translations& tr);
// Returns whether anything changed.
bool rename_category_in_tx(storage::Db& c, std::optional<int64_t> user, int64_t id,
                           const std::string& name, const Translations& tr);
void archive_category_in_tx(storage::Db& c, std::optional<int64_t> user, int64_t id);

// A reorder: the whole new order, or one entry moved "up" or "down" by one place.
struct Reorder {
    std::optional<std::vector<int64_t>> ids;
    std::optional<int64_t> move_id;
    std::string direction;
    std::optional<int64_t> category_id;  // items: the category the list belongs to
};
bool reorder_categories_in_tx(storage::Db& c, std::optional<int64_t> user, const Reorder& in);
bool reorder_items_in_tx(storage::Db& c, std::optional<int64_t> user, const Reorder& in);

// An item's values as a request gives them; absent ones keep the stored value.
struct ItemValues {
    std::optional<std::string> name, description, uom;
    std::optional<double> price;
    std::optional<int64_t> category_id;
    std::optional<bool> visible_till, visible_guest;
};
// The photograph part of a request, decided before the transaction.
struct PhotoChange {
    std::optional<util::MenuPhoto> upload;
    std::optional<std::string> preset;
    bool remove = false;
};

int64_t create_item_in_tx(storage::Db& c, std::optional<int64_t> user, const ItemValues& v,
                          const Translations& tr, const PhotoChange& photo);
// Update of a listed item or promotion of an unlisted one; returns whether anything changed.
bool update_item_in_tx(storage::Db& c, std::optional<int64_t> user, int64_t item_id,
                       const ItemValues& v, const std::optional<Translations>& tr,
                       const PhotoChange& photo);
bool set_visibility_in_tx(storage::Db& c, std::optional<int64_t> user, int64_t item_id,
                          std::optional<bool> till, std::optional<bool> guest);
bool unpublish_in_tx(storage::Db& c, std::optional<int64_t> user, int64_t item_id);

// ---- the same changes, each in one write transaction of its own ----------------------

int64_t create_category_tx(storage::Db& c, std::optional<int64_t> user, const std::string& name,
                           const Translations& tr);
void rename_category_tx(storage::Db& c, std::optional<int64_t> user, int64_t id,
                        const std::string& name, const Translations& tr);
void archive_category_tx(storage::Db& c, std::optional<int64_t> user, int64_t id);
void reorder_categories_tx(storage::Db& c, std::optional<int64_t> user, const Reorder& in);
void reorder_items_tx(storage::Db& c, std::optional<int64_t> user, const Reorder& in);
int64_t create_item_tx(storage::Db& c, std::optional<int64_t> user, const ItemValues& v,
                       const Translations& tr, const PhotoChange& photo);
void update_item_tx(storage::Db& c, std::optional<int64_t> user, int64_t item_id,
                    const ItemValues& v, const std::optional<Translations>& tr,
                    const PhotoChange& photo);
void set_visibility_tx(storage::Db& c, std::optional<int64_t> user, int64_t item_id,
                       std::optional<bool> till, std::optional<bool> guest);
void unpublish_tx(storage::Db& c, std::optional<int64_t> user, int64_t item_id);

// The item form's row (404 item_not_found for an inactive or missing item).
nlohmann::json studio_item_row(storage::Db& c, int64_t item_id);
// Active categories in order: id, name, sort_order.
nlohmann::json studio_categories(storage::Db& c);

}  // namespace qm::storefront
