// How a storefront request finds its signed-in guest: the identity cookie's session looked
// up in the identity store, in the three modes the storefront routes need (a page that
// only shows the account, a route that requires one, an order or a reservation that
// carries one when there is one).
//
// Thread-safety: plain functions over the request.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "app/context.h"
#include "guest_identity/store.h"

namespace qm::guest_identity {

// The store of the request's deployment.
Store store_of(const app::Ctx& ctx);
std::string request_cookie(const app::Ctx& ctx, const char* name);
std::string profile_url(const std::string& slug);

// The page's `guest_account`: enabled, required, available, customer, addresses,
// profile_url. Never fails: a storage failure leaves `customer` empty and `available`
// false, so a published menu always stays browsable.
// `identity_failed`, when given, is set when the store failed.
nlohmann::json guest_account_context(const app::Ctx& ctx, const std::string& slug,
                                     bool* identity_failed = nullptr);

// The signed-in guest, or the refusal: 404 {"code": "guest_accounts_disabled"} while
// accounts are off, 503 {"code": "guest_identity_unavailable"} when the store fails, 401
// {"code": "guest_sign_in_required", "profile_url": ...} without a live session.
nlohmann::json require_guest_account(const app::Ctx& ctx, const std::string& slug);

// The guest an order or a reservation carries: nothing while accounts are off; when an
// account is required, the refusals of require_guest_account; otherwise the session's
// guest, or nothing without one (a storage failure then counts as signed out).
std::optional<nlohmann::json> guest_commerce_account(const app::Ctx& ctx, const std::string& slug);

}  // namespace qm::guest_identity
