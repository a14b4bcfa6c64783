// The module's registration: its routes, its answers to the storefront's account hooks, and
// the start-up warning about a development code.
#include "guest_identity/routes.h"

#include <iostream>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "guest_identity/account.h"
#include "guest_identity/module.h"
#include "storefront/guest_accounts.h"

namespace qm::guest_identity {

namespace {

// Prints at most one warning, and none when the setting is empty. Cloud mode is tested first,
// since the code has no effect there. Otherwise a temporary Store decides: if it returns an empty
// development code although the setting is filled, the setting was rejected.
void warn_about_development_code(const app::Config& config) {
    if (config.guest_otp_test_code.empty()) return;
    if (config.cloud)
        std::cerr << "quillmar: QUILLMAR_GUEST_OTP_TEST_CODE is set and ignored in cloud mode; "
                     "sign-in codes are random and sent through the SMS gateway\n";
    else if (!Store(settings_of(config)).development_otp_code().empty())
        std::cerr << "quillmar: QUILLMAR_GUEST_OTP_TEST_CODE is set: every guest sign-in code is "
                     "that fixed development code (desktop mode only)\n";
    else
        std::cerr << "quillmar: QUILLMAR_GUEST_OTP_TEST_CODE is not six digits and is ignored\n";
}

}  // namespace

app::Module module() {
    app::Module m;
    m.name = "guest_identity";
    // Runs when the application registers its routes, not when module() is called, so the warning
    // and the hooks need a configured App.
    m.routes = [](app::App& app) {
        warn_about_development_code(app.config());
        // Stateless: each answer reads the deployment's settings from the request's App.
        storefront::install_guest_account_hooks(
            {[](app::Ctx& ctx, const std::string& slug) {
                 return guest_account_context(ctx, slug);
             },
             [](app::Ctx& ctx, const std::string& slug) -> std::optional<storefront::GuestAccount> {
                 const auto guest = guest_commerce_account(ctx, slug);
                 // No value means there is no guest account to use for this request, which the
                 // storefront must handle.
                 if (!guest) return std::nullopt;
                 // get throws on null, so guest_commerce_account has to supply these three fields
                 // as strings.
                 return storefront::GuestAccount{(*guest)["id"].get<std::string>(),
                                                 (*guest)["display_name"].get<std::string>(),
                                                 (*guest)["phone_e164"].get<std::string>()};
             }});
        register_gateway_routes(app);
        register_profile_routes(app);
    };
    return m;
}

}  // namespace qm::guest_identity
