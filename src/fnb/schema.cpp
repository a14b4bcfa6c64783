// ensure_fnb(): the F&B schema heal, and the read-only tests that let a database that has
// everything skip it.
#include "fnb/schema.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>

#include "fnb/module.h"
#include "fnb/routes.h"
#include "fnb/schema_detail.h"
#include "money/chart.h"
#include "storage/catalog.h"
#include "storage/migrate.h"
#include "storage/settings.h"

namespace qm::fnb {

using storage::Db;
using storage::WriteUnit;

namespace {

// Each table's columns and the schema's object names, read once per check.
class Catalogue {
  public:
    explicit Catalogue(Db& c) : c_(c) {
        auto s = c_.prepare("SELECT type, name FROM sqlite_master");
        while (s.step())
            objects_.emplace(s.text(0), s.text(1));
    }
    bool has(const char* table, const char* column) {
        const auto& cols = columns(table);
        return std::find(cols.begin(), cols.end(), column) != cols.end();
    }
    bool has_all(const char* table, std::initializer_list<const char*> columns) {
        return std::all_of(columns.begin(), columns.end(),
                           [&](const char* col) { return has(table, col); });
    }
    bool table(const char* name) const { return objects_.count({"table", name}) > 0; }
    bool index(const char* name) const { return objects_.count({"index", name}) > 0; }
    // The value of an app_setting key, when the table and the row exist.
    std::optional<std::string> setting(const char* key) {
        if (!has("app_setting", "key")) return std::nullopt;
        return storage::get_setting(c_, key);
    }

  private:
    const std::vector<std::string>& columns(const char* table) {
        auto it = columns_.find(table);
        if (it == columns_.end())
            it = columns_.emplace(table, storage::column_names(c_, table)).first;
        return it->second;
    }
    Db& c_;
    std::set<std::pair<std::string, std::string>> objects_;
    std::map<std::string, std::vector<std::string>> columns_;
};

bool is_one(const std::optional<std::string>& v) {
    return v && *v == "1";
}

// A missing table counts as ready: the base schema creates it wide.
bool sale_payment_allows_tip(Db& c) {
    auto sql = storage::stored_sql(c, "table", "sale_payment");
    return !sql || sql->find("'tip'") != std::string::npos;
}

// An expired reservation is stored as its own resolution, which an older check refuses.
bool guest_reservation_allows_expired(Db& c) {
    auto sql = storage::stored_sql(c, "table", "guest_reservation");
    return !sql || sql->find("'expired'") != std::string::npos;
}

bool backorder_triggers_ready(Db& c) {
    auto sql = storage::stored_sql(c, "trigger", "trg_lot_no_negative_update");
    return sql && sql->find("is_backorder") != std::string::npos;
}

bool menu_studio_schema_ready(Catalogue& k) {
    if (!k.has("menu_category", "active") ||
        !k.has_all("menu_listing", {"visible_till", "visible_guest"}) ||
        !k.has_all("menu_category_translation", {"lang", "name"}) ||
        !k.has_all("menu_item_translation", {"lang", "name", "description"})) {
        return false;
    }
    const auto& names = detail::menu_studio_indexes();
    return std::all_of(names.begin(), names.end(), [&](const char* n) { return k.index(n); });
}

bool recipe_schema_ready(Catalogue& k) {
    return k.has("sale", "cash_received_tmt") &&
           (!k.table("sales_return_line") || k.has("sales_return_line", "sale_line_id")) &&
           k.has("menu_check", "table_id") && k.index("ux_menu_check_open_table") &&
           k.has("item", "menu_image_key") && k.has_all("item_image", {"webp", "etag"}) &&
           k.has("app_setting", "key") && is_one(k.setting(kImageLibraryMarker)) &&
           is_one(k.setting(kTranslationMarker)) &&
           k.has_all("guest_order", {"public_token_hash", "resolution_code", "resolved_at",
                                     "delivery_latitude", "delivery_longitude", "fulfillment_stage",
                                     "stage_updated_at", "stage_updated_by", "service_mode",
                                     "order_channel", "requested_table_id", "guest_customer_id"}) &&
           k.has_all("guest_reservation", {"public_token_hash", "resolution_code", "resolved_at",
                                           "resolved_by", "guest_customer_id"}) &&
           menu_studio_schema_ready(k);
}

// Beyond the tests above, every F&B table and index must be there: a table or index lost
// to damage is then made again by the next heal instead of waiting for a feature to fail.
bool every_table_and_index(Catalogue& k) {
    for (const auto& t : detail::fnb_tables())
        if (!k.table(t.name)) return false;
    for (const auto& i : detail::table_indexes())
        if (!k.index(i.name)) return false;
    return true;
}

bool current(Db& c, Catalogue& k) {
    return k.has("sale", "order_type") && sale_payment_allows_tip(c) &&
           guest_reservation_allows_expired(c) && backorder_triggers_ready(c) &&
           recipe_schema_ready(k) && is_one(k.setting(kPublicationMarker)) &&
           k.index(detail::kSaleSessionIndex.name) && k.index(detail::kPlaceholderLotIndex.name) &&
           every_table_and_index(k);
}

// An index is made only on a table that has all its columns: an older table that lacks one
// this heal does not add keeps working without the index (the heal then stays due and is
// tried again), where a failing CREATE would block every other repair for good.
void ensure_index(Db& c, const detail::Index& i) {
    if (storage::stored_sql(c, "index", i.name)) return;
    auto cols = storage::column_names(c, i.table);
    for (const char* col : i.columns) {
        if (std::find(cols.begin(), cols.end(), col) == cols.end()) return;
    }
    c.exec(detail::create_index_sql(i));
}

void add_columns(Db& c, const std::vector<detail::AddedColumn>& cols) {
    for (const auto& col : cols)
        storage::add_column(c, col.table, col.column, col.decl);
}

void set_marker(Db& c, const char* key) {
    storage::set_setting(c, key, "1");
}

void create_tables(Db& c) {
    WriteUnit unit(c, "fnb_tables");
    for (const auto& t : detail::fnb_tables()) {
        c.exec(detail::create_table_sql(t));
        for (const auto& i : detail::table_indexes()) {
            if (std::string_view(i.table) == t.name) ensure_index(c, i);
        }
    }
    unit.commit();
}

void insert_chart_rows(Db& c) {
    if (!storage::table_exists(c, "coa")) return;
    money::chart::ensure_accounts(
        c, {money::chart::kTipsPayable, money::chart::kConsumedNotPurchased});
}

// Columns, indexes, triggers, chart rows and the one-time backfills, as one unit: a failure
// anywhere leaves none of it behind. Each piece looks at the catalogue or its marker after
// the lock is taken, so a second healer that waited for it finds the work done.
void heal_core_and_backfill(Db& c, bool translations_were_complete) {
    WriteUnit unit(c, "fnb_heal");
    insert_chart_rows(c);
    add_columns(c, detail::first_core_columns());
    add_columns(c, detail::guest_columns());
    ensure_index(c, detail::kGuestOrderCustomerIndex);
    ensure_index(c, detail::kGuestReservationCustomerIndex);
    storage::ensure_backorder_triggers(c);  // adds lot.is_backorder before the triggers
    ensure_index(c, detail::kPlaceholderLotIndex);
    add_columns(c, detail::stock_and_till_columns());
    ensure_index(c, detail::kReturnLineSaleLineIndex);
    ensure_index(c, detail::kSaleSessionIndex);
    add_columns(c, {detail::kCheckTableColumn});
    ensure_index(c, detail::kOpenCheckPerTableIndex);
    if (storage::table_exists(c, "app_setting")) {
        // The marker alone makes the publication final: items created after it are listed
        // only by a manager, even if a later repair recreates a menu table.
        if (!is_one(storage::get_setting(c, kPublicationMarker))) {
            detail::publish_legacy_items_in_tx(c);
            set_marker(c, kPublicationMarker);
        }
        if (!is_one(storage::get_setting(c, kImageLibraryMarker))) {
            backfill_preset_photos_in_tx(c);
            set_marker(c, kImageLibraryMarker);
        }
        // Translation tables made just now are empty: the starter names go in again.
        if (!translations_were_complete || !is_one(storage::get_setting(c, kTranslationMarker))) {
            backfill_starter_translations_in_tx(c);
            set_marker(c, kTranslationMarker);
        }
    }
    unit.commit();
}

std::set<std::string> sale_payment_fk_violations(Db& c) {
    std::set<std::string> out;
    auto s = c.prepare("PRAGMA foreign_key_check(sale_payment)");
    while (s.step())
        out.insert(s.text(1) + ">" + s.text(2) + "#" + s.text(3));
    return out;
}

// Restores a connection flag when the scope ends, whatever happens in it.
class PragmaScope {
  public:
    PragmaScope(Db& c, const char* name, bool value) : c_(c), name_(name) {
        old_ = c_.scalar_i64(std::string("PRAGMA ") + name_).value_or(0);
        set(value ? 1 : 0);
    }
    ~PragmaScope() {
        try {
            set(old_);
        } catch (...) {
            // Nothing better to do in a destructor; the connection is closed after use.
        }
    }
    PragmaScope(const PragmaScope&) = delete;
    PragmaScope& operator=(const PragmaScope&) = delete;

  private:
    void set(int64_t v) { c_.exec(std::string("PRAGMA ") + name_ + "=" + std::to_string(v)); }
    Db& c_;
    const char* name_;
    int64_t old_ = 0;
};

// The tip tender needs a method check that an older sale_payment lacks; SQLite cannot
// change a check in place, so the table is rebuilt with every row and id. Foreign keys are
// off meanwhile (they can only be switched outside a transaction), so that the drop of the
// old table neither cascades nor is refused. Legacy rename keeps views and triggers that
// name sale_payment valid while it is briefly missing. Orphan rows that were there before
// are not the rebuild's doing and do not stop it; a new one rolls it all back.
void widen_sale_payment(Db& c) {
    if (sale_payment_allows_tip(c)) return;
    std::optional<PragmaScope> fk_off;
    if (!c.in_transaction()) fk_off.emplace(c, "foreign_keys", false);
    PragmaScope legacy_rename(c, "legacy_alter_table", true);
    WriteUnit unit(c, "fnb_sale_payment");
    if (!sale_payment_allows_tip(c)) {
        auto before = sale_payment_fk_violations(c);
        auto old_cols = storage::column_names(c, "sale_payment");
        std::vector<std::string> copy;
        for (const char* col : detail::kSalePaymentColumns) {
            if (std::find(old_cols.begin(), old_cols.end(), col) != old_cols.end())
                copy.emplace_back(col);
        }
        std::string cols;
        for (const auto& col : copy)
            cols += (cols.empty() ? "" : ", ") + col;
        c.exec("DROP TABLE IF EXISTS sale_payment__rebuild");
        c.exec(detail::sale_payment_sql("sale_payment__rebuild"));
        c.exec("INSERT INTO sale_payment__rebuild (" + cols + ") SELECT " + cols +
               " FROM sale_payment");
        c.exec("DROP TABLE sale_payment");
        c.exec("ALTER TABLE sale_payment__rebuild RENAME TO sale_payment");
        c.exec(detail::kSalePaymentIndex);
        for (const auto& v : sale_payment_fk_violations(c)) {
            if (!before.count(v))
                throw std::runtime_error("sale_payment CHECK widen broke FK integrity");
        }
    }
    unit.commit();
}

// The same rebuild for guest_reservation's resolution check, which gained "expired"; its
// columns added later (a copy older than them) are copied when present. Nothing refers to
// the table, so only its own indexes are made again.
void widen_guest_reservation(Db& c) {
    if (guest_reservation_allows_expired(c)) return;
    std::optional<PragmaScope> fk_off;
    if (!c.in_transaction()) fk_off.emplace(c, "foreign_keys", false);
    PragmaScope legacy_rename(c, "legacy_alter_table", true);
    WriteUnit unit(c, "fnb_guest_reservation");
    if (!guest_reservation_allows_expired(c)) {
        const auto old_cols = storage::column_names(c, "guest_reservation");
        std::string cols;
        for (const auto& col : detail::guest_reservation_columns()) {
            if (std::find(old_cols.begin(), old_cols.end(), col) != old_cols.end())
                cols += (cols.empty() ? "" : ", ") + col;
        }
        c.exec("DROP TABLE IF EXISTS guest_reservation__rebuild");
        c.exec(detail::guest_reservation_sql("guest_reservation__rebuild"));
        c.exec("INSERT INTO guest_reservation__rebuild (" + cols + ") SELECT " + cols +
               " FROM guest_reservation");
        c.exec("DROP TABLE guest_reservation");
        c.exec("ALTER TABLE guest_reservation__rebuild RENAME TO guest_reservation");
        ensure_index(c, detail::guest_reservation_status_index());
        ensure_index(c, detail::kGuestReservationCustomerIndex);
    }
    unit.commit();
}

}  // namespace

bool fnb_schema_current(Db& c) {
    Catalogue k(c);
    return current(c, k);
}

void ensure_fnb(Db& c, const std::string& path) {
    (void)path;  // the work is on `c`; the name only helps a caller's messages
    bool translations_were_complete = false;
    {
        Catalogue k(c);
        if (current(c, k)) return;
        translations_were_complete = k.has("menu_category_translation", "name") &&
                                     k.has("menu_item_translation", "description");
    }
    create_tables(c);
    heal_core_and_backfill(c, translations_were_complete);
    widen_sale_payment(c);
    widen_guest_reservation(c);
}

void ensure_fnb_step(Db& c) {
    ensure_fnb(c, c.path());
}

app::Module module() {
    app::Module m;
    m.name = "fnb";
    m.schema_steps.push_back({"fnb", ensure_fnb_step});
    m.routes = register_routes;
    return m;
}

}  // namespace qm::fnb
