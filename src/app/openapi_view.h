// The API description of the desktop server, built from the route table: what /openapi.json
// answers and /docs and /redoc read.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace qm::app {

class App;
// The OpenAPI 3 description of every registered route.
nlohmann::json openapi_document(const App& app);

}  // namespace qm::app
