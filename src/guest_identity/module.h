// The guest accounts module as the application sees it: the identity store shared by every
// company of the deployment, phone sign-in by one-time code, the SMS gateway's outbox and
// the guest profile pages of each storefront. It sits above the storefront, whose pages and
// orders it answers through the storefront's account hooks.
#pragma once

#include "app/module.h"

namespace qm::guest_identity {

app::Module module();

}  // namespace qm::guest_identity
