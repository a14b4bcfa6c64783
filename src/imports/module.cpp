#include "imports/module.h"

namespace qm::imports {

app::Module module() {
    app::Module m;
    m.name = "imports";
    return m;
}

}  // namespace qm::imports
