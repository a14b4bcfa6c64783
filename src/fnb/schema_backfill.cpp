// The one-time backfills of the F&B heal (the legacy menu publication, the starter
// photographs and translations), the menu category resolution they share with the menu
// pages, and the starter café catalogue they recognise.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "fnb/schema.h"
#include "fnb/schema_detail.h"
#include "storage/catalog.h"
#include "util/text.h"

namespace qm::fnb {

using storage::Db;

// The English name is both the value backfill_starter_translations_in_tx() looks a category up by
// and the text it stores for "en", so after a change here a category stored under the old spelling
// is no longer found. The category fields of starter_items() use the same five spellings.
const std::vector<StarterCategory>& starter_categories() {
    // Built on the first call and kept until the program ends, so a caller may hold on to the
    // reference.
    static const std::vector<StarterCategory> rows = {
        {"Breakfast & Snacks", "Ertirlik we ýeňil naharlar", "Завтраки и закуски"},
        {"Coffee", "Kofe", "Кофе"},
        {"Cold Drinks", "Sowuk içgiler", "Холодные напитки"},
        {"Pastries & Desserts", "Bişirilen önümler we desertler", "Выпечка и десерты"},
        {"Tea", "Çaý", "Чай"},
    };
    return rows;
}

// The fields are positional, in the order of StarterItem. The photo backfill finds an item by code
// alone, the translation backfill by code and English name together; neither reads the category or
// the price.
const std::vector<StarterItem>& starter_items() {
    static const std::vector<StarterItem> rows = {
        {"CFE-ESP", "Espresso", "Coffee", 15, "espresso", "Espresso", "Эспрессо"},
        {"CFE-DBL-ESP", "Double Espresso", "Coffee", 22, "double-espresso", "Goşa espresso",
         "Двойной эспрессо"},
        {"CFE-AMER", "Americano", "Coffee", 20, "americano", "Amerikano", "Американо"},
        {"CFE-CAPP", "Cappuccino", "Coffee", 25, "cappuccino", "Kapuçino", "Капучино"},
        {"CFE-LATTE", "Latte", "Coffee", 25, "latte", "Latte", "Латте"},
        {"CFE-FLAT", "Flat White", "Coffee", 28, "flat-white", "Flet uaýt", "Флэт уайт"},
        {"CFE-RAF", "Raf Coffee", "Coffee", 32, "raf-coffee", "Raf kofe", "Раф-кофе"},
        {"CFE-MOCHA", "Mocha", "Coffee", 32, "mocha", "Mokka", "Мокко"},
        {"CFE-HOT-CHOC", "Hot Chocolate", "Coffee", 28, "hot-chocolate", "Gyzgyn şokolad",
         "Горячий шоколад"},
        {"CFE-COCOA", "Cocoa", "Coffee", 25, "cocoa", "Kakao", "Какао"},
        {"TEA-BLACK", "Black Tea", "Tea", 15, "black-tea", "Gara çaý", "Чёрный чай"},
        {"TEA-GREEN", "Green Tea", "Tea", 15, "green-tea", "Gök çaý", "Зелёный чай"},
        {"TEA-EARL", "Earl Grey", "Tea", 18, "earl-grey", "Earl Grey çaýy", "Эрл Грей"},
        {"TEA-HERBAL", "Herbal Tea", "Tea", 20, "herbal-tea", "Otly çaý", "Травяной чай"},
        {"TEA-SEABUCK", "Sea Buckthorn Tea", "Tea", 28, "sea-buckthorn-tea", "Oblepiha çaýy",
         "Облепиховый чай"},
        {"TEA-BERRY", "Berry Tea", "Tea", 28, "berry-tea", "Miweli çaý", "Ягодный чай"},
        {"TEA-TASHKENT", "Tashkent Tea", "Tea", 25, "tashkent-tea", "Daşkent çaýy",
         "Ташкентский чай"},
        {"CLD-WATER", "Still Water", "Cold Drinks", 8, "still-water", "Gazsyz suw",
         "Вода без газа"},
        {"CLD-SPARK", "Sparkling Water", "Cold Drinks", 10, "sparkling-water", "Gazly suw",
         "Вода с газом"},
        {"CLD-COLA", "Cola", "Cold Drinks", 12, "cola", "Kola", "Кола"},
        {"CLD-ORANGE", "Orange Juice", "Cold Drinks", 15, "orange-juice", "Apelsin suwy",
         "Апельсиновый сок"},
        {"CLD-APPLE", "Apple Juice", "Cold Drinks", 15, "apple-juice", "Alma suwy", "Яблочный сок"},
        {"CLD-ICED-AMER", "Iced Americano", "Cold Drinks", 23, "iced-americano", "Buzly amerikano",
         "Айс американо"},
        {"CLD-ICED-LATTE", "Iced Latte", "Cold Drinks", 28, "iced-latte", "Buzly latte",
         "Айс латте"},
        {"CLD-LEMONADE", "Classic Lemonade", "Cold Drinks", 20, "classic-lemonade",
         "Klassik limonad", "Классический лимонад"},
        {"CLD-MORS", "Mors", "Cold Drinks", 18, "mors", "Mors", "Морс"},
        {"PST-CROISSANT", "Butter Croissant", "Pastries & Desserts", 18, "butter-croissant",
         "Ýagly kruassan", "Сливочный круассан"},
        {"PST-CHOC-CROISSANT", "Chocolate Croissant", "Pastries & Desserts", 22,
         "chocolate-croissant", "Şokoladly kruassan", "Круассан с шоколадом"},
        {"PST-CHEESECAKE", "Cheesecake", "Pastries & Desserts", 30, "cheesecake", "Çizkeýk",
         "Чизкейк"},
        {"PST-MEDOVIK", "Medovik", "Pastries & Desserts", 28, "medovik", "Medowik", "Медовик"},
        {"PST-NAPOLEON", "Napoleon Cake", "Pastries & Desserts", 28, "napoleon", "Napoleon torty",
         "Торт «Наполеон»"},
        {"PST-BROWNIE", "Brownie", "Pastries & Desserts", 22, "brownie", "Brauni", "Брауни"},
        {"PST-MUFFIN", "Muffin", "Pastries & Desserts", 18, "muffin", "Maffin", "Маффин"},
        {"BRK-SYRNIKI", "Syrniki", "Breakfast & Snacks", 35, "syrniki", "Syrniki", "Сырники"},
        {"BRK-OATMEAL", "Oatmeal", "Breakfast & Snacks", 25, "oatmeal", "Süýtli süle bulamajy",
         "Овсяная каша"},
        {"BRK-OMELETTE", "Omelette", "Breakfast & Snacks", 30, "omelette", "Omlet", "Омлет"},
        {"BRK-BLINI", "Blini", "Breakfast & Snacks", 28, "blini", "Blinçik", "Блины"},
        {"BRK-BREAKFAST-SAND", "Breakfast Sandwich", "Breakfast & Snacks", 32, "breakfast-sandwich",
         "Ertirlik sendwiçi", "Сэндвич для завтрака"},
        {"BRK-CLUB", "Chicken Club Sandwich", "Breakfast & Snacks", 38, "chicken-club",
         "Towukly klub sendwiçi", "Клаб-сэндвич с курицей"},
        {"BRK-CHICKEN-WRAP", "Chicken Wrap", "Breakfast & Snacks", 35, "chicken-wrap",
         "Towukly rulet", "Ролл с курицей"},
        {"BRK-SAMSA", "Samsa", "Breakfast & Snacks", 18, "samsa", "Somsa", "Самса"},
    };
    return rows;
}

// SQLite's NOCASE folds only ASCII letters, so categories are told apart by this key in
// code, while the stored name stays as the user typed it.
std::string menu_category_key(std::string_view name) {
    // NFKC turns the wide and no-break blanks into plain ones, which the second trim removes.
    return util::trim(util::fold(util::trim(name)));
}

int64_t menu_category_for_listing_in_tx(Db& c, std::string_view name) {
    // The key is worked out once for the wanted name and again for each stored row, so " KOFE "
    // finds a category stored as "Kofe".
    const std::string key = menu_category_key(name);
    std::optional<int64_t> found;
    bool active = false;
    {
        // The column's NOCASE uniqueness lets "Кофе" and "кофе" exist side by side. Reading by id
        // makes the choice between such rows repeatable: with ids 3 and 7 the loop stops at 3. The
        // inner block ends the read before the table is written below.
        auto s = c.prepare("SELECT id, name, active FROM menu_category ORDER BY id");
        while (s.step()) {
            if (menu_category_key(s.text(1)) == key) {
                found = s.i64(0);
                active = s.i64(2) == 1;
                break;
            }
        }
    }
    // MAX over no rows is NULL, so the first active category gets 0; active positions 0, 1 and 4
    // give 5. Archived categories do not count.
    const char* next_position =
        "SELECT COALESCE(MAX(sort_order) + 1, 0) FROM menu_category WHERE active = 1";
    if (!found) {
        int64_t pos = c.scalar_i64(next_position).value_or(0);
        // The name goes in as given, not as its key. The table's own check refuses a blank one.
        c.run("INSERT INTO menu_category(name, sort_order, active) VALUES(?, ?, 1)", name, pos);
        return c.last_insert_id();
    }
    // A category in use keeps its position; only a new or reactivated one is put at the end.
    if (active) return *found;
    // One listing is enough to refuse. The test comes before the UPDATE so that this case gets its
    // own message.
    if (c.scalar_i64("SELECT 1 FROM menu_listing WHERE category_id = ? LIMIT 1", *found)) {
        throw storage::DbError(SQLITE_CONSTRAINT,
                               "archived menu category still owns listings: " + std::string(name));
    }
    int64_t pos = c.scalar_i64(next_position).value_or(0);
    // The conditions are repeated in the statement itself, so the row changes only if it is still
    // archived and still without listings. Any count other than 1 is an error, and the caller
    // never gets the id of a category that stayed archived.
    if (c.run("UPDATE menu_category SET active = 1, sort_order = ?1 WHERE id = ?2 AND active = 0 "
              "AND NOT EXISTS (SELECT 1 FROM menu_listing WHERE category_id = ?2)",
              pos, *found) != 1) {
        throw storage::DbError(
            SQLITE_CONSTRAINT,
            "menu category could not be safely reactivated: " + std::string(name));
    }
    return *found;
}

// The statement below names both the column and the table and could not be prepared without them.
// In the heal both steps come earlier: create_tables() makes item_image and first_core_columns()
// brings menu_image_key.
void backfill_preset_photos_in_tx(Db& c) {
    if (!storage::has_column(c, "item", "menu_image_key") ||
        !storage::table_exists(c, "item_image")) {
        return;
    }
    // A key that is NULL, empty or only blanks counts as none. An uploaded photograph is a row in
    // item_image, and its presence alone keeps the item out.
    auto s = c.prepare(
        "UPDATE item SET menu_image_key = ?1 WHERE code = ?2 "
        "AND trim(COALESCE(menu_image_key, '')) = '' "
        "AND NOT EXISTS (SELECT 1 FROM item_image WHERE item_image.item_id = item.id)");
    // One prepared statement serves the whole list and is reset before the next binding. A code
    // the shop does not have simply updates no row.
    for (const auto& it : starter_items()) {
        s.bind_all(it.preset_key, it.code);
        s.run();
        s.reset();
    }
}

int backfill_starter_translations_in_tx(Db& c) {
    int added = 0;
    if (storage::table_exists(c, "menu_category") &&
        storage::table_exists(c, "menu_category_translation")) {
        // `name = ?` compares under the column's NOCASE collation.
        auto s = c.prepare(
            "INSERT OR IGNORE INTO menu_category_translation(category_id, lang, name) "
            "SELECT id, ?, ? FROM menu_category WHERE name = ?");
        // Each category found can get three rows, so this half adds at most 15. The primary key
        // (category_id, lang) makes OR IGNORE pass over a language that is already there, which
        // keeps a user's own wording.
        for (const auto& cat : starter_categories()) {
            for (const auto& [lang, text] :
                 {std::pair{"tk", cat.name_tk}, std::pair{"ru", cat.name_ru},
                  std::pair{"en", cat.name}}) {
                s.bind_all(lang, text, cat.name);
                s.run();
                // An ignored insert, or a name that matches no category, counts 0. With a "tk" row
                // already present and the other two missing, the category adds 2.
                added += static_cast<int>(c.changes());
                s.reset();
            }
        }
    }
    if (storage::table_exists(c, "item") && storage::table_exists(c, "menu_item_translation")) {
        // Only a row that still has the starter code and English name is a starter item: a
        // renamed one is the shop's own now.
        auto s = c.prepare(
            "INSERT OR IGNORE INTO menu_item_translation(item_id, lang, name, description) "
            "SELECT id, ?, ?, '' FROM item WHERE code = ? AND name = ?");
        // This works as for the categories, but both code and name must match. The description
        // starts empty, and a later run leaves it alone because the row then exists.
        for (const auto& it : starter_items()) {
            for (const auto& [lang, text] :
                 {std::pair{"tk", it.name_tk}, std::pair{"ru", it.name_ru},
                  std::pair{"en", it.name}}) {
                s.bind_all(lang, text, it.code, it.name);
                s.run();
                added += static_cast<int>(c.changes());
                s.reset();
            }
        }
    }
    return added;
}

namespace detail {

// Before the menu had listings, every active priced item was on it. Those items are listed
// once, so that an upgraded shop's till and storefront show what they showed before.
void publish_legacy_items_in_tx(Db& c) {
    // Without an item table there is nothing to publish. The caller sets its marker after this
    // return too, so the step is not tried again.
    if (!storage::table_exists(c, "item")) return;
    struct Row {
        int64_t id;
        std::string category;  // as the listing's category is named
        std::string category_key, name_key;
    };
    // The rows are gathered before anything is inserted, because the query's NOT EXISTS reads the
    // same menu_listing table that the second loop fills.
    std::vector<Row> rows;
    {
        // A NULL price counts as 0 and keeps the item off the menu, as does an inactive state.
        // Items that already have a listing keep it unchanged.
        auto s = c.prepare(
            "SELECT id, name, category FROM item WHERE active = 1 AND COALESCE(retail_tmt, 0) > 0 "
            "AND NOT EXISTS (SELECT 1 FROM menu_listing l WHERE l.item_id = item.id)");
        while (s.step()) {
            std::string category = util::trim(s.text(2));
            if (category.empty()) category = "Other";
            // Both keys are stored with the row so that the sort does not normalise the same names
            // again at each comparison.
            rows.push_back(
                {s.i64(0), category, menu_category_key(category), menu_category_key(s.text(1))});
        }
    }
    // Positions are handed out in this order, so new categories and the items in them come out
    // sorted by folded name; the id settles equal names and makes the result repeatable.
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        return std::tie(a.category_key, a.name_key, a.id) <
               std::tie(b.category_key, b.name_key, b.id);
    });
    for (const auto& r : rows) {
        // Items filed under "Coffee" and "COFFEE" land in one category. An archived category that
        // still owns listings throws here, which undoes the whole heal unit.
        int64_t category = menu_category_for_listing_in_tx(c, r.category);
        // Counted afresh for each item, so the first one in an empty category gets 0, the next 1,
        // and items join after listings already there.
        int64_t pos =
            c.scalar_i64(
                 "SELECT COALESCE(MAX(sort_order) + 1, 0) FROM menu_listing WHERE category_id = ?",
                 category)
                .value_or(0);
        // Both flags are written out because the columns default to 0, which would leave the item
        // hidden at the till and from guests.
        c.run(
            "INSERT INTO menu_listing(item_id, category_id, sort_order, visible_till, "
            "visible_guest) "
            "VALUES(?, ?, ?, 1, 1) ON CONFLICT(item_id) DO NOTHING",
            r.id, category, pos);
    }
}

}  // namespace detail

}  // namespace qm::fnb
