-- Base schema of a shop database. Run on every new database and, in desktop mode, at every
-- start before the migration: each statement creates only what is missing.

CREATE TABLE IF NOT EXISTS app_setting (
    key   TEXT PRIMARY KEY,
    value TEXT NOT NULL
);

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
