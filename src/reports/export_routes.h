// The report workbooks' downloads.
#pragma once

namespace qm::app {
class App;
}

namespace qm::reports {

void register_export_routes(app::App& app);

}  // namespace qm::reports
