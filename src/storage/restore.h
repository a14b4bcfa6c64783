// Restoring a shop from an uploaded copy of its database.
//
// An uploaded file is hostile until proven to be this program's own: it may carry database
// code (triggers, views) that would run inside the live shop, lack the tables every
// document is written to, hold no one who can administer it, or carry books that do not
// balance. A restore therefore goes in two steps on the caller's private copy of the
// upload: prepare_restore() checks it and brings it up to the current schema, and only a
// file that passed replaces the live database (restore_database()).
//
// The invariant: after a successful restore the live file holds exactly the schema this
// program creates (every table with its columns, every index, view and trigger with the
// SQL the program writes) and at least one active administrator. A refused restore
// changes nothing.
//
// Thread-safety: plain functions over files the caller owns; the reference schema is built
// once per process under a lock.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "storage/db.h"
#include "storage/migrate.h"

namespace qm::storage {

// Why an uploaded file cannot be restored.
enum class RestoreRefusal {
    None,
    Empty,
    NotDatabase,
    Damaged,
    NotShop,  // a table of the program's core is missing
    Newer,
    NotOurs,  // database code or tables this program did not write
    NoAdmin,  // nobody could sign in to administer the restored shop
    Failed
};
struct RestoreCheck {
    RestoreRefusal refusal = RestoreRefusal::None;
    std::string reason;  // for the log and the page: names what was found
};

struct RestorePlan {
    std::string schema_sql;  // the base schema script
    MigrateOptions options;  // the migration and the modules' schema steps
    // A folder for scratch files (the reference database of this program's own schema).
    std::string scratch_dir;
    // The live file's page size: the prepared copy is rewritten to it when they differ,
    // since the online copy cannot change the page size of a database in WAL mode.
    int page_size = 0;
};

// The tables every shop database has had since its first version; the migration adds the
// rest, but never these.
const std::vector<std::string>& core_tables();

// The schema objects of `c` that differ from those of `reference`, one line each
// ("unknown trigger x", "changed view v", "missing table t", "table t: columns differ").
// Tables are compared by their column names (older files gained columns through ALTER
// TABLE, which words the stored SQL differently); indexes, views and triggers by their SQL.
std::vector<std::string> schema_differences(Db& c, Db& reference);

// Makes the uploaded copy at `file` ready to replace a live database, in place: opened
// defensively, checked for integrity, for the core tables, for being of this or an older
// version, and for database code of its own (a trigger of a name this program does not
// use is refused before anything is written, so it never runs; one of a known name but
// other SQL is dropped and made anew by the migration); then brought up to the current
// schema, compared with the schema this program creates, and checked for an active
// administrator. `finish` runs inside a transaction on it (the sign-in module ends every
// session there). The file is left checkpointed, with no -wal beside it, at the plan's
// page size.
RestoreCheck prepare_restore(const std::string& file, const RestorePlan& plan,
                             const std::function<void(Db&)>& finish);

// The page size of the database file at `path` (0 when it cannot be read).
int page_size_of(const std::string& path);

// Replaces the live database at `target` with the prepared copy: first a consistent copy of
// the current content into `target` + ".pre-restore", then the online copy over the live
// file (storage/pool.h replace_database), which retires every kept connection to it.
void restore_database(const std::string& target, const std::string& prepared);

}  // namespace qm::storage
