// Menu Studio's pages and its JSON and form actions.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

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
// Answers an uploaded photograph by its etag: 304 to a matching If-None-Match, else the
// WebP bytes; kept for a year when the request's `v` is the etag (the URL changes with the
// photo), else revalidated each time. `scope` is "private" (staff) or "public" (guests).
void answer_photo(app::Ctx& ctx, const std::string& etag, const std::string& webp,
                  std::string_view scope);

}  // namespace qm::storefront
