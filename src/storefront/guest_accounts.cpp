/*
 * Holds one process-wide set of hooks and puts each question to its hook, or gives the no-accounts
 * answer when that hook is empty. Installing replaces the whole set without a lock.
 */
#include "storefront/guest_accounts.h"

#include <nlohmann/json.hpp>

namespace qm::storefront {

namespace {

GuestAccountHooks& hooks() {
    // Built on first use, so installation does not depend on start-up order.
    static GuestAccountHooks h;
    return h;
}

}  // namespace

void install_guest_account_hooks(GuestAccountHooks h) {
    hooks() = std::move(h);
}

nlohmann::json guest_account_context(app::Ctx& ctx, const std::string& slug) {
    if (hooks().context) return hooks().context(ctx, slug);
    return {{"enabled", false}, {"required", false}, {"available", false}, {"customer", nullptr}};
}

std::optional<GuestAccount> guest_commerce_account(app::Ctx& ctx, const std::string& slug) {
    if (hooks().commerce_account) return hooks().commerce_account(ctx, slug);
    return std::nullopt;
}

}  // namespace qm::storefront
