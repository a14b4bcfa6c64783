/*
 * Tests the storage migration by building SQLite files in a temporary directory, bringing them up
 * to date and reading the result back as text. The starting file is either created by the current
 * code or built from the old-style schema and rows below, written through a bare connection; it is
 * then opened with connect() and passed through start(). Checks compare column sets, stored SQL,
 * row dumps and statement errors, usually before and after a step. The later tests call the
 * self-heal functions directly or through db(), whose installed steps and markers outlive a single
 * connection and therefore have to be reset.
 */
#include "storage/migrate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include "storage/catalog.h"
#include "storage/connection.h"
#include "storage/schema.h"
#include "testing.h"
#include "util/password.h"

using namespace qm;
using namespace qm::storage;
namespace fs = std::filesystem;

namespace {

using test::schema_sql;

// What a desktop start does to the file: the base schema, then the migration.
void start(Db& c, const MigrateOptions& o = {}) {
    // The order matters: migrate() expects the tables of the base schema to be there already. On
    // an older file the base schema runs over tables that exist, so both calls have to tolerate
    // objects that are already present.
    apply_base_schema(c, schema_sql());
    migrate(c, o);
}

// Goes through connect() and not a bare Db, because the store triggers call current_store(), which
// a bare connection does not have. The returned connection is already migrated, so callers can
// insert at once.
Db new_database(const std::string& path) {
    Db c = connect(path);
    start(c);
    return c;
}

// The file as an older version left it: no stores, no payment kinds, no backorder lots, a
// column since dropped, barcodes that were never checked, running balances out of order.
// Built without foreign keys or current_store(), like the old program.
const char* const kLegacySchema = R"sql(
CREATE TABLE app_setting(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE app_user(id INTEGER PRIMARY KEY, username TEXT NOT NULL UNIQUE, full_name TEXT,
    role TEXT NOT NULL, password_hash TEXT NOT NULL, active INTEGER NOT NULL DEFAULT 1,
    created_at TEXT DEFAULT (datetime('now')));
CREATE TABLE audit(id INTEGER PRIMARY KEY, at TEXT DEFAULT (datetime('now')), user_id INTEGER,
    action TEXT, table_name TEXT, row_id INTEGER, notes TEXT);
CREATE TABLE warehouse(id INTEGER PRIMARY KEY, code TEXT UNIQUE, name TEXT, active INTEGER DEFAULT 1);
CREATE TABLE item(id INTEGER PRIMARY KEY, code TEXT UNIQUE, name TEXT, barcode TEXT, uom TEXT,
    brand TEXT, category TEXT, retail_tmt REAL, wholesale_tmt REAL, min_price_tmt REAL,
    active INTEGER DEFAULT 1);
CREATE TABLE party(id INTEGER PRIMARY KEY, code TEXT UNIQUE, type TEXT, name TEXT, phone TEXT,
    address TEXT, tax_id TEXT, credit_limit_tmt REAL, active INTEGER DEFAULT 1);
CREATE TABLE account(id INTEGER PRIMARY KEY, code TEXT UNIQUE, name TEXT, kind TEXT,
    currency TEXT, active INTEGER DEFAULT 1);
CREATE TABLE coa(code TEXT PRIMARY KEY, name TEXT, type TEXT, parent_code TEXT, active INTEGER DEFAULT 1);
CREATE TABLE sale(id INTEGER PRIMARY KEY, doc_no TEXT UNIQUE, doc_date TEXT, customer_id INTEGER,
    status TEXT, total_tmt REAL, paid_tmt REAL, notes TEXT);
CREATE TABLE purchase(id INTEGER PRIMARY KEY, doc_no TEXT UNIQUE, doc_date TEXT,
    supplier_id INTEGER, status TEXT, total_tmt REAL);
CREATE TABLE lot(id INTEGER PRIMARY KEY, item_id INTEGER, warehouse_id INTEGER, qty_received REAL,
    qty_remaining REAL, unit_cost_tmt REAL, unit_cost_usd REAL, received_at TEXT);
CREATE TABLE cash_move(id INTEGER PRIMARY KEY, account_id INTEGER, direction TEXT, amount_tmt REAL,
    source_table TEXT, source_id INTEGER, dated_at TEXT, notes TEXT);
CREATE TABLE gl_entry(id INTEGER PRIMARY KEY, dated_at TEXT, coa_code TEXT, debit_tmt REAL,
    credit_tmt REAL, source_table TEXT, source_id INTEGER, memo TEXT);
CREATE TABLE ledger(id INTEGER PRIMARY KEY, party_id INTEGER, dated_at TEXT, source_table TEXT,
    source_id INTEGER, debit_tmt REAL, credit_tmt REAL, balance_tmt REAL, notes TEXT);
)sql";

// The rows are chosen so that the migration has something to decide. Item 1 has lots of 5 and -5
// in warehouse 1, which net to 0; item 2 nets to -2 at cost 3, a value of -6; item 3 has 3 at cost
// 1. Ledger row 1 is dated after row 2, so by date party 1 goes to -30 first and then to -30 + 100
// = 70. Three items share barcode 123, and three more have a blank, empty or NULL one.
const char* const kLegacyRows = R"sql(
INSERT INTO app_user(id, username, full_name, role, password_hash) VALUES(1, 'anna', 'Anna', 'cashier', 'x');
INSERT INTO warehouse(id, code, name) VALUES(1, 'MAIN', 'Main warehouse'), (2, 'SHOP', 'Shop floor');
INSERT INTO item(id, code, name, barcode, min_price_tmt) VALUES
    (1, 'A', 'Tea', '123', 1), (2, 'B', 'Coffee', '123', 2), (3, 'C', 'Milk', '123', 3),
    (4, 'D', 'Sugar', '  ', 4), (5, 'E', 'Salt', '', 5), (6, 'F', 'Rice', NULL, 6), (7, 'G', 'Oil', '777', 7);
INSERT INTO party(id, code, type, name) VALUES(1, 'WALK-IN', 'C', 'Walk-in customer'), (2, 'SUP', 'S', 'Supplier');
INSERT INTO account(id, code, name, kind, currency) VALUES(1, 'CASH', 'Cash', 'cash', 'TMT');
INSERT INTO coa(code, name, type) VALUES('3300', 'FX translation reserve', 'Equity');
INSERT INTO sale(id, doc_no, doc_date, customer_id, status, total_tmt, paid_tmt)
    VALUES(1, 'S-20240505-0001', '2024-05-05', 1, 'posted', 100, 0);
INSERT INTO purchase(id, doc_no, doc_date, supplier_id, status, total_tmt)
    VALUES(1, 'P-20240401-0001', '2024-04-01', 2, 'posted', 50);
INSERT INTO lot(id, item_id, warehouse_id, qty_received, qty_remaining, unit_cost_tmt, unit_cost_usd, received_at)
    VALUES(1, 1, 1, 5, 5, 2, 0.1, '2024-04-01'), (2, 1, 1, 0, -5, 2, 0.1, '2024-04-02'),
          (3, 2, 1, 0, -2, 3, 0.2, '2024-04-03'), (4, 3, 2, 3, 3, 1, 0.05, '2024-04-04');
INSERT INTO cash_move VALUES(1, 1, 'in', 30, 'payment', 1, '2024-05-03', NULL);
INSERT INTO gl_entry VALUES(1, '2024-05-05', '1200', 100, 0, 'sale', 1, NULL),
                           (2, '2024-05-05', '4000', 0, 100, 'sale', 1, NULL);
INSERT INTO ledger(id, party_id, dated_at, source_table, source_id, debit_tmt, credit_tmt, balance_tmt)
    VALUES(1, 1, '2024-05-05', 'sale', 1, 100, 0, 0), (2, 1, '2024-05-03', 'payment', 1, 0, 30, 0);
)sql";

// The oldest payment: no kinds, no expense line, no employee or shareholder.
const char* const kOldestPayment = R"sql(
CREATE TABLE payment(id INTEGER PRIMARY KEY, doc_no TEXT UNIQUE, party_id INTEGER, account_id INTEGER,
    direction TEXT, doc_date TEXT, amount_tmt REAL, method TEXT, ref TEXT, notes TEXT,
    user_id INTEGER, status TEXT DEFAULT 'posted', created_at TEXT);
INSERT INTO payment(id, doc_no, party_id, account_id, direction, doc_date, amount_tmt, method, ref, status, created_at)
    VALUES(1, 'PAY-20240503-0001', 1, 1, 'in', '2024-05-03', 30, 'cash', 'r1', 'posted', '2024-05-03 10:00:00');
)sql";

// `extra` replaces the default, it does not add to it. A caller that only wants further tables or
// rows must put kOldestPayment in front of its own SQL; one that brings its own payment table
// leaves kOldestPayment out, since creating payment twice would fail. It runs after kLegacyRows,
// so it may change or refer to those rows.
void make_legacy(const std::string& path, const std::string& extra = kOldestPayment) {
    Db raw(path);
    // One transaction for the whole file, so a mistake in any of the scripts throws before COMMIT
    // and leaves no half-built database behind.
    raw.exec("BEGIN");
    raw.exec(kLegacySchema);
    raw.exec(kLegacyRows);
    raw.exec(extra);
    raw.exec("COMMIT");
}

// Captures what the migration prints.
class CaptureOut {
  public:
    // rdbuf(new) returns the buffer it replaces, which is what old_ keeps. This relies on buf_
    // being declared before old_: members are initialised in declaration order, and the
    // initialiser of old_ already uses buf_.
    CaptureOut() : old_(std::cout.rdbuf(buf_.rdbuf())) {}
    // Has to run before buf_ is destroyed, or std::cout would go on writing into a dead buffer.
    // The destructor body runs before the members are destroyed, so this order is guaranteed, also
    // when an ASSERT leaves the test early.
    ~CaptureOut() { std::cout.rdbuf(old_); }
    std::string text() const { return buf_.str(); }

  private:
    std::ostringstream buf_;
    std::streambuf* old_;
};

// Turning the list into a set drops the column order on purpose: a column added later by ALTER
// TABLE lands at the end, while a freshly created table may have it elsewhere, and both are
// equally right.
std::set<std::string> column_set(Db& c, const std::string& table) {
    auto cols = column_names(c, table);
    return {cols.begin(), cols.end()};
}

// `type` is a value of sqlite_master.type, such as "table", "index" or "trigger". The result also
// holds names that SQLite makes itself, such as the automatic indexes behind UNIQUE constraints,
// so callers check it with missing() and not for equality.
std::set<std::string> names_of(Db& c, const char* type) {
    std::set<std::string> out;
    auto s = c.prepare("SELECT name FROM sqlite_master WHERE type = ?");
    s.bind(1, type);
    while (s.step())
        out.insert(s.text(0));
    return out;
}

// Splits on whitespace. The lists passed in are built from adjacent string literals, so each piece
// but the last must end in a blank; without it the last name of one piece and the first of the
// next would fuse into a single word.
std::set<std::string> words(const char* text) {
    std::set<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;)
        out.insert(w);
    return out;
}

// The names of `want` that `have` lacks.
std::set<std::string> missing(const std::set<std::string>& have,
                              const std::set<std::string>& want) {
    std::set<std::string> out;
    // set_difference needs both ranges sorted the same way, which std::set provides. It yields
    // want minus have, so extra names in `have` go unnoticed and an empty result means that
    // everything wanted is there.
    std::set_difference(want.begin(), want.end(), have.begin(), have.end(),
                        std::inserter(out, out.begin()));
    return out;
}

// Every row of the query as text, NULLs told apart from empty text.
std::string rows_of(Db& c, const std::string& sql) {
    // Each column is followed by "|" and each row by a newline, so a row holding 1 and NULL reads
    // "1|NULL|\n" and a query without rows gives "". REAL values keep their decimal part ("30.0")
    // and integers have none ("0"), so an expected string also pins down the storage type.
    std::string out;
    auto s = c.prepare(sql);
    while (s.step()) {
        for (int i = 0; i < s.columns(); ++i)
            out += (s.is_null(i) ? "NULL" : s.text(i)) + "|";
        out += "\n";
    }
    return out;
}

std::string schema_dump(Db& c) {
    // Compares the stored CREATE text, not the root pages. A table that was rebuilt with identical
    // SQL therefore looks unchanged here, while an added column or a reworded CHECK shows up. The
    // ORDER BY keeps the order of creation out of the comparison.
    return rows_of(c, "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name");
}

// names_of() returns a sorted set, so two dumps list the tables in the same order and can be
// compared as plain strings. Ordering by rowid fixes the row order too, but it means that a
// WITHOUT ROWID table could not be dumped this way.
std::string data_dump(Db& c) {
    std::string out;
    for (const auto& t : names_of(c, "table")) {
        out += "== " + t + "\n" + rows_of(c, "SELECT * FROM \"" + t + "\" ORDER BY rowid");
    }
    return out;
}

int64_t count(Db& c, const std::string& sql) {
    // -1 stands for a query that gave no value. No COUNT(*) can return it, so such a query is not
    // mistaken for an empty table.
    return c.scalar_i64(sql).value_or(-1);
}

// The error text of a statement, or "" when it succeeds.
std::string error_of(Db& c, const std::string& sql) {
    // `sql` may hold several statements. Outside a transaction each one commits by itself, so when
    // the second fails the first has still taken effect; the later cases of a table-driven test
    // have to allow for that.
    try {
        c.exec(sql);
        return "";
    } catch (const std::exception& e) {
        return e.what();
    }
}

}  // namespace

// ---- a new database --------------------------------------------------------------------

TEST(Migrate, NewDatabaseHasEveryTableViewIndexAndTrigger) {
    // Declared before the connection so that it is destroyed after it: locals go in reverse order,
    // and the database should be closed before its directory goes away. The other tests keep the
    // same order.
    test::TempDir dir;
    Db c = new_database(dir.file("shop.db"));

    struct Table {
        const char* name;
        bool exact;           // created by the migration with exactly these columns
        const char* columns;  // separated by blanks
    };
    // Tables with `exact` false are only checked for the listed columns and may have more. For the
    // exact ones a surplus column fails the test as well, so adding a column to such a table in
    // the migration means adding it here too.
    const Table tables[] = {
        {"app_setting", false, "key value"},
        {"app_user", false,
         "id username full_name role password_hash active created_at sections store_id"},
        {"audit", false, "id at user_id action table_name row_id notes"},
        {"warehouse", false, "id code name active store_id in_transit"},
        {"item", false,
         "id code name barcode uom brand category retail_tmt wholesale_tmt is_service active "
         "cover_days mver external_ref"},
        {"party", false,
         "id code type name phone address tax_id email credit_limit_tmt active external_ref"},
        {"account", false, "id code name kind currency active store_id"},
        {"coa", false, "code name type parent_code active"},
        {"fx_rate", false, "id effective_from currency tmt_per_unit source"},
        {"shareholder", false, "code name share_pct capital_invested currency"},
        {"sale", false,
         "id doc_no doc_date notes customer_id fx_rate status cashier_id subtotal_tmt discount_tmt "
         "total_tmt total_usd cogs_tmt cogs_usd paid_tmt order_id store_id external_ref"},
        {"sale_line", false,
         "id sale_id item_id warehouse_id qty unit_price_tmt discount_tmt line_total_tmt "
         "line_cogs_tmt line_cogs_usd"},
        {"sale_lot_alloc", false, "id sale_line_id lot_id qty unit_cost_tmt unit_cost_usd"},
        {"sale_payment", false, "id sale_id account_id method amount_tmt"},
        {"purchase", false,
         "id doc_no doc_date notes user_id supplier_id currency fx_rate pay_account_id paid_tmt "
         "total_tmt total_usd status cost_coa external_ref store_id"},
        {"purchase_line", false,
         "id purchase_id item_id warehouse_id qty unit_cost_ccy unit_cost_tmt unit_cost_usd "
         "line_total_tmt lot_id"},
        {"lot", false,
         "id item_id warehouse_id qty_received qty_remaining unit_cost_tmt unit_cost_usd fx_rate "
         "received_at is_seed notes supplier_id purchase_id purchase_line_id is_backorder"},
        {"payment", true,
         "id doc_no party_id employee_id shareholder_code account_id direction kind coa_code "
         "doc_date amount_tmt method ref notes user_id status created_at settled_advance_tmt "
         "order_id store_id external_ref"},
        {"cash_move", false,
         "id account_id direction amount_tmt source_table source_id dated_at notes store_id"},
        {"gl_entry", false,
         "id dated_at coa_code debit_tmt credit_tmt debit_usd credit_usd source_table source_id "
         "memo store_id sync_uid"},
        {"ledger", false,
         "id party_id dated_at source_table source_id debit_tmt credit_tmt balance_tmt notes"},
        {"store", true,
         "id code name address phone group_id parent_id daily_target_tmt monthly_target_tmt "
         "is_shared active created_at"},
        {"uom", true, "code name category sort_order active"},
        {"employee", true,
         "id code full_name phone position monthly_salary_tmt active hired_at notes created_at "
         "terminated_at termination_notes"},
        {"journal_entry", true, "id doc_no doc_date memo user_id external_ref status created_at"},
        {"journal_line", true, "id journal_id coa_code account_id debit_tmt credit_tmt"},
        {"sales_return", true,
         "id doc_no customer_id doc_date total_tmt cogs_tmt cogs_usd ar_applied_tmt "
         "cash_refunded_tmt refund_account_id status notes user_id cash_session_id created_at "
         "store_id original_sale_id external_ref"},
        {"sales_return_line", true,
         "id return_id item_id warehouse_id qty unit_price_tmt line_total_tmt condition "
         "unit_cost_tmt unit_cost_usd line_cogs_tmt line_cogs_usd new_lot_id sale_line_id notes"},
        {"purchase_return", true,
         "id doc_no supplier_id doc_date total_tmt refund_method refund_account_id ap_applied_tmt "
         "cash_received_tmt status notes user_id created_at"},
        {"purchase_return_line", true,
         "id return_id item_id warehouse_id qty unit_cost_tmt line_total_tmt notes"},
        {"purchase_return_lot_alloc", true, "id return_line_id lot_id qty unit_cost_tmt"},
        {"customer_order", true, "id doc_no customer_id doc_date status notes user_id created_at"},
        {"customer_order_line", true,
         "id order_id item_id warehouse_id qty agreed_price_tmt qty_fulfilled"},
        {"stock_count", true,
         "id doc_no warehouse_id doc_date status shrink_tmt surplus_tmt notes user_id created_at"},
        {"stock_count_line", true,
         "id count_id item_id book_qty counted_qty variance unit_cost_tmt unit_cost_usd value_tmt"},
        {"stock_count_alloc", true, "id count_line_id lot_id qty_delta"},
        {"capital_split", true, "id cash_move_id shareholder_code amount_tmt amount_usd"},
        {"stock_snapshot", true, "node store_code item_code qty updated_at store_name"},
        // Views.
        {"v_stock_on_hand", true,
         "item_id item_code item_name warehouse_id warehouse_code warehouse_name qty_on_hand "
         "value_tmt value_usd"},
        {"v_cash_position", false, "id kind balance_tmt"},
        {"v_party_balance", true, "id code name type phone balance_tmt"},
    };
    for (const auto& t : tables) {
        SCOPED_TRACE(t.name);
        auto want = words(t.columns);
        auto have = column_set(c, t.name);
        if (t.exact) {
            EXPECT_EQ(have, want);
        } else {
            EXPECT_EQ(missing(have, want), std::set<std::string>{});
        }
    }

    // Only a lower bound: an index or trigger missing from the file fails the test, one that is
    // not listed here does not. A new one should be added to the list, or nothing in this test
    // will notice when it disappears.
    const char* const indexes =
        "ix_sret_customer ix_sret_date ix_sretl_sale_line ix_pret_supplier ix_pret_date "
        "ix_co_line_order ix_co_line_item ix_count_date ix_count_line "
        "ix_capital_split_move ix_gl_store ix_sale_store ix_cm_store ix_gl_sync_uid "
        "ix_journal_line ix_sale_external_ref ix_purchase_external_ref "
        "ix_payment_external_ref ix_party_external_ref ix_item_external_ref "
        "ix_sales_return_external_ref ux_item_barcode";
    const char* const triggers =
        "trg_warehouse_store trg_account_store trg_app_user_store trg_sale_store "
        "trg_cash_move_store trg_purchase_store trg_gl_entry_store trg_payment_store "
        "trg_sales_return_store trg_item_mver_i trg_item_mver_u "
        "trg_lot_no_negative_insert trg_lot_no_negative_update";
    EXPECT_EQ(missing(names_of(c, "index"), words(indexes)), std::set<std::string>{});
    EXPECT_EQ(missing(names_of(c, "trigger"), words(triggers)), std::set<std::string>{});

    // scalar_text() gives an optional, and comparing an empty optional with a string is simply
    // unequal. A missing setting thus fails the check without any dereference.
    EXPECT_EQ(c.scalar_text("SELECT value FROM app_setting WHERE key='schema_version'"), "1.0");
    EXPECT_EQ(rows_of(c, "SELECT code, name FROM store"), "MAIN|Main store|\n");
    EXPECT_EQ(count(c, "SELECT COUNT(*) FROM uom"), 25);
    EXPECT_EQ(rows_of(c, "SELECT code, type, parent_code FROM coa WHERE code IN ('5100', '6150')"),
              "5100|Expense|5000|\n6150|Expense|6000|\n");
    EXPECT_EQ(count(c, "SELECT COUNT(*) FROM coa"), 17);
    // Settings that only an administrator's company gets are left for the next start.
    EXPECT_FALSE(c.scalar_text("SELECT value FROM app_setting WHERE key='cur_primary'"));
    // No login may appear in a new file before an administrator exists;
    // DefaultLoginsOnlyForACompanyWithAnAdministrator follows that rule further.
    EXPECT_EQ(count(c, "SELECT COUNT(*) FROM app_user"), 0);
}

TEST(Migrate, NewDatabaseAcceptsCurrentRowsAndRefusesBadOnes) {
    test::TempDir dir;
    Db c = new_database(dir.file("shop.db"));
    // These rows are the parents the cases refer to by id: item, warehouse, account and sale 1.
    // Lot 1 is an ordinary lot with 5 left and lot 2 a backorder placeholder at -2, which the
    // trigger lets in only because is_backorder is 1.
    c.exec(
        "INSERT INTO warehouse(id, code, name) VALUES(1, 'MAIN', 'Main');"
        "INSERT INTO item(id, code, name, barcode) VALUES(1, 'A', 'Tea', '123');"
        "INSERT INTO account(id, code, name, kind) VALUES(1, 'CASH', 'Cash', 'cash');"
        "INSERT INTO party(id, code, type, name) VALUES(1, 'WALK-IN', 'C', 'Walk-in');"
        "INSERT INTO sale(id, doc_no, doc_date, customer_id) VALUES(1, 'S-1', '2024-01-01', 1);"
        "INSERT INTO lot(id, item_id, warehouse_id, qty_received, qty_remaining, received_at)"
        " VALUES(1, 1, 1, 5, 5, '2024-01-01');"
        "INSERT INTO lot(id, item_id, warehouse_id, qty_received, qty_remaining, received_at,"
        " is_backorder) VALUES(2, 1, 1, 0, -2, '2024-01-01', 1)");
    // The cases share one database and run in this order, and each accepted statement stays. "draw
    // within tolerance" leaves lot 1 at -0.00005, so the next case starts from there. "barcode
    // taken" and "item code taken" need item 1 from the setup. Put new cases where the rows left
    // by earlier ones do not collide with theirs.
    const struct {
        const char* what;
        const char* sql;
        const char* error;  // "" = accepted
    } cases[] = {
        {"ordinary lot",
         "INSERT INTO lot(item_id, warehouse_id, qty_received, qty_remaining, received_at) "
         "VALUES(1, 1, 5, 5, '2024-01-02')",
         ""},
        {"backorder lot below zero",
         "INSERT INTO lot(item_id, warehouse_id, qty_received, qty_remaining, received_at, "
         "is_backorder) VALUES(1, 1, 0, -3, '2024-01-02', 1)",
         ""},
        {"ordinary lot below zero",
         "INSERT INTO lot(item_id, warehouse_id, qty_received, qty_remaining, received_at) "
         "VALUES(1, 1, 0, -0.5, '2024-01-02')",
         "inventory cannot go negative"},
        {"draw within tolerance", "UPDATE lot SET qty_remaining = -0.00005 WHERE id = 1", ""},
        {"draw below zero", "UPDATE lot SET qty_remaining = -0.5 WHERE id = 1",
         "inventory cannot go negative"},
        {"payment kind advance",
         "INSERT INTO payment(doc_no, account_id, direction, kind, doc_date, amount_tmt, method) "
         "VALUES('PAY-1', 1, 'out', 'advance', '2024-01-01', 10, 'cash')",
         ""},
        {"payment kind bonus",
         "INSERT INTO payment(doc_no, account_id, direction, kind, doc_date, amount_tmt, method) "
         "VALUES('PAY-2', 1, 'out', 'bonus', '2024-01-01', 10, 'cash')",
         ""},
        {"payment kind unknown",
         "INSERT INTO payment(doc_no, account_id, direction, kind, doc_date, amount_tmt, method) "
         "VALUES('PAY-3', 1, 'out', 'gift', '2024-01-01', 10, 'cash')",
         "CHECK constraint failed"},
        {"tender tip",
         "INSERT INTO sale_payment(sale_id, account_id, method, amount_tmt) VALUES(1, 1, 'tip', 5)",
         ""},
        {"tender voucher",
         "INSERT INTO sale_payment(sale_id, account_id, method, amount_tmt) VALUES(1, 1, "
         "'voucher', 5)",
         "CHECK constraint failed"},
        {"second item without barcode",
         "INSERT INTO item(code, name) VALUES('B', 'b'); INSERT INTO item(code, name) VALUES('C', "
         "'c')",
         ""},
        {"barcode taken", "INSERT INTO item(code, name, barcode) VALUES('D', 'd', '123')",
         "UNIQUE constraint failed: item.barcode"},
        {"item code taken", "INSERT INTO item(code, name) VALUES('A', 'again')",
         "UNIQUE constraint failed: item.code"},
        {"rate saved twice",
         "INSERT OR REPLACE INTO fx_rate(effective_from, currency, tmt_per_unit) "
         "VALUES('2024-01-01', 'USD', 19.5); INSERT OR REPLACE INTO fx_rate(effective_from, "
         "currency, tmt_per_unit) VALUES('2024-01-01', 'USD', 19.6)",
         ""},
        {"user name in other case",
         "INSERT INTO app_user(username, role, password_hash) VALUES('Boss', 'admin', 'x'); INSERT "
         "INTO app_user(username, role, password_hash) VALUES('BOSS', 'viewer', 'x')",
         "UNIQUE constraint failed: app_user.username"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        std::string err = error_of(c, k.sql);
        // Tests the first character: an empty `error` means the statement must succeed. Otherwise
        // only a part of the message has to match, because SQLite adds details such as the failing
        // constraint after it.
        if (*k.error) {
            EXPECT_NE(err.find(k.error), std::string::npos) << err;
        } else {
            EXPECT_EQ(err, "");
        }
    }
    // One row and not two: the second INSERT OR REPLACE has the same date and currency, so it must
    // replace 19.5 with 19.6. Without a unique key over these columns both rates would be kept.
    EXPECT_EQ(rows_of(c, "SELECT tmt_per_unit FROM fx_rate"), "19.6|\n");
    // A placeholder moves freely. An ordinary lot that an older file left below zero may be
    // raised (a sale void) but not lowered.
    EXPECT_EQ(error_of(c, "UPDATE lot SET qty_remaining = -4 WHERE is_backorder = 1"), "");
    // The trigger itself would refuse the fall from -0.00005 to -2, so it has to be away while the
    // old state is faked. ensure_backorder_triggers() then puts it back, and from -2 the raise to
    // -1 passes while the following drop to -1.5 is refused.
    c.exec("DROP TRIGGER trg_lot_no_negative_update");
    c.exec("UPDATE lot SET qty_remaining = -2 WHERE id = 1");
    ensure_backorder_triggers(c);
    EXPECT_EQ(error_of(c, "UPDATE lot SET qty_remaining = -1 WHERE id = 1"), "");
    EXPECT_NE(error_of(c, "UPDATE lot SET qty_remaining = -1.5 WHERE id = 1"), "");
}

TEST(Migrate, ItemVersionStampMovesOnEveryChange) {
    test::TempDir dir;
    Db c = new_database(dir.file("shop.db"));
    c.exec("INSERT INTO item(id, code, name) VALUES(1, 'A', 'a'), (2, 'B', 'b')");
    // The stamps come from one sequence shared by all items, not from a counter per item. Two
    // inserts take 1 and 2, so the update of item 1 below takes 3, not 2, and item 2 keeps its
    // stamp. A reader that remembers the highest stamp it has seen can thus find what changed
    // since.
    EXPECT_EQ(rows_of(c, "SELECT id, mver FROM item ORDER BY id"), "1|1|\n2|2|\n");
    c.exec("UPDATE item SET name = 'aa' WHERE id = 1");
    EXPECT_EQ(rows_of(c, "SELECT id, mver FROM item ORDER BY id"), "1|3|\n2|2|\n");
}

// ---- running twice -----------------------------------------------------------------------

TEST(Migrate, RunningTwiceChangesNothing) {
    // The older shape matters here as much as the new one: its first start backfills, rebuilds and
    // repairs, and each of those steps must recognise on the second start that its work is done.
    const struct {
        const char* what;
        bool legacy;
    } cases[] = {{"new database", false}, {"older database", true}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        test::TempDir dir;
        std::string path = dir.file("shop.db");
        if (k.legacy) make_legacy(path);
        Db c = connect(path);
        CaptureOut out;
        start(c);
        // The baseline is taken after the first start, since only the second one has to be without
        // effect. The data dump covers the settings and audit tables as well, so a step that
        // rewrites a marker with another value or logs a row on each start is caught.
        std::string schema = schema_dump(c), data = data_dump(c);
        start(c);
        EXPECT_EQ(schema_dump(c), schema);
        EXPECT_EQ(data_dump(c), data);
    }
}

// ---- older shapes ------------------------------------------------------------------------

TEST(Migrate, OlderDatabaseKeepsEveryRowAndGainsStores) {
    test::TempDir dir;
    std::string path = dir.file("shop.db");
    make_legacy(path);
    // These are the tables that hold rows in the old file, apart from the chart and settings,
    // whose contents the migration is meant to extend.
    const char* legacy_tables[] = {"app_user",  "warehouse", "item",     "party",
                                   "account",   "sale",      "purchase", "lot",
                                   "cash_move", "gl_entry",  "ledger",   "payment"};
    std::map<std::string, int64_t> before;
    {
        // Counted through a bare connection in its own scope, so the numbers come from the
        // untouched file and this handle is closed before connect() opens the file for the
        // migration.
        Db raw(path);
        for (const char* t : legacy_tables)
            before[t] = count(raw, std::string("SELECT COUNT(*) FROM ") + t);
    }
    Db c = connect(path);
    CaptureOut out;
    start(c);

    for (const char* t : legacy_tables) {
        EXPECT_EQ(count(c, std::string("SELECT COUNT(*) FROM ") + t), before[t]) << t;
    }
    // Multi-store backfill: every row belongs to the main store, and the file was saved first.
    auto main_store = c.scalar_i64("SELECT id FROM store WHERE code = 'MAIN'");
    // ASSERT and not EXPECT, because the id is dereferenced in the loop below. A missing main
    // store has to end the test here.
    ASSERT_TRUE(main_store);
    for (const char* t : {"warehouse", "account", "app_user", "sale", "cash_move", "purchase",
                          "gl_entry", "payment"}) {
        // Comparing with before[t], not just looking for NULLs, proves two things at once: no row
        // was lost and none was given to another store.
        EXPECT_EQ(count(c, std::string("SELECT COUNT(*) FROM ") + t +
                               " WHERE store_id = " + std::to_string(*main_store)),
                  before[t])
            << t;
    }
    ASSERT_TRUE(fs::exists(path + ".pre-multistore"));
    {
        // The copy already has the store table and the store_id column, but the table is empty and
        // the column NULL. So the order in the migration is: widen the schema, save the file, then
        // create the main store and fill in the ids. Moving the copy after the backfill would make
        // it useless as a way back.
        Db snap(path + ".pre-multistore");  // the rows as they were before the backfill
        EXPECT_EQ(rows_of(snap, "SELECT username, store_id FROM app_user"), "anna|NULL|\n");
        EXPECT_EQ(count(snap, "SELECT COUNT(*) FROM store"), 0);
    }
    EXPECT_EQ(c.scalar_text("SELECT value FROM app_setting WHERE key='multistore_backfilled'"),
              "1");

    // The oldest payment now has every kind column, its row intact.
    EXPECT_EQ(rows_of(c,
                      "SELECT id, doc_no, party_id, account_id, direction, doc_date, amount_tmt, "
                      "method, ref, status, created_at, kind, settled_advance_tmt FROM payment"),
              "1|PAY-20240503-0001|1|1|in|2024-05-03|30.0|cash|r1|posted|2024-05-03 "
              "10:00:00|bill|0.0|\n");
    // The oldest table had no kind column at all, so a successful insert shows that the column was
    // added together with a CHECK that accepts the newer kinds.
    EXPECT_EQ(
        error_of(
            c,
            "INSERT INTO payment(doc_no, account_id, direction, kind, doc_date, "
            "amount_tmt, method) VALUES('PAY-2', 1, 'out', 'advance', '2024-06-01', 5, 'cash')"),
        "");

    // Items: the dropped column is gone, the rows stay; "123" stays only on the oldest item.
    EXPECT_FALSE(has_column(c, "item", "min_price_tmt"));
    // Blank ("  ") and empty barcodes become NULL like the repeated ones, because a unique index
    // accepts any number of NULLs but only one row per text value. This clean-up has to come
    // before ux_item_barcode is created, or creating the index would fail on the three rows with
    // 123. The version stamps are handed out in id order.
    EXPECT_EQ(rows_of(c, "SELECT id, code, barcode, is_service, mver FROM item ORDER BY id"),
              "1|A|123|0|1|\n2|B|NULL|0|2|\n3|C|NULL|0|3|\n4|D|NULL|0|4|\n5|E|NULL|0|5|\n"
              "6|F|NULL|0|6|\n7|G|777|0|7|\n");

    // Party running balances follow (dated_at, id), whatever the insertion order was.
    EXPECT_EQ(rows_of(c, "SELECT id, balance_tmt FROM ledger ORDER BY id"), "1|70.0|\n2|-30.0|\n");
    // Party 2 has no ledger rows but is still listed. Its balance reads "0" and not "0.0" because
    // the view supplies an integer zero there, where party 1 gets a REAL from its ledger.
    EXPECT_EQ(rows_of(c, "SELECT id, balance_tmt FROM v_party_balance ORDER BY id"),
              "1|70.0|\n2|0|\n");

    // Stock on hand hides a group that nets to exactly zero and keeps a negative one.
    EXPECT_EQ(rows_of(c,
                      "SELECT item_code, warehouse_code, qty_on_hand, value_tmt "
                      "FROM v_stock_on_hand ORDER BY item_id"),
              "B|MAIN|-2.0|-6.0|\nC|SHOP|3.0|3.0|\n");

    // Chart and settings.
    EXPECT_EQ(c.scalar_text("SELECT name FROM coa WHERE code = '3300'"),
              "Prior-period equity adjustment");
    // The default of a setting is stored as text even when it is a number, hence "0" in quotes.
    EXPECT_EQ(
        c.scalar_text("SELECT value FROM app_setting WHERE key='prior_period_retained_adj_tmt'"),
        "0");
    EXPECT_EQ(c.scalar_text("SELECT value FROM app_setting WHERE key='schema_version'"), "1.0");
    // Enforcement is a property of the connection, not of the file, and SQLite ignores attempts to
    // switch it inside a transaction. A migration step that turns it off must turn it on again
    // after its commit, or the rest of the session would run unchecked.
    EXPECT_EQ(c.scalar_i64("PRAGMA foreign_keys"), 1);
}

TEST(Migrate, NarrowPaymentKindsWidenOnceAMoneyAccountExists) {
    test::TempDir dir;
    std::string path = dir.file("shop.db");
    // The payments refer to account 1, but the script deletes it first; this only works because
    // the old file is written without foreign key checks. The table already has its kind columns,
    // so just the CHECK list is out of date, unlike in kOldestPayment.
    make_legacy(path, R"sql(
        DELETE FROM account;
        CREATE TABLE payment(id INTEGER PRIMARY KEY, doc_no TEXT NOT NULL UNIQUE,
            party_id INTEGER REFERENCES party(id), employee_id INTEGER, shareholder_code TEXT,
            account_id INTEGER NOT NULL REFERENCES account(id),
            direction TEXT NOT NULL CHECK (direction IN ('in','out')),
            kind TEXT NOT NULL DEFAULT 'bill' CHECK (kind IN ('bill','expense','salary','dividend','transfer')),
            coa_code TEXT, doc_date TEXT NOT NULL, amount_tmt REAL NOT NULL, method TEXT NOT NULL,
            ref TEXT, notes TEXT, user_id INTEGER, status TEXT NOT NULL DEFAULT 'posted',
            created_at TEXT NOT NULL DEFAULT (datetime('now')), settled_advance_tmt REAL NOT NULL DEFAULT 0);
        INSERT INTO payment(id, doc_no, party_id, account_id, direction, kind, coa_code, doc_date, amount_tmt, method, created_at, settled_advance_tmt)
            VALUES(4, 'PAY-4', 1, 1, 'out', 'salary', '6100', '2024-02-01', 700, 'cash', '2024-02-01 09:00:00', 50),
                  (9, 'PAY-9', 2, 1, 'out', 'bill', NULL, '2024-02-02', 80, 'bank', '2024-02-02 09:00:00', 0);
    )sql");
    Db c = connect(path);
    // Read before the first start, so the comparison at the end spans both runs. The ids 4 and 9
    // leave gaps on purpose: a rebuild that let SQLite number the rows anew would show up here.
    std::string rows_before = rows_of(c,
                                      "SELECT id, doc_no, kind, coa_code, amount_tmt, "
                                      "settled_advance_tmt, created_at FROM payment ORDER BY id");
    {
        // The scope limits the captured text to the first start, so the message expected from the
        // second one cannot come from here.
        CaptureOut out;
        start(c);
        EXPECT_EQ(out.text().find("payment.kind"), std::string::npos);
    }
    // The stored CREATE text shows directly whether the table was rebuilt. The search includes the
    // SQL quotes, so it finds the kind in the CHECK list and not the column settled_advance_tmt,
    // which contains the same word.
    EXPECT_EQ(stored_sql(c, "table", "payment")->find("'advance'"), std::string::npos);

    // The id has to be 1, the account both payments point to. With any other id the rebuilt table
    // would still hold dangling references and the foreign_key_check at the end would list them.
    c.exec("INSERT INTO account(id, code, name, kind) VALUES(1, 'CASH', 'Cash', 'cash')");
    CaptureOut out;
    start(c);
    EXPECT_NE(out.text().find("payment.kind now accepts 'advance' and 'bonus'"), std::string::npos);
    EXPECT_NE(stored_sql(c, "table", "payment")->find("'advance'"), std::string::npos);
    EXPECT_EQ(rows_of(c,
                      "SELECT id, doc_no, kind, coa_code, amount_tmt, settled_advance_tmt, "
                      "created_at FROM payment ORDER BY id"),
              rows_before);
    EXPECT_EQ(
        error_of(
            c,
            "INSERT INTO payment(doc_no, account_id, direction, kind, doc_date, "
            "amount_tmt, method) VALUES('PAY-10', 1, 'out', 'bonus', '2024-06-01', 5, 'cash')"),
        "");
    // The rebuild took the store trigger and the key index with the old table; the same
    // start put them back.
    EXPECT_TRUE(stored_sql(c, "trigger", "trg_payment_store"));
    EXPECT_TRUE(stored_sql(c, "index", "ix_payment_external_ref"));
    EXPECT_TRUE(stored_sql(c, "index", "ix_payment_party"));
    EXPECT_EQ(rows_of(c, "PRAGMA foreign_key_check"), "");
}

TEST(Migrate, ReturnTablesWidenOnlyWhileEmpty) {
    // The old shape in short: the CHECK lists know only 'posted' and 'reversed', and columns that
    // were added later are missing. The child tables refer to their parents with ON DELETE
    // CASCADE, so replacing a parent affects them too.
    const char* const old_returns = R"sql(
        CREATE TABLE sales_return(id INTEGER PRIMARY KEY, doc_no TEXT NOT NULL UNIQUE,
            customer_id INTEGER NOT NULL REFERENCES party(id), doc_date TEXT NOT NULL,
            total_tmt REAL NOT NULL DEFAULT 0, status TEXT NOT NULL DEFAULT 'posted'
            CHECK (status IN ('posted','reversed')), notes TEXT, created_at TEXT);
        CREATE TABLE sales_return_line(id INTEGER PRIMARY KEY,
            return_id INTEGER NOT NULL REFERENCES sales_return(id) ON DELETE CASCADE,
            item_id INTEGER NOT NULL, warehouse_id INTEGER NOT NULL, qty REAL NOT NULL,
            unit_price_tmt REAL NOT NULL, line_total_tmt REAL NOT NULL);
        CREATE TABLE purchase_return(id INTEGER PRIMARY KEY, doc_no TEXT NOT NULL UNIQUE,
            supplier_id INTEGER NOT NULL, doc_date TEXT NOT NULL, total_tmt REAL NOT NULL DEFAULT 0,
            refund_method TEXT NOT NULL, status TEXT NOT NULL DEFAULT 'posted'
            CHECK (status IN ('posted','reversed')), created_at TEXT);
        CREATE TABLE purchase_return_line(id INTEGER PRIMARY KEY,
            return_id INTEGER NOT NULL REFERENCES purchase_return(id) ON DELETE CASCADE,
            item_id INTEGER NOT NULL, warehouse_id INTEGER NOT NULL, qty REAL NOT NULL,
            unit_cost_tmt REAL NOT NULL, line_total_tmt REAL NOT NULL);
        CREATE TABLE purchase_return_lot_alloc(id INTEGER PRIMARY KEY,
            return_line_id INTEGER NOT NULL REFERENCES purchase_return_line(id) ON DELETE CASCADE,
            lot_id INTEGER NOT NULL, qty REAL NOT NULL, unit_cost_tmt REAL NOT NULL);
    )sql";
    // Both drafts use parties that exist in the legacy rows, 1 as the customer and 2 as the
    // supplier. Foreign keys are enforced on the migrated connection, so another id would fail for
    // a reason that has nothing to do with the CHECK.
    const char* const sales_draft =
        "INSERT INTO sales_return(doc_no, customer_id, doc_date, status) "
        "VALUES('R-1', 1, '2024-01-01', 'draft')";
    const char* const purchase_draft =
        "INSERT INTO purchase_return(doc_no, supplier_id, doc_date, refund_method, status) "
        "VALUES('PR-1', 2, '2024-01-01', 'ap', 'draft')";
    const struct {
        const char* table;
        const char* row;  // nullptr: the table stays empty
        const char* draft;
        const char* log;
    } cases[] = {
        {"sales_return", nullptr, sales_draft, "sales_return CHECK constraint widened"},
        {"sales_return",
         "INSERT INTO sales_return(id, doc_no, customer_id, doc_date) VALUES(1, 'R-0', 1, "
         "'2024-01-01')",
         sales_draft, "sales_return CHECK constraint widened"},
        {"purchase_return", nullptr, purchase_draft, "purchase_return CHECK constraint widened"},
        {"purchase_return",
         "INSERT INTO purchase_return(id, doc_no, supplier_id, doc_date, refund_method) "
         "VALUES(1, 'PR-0', 2, '2024-01-01', 'cash')",
         purchase_draft, "purchase_return CHECK constraint widened"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.table) + (k.row ? " with a row" : " empty"));
        test::TempDir dir;
        std::string path = dir.file("shop.db");
        // The return tables have to be created before the optional row goes in, and all of it is
        // part of make_legacy()'s single transaction.
        make_legacy(path, std::string(kOldestPayment) + old_returns + (k.row ? k.row : ""));
        Db c = connect(path);
        // Taken after connect() but before start(), as the reference for telling an extended table
        // from a rebuilt one.
        std::string old_sql = *stored_sql(c, "table", k.table);
        CaptureOut out;
        start(c);
        std::string new_sql = *stored_sql(c, "table", k.table);
        if (k.row) {
            // ALTER TABLE ADD COLUMN edits the stored text by inserting the new columns before the
            // closing parenthesis. An equal text up to, but without, that last character therefore
            // proves that the table was only extended and its rows were never copied.
            EXPECT_EQ(new_sql.substr(0, old_sql.size() - 1), old_sql.substr(0, old_sql.size() - 1));
            EXPECT_EQ(new_sql.find("'draft'"), std::string::npos);
            EXPECT_EQ(count(c, std::string("SELECT COUNT(*) FROM ") + k.table), 1);
            EXPECT_NE(error_of(c, k.draft).find("CHECK constraint failed"), std::string::npos);
            EXPECT_EQ(out.text().find(k.log), std::string::npos);
        } else {
            EXPECT_NE(new_sql.find("'draft'"), std::string::npos);
            EXPECT_EQ(error_of(c, k.draft), "");
            // The log must name the change only when it happened; the branch above checks that
            // nothing is printed for a table left as it was.
            EXPECT_NE(out.text().find(std::string(k.log) + " to allow 'draft'"), std::string::npos);
        }
        // Either way the table ends with its later columns and its indexes.
        if (std::string(k.table) == "sales_return") {
            for (const char* col :
                 {"cash_session_id", "store_id", "original_sale_id", "external_ref"})
                EXPECT_TRUE(has_column(c, k.table, col)) << col;
            EXPECT_TRUE(has_column(c, "sales_return_line", "sale_line_id"));
            EXPECT_TRUE(stored_sql(c, "index", "ix_sretl_sale_line"));
            EXPECT_TRUE(stored_sql(c, "index", "ix_sales_return_external_ref"));
        }
        EXPECT_TRUE(stored_sql(
            c, "index", std::string(k.table) == "sales_return" ? "ix_sret_date" : "ix_pret_date"));
    }
}

TEST(Migrate, StockCountWidensKeepingLinesAndAllocations) {
    test::TempDir dir;
    std::string path = dir.file("shop.db");
    // Two counts with one line and one allocation each: 3 -> 7 -> 11 and 5 -> 8 -> 12. Count 5 has
    // NULL in created_at, which the new table no longer accepts, and its index already exists
    // under the name the migration uses.
    make_legacy(path, std::string(kOldestPayment) + R"sql(
        CREATE TABLE stock_count(id INTEGER PRIMARY KEY, doc_no TEXT NOT NULL UNIQUE,
            warehouse_id INTEGER NOT NULL REFERENCES warehouse(id), doc_date TEXT NOT NULL,
            status TEXT NOT NULL DEFAULT 'posted' CHECK (status IN ('posted','reversed')),
            shrink_tmt REAL NOT NULL DEFAULT 0, surplus_tmt REAL NOT NULL DEFAULT 0, notes TEXT,
            user_id INTEGER, created_at TEXT);
        CREATE INDEX ix_count_date ON stock_count(doc_date);
        CREATE TABLE stock_count_line(id INTEGER PRIMARY KEY,
            count_id INTEGER NOT NULL REFERENCES stock_count(id) ON DELETE CASCADE,
            item_id INTEGER NOT NULL REFERENCES item(id), book_qty REAL NOT NULL DEFAULT 0,
            counted_qty REAL NOT NULL DEFAULT 0, variance REAL NOT NULL DEFAULT 0,
            unit_cost_tmt REAL NOT NULL DEFAULT 0, unit_cost_usd REAL NOT NULL DEFAULT 0,
            value_tmt REAL NOT NULL DEFAULT 0);
        CREATE TABLE stock_count_alloc(id INTEGER PRIMARY KEY,
            count_line_id INTEGER NOT NULL REFERENCES stock_count_line(id) ON DELETE CASCADE,
            lot_id INTEGER NOT NULL REFERENCES lot(id), qty_delta REAL NOT NULL);
        INSERT INTO stock_count VALUES(3, 'SC-3', 1, '2024-03-01', 'posted', 4, 0, 'n', 1, '2024-03-01 08:00:00'),
                                      (5, 'SC-5', 2, '2024-03-02', 'reversed', 0, 1, NULL, NULL, NULL);
        INSERT INTO stock_count_line VALUES(7, 3, 1, 5, 3, -2, 2, 0.1, -4), (8, 5, 3, 3, 4, 1, 1, 0.05, 1);
        INSERT INTO stock_count_alloc VALUES(11, 7, 1, -2), (12, 8, 4, 1);
    )sql");
    Db c = connect(path);
    // Leaves created_at out, because the NULL of count 5 is expected to change. That column is
    // checked by itself further down; the others must come through unchanged, including the NULLs
    // in notes and user_id.
    const std::string counts =
        "SELECT id, doc_no, warehouse_id, doc_date, status, shrink_tmt, surplus_tmt, notes, "
        "user_id "
        "FROM stock_count ORDER BY id";
    const std::string lines = "SELECT * FROM stock_count_line ORDER BY id";
    const std::string allocs = "SELECT * FROM stock_count_alloc ORDER BY id";
    std::string counts_before = rows_of(c, counts), lines_before = rows_of(c, lines),
                allocs_before = rows_of(c, allocs);
    CaptureOut out;
    start(c);
    EXPECT_NE(stored_sql(c, "table", "stock_count")->find("'draft'"), std::string::npos);
    EXPECT_EQ(rows_of(c, counts), counts_before);
    // A NULL an older table let into a column that no longer takes one gets the default.
    EXPECT_EQ(c.scalar_text("SELECT created_at FROM stock_count WHERE id = 3"),
              "2024-03-01 08:00:00");
    EXPECT_EQ(count(c, "SELECT COUNT(*) FROM stock_count WHERE created_at IS NULL"), 0);
    // The risk in this rebuild: with foreign keys enforced, dropping a table in SQLite first
    // deletes its rows, and ON DELETE CASCADE would carry that on to the lines and then to the
    // allocations. Equal dumps show that the children were not touched.
    EXPECT_EQ(rows_of(c, lines), lines_before);
    EXPECT_EQ(rows_of(c, allocs), allocs_before);
    EXPECT_EQ(rows_of(c, "PRAGMA foreign_key_check"), "");
    EXPECT_EQ(c.scalar_i64("PRAGMA foreign_keys"), 1);
    EXPECT_TRUE(stored_sql(c, "index", "ix_count_date"));
    // The new table is built under a temporary name. If that name survived, the swap would have
    // stopped halfway, and a later rebuild could trip over it.
    EXPECT_FALSE(table_exists(c, "stock_count__rebuild"));
    EXPECT_NE(out.text().find("stock_count CHECK constraint widened to allow 'draft' (existing "
                              "counts + lines + allocs preserved)"),
              std::string::npos);
    // The lines still hang off the rebuilt table: a draft is accepted, and deleting a count
    // takes its lines and their allocations with it.
    EXPECT_EQ(error_of(c,
                       "INSERT INTO stock_count(doc_no, warehouse_id, doc_date, status) "
                       "VALUES('SC-9', 1, '2024-04-01', 'draft')"),
              "");
    c.exec("DELETE FROM stock_count WHERE id = 3");
    EXPECT_EQ(rows_of(c, "SELECT id FROM stock_count_line"), "8|\n");
    EXPECT_EQ(rows_of(c, "SELECT id FROM stock_count_alloc"), "12|\n");
}

TEST(Migrate, DefaultLoginsOnlyForACompanyWithAnAdministrator) {
    test::TempDir dir;
    std::string path = dir.file("shop.db");
    Db c = new_database(path);
    // The first value belongs to the manager login and the second to the cashier. Both contain the
    // word "secret", which the check on the printed text below looks for.
    const MigrateOptions with_pw{"manager-secret-1", "cashier-secret-2", {}};
    const std::string logins =
        "SELECT username, full_name, role, active FROM app_user WHERE role <> 'admin' ORDER BY id";

    // Configured passwords alone are not enough. Without an administrator no login is created, and
    // the same options take effect only after the insert below.
    start(c, with_pw);
    EXPECT_EQ(count(c, "SELECT COUNT(*) FROM app_user"), 0);

    c.exec("INSERT INTO app_user(username, role, password_hash) VALUES('owner', 'admin', 'x')");
    {
        CaptureOut out;
        start(c, with_pw);
        EXPECT_NE(out.text().find("manager (role manager)"), std::string::npos);
        EXPECT_NE(out.text().find("cashier (role cashier)"), std::string::npos);
        // The start may announce which logins it made but must not print their passwords, since
        // this output can end up in a log.
        EXPECT_EQ(out.text().find("secret"), std::string::npos);
    }
    EXPECT_EQ(rows_of(c, logins), "manager|Manager|manager|1|\ncashier|Cashier|cashier|1|\n");
    EXPECT_TRUE(util::check_pw(
        "manager-secret-1",
        *c.scalar_text("SELECT password_hash FROM app_user WHERE username='manager'")));
    EXPECT_TRUE(util::check_pw(
        "cashier-secret-2",
        *c.scalar_text("SELECT password_hash FROM app_user WHERE username='cashier'")));
    // An administrator's company also gets its currencies.
    EXPECT_EQ(rows_of(c, "SELECT key, value FROM app_setting WHERE key LIKE 'cur_%' ORDER BY key"),
              "cur_primary|TMT|\ncur_secondary|USD|\n");

    start(c, with_pw);
    // Three are the owner, the manager and the cashier. A start that finds the logins must neither
    // add them again nor fail on the unique user name.
    EXPECT_EQ(count(c, "SELECT COUNT(*) FROM app_user"), 3);

    // Renamed away: the next start brings the default back. Renamed in letter case only: it
    // still counts as present.
    c.exec("UPDATE app_user SET username = 'boss' WHERE username = 'manager'");
    // Presence is decided by user name and not by role: "boss" still has the role manager, yet a
    // new "manager" is added after it. "Cashier" matches without regard to case, as the unique
    // user name does, so inserting "cashier" next to it would fail.
    c.exec("UPDATE app_user SET username = 'Cashier' WHERE username = 'cashier'");
    start(c, {});
    EXPECT_EQ(rows_of(c, logins),
              "boss|Manager|manager|1|\nCashier|Cashier|cashier|1|\nmanager|Manager|manager|1|\n");
    // Without a configured password the login exists but nobody knows its password.
    auto random_hash =
        *c.scalar_text("SELECT password_hash FROM app_user WHERE username='manager'");
    // Neither an empty password nor the one configured earlier may open the new login. It is
    // unusable until somebody sets a password for it.
    EXPECT_FALSE(util::check_pw("", random_hash));
    EXPECT_FALSE(util::check_pw("manager-secret-1", random_hash));
}

TEST(Migrate, StoreTriggersAttributeNewRows) {
    test::TempDir dir;
    std::string path = dir.file("shop.db");
    {
        // Scoped so that this connection is closed before the cases open their own. MAIN got id 1
        // from the migration, so the second store takes 2, and `want` below uses these ids.
        Db c = new_database(path);
        c.exec("INSERT INTO store(id, code, name) VALUES(2, 'S2', 'Second')");
    }
    // The order of choice the triggers follow: a store given in the INSERT wins, then the acting
    // store of the connection, then the first active store. In "store given" the acting store is 1
    // and the row says 2, so 2 must stay.
    const struct {
        const char* what;
        std::optional<int64_t> acting;
        bool main_active;
        const char* explicit_store;  // SQL value
        int64_t want;
    } cases[] = {
        {"acting store", 2, true, "NULL", 2},
        {"first active store", std::nullopt, true, "NULL", 1},
        {"first active store when MAIN is closed", std::nullopt, false, "NULL", 2},
        {"store given", 1, true, "2", 2},
    };
    int n = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        Db c = connect(path, k.acting);
        // The cases share one file, so each one sets the flag itself; otherwise MAIN would stay
        // closed for the case after the one that closes it.
        c.run("UPDATE store SET active = ? WHERE code = 'MAIN'", k.main_active ? 1 : 0);
        // Gives W1, W2 and so on. The code column is unique and the rows of earlier cases are
        // still there.
        std::string code = "W" + std::to_string(++n);
        c.exec("INSERT INTO warehouse(code, name, store_id) VALUES('" + code + "', 'w', " +
               k.explicit_store + ")");
        c.exec("INSERT INTO account(code, name, store_id) VALUES('" + code + "', 'a', " +
               k.explicit_store + ")");
        EXPECT_EQ(c.scalar_i64("SELECT store_id FROM warehouse WHERE code = ?", code), k.want);
        EXPECT_EQ(c.scalar_i64("SELECT store_id FROM account WHERE code = ?", code), k.want);
    }
    // A connection without current_store() cannot insert into a table with a store trigger.
    Db raw(path);
    // The error must name the function, which shows that the trigger ran and failed and that the
    // row was not refused for another reason. Tools that write to the file without connect() will
    // meet this error.
    EXPECT_NE(
        error_of(raw, "INSERT INTO warehouse(code, name) VALUES('RAW', 'w')").find("current_store"),
        std::string::npos);
}

TEST(Migrate, ExternalRefIsUniqueAmongLiveDocuments) {
    test::TempDir dir;
    std::string path = dir.file("shop.db");
    // An older file whose key index did not yet free the keys of reversed documents.
    make_legacy(path, std::string(kOldestPayment) +
                          "ALTER TABLE sale ADD COLUMN external_ref TEXT;"
                          "CREATE UNIQUE INDEX ix_sale_external_ref ON sale(external_ref);");
    Db c = connect(path);
    CaptureOut out;
    start(c);
    // An index with the same name was already there, so creating it only if it does not exist
    // would have kept the old rule. The word "reversed" in the stored SQL shows that the index was
    // replaced by one with a condition on the status.
    EXPECT_NE(stored_sql(c, "index", "ix_sale_external_ref")->find("reversed"), std::string::npos);
    // The steps build on each other. S-A takes key K, S-B is refused while S-A is live, and the
    // same S-B goes in once S-A is reversed. K is then used again for a party and an item, as each
    // table has its own index. Rows without a key never collide, because NULLs are distinct in a
    // unique index.
    const struct {
        const char* what;
        const char* sql;
        bool ok;
    } steps[] = {
        {"first sale with key",
         "INSERT INTO sale(doc_no, doc_date, status, external_ref) VALUES('S-A', '2024-01-01', "
         "'posted', 'K')",
         true},
        {"second live sale with key",
         "INSERT INTO sale(doc_no, doc_date, status, external_ref) VALUES('S-B', '2024-01-01', "
         "'posted', 'K')",
         false},
        {"key freed by reversal",
         "UPDATE sale SET status = 'reversed' WHERE doc_no = 'S-A'; INSERT INTO sale(doc_no, "
         "doc_date, status, external_ref) VALUES('S-B', '2024-01-01', 'posted', 'K')",
         true},
        {"sales without keys",
         "INSERT INTO sale(doc_no, doc_date) VALUES('S-C', '2024-01-01'); INSERT INTO sale(doc_no, "
         "doc_date) VALUES('S-D', '2024-01-01')",
         true},
        {"party key", "INSERT INTO party(code, name, external_ref) VALUES('P-A', 'a', 'K')", true},
        {"party key again", "INSERT INTO party(code, name, external_ref) VALUES('P-B', 'b', 'K')",
         false},
        {"item key on another table",
         "INSERT INTO item(code, name, external_ref) VALUES('I-A', 'a', 'K')", true},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        std::string err = error_of(c, s.sql);
        if (s.ok) {
            EXPECT_EQ(err, "");
        } else {
            EXPECT_NE(err.find("UNIQUE constraint failed"), std::string::npos) << err;
        }
    }
}

TEST(Migrate, LedgerChainIsRepairedOnceAndOnRequest) {
    test::TempDir dir;
    std::string path = dir.file("shop.db");
    // Both rows have the same date, so only the id decides their order, and each has one NULL
    // amount that has to count as zero. Party 2 then runs 0 - 50 = -50 and -50 + 20 = -30. Adding
    // the NULL as it is would make the whole balance NULL.
    make_legacy(
        path,
        std::string(kOldestPayment) +
            "INSERT INTO ledger(id, party_id, dated_at, debit_tmt, credit_tmt, balance_tmt) VALUES"
            " (3, 2, '2024-05-01', NULL, 50, 9), (4, 2, '2024-05-01', 20, NULL, 9);");
    Db c = connect(path);
    CaptureOut out;
    start(c);
    const std::string chain = "SELECT id, balance_tmt FROM ledger ORDER BY id";
    EXPECT_EQ(rows_of(c, chain), "1|70.0|\n2|-30.0|\n3|-50.0|\n4|-30.0|\n");
    EXPECT_EQ(c.scalar_text("SELECT value FROM app_setting WHERE key='ledger_chain_repaired_v1'"),
              "1");

    // The marker makes the repair a one-time pass; the per-party form serves later changes.
    c.exec("UPDATE ledger SET balance_tmt = 0");
    start(c);
    // The zeros stay, as the marker stops the pass on this start. Code that inserts, removes or
    // redates ledger rows therefore has to rebuild the balances itself and cannot count on the
    // next start.
    EXPECT_EQ(rows_of(c, chain), "1|0.0|\n2|0.0|\n3|0.0|\n4|0.0|\n");
    rebuild_party_running_balance(c, 2);
    // Only rows 3 and 4, those of party 2, are recomputed; party 1 keeps its zeros until the form
    // without a party id runs over everybody.
    EXPECT_EQ(rows_of(c, chain), "1|0.0|\n2|0.0|\n3|-50.0|\n4|-30.0|\n");
    rebuild_party_running_balances(c);
    EXPECT_EQ(rows_of(c, chain), "1|70.0|\n2|-30.0|\n3|-50.0|\n4|-30.0|\n");
}

// ---- self-heal -----------------------------------------------------------------------------

namespace {
// The steps and markers are not tied to a connection, so without a reset they would leak into the
// next test. Doing it in a destructor covers an early exit by a failed ASSERT as well. Declare it
// first in the test, so that it runs after the connections are closed.
struct SelfHealGuard {
    ~SelfHealGuard() {
        set_self_heal_steps({});
        reset_self_heal_markers();
    }
};
}  // namespace

TEST(SelfHeal, WrappersHealAnOldFileOnce) {
    test::TempDir dir;
    std::string path = dir.file("tenant.db");
    make_legacy(path);
    Db c = connect(path);

    // No start() here: the wrapper has to cope with a file that has had neither the base schema
    // nor the migration, as when an old file is opened by a connection and nothing has migrated
    // it. It reports true on success and also when there was nothing left to do.
    EXPECT_TRUE(ensure_multistore(c));
    EXPECT_TRUE(table_exists(c, "store"));
    EXPECT_TRUE(has_column(c, "app_user", "store_id"));
    EXPECT_EQ(count(c, "SELECT COUNT(*) FROM warehouse WHERE store_id IS NULL"), 0);
    // Schema and data joined into one string, so the repeated call has to leave both alone.
    std::string after_first = schema_dump(c) + data_dump(c);
    EXPECT_TRUE(ensure_multistore(c));
    EXPECT_EQ(schema_dump(c) + data_dump(c), after_first);

    EXPECT_TRUE(ensure_phase_b(c));
    EXPECT_TRUE(has_column(c, "warehouse", "in_transit"));
    EXPECT_TRUE(table_exists(c, "stock_snapshot"));
    EXPECT_TRUE(table_exists(c, "capital_split"));
    // Items 1 and 7 get stamps 1 and 7, the same values a full start gives them, so it does not
    // matter which of the two paths reaches the file first.
    EXPECT_EQ(rows_of(c, "SELECT id, mver FROM item WHERE id IN (1, 7)"), "1|1|\n7|7|\n");
    after_first = schema_dump(c) + data_dump(c);
    EXPECT_TRUE(ensure_phase_b(c));
    EXPECT_EQ(schema_dump(c) + data_dump(c), after_first);
    // A transaction left open would hold its lock and make a later BEGIN on this connection fail.
    EXPECT_FALSE(c.in_transaction());
}

TEST(SelfHeal, AFailingHealReportsFalseAndLeavesNothingOpen) {
    test::TempDir dir;
    std::string path = dir.file("tenant.db");
    make_legacy(path);
    Db c = connect(path);
    c.exec("PRAGMA query_only = 1");  // a file that cannot be written to
    const struct {
        const char* what;
        bool (*heal)(Db&);
        const char* table;
    } cases[] = {{"multi-store", ensure_multistore, "store"},
                 {"phase B", ensure_phase_b, "stock_snapshot"}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // The failure comes back as false and not as an exception, so opening a file that cannot
        // be changed does not fail because of the heal. The checks below make sure that the
        // attempt was rolled back and left no table behind.
        EXPECT_FALSE(k.heal(c));
        EXPECT_FALSE(c.in_transaction());
        EXPECT_FALSE(table_exists(c, k.table));
    }
    // The same connection must be able to heal once writing is possible again; a failed attempt
    // must not be remembered as done.
    c.exec("PRAGMA query_only = 0");
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_TRUE(k.heal(c));
        EXPECT_TRUE(table_exists(c, k.table));
    }
}

TEST(SelfHeal, PerRequestChecksWriteOnlyWhatIsMissing) {
    test::TempDir dir;
    std::string old_path = dir.file("old.db");
    make_legacy(old_path);
    Db old = connect(old_path);
    // Also called on a file that never went through start(). Besides the key columns and indexes
    // it needs to bring the journal tables and a repaired ledger, which the checks below look for.
    ensure_integration_schema(old);
    ensure_user_sections(old);
    EXPECT_TRUE(has_column(old, "sale", "external_ref"));
    EXPECT_TRUE(stored_sql(old, "index", "ix_party_external_ref"));
    EXPECT_TRUE(table_exists(old, "journal_line"));
    EXPECT_TRUE(has_column(old, "app_user", "sections"));
    EXPECT_EQ(rows_of(old, "SELECT id, balance_tmt FROM ledger ORDER BY id"),
              "1|70.0|\n2|-30.0|\n");
    EXPECT_FALSE(old.in_transaction());

    // On a file that has everything they only read: another writer holding the lock does not
    // stop them.
    std::string path = dir.file("shop.db");
    Db c = new_database(path);
    // A second connection on the same file plays the other writer. BEGIN IMMEDIATE takes the write
    // lock at once and not at the first change, so the lock is held although nothing is written.
    Db writer = connect(path);
    writer.exec("BEGIN IMMEDIATE");
    // With no waiting time, an attempt to write fails immediately with a busy error. With a
    // timeout the test would just be slow when a stray write creeps in, and then fail all the
    // same.
    sqlite3_busy_timeout(c.handle(), 0);
    EXPECT_NO_THROW(ensure_integration_schema(c));
    EXPECT_NO_THROW(ensure_user_sections(c));
    writer.exec("ROLLBACK");
    // Whereas a missing piece needs the lock (so this check would see a stray write).
    c.exec("DELETE FROM coa WHERE code = '5200'");
    // The DELETE above had to come before this, because it needs the write lock itself. Now the
    // missing account forces the check to write, it runs into the lock and throws.
    writer.exec("BEGIN IMMEDIATE");
    EXPECT_THROW(ensure_integration_schema(c), DbError);
    writer.exec("ROLLBACK");
    // After the lock is gone the same call succeeds on the same connection, so the failed attempt
    // left neither an open transaction nor a marker that would suppress the retry.
    ensure_integration_schema(c);
    EXPECT_TRUE(c.scalar_i64("SELECT 1 FROM coa WHERE code = '5200'"));
}

TEST(SelfHeal, ConnectionsHealThroughTheInstalledSteps) {
    SelfHealGuard guard;
    // Markers left by an earlier test could make the heal skip its work, so the test starts from a
    // clean state and does not rely on the order in which tests run.
    reset_self_heal_markers();
    test::TempDir dir;
    std::string path = dir.file("tenant.db");
    make_legacy(path);
    int fnb_runs = 0;
    // The lambda holds a reference to the local fnb_runs, so it must not stay installed once the
    // test is over; the guard clears it. The step does nothing but count, which shows how often
    // the installed steps really run.
    install_self_heal_steps({{"fnb", [&](Db&) { ++fnb_runs; }}});
    Layout layout{false, path, ""};
    {
        // Nobody calls a heal function here: the store table and the in_transit column appear just
        // from opening the file through db(). They come from the steps that
        // install_self_heal_steps() adds next to the one passed in.
        Db c = db(layout, Binding{});
        EXPECT_TRUE(table_exists(c, "store"));
        EXPECT_TRUE(has_column(c, "warehouse", "in_transit"));
    }
    { Db c = db(layout, Binding{}); }
    // The file was opened twice but the step ran once, so the second open was stopped by the
    // marker.
    EXPECT_EQ(fnb_runs, 1);
}

TEST(Snapshot, CopiesTheFileOnlyOutsideATransaction) {
    test::TempDir dir;
    std::string path = dir.file("shop.db");
    Db c = new_database(path);
    c.exec("INSERT INTO party(code, name) VALUES('P', 'p')");
    {
        // Asking for a copy inside a transaction must be skipped without an exception, and the
        // transaction must still be able to commit. Callers that need the copy have to ask for it
        // before they begin.
        WriteTx tx(c);
        snapshot_db(c, ".in-tx");
        tx.commit();
    }
    EXPECT_FALSE(fs::exists(path + ".in-tx"));
    { std::ofstream(path + ".copy") << "not a database"; }
    // A file with this name already exists and is not a database. The copy has to replace it
    // entirely; opening it as a database and writing into it would fail.
    snapshot_db(c, ".copy");
    // Opened as a separate database, so the party row found here shows that the copy is complete
    // and readable on its own, without the original file.
    Db copy(path + ".copy");
    EXPECT_EQ(rows_of(copy, "SELECT code FROM party"), "P|\n");
    Db memory(":memory:");
    snapshot_db(memory, ".x");  // nothing to copy to, and nothing thrown
}
