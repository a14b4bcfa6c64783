// Menu Studio's pages and its JSON and form actions.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace qm::app {
class App;
struct Ctx;
}  // namespace qm::app

namespace qm::storefront {

void register_studio_routes(app::App& app);
// The slug the storefront is published under, for the signed-in manager's shop: the
// session's tenant in cloud mode, the stored `guest_slug` on a desktop (read only); none
// while the storefront (`settings`, the derived record) is unpublished.
std::optional<std::string> studio_guest_slug(app::Ctx& ctx, const nlohmann::json& settings);
// An item's photograph routes and the packaged photo library (photo_routes.cpp).
void register_photo_routes(app::App& app);

}  // namespace qm::storefront
