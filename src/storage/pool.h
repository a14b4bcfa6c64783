// Connections kept between requests, per database file.
//
// Opening a connection costs little, but its first statement makes SQLite parse the whole
// schema (about a hundred tables, triggers and views): far more than a page itself costs.
// So a request leases one configured, self-healed connection, uses it for everything it
// does (sign-in gate, page chrome, route) and hands it back at the end.
//
// Contract:
// - A leased connection serves one request at a time, never two. Per-request values (the
//   acting store of current_store()) are set by the holder and cleared on return.
// - A connection handed back inside a transaction, with a statement still running, or
//   after a failure that may have left it unusable, is closed instead of kept. No kept
//   connection holds a read transaction, so WAL checkpoints are never held back.
// - When a file is replaced (replace_database) or removed (forget_database) every idle
//   connection to it is closed and none opened before is handed out again. A file swapped
//   behind the program's back (another inode under the same name) is noticed at the next
//   lease and treated the same way.
// - Memory stays bounded with thousands of companies: at most `per_file` idle connections
//   per file and `total` idle connections in all; past that, the least recently used
//   file's connections are closed first. A new connection costs about 65 times a request
//   on a kept one (its first statement parses the schema) and a kept one about 260 KiB,
//   so the total is sized to keep one for each of a few thousand active companies (about
//   half a GiB at most) within the process's file-descriptor limit (three per connection:
//   the file, its log and its shared-memory index).
//
// Thread-safety: every function here may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "storage/db.h"

namespace qm::storage {

class Lease {
  public:
    Lease() = default;
    ~Lease();
    Lease(Lease&& o) noexcept;
    Lease& operator=(Lease&& o) noexcept;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    explicit operator bool() const { return db_ != nullptr; }
    Db& db() { return *db_; }
    const std::string& path() const { return path_; }
    // Hands the connection back now (the destructor does it otherwise).
    void release();

  private:
    friend Lease lease_connection(const std::string& path);
    std::unique_ptr<Db> db_;
    std::string path_;
    uint64_t generation_ = 0;
};

// A connection to `path`, configured (storage::connect) and self-healed once per file and
// process: a kept one when there is one, else a new one.
Lease lease_connection(const std::string& path);

// Replaces the content of the database at `path` with that of the database file at
// `source` through SQLite's online backup (never by moving files under a live database),
// then makes every connection opened before the change unusable and lets the self-heal
// steps run again on the new content. Throws DbError when the copy fails.
void replace_database(const std::string& path, const std::string& source);

// The file at `path` was removed or renamed (a failed provisioning, a deleted company, a
// legacy rename): closes its idle connections and refuses to hand back any opened before.
void forget_database(const std::string& path);

struct PoolLimits {
    size_t per_file = 8;
    size_t total = 2048;
};
// The default limits fitted to this process: raises the soft file-descriptor limit to the
// hard one and keeps the total within it, leaving room for sockets and other files.
PoolLimits process_pool_limits();
void set_pool_limits(PoolLimits limits);
PoolLimits pool_limits();

struct PoolStats {
    size_t idle = 0;      // kept connections, all files
    size_t files = 0;     // files the pool knows (idle connections or leases out)
    size_t leased = 0;    // connections out with requests
    uint64_t opened = 0;  // connections opened since the start
};
PoolStats pool_stats();
// Closes every idle connection (tests, shutdown).
void clear_pool();

}  // namespace qm::storage
