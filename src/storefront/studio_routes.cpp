#include "storefront/studio_routes.h"

#include "app/app.h"

namespace qm::storefront {

void register_studio_routes(app::App&) {}

}  // namespace qm::storefront
