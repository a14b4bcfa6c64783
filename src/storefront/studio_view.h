// The data of Menu Studio's pages: the workspace (the manager's catalogue with each
// listing's place, the storefront's address and the shop's brand) and the item form (an
// item's row, or what a refused save had typed with the message beside its field). Names of
// categories and items read in the user's language wherever a translation exists, with the
// base name as fallback; the fields that edit a name keep the base name.
//
// Thread-safety: plain functions over the caller's connection.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "storage/db.h"

namespace qm::storefront {

// The workspace page `menu_studio.html`. `settings` is the derived storefront record;
// `guest_url` the storefront's address while it is published.
nlohmann::json studio_page_data(storage::Db& c, std::string_view lang,
                                const nlohmann::json& settings,
                                const std::optional<std::string>& guest_url);

// What a refused item form had typed (field → text as sent), and where the refusal belongs:
// the field it names ("name", "price", "category_id", "description", "image",
// "publication", "translation_name_<lang>", "translation_description_<lang>" or "form" for
// the form as a whole) and its message, in the user's language.
struct ItemDraft {
    std::map<std::string, std::string> fields;
    std::string error_field;
    std::string message;
    // Beside the photo field when the refused form had a photo chosen, which a browser does
    // not keep for the next try.
    std::string photo_message;
};

// The item form `menu_studio_item_form.html`, for a new item (no id) or an item's edit or
// promotion; with a draft, its values replace the stored ones (404 item_not_found for an
// inactive or missing item).
nlohmann::json item_form_data(storage::Db& c, std::optional<int64_t> id, std::string_view lang,
                              const ItemDraft* draft = nullptr);

}  // namespace qm::storefront
