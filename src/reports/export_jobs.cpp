/*
 * Keeps one export run per database file and user, and moves it from request to download.
 * start_export puts a run in the table and queues the job, the job fills in progress and result,
 * export_snapshot copies the state out, and take_export removes the run with its file. One mutex
 * guards the table and the contents of the runs.
 */
#include "reports/export_jobs.h"

#include <ctime>
#include <map>
#include <mutex>

#include "reports/workbooks.h"
#include "storage/pool.h"
#include "util/errors.h"

namespace qm::reports {

namespace {

// Shared by the table and the job, so it lives on until both have let go of it.
struct Run {
    ExportSnapshot snap;
    std::shared_ptr<const std::string> bytes;
};

// Not recursive, and the progress callback locks it, so the workbook must not be built while it is
// held.
std::mutex mu;
std::map<std::pair<std::string, int64_t>, std::shared_ptr<Run>>& runs() {
    static std::map<std::pair<std::string, int64_t>, std::shared_ptr<Run>> m;
    return m;
}

// gmtime_r fills a local struct instead of a shared one, which matters as this runs on the
// worker's thread.
std::string utc_now() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

}  // namespace

const char* state_name(ExportSnapshot::State s) {
    switch (s) {
        case ExportSnapshot::State::running:
            return "running";
        case ExportSnapshot::State::ready:
            return "ready";
        case ExportSnapshot::State::failed:
            return "failed";
        default:
            return "idle";
    }
}

bool start_export(const app::App& app, const std::string& db_path, int64_t user_id,
                  const AllPeriod& period) {
    auto run = std::make_shared<Run>();
    run->snap.state = ExportSnapshot::State::running;
    run->snap.total = kConsolidatedParts;
    {
        // The look and the replacement share one lock, so two requests at once cannot both find
        // the slot free.
        std::lock_guard lock(mu);
        auto& slot = runs()[{db_path, user_id}];
        if (slot && slot->snap.state == ExportSnapshot::State::running) return false;
        // A new request drops the file an earlier one left undownloaded.
        slot = run;
    }
    const std::string key = "export-all " + db_path + " " + std::to_string(user_id);
    const bool queued = app.background().post(key, [run, db_path, period] {
        std::shared_ptr<const std::string> bytes;
        std::string error;
        try {
            auto lease = storage::lease_connection(db_path);
            auto& c = lease.db();
            c.set_store(std::nullopt);
            bytes = std::make_shared<const std::string>(
                consolidated_workbook(c, period.start, period.end, period.as_of,
                                      [&run](int done, int total, const std::string& label) {
                                          std::lock_guard lock(mu);
                                          run->snap.done = done;
                                          run->snap.total = total;
                                          run->snap.label = label;
                                      }));
        } catch (const std::exception& e) {
            // The worker swallows what escapes; the page must still say the build ended.
            error = std::string("The workbook could not be built: ") + e.what();
        }
        // State, bytes and file name change under one lock, so a reader that sees ready also finds
        // the file.
        std::lock_guard lock(mu);
        run->bytes = std::move(bytes);
        run->snap.state = run->bytes ? ExportSnapshot::State::ready : ExportSnapshot::State::failed;
        run->snap.file_name = all_file_name(period);
        run->snap.error = std::move(error);
        run->snap.finished_at = utc_now();
    });
    if (!queued) {
        std::lock_guard lock(mu);
        // The job will not run, so the state must leave running, or it would block later requests
        // for this file and user.
        run->snap.state = ExportSnapshot::State::idle;
    }
    return queued;
}

ExportSnapshot export_snapshot(const std::string& db_path, int64_t user_id) {
    std::lock_guard lock(mu);
    auto it = runs().find({db_path, user_id});
    return it == runs().end() ? ExportSnapshot{} : it->second->snap;
}

std::shared_ptr<const std::string> take_export(const std::string& db_path, int64_t user_id,
                                               std::string* file_name) {
    std::lock_guard lock(mu);
    auto it = runs().find({db_path, user_id});
    if (it == runs().end() || it->second->snap.state != ExportSnapshot::State::ready) return {};
    // Bytes and name are taken out before the erase, which ends the entry that the iterator points
    // to. Afterwards export_snapshot reports idle.
    auto bytes = std::move(it->second->bytes);
    if (file_name) *file_name = it->second->snap.file_name;
    // Handed over: the memory goes with the download, and the page offers a new build.
    runs().erase(it);
    return bytes;
}

}  // namespace qm::reports
