/*
 * Opens SQLite connections and runs statements on them, turning failed result codes into DbError.
 * Each connection owns a cache of prepared statements keyed by SQL text; a Stmt borrows an entry
 * at construction and gives it back, reset and unbound, at destruction. Serious failures also set
 * a broken flag in the shared connection state, which outlives the exception and can be asked for
 * later. The transaction and savepoint classes work by scope: the constructor opens, an explicit
 * commit or release ends, and the destructor undoes whatever was not ended. A Stmt or transaction
 * object points at its Db, so it must be gone before that Db is destroyed or moved.
 */
#include "storage/db.h"

#include <utility>

namespace qm::storage {

// ---- Db ----------------------------------------------------------------------------

namespace {

// Process-wide settings, made before SQLite is first initialised. The allocator's usage
// statistics take one process-wide mutex on every allocation: under a threaded server,
// workers queue on it, and nothing here reads the statistics.
bool configure_sqlite() {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return sqlite3_initialize() == SQLITE_OK;
}

// Primary result codes after which a connection is not trusted for another request.
bool leaves_connection_unusable(int code) {
    // The low byte of an extended code is its primary code: SQLITE_IOERR_READ is 266, and 266 &
    // 0xff is 10, SQLITE_IOERR. Busy and constraint failures fall to the default, as the
    // connection can go on after them.
    switch (code & 0xff) {
        case SQLITE_IOERR:
        case SQLITE_CORRUPT:
        case SQLITE_NOMEM:
        case SQLITE_FULL:
        case SQLITE_NOTADB:
        case SQLITE_CANTOPEN:
        case SQLITE_PROTOCOL:
        case SQLITE_MISUSE:
        case SQLITE_INTERNAL:
            return true;
        default:
            return false;
    }
}

// A soft limit: entries in use are not evicted, so the cache can grow past it while many
// statements are held.
constexpr size_t kStatementCacheSize = 200;

}  // namespace

Db::Db(const std::string& path, int flags) : path_(path), state_(std::make_unique<ConnState>()) {
    // A function-local static runs its initialiser once, even when several threads open
    // connections together, and before the first open below.
    static const bool configured = configure_sqlite();
    (void)configured;
    int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still yields a handle, which holds the message and must be closed.
        // The text is copied first, and the close happens here because the destructor does not run
        // when a constructor throws.
        std::string msg = db_ ? sqlite3_errmsg(db_) : "cannot open database";
        int code = db_ ? sqlite3_extended_errcode(db_) : rc;
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw DbError(code, msg + ": " + path);
    }
    sqlite3_extended_result_codes(db_, 1);
}

Db::~Db() {
    if (db_) {
        clear_statement_cache();
        sqlite3_close_v2(db_);
    }
}

void Db::clear_statement_cache() {
    // A moved-from Db has no state left.
    if (!state_) return;
    for (auto& [sql, entry] : state_->cache)
        sqlite3_finalize(entry->st);
    state_->cache.clear();
}

bool Db::has_active_statement() const {
    // Walks SQLite's own list of the connection's statements, so it sees uncached ones as well as
    // those in the cache.
    for (sqlite3_stmt* st = sqlite3_next_stmt(db_, nullptr); st; st = sqlite3_next_stmt(db_, st))
        if (sqlite3_stmt_busy(st)) return true;
    return false;
}

Db::Db(Db&& o) noexcept
    : db_(std::exchange(o.db_, nullptr)), path_(std::move(o.path_)), state_(std::move(o.state_)) {}

Db& Db::operator=(Db&& o) noexcept {
    if (this != &o) {
        if (db_) {
            clear_statement_cache();
            sqlite3_close_v2(db_);
        }
        db_ = std::exchange(o.db_, nullptr);
        path_ = std::move(o.path_);
        state_ = std::move(o.state_);
    }
    return *this;
}

void Db::fail(int rc, std::string_view what) const {
    int code = db_ ? sqlite3_extended_errcode(db_) : rc;
    std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    if (!what.empty()) msg = std::string(what) + ": " + msg;
    // Set before the throw, so the connection stays marked even if a caller catches the error and
    // carries on.
    if (leaves_connection_unusable(code ? code : rc) && state_) state_->broken = true;
    throw DbError(code ? code : rc, msg);
}

void Db::exec(std::string_view sql) {
    // sqlite3_exec needs a terminated string, which a string_view does not promise.
    std::string s(sql);
    char* err = nullptr;
    int rc = sqlite3_exec(db_, s.c_str(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        std::string msg = err ? err : sqlite3_errstr(rc);
        sqlite3_free(err);
        int code = sqlite3_extended_errcode(db_);
        if (leaves_connection_unusable(code ? code : rc)) state_->broken = true;
        throw DbError(code, msg);
    }
}

int64_t Db::last_insert_id() const {
    return sqlite3_last_insert_rowid(db_);
}
int64_t Db::changes() const {
    return sqlite3_changes64(db_);
}
bool Db::in_transaction() const {
    return sqlite3_get_autocommit(db_) == 0;
}

bool Db::writing() const {
    // A transaction that has only read so far, such as a plain BEGIN before its first write, does
    // not count as writing.
    return sqlite3_txn_state(db_, "main") == SQLITE_TXN_WRITE;
}

// Neither half is enough alone: data_version moves when another connection commits but not for
// this one's commits, while the total counts rows changed here. From {5, 12}, one row inserted
// here gives {5, 13}.
std::pair<int64_t, int64_t> Db::change_stamp() {
    auto st = prepare("PRAGMA data_version");
    const int64_t version = st.step() ? st.i64(0) : 0;
    return {version, sqlite3_total_changes64(db_)};
}

// ---- Stmt --------------------------------------------------------------------------

// A statement is borrowed from the connection's cache when its SQL text is there and no
// other Stmt holds it (a loop may run the same text nested); otherwise it is prepared and,
// while it is one whole statement, kept there for the next use.
Stmt::Stmt(Db& db, std::string_view sql) : db_(&db) {
    auto& cache = db.state().cache;
    std::string key(sql);
    bool keep = true;
    if (auto it = cache.find(key); it != cache.end()) {
        if (!it->second->in_use) {
            cached_ = it->second.get();
            cached_->in_use = true;
            st_ = cached_->st;
            names_ = &cached_->names;
            return;
        }
        keep = false;  // held by an outer use: this one gets a statement of its own
    }
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v3(db.handle(), sql.data(), static_cast<int>(sql.size()),
                                keep ? SQLITE_PREPARE_PERSISTENT : 0, &st_, &tail);
    if (rc != SQLITE_OK) db.fail(rc, "prepare");
    // A script (more after its first statement) is run once, never kept.
    const size_t used = tail ? static_cast<size_t>(tail - sql.data()) : sql.size();
    // Only blanks and semicolons may follow. "SELECT 1; " leaves one space after its 9 used
    // characters and is kept; "SELECT 1; SELECT 2" is not, and neither is empty SQL, which
    // prepares to a null statement.
    if (!keep || !st_ || sql.substr(used).find_first_not_of(" \t\r\n;") != std::string_view::npos)
        return;
    if (cache.size() >= kStatementCacheSize) {
        // Texts built at run time could crowd the cache: drop what nobody holds.
        for (auto it = cache.begin(); it != cache.end();) {
            // A live Stmt still points at this entry, so erasing it would leave that Stmt
            // dangling.
            if (it->second->in_use) {
                ++it;
            } else {
                sqlite3_finalize(it->second->st);
                it = cache.erase(it);
            }
        }
    }
    auto entry = std::make_unique<CachedStmt>();
    entry->st = st_;
    entry->in_use = true;
    // The raw pointer stays valid when the map rehashes, because the entry lives on the heap
    // behind a unique_ptr.
    cached_ = entry.get();
    names_ = &cached_->names;
    cache.emplace(std::move(key), std::move(entry));
}

Stmt::~Stmt() {
    if (!st_) return;
    if (cached_) {
        // The reset ends any unfinished read and the locks it holds; clearing the bindings keeps
        // this use's values from reaching the next borrower.
        sqlite3_reset(st_);
        sqlite3_clear_bindings(st_);
        cached_->in_use = false;
    } else {
        sqlite3_finalize(st_);
    }
}

// A names_ that pointed at the source's own map must be turned to this object's map; one that
// points into a cache entry is copied as it is.
Stmt::Stmt(Stmt&& o) noexcept
    : db_(o.db_),
      st_(std::exchange(o.st_, nullptr)),
      cached_(std::exchange(o.cached_, nullptr)),
      own_names_(std::move(o.own_names_)),
      names_(o.names_ == &o.own_names_ ? &own_names_ : o.names_) {}

// Binding after step() without a reset() between them is SQLITE_MISUSE, which fail() also records
// as a broken connection.
Stmt& Stmt::bind(int i, int64_t v) {
    int rc = sqlite3_bind_int64(st_, i, v);
    if (rc != SQLITE_OK) db_->fail(rc, "bind");
    return *this;
}

Stmt& Stmt::bind(int i, double v) {
    int rc = sqlite3_bind_double(st_, i, v);
    if (rc != SQLITE_OK) db_->fail(rc, "bind");
    return *this;
}

Stmt& Stmt::bind(int i, std::string_view v) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's string may end before step().
    int rc = sqlite3_bind_text64(st_, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK) db_->fail(rc, "bind");
    return *this;
}

Stmt& Stmt::bind(int i, Null) {
    int rc = sqlite3_bind_null(st_, i);
    if (rc != SQLITE_OK) db_->fail(rc, "bind");
    return *this;
}

bool Stmt::step() {
    int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    db_->fail(rc, "");
}

void Stmt::run() {
    while (step()) {
    }
}

void Stmt::reset() {
    sqlite3_reset(st_);
    // SQLite's own reset keeps bound values; here they become NULL, so each parameter has to be
    // bound again before the next run.
    sqlite3_clear_bindings(st_);
}

int Stmt::columns() const {
    return sqlite3_column_count(st_);
}

std::string Stmt::column_name(int i) const {
    const char* n = sqlite3_column_name(st_, i);
    return n ? n : "";
}

int Stmt::index(std::string_view name) const {
    // Filled at the first lookup by name and, for a cached statement, kept for later borrowers.
    // emplace keeps the first of equal names: with two columns called "id" at 0 and 1, the result
    // is 0.
    if (names_->empty()) {
        for (int i = 0; i < columns(); ++i)
            names_->emplace(column_name(i), i);
    }
    auto it = names_->find(std::string(name));
    if (it == names_->end()) throw std::out_of_range("no column named " + std::string(name));
    return it->second;
}

bool Stmt::is_null(int i) const {
    return sqlite3_column_type(st_, i) == SQLITE_NULL;
}
int64_t Stmt::i64(int i) const {
    return sqlite3_column_int64(st_, i);
}
double Stmt::f64(int i) const {
    return sqlite3_column_double(st_, i);
}

std::string Stmt::text(int i) const {
    // The text is fetched before its length because the fetch may convert the value, and the
    // length must be that of the converted form. NULL gives an empty string; opt_text() tells the
    // two apart.
    const unsigned char* p = sqlite3_column_text(st_, i);
    int n = sqlite3_column_bytes(st_, i);
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n))
             : std::string();
}

std::optional<int64_t> Stmt::opt_i64(int i) const {
    if (is_null(i)) return std::nullopt;
    return i64(i);
}

std::optional<std::string> Stmt::opt_text(int i) const {
    if (is_null(i)) return std::nullopt;
    return text(i);
}

// ---- WriteTx -----------------------------------------------------------------------

WriteTx::WriteTx(Db& db) : db_(db) {
    db_.exec("BEGIN IMMEDIATE");
}

WriteTx::~WriteTx() {
    if (!done_) {
        // A failed rollback leaves nothing to do: the connection is closed right after.
        sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

void WriteTx::commit() {
    db_.exec("COMMIT");
    // Reached only if COMMIT succeeded; after a busy COMMIT the transaction is still open and the
    // destructor rolls it back.
    done_ = true;
}

ReadTx::ReadTx(Db& db) : db_(db) {
    if (db_.in_transaction()) return;
    // A plain BEGIN takes no lock yet; the first read inside does, and fixes the state that later
    // reads see.
    db_.prepare("BEGIN").run();
    own_ = true;
}

ReadTx::~ReadTx() {
    // SQLite can roll a transaction back by itself on some errors, and then there is nothing to
    // commit.
    if (!own_ || !db_.in_transaction()) return;
    try {
        db_.prepare("COMMIT").run();
    } catch (const std::exception&) {
        // Nothing was written: ending the read some other way loses nothing.
        sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

// ---- Savepoint ---------------------------------------------------------------------

namespace {
std::string quote_ident(const std::string& name) {
    std::string q = "\"";
    for (char c : name) {
        // Doubles an inner quote, so a"b becomes "a""b" and stays one identifier.
        if (c == '"') q += '"';
        q += c;
    }
    return q + "\"";
}
}  // namespace

Savepoint::Savepoint(Db& db, std::string name) : db_(db), name_(quote_ident(name)) {
    db_.exec("SAVEPOINT " + name_);
}

Savepoint::~Savepoint() {
    if (!done_) {
        // ROLLBACK TO undoes the work but leaves the savepoint open, so the RELEASE is needed to
        // remove it.
        std::string sql = "ROLLBACK TO SAVEPOINT " + name_ + "; RELEASE SAVEPOINT " + name_;
        sqlite3_exec(db_.handle(), sql.c_str(), nullptr, nullptr, nullptr);
    }
}

void Savepoint::release() {
    db_.exec("RELEASE SAVEPOINT " + name_);
    done_ = true;
}

// ---- WriteUnit ---------------------------------------------------------------------

WriteUnit::WriteUnit(Db& db, std::string name) {
    // Exactly one of the two members is filled, and its destructor does the rollback when commit()
    // was not reached.
    if (db.in_transaction()) {
        sp_.emplace(db, std::move(name));
    } else {
        tx_.emplace(db);
    }
}

void WriteUnit::commit() {
    if (tx_) {
        tx_->commit();
    } else {
        sp_->release();
    }
}

void require_transaction(const Db& db, std::string_view what) {
    // An open savepoint passes too, since it also takes the connection out of autocommit mode.
    if (!db.in_transaction())
        throw std::logic_error(std::string(what) +
                               " must run inside the caller's write transaction");
}

}  // namespace qm::storage
