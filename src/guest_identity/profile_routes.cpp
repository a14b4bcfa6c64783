// Per storefront: the three sign-in forms, the profile page and its changes, the photo and
// sign-out. The profile page and the photo bind the tenant of the slug and keep the
// storefront's publication gate; the sign-in forms check them first too. Every change of
// the profile first passes the form guard (accounts on, a live session, the form token of
// that session for this slug), then both of its rate limits.
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "guest_identity/account.h"
#include "guest_identity/profile.h"
#include "guest_identity/profile_view.h"
#include "guest_identity/routes.h"
#include "guest_identity/signin.h"
#include "http/cookies.h"
#include "storage/connection.h"
#include "storefront/guest.h"
#include "storefront/settings.h"
#include "util/errors.h"
#include "util/images.h"
#include "util/strict.h"
#include "util/text.h"

namespace qm::guest_identity {

using nlohmann::json;

namespace {

// Limits the file as uploaded. The converted photo has its own, smaller limit in set_avatar,
// kMaxAvatarBytes.
constexpr size_t kMaxAvatarUpload = 5242880;  // 5 MiB

// A budget per hour for one kind of change. The action becomes part of the counter's key, so
// handlers that use the same Limit draw on the same count: upload and removal share kAvatar,
// adding and deleting an address share kAddress.
struct Limit {
    const char* action;
    int per_guest;
};
constexpr Limit kDetails{"details", 30};
constexpr Limit kAvatar{"avatar", 12};
constexpr Limit kAddress{"address", 30};

// Maps an IdentityError code to the HTTP status of the page that reports it. A code not listed
// here becomes 400, so a new one that needs another status has to be added. resend also uses the
// 429 group to decide whether to keep the challenge.
int status_of(const std::string& code) {
    if (code == "otp_too_soon" || code == "otp_rate_limited" || code == "mutation_rate_limited")
        return 429;
    if (code == "sms_unavailable" || code == "guest_identity_unavailable") return 503;
    if (code == "address_limit_reached") return 409;
    if (code == "avatar_too_large") return 413;
    return 400;
}

// The handlers behind the routes registered at the end. One object serves them all, and they are
// const and keep nothing between requests. Successful form posts end in a redirect, so that
// reloading the result does not post again; most refusals render the profile page with an error
// code through refuse_page, while failed guards and missing things answer with an HTTP error.
class ProfileRoutes {
  public:
    explicit ProfileRoutes(const app::App& app) : langs_(storefront::guest_languages(app.tr())) {}

    // The one source of the guest's language: it picks the language of the page, goes along with
    // the requests for a code and the sign-in, and is what save_profile stores.
    std::string lang_of(const app::Ctx& ctx) const {
        return storefront::guest_request_lang(
            langs_, request_cookie(ctx, storefront::kGuestLangCookie), ctx.lang);
    }

    // The tenant and the publication gate, on a binding of the route's own.
    void gate(app::Ctx& ctx, const std::string& slug) const {
        // The binding is declared first so that it outlives the tenant connection that uses it;
        // locals are destroyed in reverse order.
        storage::Binding binding;
        storage::PublicTenantDb tenant(ctx.app.config().layout(), binding, slug);
        const json settings = storefront::guest_settings(tenant.db());
        // A missing "enabled" setting counts as off.
        if (!settings.value("enabled", false))
            throw HttpError(404, "Quillmar Guest is not enabled");
    }

    // Takes the request by value and fills in what every page needs, so callers set only what is
    // special to their case.
    void page(app::Ctx& ctx, ProfileRequest r) const {
        r.slug = ctx.path_str("slug");
        r.lang = lang_of(ctx);
        // True only when the cookie itself names a known language. r.lang cannot tell this, as it
        // is also set when there is no such cookie.
        r.language_chosen = storefront::is_guest_language(
            langs_,
            util::to_lower_ascii(util::trim(request_cookie(ctx, storefront::kGuestLangCookie))));
        render_profile(ctx, langs_, r);
    }

    // Also where the redirects of the other handlers arrive: code_sent adds the challenge and
    // return_to, the profile changes add saved.
    void show(app::Ctx& ctx) const {
        ProfileRequest r;
        r.challenge_id = ctx.query.get_or("challenge", "");
        r.return_to = ctx.query.get_or("return_to", "");
        r.saved = ctx.query.get_or("saved", "");
        page(ctx, r);
    }

    // Renders the page in the same response instead of redirecting, so the status and Retry-After
    // reach the client. The header is left out when there is no wait to announce.
    void refuse_page(app::Ctx& ctx, const std::string& code, int retry_after = 0,
                     const std::string& challenge = "", const std::string& return_to = "") const {
        ProfileRequest r;
        r.error_code = code;
        r.status = status_of(code);
        r.challenge_id = challenge;
        r.return_to = return_to;
        if (retry_after > 0) ctx.res.set_header("Retry-After", std::to_string(retry_after));
        page(ctx, r);
    }

    // An empty value with a max_age of 0 removes a cookie, but browsers do that only when name and
    // path equal those it was set with. Calls that set and clear the same cookie therefore have to
    // agree on the path.
    void set_cookie(app::Ctx& ctx, const char* name, const std::string& value, long max_age,
                    const std::string& path, const char* same_site) const {
        http::CookieOptions o;
        o.max_age = max_age;
        o.path = path;
        o.secure = ctx.app.config().cloud;
        o.same_site = same_site;
        ctx.res.set_header("Set-Cookie", http::set_cookie_header(name, value, o));
    }

    // After a code was sent: the profile page shows the challenge, the browser keeps its
    // token in a cookie of this storefront only.
    void code_sent(app::Ctx& ctx, const std::string& slug, const OtpStart& started,
                   const std::string& return_to) const {
        set_cookie(ctx, kOtpBrowserCookie, started.browser_token, kOtpTtlSeconds,
                   storefront::storefront_root(slug), "Strict");
        std::string to = profile_url(slug) + "?challenge=" + started.challenge_id;
        // A blank return_to is left out. Otherwise the path is first passed through
        // safe_return_path against this storefront's root, then encoded, because an "&" within it
        // would end the parameter early and cut off the rest.
        if (!util::trim(return_to).empty())
            to += "&return_to=" + util::url_encode(storefront::safe_return_path(
                                      return_to, storefront::storefront_root(slug)));
        ctx.redirect(to);
    }

    void start(app::Ctx& ctx) const {
        const std::string slug = ctx.path_str("slug");
        // Comes before the throttle, so a request for a storefront that is not enabled gets its
        // 404 without using up the address's attempts.
        gate(ctx, slug);
        const std::string return_to = ctx.optional("return_to");
        // Ten an hour for each client address. resend uses the same key, so first codes and
        // repeated ones are counted together: four starts leave six resends.
        if (!ctx.app.throttle("guest-auth-start:" + ctx.client_ip(), 10, 3600))
            return refuse_page(ctx, "otp_rate_limited", 3600, "", return_to);
        try {
            code_sent(ctx, slug, request_otp(store_of(ctx), ctx.optional("phone"), lang_of(ctx)),
                      return_to);
        } catch (const IdentityError& e) {
            refuse_page(ctx, e.code(), e.retry_after(), "", return_to);
        }
    }

    void resend(app::Ctx& ctx) const {
        const std::string slug = ctx.path_str("slug");
        gate(ctx, slug);
        const std::string return_to = ctx.optional("return_to");
        const std::string challenge = ctx.optional("challenge_id");
        if (!ctx.app.throttle("guest-auth-start:" + ctx.client_ip(), 10, 3600))
            return refuse_page(ctx, "otp_rate_limited", 3600, challenge, return_to);
        try {
            code_sent(ctx, slug,
                      resend_otp(store_of(ctx), challenge, lang_of(ctx),
                                 request_cookie(ctx, kOtpBrowserCookie)),
                      return_to);
        } catch (const IdentityError& e) {
            // After a 429 the challenge stays on the page, so the guest can wait and try again
            // with it. Any other refusal, such as sms_unavailable with its 503, drops it from the
            // page.
            const bool keep = status_of(e.code()) == 429;
            refuse_page(ctx, e.code(), e.retry_after(), keep ? challenge : "", return_to);
        }
    }

    void verify(app::Ctx& ctx) const {
        const std::string slug = ctx.path_str("slug");
        gate(ctx, slug);
        const std::string return_to = ctx.optional("return_to");
        const std::string challenge = ctx.optional("challenge_id");
        // Has a key of its own and a higher limit, so that entering codes does not use up the
        // attempts for sending them.
        if (!ctx.app.throttle("guest-auth-verify:" + ctx.client_ip(), 30, 3600))
            return refuse_page(ctx, "otp_rate_limited", 3600, challenge, return_to);
        SignedIn in;
        try {
            in = verify_otp(store_of(ctx), challenge, ctx.optional("code"), lang_of(ctx),
                            request_cookie(ctx, kOtpBrowserCookie));
        } catch (const IdentityError& e) {
            // Built by hand because the status is 400 for every code here, while refuse_page would
            // take it from status_of. The challenge is kept so that the page still knows which one
            // the guest was answering.
            ProfileRequest r;
            r.error_code = e.code();
            r.status = 400;
            r.challenge_id = challenge;
            r.return_to = return_to;
            return page(ctx, r);
        }
        // The path "/g" covers the routes of every storefront, so one sign-in serves them all. Lax
        // still lets the cookie go along when the guest follows a link from another site.
        set_cookie(ctx, kIdentityCookie, in.session_token, kIdentityCookieMaxAge, "/g", "Lax");
        // The one-time cookie has done its work. Name and path match those in code_sent, or the
        // browser would keep it.
        set_cookie(ctx, kOtpBrowserCookie, "", 0, storefront::storefront_root(slug), "Strict");
        ctx.redirect(sign_in_return(slug, return_to));
    }

    // The form guard of every profile change: the guest of the session.
    json guard(app::Ctx& ctx, const std::string& slug) const {
        const Store store = store_of(ctx);
        // The account comes before the token because the token is tied to the session: without one
        // there is nothing to compare it with. logout calls the guard for its checks alone and
        // ignores the guest it returns.
        json guest = require_guest_account(ctx, slug);
        if (!csrf_valid(store, request_cookie(ctx, kIdentityCookie), slug, ctx.optional("csrf")))
            refuse_code(403, "invalid_guest_csrf");
        return guest;
    }

    // Both counters are charged on every attempt; either one over its limit refuses.
    bool within(app::Ctx& ctx, const Limit& l, const json& guest) const {
        const std::string base = std::string("guest-profile:") + l.action;
        // The two results are stored before they are combined. Writing the calls into one &&
        // expression would skip the address counter whenever the guest's own was over its limit.
        // For kAvatar the limits are 12 an hour for the guest and 120 for the client address,
        // which several guests may share.
        const bool mine = ctx.app.throttle(base + ":customer:" + guest["id"].get<std::string>(),
                                           l.per_guest, 3600);
        const bool here = ctx.app.throttle(base + ":ip:" + ctx.client_ip(), l.per_guest * 10, 3600);
        return mine && here;
    }

    void save_profile(app::Ctx& ctx) const {
        const std::string slug = ctx.path_str("slug");
        const json guest = guard(ctx, slug);
        if (!within(ctx, kDetails, guest)) return refuse_page(ctx, "mutation_rate_limited", 3600);
        try {
            // update_customer overwrites every column it names. The form has no field for
            // marketing consent, so the guest's present value is handed back to keep it as it was.
            update_customer(store_of(ctx), guest["id"].get<std::string>(),
                            ctx.optional("display_name"), ctx.optional("email"),
                            ctx.optional("birthday"), lang_of(ctx),
                            guest.value("marketing_consent", 0));
        } catch (const IdentityError& e) {
            return refuse_page(ctx, e.code());
        }
        ctx.redirect(profile_url(slug) + "?saved=profile");
    }

    void upload_avatar(app::Ctx& ctx) const {
        const std::string slug = ctx.path_str("slug");
        const json guest = guard(ctx, slug);
        if (!within(ctx, kAvatar, guest)) return refuse_page(ctx, "mutation_rate_limited", 3600);
        const http::UploadedFile* f = ctx.form.file("image");
        if (!f) return refuse_page(ctx, "invalid_avatar");
        // Checked before the conversion, so an oversized file costs no image work.
        if (f->content.size() > kMaxAvatarUpload) return refuse_page(ctx, "avatar_too_large");
        const auto prepared = util::guest_avatar(f->content);
        // The conversion yields either a photo or something else, and anything else means the file
        // could not be used. The pointer looks into prepared, which has to stay alive until
        // set_avatar has returned.
        const auto* a = std::get_if<util::Avatar>(&prepared);
        if (!a) return refuse_page(ctx, "invalid_avatar");
        try {
            set_avatar(store_of(ctx), guest["id"].get<std::string>(), a->webp, a->etag);
        } catch (const IdentityError&) {
            return refuse_page(ctx, "invalid_avatar");
        }
        ctx.redirect(profile_url(slug) + "?saved=avatar");
    }

    // A guest without a photo gets the same redirect, since delete_avatar throws only when the
    // account is missing.
    void remove_avatar(app::Ctx& ctx) const {
        const std::string slug = ctx.path_str("slug");
        const json guest = guard(ctx, slug);
        if (!within(ctx, kAvatar, guest)) return refuse_page(ctx, "mutation_rate_limited", 3600);
        delete_avatar(store_of(ctx), guest["id"].get<std::string>());
        ctx.redirect(profile_url(slug) + "?saved=avatar");
    }

    void show_avatar(app::Ctx& ctx) const {
        const std::string slug = ctx.path_str("slug");
        gate(ctx, slug);
        // The id comes from the session and never from the request, so guests can fetch only their
        // own photo.
        const json guest = require_guest_account(ctx, slug);
        const auto a = avatar(store_of(ctx), guest["id"].get<std::string>());
        if (!a) throw HttpError(404, "avatar not found");
        // HTTP wants an entity tag in quotes; the stored one is bare hex. The quoted form is also
        // what the browser sends back, so the comparison below uses it.
        const std::string etag = "\"" + a->etag + "\"";
        ctx.res.set_header("ETag", etag);
        // The browser may keep the photo but has to ask again before each use, and shared caches
        // may not store it. A replaced photo with a new tag therefore shows at once, while an
        // unchanged one costs only a 304.
        ctx.res.set_header("Cache-Control", "private, no-cache");
        ctx.res.set_header("X-Content-Type-Options", "nosniff");
        // Only the exact tag gives a 304; any other value gets the whole photo. The headers are
        // set above so that both answers carry them.
        if (ctx.req.get_header_value("If-None-Match") == etag) {
            ctx.res.status = 304;
            return;
        }
        ctx.res.status = 200;
        ctx.res.set_content(a->webp, "image/webp");
    }

    void add_address_route(app::Ctx& ctx) const {
        const std::string slug = ctx.path_str("slug");
        const json guest = guard(ctx, slug);
        if (!within(ctx, kAddress, guest)) return refuse_page(ctx, "mutation_rate_limited", 3600);
        // Tells an empty field from an unreadable one: both return nothing, but only the second
        // sets bad. Without the flag, "abc" for both coordinates would save the address without a
        // position and without an error.
        auto coordinate = [&](const char* name, bool& bad) -> std::optional<double> {
            const std::string raw = util::trim(ctx.optional(name));
            if (raw.empty()) return std::nullopt;
            const auto v = util::parse_number(raw);
            if (!v) bad = true;
            return v;
        };
        // Shared by both calls and never set back to false, so a good longitude cannot hide a bad
        // latitude. Ranges, and one coordinate without the other, are left to add_address.
        bool bad = false;
        const auto lat = coordinate("latitude", bad);
        const auto lng = coordinate("longitude", bad);
        if (bad) return refuse_page(ctx, "invalid_address");
        // Browsers send "on" for a ticked checkbox without a value and nothing at all for an
        // unticked one.
        const std::string flag = util::to_lower_ascii(util::trim(ctx.optional("is_default")));
        try {
            add_address(store_of(ctx), guest["id"].get<std::string>(), ctx.optional("label"),
                        ctx.optional("address"), lat, lng,
                        flag == "1" || flag == "on" || flag == "true");
        } catch (const IdentityError& e) {
            return refuse_page(ctx, e.code());
        }
        ctx.redirect(profile_url(slug) + "?saved=address");
    }

    void delete_address_route(app::Ctx& ctx) const {
        const std::string slug = ctx.path_str("slug");
        const json guest = guard(ctx, slug);
        if (!within(ctx, kAddress, guest)) return refuse_page(ctx, "mutation_rate_limited", 3600);
        try {
            // Another guest's address gives the same 404 as an unknown id, because delete_address
            // looks for both ids together.
            delete_address(store_of(ctx), guest["id"].get<std::string>(),
                           ctx.path_int("address_id"));
        } catch (const IdentityError&) {
            throw HttpError(404, "address not found");
        }
        ctx.redirect(profile_url(slug) + "?saved=address");
    }

    void logout(app::Ctx& ctx) const {
        const std::string slug = ctx.path_str("slug");
        guard(ctx, slug);
        // The session is ended in the store as well as in the browser; clearing the cookie alone
        // would leave a copy of its token usable.
        revoke_session(store_of(ctx), request_cookie(ctx, kIdentityCookie));
        // Uses the name and path that verify set, so the browser drops the cookie.
        set_cookie(ctx, kIdentityCookie, "", 0, "/g", "Lax");
        ctx.redirect(storefront::storefront_root(slug));
    }

  private:
    // Filled once in the constructor and only read afterwards, so requests running side by side
    // can share it without a lock.
    std::vector<app::Language> langs_;
};

}  // namespace

void register_profile_routes(app::App& app) {
    using http::FieldSpec;
    // Each handler below holds its own copy of this pointer, so the object lives as long as the
    // routes do, past the end of this function.
    auto r = std::make_shared<ProfileRoutes>(app);
    const std::string tag = "guest-accounts";
    // Turns a member function into a handler. Both captures are by value, since the handler runs
    // long after these locals are gone.
    auto bind = [r](void (ProfileRoutes::*fn)(app::Ctx&) const) {
        return [r, fn](app::Ctx& ctx) { ((*r).*fn)(ctx); };
    };
    const FieldSpec csrf{"csrf", "string", false, "", "the form token of the session"};
    const FieldSpec ret{"return_to", "string", false, "", "where to go after signing in"};
    app.route({"GET",
               "/g/{slug}/profile",
               "The guest's profile, or the phone sign-in page",
               tag,
               {},
               {},
               {FieldSpec{"challenge"}, FieldSpec{"return_to"}, FieldSpec{"saved"}},
               true},
              bind(&ProfileRoutes::show));
    app.route({"POST",
               "/g/{slug}/auth/start",
               "Send a sign-in code to a phone",
               tag,
               {FieldSpec{"phone", "string", false, "", "the mobile number"}, ret}},
              bind(&ProfileRoutes::start));
    app.route({"POST",
               "/g/{slug}/auth/resend",
               "Send a new sign-in code",
               tag,
               {FieldSpec{"challenge_id"}, ret}},
              bind(&ProfileRoutes::resend));
    app.route({"POST",
               "/g/{slug}/auth/verify",
               "Sign in with the code",
               tag,
               {FieldSpec{"challenge_id"}, FieldSpec{"code"}, ret}},
              bind(&ProfileRoutes::verify));
    app.route({"POST", "/g/{slug}/auth/logout", "Sign out", tag, {csrf}},
              bind(&ProfileRoutes::logout));
    // The language is not among the fields: save_profile takes it from lang_of.
    app.route({"POST",
               "/g/{slug}/profile",
               "Save the guest's details",
               tag,
               {FieldSpec{"display_name"}, FieldSpec{"email"}, FieldSpec{"birthday"}, csrf}},
              bind(&ProfileRoutes::save_profile));
    app.route({"GET", "/g/{slug}/profile/avatar", "The signed-in guest's own photo", tag},
              bind(&ProfileRoutes::show_avatar));
    // The field name has to stay "image", the name under which upload_avatar looks for the file.
    app.route({"POST",
               "/g/{slug}/profile/avatar",
               "Upload the guest's photo",
               tag,
               {FieldSpec{"image", "file"}, csrf}},
              bind(&ProfileRoutes::upload_avatar));
    // Deletion has a POST route of its own because plain HTML forms can send only GET and POST.
    app.route({"POST", "/g/{slug}/profile/avatar/delete", "Remove the guest's photo", tag, {csrf}},
              bind(&ProfileRoutes::remove_avatar));
    app.route({"POST",
               "/g/{slug}/profile/addresses",
               "Save a delivery address",
               tag,
               {FieldSpec{"label"}, FieldSpec{"address"}, FieldSpec{"latitude"},
                FieldSpec{"longitude"}, FieldSpec{"is_default"}, csrf}},
              bind(&ProfileRoutes::add_address_route));
    // The name address_id has to match the one delete_address_route passes to path_int.
    app.route({"POST",
               "/g/{slug}/profile/addresses/{address_id:int}/delete",
               "Delete a saved address",
               tag,
               {csrf}},
              bind(&ProfileRoutes::delete_address_route));
}

}  // namespace qm::guest_identity
