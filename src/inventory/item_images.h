// An item's menu photograph: an uploaded photo kept as one normalised WebP image
// (`item_image`), or one of the packaged starter photos named by key
// (`item.menu_image_key`), or neither. Setting one clears the other. Every write of either
// goes through the functions here, for the item's own image routes and for Menu Studio
// alike.
//
// Thread-safety: plain functions over the caller's connection; the preset list is constant.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/db.h"
#include "util/images.h"

namespace qm::inventory {

// The packaged menu photographs, in their fixed order. Only these keys ever become URLs.
const std::vector<std::string>& menu_image_presets();
// "/static/img/menu/<key>.webp" for the four WebP presets, ".jpg" for the others; none for
// a key outside the library.
std::optional<std::string> menu_image_preset_path(std::string_view key);

// ---- writes inside the caller's transaction (no audit row) ---------------------------

// Stores the photo as the item's (replacing any, updated now) and clears its preset key.
void put_item_photo_in_tx(storage::Db& c, int64_t item_id, const util::MenuPhoto& photo);
// Deletes any uploaded photo and sets the preset key (a key of the library).
void put_item_preset_in_tx(storage::Db& c, int64_t item_id, std::string_view key);
// Deletes any uploaded photo and clears the preset key.
void clear_item_photo_in_tx(storage::Db& c, int64_t item_id);

// ---- the item page's changes, each one write transaction with its audit row ----------
// Each refuses 404 "Item not found" when the item does not exist (tested under the lock).

// Audit "item_image_upload", notes "<w>x<h> webp <n> bytes".
void save_item_photo_tx(storage::Db& c, std::optional<int64_t> user, int64_t item_id,
                        const util::MenuPhoto& photo);
// Refuses 400 "unknown menu image preset" for a key outside the library, before the
// transaction. Audit "item_image_preset" with the key.
void choose_item_preset_tx(storage::Db& c, std::optional<int64_t> user, int64_t item_id,
                           const std::string& key);
// Audit "item_image_delete".
void remove_item_photo_tx(storage::Db& c, std::optional<int64_t> user, int64_t item_id);

// ---- reading -------------------------------------------------------------------------

struct ItemPhoto {
    bool item_exists = false;
    std::optional<std::string> webp, etag;  // the uploaded photo, when there is one
    std::optional<std::string> preset_key;
};
ItemPhoto item_photo(storage::Db& c, int64_t item_id);

}  // namespace qm::inventory
