/*
 * Gathers what the guest's profile page shows and renders it from two sources: the identity store
 * for the account and any pending code challenge, and the tenant's own database for settings,
 * orders and reservations. The account is loaded first, because both history queries filter on the
 * guest id it yields. An identity lookup that throws here only sets a flag and the page is still
 * rendered, while a disabled storefront leaves early with a 404. The results end up in one json
 * object handed to the template.
 */
#include "guest_identity/profile_view.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "guest_identity/account.h"
#include "guest_identity/profile.h"
#include "guest_identity/signin.h"
#include "storage/connection.h"
#include "storefront/guest.h"
#include "storefront/guest_view.h"
#include "storefront/settings.h"
#include "util/money.h"
#include "util/text.h"

namespace qm::guest_identity {

using nlohmann::json;

namespace {

// Pads the id to at least five digits: prefix G with id 42 gives G-00042, while 1234567 stays
// whole as G-1234567.
std::string ref_of(const char* prefix, int64_t id) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s-%05lld", prefix, static_cast<long long>(id));
    return buf;
}

// Both histories ask this first, because SQLite refuses to prepare a SELECT on a missing table.
// Without the table the list is empty and the page still renders.
bool has_table(storage::Db& c, const char* name) {
    return c.scalar_i64("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", name)
        .has_value();
}

// This company's dealings with the guest, by the guest's opaque id only: another company's
// orders of the same guest are in another file and never read here.
json order_history(storage::Db& c, const std::string& guest_id, const app::Translations& tr,
                   const std::string& lang, const std::string& currency) {
    json out = json::array();
    if (!has_table(c, "guest_order")) return out;
    // The check is left-joined so that an order without one still appears, with a null check
    // status and a total of 0. COALESCE does the same for a check whose lines are all voided,
    // where SUM is null.
    auto s = c.prepare(
        "SELECT g.id, g.status, g.resolution_code, g.fulfillment_stage, "
        "COALESCE(g.service_mode, g.fulfillment_type), g.submitted_at, k.status, "
        "COALESCE((SELECT SUM(l.qty * l.computed_unit_price_tmt) FROM check_line l "
        "WHERE l.check_id = g.check_id AND l.voided = 0), 0) "
        "FROM guest_order g LEFT JOIN menu_check k ON k.id = g.check_id "
        "WHERE g.guest_customer_id = ? AND g.order_channel = 'guest' ORDER BY g.id DESC LIMIT 20");
    s.bind(1, guest_id);
    while (s.step()) {
        const std::string check = s.is_null(6) ? "" : s.text(6);
        // Takes the most final fact known: the resolution code, then a closed or voided check,
        // then the fulfillment stage, and the order's own status last. With no resolution code, a
        // closed check and stage "ready", the guest sees "completed". Each possible result needs
        // its own guest.status_ text in the translations.
        std::string status;
        if (!s.is_null(2))
            status = s.text(2);
        else if (check == "closed")
            status = "completed";
        else if (check == "voided")
            status = "cancelled";
        else if (!s.is_null(3))
            status = s.text(3);
        else
            status = s.text(1);
        const double total = s.f64(7);
        out.push_back({{"id", s.i64(0)},
                       {"status", s.text(1)},
                       {"resolution_code", s.is_null(2) ? json(nullptr) : json(s.text(2))},
                       {"fulfillment_stage", s.is_null(3) ? json(nullptr) : json(s.text(3))},
                       {"service_mode", s.is_null(4) ? json(nullptr) : json(s.text(4))},
                       {"submitted_at", s.text(5)},
                       {"check_status", check},
                       {"total_tmt", total},
                       {"total_text", util::fmt_money(total) + " " + currency},
                       {"order_ref", ref_of("G", s.i64(0))},
                       {"public_status", status},
                       {"status_text", tr.t("guest.status_" + status, lang)}});
    }
    return out;
}

json reservation_history(storage::Db& c, const std::string& guest_id, const app::Translations& tr,
                         const std::string& lang) {
    json out = json::array();
    if (!has_table(c, "guest_reservation")) return out;
    auto s = c.prepare(
        "SELECT id, status, resolution_code, party_size, requested_for, submitted_at "
        "FROM guest_reservation WHERE guest_customer_id = ? ORDER BY id DESC LIMIT 20");
    s.bind(1, guest_id);
    while (s.step()) {
        // A resolution code outranks the plain status. The texts come from their own
        // guest.res_status_ keys, apart from those of orders.
        const std::string status = s.is_null(2) ? s.text(1) : s.text(2);
        out.push_back({{"id", s.i64(0)},
                       {"status", s.text(1)},
                       {"resolution_code", s.is_null(2) ? json(nullptr) : json(s.text(2))},
                       {"party_size", s.i64(3)},
                       {"requested_for", s.text(4)},
                       {"submitted_at", s.text(5)},
                       {"reservation_ref", ref_of("R", s.i64(0))},
                       {"public_status", status},
                       {"status_text", tr.t("guest.res_status_" + status, lang)}});
    }
    return out;
}

}  // namespace

std::string sign_in_return(const std::string& slug, const std::string& return_to) {
    if (util::trim(return_to).empty()) return profile_url(slug);
    return storefront::safe_return_path(return_to, storefront::storefront_root(slug));
}

void render_profile(app::Ctx& ctx, const std::vector<app::Language>& langs,
                    const ProfileRequest& r) {
    const auto& tr = ctx.app.tr();
    const Store store = store_of(ctx);
    bool failed = false;
    json account = guest_account_context(ctx, r.slug, &failed);
    const bool signed_in = account["customer"].is_object();
    const std::string guest_id = signed_in ? account["customer"]["id"].get<std::string>() : "";

    storefront::GuestPageContext p;
    p.surface = storefront::GuestSurface::storefront;
    p.slug = r.slug;
    p.root = storefront::storefront_root(r.slug);
    p.lang = r.lang;
    p.language_chosen = r.language_chosen;
    p.return_to = profile_url(r.slug);
    p.static_version = ctx.app.cached_static_version();
    json d = storefront::guest_language_context(langs, p);

    json settings, orders = json::array(), reservations = json::array();
    {
        // The tenant database is needed only inside this block. What is kept is copied into json,
        // so the binding is gone before the template is rendered.
        storage::Binding binding;
        storage::PublicTenantDb tenant(ctx.app.config().layout(), binding, r.slug);
        settings = storefront::guest_settings(tenant.db());
        // A missing flag counts as disabled. The check comes before the history queries and before
        // anything is put in the response.
        if (!settings.value("enabled", false))
            throw HttpError(404, "Quillmar Guest is not enabled");
        if (signed_in) {
            const std::string currency = settings.value("currency", "TMT");
            orders = order_history(tenant.db(), guest_id, tr, r.lang, currency);
            reservations = reservation_history(tenant.db(), guest_id, tr, r.lang);
        }
    }
    const std::string etag = settings.value("logo_etag", "");
    // The etag in the query changes the address whenever the logo changes, so a browser does not
    // reuse the old picture.
    d["logo_url"] = etag.empty() ? json(false) : json(p.root + "/logo?v=" + etag);

    json challenge = nullptr;
    if (store.accounts_enabled()) {
        try {
            // Only a signed-out visitor has a use for a pending code. A challenge that is unknown,
            // finished or expired leaves null and is no failure; an exception is.
            if (!signed_in && !r.challenge_id.empty())
                if (auto c = challenge_summary(store, r.challenge_id)) challenge = *c;
        } catch (const std::exception&) {
            failed = true;
        }
    }
    std::string error = r.error_code;
    int status = r.status;
    // An error passed in by the caller keeps its own code and status. With error_code
    // "otp_invalid" and status 400 both stay, while an empty code with status 200 turns into the
    // unavailable error and 503.
    if (failed && error.empty()) {
        error = "guest_identity_unavailable";
        status = 503;
    }
    const std::string token = request_cookie(ctx, kIdentityCookie);
    std::string csrf;
    if (signed_in) {
        try {
            // The slug is the token's scope, so a handler has to check the form with the same
            // slug; a token made for one storefront does not match at another.
            csrf = csrf_token(store, token, r.slug);
        } catch (const std::exception&) {
            failed = true;
        }
    }

    // Indexing a non-const json object adds null for a missing key, and looping over null runs
    // zero times, so an account without addresses gives an empty list.
    const json& addresses = account["addresses"];
    json address_rows = json::array();
    for (const auto& a : addresses) {
        json row = a;
        row["delete_action"] = profile_url(r.slug) + "/addresses/" +
                               std::to_string(a["id"].get<int64_t>()) + "/delete";
        address_rows.push_back(std::move(row));
    }
    const json customer = account["customer"];
    d["slug"] = r.slug;
    d["public_menu_root"] = p.root;
    d["static_version"] = p.static_version;
    d["shop"] = settings;
    d["show_languages"] = langs.size() > 1;
    d["home_url"] = p.root + "/";
    d["about_url"] = p.root + "/about";
    d["page_title"] = settings.value("shop_name", "") + " · " + tr.t("identity.profile", r.lang);
    d["account"] = account;
    d["guest_account"] = account;  // the top bar links the profile as on every guest page
    d["signed_in"] = signed_in;
    d["customer"] = customer;
    // signed_in has to be tested first: customer is const, and a const json cannot be indexed when
    // it is null. A guest without a picture is expected to have a null etag, not a missing key.
    d["has_avatar"] = signed_in && customer["avatar_etag"].is_string();
    d["avatar_url"] =
        signed_in && customer["avatar_etag"].is_string()
            ? json(profile_url(r.slug) + "/avatar?v=" + customer["avatar_etag"].get<std::string>())
            : json(false);
    d["addresses"] = address_rows;
    d["has_addresses"] = !address_rows.empty();
    d["address_limit_reached"] = address_rows.size() >= size_t(kMaxSavedAddresses);
    d["orders"] = orders;
    d["reservations"] = reservations;
    d["has_activity"] = !orders.empty() || !reservations.empty();
    d["challenge"] = challenge;
    d["return_to"] = sign_in_return(r.slug, r.return_to);
    d["error_code"] = error.empty() ? json(nullptr) : json(error);
    d["error_text"] = error.empty() ? json(false) : json(tr.t("identity.error_" + error, r.lang));
    d["identity_failed"] = failed;
    d["saved"] = r.saved.empty() ? json(false) : json(r.saved);
    d["guest_csrf"] = csrf;
    d["otp_test_code"] = store.development_otp_code();
    d["sign_in_open"] = store.accounts_enabled() && store.gateway_configured() && !failed;
    const std::string base = p.root;
    d["start_action"] = base + "/auth/start";
    d["resend_action"] = base + "/auth/resend";
    d["verify_action"] = base + "/auth/verify";
    d["logout_action"] = base + "/auth/logout";
    d["profile_action"] = profile_url(r.slug);
    d["avatar_action"] = profile_url(r.slug) + "/avatar";
    d["avatar_delete_action"] = profile_url(r.slug) + "/avatar/delete";
    d["addresses_action"] = profile_url(r.slug) + "/addresses";

    app::RenderHelpers h;
    const std::string lang = r.lang;
    h.t = [&tr, lang](const std::string& key, const std::map<std::string, std::string>& args) {
        return args.empty() ? tr.t(key, lang) : tr.t(key, lang, args);
    };
    ctx.res.status = status;
    // The page carries personal details and a form token tied to the session, so no cache may keep
    // it.
    ctx.res.set_header("Cache-Control", "no-store");
    ctx.res.set_header("Referrer-Policy", "same-origin");
    ctx.res.set_content(ctx.app.templates().render("guest_profile.html", d, h),
                        "text/html; charset=utf-8");
}

}  // namespace qm::guest_identity
