/*
 * Describes the imports module to the application: a schema step for the token table and a hook
 * registering the opening stock and contacts routes.
 */
#include "imports/module.h"

#include "imports/contacts_routes.h"
#include "imports/opening_routes.h"
#include "imports/tokens.h"

namespace qm::imports {

app::Module module() {
    app::Module m;
    m.name = "imports";
    m.schema_steps.push_back({"import tokens", ensure_token_table});
    m.routes = [](app::App& app) {
        register_opening_routes(app);
        register_contacts_routes(app);
    };
    return m;
}

}  // namespace qm::imports
