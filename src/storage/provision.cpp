/*
 * Creates company databases and fills them with the rows a new company starts from. For a cloud
 * tenant the path is: claim the file by creating it, apply the schema, migrate, then seed in one
 * write transaction; a failure after the claim deletes the file again. The seeding routine leaves
 * the transaction to its caller, so it serves both a new tenant and a database that is already
 * open. The slug functions only propose names, and the exclusive create decides who gets one.
 */
#include "storage/provision.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "storage/catalog.h"
#include "storage/chart.h"
#include "storage/migrate.h"
#include "storage/pool.h"
#include "storage/schema.h"
#include "storage/settings.h"
#include "util/dates.h"
#include "util/password.h"
#include "util/strict.h"
#include "util/text.h"

namespace qm::storage {

namespace fs = std::filesystem;

namespace {

// The pool lets go of the path before the files are unlinked, so no idle connection outlives them.
// Errors go into `ec`, so an absent companion file does not throw and replace the failure that the
// caller is about to rethrow.
void remove_db_files(const std::string& path) {
    forget_database(path);
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        fs::remove(path + suffix, ec);
}

}  // namespace

std::string norm_ccy(std::string_view code, std::string_view fallback) {
    std::string letters;
    // Other characters are dropped, not refused: "us-d" gives "USD", while "dollar" leaves six
    // letters and yields the fallback.
    for (char c : util::to_upper_ascii(code))
        if (c >= 'A' && c <= 'Z') letters += c;
    if (letters.size() >= 2 && letters.size() <= 4) return letters;
    return std::string(fallback);
}

void seed_uoms(Db& c) {
    insert_standard_uoms(c);
}

int64_t seed_company_in_tx(Db& c, const CompanySeed& seed) {
    const std::string ccy = norm_ccy(seed.currency);
    // Trimming only decides whether the name is blank; a name that is not blank is stored exactly
    // as given.
    const std::string full =
        util::trim(seed.admin_full).empty() ? seed.admin_user : seed.admin_full;
    c.run(
        "INSERT INTO app_user(username, full_name, role, password_hash, active) VALUES(?,?, "
        "'admin', ?, 1)",
        seed.admin_user, full, seed.admin_pw_hash);
    // Read before the next insert, which would replace it as the connection's last row id.
    int64_t admin_id = c.last_insert_id();
    c.run(
        "INSERT OR IGNORE INTO warehouse(code, name, active) VALUES('MAIN', 'Main warehouse', 1)");
    c.run("INSERT OR IGNORE INTO warehouse(code, name, active) VALUES('SHOP', 'Shop floor', 1)");
    seed_uoms(c);
    c.run(
        "INSERT OR IGNORE INTO account(code, name, kind, currency, active) VALUES('CASH', 'Cash', "
        "'cash', ?, 1)",
        ccy);
    c.run(
        "INSERT OR IGNORE INTO account(code, name, kind, currency, active) VALUES('BANK', 'Bank', "
        "'bank', ?, 1)",
        ccy);
    c.run(
        "INSERT OR IGNORE INTO party(code, type, name, active) VALUES('WALK-IN', 'C', 'Walk-in "
        "customer', 1)");
    {
        using namespace chart;
        ensure_accounts(c, {kCash,
                            kBank,
                            kReceivable,
                            kInventory,
                            kPayable,
                            kCapital,
                            kRetainedEarnings,
                            kSalesRevenue,
                            kServiceRevenue,
                            kCostOfGoodsSold,
                            kOperatingExpenses,
                            kSalaries,
                            kRent,
                            kUtilities,
                            kTransport,
                            kServicesPurchased,
                            kOfficeSupplies,
                            kMarketing,
                            kBankFees,
                            kOtherExpenses,
                            kSuspense});
    }
    // `cur_primary` takes the same normalised code as the CASH and BANK rows above, so a seed with
    // "eur" writes "EUR" in all of them.
    const std::pair<std::string_view, std::string> settings[] = {
        {"schema_version", "0.2"},
        {"cur_primary", ccy},
        {"cur_secondary", ""},
        {"shop_name", seed.company_name},
        {"shop_city", ""},
        {"shop_address", ""},
        {"shop_phone1", ""},
        {"shop_phone2", ""},
        {kShopZoneKey, std::string(util::kDefaultShopZone)},
        {"guest_enabled", "0"},
        {"guest_delivery_enabled", "0"},
        {"guest_accepting_orders", "1"},
        {"guest_order_open_time", ""},
        {"guest_order_close_time", ""},
        {"guest_reservations_enabled", "0"},
    };
    for (const auto& [k, v] : settings)
        set_setting(c, k, v);
    write_audit(c, admin_id, "setup", "app_user", admin_id, seed.company_name);
    return admin_id;
}

int64_t seed_company(Db& c, const std::string& company_name, const std::string& admin_user,
                     const std::string& admin_full, const std::string& admin_pw,
                     const std::string& currency) {
    CompanySeed seed{company_name, admin_user, admin_full, util::hash_pw(admin_pw), currency};
    WriteTx tx(c);
    int64_t id = seed_company_in_tx(c, seed);
    tx.commit();
    return id;
}

// An inactive administrator counts too, since the query does not look at `active`.
bool has_admin(Db& c) {
    return c.scalar_i64("SELECT 1 FROM app_user WHERE role='admin' LIMIT 1").has_value();
}

bool holds_documents(Db& c) {
    for (const char* table :
         {"gl_entry", "sale", "purchase", "payment", "lot", "cash_move", "ledger"})
        if (table_exists(c, table) &&
            c.scalar_i64(std::string("SELECT 1 FROM ") + table + " LIMIT 1"))
            return true;
    return false;
}

bool needs_setup(const Layout& layout) {
    if (layout.cloud) return false;
    try {
        // Through a kept connection: a new one would parse the whole schema on every visit
        // to the sign-in and set-up pages.
        Lease c = lease_connection(layout.db_path);
        return !has_admin(c.db()) && !holds_documents(c.db());
    } catch (const std::exception&) {
        // An unreadable database must not be taken for a new shop, so errors keep the setup
        // closed.
        return false;
    }
}

std::string mint_slug(const Layout& layout, const std::string& company_name) {
    const std::string base = util::slugify(company_name);
    std::string slug = base;
    // Each try is built from `base`, so suffixes do not pile up: with acme and acme-2 taken the
    // result is acme-3. Nothing is reserved here; another signup can still take the slug before
    // provision_company creates the file.
    for (int n = 2; reserved_slug(slug) || fs::exists(tenant_db_path(layout, slug)); ++n)
        slug = base + "-" + std::to_string(n);
    return slug;
}

std::string next_slug(const std::string& company_name, const std::string& candidate) {
    const std::string base = util::slugify(company_name);
    if (candidate == base) return base + "-2";
    // Requires the base, a hyphen and at least one more character, so "acme-" is refused for base
    // "acme".
    if (candidate.size() <= base.size() + 1 || candidate.compare(0, base.size() + 1, base + "-"))
        return "";
    auto n = util::parse_int(candidate.substr(base.size() + 1));
    // Rebuilding the text admits only the spelling mint_slug produces: "acme-2" leads to "acme-3",
    // but "acme-1" and "acme-02" give "".
    if (!n || *n < 2 || candidate != base + "-" + std::to_string(*n)) return "";
    return base + "-" + std::to_string(*n + 1);
}

int count_tenants(const Layout& layout) {
    int n = 0;
    std::error_code ec;
    // With `ec`, a folder that cannot be opened counts as 0 tenants. A log such as acme.db-wal has
    // the extension ".db-wal" and is not counted.
    for (const auto& e : fs::directory_iterator(layout.companies_dir, ec))
        if (e.path().extension() == ".db") ++n;
    return n;
}

std::string provision_company(const Layout& layout, const std::string& slug,
                              const std::string& schema_sql, const MigrateOptions& options,
                              const CompanySeed& seed) {
    const std::string path = tenant_db_path(layout, slug);
    // O_EXCL: of two signups racing for one slug, exactly one creates the file.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
        if (errno == EEXIST)
            throw std::runtime_error("a company with this sign-in ID already exists");
        throw std::runtime_error(std::string("cannot create the company database: ") +
                                 std::strerror(errno));
    }
    ::close(fd);
    // SQLite accepts the empty file as a new database. Cleanup starts only here, once this call
    // owns the file; on EEXIST above, the file belongs to another company and must stay.
    try {
        Db c = connect(path);
        apply_base_schema(c, schema_sql);
        migrate(c, options);
        WriteTx tx(c);
        seed_company_in_tx(c, seed);
        tx.commit();
    } catch (...) {
        // Unwinding has already destroyed `tx` and then `c`, so this call's own connection is gone
        // before its files are removed.
        remove_db_files(path);
        throw;
    }
    return path;
}

}  // namespace qm::storage
