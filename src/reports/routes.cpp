#include "app/app.h"
#include "reports/module.h"

namespace qm::reports {

app::Module module() {
    app::Module m;
    m.name = "reports";
    m.routes = [](app::App&) {};
    return m;
}

}  // namespace qm::reports
