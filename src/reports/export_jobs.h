// The consolidated workbook as a job of the background worker: a person asks for it, the
// page follows its progress, and the finished file waits for that person's download (once)
// until they ask for the next one. Runs are kept per database file and user for the life of
// the process; at most one runs per file and user.
//
// Thread-safety: every function may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/app.h"
#include "reports/export_routes.h"

namespace qm::reports {

struct ExportSnapshot {
    enum class State { idle, running, ready, failed };
    State state = State::idle;
    int done = 0, total = 0;
    std::string label;      // the part last written
    std::string file_name;  // ready
    std::string error;      // failed
    std::string finished_at;
};

// Queues the build; false when one of this file and user is already running.
bool start_export(const app::App& app, const std::string& db_path, int64_t user_id,
                  const AllPeriod& period);
ExportSnapshot export_snapshot(const std::string& db_path, int64_t user_id);
// The finished file, handed over once (none when there is nothing ready).
std::shared_ptr<const std::string> take_export(const std::string& db_path, int64_t user_id,
                                               std::string* file_name);
const char* state_name(ExportSnapshot::State s);

}  // namespace qm::reports
