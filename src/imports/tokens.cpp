/*
 * Stores one row per previewed plan and lets a confirmation use that row once. issue_token prunes
 * the table and inserts the row in a transaction of its own; claim_token_in_tx compares the posted
 * plan's digest with the stored one and marks the row used inside the caller's transaction. The
 * table must exist before either is called.
 */
#include "imports/tokens.h"

#include <chrono>

#include "util/crypto.h"

namespace qm::imports {

namespace {

int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The plan itself is not stored, just its SHA-256 as hex, so the confirmation must post the text
// byte for byte.
std::string plan_digest(std::string_view plan_json) {
    return util::to_hex(util::sha256(plan_json));
}

// Unused tokens kept at most; a flood of previews pushes out the oldest.
constexpr int64_t kMaxTokens = 2000;

}  // namespace

void ensure_token_table(storage::Db& c) {
    c.exec(
        "CREATE TABLE IF NOT EXISTS import_token ("
        " token TEXT PRIMARY KEY, kind TEXT NOT NULL, plan_digest TEXT NOT NULL,"
        " user_id INTEGER, issued_at INTEGER NOT NULL, used_at INTEGER)");
}

std::string issue_token(storage::Db& c, std::string_view kind, std::string_view plan_json,
                        std::optional<int64_t> user_id) {
    const std::string token = util::random_hex(16);
    const int64_t now = now_seconds();
    storage::WriteTx tx(c);
    // Used tokens are kept a day past their lifetime, so a late retry still reads "already
    // submitted" rather than "unknown".
    c.run("DELETE FROM import_token WHERE issued_at < ?", now - kTokenLifetimeSeconds - 86400);
    // Keeps the newest 1999 unused tokens, so the insert below brings them to 2000. SQLite accepts
    // OFFSET only after a LIMIT, and -1 means no limit.
    c.run(
        "DELETE FROM import_token WHERE used_at IS NULL AND token IN (SELECT token FROM "
        "import_token WHERE used_at IS NULL ORDER BY issued_at DESC LIMIT -1 OFFSET ?)",
        kMaxTokens - 1);
    c.run(
        "INSERT INTO import_token(token, kind, plan_digest, user_id, issued_at) "
        "VALUES (?, ?, ?, ?, ?)",
        token, std::string(kind), plan_digest(plan_json), user_id, now);
    tx.commit();
    return token;
}

std::optional<TokenFault> claim_token_in_tx(storage::Db& c, std::string_view kind,
                                            std::string_view token, std::string_view plan_json) {
    if (token.empty()) return TokenFault::missing;
    storage::Stmt s(c,
                    "SELECT kind, plan_digest, issued_at, used_at FROM import_token "
                    "WHERE token = ?");
    s.bind_all(std::string(token));
    if (!s.step() || s.text(0) != kind) return TokenFault::unknown;
    // Tested before the age, so a used token that has also expired still reads as used.
    if (s.opt_i64(3)) return TokenFault::used;
    if (s.i64(2) < now_seconds() - kTokenLifetimeSeconds) return TokenFault::expired;
    if (!util::constant_time_equal(s.text(1), plan_digest(plan_json))) return TokenFault::edited;
    // Ends the read before the same row is updated.
    s.reset();
    c.run("UPDATE import_token SET used_at = ? WHERE token = ? AND used_at IS NULL", now_seconds(),
          std::string(token));
    // The condition on used_at makes the update itself decide: no changed row means the token was
    // already taken.
    if (c.changes() != 1) return TokenFault::used;
    return std::nullopt;
}

}  // namespace qm::imports
