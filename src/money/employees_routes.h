// The HTTP handlers of the employee register: the list, the record and its form, and
// deactivation, termination, rehire and deletion.
#pragma once

namespace qm::app {
class App;
}

namespace qm::money {

void register_employee_routes(app::App& app);

}  // namespace qm::money
