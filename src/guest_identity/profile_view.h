// The profile page of one storefront (`guest_profile.html`): signed out, the phone
// sign-in with any pending code challenge; signed in, the guest's account and this
// company's orders and reservations of that guest. The page is answered even when the
// identity store fails (503 with the "unavailable" state), never as an error page.
//
// Thread-safety: plain functions over the request.
#pragma once

#include <string>
#include <vector>

#include "app/context.h"
#include "app/i18n.h"

namespace qm::guest_identity {

struct ProfileRequest {
    std::string slug, lang;
    bool language_chosen = false;
    std::string challenge_id, return_to, saved, error_code;
    int status = 200;
};

// Where the browser goes after signing in: the profile when `return_to` is blank, else
// the storefront's own return path.
std::string sign_in_return(const std::string& slug, const std::string& return_to);

// Binds the tenant of the slug (404 for none, or while the storefront is unpublished) and
// renders the page.
void render_profile(app::Ctx& ctx, const std::vector<app::Language>& langs,
                    const ProfileRequest& r);

}  // namespace qm::guest_identity
