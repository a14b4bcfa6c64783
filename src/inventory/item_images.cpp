/*
 * Stores which picture an item shows on the menu: an uploaded photo in item_image or the key of a
 * packaged one in item.menu_image_key. Each write to one form clears the other, so the two are not
 * set together. The _in_tx functions make the change inside a transaction the caller holds; the
 * _tx functions open one, check that the item exists, call their _in_tx partner, write the audit
 * row and commit.
 */
#include "inventory/item_images.h"

#include "storage/connection.h"
#include "util/errors.h"

namespace qm::inventory {

using storage::Db;

namespace {

// Called after the WriteTx is opened, so the check and the change belong to one transaction. The
// _in_tx functions make no such check, and their UPDATE on an unknown id would change nothing
// without an error.
void require_item(Db& c, int64_t id) {
    if (!c.scalar_i64("SELECT 1 FROM item WHERE id = ?", id))
        throw HttpError(404, "Item not found");
}

}  // namespace

// Order matters: menu_image_preset_path gives the first four keys ".webp" and the rest ".jpg", so
// a new JPEG key belongs after them. preset_src in item_editor.cpp has its own list of those four
// names and accepts lower-case letters, digits and hyphens, which new keys must keep to. The list
// is built on the first call, and the reference stays valid afterwards.
const std::vector<std::string>& menu_image_presets() {
    static const std::vector<std::string> keys = {"latte",
                                                  "cappuccino",
                                                  "espresso",
                                                  "americano",
                                                  "double-espresso",
                                                  "flat-white",
                                                  "raf-coffee",
                                                  "mocha",
                                                  "hot-chocolate",
                                                  "cocoa",
                                                  "black-tea",
                                                  "green-tea",
                                                  "earl-grey",
                                                  "herbal-tea",
                                                  "sea-buckthorn-tea",
                                                  "berry-tea",
                                                  "tashkent-tea",
                                                  "still-water",
                                                  "sparkling-water",
                                                  "cola",
                                                  "orange-juice",
                                                  "apple-juice",
                                                  "iced-americano",
                                                  "iced-latte",
                                                  "classic-lemonade",
                                                  "mors",
                                                  "butter-croissant",
                                                  "chocolate-croissant",
                                                  "cheesecake",
                                                  "medovik",
                                                  "napoleon",
                                                  "brownie",
                                                  "muffin",
                                                  "syrniki",
                                                  "oatmeal",
                                                  "omelette",
                                                  "blini",
                                                  "breakfast-sandwich",
                                                  "chicken-club",
                                                  "chicken-wrap",
                                                  "samsa"};
    return keys;
}

// Exact match against the list. "americano" at index 3 gives a ".webp" path, "double-espresso" at
// index 4 a ".jpg" one. An unknown key gives nullopt, which choose_item_preset_tx uses as its
// validity test.
std::optional<std::string> menu_image_preset_path(std::string_view key) {
    const auto& keys = menu_image_presets();
    for (size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] != key) continue;
        // The first four were made as WebP, the rest as JPEG.
        return "/static/img/menu/" + keys[i] + (i < 4 ? ".webp" : ".jpg");
    }
    return std::nullopt;
}

void put_item_photo_in_tx(Db& c, int64_t item_id, const util::MenuPhoto& photo) {
    // Two tables change here, and without a transaction a failure between the statements could
    // leave a photo and a preset key both set. A second upload meets the conflict on item_id and
    // replaces the row, etag included.
    storage::require_transaction(c, "put_item_photo_in_tx");
    // Bound as text and cast, so the bytes are stored as a blob exactly as given.
    c.run(
        "INSERT INTO item_image(item_id, webp, width, height, etag, updated_at) "
        "VALUES(?, CAST(? AS BLOB), ?, ?, ?, datetime('now')) ON CONFLICT(item_id) DO UPDATE SET "
        "webp = excluded.webp, width = excluded.width, height = excluded.height, "
        "etag = excluded.etag, updated_at = excluded.updated_at",
        item_id, std::string_view(photo.webp), int64_t{photo.width}, int64_t{photo.height},
        photo.etag);
    c.run("UPDATE item SET menu_image_key = NULL WHERE id = ?", item_id);
}

// The photo row has to go, because item_editor shows an uploaded photo before a preset and the
// choice would have no effect. The key is stored without a check here; choose_item_preset_tx makes
// it beforehand.
void put_item_preset_in_tx(Db& c, int64_t item_id, std::string_view key) {
    storage::require_transaction(c, "put_item_preset_in_tx");
    c.run("DELETE FROM item_image WHERE item_id = ?", item_id);
    c.run("UPDATE item SET menu_image_key = ? WHERE id = ?", key, item_id);
}

void clear_item_photo_in_tx(Db& c, int64_t item_id) {
    storage::require_transaction(c, "clear_item_photo_in_tx");
    c.run("DELETE FROM item_image WHERE item_id = ?", item_id);
    c.run("UPDATE item SET menu_image_key = NULL WHERE id = ?", item_id);
}

void save_item_photo_tx(Db& c, std::optional<int64_t> user, int64_t item_id,
                        const util::MenuPhoto& photo) {
    storage::WriteTx tx(c);
    require_item(c, item_id);
    put_item_photo_in_tx(c, item_id, photo);
    // The detail records size and weight, not the image: "800x600 webp 51234 bytes".
    storage::write_audit(c, user, "item_image_upload", "item", item_id,
                         std::to_string(photo.width) + "x" + std::to_string(photo.height) +
                             " webp " + std::to_string(photo.webp.size()) + " bytes");
    // Commit comes last, so the photo and its audit row are stored together.
    tx.commit();
}

void choose_item_preset_tx(Db& c, std::optional<int64_t> user, int64_t item_id,
                           const std::string& key) {
    // Tested before the transaction is opened, so a bad key takes no write lock.
    if (!menu_image_preset_path(key)) throw HttpError(400, "unknown menu image preset");
    storage::WriteTx tx(c);
    require_item(c, item_id);
    put_item_preset_in_tx(c, item_id, key);
    storage::write_audit(c, user, "item_image_preset", "item", item_id, key);
    tx.commit();
}

// Clears a preset key as well as an uploaded photo, leaving the item with no picture. An item that
// had neither still gets an audit row.
void remove_item_photo_tx(Db& c, std::optional<int64_t> user, int64_t item_id) {
    storage::WriteTx tx(c);
    require_item(c, item_id);
    clear_item_photo_in_tx(c, item_id);
    storage::write_audit(c, user, "item_image_delete", "item", item_id);
    tx.commit();
}

// One query answers three cases: no row means no such item and the default result is returned; a
// row with a null etag means the LEFT JOIN found no upload; otherwise bytes and etag are filled
// in. preset_key is set whenever the item has one.
ItemPhoto item_photo(Db& c, int64_t item_id) {
    ItemPhoto out;
    auto s = c.prepare(
        "SELECT i.menu_image_key, img.webp, img.etag FROM item i "
        "LEFT JOIN item_image img ON img.item_id = i.id WHERE i.id = ?");
    s.bind(1, item_id);
    if (!s.step()) return out;
    out.item_exists = true;
    out.preset_key = s.opt_text(0);
    if (!s.is_null(2)) {
        out.webp = s.text(1);
        out.etag = s.text(2);
    }
    return out;
}

}  // namespace qm::inventory
