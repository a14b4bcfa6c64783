// The menu catalogue's listing rules, shared by the till (which accepts lines only for
// items listed for it) and the storefront and Menu Studio above it: category identity by
// name key, what "listed for an audience" means, and when an item is ready to be shown.
//
// Category identity is the name key of menu_category_key (fnb/schema.h: trimmed, NFKC,
// case-folded): the database's NOCASE collation covers ASCII letters only.
//
// Thread-safety: plain functions over the caller's connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "storage/db.h"

namespace qm::fnb {

struct CategoryRef {
    int64_t id = 0;
    std::string name;
    bool active = false;
};
// The first category in id order whose name key equals that of `name` (all categories, or
// only active ones; `exclude` left out).
std::optional<CategoryRef> menu_category_by_name(storage::Db& c, std::string_view name,
                                                 std::optional<int64_t> exclude = std::nullopt,
                                                 bool active_only = false);

// "visible_till" or "visible_guest"; std::invalid_argument "audience must be 'till' or
// 'guest'" otherwise.
const char* menu_audience_column(std::string_view audience);

// Active, priced above 0, listed in an active category and visible to the audience.
bool menu_item_is_listed(storage::Db& c, int64_t item_id, std::string_view audience);

// Whether an item may be shown to anyone: active, and a service, or with a recipe row of
// quantity above 0, or with a real receipt (a non-placeholder lot received above 0).
bool item_publication_ready(storage::Db& c, int64_t item_id);

}  // namespace qm::fnb
