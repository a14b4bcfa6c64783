// The till day's HTTP handlers: the day page (open with a float, close with a blind count),
// the open and close calls (JSON, or a plain form post from a page without scripts) and
// the printable Z report.
#pragma once

namespace qm::app {
class App;
}

namespace qm::fnb {

void register_day_routes(app::App& app);

}  // namespace qm::fnb
