// Bringing a company into being: the seed every company starts from (administrator,
// warehouses, money accounts, walk-in customer, units, chart of accounts, settings), the
// desktop setup check, and the creation of a cloud tenant's database.
#pragma once

#include <optional>
#include <string>

#include "storage/connection.h"
#include "storage/db.h"

namespace qm::storage {

struct MigrateOptions;

struct CompanySeed {
    std::string company_name;
    std::string admin_user;
    std::string admin_full;     // the username when empty
    std::string admin_pw_hash;  // bcrypt hash, made before the write lock is taken
    std::string currency = "USD";
};

// Upper case, letters only; 2 to 4 letters make the code, anything else `fallback`.
std::string norm_ccy(std::string_view code, std::string_view fallback = "USD");

// Inserts the standard units of measure that are missing.
void seed_uoms(Db& c);
// Writes the company skeleton inside the caller's transaction; returns the new
// administrator's id.
int64_t seed_company_in_tx(Db& c, const CompanySeed& seed);
// The same with its own transaction (hashes `admin_pw` first).
int64_t seed_company(Db& c, const std::string& company_name, const std::string& admin_user,
                     const std::string& admin_full, const std::string& admin_pw,
                     const std::string& currency);

// Desktop mode: true while the shop database holds no administrator. False in cloud
// mode and when the database cannot be read.
// A database with documents or ledger rows is never set up again, even without an
// administrator: the wizard would hand an existing shop to whoever opens it.
bool needs_setup(const Layout& layout);
bool has_admin(Db& c);
// Whether the database holds any document or ledger row.
bool holds_documents(Db& c);

// The first free tenant slug for a company name: its slug, else slug-2, slug-3, ... (a word
// of a fixed route is never free).
std::string mint_slug(const Layout& layout, const std::string& company_name);

// Creates the tenant database exclusively (never shared with a racing signup), runs the
// base schema, the migration and the seed; returns its path. On any failure the file and
// its -wal/-shm companions are removed, so the slug stays free, and the failure goes on.
std::string provision_company(const Layout& layout, const std::string& slug,
                              const std::string& schema_sql, const MigrateOptions& options,
                              const CompanySeed& seed);

// The slug tried after `candidate` in the series mint_slug walks for `company_name` (its slug,
// slug-2, slug-3, ...), or "" when `candidate` is not in that series.
std::string next_slug(const std::string& company_name, const std::string& candidate);

// Number of tenant databases in the companies folder.
int count_tenants(const Layout& layout);

}  // namespace qm::storage
