// The backup and restore pages (the copies themselves are storage/backup.h's).
#pragma once

#include <string>

namespace qm::app {
class App;
}

namespace qm::access {

void register_backup_routes(app::App& app);

// Desktop mode: asks the background worker for the daily copy of the shop at `db_path` when
// one is due (automatic copies on, the last one 20 hours old or more). The request that asks
// never waits for the copy; the question itself is asked at most every few minutes.
void queue_auto_backup(const app::App& app, const std::string& db_path);

}  // namespace qm::access
