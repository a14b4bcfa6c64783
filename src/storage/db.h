// A thin RAII wrapper over SQLite: one connection (Db), prepared statements (Stmt), the
// write transaction (WriteTx) and named savepoints (Savepoint).
//
// Thread-safety: a Db and its statements belong to one thread at a time; connections are
// opened per use and never shared between requests.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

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
    mutable std::unordered_map<std::string, int> names_;
};

// The per-connection state behind the SQL function current_store().
struct ConnState {
    std::optional<int64_t> store_id;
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

    ConnState& state() { return *state_; }
    void set_store(std::optional<int64_t> store_id) { state_->store_id = store_id; }

    [[noreturn]] void fail(int rc, std::string_view what) const;

  private:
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

}  // namespace qm::storage
