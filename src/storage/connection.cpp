/*
 * Turns a request's layout and binding into a configured SQLite connection and answers the small
 * questions asked of it: which tenant, which store, which audit row. A path comes from
 * active_db_path or tenant_db_path; connect then opens it, db adds the self-heal pass, and lease
 * takes a kept connection instead. PublicTenantDb puts these together for a slug and undoes its
 * binding afterwards. The self-heal step list and the record of healed files are shared by the
 * whole process behind one mutex.
 */
#include "storage/connection.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "storage/settings.h"
#include "util/errors.h"
#include "util/text.h"

namespace qm::storage {

namespace fs = std::filesystem;

namespace {

// Reads the store through the pointer at call time, so a later set_store changes the answer
// without registering the function again.
void current_store_fn(sqlite3_context* ctx, int, sqlite3_value**) {
    auto* state = static_cast<ConnState*>(sqlite3_user_data(ctx));
    if (state && state->store_id) {
        sqlite3_result_int64(ctx, *state->store_id);
    } else {
        sqlite3_result_null(ctx);
    }
}

// The mutex guards both the step list and the marks.
struct Markers {
    std::mutex mu;
    SelfHealSteps steps;
    std::map<std::string, std::set<std::string>> done;  // step name -> healed files
};

Markers& markers() {
    static Markers m;
    return m;
}

// Runs one step unless the file is marked; marks it when the step returns normally. A
// failing step is swallowed on purpose: the connection is still usable for what exists,
// and the next connection tries again.
void heal_step(Db& c, const SelfHealStep& step) {
    auto& m = markers();
    {
        // The lock covers just this lookup, so a slow step does not hold up other threads. Two
        // threads may therefore both find the file unmarked and run the step twice.
        std::lock_guard lock(m.mu);
        if (m.done[step.name].count(c.path())) return;
    }
    try {
        if (step.run) step.run(c);
    } catch (...) {
        // A step may throw halfway through its own transaction. The raw call ignores its result,
        // so nothing can be thrown from inside this handler.
        if (c.in_transaction()) sqlite3_exec(c.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
        return;
    }
    std::lock_guard lock(m.mu);
    m.done[step.name].insert(c.path());
}

}  // namespace

void self_heal(Db& c) {
    SelfHealSteps steps;
    {
        auto& m = markers();
        std::lock_guard lock(m.mu);
        // Works on a copy, so that steps run without the mutex; heal_step locks the same
        // non-recursive mutex and would deadlock otherwise.
        steps = m.steps;
    }
    for (const auto& step : steps)
        heal_step(c, step);
}

namespace {

// Compares resolved paths, so a link or a ".." does not make one file look like two. An error on
// either side counts as different, which ends in a refusal.
bool same_file(const std::string& a, const std::string& b) {
    std::error_code ec1, ec2;
    auto ca = fs::weakly_canonical(a, ec1);
    auto cb = fs::weakly_canonical(b, ec2);
    return !ec1 && !ec2 && ca == cb;
}

[[noreturn]] void unknown_tenant() {
    throw HttpError(404, "unknown tenant");
}

}  // namespace

Db connect(const std::string& path, std::optional<int64_t> store_id) {
    Db c(path);
    sqlite3_busy_timeout(c.handle(), 15000);
    c.exec("PRAGMA foreign_keys=ON");
    try {
        c.exec("PRAGMA journal_mode=WAL");
    } catch (const DbError&) {
        // WAL is an optimisation for concurrent readers; a file system without shared
        // memory keeps the rollback journal and still works.
    }
    c.exec("PRAGMA synchronous=FULL");
    c.set_store(store_id);
    // The function keeps the address of the connection's state, which lives on the heap and stays
    // put when the Db is moved to the caller.
    int rc =
        sqlite3_create_function_v2(c.handle(), "current_store", 0, SQLITE_UTF8 | SQLITE_INNOCUOUS,
                                   &c.state(), current_store_fn, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) c.fail(rc, "current_store");
    return c;
}

std::string active_db_path(const Layout& layout, const Binding& binding) {
    if (!layout.cloud) return layout.db_path;
    if (!binding.db_path || binding.db_path->empty()) throw HttpError(400, "No company selected");
    return *binding.db_path;
}

Db db(const Layout& layout, const Binding& binding) {
    Db c = connect(active_db_path(layout, binding), binding.store_id);
    self_heal(c);
    return c;
}

Lease lease(const Layout& layout, const Binding& binding) {
    Lease l = lease_connection(active_db_path(layout, binding));
    // Set on each lease, even to nothing, so a kept connection does not answer with the store of
    // an earlier request.
    l.db().set_store(binding.store_id);
    return l;
}

bool valid_slug(std::string_view slug) {
    // ^[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?$
    auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    // The empty check must come first, since front() and back() need a character. The limit is 1 +
    // 61 + 1 = 63.
    if (slug.empty() || slug.size() > 63 || !alnum(slug.front()) || !alnum(slug.back()))
        return false;
    for (char c : slug)
        if (!alnum(c) && c != '-') return false;
    return true;
}

bool reserved_slug(std::string_view slug) {
    static constexpr std::string_view kFixedRouteWords[] = {"availability"};
    for (auto w : kFixedRouteWords)
        if (slug == w) return true;
    return false;
}

std::string tenant_db_path(const Layout& layout, std::string_view slug) {
    if (!valid_slug(slug)) unknown_tenant();
    // A valid slug has no dot or slash, so the file lies directly in the companies folder.
    return (fs::path(layout.companies_dir) / (std::string(slug) + ".db")).string();
}

void set_self_heal_steps(SelfHealSteps steps) {
    std::lock_guard lock(markers().mu);
    markers().steps = std::move(steps);
}

void reset_self_heal_markers() {
    auto& m = markers();
    std::lock_guard lock(m.mu);
    m.done.clear();
}

void forget_self_heal(const std::string& path) {
    auto& m = markers();
    std::lock_guard lock(m.mu);
    for (auto& [name, files] : m.done)
        files.erase(path);
}

PublicTenantDb::PublicTenantDb(const Layout& layout, Binding& binding, std::string_view slug)
    : binding_(binding), saved_path_(binding.db_path) {
    std::string candidate = tenant_db_path(layout, slug);
    if (layout.cloud) {
        // Checked before the connection is opened, because opening would create an empty database
        // for an unknown tenant.
        if (!fs::exists(candidate)) unknown_tenant();
        binding_.db_path = candidate;
    }
    try {
        lease_ = storage::lease(layout, binding_);
        std::string canonical =
            guest_slug(lease_.db(), layout, binding_,
                       layout.cloud ? std::optional<std::string>(std::string(slug)) : std::nullopt);
        if (canonical != slug) unknown_tenant();
    } catch (...) {
        // The destructor does not run when a constructor throws, so the lease and the binding are
        // put back here.
        lease_.release();
        binding_.db_path = saved_path_;
        throw;
    }
}

PublicTenantDb::~PublicTenantDb() {
    lease_.release();
    binding_.db_path = saved_path_;
}

std::string guest_slug(Db& c, const Layout& layout, const Binding& binding,
                       const std::optional<std::string>& cloud_slug) {
    if (layout.cloud) {
        if (!cloud_slug) unknown_tenant();
        std::string candidate = tenant_db_path(layout, *cloud_slug);
        if (!fs::exists(candidate)) unknown_tenant();
        // Asks SQLite which file is really open, so both the connection and the binding must match
        // the slug.
        const char* main_file = sqlite3_db_filename(c.handle(), "main");
        if (!main_file || !binding.db_path) unknown_tenant();
        if (!same_file(main_file, candidate) || !same_file(*binding.db_path, candidate))
            unknown_tenant();
        return *cloud_slug;
    }
    try {
        if (auto stored = get_setting(c, "guest_slug")) {
            if (!valid_slug(*stored)) unknown_tenant();
            return *stored;
        }
        std::string name = setting_text(c, "shop_name");
        if (util::trim(name).empty()) name = "Quillmar";
        std::string slug = util::slugify(name);
        // A shop named "Availability" would give "availability", which is reserved, and so gets
        // "availability-2".
        if (reserved_slug(slug)) slug += "-2";
        if (!valid_slug(slug)) unknown_tenant();
        set_setting_default(c, "guest_slug", slug);
        // Answers with what is stored rather than with the local value, so later calls give the
        // same slug.
        auto stored = get_setting(c, "guest_slug");
        if (!stored || !valid_slug(*stored)) unknown_tenant();
        return *stored;
    } catch (const DbError&) {
        unknown_tenant();
    }
}

std::optional<int64_t> current_store_id(Db& c) {
    // The acting store is returned as it is, without checking that it is active or not shared.
    if (c.state().store_id) return c.state().store_id;
    try {
        return c.scalar_i64(
            "SELECT id FROM store WHERE active=1 AND COALESCE(is_shared,0)=0 ORDER BY id LIMIT 1");
    } catch (const DbError&) {
        return std::nullopt;  // a database from before stores existed
    }
}

int64_t store_count(Db& c) {
    try {
        return c.scalar_i64("SELECT COUNT(*) FROM store WHERE active=1 AND COALESCE(is_shared,0)=0")
            .value_or(0);
    } catch (const DbError&) {
        return 1;
    }
}

void write_audit(Db& c, std::optional<int64_t> user_id, std::string_view action,
                 std::string_view table_name, std::optional<int64_t> row_id,
                 std::optional<std::string> notes) {
    c.run("INSERT INTO audit(user_id, action, table_name, row_id, notes) VALUES(?,?,?,?,?)",
          user_id, action, table_name, row_id, notes);
}

}  // namespace qm::storage
