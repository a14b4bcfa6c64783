// Staff sessions kept on the server.
//
// The session cookie is signed, but a signed cookie alone cannot be taken back: a copy
// made before a sign-out would go on working. So every sign-in records a session row in
// the shop database (`staff_session`, only a digest of the cookie's random session id is
// stored) and the sign-in gate accepts a cookie only while its row exists and has been
// used within the last 8 hours. Ending a session deletes its row:
// - signing out ends that browser's session;
// - a password change or reset and a deactivation end every other session of that user;
// - a restore empties the table of the restored file, so every session of the shop ends.
//
// Thread-safety: plain functions over the caller's connection.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "app/context.h"
#include "storage/db.h"

namespace qm::access {

inline constexpr int64_t kSessionIdleSeconds = 28800;

// Records a new session of `user` (the session user record) in `c`'s database and puts
// the user and the session id into the request's cookie session. Replaces any session the
// browser held before (that one is ended), so a sign-in never inherits an old session id.
void start_session(app::Ctx& ctx, storage::Db& c, const nlohmann::json& user);

// Ends the browser's own session (sign-out). Never throws for a missing row.
void end_session(app::Ctx& ctx, storage::Db& c);

// Ends every session of `user_id` except the acting browser's own, inside the caller's
// transaction (a password change, a reset, a deactivation).
void end_other_sessions_in_tx(storage::Db& c, const app::Ctx& ctx, int64_t user_id);

// Ends every session of the database (a restore, run on the file before it replaces the
// live one).
void end_all_sessions_in_tx(storage::Db& c);

// The user id of the live session the cookie names, refreshing its last use when that is
// older than a few minutes; nullopt when the session is unknown, ended or idle too long.
std::optional<int64_t> live_session_user(storage::Db& c, const std::string& session_id);

// The session table of a database (a self-heal step, idempotent).
void ensure_session_table(storage::Db& c);

}  // namespace qm::access
