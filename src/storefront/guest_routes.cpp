// The public guest routes: the storefront under "/g/<slug>" and the QR table menu under
// "/fnb/menu/<slug>". No staff session takes part: each route binds the tenant named by the
// slug for its own connection (never the signed-in user's binding or store), answers 404
// "unknown tenant" for a slug that names no shop and 404 "Quillmar Guest is not enabled"
// while the storefront is unpublished, and renders its pages without the staff chrome.
#include "storefront/guest_routes.h"

#include <nlohmann/json.hpp>
#include <vips/vips8>

#include "access/company_settings.h"
#include "app/app.h"
#include "http/cookies.h"
#include "inventory/item_images.h"
#include "storage/connection.h"
#include "storefront/guest.h"
#include "storefront/guest_accounts.h"
#include "storefront/guest_view.h"
#include "storefront/orders.h"
#include "storefront/public_store.h"
#include "storefront/settings.h"
#include "storefront/studio_routes.h"
#include "util/errors.h"
#include "util/images.h"
#include "util/text.h"

namespace qm::storefront {

using nlohmann::json;

namespace {

// Overdue awaiting guest orders expire here, in one bounded batch; nothing else a menu
// request does writes.
void expire_overdue_orders(storage::Db& c) {
    expire_awaiting_guest_orders(c);
}

// What differs between the two guest surfaces, so that one handler can serve both. The root is a
// function because the slug is known only once a request arrives.
struct Surface {
    GuestSurface kind;
    const char* lang_cookie;
    std::string (*root)(std::string_view);
};
// Each surface has its own cookie, so a language chosen on the QR menu leaves the storefront's
// choice alone.
const Surface kStorefront{GuestSurface::storefront, kGuestLangCookie, storefront_root};
const Surface kQrMenu{GuestSurface::qr_menu, kQrLangCookie, qr_menu_root};

// The handlers that need the guest languages. One object serves all requests: the list is filled
// in the constructor and the methods are const, so concurrent requests read it without a lock.
class GuestRoutes {
  public:
    explicit GuestRoutes(const app::App& app) : langs_(guest_languages(app.tr())) {}

    // For the routes that answer without a page context; ctx.lang is the fallback when the
    // surface's cookie names no guest language.
    std::string lang_of(const app::Ctx& ctx, const Surface& s) const {
        return guest_request_lang(langs_, request_cookie(ctx, s.lang_cookie), ctx.lang);
    }

    GuestPageContext page_context(app::Ctx& ctx, const Surface& s, const PublicStore& store) const {
        return guest_page_context(ctx, langs_, store, s.kind, s.lang_cookie, s.root(store.slug));
    }

    // Serves both surfaces from the same catalogue; the QR menu adds the tables, the storefront
    // adds the map key and the link to the last order.
    void menu_page(app::Ctx& ctx, const Surface& s) const {
        // Built first, since the connection, slug and settings used below come from it. It must
        // outlive c, which refers to its connection.
        PublicStore store(ctx);
        auto& c = store.db();
        // Runs before the catalogue and the order's status are read, so both already reflect the
        // expiry.
        expire_overdue_orders(c);
        GuestPageContext p = page_context(ctx, s, store);
        const bool qr = s.kind == GuestSurface::qr_menu;
        // The QR menu takes its photographs from the storefront's path too, because the image
        // route exists only under "/g/{slug}".
        const GuestCatalogue cat =
            guest_catalogue(c, storefront_root(store.slug) + "/items", p.lang, store.settings);
        const json tables = qr ? guest_tables(c) : json::array();
        // Set before the page data is built, as the context is handed over there.
        if (!qr)
            p.google_maps_api_key =
                google_maps_browser_key(ctx.app.config().google_maps_browser_key);
        json data = guest_menu_page_data(ctx.app.tr(), langs_, cat, store.settings, tables, p);
        // The storefront links the order this browser placed last, while it exists.
        if (!qr) {
            const std::string token = util::trim(request_cookie(ctx, kGuestOrderCookie));
            // The payload serves only as a test that the order exists. The double braces make an
            // object with one member; a single pair would make an array of two strings.
            if (guest_status_payload(c, token))
                data["active_order"] = {
                    {"status_url", p.root + "/orders/" + util::to_lower_ascii(token)}};
        }
        data["guest_account"] = guest_account_context(ctx, store.slug);
        // The storefront's page carries this browser's own order link, so it is marked private and
        // varies by cookie, and it is not stored on either surface.
        ctx.res.set_header("Cache-Control", qr ? "no-store" : "private, no-store");
        if (!qr) ctx.res.set_header("Vary", "Cookie");
        render_guest_page(ctx, "guest_menu.html", data, p.lang);
    }

    void about_page(app::Ctx& ctx) const {
        PublicStore store(ctx);
        GuestPageContext p = page_context(ctx, kStorefront, store);
        // The settings come back as a copy with the location filled in, so store.settings itself
        // is unchanged.
        const json about = guest_about(store.db(), store.settings);
        ctx.res.set_header("Cache-Control", "no-store");
        render_guest_page(ctx, "guest_shop_about.html",
                          guest_about_page_data(ctx.app.tr(), langs_, about, p), p.lang);
    }

    void choose_language(app::Ctx& ctx, const Surface& s) const {
        PublicStore store(ctx);
        // Brought to the form the exact comparison below expects. The same value goes into the
        // cookie, so what reaches the header is always one of the known codes.
        const std::string lang = util::to_lower_ascii(util::trim(ctx.required("lang")));
        if (!is_guest_language(langs_, lang)) {
            // The refusal lists the codes accepted at this moment, for example "lang must be one
            // of en, ru" when those two are complete.
            std::vector<std::string> codes;
            for (const auto& l : langs_)
                codes.push_back(l.code);
            throw HttpError(400, "lang must be one of " + util::join(codes, ", "));
        }
        const std::string root = s.root(store.slug);
        http::CookieOptions o;
        o.max_age = kLangCookieMaxAge;
        // The store's own root (a path cookie "/g/cafe" is never sent to "/g/cafe-2").
        o.path = root;
        // Browsers do not send a Secure cookie over plain HTTP, so the flag follows the
        // configuration instead of being set everywhere.
        o.secure = ctx.app.config().cloud;
        o.same_site = "Lax";
        ctx.res.set_header("Set-Cookie", http::set_cookie_header(s.lang_cookie, lang, o));
        // The target comes from the form, so it goes through the return path test with this
        // surface's root as its bound.
        ctx.redirect(safe_return_path(ctx.optional("return_to"), root));
    }

    // Gives the same catalogue as the storefront page, with the same image base and language rule,
    // so a refreshed menu matches the page it updates.
    void menu_json(app::Ctx& ctx) const {
        PublicStore store(ctx);
        auto& c = store.db();
        expire_overdue_orders(c);
        const std::string lang = lang_of(ctx, kStorefront);
        ctx.res.set_header("Cache-Control", "private, no-store");
        ctx.res.set_header("Vary", "Cookie");
        ctx.res.status = 200;
        // The text is sent as it was built and not parsed again, which would undo the saving of
        // writing it directly.
        ctx.res.set_content(
            guest_catalogue(c, storefront_root(store.slug) + "/items", lang, store.settings).text,
            "application/json");
    }

    void manifest(app::Ctx& ctx) const {
        PublicStore store(ctx);
        const std::string lang = lang_of(ctx, kStorefront);
        // A shop without a stored name yields an empty string here, not an error.
        const json m = guest_manifest(store.slug, store.settings.value("shop_name", ""), lang,
                                      ctx.app.tr().t("guest.page_description", lang));
        ctx.res.set_header("Cache-Control", "public, max-age=300");
        ctx.res.set_header("X-Content-Type-Options", "nosniff");
        // Invalid UTF-8 in the shop's name becomes a replacement character; strict printing would
        // throw and the app could not be installed.
        ctx.res.set_content(m.dump(-1, ' ', false, json::error_handler_t::replace),
                            "application/manifest+json");
    }

    void service_worker(app::Ctx& ctx) const {
        PublicStore store(ctx);
        const std::string lang = lang_of(ctx, kStorefront);
        const auto& tr = ctx.app.tr();
        // A stored copy must be checked with the server before reuse, so a new static version is
        // noticed at the browser's next update check.
        ctx.res.set_header("Cache-Control", "no-cache");
        // For "cafe" this is "/g/cafe/", the same value the script holds as SCOPE and the manifest
        // as scope.
        ctx.res.set_header("Service-Worker-Allowed", storefront_root(store.slug) + "/");
        ctx.res.set_header("X-Content-Type-Options", "nosniff");
        ctx.res.set_content(guest_service_worker(store.slug, ctx.app.cached_static_version(), lang,
                                                 tr.t("guest.offline_title", lang),
                                                 tr.t("guest.offline_hint", lang)),
                            "application/javascript");
    }

  private:
    // Fixed when the routes are registered; translations completed later do not join it.
    std::vector<app::Language> langs_;
};

// Answers with the item's stored photograph, else redirects to its packaged preset, else gives
// 404.
void item_image(app::Ctx& ctx) {
    PublicStore store(ctx);
    const int64_t id = ctx.path_int("item_id");
    // The inner joins and conditions let through only an active, priced item listed for guests in
    // an active category. A hidden item gets the same 404 as an id that does not exist. The image
    // is joined with LEFT JOIN, so an item without a photograph still returns a row and its preset
    // can be tried.
    auto s = store.db().prepare(
        "SELECT i.menu_image_key, im.etag, im.webp FROM item i "
        "JOIN menu_listing l ON l.item_id = i.id "
        "JOIN menu_category mc ON mc.id = l.category_id AND mc.active = 1 "
        "LEFT JOIN item_image im ON im.item_id = i.id "
        "WHERE i.id = ? AND i.active = 1 AND COALESCE(i.retail_tmt, 0) > 0 "
        "AND l.visible_guest = 1");
    s.bind(1, id);
    if (!s.step()) throw HttpError(404, "Not Found");
    // Column 1 is the photograph's etag, null when the item has no image row. A stored photograph
    // therefore wins over a preset key.
    if (!s.is_null(1)) return answer_photo(ctx, s.text(1), s.text(2), "public");
    // Only a packaged preset's own path can become a redirect target, never a stored text.
    if (const auto path =
            s.is_null(0) ? std::nullopt : inventory::menu_image_preset_path(s.text(0))) {
        ctx.res.set_header("Cache-Control", "public, max-age=300");
        ctx.res.set_header("X-Content-Type-Options", "nosniff");
        // A temporary redirect, because the item may later get another picture under the same
        // address.
        ctx.redirect(*path, 307);
        return;
    }
    throw HttpError(404, "Not Found");
}

void logo(app::Ctx& ctx) {
    PublicStore store(ctx);
    // Comes before the read, so a database without the table leads to the 404 below and not to a
    // failed query.
    access::ensure_logo_table(store.db());
    const auto png = access::company_logo_png(store.db(), "screen");
    if (!png) throw HttpError(404, "Not Found");
    ctx.res.set_header("Cache-Control", "public, max-age=300");
    ctx.res.set_header("X-Content-Type-Options", "nosniff");
    ctx.res.set_content(*png, "image/png");
}

// The installable app's icon: the brand's green with a light ring, drawn at first use (the
// middle stays inside the safe zone of a maskable icon).
void app_icon(app::Ctx& ctx) {
    // No store is opened here: the icons are the same for every shop. Only the two full names give
    // a size; 0 stands for an unknown file and ends in 404.
    const std::string file = ctx.path_str("file");
    int size = 0;
    if (file == "quillmar-guest-192.png") size = 192;
    if (file == "quillmar-guest-512.png") size = 512;
    if (!size) throw HttpError(404, "Not Found");
    // Holds at most two pictures, one for each size, for the life of the process.
    static std::mutex mu;
    static std::map<int, std::string> drawn;
    std::string bytes;
    {
        // Held while drawing, so two first requests do not both draw the same size. If drawing
        // throws, nothing is stored, the lock is released and the next request tries again.
        std::lock_guard lock(mu);
        auto it = drawn.find(size);
        if (it == drawn.end()) {
            using vips::VImage;
            util::start_image_library();
            // The same two colours the manifest gives as theme_color (#103A26 is 16, 58, 38) and
            // background_color (#F5F2EA is 245, 242, 234).
            const std::vector<double> green{16, 58, 38}, cream{245, 242, 234};
            VImage im =
                VImage::black(size, size, VImage::option()->set("bands", 3)).new_from_image(green);
            // Sizes are whole-number percentages, multiplied before dividing because 30 / 100
            // alone would be 0. At 192 the centre is 96, the outer radius 57 and the inner 36,
            // which leaves a ring 21 pixels wide.
            const int c = size / 2;
            im.draw_circle(cream, c, c, size * 30 / 100, VImage::option()->set("fill", true));
            // Painted over the cream disc to leave the ring; in the opposite order the larger disc
            // would cover it.
            im.draw_circle(green, c, c, size * 19 / 100, VImage::option()->set("fill", true));
            // A short bar at the ring's lower right, drawn last so that it lies over the green. At
            // 192 it starts at 111, 119 and measures 30 by 17.
            im.draw_rect(cream, c + size * 8 / 100, c + size * 12 / 100, size * 16 / 100,
                         size * 9 / 100, VImage::option()->set("fill", true));
            im = im.cast(VIPS_FORMAT_UCHAR);
            void* buf = nullptr;
            size_t len = 0;
            im.write_to_buffer(".png", &buf, &len);
            // The bytes are copied into the map before the buffer is released; the library
            // allocates it with GLib, so it goes back through g_free.
            it = drawn.emplace(size, std::string(static_cast<const char*>(buf), len)).first;
            g_free(buf);
        }
        // Copied under the lock, so the response is written after it is released.
        bytes = it->second;
    }
    // Kept for a day, against 300 seconds for the logo, as the drawing depends on nothing a shop
    // can change.
    ctx.res.set_header("Cache-Control", "public, max-age=86400");
    ctx.res.set_header("X-Content-Type-Options", "nosniff");
    ctx.res.set_content(bytes, "image/png");
}

}  // namespace

// Handlers that choose a language go through the shared object; the photograph, logo and icon
// routes are plain functions because they need no language.
void register_guest_routes(app::App& app) {
    using http::FieldSpec;
    // Each lambda holds its own shared pointer, so the object lives as long as the routes that use
    // it.
    auto routes = std::make_shared<GuestRoutes>(app);
    const std::string tag = "guest";
    const std::vector<FieldSpec> lang_form = {FieldSpec{"lang", "string", true},
                                              FieldSpec{"return_to"}};
    // Both spellings are needed: the root has no closing slash, while the installed app starts at
    // "/g/cafe/?source=pwa".
    for (const char* path : {"/g/{slug}", "/g/{slug}/"})
        app.route({"GET", path, "The guest storefront", tag, {}, {}, {}, true},
                  [routes](app::Ctx& ctx) { routes->menu_page(ctx, kStorefront); });
    app.route({"GET", "/g/{slug}/about", "The shop's about page", tag, {}, {}, {}, true},
              [routes](app::Ctx& ctx) { routes->about_page(ctx); });
    app.route({"POST", "/g/{slug}/language", "Choose the storefront's language", tag, lang_form},
              [routes](app::Ctx& ctx) { routes->choose_language(ctx, kStorefront); });
    app.route({"GET", "/g/{slug}/menu", "The guest catalogue as JSON", tag},
              [routes](app::Ctx& ctx) { routes->menu_json(ctx); });
    app.route({"GET",
               "/g/{slug}/items/{item_id:int}/image",
               "A guest-visible item's photograph",
               tag,
               {},
               {},
               {FieldSpec{"v", "string", false, "", "the etag the page expects"}}},
              item_image);
    app.route({"GET", "/g/{slug}/logo", "The shop's screen logo", tag}, logo);
    app.route({"GET", "/g/{slug}/manifest.webmanifest", "The installable app's manifest", tag},
              [routes](app::Ctx& ctx) { routes->manifest(ctx); });
    app.route({"GET", "/g/{slug}/service-worker.js", "The store's service worker", tag},
              [routes](app::Ctx& ctx) { routes->service_worker(ctx); });
    // The QR menu has just its page and its language form; its photographs come from the
    // storefront's image route.
    app.route({"GET", "/fnb/menu/{slug}", "The QR table menu", tag, {}, {}, {}, true},
              [routes](app::Ctx& ctx) { routes->menu_page(ctx, kQrMenu); });
    app.route(
        {"POST", "/fnb/menu/{slug}/language", "Choose the QR menu's language", tag, lang_form},
        [routes](app::Ctx& ctx) { routes->choose_language(ctx, kQrMenu); });
    // The path the manifest and the worker's precache list use for the icons.
    app.route({"GET", "/static/img/{file}", "The installable app's icons", tag}, app_icon);
}

}  // namespace qm::storefront
