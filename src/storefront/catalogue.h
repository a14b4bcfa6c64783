// The menu catalogue: which items are offered, under which category, in which order, with
// which description, photograph and translations, and to which audience: the till ("till")
// or the guest storefront and QR menu ("guest"). An item is on the menu only through a
// listing; the item table itself holds what is sold and stocked.
//
// The listing rules the till shares (category identity, listed for an audience,
// publication readiness) are fnb/listing.h's; the preset photographs inventory's.
//
// Thread-safety: plain functions over the caller's connection; the preset list is constant.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/db.h"

namespace qm::storefront {

// The photograph's URL: with an etag, "<base>/<id>/image?v=<etag>" (base without a trailing
// "/"), so that a new upload changes the URL; else the preset's path; else none.
std::optional<std::string> menu_image_url(int64_t item_id, const std::optional<std::string>& key,
                                          const std::optional<std::string>& etag,
                                          std::string_view base = "/items");

// The languages translations are offered in (those whose guest texts are complete).
const std::vector<std::string>& menu_languages();

// The menu as one audience sees it: {"categories": [...], "items": [...]} with the item's
// modifier groups; texts in `lang` where a translation exists (empty: canonical texts).
nlohmann::json menu_payload(storage::Db& c, std::string_view image_base = "/items",
                            std::string_view audience = "till", std::string_view lang = "");
// What a page shows of one listed item, beside its JSON object in the menu's text: the
// object is text.substr(offset, length).
struct MenuItemBrief {
    int64_t id = 0, category_id = 0;
    std::string code, name, category, description;
    double retail = 0;
    std::optional<std::string> image_url;
    bool is_service = false;
    std::vector<int64_t> group_ids;  // its option groups, in attachment order
    size_t offset = 0, length = 0;
};
struct MenuCategoryBrief {
    int64_t id = 0, sort_order = 0;
    std::string name;
};
// The menu's items and (non-empty) categories in catalogue order.
struct MenuBriefs {
    std::vector<MenuItemBrief> items;
    std::vector<MenuCategoryBrief> categories;
    std::map<int64_t, std::string> groups;  // each attached option group's JSON object, once
};

// The same menu as the JSON text an answer sends, written without building the tree; with
// `briefs`, also what a page shows of it.
std::string menu_payload_text(storage::Db& c, std::string_view image_base = "/items",
                              std::string_view audience = "till", std::string_view lang = "",
                              MenuBriefs* briefs = nullptr);

// The manager's catalogue: every active category (empty ones too), every listing of an
// active item in an active category whatever its visibility or price, and the active items
// not listed yet.
nlohmann::json menu_studio_payload(storage::Db& c, std::string_view image_base = "/items");

}  // namespace qm::storefront
