/*
 * Holds the SQL text of tables, indexes, triggers and a view; nothing here runs a statement, so
 * callers pass the text to a connection. Tables that may be built under another name come from
 * functions taking that name, the rest are constants. The pieces depend on each other by name:
 * line tables refer to headers, index scripts need their tables, and the store triggers read
 * `store`. IF NOT EXISTS looks at the name alone, so editing a guarded script leaves an existing
 * table as it was. REFERENCES and ON DELETE CASCADE act only on connections where SQLite's
 * foreign_keys setting is on.
 */
#include "storage/ddl.h"

namespace qm::storage::ddl {

// One row per key: a plain INSERT for a key already present fails with a constraint error, so
// changing a setting takes an UPDATE or an upsert.
const char* const kAppSetting =
    "CREATE TABLE IF NOT EXISTS app_setting (key TEXT PRIMARY KEY, value TEXT NOT NULL)";

// `monthly_salary_tmt` has a default but no NOT NULL, so an explicit NULL is stored as NULL and
// readers must allow for it. `created_at` is UTC text such as '2024-01-31 09:00:00', which sorts
// in time order; SQLite requires the outer parentheses because the default is an expression.
const char* const kEmployee = R"sql(
CREATE TABLE IF NOT EXISTS employee (
    id                 INTEGER PRIMARY KEY,
    code               TEXT NOT NULL UNIQUE,
    full_name          TEXT NOT NULL,
    phone              TEXT,
    position           TEXT,
    monthly_salary_tmt REAL DEFAULT 0,
    active             INTEGER NOT NULL DEFAULT 1,
    hired_at           TEXT,
    notes              TEXT,
    created_at         TEXT NOT NULL DEFAULT (datetime('now'))
))sql";

const char* const kUom = R"sql(
CREATE TABLE IF NOT EXISTS uom (
    code       TEXT PRIMARY KEY,
    name       TEXT NOT NULL,
    category   TEXT,
    sort_order INTEGER DEFAULT 0,
    active     INTEGER NOT NULL DEFAULT 1
))sql";

// `active` and `is_shared` decide which row the triggers from store_trigger() fall back to, so
// changing either flag can change where later rows without a store are booked. `group_id` and
// `parent_id` declare no reference, so SQLite accepts ids that match no row.
const char* const kStore = R"sql(
CREATE TABLE IF NOT EXISTS store (
    id                 INTEGER PRIMARY KEY,
    code               TEXT UNIQUE NOT NULL,
    name               TEXT NOT NULL,
    address            TEXT,
    phone              TEXT,
    group_id           INTEGER,
    parent_id          INTEGER,
    daily_target_tmt   REAL,
    monthly_target_tmt REAL,
    is_shared          INTEGER NOT NULL DEFAULT 0,
    active             INTEGER NOT NULL DEFAULT 1,
    created_at         TEXT NOT NULL DEFAULT (datetime('now'))
))sql";

// Several statements in one string, so it needs a call that runs a whole script, such as Db::exec.
// The CHECK limits `status` to four words, but nothing ties it or `qty_fulfilled` to the ordered
// `qty`; the code that fulfils an order must keep them in step. SQLite does not index a
// referencing column by itself, so ix_co_line_order is what spares a scan of all lines when an
// order is read or its delete cascades.
const char* const kCustomerOrder = R"sql(
CREATE TABLE IF NOT EXISTS customer_order (
    id          INTEGER PRIMARY KEY,
    doc_no      TEXT NOT NULL UNIQUE,
    customer_id INTEGER NOT NULL REFERENCES party(id),
    doc_date    TEXT NOT NULL,
    status      TEXT NOT NULL DEFAULT 'open' CHECK (status IN ('open','partial','fulfilled','cancelled')),
    notes       TEXT,
    user_id     INTEGER REFERENCES app_user(id),
    created_at  TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS customer_order_line (
    id               INTEGER PRIMARY KEY,
    order_id         INTEGER NOT NULL REFERENCES customer_order(id) ON DELETE CASCADE,
    item_id          INTEGER NOT NULL REFERENCES item(id),
    warehouse_id     INTEGER NOT NULL REFERENCES warehouse(id),
    qty              REAL NOT NULL CHECK (qty > 0),
    agreed_price_tmt REAL NOT NULL DEFAULT 0,
    qty_fulfilled    REAL NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS ix_co_line_order ON customer_order_line(order_id);
CREATE INDEX IF NOT EXISTS ix_co_line_item ON customer_order_line(item_id, warehouse_id);
)sql";

// `variance` and `value_tmt` are plain stored columns, not generated ones, so whoever changes
// `counted_qty` must write them too. Deleting a count removes its lines and, through them, their
// allocations; `lot_id` has no cascade, so with foreign keys on, a lot named by an allocation
// cannot be deleted.
const char* const kStockCountLines = R"sql(
CREATE TABLE IF NOT EXISTS stock_count_line (
    id            INTEGER PRIMARY KEY,
    count_id      INTEGER NOT NULL REFERENCES stock_count(id) ON DELETE CASCADE,
    item_id       INTEGER NOT NULL REFERENCES item(id),
    book_qty      REAL NOT NULL DEFAULT 0,
    counted_qty   REAL NOT NULL DEFAULT 0,
    variance      REAL NOT NULL DEFAULT 0,
    unit_cost_tmt REAL NOT NULL DEFAULT 0,
    unit_cost_usd REAL NOT NULL DEFAULT 0,
    value_tmt     REAL NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS ix_count_line ON stock_count_line(count_id);
CREATE TABLE IF NOT EXISTS stock_count_alloc (
    id            INTEGER PRIMARY KEY,
    count_line_id INTEGER NOT NULL REFERENCES stock_count_line(id) ON DELETE CASCADE,
    lot_id        INTEGER NOT NULL REFERENCES lot(id),
    qty_delta     REAL NOT NULL
);
)sql";

// `journal_id` has no cascade: with foreign keys on, an entry that still has lines cannot be
// deleted. The schema does not compare debits with credits, so the writer must make them balance,
// for example one line with debit 100 against two with credit 60 and 40.
const char* const kJournal = R"sql(
CREATE TABLE IF NOT EXISTS journal_entry (
    id           INTEGER PRIMARY KEY,
    doc_no       TEXT NOT NULL UNIQUE,
    doc_date     TEXT NOT NULL,
    memo         TEXT,
    user_id      INTEGER,
    external_ref TEXT,
    status       TEXT NOT NULL DEFAULT 'posted' CHECK (status IN ('posted','reversed')),
    created_at   TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS journal_line (
    id         INTEGER PRIMARY KEY,
    journal_id INTEGER NOT NULL REFERENCES journal_entry(id),
    coa_code   TEXT NOT NULL,
    account_id INTEGER,
    debit_tmt  REAL NOT NULL DEFAULT 0,
    credit_tmt REAL NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS ix_journal_line ON journal_line(journal_id);
)sql";

// The split rows go when their cash move is deleted. Nothing makes a shareholder unique within a
// move, so readers should sum the rows instead of expecting one per code.
const char* const kCapitalSplit = R"sql(
CREATE TABLE IF NOT EXISTS capital_split (
    id               INTEGER PRIMARY KEY,
    cash_move_id     INTEGER NOT NULL REFERENCES cash_move(id) ON DELETE CASCADE,
    shareholder_code TEXT NOT NULL,
    amount_tmt       REAL NOT NULL DEFAULT 0,
    amount_usd       REAL NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS ix_capital_split_move ON capital_split(cash_move_id);
)sql";

// The key is node plus item, without `store_code`: a node holds one quantity per item, and a
// second row for the same pair is refused even if its store differs.
const char* const kStockSnapshot = R"sql(
CREATE TABLE IF NOT EXISTS stock_snapshot (
    node       TEXT NOT NULL,
    store_code TEXT,
    item_code  TEXT NOT NULL,
    qty        REAL NOT NULL DEFAULT 0,
    updated_at TEXT,
    PRIMARY KEY (node, item_code)
))sql";

// Exact-zero groups are left out, so an item that was bought and sold out disappears, while
// a negative sum (stock drawn ahead of its purchase) stays visible.
const char* const kStockOnHandView = R"sql(
CREATE VIEW v_stock_on_hand AS
SELECT l.item_id, i.code AS item_code, i.name AS item_name,
       l.warehouse_id, w.code AS warehouse_code, w.name AS warehouse_name,
       SUM(l.qty_remaining) AS qty_on_hand,
       SUM(l.qty_remaining * l.unit_cost_tmt) AS value_tmt,
       SUM(l.qty_remaining * l.unit_cost_usd) AS value_usd
FROM lot l
JOIN item i ON i.id = l.item_id
JOIN warehouse w ON w.id = l.warehouse_id
GROUP BY l.item_id, l.warehouse_id
HAVING SUM(l.qty_remaining) <> 0)sql";

// Same names and order as the fixed part of payment_table(); a column added there must be added
// here as well. This vector and the next are filled during start-up, so static initialisers in
// other source files must not read them.
const std::vector<std::string> kPaymentColumns = {
    "id",        "doc_no", "party_id", "employee_id", "shareholder_code", "account_id",
    "direction", "kind",   "coa_code", "doc_date",    "amount_tmt",       "method",
    "ref",       "notes",  "user_id",  "status",      "created_at"};

// The list order is the column order payment_table() emits. Each declaration also meets SQLite's
// limits for ALTER TABLE ADD COLUMN: the NOT NULL column has a non-null default, and the one with
// a reference defaults to NULL.
const std::vector<LaterColumn> kPaymentLaterColumns = {
    {"settled_advance_tmt", "REAL NOT NULL DEFAULT 0"},
    {"order_id", "INTEGER REFERENCES customer_order(id)"},
    {"store_id", "INTEGER"},
    {"external_ref", "TEXT"},
};

// The table name goes into the SQL unquoted, so it must be a plain identifier and not outside
// input. An unknown name in `later_columns` is silently skipped, and an empty list gives just the
// fixed columns. Pass each name once, since a repeated one would be emitted twice and SQLite
// refuses duplicate columns.
std::string payment_table(std::string_view table, const std::vector<std::string>& later_columns) {
    // The literal stops right after the default of `created_at`, leaving the column list open so
    // that more columns can follow; the return statement closes it.
    std::string sql = "CREATE TABLE " + std::string(table) + R"sql( (
    id               INTEGER PRIMARY KEY,
    doc_no           TEXT NOT NULL UNIQUE,
    party_id         INTEGER REFERENCES party(id),
    employee_id      INTEGER REFERENCES employee(id),
    shareholder_code TEXT REFERENCES shareholder(code),
    account_id       INTEGER NOT NULL REFERENCES account(id),
    direction        TEXT NOT NULL CHECK (direction IN ('in','out')),
    kind             TEXT NOT NULL DEFAULT 'bill' CHECK (kind IN ('bill','expense','salary','advance','bonus','dividend','transfer')),
    coa_code         TEXT REFERENCES coa(code),
    doc_date         TEXT NOT NULL,
    amount_tmt       REAL NOT NULL,
    method           TEXT NOT NULL CHECK (method IN ('cash','bank','card','credit')),
    ref              TEXT,
    notes            TEXT,
    user_id          INTEGER REFERENCES app_user(id),
    status           TEXT NOT NULL DEFAULT 'posted' CHECK (status IN ('posted','reversed')),
    created_at       TEXT NOT NULL DEFAULT (datetime('now')))sql";
    // The fixed list drives the outer loop, so the caller's order does not matter: {"store_id",
    // "order_id"} still yields `order_id` first, then `store_id`.
    for (const auto& later : kPaymentLaterColumns) {
        for (const auto& wanted : later_columns) {
            if (wanted == later.name) {
                // The comma comes first because the text so far ends without one; this way no
                // trailing comma is left, whichever columns are chosen.
                sql += ",\n    " + std::string(later.name) + " " + later.decl;
            }
        }
    }
    return sql + "\n)";
}

// These name `payment` itself, so after a rebuild they belong after the new table has taken that
// name. Dropping a table drops its indexes, but renaming one keeps them: while an old copy still
// holds these index names, IF NOT EXISTS skips the new ones.
const char* const kPaymentIndexes = R"sql(
CREATE INDEX IF NOT EXISTS ix_payment_date ON payment(doc_date);
CREATE INDEX IF NOT EXISTS ix_payment_party ON payment(party_id, doc_date);
)sql";

// The line table refers to `stock_count` by name, so a copy built under another name must end up
// with that one. `status` defaults to 'posted', so a draft has to be inserted as such explicitly.
std::string stock_count_table(std::string_view table) {
    return "CREATE TABLE " + std::string(table) + R"sql( (
    id           INTEGER PRIMARY KEY,
    doc_no       TEXT NOT NULL UNIQUE,
    warehouse_id INTEGER NOT NULL REFERENCES warehouse(id),
    doc_date     TEXT NOT NULL,
    status       TEXT NOT NULL DEFAULT 'posted' CHECK (status IN ('draft','posted','reversed')),
    shrink_tmt   REAL NOT NULL DEFAULT 0,
    surplus_tmt  REAL NOT NULL DEFAULT 0,
    notes        TEXT,
    user_id      INTEGER REFERENCES app_user(id),
    created_at   TEXT NOT NULL DEFAULT (datetime('now'))
))sql";
}

const char* const kStockCountIndex =
    "CREATE INDEX IF NOT EXISTS ix_count_date ON stock_count(doc_date)";

// `cash_session_id` carries no reference: the till's session table may not exist.
const char* const kSalesReturn = R"sql(
CREATE TABLE IF NOT EXISTS sales_return (
    id                INTEGER PRIMARY KEY,
    doc_no            TEXT NOT NULL UNIQUE,
    customer_id       INTEGER NOT NULL REFERENCES party(id),
    doc_date          TEXT NOT NULL,
    total_tmt         REAL NOT NULL DEFAULT 0,
    cogs_tmt          REAL NOT NULL DEFAULT 0,
    cogs_usd          REAL NOT NULL DEFAULT 0,
    ar_applied_tmt    REAL NOT NULL DEFAULT 0,
    cash_refunded_tmt REAL NOT NULL DEFAULT 0,
    refund_account_id INTEGER REFERENCES account(id),
    status            TEXT NOT NULL DEFAULT 'posted' CHECK (status IN ('draft','posted','reversed')),
    notes             TEXT,
    user_id           INTEGER REFERENCES app_user(id),
    cash_session_id   INTEGER,
    created_at        TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS sales_return_line (
    id             INTEGER PRIMARY KEY,
    return_id      INTEGER NOT NULL REFERENCES sales_return(id) ON DELETE CASCADE,
    item_id        INTEGER NOT NULL REFERENCES item(id),
    warehouse_id   INTEGER NOT NULL REFERENCES warehouse(id),
    qty            REAL NOT NULL CHECK (qty > 0),
    unit_price_tmt REAL NOT NULL,
    line_total_tmt REAL NOT NULL,
    condition      TEXT NOT NULL DEFAULT 'ok' CHECK (condition IN ('ok','damaged')),
    unit_cost_tmt  REAL NOT NULL DEFAULT 0,
    unit_cost_usd  REAL NOT NULL DEFAULT 0,
    line_cogs_tmt  REAL NOT NULL DEFAULT 0,
    line_cogs_usd  REAL NOT NULL DEFAULT 0,
    new_lot_id     INTEGER REFERENCES lot(id),
    sale_line_id   INTEGER REFERENCES sale_line(id),
    notes          TEXT
);
)sql";

// ix_sretl_sale_line needs a column older line tables lack; it is made after that is added.
const char* const kSalesReturnIndexes = R"sql(
CREATE INDEX IF NOT EXISTS ix_sret_customer ON sales_return(customer_id, doc_date);
CREATE INDEX IF NOT EXISTS ix_sret_date ON sales_return(doc_date);
CREATE INDEX IF NOT EXISTS ix_sretl_sale_line ON sales_return_line(sale_line_id);
)sql";

// Three levels: header, lines, and the lots each line was taken from, so a line of 10 can be
// recorded as 6 from one lot and 4 from another at their own costs. The schema does not check that
// the lot quantities add up to the line, nor the lines to the header total; the writer must.
// `refund_method` has no default, so every insert has to choose 'ap' or 'cash'.
const char* const kPurchaseReturn = R"sql(
CREATE TABLE IF NOT EXISTS purchase_return (
    id                INTEGER PRIMARY KEY,
    doc_no            TEXT NOT NULL UNIQUE,
    supplier_id       INTEGER NOT NULL REFERENCES party(id),
    doc_date          TEXT NOT NULL,
    total_tmt         REAL NOT NULL DEFAULT 0,
    refund_method     TEXT NOT NULL CHECK (refund_method IN ('ap','cash')),
    refund_account_id INTEGER REFERENCES account(id),
    ap_applied_tmt    REAL NOT NULL DEFAULT 0,
    cash_received_tmt REAL NOT NULL DEFAULT 0,
    status            TEXT NOT NULL DEFAULT 'posted' CHECK (status IN ('draft','posted','reversed')),
    notes             TEXT,
    user_id           INTEGER REFERENCES app_user(id),
    created_at        TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS purchase_return_line (
    id             INTEGER PRIMARY KEY,
    return_id      INTEGER NOT NULL REFERENCES purchase_return(id) ON DELETE CASCADE,
    item_id        INTEGER NOT NULL REFERENCES item(id),
    warehouse_id   INTEGER NOT NULL REFERENCES warehouse(id),
    qty            REAL NOT NULL CHECK (qty > 0),
    unit_cost_tmt  REAL NOT NULL,
    line_total_tmt REAL NOT NULL,
    notes          TEXT
);
CREATE TABLE IF NOT EXISTS purchase_return_lot_alloc (
    id             INTEGER PRIMARY KEY,
    return_line_id INTEGER NOT NULL REFERENCES purchase_return_line(id) ON DELETE CASCADE,
    lot_id         INTEGER NOT NULL REFERENCES lot(id),
    qty            REAL NOT NULL CHECK (qty > 0),
    unit_cost_tmt  REAL NOT NULL
);
)sql";

// Run after the tables exist: IF NOT EXISTS covers the index name, and a missing table is still an
// error. The first index serves one supplier's returns within a date range; a search by date alone
// needs the second.
const char* const kPurchaseReturnIndexes = R"sql(
CREATE INDEX IF NOT EXISTS ix_pret_supplier ON purchase_return(supplier_id, doc_date);
CREATE INDEX IF NOT EXISTS ix_pret_date ON purchase_return(doc_date);
)sql";

// A placeholder (backorder) lot records stock used before it was bought and may go below
// zero; an ordinary lot may not, though an update that raises one already below zero (a
// sale void) must still pass.
const char* const kLotGuardTriggers = R"sql(
CREATE TRIGGER trg_lot_no_negative_insert BEFORE INSERT ON lot
WHEN NEW.qty_remaining < -0.0001 AND COALESCE(NEW.is_backorder, 0) = 0
BEGIN
    SELECT RAISE(ABORT, 'inventory cannot go negative');
END;
CREATE TRIGGER trg_lot_no_negative_update BEFORE UPDATE OF qty_remaining ON lot
WHEN NEW.qty_remaining < -0.0001 AND NEW.qty_remaining < OLD.qty_remaining
     AND COALESCE(NEW.is_backorder, 0) = 0
BEGIN
    SELECT RAISE(ABORT, 'inventory cannot go negative');
END;
)sql";

// Readers fetch item changes since a known stamp. The stamp's own update leaves the update
// trigger alone (the WHEN clause), so an insert moves the stamp by exactly one.
const char* const kItemMverTriggers = R"sql(
CREATE TRIGGER trg_item_mver_i AFTER INSERT ON item
BEGIN
    UPDATE item SET mver = (SELECT COALESCE(MAX(mver), 0) + 1 FROM item) WHERE id = NEW.id;
END;
CREATE TRIGGER trg_item_mver_u AFTER UPDATE ON item
WHEN NEW.mver IS OLD.mver
BEGIN
    UPDATE item SET mver = (SELECT COALESCE(MAX(mver), 0) + 1 FROM item) WHERE id = NEW.id;
END;
)sql";

// The table must have an `id` column and a `store_id` that accepts NULL, because the trigger fills
// the value after the row is already in. The trigger name comes from the table, as in
// trg_payment_store, so a second creation fails unless the old one is dropped first.
std::string store_trigger(std::string_view table) {
    // A string copy, because a string_view cannot be joined to a string with + here.
    const std::string t(table);
    // COALESCE takes the acting store first: if current_store() gives 3, the row gets 3. If it
    // gives NULL and `store` holds 1 (shared), 2 (inactive) and 4 (active, not shared), the row
    // gets 4. With no matching store it stays NULL. Rows inserted with a store are left alone by
    // the WHEN clause. The function must be registered on any connection that inserts into the
    // table, or the insert fails.
    return "CREATE TRIGGER trg_" + t + "_store AFTER INSERT ON " + t +
           "\nWHEN NEW.store_id IS NULL\nBEGIN\n    UPDATE " + t +
           " SET store_id = COALESCE(current_store(),\n        (SELECT id FROM store WHERE active "
           "= 1 AND COALESCE(is_shared, 0) = 0 "
           "ORDER BY id LIMIT 1))\n    WHERE id = NEW.id;\nEND";
}

}  // namespace qm::storage::ddl
