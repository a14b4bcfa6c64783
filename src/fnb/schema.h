// The F&B tables (menu, checks, modifiers, recipes, till sessions, floor plan, guest orders
// and reservations) and what the F&B features need from the core tables: added columns,
// the tip tender on sale_payment, the negative-stock guard on lot, the tips and
// goods-consumed chart rows, and three one-time backfills.
//
// None of it is in the base schema script. ensure_fnb() creates and keeps it current on
// any database: new, of any older shape, or one whose core tables do not exist yet. It
// only adds (two exceptions: the sale_payment rebuild that keeps every row and id, and
// the replacement of the two lot triggers) and is idempotent; a database that already has
// everything costs only catalogue reads.
//
// Thread-safety: each function works on the one connection it is given. Several threads
// or processes may heal the same file at once: every write happens under the database's
// write lock and looks again at what is there after taking it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "storage/db.h"

namespace qm::fnb {

// The markers of the one-time backfills in app_setting (value "1" when done).
inline constexpr const char* kPublicationMarker = "quillmar_menu_studio_schema_version";
inline constexpr const char* kImageLibraryMarker = "quillmar_menu_image_library_version";
inline constexpr const char* kTranslationMarker = "quillmar_menu_translation_library_version";

// Brings the F&B schema of the database on `c` up to date. `path` only names the file in
// messages; the work is done on `c`. Meant for a connection from storage::connect() in
// autocommit mode, where each write unit is its own "BEGIN IMMEDIATE" transaction; inside
// a caller's transaction the units become savepoints of it. Failures propagate: a failing
// unit is rolled back as a whole, units committed before it stay.
void ensure_fnb(storage::Db& c, const std::string& path = "");
// The same, in the shape of a schema step (the module's self-heal and migration step).
void ensure_fnb_step(storage::Db& c);

// True when ensure_fnb() would find nothing to do (no writes, catalogue reads only).
bool fnb_schema_current(storage::Db& c);

// ---- The menu catalogue pieces the backfills share with the menu pages ------------------

// The identity of a menu category name: trimmed, NFKC-normalised and case-folded, so that
// "Kofe" and "KOFE", "Кофе" and "кофе", or a full-width letter name the same category.
std::string menu_category_key(std::string_view name);

// The active menu category a new listing goes into, by name key, inside the caller's
// transaction: an existing active one; a new one at the end of the active order; or an
// archived one reactivated at the end, but only while it owns no listing. An archived one
// that still owns listings is the user's decision and fails with a constraint DbError
// ("archived menu category still owns listings: <name>").
int64_t menu_category_for_listing_in_tx(storage::Db& c, std::string_view name);

// ---- The starter café catalogue the backfills recognise ---------------------------------

struct StarterCategory {
    const char* name;  // the stored (English) name
    const char* name_tk;
    const char* name_ru;
};
struct StarterItem {
    const char* code;
    const char* name;  // English; the item's name as the starter menu creates it
    const char* category;
    double price_tmt;
    const char* preset_key;  // the packaged photograph
    const char* name_tk;
    const char* name_ru;
};
const std::vector<StarterCategory>& starter_categories();
const std::vector<StarterItem>& starter_items();

// Gives each starter item (found by code) its preset photograph, unless it already has a
// key or an uploaded photograph: a user's choice of either kind is never replaced.
void backfill_preset_photos_in_tx(storage::Db& c);

// Inserts the Turkmen, Russian and English names of the starter categories that exist
// under exactly their starter name, and of the starter items that still carry their
// starter code and English name; rows that exist are left alone. Returns the rows added.
int backfill_starter_translations_in_tx(storage::Db& c);

}  // namespace qm::fnb
