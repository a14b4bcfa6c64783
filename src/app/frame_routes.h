// The frame's own routes: the settings of the display currency, the language and the
// replenishment parameters, the API description in desktop mode, and the start page.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace qm::app {

class App;
void register_frame_routes(App& app);
// The OpenAPI 3 description of every registered route.
nlohmann::json openapi_document(const App& app);

}  // namespace qm::app
