// The starter café menu: ingredients, 41 menu items with prices, recipes, photographs and
// names in every interface language, three option groups (size, milk, extras) and five
// categories visible to the till and the guests. No stock, costs or supplier documents:
// real purchases establish real costs.
//
// The seed is conservative. It runs once (a version marker makes the first completed seed
// final), never changes rows that exist, and gives nothing to a shop whose data it could
// misread: an ingredient code already used for a priced, differently stocked or service
// item, a starter category archived with listings in it, or option groups of the shop's own.
// The groups an older starter menu made (size, milk, extras on its latte, cappuccino and
// espresso) are built on: their absolute sizes, when untouched, become deltas that keep each
// item's own price (and the espresso loses them); sizes the shop changed stay, and the new
// items get a size group of their own, "Coffee size".
//
// Thread-safety: works on the caller's connection, inside one named savepoint.
#pragma once

#include <cstdint>

#include "storage/db.h"

namespace qm::fnb {

inline constexpr const char* kStarterMenuMarker = "quillmar_sample_fnb_catalog_version";

// Returns the number of menu items created (0 when the seed stopped or already ran).
int64_t seed_sample_fnb_menu(storage::Db& c);

}  // namespace qm::fnb
