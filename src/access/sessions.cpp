#include "access/sessions.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "util/crypto.h"

namespace qm::access {

using nlohmann::json;

namespace {

// A session's last use is written at most this often: the gate reads the row on every
// request, but a write per request would take the database's write lock for nothing.
constexpr int64_t kTouchEvery = 300;

int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Only a digest of the cookie's id is stored: a copy of the database (a backup sent
// somewhere) holds nothing a browser could present.
std::string digest(const std::string& session_id) {
    return util::to_hex(util::sha256(session_id));
}

std::optional<std::string> cookie_session_id(const app::Ctx& ctx) {
    if (!ctx.session.is_object()) return std::nullopt;
    auto it = ctx.session.find("sid");
    if (it == ctx.session.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

void ensure_session_table(storage::Db& c) {
    c.exec(
        "CREATE TABLE IF NOT EXISTS staff_session ("
        " id_hash TEXT PRIMARY KEY,"
        " user_id INTEGER NOT NULL,"
        " created_at TEXT NOT NULL DEFAULT (datetime('now')),"
        " last_seen INTEGER NOT NULL"
        ") WITHOUT ROWID");
    c.exec("CREATE INDEX IF NOT EXISTS ix_staff_session_user ON staff_session(user_id)");
}

void start_session(app::Ctx& ctx, storage::Db& c, const json& user) {
    ensure_session_table(c);
    const int64_t now = now_seconds();
    const std::string sid = util::base64url_encode(util::random_bytes(32));
    {
        storage::WriteTx tx(c);
        if (auto old = cookie_session_id(ctx)) {
            c.run("DELETE FROM staff_session WHERE id_hash=?", digest(*old));
        }
        // Sessions idle past their lifetime are gone for good; sweep them here, where a
        // write happens anyway.
        c.run("DELETE FROM staff_session WHERE last_seen < ?", now - kSessionIdleSeconds);
        c.run("INSERT INTO staff_session(id_hash, user_id, last_seen) VALUES(?,?,?)", digest(sid),
              user.at("id").get<int64_t>(), now);
        tx.commit();
    }
    ctx.session["user"] = user;
    ctx.session["sid"] = sid;
    ctx.user = user;
}

void end_session(app::Ctx& ctx, storage::Db& c) {
    auto sid = cookie_session_id(ctx);
    if (!sid) return;
    c.run("DELETE FROM staff_session WHERE id_hash=?", digest(*sid));
}

void end_other_sessions_in_tx(storage::Db& c, const app::Ctx& ctx, int64_t user_id) {
    storage::require_transaction(c, __func__);
    auto sid = cookie_session_id(ctx);
    c.run("DELETE FROM staff_session WHERE user_id=? AND id_hash<>?", user_id,
          sid ? digest(*sid) : std::string());
}

void end_all_sessions_in_tx(storage::Db& c) {
    storage::require_transaction(c, __func__);
    c.exec("DELETE FROM staff_session");
}

std::optional<int64_t> live_session_user(storage::Db& c, const std::string& session_id) {
    const std::string key = digest(session_id);
    int64_t user_id = 0, last_seen = 0;
    {
        auto st = c.prepare("SELECT user_id, last_seen FROM staff_session WHERE id_hash=?");
        st.bind(1, key);
        if (!st.step()) return std::nullopt;
        user_id = st.i64(0);
        last_seen = st.i64(1);
    }
    const int64_t now = now_seconds();
    if (now - last_seen > kSessionIdleSeconds) return std::nullopt;
    if (now - last_seen > kTouchEvery) {
        try {
            c.run("UPDATE staff_session SET last_seen=? WHERE id_hash=?", now, key);
        } catch (const storage::DbError&) {
            // A busy or read-only database only delays the refresh to a later request;
            // the session stays valid for what is left of its lifetime.
        }
    }
    return user_id;
}

}  // namespace qm::access
