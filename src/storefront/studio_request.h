// Reading Menu Studio's requests: a JSON object or form fields (the last of a repeated field
// wins) turned into the studio's plain records, every value checked as it is read. A value
// that does not pass is refused with the studio's code ({"code": "invalid_..."}), before any
// write begins; photographs are decoded here too, outside the write lock.
//
// Thread-safety: plain functions over one request.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/context.h"
#include "storefront/studio.h"

namespace qm::storefront {

// One request's input, from a JSON object or from form fields.
class StudioInput {
  public:
    // Refuses 400 invalid_payload for a JSON body that is not an object.
    explicit StudioInput(app::Ctx& ctx);
    bool is_json() const { return is_json_; }
    bool has(const std::string& k) const;
    // The value as text: a JSON text as it is (null as empty); anything else of JSON refused
    // with `code`.
    std::optional<std::string> text(const std::string& k, const std::string& code) const;
    // The JSON member, when the body is JSON and has it.
    const nlohmann::json* member(const std::string& k) const;
    // A JSON boolean, or a form's yes/no words; else "invalid_" + k.
    std::optional<bool> boolean(const std::string& k) const;
    // A positive id; else "invalid_" + k.
    std::optional<int64_t> id(const std::string& k) const;
    app::Ctx& ctx() const { return ctx_; }

  private:
    app::Ctx& ctx_;
    bool is_json_ = false;
    nlohmann::json body_;
};

// Whether the answer is JSON: a JSON body, or a client that accepts JSON (a multipart upload
// asking for JSON).
bool wants_json(app::Ctx& ctx);
// A positive id written without sign, leading zeros or fraction; else `code`.
int64_t positive_id(const nlohmann::json& v, const std::string& code);
// The path parameter as a positive id; else `code`.
int64_t path_id(app::Ctx& ctx, const std::string& name, const std::string& code);

// A category's name (trimmed, 1 to 80 characters; else invalid_category_name).
std::string category_name_of(const StudioInput& in);
// Translations for the menu languages; none when the request supplies no key at all.
std::optional<Translations> translations_of(const StudioInput& in, bool item);
// A reorder of categories (key `category_ids`) or of items (`item_ids`), as a whole list or
// one move.
Reorder category_reorder_of(const StudioInput& in);
Reorder item_reorder_of(const StudioInput& in);
// An item's values; a new item needs a name and a price (and gets unit "pcs" by default).
ItemValues item_values_of(const StudioInput& in, bool is_new);
// The photograph part: an upload decoded (413 image_too_large over 10 MiB, invalid_image when
// it does not decode), a preset of the library, or the removal.
PhotoChange photo_of(const StudioInput& in);
// Both visibility flags; absent in a form means hidden (an unticked box is not sent).
std::pair<std::optional<bool>, std::optional<bool>> visibility_of(const StudioInput& in);

}  // namespace qm::storefront
