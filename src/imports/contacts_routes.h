// The contacts import's pages: the template, the upload with its check and preview,
// and the confirmation.
#pragma once

namespace qm::app {
class App;
}

namespace qm::imports {

void register_contacts_routes(app::App& app);

}  // namespace qm::imports
