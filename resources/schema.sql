-- Base schema of a shop database. Run on every new database and, in desktop mode, at every
-- start before the migration: each statement creates only what is missing.
--
-- A database made by an older version keeps its tables as they are, so the tables below
-- have the shape every version shared and the migration adds the columns that came later
-- (store_id, external_ref, is_backorder, ...). For the same reason the indexes and views
-- here use only those shared columns: they must build on a file of any age.
--
-- The tables the migration owns (store, uom, employee, returns, orders, stock counts,
-- journal, capital splits, stock snapshots) are created there, never here.

-- ---- Settings, users, audit ------------------------------------------------------------

CREATE TABLE IF NOT EXISTS app_setting (
    key   TEXT PRIMARY KEY,
    value TEXT NOT NULL
);

-- Sign-in compares user names without regard to letter case, so the key does too.
CREATE TABLE IF NOT EXISTS app_user (
    id            INTEGER PRIMARY KEY,
    username      TEXT NOT NULL UNIQUE COLLATE NOCASE,
    full_name     TEXT,
    role          TEXT NOT NULL DEFAULT 'cashier',
    password_hash TEXT NOT NULL,
    active        INTEGER NOT NULL DEFAULT 1,
    created_at    TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS audit (
    id         INTEGER PRIMARY KEY,
    at         TEXT NOT NULL DEFAULT (datetime('now')),
    user_id    INTEGER,
    action     TEXT NOT NULL,
    table_name TEXT,
    row_id     INTEGER,
    notes      TEXT
);
CREATE INDEX IF NOT EXISTS idx_audit_at ON audit(at);

-- ---- Masters ---------------------------------------------------------------------------

CREATE TABLE IF NOT EXISTS warehouse (
    id     INTEGER PRIMARY KEY,
    code   TEXT NOT NULL UNIQUE,
    name   TEXT NOT NULL,
    active INTEGER NOT NULL DEFAULT 1
);

-- The barcode's unique key comes from the migration, after it has cleared the duplicates
-- and blanks that older versions let in.
CREATE TABLE IF NOT EXISTS item (
    id            INTEGER PRIMARY KEY,
    code          TEXT NOT NULL UNIQUE,
    name          TEXT NOT NULL,
    barcode       TEXT,
    uom           TEXT,
    brand         TEXT,
    category      TEXT,
    retail_tmt    REAL DEFAULT 0,
    wholesale_tmt REAL DEFAULT 0,
    active        INTEGER NOT NULL DEFAULT 1
);
CREATE INDEX IF NOT EXISTS ix_item_name ON item(name);

CREATE TABLE IF NOT EXISTS party (
    id               INTEGER PRIMARY KEY,
    code             TEXT NOT NULL UNIQUE,
    type             TEXT NOT NULL DEFAULT 'C',
    name             TEXT NOT NULL,
    phone            TEXT,
    address          TEXT,
    tax_id           TEXT,
    credit_limit_tmt REAL DEFAULT 0,
    active           INTEGER NOT NULL DEFAULT 1
);

CREATE TABLE IF NOT EXISTS account (
    id       INTEGER PRIMARY KEY,
    code     TEXT NOT NULL UNIQUE,
    name     TEXT NOT NULL,
    kind     TEXT NOT NULL DEFAULT 'cash',
    currency TEXT,
    active   INTEGER NOT NULL DEFAULT 1
);

CREATE TABLE IF NOT EXISTS coa (
    code        TEXT PRIMARY KEY,
    name        TEXT NOT NULL,
    type        TEXT NOT NULL,
    parent_code TEXT,
    active      INTEGER NOT NULL DEFAULT 1
);

CREATE TABLE IF NOT EXISTS fx_rate (
    id             INTEGER PRIMARY KEY,
    effective_from TEXT NOT NULL,
    currency       TEXT NOT NULL,
    tmt_per_unit   REAL NOT NULL,
    source         TEXT,
    UNIQUE (effective_from, currency)
);

CREATE TABLE IF NOT EXISTS shareholder (
    code             TEXT PRIMARY KEY,
    name             TEXT NOT NULL,
    share_pct        REAL NOT NULL DEFAULT 0,
    capital_invested REAL NOT NULL DEFAULT 0,
    currency         TEXT NOT NULL DEFAULT 'USD'
);

-- ---- Sales -----------------------------------------------------------------------------

CREATE TABLE IF NOT EXISTS sale (
    id           INTEGER PRIMARY KEY,
    doc_no       TEXT NOT NULL UNIQUE,
    doc_date     TEXT NOT NULL,
    customer_id  INTEGER REFERENCES party(id),
    fx_rate      REAL,
    status       TEXT NOT NULL DEFAULT 'posted',
    cashier_id   INTEGER,
    subtotal_tmt REAL NOT NULL DEFAULT 0,
    discount_tmt REAL NOT NULL DEFAULT 0,
    total_tmt    REAL NOT NULL DEFAULT 0,
    total_usd    REAL NOT NULL DEFAULT 0,
    cogs_tmt     REAL NOT NULL DEFAULT 0,
    cogs_usd     REAL NOT NULL DEFAULT 0,
    paid_tmt     REAL NOT NULL DEFAULT 0,
    notes        TEXT,
    created_at   TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS ix_sale_date ON sale(doc_date);
CREATE INDEX IF NOT EXISTS ix_sale_customer ON sale(customer_id, doc_date);

CREATE TABLE IF NOT EXISTS sale_line (
    id             INTEGER PRIMARY KEY,
    sale_id        INTEGER NOT NULL REFERENCES sale(id) ON DELETE CASCADE,
    item_id        INTEGER NOT NULL REFERENCES item(id),
    warehouse_id   INTEGER REFERENCES warehouse(id),
    qty            REAL NOT NULL,
    unit_price_tmt REAL NOT NULL DEFAULT 0,
    discount_tmt   REAL NOT NULL DEFAULT 0,
    line_total_tmt REAL NOT NULL DEFAULT 0,
    line_cogs_tmt  REAL NOT NULL DEFAULT 0,
    line_cogs_usd  REAL NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS ix_sale_line_sale ON sale_line(sale_id);
CREATE INDEX IF NOT EXISTS ix_sale_line_item ON sale_line(item_id);

CREATE TABLE IF NOT EXISTS sale_lot_alloc (
    id            INTEGER PRIMARY KEY,
    sale_line_id  INTEGER NOT NULL REFERENCES sale_line(id) ON DELETE CASCADE,
    lot_id        INTEGER NOT NULL REFERENCES lot(id),
    qty           REAL NOT NULL,
    unit_cost_tmt REAL NOT NULL DEFAULT 0,
    unit_cost_usd REAL NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS ix_sale_alloc_line ON sale_lot_alloc(sale_line_id);
CREATE INDEX IF NOT EXISTS ix_sale_alloc_lot ON sale_lot_alloc(lot_id);

CREATE TABLE IF NOT EXISTS sale_payment (
    id         INTEGER PRIMARY KEY,
    sale_id    INTEGER NOT NULL REFERENCES sale(id) ON DELETE CASCADE,
    account_id INTEGER REFERENCES account(id),
    method     TEXT NOT NULL CHECK (method IN ('cash','bank','card','credit','tip')),
    amount_tmt REAL NOT NULL
);
CREATE INDEX IF NOT EXISTS ix_sale_payment_sale ON sale_payment(sale_id);

-- ---- Purchases and stock -----------------------------------------------------------------

CREATE TABLE IF NOT EXISTS purchase (
    id             INTEGER PRIMARY KEY,
    doc_no         TEXT NOT NULL UNIQUE,
    doc_date       TEXT NOT NULL,
    supplier_id    INTEGER REFERENCES party(id),
    currency       TEXT,
    fx_rate        REAL,
    pay_account_id INTEGER REFERENCES account(id),
    paid_tmt       REAL NOT NULL DEFAULT 0,
    total_tmt      REAL NOT NULL DEFAULT 0,
    total_usd      REAL NOT NULL DEFAULT 0,
    status         TEXT NOT NULL DEFAULT 'posted',
    notes          TEXT,
    user_id        INTEGER,
    created_at     TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS ix_purchase_date ON purchase(doc_date);
CREATE INDEX IF NOT EXISTS ix_purchase_supplier ON purchase(supplier_id, doc_date);

CREATE TABLE IF NOT EXISTS purchase_line (
    id             INTEGER PRIMARY KEY,
    purchase_id    INTEGER NOT NULL REFERENCES purchase(id) ON DELETE CASCADE,
    item_id        INTEGER NOT NULL REFERENCES item(id),
    warehouse_id   INTEGER REFERENCES warehouse(id),
    qty            REAL NOT NULL,
    unit_cost_ccy  REAL NOT NULL DEFAULT 0,
    unit_cost_tmt  REAL NOT NULL DEFAULT 0,
    unit_cost_usd  REAL NOT NULL DEFAULT 0,
    line_total_tmt REAL NOT NULL DEFAULT 0,
    lot_id         INTEGER REFERENCES lot(id)
);
CREATE INDEX IF NOT EXISTS ix_purchase_line_purchase ON purchase_line(purchase_id);
CREATE INDEX IF NOT EXISTS ix_purchase_line_item ON purchase_line(item_id);

-- The guard against negative stock is a pair of triggers the migration installs, because
-- they read `is_backorder`, which older files lack until the migration adds it.
CREATE TABLE IF NOT EXISTS lot (
    id               INTEGER PRIMARY KEY,
    item_id          INTEGER NOT NULL REFERENCES item(id),
    warehouse_id     INTEGER NOT NULL REFERENCES warehouse(id),
    qty_received     REAL NOT NULL DEFAULT 0,
    qty_remaining    REAL NOT NULL DEFAULT 0,
    unit_cost_tmt    REAL NOT NULL DEFAULT 0,
    unit_cost_usd    REAL NOT NULL DEFAULT 0,
    fx_rate          REAL,
    received_at      TEXT NOT NULL,
    is_seed          INTEGER NOT NULL DEFAULT 0,
    notes            TEXT,
    supplier_id      INTEGER,
    purchase_id      INTEGER,
    purchase_line_id INTEGER
);
CREATE INDEX IF NOT EXISTS ix_lot_fifo ON lot(item_id, warehouse_id, received_at, id);
-- FIFO draws look only at lots that still hold stock; used-up lots stay behind at zero
-- forever, so without this a draw would walk past all of them.
CREATE INDEX IF NOT EXISTS ix_lot_fifo_open ON lot(item_id, warehouse_id, received_at, id) WHERE qty_remaining > 0;

-- ---- Money ------------------------------------------------------------------------------

-- The current form, so that a new file needs no rebuild; an older file keeps its own table
-- here and the migration rebuilds it into this form. Later columns come from the migration.
CREATE TABLE IF NOT EXISTS payment (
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
    created_at       TEXT NOT NULL DEFAULT (datetime('now'))
);
-- Indexes of `payment` live with the migration's definition of the table: its rebuilds
-- drop them with the old table and must put them back.

CREATE TABLE IF NOT EXISTS cash_move (
    id           INTEGER PRIMARY KEY,
    account_id   INTEGER NOT NULL REFERENCES account(id),
    direction    TEXT NOT NULL CHECK (direction IN ('in','out')),
    amount_tmt   REAL NOT NULL,
    source_table TEXT,
    source_id    INTEGER,
    dated_at     TEXT NOT NULL,
    notes        TEXT
);
CREATE INDEX IF NOT EXISTS ix_cm_account ON cash_move(account_id, dated_at);
CREATE INDEX IF NOT EXISTS ix_cm_source ON cash_move(source_table, source_id);

CREATE TABLE IF NOT EXISTS gl_entry (
    id           INTEGER PRIMARY KEY,
    dated_at     TEXT NOT NULL,
    coa_code     TEXT NOT NULL,
    debit_tmt    REAL NOT NULL DEFAULT 0,
    credit_tmt   REAL NOT NULL DEFAULT 0,
    source_table TEXT,
    source_id    INTEGER,
    memo         TEXT
);
CREATE INDEX IF NOT EXISTS ix_gl_coa ON gl_entry(coa_code, dated_at);
CREATE INDEX IF NOT EXISTS ix_gl_source ON gl_entry(source_table, source_id);

CREATE TABLE IF NOT EXISTS ledger (
    id           INTEGER PRIMARY KEY,
    party_id     INTEGER NOT NULL REFERENCES party(id),
    dated_at     TEXT NOT NULL,
    source_table TEXT,
    source_id    INTEGER,
    debit_tmt    REAL NOT NULL DEFAULT 0,
    credit_tmt   REAL NOT NULL DEFAULT 0,
    balance_tmt  REAL NOT NULL DEFAULT 0,
    customer_balance_tmt REAL,
    notes        TEXT
);
CREATE INDEX IF NOT EXISTS ix_ledger_party ON ledger(party_id, dated_at, id);
CREATE INDEX IF NOT EXISTS ix_ledger_source ON ledger(source_table, source_id);

-- ---- Views ------------------------------------------------------------------------------

-- Every account, inactive ones included (with `active`, so a page can leave them out).
CREATE VIEW IF NOT EXISTS v_cash_position AS
SELECT a.id, a.code, a.name, a.kind, a.currency, a.active,
       COALESCE(SUM(CASE m.direction WHEN 'in' THEN m.amount_tmt
                                     WHEN 'out' THEN -m.amount_tmt END), 0) AS balance_tmt
FROM account a
LEFT JOIN cash_move m ON m.account_id = a.id
GROUP BY a.id;

-- Every party, inactive ones included; the balance is the sum over its ledger rows, which
-- equals the newest running balance while the chain is sound and stays right when it is not.
CREATE VIEW IF NOT EXISTS v_party_balance AS
SELECT p.id, p.code, p.name, p.type, p.phone,
       COALESCE(SUM(COALESCE(l.debit_tmt, 0) - COALESCE(l.credit_tmt, 0)), 0) AS balance_tmt
FROM party p
LEFT JOIN ledger l ON l.party_id = p.id
GROUP BY p.id;
