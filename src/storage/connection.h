// Which database file a request works on, and how a connection to it is opened.
//
// The layout (desktop database path, companies folder, mode) is fixed at load. The binding
// (tenant database path in cloud mode, acting store) belongs to one request and travels in
// that request's context: nothing here keeps per-request state in globals or thread-locals.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "storage/db.h"
#include "storage/pool.h"

namespace qm::storage {

struct Layout {
    bool cloud = false;
    std::string db_path;        // the desktop shop database
    std::string companies_dir;  // one database per tenant in cloud mode
};

// The per-request values: the bound tenant database (cloud mode) and the acting store.
struct Binding {
    std::optional<std::string> db_path;
    std::optional<int64_t> store_id;
};

// Opens one configured connection: 15 s lock wait, foreign keys on, WAL attempted,
// extended result codes, and the SQL function current_store() answering `store_id`.
Db connect(const std::string& path, std::optional<int64_t> store_id = std::nullopt);

// The path db() opens: the desktop database, or in cloud mode the bound one; 400
// "No company selected" when cloud mode has nothing bound.
std::string active_db_path(const Layout& layout, const Binding& binding);

// A new connection to the active database, self-healed once per file and process (tools
// and tests; the request path leases a kept one instead).
Db db(const Layout& layout, const Binding& binding);

// A kept connection to the active database (storage/pool.h), with the binding's acting
// store set for current_store().
Lease lease(const Layout& layout, const Binding& binding);

// companies_dir/slug.db after checking the slug; 404 "unknown tenant" otherwise.
std::string tenant_db_path(const Layout& layout, std::string_view slug);
bool valid_slug(std::string_view slug);
// Words that fixed routes use where a public slug stands ("/fnb/menu/availability" beside
// the QR menu "/fnb/menu/{slug}"). They are never given out as a slug; a fixed route is
// matched before the slug's pattern, so a shop holding one from older days keeps its
// storefront under "/g/" and only loses the colliding address.
bool reserved_slug(std::string_view slug);

// The self-heal steps run, in order, on each new connection of a file until they have
// succeeded once for that file in this process. A step that returns normally marks the
// file as done for it; one that throws is retried on the next connection. The steps must
// be idempotent: a race may run one twice. Registered once at load, before serving: the
// storage layer's own steps first, then each module's.
struct SelfHealStep {
    std::string name;
    std::function<void(Db&)> run;
};
using SelfHealSteps = std::vector<SelfHealStep>;
void set_self_heal_steps(SelfHealSteps steps);
// Runs the steps not yet marked for the connection's file.
void self_heal(Db& c);
// Forgets which files were healed (tests that rebuild a file under the same name), or
// only `path` (a file whose content was replaced).
void reset_self_heal_markers();
void forget_self_heal(const std::string& path);

// Scoped binding of a public route's tenant: yields one connection and, when the scope
// ends for any reason, hands it back and restores the binding that was there before.
class PublicTenantDb {
  public:
    PublicTenantDb(const Layout& layout, Binding& binding, std::string_view slug);
    ~PublicTenantDb();
    PublicTenantDb(const PublicTenantDb&) = delete;
    PublicTenantDb& operator=(const PublicTenantDb&) = delete;
    Db& db() { return lease_.db(); }

  private:
    Binding& binding_;
    std::optional<std::string> saved_path_;
    Lease lease_;
};

// The public slug under which the active shop is reachable (404 "unknown tenant" on any
// mismatch). Cloud mode: `cloud_slug` checked against the open file; desktop mode: the
// stored guest_slug, derived once from the shop name.
std::string guest_slug(Db& c, const Layout& layout, const Binding& binding,
                       const std::optional<std::string>& cloud_slug);

// The store new rows are attributed to: the acting store, else the first active branch by
// id (never the shared cost centre), else none.
std::optional<int64_t> current_store_id(Db& c);
// Active, non-shared stores; 1 on any database error.
int64_t store_count(Db& c);

// Writes one audit row inside the caller's transaction.
void write_audit(Db& c, std::optional<int64_t> user_id, std::string_view action,
                 std::string_view table_name, std::optional<int64_t> row_id,
                 std::optional<std::string> notes = std::nullopt);

}  // namespace qm::storage
