// The backup and restore pages (the copies themselves are storage/backup.h's).
#pragma once

namespace qm::app {
class App;
}

namespace qm::access {

void register_backup_routes(app::App& app);

}  // namespace qm::access
