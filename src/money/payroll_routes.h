// The HTTP handlers of expenses and of the payments to employees: the expense register and
// form with its save, and the salary, advance and bonus saves of the employee page.
#pragma once

namespace qm::app {
class App;
}

namespace qm::money {

void register_payroll_routes(app::App& app);

}  // namespace qm::money
