#include "storage/pool.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <list>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "storage/connection.h"

namespace qm::storage {

namespace {

// Which file a path named when a connection was opened: a file renamed over the path has
// another identity, and connections to the old one must not serve it.
struct FileId {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const FileId&) const = default;
};

FileId identify(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return {true, st.st_dev, st.st_ino};
}

struct Entry {
    uint64_t generation = 0;
    FileId id;
    FileId wal;  // the write-ahead log the file's connections opened
    std::vector<std::unique_ptr<Db>> idle;
    size_t leased = 0;
    std::list<std::string>::iterator lru;  // position in Pool::lru (front = most recent)
};

struct Pool {
    std::mutex mu;
    PoolLimits limits = process_pool_limits();
    std::unordered_map<std::string, Entry> files;
    std::list<std::string> lru;
    size_t idle = 0;
    uint64_t next_generation = 1;
    uint64_t opened = 0;

    // Moves every idle connection of `e` into `out` (closed by the caller, outside the
    // lock) and starts a new generation, so that leased ones are closed when they return.
    void retire(Entry& e, std::vector<std::unique_ptr<Db>>& out) {
        for (auto& c : e.idle)
            out.push_back(std::move(c));
        idle -= e.idle.size();
        e.idle.clear();
        e.generation = next_generation++;
    }

    Entry& entry(const std::string& path) {
        auto it = files.find(path);
        if (it == files.end()) {
            it = files.emplace(path, Entry{}).first;
            it->second.generation = next_generation++;
            lru.push_front(path);
            it->second.lru = lru.begin();
        }
        return it->second;
    }

    void touch(Entry& e) { lru.splice(lru.begin(), lru, e.lru); }

    // Drops the entry of a file that has nothing idle and nothing out.
    void drop_if_unused(const std::string& path) {
        auto it = files.find(path);
        if (it == files.end() || !it->second.idle.empty() || it->second.leased) return;
        lru.erase(it->second.lru);
        files.erase(it);
    }

    // Closes idle connections of the least recently used files until the total fits.
    void trim(std::vector<std::unique_ptr<Db>>& out, const std::string& keep) {
        std::vector<std::string> emptied;
        for (auto it = lru.rbegin(); idle > limits.total && it != lru.rend(); ++it) {
            if (*it == keep) continue;
            Entry& e = files.at(*it);
            while (!e.idle.empty() && idle > limits.total) {
                out.push_back(std::move(e.idle.back()));
                e.idle.pop_back();
                --idle;
            }
            if (e.idle.empty()) emptied.push_back(*it);
        }
        for (const auto& path : emptied)
            drop_if_unused(path);
    }
};

}  // namespace

PoolLimits process_pool_limits() {
    PoolLimits limits;
    struct rlimit fds {};
    if (::getrlimit(RLIMIT_NOFILE, &fds) != 0) return limits;
    if (fds.rlim_cur < fds.rlim_max) {
        fds.rlim_cur = fds.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &fds);
        ::getrlimit(RLIMIT_NOFILE, &fds);
    }
    constexpr rlim_t kReserved = 512;  // listening and client sockets, logs, backups
    constexpr rlim_t kPerConnection = 3;
    const rlim_t room = fds.rlim_cur > kReserved ? (fds.rlim_cur - kReserved) / kPerConnection : 0;
    limits.total = std::min<size_t>(limits.total, static_cast<size_t>(room));
    return limits;
}

namespace {

Pool& pool() {
    static Pool p;
    return p;
}

// Whether a connection may serve another request as it is.
bool reusable(Db& c) {
    return !c.broken() && !c.in_transaction() && !c.has_active_statement();
}

void give_back(std::unique_ptr<Db> c, const std::string& path, uint64_t generation) {
    std::vector<std::unique_ptr<Db>> closing;
    c->set_store(std::nullopt);
    const bool keep = reusable(*c);
    auto& p = pool();
    {
        std::lock_guard lock(p.mu);
        auto it = p.files.find(path);
        if (it != p.files.end()) {
            Entry& e = it->second;
            if (e.leased) --e.leased;
            if (keep && generation == e.generation && e.idle.size() < p.limits.per_file &&
                p.limits.total > 0) {
                e.idle.push_back(std::move(c));
                ++p.idle;
                p.touch(e);
                p.trim(closing, path);
                if (p.idle > p.limits.total) {  // nothing else to give up: this one goes
                    closing.push_back(std::move(e.idle.back()));
                    e.idle.pop_back();
                    --p.idle;
                }
            }
            p.drop_if_unused(path);
        }
    }
    // Closing (and, for the last connection of a WAL file, checkpointing) happens outside
    // the lock; `c` and `closing` end here.
}

}  // namespace

Lease::~Lease() {
    release();
}

Lease::Lease(Lease&& o) noexcept
    : db_(std::move(o.db_)), path_(std::move(o.path_)), generation_(o.generation_) {}

Lease& Lease::operator=(Lease&& o) noexcept {
    if (this != &o) {
        release();
        db_ = std::move(o.db_);
        path_ = std::move(o.path_);
        generation_ = o.generation_;
    }
    return *this;
}

void Lease::release() {
    if (db_) give_back(std::move(db_), path_, generation_);
}

Lease lease_connection(const std::string& path) {
    auto& p = pool();
    const FileId id = identify(path);
    Lease out;
    out.path_ = path;
    {
        std::vector<std::unique_ptr<Db>> closing;
        std::lock_guard lock(p.mu);
        Entry& e = p.entry(path);
        if (e.id != id) {
            // Another file under this name (or none): what was kept belongs to the old one.
            if (e.id.exists || !e.idle.empty()) {
                p.retire(e, closing);
                // Once the old file's last connection is closed, a log it leaves behind
                // (SQLite keeps it when its database was renamed over) would be read as the
                // new file's own and corrupt it. Done under the lock, so that no other
                // request opens the new file before the stale log is gone.
                closing.clear();
                const std::string wal = path + "-wal";
                if (e.wal.exists && identify(wal) == e.wal) {
                    std::remove(wal.c_str());
                    std::remove((path + "-shm").c_str());
                }
            }
            e.id = id;
            e.wal = {};
        }
        out.generation_ = e.generation;
        if (!e.idle.empty()) {
            out.db_ = std::move(e.idle.back());
            e.idle.pop_back();
            --p.idle;
        }
        ++e.leased;
        p.touch(e);
    }
    if (!out.db_) {
        try {
            auto c = std::make_unique<Db>(connect(path));
            self_heal(*c);
            out.db_ = std::move(c);
        } catch (...) {
            std::lock_guard lock(p.mu);
            auto it = p.files.find(path);
            if (it != p.files.end() && it->second.leased) --it->second.leased;
            p.drop_if_unused(path);
            throw;
        }
        const FileId wal = identify(path + "-wal");
        std::lock_guard lock(p.mu);
        ++p.opened;
        auto it = p.files.find(path);
        if (it != p.files.end() && it->second.generation == out.generation_) it->second.wal = wal;
    }
    return out;
}

namespace {

void retire_path(const std::string& path) {
    auto& p = pool();
    std::vector<std::unique_ptr<Db>> closing;
    std::lock_guard lock(p.mu);
    auto it = p.files.find(path);
    if (it == p.files.end()) return;
    p.retire(it->second, closing);
    it->second.id = FileId{};
    p.drop_if_unused(path);
}

}  // namespace

void replace_database(const std::string& path, const std::string& source) {
    retire_path(path);
    {
        Db src(source, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
        Db dst = connect(path);
        sqlite3_backup* b = sqlite3_backup_init(dst.handle(), "main", src.handle(), "main");
        if (!b) dst.fail(sqlite3_errcode(dst.handle()), "backup");
        int rc;
        do {
            rc = sqlite3_backup_step(b, 256);
            if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) sqlite3_sleep(5);
        } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
        int fin = sqlite3_backup_finish(b);
        if (rc != SQLITE_DONE) dst.fail(rc, "backup");
        if (fin != SQLITE_OK) dst.fail(fin, "backup");
    }
    // Connections opened while the copy ran saw the old content or a mix: none is kept.
    retire_path(path);
    forget_self_heal(path);
}

void forget_database(const std::string& path) {
    retire_path(path);
    forget_self_heal(path);
}

void set_pool_limits(PoolLimits limits) {
    auto& p = pool();
    std::vector<std::unique_ptr<Db>> closing;
    std::lock_guard lock(p.mu);
    p.limits = limits;
    for (auto& [path, e] : p.files) {
        while (e.idle.size() > limits.per_file) {
            closing.push_back(std::move(e.idle.back()));
            e.idle.pop_back();
            --p.idle;
        }
    }
    p.trim(closing, "");
}

PoolLimits pool_limits() {
    auto& p = pool();
    std::lock_guard lock(p.mu);
    return p.limits;
}

PoolStats pool_stats() {
    auto& p = pool();
    std::lock_guard lock(p.mu);
    PoolStats s;
    s.idle = p.idle;
    s.files = p.files.size();
    for (const auto& [path, e] : p.files)
        s.leased += e.leased;
    s.opened = p.opened;
    return s;
}

void clear_pool() {
    auto& p = pool();
    std::vector<std::unique_ptr<Db>> closing;
    std::lock_guard lock(p.mu);
    for (auto& [path, e] : p.files)
        p.retire(e, closing);
    for (auto it = p.files.begin(); it != p.files.end();) {
        if (it->second.leased) {
            ++it;
        } else {
            p.lru.erase(it->second.lru);
            it = p.files.erase(it);
        }
    }
}

}  // namespace qm::storage
