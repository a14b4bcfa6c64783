/*
 * Turns one request into the records that the studio's write transactions take, refusing bad
 * values on the way. StudioInput settles once, from the Content-Type, whether it reads a JSON
 * object or form fields, and its accessors hide that difference from most of the readers. The
 * `_of` functions build on those accessors and return optionals, where none means "not sent" and
 * an empty value means "sent empty"; callers depend on that distinction for partial updates.
 * Refusals go through studio_error, and the code after such a call counts on it not returning.
 */
#include "storefront/studio_request.h"

#include <cmath>
#include <set>

#include "inventory/item_images.h"
#include "storage/settings.h"
#include "storefront/catalogue.h"
#include "util/images.h"
#include "util/money.h"
#include "util/numbers.h"
#include "util/strict.h"
#include "util/text.h"

namespace qm::storefront {

using nlohmann::json;

namespace {

// Just the value is trimmed and lowercased, so the prefix must be passed in lowercase. Matching a
// prefix lets "Application/JSON; charset=utf-8" count as JSON.
bool starts_with_ci(const std::string& v, std::string_view prefix) {
    return util::to_lower_ascii(util::trim(v)).starts_with(prefix);
}

std::string checked_name(const std::optional<std::string>& raw, const std::string& code,
                         size_t max) {
    if (!raw) studio_error(400, code);
    std::string v = util::trim(*raw);
    // A missing, blank, badly encoded or overlong name gets the same code. The encoding is tested
    // before the length is counted, and the length is in characters, not bytes.
    if (v.empty() || !util::valid_utf8(v) || util::utf8_length(v) > max) studio_error(400, code);
    return v;
}

std::optional<double> price_of(const StudioInput& in) {
    if (!in.has("price")) return std::nullopt;
    std::optional<double> p;
    if (const json* m = in.member("price")) {
        // JSON null, booleans, arrays and objects match neither branch, leave p empty and are
        // refused below.
        if (m->is_number() && !m->is_boolean())
            p = m->get<double>();
        else if (m->is_string())
            p = util::parse_number(m->get<std::string>());
    } else {
        p = util::parse_number(*in.text("price", "invalid_price"));
    }
    // The finite test cannot be dropped: NaN compares false with both limits and would otherwise
    // pass.
    if (!p || !std::isfinite(*p) || *p <= 0 || *p > 1e9) studio_error(400, "invalid_price");
    const double rounded = util::round_cents(*p);
    // A price can be above zero and still vanish in rounding: 0.004 becomes 0.00 and is refused,
    // while 0.006 becomes 0.01 and is accepted.
    if (rounded < 0.01) studio_error(400, "invalid_price");
    return rounded;
}

std::optional<std::string> description_of(const StudioInput& in) {
    auto d = in.text("description", "description_too_long");
    // None means the description was not sent. A blank one comes back as an empty string, so the
    // two stay distinct.
    if (!d) return std::nullopt;
    std::string v = util::trim(*d);
    if (util::utf8_length(v) > kMaxDescription) studio_error(400, "description_too_long");
    return v;
}

std::optional<std::vector<int64_t>> order_of(const StudioInput& in, const std::string& key) {
    // The specific key wins over the general "ordered_ids". With neither, the result is none,
    // which reorder_of takes as a single move; an empty JSON array is still a list, not a move.
    const std::string k = in.has(key) ? key : (in.has("ordered_ids") ? "ordered_ids" : "");
    if (k.empty()) return std::nullopt;
    std::vector<json> entries;
    if (const json* m = in.member(k)) {
        // JSON may send an array or the same comma-separated text that a form sends.
        if (m->is_array()) {
            for (const auto& e : *m)
                entries.push_back(e);
        } else if (m->is_string()) {
            for (const auto& p : util::split(m->get<std::string>(), ','))
                entries.emplace_back(p);
        } else {
            studio_error(400, "invalid_order");
        }
    } else {
        for (const auto& p : util::split(*in.text(k, "invalid_order"), ','))
            entries.emplace_back(p);
    }
    std::vector<int64_t> out;
    std::set<int64_t> seen;
    for (const auto& e : entries) {
        const int64_t id = positive_id(e, "invalid_order");
        // Each id may take one place: "3,5,3" is refused at the second 3.
        if (!seen.insert(id).second) studio_error(400, "invalid_order");
        out.push_back(id);
    }
    return out;
}

Reorder reorder_of(const StudioInput& in, const std::string& list_key, const std::string& id_key,
                   const std::string& order_code) {
    Reorder r;
    r.ids = order_of(in, list_key);
    // A list wins, and move fields sent with it are not read. In move mode the id is required,
    // while the direction is passed on in lowercase as typed, empty when missing.
    if (!r.ids) {
        r.move_id = in.id(id_key);
        if (!r.move_id) studio_error(400, "invalid_" + id_key);
        r.direction =
            util::to_lower_ascii(util::trim(in.text("direction", order_code).value_or("")));
    }
    return r;
}

}  // namespace

StudioInput::StudioInput(app::Ctx& ctx) : ctx_(ctx) {
    is_json_ = starts_with_ci(ctx.req.get_header_value("Content-Type"), "application/json");
    if (is_json_) {
        // With exceptions turned off, a syntax error yields a discarded value, so broken JSON and
        // JSON that is not an object get the same refusal.
        body_ = json::parse(ctx.body, nullptr, false);
        if (body_.is_discarded() || !body_.is_object()) studio_error(400, "invalid_payload");
    }
}

bool StudioInput::has(const std::string& k) const {
    return is_json_ ? body_.contains(k) : ctx_.form.has(k);
}

std::optional<std::string> StudioInput::text(const std::string& k, const std::string& code) const {
    if (!has(k)) return std::nullopt;
    if (is_json_) {
        // The const operator[] of the JSON library must not be used with a missing key, so the
        // has() test above has to come first.
        const json& v = body_[k];
        // Null as empty text lets a JSON client clear a description with null, while a null name
        // is refused as blank.
        if (v.is_null()) return std::string();
        if (!v.is_string()) studio_error(400, code);
        return v.get<std::string>();
    }
    return *ctx_.form.get(k);
}

const json* StudioInput::member(const std::string& k) const {
    // The pointer leads into body_ and is valid just as long as this StudioInput. Null also tells
    // callers to take the form path.
    return is_json_ && body_.contains(k) ? &body_[k] : nullptr;
}

std::optional<bool> StudioInput::boolean(const std::string& k) const {
    if (!has(k)) return std::nullopt;
    if (is_json_) {
        if (!body_[k].is_boolean()) studio_error(400, "invalid_" + k);
        return body_[k].get<bool>();
    }
    const std::string v = util::to_lower_ascii(util::trim(*ctx_.form.get(k)));
    // An empty form value counts as no. A word that neither is_on nor this set knows is refused,
    // not guessed.
    static const std::set<std::string> no = {"0", "false", "no", "off", "n", ""};
    if (storage::is_on(v)) return true;
    if (no.count(v)) return false;
    studio_error(400, "invalid_" + k);
}

std::optional<int64_t> StudioInput::id(const std::string& k) const {
    if (!has(k)) return std::nullopt;
    // Form text is wrapped as a JSON string so that both kinds of input go through the same checks
    // in positive_id.
    return positive_id(is_json_ ? body_[k] : json(*ctx_.form.get(k)), "invalid_" + k);
}

bool wants_json(app::Ctx& ctx) {
    // This picks the format of the answer, not of the input: a multipart form that accepts JSON is
    // read as a form and answered in JSON.
    return starts_with_ci(ctx.req.get_header_value("Content-Type"), "application/json") ||
           util::icontains(ctx.req.get_header_value("Accept"), "application/json");
}

int64_t positive_id(const json& v, const std::string& code) {
    std::optional<int64_t> out;
    if (v.is_number_integer())
        out = v.get<int64_t>() >= 1 ? std::optional(v.get<int64_t>()) : std::nullopt;
    else if (v.is_string())
        out = util::parse_positive_id(v.get<std::string>());
    if (!out) studio_error(400, code);
    return *out;
}

int64_t path_id(app::Ctx& ctx, const std::string& name, const std::string& code) {
    return positive_id(json(ctx.path_str(name)), code);
}

std::string category_name_of(const StudioInput& in) {
    return checked_name(in.text("name", "invalid_category_name"), "invalid_category_name",
                        kMaxCategoryName);
}

std::optional<Translations> translations_of(const StudioInput& in, bool item) {
    const size_t max_name = item ? kMaxItemName : kMaxCategoryName;
    Translations out;
    bool any = false;
    // Checks one language and records it. A description needs a name beside it; when both are
    // empty the language is recorded as an empty pair, not skipped.
    auto check = [&](const std::string& lang, std::string name, std::string desc) {
        name = util::trim(name);
        desc = util::trim(desc);
        if (util::utf8_length(name) > max_name)
            studio_error(400, "invalid_translation_name", {{"lang", lang}});
        if (util::utf8_length(desc) > kMaxDescription)
            studio_error(400, "description_too_long", {{"lang", lang}});
        if (name.empty() && !desc.empty())
            studio_error(400, "translation_name_required", {{"lang", lang}});
        out[lang] = {name, desc};
    };
    if (in.is_json()) {
        const json* t = in.member("translations");
        if (!t) return std::nullopt;
        if (!t->is_object()) studio_error(400, "invalid_translations");
        const auto& langs = menu_languages();
        for (const auto& [lang, v] : t->items()) {
            // JSON with an unknown language is refused, whereas the form branch asks just for the
            // menu languages and so ignores other fields.
            if (std::find(langs.begin(), langs.end(), lang) == langs.end())
                studio_error(400, "invalid_language");
            std::string name, desc;
            // A category may give a bare string as its name; an item must give an object with a
            // "name" text.
            if (!item && v.is_string()) {
                name = v.get<std::string>();
            } else if (v.is_object() && v.contains("name") && v["name"].is_string()) {
                name = v["name"].get<std::string>();
                if (v.contains("description")) {
                    if (!v["description"].is_string()) studio_error(400, "invalid_translations");
                    desc = v["description"].get<std::string>();
                }
            } else {
                studio_error(400, "invalid_translations");
            }
            check(lang, name, desc);
        }
        return out;
    }
    const auto& form = in.ctx().form;
    for (const auto& lang : menu_languages()) {
        const std::string kn = "translation_name_" + lang, kd = "translation_description_" + lang;
        // One field of the pair is enough, and the missing one counts as empty. A description sent
        // alone therefore ends in translation_name_required.
        if (!form.has(kn) && !form.has(kd)) continue;
        any = true;
        check(lang, form.has(kn) ? *form.get(kn) : "", form.has(kd) ? *form.get(kd) : "");
    }
    if (!any) return std::nullopt;
    return out;
}

Reorder category_reorder_of(const StudioInput& in) {
    return reorder_of(in, "category_ids", "category_id", "invalid_category_order");
}

Reorder item_reorder_of(const StudioInput& in) {
    const auto category = in.id("category_id");
    Reorder r = reorder_of(in, "item_ids", "item_id", "invalid_item_order");
    r.category_id = category;
    return r;
}

ItemValues item_values_of(const StudioInput& in, bool is_new) {
    ItemValues v;
    // An update may leave the name out, but a name that is sent has to pass the same checks as a
    // new one.
    if (in.has("name") || is_new)
        v.name =
            checked_name(in.text("name", "invalid_item_name"), "invalid_item_name", kMaxItemName);
    v.price = price_of(in);
    if (is_new && !v.price) studio_error(400, "invalid_price");
    v.category_id = in.id("category_id");
    v.description = description_of(in);
    // The unit is read for a new item only; an update ignores a uom that is sent. Missing and
    // blank both become "pcs".
    if (is_new) {
        auto u = in.text("uom", "invalid_uom");
        std::string code = u ? util::to_lower_ascii(util::trim(*u)) : "pcs";
        if (code.empty()) code = "pcs";
        if (code.size() > 20) studio_error(400, "invalid_uom");
        v.uom = code;
    }
    std::tie(v.visible_till, v.visible_guest) = visibility_of(in);
    return v;
}

std::pair<std::optional<bool>, std::optional<bool>> visibility_of(const StudioInput& in) {
    auto till = in.boolean("visible_till");
    auto guest = in.boolean("visible_guest");
    // An unticked checkbox is absent from a form: absent means hidden there.
    if (!in.is_json()) {
        // JSON leaves an absent flag as none, so a JSON client can send one flag alone.
        if (!till) till = false;
        if (!guest) guest = false;
    }
    return {till, guest};
}

PhotoChange photo_of(const StudioInput& in) {
    const auto& form = in.ctx().form;
    PhotoChange p;
    // A browser sends a file part with an empty name when nothing was chosen, so that counts as no
    // upload.
    if (const auto* f = form.file("image"); f && !f->filename.empty()) {
        if (f->size > util::kMaxPhotoBytes || f->content.size() > util::kMaxPhotoBytes)
            studio_error(413, "image_too_large", {{"max_bytes", util::kMaxPhotoBytes}});
        auto made = util::menu_photo(f->content);
        if (auto* photo = std::get_if<util::MenuPhoto>(&made))
            p.upload = std::move(*photo);
        else
            studio_error(400, "invalid_image");
    } else if (!form.file("image") && in.has("image") && !in.is_json()) {
        // A text field where a file belongs.
        if (!util::trim(*form.get("image")).empty()) studio_error(400, "invalid_image");
    }
    if (in.has("preset")) {
        const auto raw = in.text("preset", "invalid_image");
        const std::string key = util::trim(*raw);
        if (!key.empty()) {
            if (!inventory::menu_image_preset_path(key)) studio_error(400, "invalid_image");
            p.preset = key;
        }
    }
    // An upload, a preset and the removal can all be set in one request; nothing here chooses
    // between them, so the receiver of the PhotoChange has to.
    if (auto r = in.boolean("remove_image")) p.remove = *r;
    return p;
}

}  // namespace qm::storefront
