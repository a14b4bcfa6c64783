// A thin RAII wrapper over SQLite: one connection (Db), prepared statements (Stmt), the
// write transaction (WriteTx), named savepoints (Savepoint), the unit that is either
// (WriteUnit) and the guard of functions that run inside the caller's transaction.
//
// Thread-safety: a Db and its statements belong to one thread at a time. The request path
// keeps connections between requests (storage/pool.h), one request at a time.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "util/errors.h"

namespace qm::storage {

// A failure reported by SQLite; `code` is the extended result code.
class DbError : public std::runtime_error {
  public:
    DbError(int code, const std::string& msg) : std::runtime_error(msg), code_(code) {}
    int code() const { return code_; }
    bool is_busy() const {
        return (code_ & 0xff) == SQLITE_BUSY || (code_ & 0xff) == SQLITE_LOCKED;
    }
    bool is_constraint() const { return (code_ & 0xff) == SQLITE_CONSTRAINT; }

  private:
    int code_;
};

struct Null {};
inline constexpr Null null{};

class Db;
struct CachedStmt;

class Stmt {
  public:
    Stmt(Db& db, std::string_view sql);
    ~Stmt();
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    Stmt(Stmt&& o) noexcept;

    // Binding by 1-based position. Every bind returns *this for chaining.
    Stmt& bind(int i, int64_t v);
    Stmt& bind(int i, int v) { return bind(i, static_cast<int64_t>(v)); }
    Stmt& bind(int i, double v);
    Stmt& bind(int i, std::string_view v);
    Stmt& bind(int i, const char* v) { return bind(i, std::string_view(v)); }
    Stmt& bind(int i, const std::string& v) { return bind(i, std::string_view(v)); }
    Stmt& bind(int i, Null);
    template <typename T>
    Stmt& bind(int i, const std::optional<T>& v) {
        return v ? bind(i, *v) : bind(i, null);
    }
    // Binds all arguments in order, starting at 1.
    template <typename... A>
    Stmt& bind_all(const A&... a) {
        int i = 0;
        (bind(++i, a), ...);
        return *this;
    }

    // Advances to the next row: true when a row is available, false when done.
    bool step();
    // Runs to completion (for statements without rows, or RETURNING ones read by step()).
    void run();
    void reset();

    int columns() const;
    int index(std::string_view name) const;  // throws when the column does not exist
    bool is_null(int i) const;
    bool is_null(std::string_view name) const { return is_null(index(name)); }
    int64_t i64(int i) const;
    int64_t i64(std::string_view name) const { return i64(index(name)); }
    double f64(int i) const;
    double f64(std::string_view name) const { return f64(index(name)); }
    std::string text(int i) const;
    std::string text(std::string_view name) const { return text(index(name)); }
    std::optional<int64_t> opt_i64(int i) const;
    std::optional<int64_t> opt_i64(std::string_view name) const { return opt_i64(index(name)); }
    std::optional<std::string> opt_text(int i) const;
    std::optional<std::string> opt_text(std::string_view name) const {
        return opt_text(index(name));
    }
    std::string column_name(int i) const;

  private:
    Db* db_;
    sqlite3_stmt* st_ = nullptr;
    CachedStmt* cached_ = nullptr;  // the connection's cache entry this statement borrows
    mutable std::unordered_map<std::string, int> own_names_;
    std::unordered_map<std::string, int>* names_ = &own_names_;
};

// A statement kept prepared by its connection, borrowed by one Stmt at a time.
struct CachedStmt {
    sqlite3_stmt* st = nullptr;
    bool in_use = false;
    std::unordered_map<std::string, int> names;
};

// The per-connection state: the acting store behind the SQL function current_store(),
// whether a failure may have left the connection unusable, and the statements it keeps
// prepared (the same SQL text runs again without being parsed again).
struct ConnState {
    std::optional<int64_t> store_id;
    bool broken = false;
    std::unordered_map<std::string, std::unique_ptr<CachedStmt>> cache;
    // Values read from the file and kept until it changes (Db::kept), with the file's
    // change stamp when each was read.
    struct Kept {
        std::pair<int64_t, int64_t> stamp;
        std::shared_ptr<const void> value;
    };
    std::unordered_map<std::string, Kept> kept;
};

class Db {
  public:
    // Opens (creating when missing) the file; `flags` are sqlite3_open_v2 flags.
    explicit Db(const std::string& path,
                int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
    ~Db();
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;
    Db(Db&& o) noexcept;
    Db& operator=(Db&& o) noexcept;

    sqlite3* handle() const { return db_; }
    const std::string& path() const { return path_; }

    // Runs one or more statements without parameters (schema scripts, pragmas).
    void exec(std::string_view sql);
    Stmt prepare(std::string_view sql) { return Stmt(*this, sql); }

    // Runs one statement with parameters to completion; returns the changed row count.
    template <typename... A>
    int64_t run(std::string_view sql, const A&... args) {
        Stmt s(*this, sql);
        s.bind_all(args...);
        s.run();
        return changes();
    }
    // The first column of the first row, or nullopt when there is no row or it is NULL.
    template <typename... A>
    std::optional<int64_t> scalar_i64(std::string_view sql, const A&... args) {
        Stmt s(*this, sql);
        s.bind_all(args...);
        if (!s.step()) return std::nullopt;
        return s.opt_i64(0);
    }
    template <typename... A>
    std::optional<std::string> scalar_text(std::string_view sql, const A&... args) {
        Stmt s(*this, sql);
        s.bind_all(args...);
        if (!s.step()) return std::nullopt;
        return s.opt_text(0);
    }

    int64_t last_insert_id() const;
    int64_t changes() const;
    bool in_transaction() const;  // false in autocommit mode

    // A value read from the file by `make` (returning a T), kept on this connection and
    // made again once the file has changed: a commit by another connection (SQLite's data
    // version) or a row written by this one. Inside this connection's own write transaction
    // nothing is kept or used, since what it reads may still be rolled back. `key` names
    // everything else the value depends on.
    template <typename T, typename Make>
    std::shared_ptr<const T> kept(const std::string& key, Make&& make) {
        if (writing()) return std::make_shared<const T>(make());
        const auto stamp = change_stamp();
        auto& slot = state_->kept[key];
        if (!slot.value || slot.stamp != stamp) {
            slot.value = std::make_shared<const T>(make());
            // What make() read may have moved the stamp (a self-heal's write).
            slot.stamp = change_stamp();
        }
        return std::static_pointer_cast<const T>(slot.value);
    }

    ConnState& state() { return *state_; }
    void set_store(std::optional<int64_t> store_id) { state_->store_id = store_id; }
    // Whether a failure of the kind that can leave a connection unusable (I/O, corruption,
    // out of memory, a file that is no database) happened on it; such a connection is
    // closed, never kept for another request.
    bool broken() const { return state_->broken; }
    // Whether a statement of this connection is still running (not reset or done).
    bool has_active_statement() const;
    // Finalises every kept statement.
    void clear_statement_cache();

    [[noreturn]] void fail(int rc, std::string_view what) const;

  private:
    bool writing() const;
    std::pair<int64_t, int64_t> change_stamp();
    sqlite3* db_ = nullptr;
    std::string path_;
    std::unique_ptr<ConnState> state_;
};

// One write transaction: BEGIN IMMEDIATE takes the write lock at once (waiting up to the
// busy timeout). commit() ends it; leaving the scope without commit() rolls it back, so
// any exception undoes every statement of the change, its audit row included.
class WriteTx {
  public:
    explicit WriteTx(Db& db);
    ~WriteTx();
    WriteTx(const WriteTx&) = delete;
    WriteTx& operator=(const WriteTx&) = delete;
    void commit();

  private:
    Db& db_;
    bool done_ = false;
};

// One read transaction for a group of queries: in autocommit mode each statement takes
// and drops its own read lock (a few system calls apiece) and may see a different state of
// the file than the one before; inside BEGIN...COMMIT they share one lock and one state.
// Inside a caller's transaction it does nothing. Only for reads: a write inside would try
// to upgrade the lock and may meet a busy database.
class ReadTx {
  public:
    explicit ReadTx(Db& db);
    ~ReadTx();
    ReadTx(const ReadTx&) = delete;
    ReadTx& operator=(const ReadTx&) = delete;

  private:
    Db& db_;
    bool own_ = false;
};

// A document's own transaction: runs `work` between BEGIN IMMEDIATE and COMMIT and returns
// what it returns. A refusal passes unchanged and a busy database stays the engine's busy
// error; any other database failure (a constraint, a trigger's RAISE) is the document's
// refusal, 400 with the engine's message, so the person sees why nothing was saved. Either
// way everything the work wrote is rolled back.
template <typename Work>
auto document_tx(Db& c, Work&& work) {
    try {
        WriteTx tx(c);
        if constexpr (std::is_void_v<decltype(work())>) {
            work();
            tx.commit();
        } else {
            auto out = work();
            tx.commit();
            return out;
        }
    } catch (const DbError& e) {
        if (e.is_busy()) throw;
        throw HttpError(400, e.what());
    }
}

// A named savepoint: a unit of work that may run inside a caller's transaction or on its
// own. In autocommit mode release() commits the unit; inside a transaction it only ends
// the savepoint and the caller's transaction stays open. Leaving the scope without
// release() rolls the unit back (ROLLBACK TO, then RELEASE) and leaves the caller's
// transaction usable.
class Savepoint {
  public:
    Savepoint(Db& db, std::string name);
    ~Savepoint();
    Savepoint(const Savepoint&) = delete;
    Savepoint& operator=(const Savepoint&) = delete;
    void release();

  private:
    Db& db_;
    std::string name_;
    bool done_ = false;
};

// One unit of writes that may run on its own or inside a caller's transaction: in
// autocommit mode a WriteTx ("BEGIN IMMEDIATE", so the write lock is held from the first
// look to the commit), inside a transaction a Savepoint named `name` (the caller already
// holds the lock). commit() ends whichever it is; leaving the scope without it rolls the
// unit back and leaves the caller's transaction usable.
class WriteUnit {
  public:
    WriteUnit(Db& db, std::string name);
    WriteUnit(const WriteUnit&) = delete;
    WriteUnit& operator=(const WriteUnit&) = delete;
    void commit();

  private:
    std::optional<WriteTx> tx_;
    std::optional<Savepoint> sp_;
};

// The guard of `_in_tx` functions: throws std::logic_error (a programming error, not a
// refusal) unless `db` is inside a transaction the caller owns.
void require_transaction(const Db& db, std::string_view what);

}  // namespace qm::storage
