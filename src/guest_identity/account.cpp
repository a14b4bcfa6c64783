/*
 * Resolves the identity cookie of a storefront request to a guest. The three lookups build the
 * store from the configuration, stop early when accounts are off, and pass the cookie's token to
 * the session lookup. They differ in what a failure becomes: a mark in the page data, an HTTP
 * refusal, or no guest at all.
 */
#include "guest_identity/account.h"

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "guest_identity/profile.h"
#include "guest_identity/signin.h"
#include "http/cookies.h"
#include "storage/db.h"
#include "util/errors.h"

namespace qm::guest_identity {

using nlohmann::json;

Store store_of(const app::Ctx& ctx) {
    return Store(settings_of(ctx.app.config()));
}

// A cookie that was not sent and one sent empty both come back as an empty string.
std::string request_cookie(const app::Ctx& ctx, const char* name) {
    const auto all = http::parse_cookies(ctx.req.get_header_value("Cookie"));
    const auto it = all.find(name);
    return it == all.end() ? std::string() : it->second;
}

std::string profile_url(const std::string& slug) {
    return "/g/" + slug + "/profile";
}

json guest_account_context(const app::Ctx& ctx, const std::string& slug, bool* identity_failed) {
    const Store store = store_of(ctx);
    json out = {{"enabled", store.accounts_enabled()},
                {"required", store.accounts_required()},
                {"available", store.gateway_configured()},
                {"customer", nullptr},
                {"addresses", json::array()},
                {"profile_url", profile_url(slug)}};
    if (!store.accounts_enabled()) return out;
    const std::string token = request_cookie(ctx, kIdentityCookie);
    if (token.empty()) return out;
    try {
        if (auto guest = customer_for_session(store, token)) {
            // The addresses are read first because the move on the next line takes the guest's id
            // away.
            out["addresses"] = list_addresses(store, (*guest)["id"].get<std::string>());
            out["customer"] = std::move(*guest);
        }
    } catch (const std::exception&) {
        // The menu stays browsable whatever the identity store does; only the account part
        // of the page is marked unavailable.
        out["customer"] = nullptr;
        // The failure may come after the guest was found, so the answer is put back to its
        // signed-out shape.
        out["addresses"] = json::array();
        out["available"] = false;
        if (identity_failed) *identity_failed = true;
    }
    return out;
}

json require_guest_account(const app::Ctx& ctx, const std::string& slug) {
    const Store store = store_of(ctx);
    if (!store.accounts_enabled()) refuse_code(404, "guest_accounts_disabled");
    std::optional<json> guest;
    try {
        // A missing cookie reaches the lookup as an empty token here, where guest_account_context
        // returns before asking.
        guest = customer_for_session(store, request_cookie(ctx, kIdentityCookie));
    } catch (const HttpError&) {
        // This handler stands first so that a refusal raised inside the lookup keeps its own
        // status instead of becoming a 503.
        throw;
    } catch (const std::exception&) {
        refuse_code(503, "guest_identity_unavailable");
    }
    if (!guest)
        throw HttpError::json(
            401,
            json{{"code", "guest_sign_in_required"}, {"profile_url", profile_url(slug)}}.dump());
    return std::move(*guest);
}

std::optional<json> guest_commerce_account(const app::Ctx& ctx, const std::string& slug) {
    const Store store = store_of(ctx);
    if (!store.accounts_enabled()) return std::nullopt;
    // Decided outside the try block, so the 401 or 503 of a required account reaches the caller
    // instead of being swallowed as signed out.
    if (store.accounts_required()) return require_guest_account(ctx, slug);
    try {
        return customer_for_session(store, request_cookie(ctx, kIdentityCookie));
    } catch (const std::exception&) {
        return std::nullopt;  // an optional account: the order goes without one
    }
}

}  // namespace qm::guest_identity
