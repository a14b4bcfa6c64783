/*
 * Gathers what a guest page needs from its request and renders it. A handler builds a PublicStore
 * first, which opens the shop named in the path and loads its settings. The page context is then
 * worked out from that store, the request and a language cookie, and its language is what the
 * handler passes on to rendering.
 */
#include "storefront/public_store.h"

#include "app/app.h"
#include "http/cookies.h"
#include "storefront/guest_accounts.h"
#include "storefront/settings.h"
#include "util/errors.h"
#include "util/text.h"

namespace qm::storefront {

// tenant_ is built from slug and binding_, and members are initialised in the order the class
// declares them, so both must stay declared before it. A missing "enabled" setting counts as
// unpublished.
PublicStore::PublicStore(app::Ctx& ctx, bool gate)
    : slug(ctx.path_str("slug")), tenant_(ctx.app.config().layout(), binding_, slug) {
    settings = guest_settings(db());
    if (gate && !settings.value("enabled", false)) throw HttpError(404, kGuestNotEnabled);
}

std::optional<GuestAccount> storefront_guest_account(app::Ctx& ctx, storage::Db&) {
    return guest_commerce_account(ctx, ctx.path_str("slug"));
}

std::string request_cookie(const app::Ctx& ctx, const char* name) {
    const auto all = http::parse_cookies(ctx.req.get_header_value("Cookie"));
    const auto it = all.find(name);
    return it == all.end() ? std::string() : it->second;
}

GuestPageContext guest_page_context(const app::Ctx& ctx, const std::vector<app::Language>& langs,
                                    const PublicStore& store, GuestSurface surface,
                                    const char* lang_cookie, const std::string& root) {
    GuestPageContext p;
    p.surface = surface;
    p.slug = store.slug;
    p.root = root;
    // Trimmed and lower-cased before matching, so " EN " is looked up as "en". An unknown value
    // leaves language_chosen false.
    const std::string chosen = util::to_lower_ascii(util::trim(request_cookie(ctx, lang_cookie)));
    p.language_chosen = is_guest_language(langs, chosen);
    p.lang = guest_request_lang(langs, chosen, ctx.lang);
    p.return_to = safe_return_path(ctx.req.path, p.root);
    p.static_version = ctx.app.cached_static_version();
    const std::string etag = store.settings.value("logo_etag", "");
    // The etag is part of the address, so a new logo gets a new URL and a cached copy of the old
    // one is not shown for it.
    if (!etag.empty()) p.logo_url = storefront_root(store.slug) + "/logo?v=" + etag;
    return p;
}

void render_guest_page(app::Ctx& ctx, const std::string& name, const nlohmann::json& data,
                       const std::string& lang) {
    app::RenderHelpers h;
    const auto& tr = ctx.app.tr();
    h.t = [&tr, lang](const std::string& key, const std::map<std::string, std::string>& args) {
        return args.empty() ? tr.t(key, lang) : tr.t(key, lang, args);
    };
    ctx.res.status = 200;
    ctx.res.set_content(ctx.app.templates().render(name, data, h), "text/html; charset=utf-8");
}

}  // namespace qm::storefront
