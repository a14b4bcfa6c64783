// The HTTP handlers of the journal: the page (/journal), posting an entry and voiding one.
#pragma once

namespace qm::app {
class App;
}

namespace qm::money {

void register_journal_routes(app::App& app);

}  // namespace qm::money
