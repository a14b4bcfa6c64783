// What every public guest route starts from: the tenant named by the slug in the path,
// bound for this one connection (never the staff session's binding or store), with its
// derived storefront settings; and the small pieces the public routes share (a cookie of
// the request, a page rendered in the guest's language without the staff chrome).
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "app/context.h"
#include "app/i18n.h"
#include "storage/connection.h"
#include "storefront/guest_view.h"
#include "storefront/orders.h"

namespace qm::storefront {

inline constexpr const char* kGuestNotEnabled = "Quillmar Guest is not enabled";

// 404 "unknown tenant" for a slug that names no shop; with `gate`, 404 "Quillmar Guest is
// not enabled" while the storefront is unpublished (tracking links pass `gate` false: they
// keep working after the storefront is taken down).
class PublicStore {
  public:
    explicit PublicStore(app::Ctx& ctx, bool gate = true);
    storage::Db& db() { return tenant_.db(); }

    const std::string slug;
    nlohmann::json settings;

  private:
    storage::Binding binding_;  // a binding of its own: the staff session's plays no part
    storage::PublicTenantDb tenant_;
};

// The signed-in guest account of a storefront request (orders and reservations alike),
// answered by the guest accounts module (guest_accounts.h): nothing while accounts are off
// or the guest is signed out; when accounts are required, 401 {"code":
// "guest_sign_in_required", "profile_url": ...} without a session and 503 {"code":
// "guest_identity_unavailable"} when the identity store fails.
std::optional<GuestAccount> storefront_guest_account(app::Ctx& ctx, storage::Db& c);

// The value of a request cookie, "" when absent.
std::string request_cookie(const app::Ctx& ctx, const char* name);

// What a page of one surface knows of its request: the store, the root, the language from
// the surface's cookie (or the staff side's, or the default), the return path of the
// language form, the static version and the logo.
GuestPageContext guest_page_context(const app::Ctx& ctx, const std::vector<app::Language>& langs,
                                    const PublicStore& store, GuestSurface surface,
                                    const char* lang_cookie, const std::string& root);

// Renders a guest template alone (no staff layout) with its texts in `lang`.
void render_guest_page(app::Ctx& ctx, const std::string& name, const nlohmann::json& data,
                       const std::string& lang);

}  // namespace qm::storefront
