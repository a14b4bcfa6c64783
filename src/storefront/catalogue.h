// The menu catalogue: which items are offered, under which category, in which order, with
// which description, photograph and translations, and to which audience: the till ("till")
// or the guest storefront and QR menu ("guest"). An item is on the menu only through a
// listing; the item table itself holds what is sold and stocked.
//
// Category identity is the name key of fnb::menu_category_key (trimmed, NFKC, case-folded):
// the database's NOCASE collation covers ASCII letters only.
//
// Thread-safety: plain functions over the caller's connection; the preset list is constant.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/db.h"

namespace qm::storefront {

// The packaged menu photographs, in their fixed order. Only these keys ever become URLs.
const std::vector<std::string>& menu_image_presets();
// "/static/img/menu/<key>.webp" for the four WebP presets, ".jpg" for the others; none for
// a key outside the library.
std::optional<std::string> menu_image_preset_path(std::string_view key);

// The photograph's URL: with an etag, "<base>/<id>/image?v=<etag>" (base without a trailing
// "/"), so that a new upload changes the URL; else the preset's path; else none.
std::optional<std::string> menu_image_url(int64_t item_id, const std::optional<std::string>& key,
                                          const std::optional<std::string>& etag,
                                          std::string_view base = "/items");

// The languages translations are offered in (those whose guest texts are complete).
const std::vector<std::string>& menu_languages();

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

// The menu as one audience sees it: {"categories": [...], "items": [...]} with the item's
// modifier groups; texts in `lang` where a translation exists (empty: canonical texts).
nlohmann::json menu_payload(storage::Db& c, std::string_view image_base = "/items",
                            std::string_view audience = "till", std::string_view lang = "");
// The same menu as the JSON text an answer sends, written without building the tree.
std::string menu_payload_text(storage::Db& c, std::string_view image_base = "/items",
                              std::string_view audience = "till", std::string_view lang = "");

// The manager's catalogue: every active category (empty ones too), every listing of an
// active item in an active category whatever its visibility or price, and the active items
// not listed yet.
nlohmann::json menu_studio_payload(storage::Db& c, std::string_view image_base = "/items");

}  // namespace qm::storefront
