/*
 * Validates and applies edits to menu categories, items and their listings, and builds the rows
 * that show them for editing. An edit reads the stored state, throws through studio_error if it
 * must refuse, then writes rows and an audit entry. The _in_tx functions expect the caller to hold
 * the write transaction, and the _tx functions wrap them in own_tx, which commits only if nothing
 * was thrown. An item's facts live in item and its place on the menu in menu_listing, so an item
 * without a listing row is in stock but not on the menu.
 */
#include "storefront/studio.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <type_traits>

#include "fnb/listing.h"
#include "inventory/item_images.h"
#include "inventory/items.h"
#include "storage/connection.h"
#include "storefront/catalogue.h"
#include "util/errors.h"
#include "util/money.h"
#include "util/text.h"

namespace qm::storefront {

using nlohmann::json;
using storage::Db;

// Always throws, so callers test a condition, call this and then use the value without a further
// check. The members of extra are copied after code is set, so a member named "code" would replace
// the first one. The default null is not an object and adds nothing.
void studio_error(int status, const std::string& code, const json& extra) {
    json detail = {{"code", code}};
    if (extra.is_object())
        for (const auto& [k, v] : extra.items())
            detail[k] = v;
    throw HttpError::json(status, detail.dump());
}

namespace {

// A missing category and an archived one give the same false, which is why callers answer
// category_not_found for both.
bool category_active(Db& c, int64_t id) {
    return c.scalar_i64("SELECT 1 FROM menu_category WHERE id = ? AND active = 1", id).has_value();
}

// One past the highest position among active categories: positions 0, 1 and 4 give 5. With no
// active category MAX is NULL, so COALESCE gives 0.
int64_t next_category_position(Db& c) {
    return c
        .scalar_i64("SELECT COALESCE(MAX(sort_order) + 1, 0) FROM menu_category WHERE active = 1")
        .value_or(0);
}

// Counts every listing of the category, including those of inactive items, so a new entry lands
// after them too. An empty category starts at 0.
int64_t next_listing_position(Db& c, int64_t category_id) {
    return c
        .scalar_i64(
            "SELECT COALESCE(MAX(sort_order) + 1, 0) FROM menu_listing WHERE category_id = ?",
            category_id)
        .value_or(0);
}

// Changes only the languages present in tr; others keep their rows. The result comes from affected
// row counts: deleting an absent row counts 0, and the WHERE on the upsert makes rewriting an
// identical name count 0 as well. Without that WHERE, a resubmitted form would be audited as a
// change.
bool store_category_translations(Db& c, int64_t id, const Translations& tr) {
    bool changed = false;
    for (const auto& [lang, t] : tr) {
        if (t.name.empty()) {
            changed |= c.run(
                           "DELETE FROM menu_category_translation WHERE category_id = ? AND "
                           "lang = ?",
                           id, lang) > 0;
            continue;
        }
        changed |= c.run(
                       "INSERT INTO menu_category_translation(category_id, lang, name) "
                       "VALUES(?, ?, ?) ON CONFLICT(category_id, lang) DO UPDATE SET "
                       "name = excluded.name WHERE name IS NOT excluded.name",
                       id, lang, t.name) > 0;
    }
    return changed;
}

// Works like store_category_translations, with a description beside the name. The name decides
// whether the row exists, so a description sent with an empty name is dropped along with the row.
// IS NOT is used because it also compares correctly when a stored value is NULL.
bool store_item_translations(Db& c, int64_t id, const Translations& tr) {
    bool changed = false;
    for (const auto& [lang, t] : tr) {
        if (t.name.empty()) {
            changed |= c.run("DELETE FROM menu_item_translation WHERE item_id = ? AND lang = ?", id,
                             lang) > 0;
            continue;
        }
        changed |= c.run(
                       "INSERT INTO menu_item_translation(item_id, lang, name, description) "
                       "VALUES(?, ?, ?, ?) ON CONFLICT(item_id, lang) DO UPDATE SET "
                       "name = excluded.name, description = excluded.description "
                       "WHERE name IS NOT excluded.name OR description IS NOT "
                       "excluded.description",
                       id, lang, t.name, t.description) > 0;
    }
    return changed;
}

// The query must return the id as its first column, and must have exactly one placeholder when arg
// is given and none otherwise.
std::vector<int64_t> ids_of(Db& c, const std::string& sql, std::optional<int64_t> arg) {
    std::vector<int64_t> out;
    auto s = c.prepare(sql);
    if (arg) s.bind(1, *arg);
    while (s.step())
        out.push_back(s.i64(0));
    return out;
}

// The new order: the given list, or the current one with `move_id` swapped with its
// neighbour; empty when the move names nothing in the list.
std::optional<std::vector<int64_t>> new_order(const std::vector<int64_t>& current,
                                              const Reorder& in) {
    // A full list is passed on unchecked; callers must run same_members on it before writing.
    if (in.ids) return *in.ids;
    auto it = std::find(current.begin(), current.end(), in.move_id.value_or(0));
    if (it == current.end() || (in.direction != "up" && in.direction != "down"))
        return std::nullopt;
    std::vector<int64_t> out = current;
    const size_t i = static_cast<size_t>(it - current.begin());
    // With 5,7,9, moving 7 up gives 7,5,9. Moving 5 up or 9 down returns the list as it was, which
    // callers report as no change rather than as an error.
    if (in.direction == "up" && i > 0) std::swap(out[i], out[i - 1]);
    if (in.direction == "down" && i + 1 < out.size()) std::swap(out[i], out[i + 1]);
    return out;
}

// Takes copies because it sorts them. Refuses a list with missing, foreign or repeated ids: 3,1,2
// matches 1,2,3, but 1,2 and 1,1,2 do not. Checking only a for repeats is enough, since b is equal
// to it by then. This also catches an order prepared before another entry was added or removed.
bool same_members(std::vector<int64_t> a, std::vector<int64_t> b) {
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return a == b && std::adjacent_find(a.begin(), a.end()) == a.end();
}

// Comma-separated ids for the audit detail, such as 3,1,2; an empty list gives an empty string.
std::string joined(const std::vector<int64_t>& ids) {
    std::string out;
    for (int64_t id : ids) {
        if (!out.empty()) out += ',';
        out += std::to_string(id);
    }
    return out;
}

// Snapshot of a menu_listing row, taken before a change so that new values can be compared with
// it.
struct Listing {
    int64_t category_id = 0;
    std::string description;
    bool till = false, guest = false;
};

// Empty when the item is not on the menu. It does not look at item.active, so callers that need an
// active item test that separately.
std::optional<Listing> listing_of(Db& c, int64_t item_id) {
    auto s = c.prepare(
        "SELECT category_id, description, visible_till, visible_guest FROM menu_listing "
        "WHERE item_id = ?");
    s.bind(1, item_id);
    if (!s.step()) return std::nullopt;
    return Listing{s.i64(0), s.text(1), s.i64(2) != 0, s.i64(3) != 0};
}

// Tests the state the item would end up in, not the difference. Hiding from both audiences always
// passes, while an item that stays visible to either one must still be ready, even if the request
// only changes something else.
void require_ready(Db& c, int64_t item_id, bool till, bool guest) {
    if ((till || guest) && !fnb::item_publication_ready(c, item_id))
        studio_error(400, "item_not_ready",
                     {{"message",
                       "Keep this item hidden until it is marked as a service, has a recipe, or "
                       "has received stock."}});
}

// Stores the photograph change; true when anything changed. The first matching rule only.
bool apply_photo(Db& c, int64_t item_id, const PhotoChange& p) {
    // An item's picture can come from a preset key on item or from an uploaded image in
    // item_image. Both are read because a request counts as unchanged only if the wanted source
    // matches and the other one is absent.
    const auto key = c.scalar_text("SELECT menu_image_key FROM item WHERE id = ?", item_id);
    const auto etag = c.scalar_text("SELECT etag FROM item_image WHERE item_id = ?", item_id);
    if (p.upload) {
        // The same bytes under a leftover preset key still go through, as the key has to be dealt
        // with too.
        if (etag && *etag == p.upload->etag && !key) return false;
        inventory::put_item_photo_in_tx(c, item_id, *p.upload);
        return true;
    }
    if (p.preset) {
        if (key && *key == *p.preset && !etag) return false;
        inventory::put_item_preset_in_tx(c, item_id, *p.preset);
        return true;
    }
    // Removing a photograph that does not exist is no change, so it causes no audit row by itself.
    if (p.remove && (key || etag)) {
        inventory::clear_item_photo_in_tx(c, item_id);
        return true;
    }
    return false;
}

}  // namespace

// A name matching an archived category brings that row back instead of inserting a second one, so
// the returned id may be an old one.
int64_t create_category_in_tx(Db& c, std::optional<int64_t> user, const std::string& name,
                              const Translations& tr) {
    int64_t id = 0;
    std::string action;
    if (auto found = fnb::menu_category_by_name(c, name)) {
        if (found->active) studio_error(409, "category_exists");
        // An archived category that still has listings is not revived, since they would reappear
        // on the menu with it.
        if (c.scalar_i64("SELECT 1 FROM menu_listing WHERE category_id = ? LIMIT 1", found->id))
            studio_error(409, "category_not_empty");
        // The name is rewritten because the lookup may have matched a different spelling, and the
        // position is renewed because the old one may now belong to another category.
        c.run("UPDATE menu_category SET name = ?, active = 1, sort_order = ? WHERE id = ?", name,
              next_category_position(c), found->id);
        id = found->id;
        action = "menu_studio_category_reactivate";
    } else {
        c.run("INSERT INTO menu_category(name, sort_order) VALUES(?, ?)", name,
              next_category_position(c));
        id = c.last_insert_id();
        action = "menu_studio_category_create";
    }
    // On a revived category this merges: translations kept from before stay for languages that tr
    // does not mention.
    store_category_translations(c, id, tr);
    storage::write_audit(c, user, action, "menu_category", id, name);
    return id;
}

bool rename_category_in_tx(Db& c, std::optional<int64_t> user, int64_t id, const std::string& name,
                           const Translations& tr) {
    const auto current =
        c.scalar_text("SELECT name FROM menu_category WHERE id = ? AND active = 1", id);
    if (!current) studio_error(404, "category_not_found");
    // The lookup can return archived categories, as create_category_in_tx shows, so an archived
    // name blocks a rename too. Passing id keeps the category from clashing with itself when only
    // its translations change.
    if (fnb::menu_category_by_name(c, name, id)) studio_error(409, "category_exists");
    bool changed = false;
    if (*current != name)
        changed |= c.run("UPDATE menu_category SET name = ? WHERE id = ?", name, id) > 0;
    // The |= operator evaluates the call even when changed is already true; a short-circuiting ||
    // would skip the translations after a rename.
    changed |= store_category_translations(c, id, tr);
    if (changed)
        storage::write_audit(c, user, "menu_studio_category_update", "menu_category", id, name);
    return changed;
}

// Only an empty category can be archived. The test counts every listing, so hidden and inactive
// items hold it open as well. The row and its translations remain, which lets
// create_category_in_tx revive it later.
void archive_category_in_tx(Db& c, std::optional<int64_t> user, int64_t id) {
    const auto name =
        c.scalar_text("SELECT name FROM menu_category WHERE id = ? AND active = 1", id);
    if (!name) studio_error(404, "category_not_found");
    if (c.scalar_i64("SELECT 1 FROM menu_listing WHERE category_id = ? LIMIT 1", id))
        studio_error(409, "category_not_empty");
    c.run("UPDATE menu_category SET active = 0 WHERE id = ?", id);
    storage::write_audit(c, user, "menu_studio_category_archive", "menu_category", id, *name);
}

bool reorder_categories_in_tx(Db& c, std::optional<int64_t> user, const Reorder& in) {
    // Sorting by id after sort_order settles ties, so a move refers to the same neighbours that
    // studio_categories shows.
    const auto current =
        ids_of(c, "SELECT id FROM menu_category WHERE active = 1 ORDER BY sort_order, id", {});
    const auto order = new_order(current, in);
    if (!order || !same_members(*order, current)) studio_error(400, "invalid_category_order");
    if (*order == current) return false;
    // All positions are rewritten from 0 rather than two being exchanged. Stored positions 0,4,4
    // become 0,1,2; exchanging the two equal 4s would have moved nothing.
    for (size_t i = 0; i < order->size(); ++i)
        c.run("UPDATE menu_category SET sort_order = ? WHERE id = ?", static_cast<int64_t>(i),
              (*order)[i]);
    // The audited id is 0 when a whole list was sent, as no single category is the subject, and
    // the moved id otherwise.
    storage::write_audit(c, user, "menu_studio_category_reorder", "menu_category",
                         in.ids ? 0 : in.move_id.value_or(0), joined(*order));
    return true;
}

bool reorder_items_in_tx(Db& c, std::optional<int64_t> user, const Reorder& in) {
    int64_t category = 0;
    // A single move takes its category from the item's own listing, and a category sent along must
    // agree with it. A full list has no such anchor, so it must name its category.
    if (!in.ids) {
        const auto l = in.move_id ? listing_of(c, *in.move_id) : std::nullopt;
        // An absent move_id leaves l empty, so the test stops before move_id is dereferenced.
        if (!l || !c.scalar_i64("SELECT 1 FROM item WHERE id = ? AND active = 1", *in.move_id))
            studio_error(404, "item_not_found");
        if (in.category_id && *in.category_id != l->category_id)
            studio_error(400, "invalid_item_order");
        category = l->category_id;
    } else {
        if (!in.category_id) studio_error(400, "invalid_category_id");
        category = *in.category_id;
    }
    if (!category_active(c, category)) studio_error(404, "category_not_found");
    // Inactive items are left out here, so a full list must leave them out as well or same_members
    // refuses it. Their listings keep their old positions when the rest are renumbered.
    const auto current = ids_of(c,
                                "SELECT l.item_id FROM menu_listing l JOIN item i ON i.id = "
                                "l.item_id AND i.active = 1 WHERE l.category_id = ? "
                                "ORDER BY l.sort_order, l.item_id",
                                category);
    const auto order = new_order(current, in);
    if (!order || !same_members(*order, current)) studio_error(400, "invalid_item_order");
    if (*order == current) return false;
    for (size_t i = 0; i < order->size(); ++i)
        c.run(
            "UPDATE menu_listing SET sort_order = ?, updated_at = datetime('now') "
            "WHERE item_id = ?",
            static_cast<int64_t>(i), (*order)[i]);
    storage::write_audit(c, user, "menu_studio_item_reorder", "menu_listing",
                         in.ids ? 0 : in.move_id.value_or(0), joined(*order));
    return true;
}

// Creates the item and its listing together, always hidden. Name, price and category are mandatory
// here, unlike in an update, because there is no stored value to fall back on.
int64_t create_item_in_tx(Db& c, std::optional<int64_t> user, const ItemValues& v,
                          const Translations& tr, const PhotoChange& photo) {
    if (!v.name) studio_error(400, "invalid_item_name");
    if (!v.price) studio_error(400, "invalid_price");
    if (!v.category_id) studio_error(400, "invalid_category_id");
    if (!category_active(c, *v.category_id)) studio_error(404, "category_not_found");
    const std::string uom = v.uom.value_or("pcs");
    if (!c.scalar_i64("SELECT 1 FROM uom WHERE code = ? AND active = 1", uom))
        studio_error(400, "invalid_uom");
    const bool till = v.visible_till.value_or(false), guest = v.visible_guest.value_or(false);
    // A new item has neither recipe nor stock: it cannot be shown yet.
    if (till || guest)
        studio_error(400, "item_not_ready",
                     {{"message",
                       "Keep this item hidden until it is marked as a service, has a recipe, or "
                       "has received stock."}});
    const std::string code = inventory::next_item_code(c);
    const auto category_name =
        c.scalar_text("SELECT name FROM menu_category WHERE id = ?", *v.category_id);
    // The new code doubles as the barcode, and the category's name is copied into item as text. A
    // preset is stored directly with the row, but only without an upload, matching the precedence
    // in apply_photo.
    c.run(
        "INSERT INTO item(code, barcode, name, uom, category, retail_tmt, is_service, active, "
        "menu_image_key) VALUES(?, ?, ?, ?, ?, ?, 0, 1, ?)",
        code, code, *v.name, uom, category_name, *v.price,
        photo.upload ? std::nullopt : photo.preset);
    const int64_t id = c.last_insert_id();
    c.run(
        "INSERT INTO menu_listing(item_id, category_id, description, sort_order, visible_till, "
        "visible_guest) VALUES(?, ?, ?, ?, 0, 0)",
        id, *v.category_id, v.description.value_or(""), next_listing_position(c, *v.category_id));
    store_item_translations(c, id, tr);
    // An upload has to wait until the item has an id. Only the upload is passed on, since the
    // preset was settled by the insert and there is nothing to remove yet.
    if (photo.upload) apply_photo(c, id, PhotoChange{photo.upload, std::nullopt, false});
    storage::write_audit(c, user, "menu_studio_item_create", "item", id,
                         "category=" + std::to_string(*v.category_id));
    return id;
}

// Merges the request over the stored values, checks the merged result, and only then writes. An
// unlisted item gains its listing here, which is the promotion from stock to menu.
bool update_item_in_tx(Db& c, std::optional<int64_t> user, int64_t item_id, const ItemValues& v,
                       const std::optional<Translations>& tr, const PhotoChange& photo) {
    auto s =
        c.prepare("SELECT name, COALESCE(retail_tmt, 0) FROM item WHERE id = ? AND active = 1");
    s.bind(1, item_id);
    if (!s.step()) studio_error(404, "item_not_found");
    const std::string old_name = s.text(0);
    const double old_price = s.f64(1);
    // Both columns are copied out first, so no read of this item row is left open while the
    // statements below update it.
    s.reset();
    const auto listing = listing_of(c, item_id);
    const std::string name = v.name.value_or(old_name);
    const double price = v.price.value_or(old_price);
    // The requested category wins, then the listing's own. An unlisted item has neither unless the
    // request names one, so promotion without a category is refused.
    const auto category = v.category_id
                              ? v.category_id
                              : (listing ? std::optional(listing->category_id) : std::nullopt);
    if (!category) studio_error(400, "invalid_category_id");
    // Applies to an unchanged category too, so an item cannot be saved into an archived one.
    if (!category_active(c, *category)) studio_error(404, "category_not_found");
    const std::string description =
        v.description.value_or(listing ? listing->description : std::string());
    // For an unlisted item the fallback is false, so promotion leaves it hidden unless the request
    // says otherwise.
    const bool till = v.visible_till.value_or(listing && listing->till);
    const bool guest = v.visible_guest.value_or(listing && listing->guest);
    require_ready(c, item_id, till, guest);

    bool changed = false;
    // Prices are doubles, so a difference within the posting tolerance counts as equal and does
    // not trigger a write by itself. A missing stored price was read as 0, so asking for 0 is no
    // change either.
    if (name != old_name || std::abs(price - old_price) > util::kPostingTolerance)
        changed |= c.run("UPDATE item SET name = ?, retail_tmt = ? WHERE id = ?", name, price,
                         item_id) > 0;
    if (!listing) {
        c.run(
            "INSERT INTO menu_listing(item_id, category_id, description, sort_order, "
            "visible_till, visible_guest) VALUES(?, ?, ?, ?, ?, ?)",
            item_id, *category, description, next_listing_position(c, *category), int64_t{till},
            int64_t{guest});
        changed = true;
    } else if (*category != listing->category_id || description != listing->description ||
               till != listing->till || guest != listing->guest) {
        // Only a move to another category changes the position: with a highest position of 6
        // there, the item gets 7. Editing the text or visibility keeps its place.
        if (*category != listing->category_id)
            c.run("UPDATE menu_listing SET category_id = ?, sort_order = ? WHERE item_id = ?",
                  *category, next_listing_position(c, *category), item_id);
        c.run(
            "UPDATE menu_listing SET description = ?, visible_till = ?, visible_guest = ?, "
            "updated_at = datetime('now') WHERE item_id = ?",
            description, int64_t{till}, int64_t{guest}, item_id);
        changed = true;
    }
    // As with the translations below, this must run whatever changed already holds, hence |= and
    // not ||.
    changed |= apply_photo(c, item_id, photo);
    if (tr) changed |= store_item_translations(c, item_id, *tr);
    // listing still holds the state from before the writes, so its absence marks a promotion even
    // though the row exists by now.
    if (changed)
        storage::write_audit(c, user,
                             listing ? "menu_studio_item_update" : "menu_studio_item_promote",
                             "item", item_id, "category=" + std::to_string(*category));
    return changed;
}

// An absent flag keeps its stored value, so one audience can be switched without naming the other.
bool set_visibility_in_tx(Db& c, std::optional<int64_t> user, int64_t item_id,
                          std::optional<bool> till_in, std::optional<bool> guest_in) {
    const auto listing = listing_of(c, item_id);
    if (!listing || !c.scalar_i64("SELECT 1 FROM item WHERE id = ? AND active = 1", item_id))
        studio_error(404, "item_not_found");
    const bool till = till_in.value_or(listing->till), guest = guest_in.value_or(listing->guest);
    // Runs before the no-change test. An item shown to both audiences that is no longer ready is
    // refused if only one is switched off or if the same flags are sent again; hiding it from both
    // goes through.
    require_ready(c, item_id, till, guest);
    if (till == listing->till && guest == listing->guest) return false;
    c.run(
        "UPDATE menu_listing SET visible_till = ?, visible_guest = ?, updated_at = "
        "datetime('now') WHERE item_id = ?",
        int64_t{till}, int64_t{guest}, item_id);
    storage::write_audit(
        c, user, "menu_studio_item_visibility", "menu_listing", item_id,
        std::string("till=") + (till ? "1" : "0") + ",guest=" + (guest ? "1" : "0"));
    return true;
}

// Hides the item from both audiences without asking whether it is ready, so it works on any listed
// active item. The listing row stays, keeping the category, description and position for when it
// is shown again.
bool unpublish_in_tx(Db& c, std::optional<int64_t> user, int64_t item_id) {
    const auto listing = listing_of(c, item_id);
    if (!listing || !c.scalar_i64("SELECT 1 FROM item WHERE id = ? AND active = 1", item_id))
        studio_error(404, "item_not_found");
    if (!listing->till && !listing->guest) return false;
    c.run(
        "UPDATE menu_listing SET visible_till = 0, visible_guest = 0, updated_at = "
        "datetime('now') WHERE item_id = ?",
        item_id);
    storage::write_audit(c, user, "menu_studio_item_unpublish", "menu_listing", item_id);
    return true;
}

namespace {

// Runs one change in a write transaction of its own, committed when it returns.
template <typename F>
auto own_tx(Db& c, F&& change) {
    // An exception from change leaves before commit is reached, so a refused change is never
    // committed.
    storage::WriteTx tx(c);
    // A void result cannot be held in a variable, so it needs its own branch. In the other one the
    // result is kept until after the commit, so a caller never receives the id of an uncommitted
    // row.
    if constexpr (std::is_void_v<decltype(change())>) {
        change();
        tx.commit();
    } else {
        auto out = change();
        tx.commit();
        return out;
    }
}

}  // namespace

int64_t create_category_tx(Db& c, std::optional<int64_t> user, const std::string& name,
                           const Translations& tr) {
    return own_tx(c, [&] { return create_category_in_tx(c, user, name, tr); });
}
// The lambda has no return statement, so it drops the changed flag and own_tx takes its void
// branch. The same holds for the other void wrappers below.
void rename_category_tx(Db& c, std::optional<int64_t> user, int64_t id, const std::string& name,
                        const Translations& tr) {
    own_tx(c, [&] { rename_category_in_tx(c, user, id, name, tr); });
}
void archive_category_tx(Db& c, std::optional<int64_t> user, int64_t id) {
    own_tx(c, [&] { archive_category_in_tx(c, user, id); });
}
void reorder_categories_tx(Db& c, std::optional<int64_t> user, const Reorder& in) {
    own_tx(c, [&] { reorder_categories_in_tx(c, user, in); });
}
void reorder_items_tx(Db& c, std::optional<int64_t> user, const Reorder& in) {
    own_tx(c, [&] { reorder_items_in_tx(c, user, in); });
}
int64_t create_item_tx(Db& c, std::optional<int64_t> user, const ItemValues& v,
                       const Translations& tr, const PhotoChange& photo) {
    return own_tx(c, [&] { return create_item_in_tx(c, user, v, tr, photo); });
}
void update_item_tx(Db& c, std::optional<int64_t> user, int64_t item_id, const ItemValues& v,
                    const std::optional<Translations>& tr, const PhotoChange& photo) {
    own_tx(c, [&] { update_item_in_tx(c, user, item_id, v, tr, photo); });
}
void set_visibility_tx(Db& c, std::optional<int64_t> user, int64_t item_id,
                       std::optional<bool> till, std::optional<bool> guest) {
    own_tx(c, [&] { set_visibility_in_tx(c, user, item_id, till, guest); });
}
void unpublish_tx(Db& c, std::optional<int64_t> user, int64_t item_id) {
    own_tx(c, [&] { unpublish_in_tx(c, user, item_id); });
}

// Uses the same order as reorder_categories_in_tx, so the ids as listed form a valid starting
// point for a full reorder.
json studio_categories(Db& c) {
    json out = json::array();
    auto s = c.prepare(
        "SELECT id, name, sort_order FROM menu_category WHERE active = 1 ORDER BY sort_order, id");
    while (s.step())
        out.push_back({{"id", s.i64(0)}, {"name", s.text(1)}, {"sort_order", s.i64(2)}});
    return out;
}

// Gives listed and unlisted items the same set of members, so the reader need not tell them apart.
// For an unlisted item the listing members are suggestions and defaults; nothing is stored by
// reading them.
json studio_item_row(Db& c, int64_t item_id) {
    // The LEFT JOIN keeps items without an uploaded image, whose etag is then null.
    auto s = c.prepare(
        "SELECT i.id, i.name, i.code, i.uom, COALESCE(i.retail_tmt, 0), i.category, "
        "i.menu_image_key, img.etag, "
        "(SELECT COUNT(*) FROM recipe_line r WHERE r.item_id = i.id), "
        "(SELECT COUNT(*) FROM item_modifier_group a WHERE a.item_id = i.id) "
        "FROM item i LEFT JOIN item_image img ON img.item_id = i.id "
        "WHERE i.id = ? AND i.active = 1");
    s.bind(1, item_id);
    if (!s.step()) studio_error(404, "item_not_found");
    const auto key = s.opt_text(6), etag = s.opt_text(7);
    json row = {{"id", s.i64(0)},
                {"name", s.text(1)},
                {"code", s.text(2)},
                {"uom", s.opt_text(3).value_or("")},
                {"retail_tmt", s.f64(4)},
                {"category", s.opt_text(5).value_or("")},
                {"menu_image_key", key ? json(*key) : json(nullptr)},
                {"etag", etag ? json(*etag) : json(nullptr)},
                {"recipe_count", s.i64(8)},
                {"modifier_group_count", s.i64(9)}};
    const auto url = menu_image_url(item_id, key, etag, "/items");
    row["image_url"] = url ? json(*url) : json(nullptr);
    // Copied before the reset, after which the statement's columns can no longer be read.
    const std::string free_category = s.opt_text(5).value_or("");
    s.reset();
    // The same test that require_ready applies, so the row tells in advance whether showing the
    // item would be accepted.
    row["publish_ready"] = fnb::item_publication_ready(c, item_id);
    if (const auto l = listing_of(c, item_id)) {
        row["category_id"] = l->category_id;
        // Replaces the free text from item.category set above, which may differ from the name of
        // the category the item is listed in.
        row["category"] =
            c.scalar_text("SELECT name FROM menu_category WHERE id = ?", l->category_id)
                .value_or("");
        row["description"] = l->description;
        row["visible_till"] = l->till;
        row["visible_guest"] = l->guest;
        row["sort_order"] =
            c.scalar_i64("SELECT sort_order FROM menu_listing WHERE item_id = ?", item_id)
                .value_or(0);
    } else {
        // Suggests a category for an item not yet on the menu: one named like its free text, or
        // "Other" if that is blank, and failing that the first active category. With text "Drinks"
        // and no such category, the first in menu order is offered; with no active category at
        // all, category_id is null.
        const std::string wanted = util::trim(free_category).empty() ? "Other" : free_category;
        auto found = fnb::menu_category_by_name(c, wanted, std::nullopt, true);
        std::optional<int64_t> cat = found ? std::optional(found->id) : std::nullopt;
        if (!cat)
            cat = c.scalar_i64(
                "SELECT id FROM menu_category WHERE active = 1 ORDER BY sort_order, id LIMIT 1");
        row["category_id"] = cat ? json(*cat) : json(nullptr);
        row["description"] = "";
        row["visible_till"] = false;
        row["visible_guest"] = false;
        row["sort_order"] = 0;
    }
    // Starts as an object so that an item without translations yields {} and not null.
    json tr = json::object();
    auto t =
        c.prepare("SELECT lang, name, description FROM menu_item_translation WHERE item_id = ?");
    t.bind(1, item_id);
    while (t.step())
        tr[t.text(0)] = {{"name", t.text(1)}, {"description", t.text(2)}};
    row["translations"] = std::move(tr);
    return row;
}

}  // namespace qm::storefront
