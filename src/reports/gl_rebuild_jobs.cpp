/*
 * Runs ledger rebuilds off the request thread, one at a time per database path. start_rebuild
 * claims the path's slot in a shared map and queues a job; the job rebuilds over its own leased
 * connection and records the ending through finish, and rebuild_snapshot copies the run out for
 * whoever polls. One mutex guards the map and each run's state, result and texts, while the
 * progress counters are atomics read without it.
 */
#include "reports/gl_rebuild_jobs.h"

#include <ctime>
#include <map>
#include <memory>
#include <mutex>

#include "storage/pool.h"
#include "util/errors.h"

namespace qm::reports {

namespace {

struct Run {
    RebuildProgress progress;
    RebuildSnapshot::State state = RebuildSnapshot::State::idle;
    std::optional<RebuildResult> result;
    std::string error, finished_at;
};

std::mutex mu;
std::map<std::string, std::shared_ptr<Run>>& runs() {
    static std::map<std::string, std::shared_ptr<Run>> m;
    return m;
}

std::string utc_now() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

// The state follows from run.result, because the parameter has already been moved from: a result
// means done, none means refused.
void finish(Run& run, std::optional<RebuildResult> result, std::string error) {
    std::lock_guard lock(mu);
    run.result = std::move(result);
    run.error = std::move(error);
    run.state = run.result ? RebuildSnapshot::State::done : RebuildSnapshot::State::refused;
    run.finished_at = utc_now();
}

}  // namespace

const char* state_name(RebuildSnapshot::State s) {
    switch (s) {
        case RebuildSnapshot::State::running:
            return "running";
        case RebuildSnapshot::State::done:
            return "done";
        case RebuildSnapshot::State::refused:
            return "refused";
        default:
            return "idle";
    }
}

bool start_rebuild(const app::App& app, const std::string& db_path,
                   std::optional<int64_t> user_id) {
    auto run = std::make_shared<Run>();
    {
        std::lock_guard lock(mu);
        auto& slot = runs()[db_path];
        // Only a running entry blocks a start. An ended one is replaced below, so its result or
        // error is gone once the next rebuild is claimed.
        if (slot && slot->state == RebuildSnapshot::State::running) return false;
        // Set before the job is queued, so a second start is turned away even while the first
        // still waits for the worker.
        run->state = RebuildSnapshot::State::running;
        slot = run;
    }
    const bool queued = app.background().post("gl-rebuild " + db_path, [run, db_path, user_id] {
        try {
            auto lease = storage::lease_connection(db_path);
            auto& c = lease.db();
            c.set_store(std::nullopt);
            finish(*run, rebuild_gl_tx(c, user_id, &run->progress), "");
        } catch (const HttpError& e) {
            finish(*run, std::nullopt, e.detail());
        } catch (const std::exception& e) {
            // The worker swallows what escapes; the page must still say the rebuild ended
            // and how, and the transaction has rolled back.
            finish(*run, std::nullopt, std::string("GL rebuild failed: ") + e.what());
        }
    });
    // A job that was not queued will not call finish, so the state goes back to idle here; left at
    // running, it would block later starts for this path.
    if (!queued) {
        std::lock_guard lock(mu);
        run->state = RebuildSnapshot::State::idle;
    }
    return queued;
}

RebuildSnapshot rebuild_snapshot(const std::string& db_path) {
    std::shared_ptr<Run> run;
    {
        std::lock_guard lock(mu);
        auto it = runs().find(db_path);
        if (it == runs().end()) return {};
        // The copied pointer keeps this run alive after the lock is released, even if a new start
        // replaces the slot meanwhile.
        run = it->second;
    }
    RebuildSnapshot s;
    s.done = run->progress.done.load();
    s.total = run->progress.total.load();
    std::lock_guard lock(mu);
    s.state = run->state;
    s.result = run->result;
    s.error = run->error;
    s.finished_at = run->finished_at;
    return s;
}

}  // namespace qm::reports
