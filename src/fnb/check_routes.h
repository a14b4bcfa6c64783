// The till's JSON calls on checks: open, list, detail, lines, close, the check void, and
// the void and refund of a sale rung at the till.
#pragma once

namespace qm::app {
class App;
}

namespace qm::fnb {

void register_check_routes(app::App& app);

}  // namespace qm::fnb
