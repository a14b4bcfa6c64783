// Where guest accounts meet the storefront. The accounts live in a module above this one
// (guest_identity), so it hands its two answers in at start-up and the storefront's routes
// (the menu page, guest orders and reservations) ask through here without naming it.
// Until something is installed, accounts are off: no sign-in is offered and no order
// carries an account.
//
// Thread-safety: installed once before serving, then only read.
#pragma once

#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "storefront/orders.h"

namespace qm::app {
struct Ctx;
}

namespace qm::storefront {

struct GuestAccountHooks {
    // The page's `guest_account` (enabled, required, available, customer, addresses,
    // profile_url); never fails.
    std::function<nlohmann::json(app::Ctx&, const std::string& slug)> context;
    // The signed-in guest for an order or a reservation (its opaque id, name and phone), or
    // nothing when it goes without one. Refuses (HttpError) when an account is required and missing
    // (401
    // {"code": "guest_sign_in_required", "profile_url": ...}) or the store failed while
    // one is required (503 {"code": "guest_identity_unavailable"}).
    std::function<std::optional<GuestAccount>(app::Ctx&, const std::string& slug)> commerce_account;
};

void install_guest_account_hooks(GuestAccountHooks hooks);

// The page's `guest_account`: {"available": false, ...} while no accounts are installed.
nlohmann::json guest_account_context(app::Ctx& ctx, const std::string& slug);
// The guest an order or a reservation carries (see GuestAccountHooks).
std::optional<GuestAccount> guest_commerce_account(app::Ctx& ctx, const std::string& slug);

}  // namespace qm::storefront
