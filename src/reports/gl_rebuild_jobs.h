// The ledger rebuild as a job of the background worker: an admin starts it, the page polls
// its progress, and its result or refusal stays to be shown until the next rebuild of the
// same shop file. Runs are kept per database file for the life of the process.
//
// Thread-safety: every function may be called from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/app.h"
#include "reports/gl_rebuild.h"

namespace qm::reports {

struct RebuildSnapshot {
    enum class State { idle, running, done, refused };
    State state = State::idle;
    int64_t done = 0, total = 0;
    std::optional<RebuildResult> result;  // state done
    std::string error;                    // state refused: the refusal's text
    std::string finished_at;              // UTC, "YYYY-MM-DD HH:MM:SS"
};

// Queues a rebuild of the shop at `db_path` by `user_id` on the application's background
// worker; false when one of that file is already running (nothing is queued then).
bool start_rebuild(const app::App& app, const std::string& db_path, std::optional<int64_t> user_id);

// The latest rebuild of the file: running with its progress, or how it ended.
RebuildSnapshot rebuild_snapshot(const std::string& db_path);

const char* state_name(RebuildSnapshot::State s);

}  // namespace qm::reports
