/*
 * Runs the F&B schema heal on real database files in temporary directories and checks the result
 * through SQLite's own catalogue and through statements that the constraints must accept or
 * refuse. The starting points are a migrated shop, the base schema alone, a hand-written older
 * shape and a file with no tables at all. Catalogue snapshots from master() show whether a second
 * or a concurrent run changed anything, and failure() turns an exception into text that can be
 * compared. The self-heal test also uses process-wide steps and markers, which its guard resets so
 * that later tests do not inherit them.
 */
#include "fnb/schema.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "fnb/module.h"
#include "storage/catalog.h"
#include "storage/connection.h"
#include "storage/migrate.h"
#include "storage/schema.h"
#include "testing.h"

using namespace qm;
using namespace qm::storage;

namespace {

using test::schema_sql;

// A shop as a desktop start leaves it: the base schema, then the migration with the F&B
// step in it.
Db new_shop(const std::string& path) {
    Db c = connect(path);
    apply_base_schema(c, schema_sql());
    // The F&B steps come from the module's own list, so the tests using this helper also cover how
    // the module hands its heal to the migration.
    migrate(c, MigrateOptions{"", "", fnb::module().schema_steps});
    return c;
}

// The base schema alone, as a file the F&B heal has never seen.
Db base_only(const std::string& path) {
    Db c = connect(path);
    apply_base_schema(c, schema_sql());
    return c;
}

// A snapshot of every table, index, trigger and view with its SQL text, sorted so that creation
// order does not matter. Two equal snapshots mean the same definitions but say nothing about rows.
std::vector<std::string> master(Db& c) {
    std::vector<std::string> out;
    auto s = c.prepare("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name");
    while (s.step())
        out.push_back(s.text(0) + "|" + s.text(1) + "|" + s.text(2) + "|" + s.text(3));
    return out;
}

std::string setting(Db& c, const char* key) {
    return c.scalar_text("SELECT value FROM app_setting WHERE key = ?", key).value_or("<none>");
}

bool index_exists(Db& c, const char* name) {
    return stored_sql(c, "index", name).has_value();
}

// The message of the failure `fn` raises, or "" when it succeeds.
std::string failure(const std::function<void()>& fn) {
    // Catches what derives from std::exception. In the threaded test this also matters for the
    // process: an exception that left a thread's function would end the program.
    try {
        fn();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// The steps and markers are shared by the whole process. Undoing them in a destructor works even
// if the test is left early by an exception; otherwise a later test that opens a file through db()
// would run the heal unasked.
struct SelfHealGuard {
    ~SelfHealGuard() {
        set_self_heal_steps({});
        reset_self_heal_markers();
    }
};

// Every F&B table with its columns in table order: the columns added by the heal stand last.
const std::map<std::string, std::vector<std::string>> kFnbTables = {
    {"item_image", {"item_id", "webp", "width", "height", "etag", "updated_at"}},
    {"menu_category", {"id", "name", "sort_order", "active", "created_at"}},
    {"menu_listing",
     {"item_id", "category_id", "description", "sort_order", "visible_till", "visible_guest",
      "updated_at"}},
    {"menu_category_translation", {"category_id", "lang", "name"}},
    {"menu_item_translation", {"item_id", "lang", "name", "description"}},
    {"menu_check",
     {"id", "label", "order_type", "table_label", "status", "opened_by", "opened_at",
      "closed_sale_id", "notes", "table_id"}},
    {"check_line",
     {"id", "check_id", "item_id", "qty", "base_unit_price_tmt", "computed_unit_price_tmt", "notes",
      "prep_status", "fired_at", "voided", "void_reason"}},
    {"check_line_modifier",
     {"id", "check_line_id", "modifier_id", "label_snapshot", "price_delta_tmt",
      "pricing_mode_snapshot"}},
    {"modifier_group",
     {"id", "name", "min_select", "max_select", "required", "sort_order", "active"}},
    {"modifier",
     {"id", "group_id", "label", "pricing_mode", "price_tmt", "inventory_item_id", "inventory_qty",
      "active", "sort_order", "replaces_item_id"}},
    {"item_modifier_group", {"item_id", "group_id", "sort_order"}},
    {"sale_line_modifier", {"id", "sale_line_id", "label_snapshot", "price_delta_tmt"}},
    {"recipe_line",
     {"id", "item_id", "ingredient_item_id", "qty", "qty_entered", "uom_entered", "sort_order"}},
    {"cash_session",
     {"id", "cashier_id", "opened_at", "opening_float_tmt", "closed_at", "counted_cash_tmt",
      "expected_cash_tmt", "over_short_tmt", "status", "notes"}},
    {"void_comp_log",
     {"id", "action", "target_table", "target_id", "reason_code", "authorized_by", "at",
      "amount_tmt"}},
    {"fnb_area", {"id", "name", "sort_order", "active"}},
    {"fnb_table", {"id", "area_id", "label", "x", "y", "shape", "seats", "active", "sort_order"}},
    {"guest_order",
     {"id",
      "check_id",
      "public_token_hash",
      "fulfillment_type",
      "service_mode",
      "order_channel",
      "requested_table_id",
      "status",
      "customer_name",
      "phone",
      "delivery_address",
      "delivery_latitude",
      "delivery_longitude",
      "fulfillment_stage",
      "stage_updated_at",
      "stage_updated_by",
      "submitted_at",
      "accepted_at",
      "accepted_by",
      "rejected_at",
      "rejected_by",
      "resolution_code",
      "resolved_at",
      "guest_customer_id"}},
    {"guest_reservation",
     {"id", "public_token_hash", "status", "customer_name", "phone", "party_size", "requested_for",
      "duration_minutes", "table_id", "check_id", "submitted_at", "confirmed_at", "confirmed_by",
      "rejected_at", "rejected_by", "resolution_code", "resolved_at", "resolved_by",
      "guest_customer_id"}},
};

// Index name -> table.
const std::map<std::string, std::string> kFnbIndexes = {
    {"ix_menu_category_active_order", "menu_category"},
    {"ix_menu_listing_category_order", "menu_listing"},
    {"ix_menu_listing_till", "menu_listing"},
    {"ix_menu_listing_guest", "menu_listing"},
    {"ix_menu_check_status", "menu_check"},
    {"ux_menu_check_open_table", "menu_check"},
    {"ix_check_line_check", "check_line"},
    {"ix_modifier_group", "modifier"},
    {"ix_check_line_modifier", "check_line_modifier"},
    {"ix_sale_line_modifier", "sale_line_modifier"},
    {"ix_recipe_line_item", "recipe_line"},
    {"ux_recipe_line", "recipe_line"},
    {"ix_cash_session_status", "cash_session"},
    {"ix_fnb_table_area", "fnb_table"},
    {"ix_guest_order_status_submitted", "guest_order"},
    {"ix_guest_order_customer_submitted", "guest_order"},
    {"ix_guest_reservation_status_time", "guest_reservation"},
    {"ix_guest_reservation_customer_time", "guest_reservation"},
    {"ix_sretl_sale_line", "sales_return_line"},
    {"ix_sale_payment_sale", "sale_payment"},
};

// The columns the heal adds to core tables.
const std::vector<std::pair<const char*, const char*>> kCoreColumns = {
    {"item", "menu_image_key"},
    {"sale", "tip_tmt"},
    {"sale", "cash_session_id"},
    {"sale", "order_type"},
    {"sale", "shortfall_cogs_tmt"},
    {"sale", "shortfall_cogs_usd"},
    {"sale", "cash_received_tmt"},
    {"purchase", "absorb_liab_tmt"},
    {"purchase", "absorb_cost_tmt"},
    {"lot", "is_backorder"},
    {"sales_return", "cash_session_id"},
    {"sales_return", "original_sale_id"},
    {"sales_return_line", "sale_line_id"},
};

}  // namespace

// Compares complete column lists in order, so a surplus or misplaced column fails as well as a
// missing one.
TEST(FnbSchema, NewShopHasEveryTableColumnIndexTriggerRowAndMarker) {
    test::TempDir dir;
    Db c = new_shop(dir.file("shop.db"));
    for (const auto& [table, cols] : kFnbTables)
        EXPECT_EQ(column_names(c, table), cols) << table;
    // Looks up the owning table by index name. A missing index gives an empty result, which does
    // not equal the table name, so absence and a wrong table both fail here.
    for (const auto& [index, table] : kFnbIndexes) {
        EXPECT_EQ(c.scalar_text("SELECT tbl_name FROM sqlite_master WHERE type='index' AND name=?",
                                index),
                  table)
            << index;
    }
    for (const auto& [table, col] : kCoreColumns)
        EXPECT_TRUE(has_column(c, table, col)) << table << "." << col;
    // The triggers' names alone would prove little, since a guard without the backorder rule can
    // carry the same name, as the older shape further down does. The column name in the trigger's
    // text shows that the newer guard is in place.
    for (const char* trigger : {"trg_lot_no_negative_insert", "trg_lot_no_negative_update"})
        EXPECT_NE(stored_sql(c, "trigger", trigger).value_or("").find("is_backorder"),
                  std::string::npos)
            << trigger;
    // parent_code needs the ifnull: joining text with NULL gives NULL, and group_concat would then
    // drop the whole row. The inner ORDER BY gives the two rows a fixed order.
    EXPECT_EQ(
        c.scalar_text("SELECT group_concat(code || ' ' || name || ' ' || type || ' ' || "
                      "ifnull(parent_code, '-') || ' ' || active, '; ') "
                      "FROM (SELECT * FROM coa WHERE code IN ('2200', '2300') ORDER BY code)"),
        "2200 Tips payable Liability - 1; 2300 Goods consumed not yet purchased Liability - 1");
    for (const char* marker :
         {fnb::kPublicationMarker, fnb::kImageLibraryMarker, fnb::kTranslationMarker})
        EXPECT_EQ(setting(c, marker), "1") << marker;
    EXPECT_TRUE(fnb::fnb_schema_current(c));

    // The tip tender is accepted, anything else outside the list is not.
    c.run("INSERT INTO sale(id, doc_no, doc_date) VALUES(1, 'S-1', '2026-01-05')");
    // Sale 1 has to exist first, because sale_payment refers to it. Then the method is the only
    // thing that differs between this accepted row and the refused one below.
    c.run("INSERT INTO sale_payment(sale_id, method, amount_tmt) VALUES(1, 'tip', 2)");
    EXPECT_NE(
        failure([&] {
            c.run("INSERT INTO sale_payment(sale_id, method, amount_tmt) VALUES(1, 'voucher', 2)");
        }),
        "");
}

// Two measures are needed to show that nothing was written: the catalogue snapshot catches changed
// definitions, and the change counter catches changed rows.
TEST(FnbSchema, SecondRunFindsEverythingAndWritesNothing) {
    test::TempDir dir;
    Db c = base_only(dir.file("shop.db"));
    // Makes sure there is work to do, as the comparison below would prove nothing on a file that
    // was already current.
    EXPECT_FALSE(fnb::fnb_schema_current(c));
    fnb::ensure_fnb(c, c.path());
    auto first = master(c);
    // Counts the rows inserted, updated or deleted on this connection since it was opened. Read
    // after the first heal, it has to stay at the same number through the second, even if a row
    // were rewritten with the value it already had.
    int changes = sqlite3_total_changes(c.handle());
    fnb::ensure_fnb(c, c.path());
    EXPECT_EQ(master(c), first);
    EXPECT_EQ(sqlite3_total_changes(c.handle()), changes);
    for (const char* marker :
         {fnb::kPublicationMarker, fnb::kImageLibraryMarker, fnb::kTranslationMarker})
        EXPECT_EQ(setting(c, marker), "1") << marker;
    // Through the migration the same file ends in the same shape.
    migrate(c, MigrateOptions{"", "", fnb::module().schema_steps});
    // The second migration meets a file that the first has already brought up to date and must get
    // through it without an error.
    migrate(c, MigrateOptions{"", "", fnb::module().schema_steps});
    EXPECT_TRUE(fnb::fnb_schema_current(c));
}

// A file as an older version left it: the narrow tender check (and a report view on it),
// core tables without the F&B columns, a lot guard that knows no backorders, and F&B
// tables from before the floor plan, the guest accounts and delivery.
TEST(FnbSchema, OlderShapeIsUpgradedKeepingEveryRow) {
    test::TempDir dir;
    Db c = connect(dir.file("old.db"));
    // Enforcement is off while the data goes in because payment 12 names sale 99, which does not
    // exist. The heal has to cope with such a row.
    c.exec("PRAGMA foreign_keys=OFF");
    // The payment ids 7, 8, 9 and 12 have gaps, so a rebuild that numbered rows afresh would show.
    // The renamed account 2200 checks that an existing chart row is left alone while 2300 is
    // added. The publication marker is already set, so the priced item TEA must stay unlisted.
    c.exec(R"sql(
CREATE TABLE app_setting(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE coa(code TEXT PRIMARY KEY, name TEXT NOT NULL, type TEXT NOT NULL, parent_code TEXT,
    active INTEGER NOT NULL DEFAULT 1);
CREATE TABLE item(id INTEGER PRIMARY KEY, code TEXT NOT NULL UNIQUE, name TEXT NOT NULL,
    category TEXT, retail_tmt REAL DEFAULT 0, active INTEGER NOT NULL DEFAULT 1);
CREATE TABLE account(id INTEGER PRIMARY KEY, code TEXT NOT NULL, name TEXT NOT NULL);
CREATE TABLE sale(id INTEGER PRIMARY KEY, doc_no TEXT NOT NULL UNIQUE, doc_date TEXT NOT NULL,
    total_tmt REAL NOT NULL DEFAULT 0);
CREATE TABLE sale_line(id INTEGER PRIMARY KEY, sale_id INTEGER NOT NULL REFERENCES sale(id),
    item_id INTEGER NOT NULL REFERENCES item(id), qty REAL NOT NULL);
CREATE TABLE sale_payment(id INTEGER PRIMARY KEY,
    sale_id INTEGER NOT NULL REFERENCES sale(id) ON DELETE CASCADE,
    account_id INTEGER REFERENCES account(id),
    method TEXT NOT NULL CHECK (method IN ('cash','bank','card','credit')),
    amount_tmt REAL NOT NULL);
CREATE INDEX ix_sale_payment_sale ON sale_payment(sale_id);
CREATE VIEW v_sale_paid AS SELECT sale_id, SUM(amount_tmt) AS paid FROM sale_payment GROUP BY sale_id;
CREATE TABLE purchase(id INTEGER PRIMARY KEY, doc_no TEXT NOT NULL UNIQUE, doc_date TEXT NOT NULL);
CREATE TABLE lot(id INTEGER PRIMARY KEY, item_id INTEGER NOT NULL, warehouse_id INTEGER NOT NULL,
    qty_received REAL NOT NULL DEFAULT 0, qty_remaining REAL NOT NULL DEFAULT 0,
    received_at TEXT NOT NULL);
CREATE TRIGGER trg_lot_no_negative_update BEFORE UPDATE OF qty_remaining ON lot
WHEN NEW.qty_remaining < -0.0001 BEGIN SELECT RAISE(ABORT, 'inventory cannot go negative'); END;
CREATE TABLE sales_return(id INTEGER PRIMARY KEY, doc_no TEXT NOT NULL UNIQUE);
CREATE TABLE sales_return_line(id INTEGER PRIMARY KEY, return_id INTEGER NOT NULL, qty REAL NOT NULL);
CREATE TABLE menu_check(id INTEGER PRIMARY KEY, label TEXT,
    order_type TEXT NOT NULL DEFAULT 'takeaway', table_label TEXT,
    status TEXT NOT NULL DEFAULT 'open', opened_by INTEGER,
    opened_at TEXT NOT NULL DEFAULT (datetime('now')), closed_sale_id INTEGER, notes TEXT);
CREATE TABLE modifier_group(id INTEGER PRIMARY KEY, name TEXT NOT NULL,
    min_select INTEGER NOT NULL DEFAULT 0, max_select INTEGER NOT NULL DEFAULT 1,
    required INTEGER NOT NULL DEFAULT 0, sort_order INTEGER NOT NULL DEFAULT 0,
    active INTEGER NOT NULL DEFAULT 1);
CREATE TABLE modifier(id INTEGER PRIMARY KEY, group_id INTEGER NOT NULL, label TEXT NOT NULL,
    pricing_mode TEXT NOT NULL DEFAULT 'delta', price_tmt REAL NOT NULL DEFAULT 0,
    inventory_item_id INTEGER, inventory_qty REAL, active INTEGER NOT NULL DEFAULT 1,
    sort_order INTEGER NOT NULL DEFAULT 0);
CREATE TABLE guest_order(id INTEGER PRIMARY KEY, check_id INTEGER NOT NULL UNIQUE,
    public_token_hash TEXT NOT NULL UNIQUE, fulfillment_type TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'awaiting', customer_name TEXT NOT NULL, phone TEXT NOT NULL,
    delivery_address TEXT, submitted_at TEXT NOT NULL DEFAULT (datetime('now')),
    accepted_at TEXT, accepted_by INTEGER, rejected_at TEXT, rejected_by INTEGER);
CREATE TABLE guest_reservation(id INTEGER PRIMARY KEY, public_token_hash TEXT NOT NULL UNIQUE,
    status TEXT NOT NULL DEFAULT 'awaiting', customer_name TEXT NOT NULL, phone TEXT NOT NULL,
    party_size INTEGER NOT NULL, requested_for TEXT NOT NULL,
    duration_minutes INTEGER NOT NULL DEFAULT 120, table_id INTEGER, check_id INTEGER UNIQUE,
    submitted_at TEXT NOT NULL DEFAULT (datetime('now')), confirmed_at TEXT, confirmed_by INTEGER,
    rejected_at TEXT, rejected_by INTEGER,
    resolution_code TEXT CHECK (resolution_code IS NULL OR resolution_code IN ('cancelled','no_show')));
CREATE INDEX ix_guest_reservation_status_time ON guest_reservation(status, requested_for);

INSERT INTO app_setting VALUES('quillmar_menu_studio_schema_version', '1');
INSERT INTO coa VALUES('2200', 'Tips (renamed by the owner)', 'Liability', NULL, 1);
INSERT INTO item(id, code, name, category, retail_tmt) VALUES(4, 'TEA', 'Tea', 'Drinks', 12);
INSERT INTO account VALUES(1, 'CASH', 'Till');
INSERT INTO sale VALUES(1, 'S-1', '2025-03-01', 15), (2, 'S-2', '2025-03-02', 5);
INSERT INTO sale_payment VALUES(7, 1, 1, 'cash', 10), (8, 1, NULL, 'credit', 5),
                               (9, 2, 1, 'card', 5), (12, 99, 1, 'cash', 1);
INSERT INTO lot VALUES(3, 4, 1, 5, 5, '2025-02-01');
INSERT INTO sales_return VALUES(1, 'R-1');
INSERT INTO sales_return_line VALUES(1, 1, 2);
INSERT INTO menu_check(id, label, status) VALUES(5, 'Aman', 'open');
INSERT INTO modifier_group(id, name) VALUES(1, 'Milk');
INSERT INTO modifier(id, group_id, label, price_tmt) VALUES(2, 1, 'Oat', 5);
INSERT INTO guest_order(id, check_id, public_token_hash, fulfillment_type, customer_name, phone)
    VALUES(6, 5, 'h1', 'pickup', 'Aman', '+99365000000');
INSERT INTO guest_reservation(id, public_token_hash, customer_name, phone, party_size,
    requested_for) VALUES(3, 'h2', 'Merjen', '+99365000001', 4, '2025-03-08 19:00');
)sql");
    // The heal starts with enforcement on, as on an ordinary connection. Rebuilding sale_payment
    // with its orphan row has to work from there.
    c.exec("PRAGMA foreign_keys=ON");

    fnb::ensure_fnb(c, c.path());

    EXPECT_TRUE(fnb::fnb_schema_current(c));
    // A rebuild may have to switch enforcement off for a while. This checks that the connection
    // gets it back, since the setting belongs to the connection and not to the file.
    EXPECT_EQ(c.scalar_i64("PRAGMA foreign_keys"), 1);
    // Covers the structure of the file and not foreign keys, so the orphan payment does not
    // disturb it.
    EXPECT_EQ(c.scalar_text("PRAGMA integrity_check"), "ok");
    // Every payment row with its id, the pre-existing orphan (sale 99) included.
    EXPECT_EQ(c.scalar_text("SELECT group_concat(id || ':' || sale_id || ':' || ifnull(account_id, "
                            "'-') || ':' || method || ':' || amount_tmt, ' ') "
                            "FROM (SELECT * FROM sale_payment ORDER BY id)"),
              "7:1:1:cash:10.0 8:1:-:credit:5.0 9:2:1:card:5.0 12:99:1:cash:1.0");
    c.run(
        "INSERT INTO sale_payment(sale_id, account_id, method, amount_tmt) VALUES(2, 1, 'tip', 1)");
    // Sale 1 has 10 + 5 = 15, sale 2 has 5 plus the new tip of 1, and the orphan keeps its 1. The
    // view was written against the old table, so these sums also show that it still works and
    // reads the rebuilt one.
    EXPECT_EQ(c.scalar_text("SELECT group_concat(sale_id || '=' || paid, ' ') FROM v_sale_paid"),
              "1=15.0 2=6.0 99=1.0");
    // The index went away with the old table, so finding it here means the rebuild made it again.
    EXPECT_TRUE(index_exists(c, "ix_sale_payment_sale"));

    // Each query folds a row into one text: values from before the heal next to the columns it
    // added. The "-" marks a NULL, which would otherwise turn the whole text into NULL. In "5.0/0"
    // the old lot keeps its quantity and counts as an ordinary lot.
    struct Row {
        const char* query;
        const char* expected;
    } rows[] = {
        {"SELECT name FROM coa WHERE code = '2200'", "Tips (renamed by the owner)"},
        {"SELECT name FROM coa WHERE code = '2300'", "Goods consumed not yet purchased"},
        {"SELECT qty_remaining || '/' || is_backorder FROM lot WHERE id = 3", "5.0/0"},
        {"SELECT total_tmt || '/' || tip_tmt || '/' || ifnull(order_type, '-') FROM sale WHERE id "
         "= 1",
         "15.0/0.0/-"},
        {"SELECT qty || '/' || ifnull(sale_line_id, '-') FROM sales_return_line", "2.0/-"},
        {"SELECT label || '/' || ifnull(table_id, '-') FROM menu_check WHERE id = 5", "Aman/-"},
        {"SELECT label || '/' || ifnull(replaces_item_id, '-') FROM modifier WHERE id = 2",
         "Oat/-"},
        {"SELECT customer_name || '/' || order_channel || '/' || ifnull(guest_customer_id, '-') "
         "FROM guest_order WHERE id = 6",
         "Aman/guest/-"},
        {"SELECT customer_name || '/' || party_size || '/' || ifnull(resolved_by, '-') "
         "FROM guest_reservation WHERE id = 3",
         "Merjen/4/-"},
        // The publication marker was set: the old item is not listed behind the owner's back.
        {"SELECT count(*) FROM menu_listing", "0"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(c.scalar_text(r.query), r.expected) << r.query;
    for (const auto& [table, col] : kCoreColumns)
        EXPECT_TRUE(has_column(c, table, col)) << table << "." << col;
    // These four rest on columns the old tables lacked, so they also prove that the columns were
    // added before the indexes.
    for (const char* index :
         {"ix_guest_order_customer_submitted", "ix_guest_reservation_customer_time",
          "ux_menu_check_open_table", "ix_sretl_sale_line"})
        EXPECT_TRUE(index_exists(c, index)) << index;
    // Lot 3 got is_backorder 0 with the new column, so the replaced trigger must still protect it.
    // Comparing the whole message shows that the guard refused the update and not some other
    // constraint.
    EXPECT_EQ(failure([&] { c.run("UPDATE lot SET qty_remaining = -1 WHERE id = 3"); }),
              "inventory cannot go negative");
    // The reservation's resolution check was rebuilt wide enough for an expired request.
    c.run(
        "UPDATE guest_reservation SET status = 'rejected', resolution_code = 'expired' WHERE "
        "id = 3");
    // Rebuilding guest_reservation drops this index along with the old table, so it has to be made
    // again.
    EXPECT_TRUE(index_exists(c, "ix_guest_reservation_status_time"));
    // Wider does not mean open: a value outside the list is still refused. Position 0 means the
    // message starts with "CHECK", so the failure comes from that constraint.
    EXPECT_EQ(failure([&] {
                  c.run("UPDATE guest_reservation SET resolution_code = 'gone' WHERE id = 3");
              }).find("CHECK"),
              0u);
}

// Covers a heal that runs before the core tables exist. The F&B tables can be made all the same,
// because SQLite accepts references to tables that are not there yet.
TEST(FnbSchema, DatabaseWithoutCoreTablesHealsAndCatchesUpLater) {
    test::TempDir dir;
    Db c = connect(dir.file("bare.db"));
    fnb::ensure_fnb(c, c.path());
    for (const auto& [table, cols] : kFnbTables)
        EXPECT_EQ(column_names(c, table), cols) << table;
    // Taken after the first heal. Although the file is not yet current, another run must find
    // nothing it can add.
    auto first = master(c);
    fnb::ensure_fnb(c, c.path());
    EXPECT_EQ(master(c), first);
    EXPECT_FALSE(fnb::fnb_schema_current(c));  // no lot guard yet, so never skipped

    // Just the lot table, without is_backorder, as if the core schema arrived after the F&B
    // tables. The next heal has to add both the column and the two triggers.
    c.exec(
        "CREATE TABLE lot(id INTEGER PRIMARY KEY, item_id INTEGER, warehouse_id INTEGER, "
        "qty_received REAL, qty_remaining REAL NOT NULL DEFAULT 0, received_at TEXT)");
    fnb::ensure_fnb(c, c.path());
    EXPECT_TRUE(has_column(c, "lot", "is_backorder"));
    EXPECT_TRUE(stored_sql(c, "trigger", "trg_lot_no_negative_insert"));
    EXPECT_TRUE(stored_sql(c, "trigger", "trg_lot_no_negative_update"));
}

// The guard allows for rounding: a quantity counts as negative only below a small tolerance, and
// an ordinary lot that is already negative may still move towards zero. The cases take both sides
// of each rule.
TEST(FnbSchema, OnlyBackorderLotsMayGoNegative) {
    test::TempDir dir;
    Db c = new_shop(dir.file("shop.db"));
    // Gives the lots an item and a warehouse to refer to, so that a refusal comes from the guard
    // and not from a foreign key.
    c.exec(
        "INSERT INTO item(id, code, name) VALUES(1, 'BEANS', 'Beans');"
        "INSERT INTO warehouse(id, code, name) VALUES(1, 'W', 'Main')");
    struct Case {
        const char* what;
        int backorder;
        double start;
        std::optional<double> update_to;  // none: the insert alone
        bool allowed;
    } cases[] = {
        {"insert placeholder below zero", 1, -3, std::nullopt, true},
        {"insert ordinary below zero", 0, -3, std::nullopt, false},
        {"insert ordinary within tolerance", 0, -0.00005, std::nullopt, true},
        {"ordinary 1 to -0.5", 0, 1, -0.5, false},
        {"ordinary 1 to -0.00005", 0, 1, -0.00005, true},
        {"ordinary -2 raised to -1", 0, -2, -1, true},
        {"ordinary -2 lowered to -3", 0, -2, -3, false},
        {"placeholder 0 to -3", 1, 0, -3, true},
    };
    // In the update cases a start of -2 may rise to -1 but not sink to -3, and a start of 1 may
    // end at -0.00005 but not at -0.5. The same start with a different target shows that the guard
    // looks at the direction and the size of the result.
    for (const auto& k : cases) {
        std::string error = failure([&] {
            // Leaving the lambda, normally or by an exception, undoes the case. That is why each
            // one can use lot id 50 again.
            Savepoint sp(c, "lot_case");
            if (k.update_to) {
                // Placed as a placeholder first, so the start itself may be below zero.
                c.run(
                    "INSERT INTO lot(id, item_id, warehouse_id, qty_remaining, received_at, "
                    "is_backorder) VALUES(50, 1, 1, ?, '2026-01-01', 1)",
                    k.start);
                // Turning the placeholder into an ordinary lot at -2 must itself be accepted, as
                // it leaves the quantity alone. The guard's answer is then decided by the next
                // statement.
                c.run("UPDATE lot SET is_backorder = ? WHERE id = 50", k.backorder);
                c.run("UPDATE lot SET qty_remaining = ? WHERE id = 50", *k.update_to);
            } else {
                c.run(
                    "INSERT INTO lot(id, item_id, warehouse_id, qty_remaining, received_at, "
                    "is_backorder) VALUES(50, 1, 1, ?, '2026-01-01', ?)",
                    k.start, k.backorder);
            }
            // Rolled back either way: every case starts from an empty lot table.
        });
        // A refused case must fail with exactly the guard's message, and an allowed one must give
        // no message at all. An unrelated error therefore fails the test in both directions.
        EXPECT_EQ(error, k.allowed ? "" : "inventory cannot go negative") << k.what;
    }
}

TEST(FnbSchema, OneOpenCheckPerFloorTable) {
    test::TempDir dir;
    Db c = new_shop(dir.file("shop.db"));
    // None of these rows may block a table: the closed and voided checks are not open, and the two
    // open ones have no table. That both of the latter can be inserted is already part of the
    // test.
    c.exec(
        "INSERT INTO fnb_area(id, name) VALUES(1, 'Hall');"
        "INSERT INTO fnb_table(id, area_id, label) VALUES(1, 1, 'T1'), (2, 1, 'T2');"
        "INSERT INTO menu_check(table_id, status) VALUES(1, 'closed'), (1, 'voided'), (NULL, "
        "'open'), "
        "(NULL, 'open')");
    // The rows stay from case to case. The first open check on table 1 succeeds despite its closed
    // and voided ones, the second is refused, and table 2 goes through the same two steps
    // independently.
    struct Case {
        int table;
        bool allowed;
    } cases[] = {{1, true}, {1, false}, {2, true}, {2, false}};
    for (const auto& k : cases) {
        std::string error = failure(
            [&] { c.run("INSERT INTO menu_check(table_id, status) VALUES(?, 'open')", k.table); });
        EXPECT_EQ(error.empty(), k.allowed) << "table " << k.table << ": " << error;
    }
}

TEST(FnbSchema, BackfillsListLegacyItemsAndDressStarterItemsOnce) {
    test::TempDir dir;
    Db c = base_only(dir.file("shop.db"));
    // Each item stands for one rule: 2 has a blank category, 3 spells the category with other case
    // and spaces, 4 is inactive, 5 to 8 have no price or a price of zero, and 8 keeps a starter
    // code under a changed name.
    c.exec(R"sql(
INSERT INTO item(id, code, name, category, retail_tmt, active) VALUES
    (1, 'CFE-LATTE', 'Latte', 'Coffee', 25, 1),
    (2, 'WATER', 'Water', '  ', 10, 1),
    (3, 'MOCHA', 'mocha', ' coffee ', 30, 1),
    (4, 'OLD', 'Old cake', 'Coffee', 20, 0),
    (5, 'BAG', 'Paper bag', NULL, 0, 1),
    (6, 'CFE-ESP', 'Espresso', 'Coffee', NULL, 1),
    (7, 'CFE-CAPP', 'Cappuccino', 'Coffee', 0, 1),
    (8, 'CFE-AMER', 'Big Americano', 'Coffee', 0, 1);
)sql");
    // Espresso has a photograph chosen by the user, cappuccino an uploaded one.
    fnb::ensure_fnb(c, c.path());  // makes the tables; its backfills are checked below
    // Puts the file back to before the backfills but keeps the tables. Listings go before
    // categories, because a category with listings cannot be deleted. Without the markers the next
    // heal runs all three backfills again, this time with the two photographs in place.
    c.exec(
        "DELETE FROM app_setting WHERE key LIKE 'quillmar_menu_%';"
        "DELETE FROM menu_listing; DELETE FROM menu_item_translation;"
        "DELETE FROM menu_category_translation; DELETE FROM menu_category;"
        "UPDATE item SET menu_image_key = NULL;"
        "UPDATE item SET menu_image_key = 'my-own' WHERE id = 6;"
        "INSERT INTO item_image(item_id, webp, width, height, etag) VALUES(7, x'00', 1, 1, 'e1')");
    fnb::ensure_fnb(c, c.path());

    // "1 Coffee 0.0 11" reads as item, category, category position, position within it, and
    // visible to till and guests. Latte opens Coffee at 0, Water's blank category becomes Other at
    // 1, and item 3 joins Coffee as its second listing because ' coffee ' has the same key. The
    // inactive and unpriced items are absent.
    EXPECT_EQ(
        c.scalar_text(
            "SELECT group_concat(x, '; ') FROM (SELECT l.item_id || ' ' || m.name || ' ' || "
            "m.sort_order || '.' || l.sort_order || ' ' || l.visible_till || l.visible_guest AS x "
            "FROM menu_listing l JOIN menu_category m ON m.id = l.category_id ORDER BY l.item_id)"),
        "1 Coffee 0.0 11; 2 Other 1.0 11; 3 Coffee 0.1 11");
    // The photograph goes by code alone, so the renamed item 8 still gets one. Item 6 keeps its
    // own key, and item 7 stays without a key because it has an uploaded image.
    EXPECT_EQ(c.scalar_text("SELECT group_concat(id || '=' || ifnull(menu_image_key, '-'), ' ') "
                            "FROM (SELECT * FROM item ORDER BY id)"),
              "1=latte 2=- 3=- 4=- 5=- 6=my-own 7=- 8=americano");
    // Starter names only for rows that still carry them; the category "Coffee" came from the
    // publication and gets its starter names too.
    EXPECT_EQ(c.scalar_text("SELECT group_concat(item_id || lang || ':' || name, ' ') FROM "
                            "(SELECT * FROM menu_item_translation ORDER BY item_id, lang)"),
              "1en:Latte 1ru:Латте 1tk:Latte 6en:Espresso 6ru:Эспрессо 6tk:Espresso "
              "7en:Cappuccino 7ru:Капучино 7tk:Kapuçino");
    // One category was enough to trigger this: the publication created "Coffee" from the items, so
    // the translations have to run after it to find the row.
    EXPECT_EQ(c.scalar_text("SELECT group_concat(lang || ':' || name, ' ') FROM (SELECT * FROM "
                            "menu_category_translation ORDER BY lang)"),
              "en:Coffee ru:Кофе tk:Kofe");

    // Final: a new priced item is not listed and a cleared photograph stays cleared, even when
    // a lost index or table makes the heal run again.
    c.exec(
        "INSERT INTO item(id, code, name, category, retail_tmt) VALUES(9, 'NEW', 'New', 'Coffee', "
        "5);"
        "UPDATE item SET menu_image_key = NULL WHERE id = 1");
    // Each loss makes the schema out of date again, so the heal really does its work instead of
    // stopping at the first check. The markers must still keep the backfills from running.
    for (const char* loss : {"DROP INDEX ix_menu_listing_till", "DROP TABLE void_comp_log"}) {
        c.exec(loss);
        EXPECT_FALSE(fnb::fnb_schema_current(c)) << loss;
        fnb::ensure_fnb(c, c.path());
        EXPECT_TRUE(fnb::fnb_schema_current(c)) << loss;
    }
    // An empty result means no listing was made, although item 9 is active and priced and would
    // have been listed by a first run.
    EXPECT_FALSE(c.scalar_i64("SELECT 1 FROM menu_listing WHERE item_id = 9"));
    EXPECT_FALSE(c.scalar_text("SELECT menu_image_key FROM item WHERE id = 1"));
}

TEST(FnbSchema, MenuCategoryKeyAndResolution) {
    // The full-width letters test NFKC, "  Tea\t" the trimming of spaces and tabs, and the
    // Cyrillic and Turkmen pairs case folding beyond ASCII. "Teas" guards against a key that
    // matches too loosely.
    struct Same {
        const char* a;
        const char* b;
        bool same;
    } keys[] = {{"Kofe", "KOFE", true},   {"Кофе", "кофе", true}, {"Ｔｅａ", "tea", true},
                {"  Tea\t", "tea", true}, {"Tea", "Teas", false}, {"Çaý", "çaý", true}};
    for (const auto& k : keys)
        EXPECT_EQ(fnb::menu_category_key(k.a) == fnb::menu_category_key(k.b), k.same) << k.a;

    test::TempDir dir;
    Db c = new_shop(dir.file("shop.db"));
    // Three situations: Tea is active at position 0, coffee is archived and empty, and Кофе is
    // archived but still owns the listing of item 1.
    c.exec(
        "INSERT INTO item(id, code, name) VALUES(1, 'A', 'A');"
        "INSERT INTO menu_category(id, name, sort_order, active) VALUES(1, 'Tea', 0, 1), "
        "(2, 'coffee', 5, 0), (3, 'Кофе', 7, 0);"
        "INSERT INTO menu_listing(item_id, category_id) VALUES(1, 3)");
    EXPECT_EQ(fnb::menu_category_for_listing_in_tx(c, "TEA"), 1);
    // Archived and empty: reactivated at the end of the active order, its name kept.
    EXPECT_EQ(fnb::menu_category_for_listing_in_tx(c, "Coffee"), 2);
    // The position is counted from the active categories only: Tea is at 0, so coffee moves from
    // its old 5 to 1. Кофе at 7 is archived and has no influence.
    EXPECT_EQ(c.scalar_text("SELECT name || ' ' || sort_order || ' ' || active FROM menu_category "
                            "WHERE id = 2"),
              "coffee 1 1");
    EXPECT_EQ(fnb::menu_category_for_listing_in_tx(c, "Desserts"), 4);
    // Follows the reactivated coffee at 1. A position taken from all rows would have come out as
    // 8, after the archived Кофе at 7.
    EXPECT_EQ(c.scalar_i64("SELECT sort_order FROM menu_category WHERE id = 4"), 2);
    // The key finds the archived Кофе despite the capitals, and the message repeats the name as it
    // was asked for, not as it is stored.
    EXPECT_EQ(failure([&] { fnb::menu_category_for_listing_in_tx(c, "КОФЕ"); }),
              "archived menu category still owns listings: КОФЕ");
}

// db() runs the heal once per file and process; a heal that fails (here: the legacy
// publication meets an archived category that still owns listings) is rolled back as a
// whole, swallowed, and tried again on the next connection.
TEST(FnbSchema, SelfHealRunsOncePerFileAndRetriesAfterAFailure) {
    // Declared first so that it is destroyed last, after the connections and the temporary
    // directory.
    SelfHealGuard guard;
    install_self_heal_steps(fnb::module().schema_steps);
    // Forgets files healed earlier in this process, so the first db() call below starts without a
    // marker.
    reset_self_heal_markers();
    test::TempDir dir;
    Layout layout{false, dir.file("shop.db"), ""};
    {
        Db c = new_shop(layout.db_path);
        // Boza has no listing and its category 'drinks' leads to the archived Drinks, which still
        // owns Ayran's listing, so the publication must fail. The dropped index gives the heal a
        // second piece of work, which shows whether a failure takes the rest of the unit back with
        // it.
        c.exec(R"sql(
DELETE FROM app_setting WHERE key = 'quillmar_menu_studio_schema_version';
DROP INDEX ux_menu_check_open_table;
INSERT INTO item(id, code, name, category, retail_tmt) VALUES(1, 'A', 'Ayran', 'Drinks', 5),
    (2, 'B', 'Boza', 'drinks', 6);
INSERT INTO menu_category(id, name, active) VALUES(1, 'Drinks', 0);
INSERT INTO menu_listing(item_id, category_id) VALUES(1, 1);
)sql");
    }
    auto untouched = [](Db& c) {
        EXPECT_FALSE(c.in_transaction());
        EXPECT_EQ(setting(c, fnb::kPublicationMarker), "<none>");
        EXPECT_FALSE(index_exists(c, "ux_menu_check_open_table"));  // same unit, rolled back
        EXPECT_FALSE(c.scalar_i64("SELECT 1 FROM menu_listing WHERE item_id = 2"));
    };
    // Opening the file succeeds both times even though the heal fails. The second round also shows
    // that a failed attempt leaves no transaction open and nothing half done for the next one.
    for (int i = 0; i < 2; ++i) {
        Db c = db(layout, {});
        untouched(c);
    }
    {
        // Opened with connect(), which does not run the self-heal, so the change below is made
        // before the next attempt.
        Db c = connect(layout.db_path);
        c.run("DELETE FROM menu_listing");  // the owner empties the archived category
    }
    {
        Db c = db(layout, {});  // not marked after the failures: tried again, and now it works
        EXPECT_EQ(setting(c, fnb::kPublicationMarker), "1");
        EXPECT_TRUE(index_exists(c, "ux_menu_check_open_table"));
        // Both items are listed: Ayran again, since its listing was deleted, and Boza for the
        // first time. They share category 1, which was empty by now and could be made active again
        // instead of a second Drinks being created.
        EXPECT_EQ(c.scalar_i64("SELECT count(*) FROM menu_listing l JOIN menu_category m ON "
                               "m.id = l.category_id WHERE m.id = 1 AND m.active = 1"),
                  2);
        // Damage done after the successful heal. It stays visible as long as the marker keeps the
        // heal from running, which the next two openings use.
        c.exec("DROP INDEX ix_menu_listing_till");
    }
    {
        Db c = db(layout, {});  // marked: not run again in this process
        EXPECT_FALSE(index_exists(c, "ix_menu_listing_till"));
    }
    // Stands in for a new process: with the marker gone, the next opening heals the file again and
    // restores the index.
    reset_self_heal_markers();
    Db c = db(layout, {});
    EXPECT_TRUE(index_exists(c, "ix_menu_listing_till"));
}

TEST(FnbSchema, ConcurrentHealersEndInTheSameShapeAsOne) {
    test::TempDir dir;
    std::vector<std::string> alone;
    {
        Db c = base_only(dir.file("alone.db"));
        fnb::ensure_fnb(c);
        alone = master(c);
    }
    // The returned connection is a temporary and closes at the end of this statement, so the
    // threads start on a file with the base schema and no one else connected.
    base_only(dir.file("shared.db"));
    // Sized before the threads start, so the vector never moves and each thread writes only its
    // own element. No lock is needed.
    std::vector<std::string> errors(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < errors.size(); ++i) {
        threads.emplace_back([&, i] {
            errors[i] = failure([&] {
                // A connection per thread, as the heal works on one connection and leaves the
                // coordination between healers to the database's write lock.
                Db c = connect(dir.file("shared.db"));
                fnb::ensure_fnb(c);
            });
        });
    }
    // The error texts are read only after all threads have ended. The checks then run on the
    // test's own thread.
    for (auto& t : threads)
        t.join();
    for (const auto& e : errors)
        EXPECT_EQ(e, "");
    Db c = connect(dir.file("shared.db"));
    // The catalogue must equal that of a single healer, with no object missing or left over from a
    // rebuild. The count below adds that the chart rows were not inserted twice.
    EXPECT_EQ(master(c), alone);
    EXPECT_EQ(c.scalar_i64("SELECT count(*) FROM coa WHERE code IN ('2200', '2300')"), 2);

    // A healer that cannot get the write lock fails without leaving anything open or half done.
    test::TempDir other;
    Db busy = base_only(other.file("busy.db"));
    Db holder = connect(other.file("busy.db"));
    // Takes the write lock at once and keeps it. Other connections can still read, so the heal
    // gets as far as finding work and fails when it wants to write.
    holder.exec("BEGIN IMMEDIATE");
    // A short wait of 50 ms, so the expected failure comes quickly.
    sqlite3_busy_timeout(busy.handle(), 50);
    auto before = master(busy);
    std::string error = failure([&] { fnb::ensure_fnb(busy); });
    EXPECT_NE(error, "");
    EXPECT_FALSE(busy.in_transaction());
    holder.exec("ROLLBACK");
    // Compared after the lock is released: the failed attempt must not have left a single object
    // behind.
    EXPECT_EQ(master(busy), before);
    // The same connection is used again, which shows that the failure left it in a usable state.
    fnb::ensure_fnb(busy);
    EXPECT_TRUE(fnb::fnb_schema_current(busy));
}
