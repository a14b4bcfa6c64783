// Bringing a shop database of any earlier version to the current schema.
//
// Two ways lead there. migrate() is the full migration: it runs right after the base schema
// script, at every desktop start and once when a cloud tenant is created. The self-heal
// wrappers carry the additive groups to files that migrate() never sees again (existing
// cloud tenants, a desktop file swapped while the server runs); connection.cpp's db() runs
// them once per file and process.
//
// Every step is additive and idempotent: it decides from the catalogue or from a marker
// row whether it still has work to do, so running it twice changes nothing the second
// time. Data is only rewritten by table rebuilds that copy every row, the clean-up of
// blank and duplicate barcodes, and the drop of the unused item.min_price_tmt.
//
// Thread-safety: each function works on the one connection it is given. The connection
// must come from connect(): the store triggers call current_store().
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "storage/connection.h"
#include "storage/db.h"

namespace qm::storage {

struct MigrateOptions {
    // Initial passwords of the default "manager" and "cashier" logins; empty gives a random
    // password that nobody knows (never printed), so the login stays unusable until an
    // administrator sets one.
    std::string mgr_pw, pos_pw;
    // The modules' schema steps, run in order after the storage layer's own groups.
    std::vector<SelfHealStep> module_steps;
};

// The full migration on a connection in autocommit mode. Failures propagate (the desktop
// server must not start on a half-migrated file); every step already done stays done.
void migrate(Db& c, const MigrateOptions& o);

// The additive groups, run by migrate() and by the self-heal wrappers; they work inside or
// outside a caller's transaction.
void migrate_multistore(Db& c);
void migrate_phase_b(Db& c);
// Cheap when done (catalogue look-ups only, no writes), so pages may call it per request.
void ensure_integration_schema(Db& c);
// Adds app_user.sections when missing.
void ensure_user_sections(Db& c);

// The self-heal wrappers: true when the group was already done or has now run in its own
// "BEGIN IMMEDIATE" transaction; false (rolled back, nothing left open) when it failed.
// They never throw.
bool ensure_multistore(Db& c);
bool ensure_phase_b(Db& c);

// Registers the self-heal steps of new connections: the two wrappers above (a failure is
// reported as a throw, so the file is tried again on its next connection), then the
// modules' steps in the order given.
void install_self_heal_steps(std::vector<SelfHealStep> module_steps);

// The negative-stock guard on `lot`: adds lot.is_backorder when missing and (re)creates the
// two triggers when they do not yet know about backorder lots. A no-op without `lot`.
void ensure_backorder_triggers(Db& c);

// Inserts the standard units of measure that are missing.
void insert_standard_uoms(Db& c);

// Rewrites ledger.balance_tmt as the running sum of debit - credit over each party's rows in
// (dated_at, id) order: for one party, or for every party that has rows.
void rebuild_party_running_balance(Db& c, int64_t party_id);
void rebuild_party_running_balances(Db& c);

// A consistent copy of the database into its file name + `suffix` through the online backup,
// replacing any file of that name. Only outside a transaction and for a file database;
// failures are ignored, since the copy is a courtesy before a risky change.
void snapshot_db(Db& c, const std::string& suffix);

}  // namespace qm::storage
