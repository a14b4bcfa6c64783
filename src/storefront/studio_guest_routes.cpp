// Menu Studio's views of the guest side: the read-only preview of the storefront (the real
// guest page from the same catalogue, under a strict content policy, framed only by the
// shop's own pages) and the printable QR codes of the QR menu, its tables and the
// storefront.
#include <nlohmann/json.hpp>

#include "access/signin.h"
#include "app/app.h"
#include "storefront/guest.h"
#include "storefront/guest_routes.h"
#include "storefront/guest_view.h"
#include "storefront/settings.h"
#include "storefront/studio_routes.h"
#include "util/errors.h"
#include "util/qr.h"
#include "util/text.h"

namespace qm::storefront {

using nlohmann::json;

namespace {

// Scripts of the real guest page still run here, inline ones included, but connect-src 'none'
// stops fetch and XHR calls and form-action 'none' stops form posts, so the page can be browsed
// without sending an order. frame-ancestors 'self' is what lets the shop's own pages frame it, so
// it has to agree with the X-Frame-Options header set in preview.
constexpr const char* kPreviewPolicy =
    "default-src 'self'; img-src 'self' data:; font-src 'self'; style-src 'self' "
    "'unsafe-inline'; script-src 'self' 'unsafe-inline'; connect-src 'none'; form-action "
    "'none'; frame-ancestors 'self'; base-uri 'none'; object-src 'none'";

void preview(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleMgmt);
    auto& c = ctx.db();
    const json settings = guest_settings(c);
    const auto langs = guest_languages(ctx.app.tr());
    GuestPageContext p;
    p.surface = GuestSurface::preview;
    p.root = "/fnb/menu-studio/preview";
    p.lang = guest_request_lang(langs, ctx.query.get_or("lang", ""), ctx.lang);
    p.language_chosen = true;
    p.return_to = p.root;
    p.static_version = ctx.app.cached_static_version();
    const std::string etag = settings.value("logo_etag", "");
    // The logo handler answers with a one-year browser cache, so the etag has to be part of the
    // address: a new etag gives a new address and the browser fetches again. Without an etag,
    // logo_url stays empty.
    if (!etag.empty()) p.logo_url = "/fnb/menu-studio/logo?v=" + etag;
    const GuestCatalogue cat = guest_catalogue(c, "/items", p.lang, settings);
    json data = guest_menu_page_data(ctx.app.tr(), langs, cat, settings, json::array(), p);
    data["user"] = ctx.user;
    // An absent logo is passed as JSON null, not as an empty string, so the template can tell it
    // from an address.
    data["preview_logo_url"] = p.logo_url.empty() ? json(nullptr) : json(p.logo_url);
    ctx.res.set_header("Cache-Control", "no-store");
    // This says the same as frame-ancestors in the policy, for browsers that do not know that
    // directive. Change the two together.
    ctx.res.set_header("X-Frame-Options", "SAMEORIGIN");
    ctx.res.set_header("Content-Security-Policy", kPreviewPolicy);
    ctx.page("guest_menu.html", std::move(data), 200, false);
}

// The address printed on the cards: the configured guest base, else the public base, else
// the address this request came to.
std::string public_base(const app::Ctx& ctx) {
    const auto& cfg = ctx.app.config();
    std::string base = !cfg.guest_public_base_url.empty() ? cfg.guest_public_base_url
                       : !cfg.public_base_url.empty()
                           ? cfg.public_base_url
                           : std::string(ctx.is_https() ? "https://" : "http://") +
                                 ctx.req.get_header_value("Host");
    // Callers join a path straight on, so every trailing slash goes, not just the last one;
    // otherwise a configured base ending in a slash would print a doubled slash in the codes.
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base;
}

// What qr_code needs for one answer: the full address to encode, and a file name that is used when
// a download is asked for.
struct QrTarget {
    std::string url;
    std::string file;  // the download's name
};

// What one code encodes: the QR menu, one table's QR menu (`table`), or the storefront.
QrTarget qr_target(app::Ctx& ctx, const std::string& slug) {
    const std::string base = public_base(ctx);
    // The storefront is tested first, so a table number sent along with it is ignored. Any other
    // value of target falls through to the table and menu cases.
    if (ctx.query.get_or("target", "") == "storefront")
        return {base + storefront_root(slug) + "/", "quillmar-storefront.svg"};
    // A missing table reads as 0, and 0 or a negative number gives the plain menu code instead of
    // a refusal.
    const int64_t table = app::int_or(ctx.query, "query", "table", 0);
    if (table > 0) {
        // The query yields a row just when both the table and its area are active. A card for a
        // retired table is therefore refused with 404 before it can be printed.
        if (!ctx.db().scalar_i64("SELECT 1 FROM fnb_table t JOIN fnb_area a ON a.id = t.area_id "
                                 "WHERE t.id = ? AND t.active = 1 AND a.active = 1",
                                 table))
            throw HttpError(404, "Not Found");
        return {base + qr_menu_root(slug) + "?table=" + std::to_string(table),
                "quillmar-qr-menu-table-" + std::to_string(table) + ".svg"};
    }
    return {base + qr_menu_root(slug), "quillmar-qr-menu.svg"};
}

void qr_code(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleMgmt);
    const auto slug = studio_guest_slug(ctx, guest_settings(ctx.db()));
    // There is no slug while the guest pages are switched off or no slug is set, and then there is
    // no address to encode, whatever target was asked for.
    if (!slug) throw HttpError(404, "QR Menu is not published");
    const QrTarget t = qr_target(ctx, *slug);
    ctx.res.set_header("Cache-Control", "private, no-store");
    ctx.res.set_header("X-Content-Type-Options", "nosniff");
    // Any value other than 0 makes the browser save the file; otherwise the SVG is shown in place,
    // which is how the QR page uses it as a picture. The file name is fixed text plus digits, so
    // it cannot break the quotes around it.
    if (app::int_or(ctx.query, "query", "download", 0) != 0)
        ctx.res.set_header("Content-Disposition", "attachment; filename=\"" + t.file + "\"");
    ctx.res.set_content(util::qr_svg(t.url), "image/svg+xml");
}

// Builds one card for the menu, one for each table and one for the storefront, in that order. The
// address printed as text is put together here, while the picture comes from a later request to
// qr_code, which works it out again in qr_target. The two must build the same address, or a card
// would show one link and encode another.
void qr_page(app::Ctx& ctx) {
    const json& user = access::require_role(ctx, access::kRoleMgmt);
    auto& c = ctx.db();
    const json settings = guest_settings(c);
    const auto slug = studio_guest_slug(ctx, settings);
    json data = {{"user", user},
                 {"title", ctx.t("qr.manage_title")},
                 {"published", slug.has_value()},
                 {"card_shop_name", settings.value("shop_name", "")}};
    // Without a slug the data has no "cards" member at all, so the template must look at
    // "published" first.
    if (slug) {
        const std::string base = public_base(ctx);
        const std::string code = "/fnb/menu-studio/qr/code.svg";
        json cards = json::array();
        cards.push_back({{"kind", "menu"},
                         {"heading", ctx.t("qr.dine_in")},
                         {"url", base + qr_menu_root(*slug)},
                         {"code_url", code},
                         {"download_url", code + "?download=1"}});
        for (const auto& t : guest_tables(c)) {
            // For table 7 the picture is code.svg?table=7 and the download
            // code.svg?table=7&download=1. qr_target turns both into the menu address with
            // ?table=7, the same as the card's url.
            const std::string id = std::to_string(t["id"].get<int64_t>());
            cards.push_back(
                {{"kind", "table"},
                 {"heading", ctx.t("qr.table_label") + " " + t["label"].get<std::string>()},
                 {"sub", t["area_name"]},
                 {"url", base + qr_menu_root(*slug) + "?table=" + id},
                 {"code_url", code + "?table=" + id},
                 {"download_url", code + "?table=" + id + "&download=1"}});
        }
        cards.push_back({{"kind", "storefront"},
                         {"heading", ctx.t("guest.order_online")},
                         {"url", base + storefront_root(*slug) + "/"},
                         {"code_url", code + "?target=storefront"},
                         {"download_url", code + "?target=storefront&download=1"}});
        data["cards"] = std::move(cards);
    }
    ctx.res.set_header("Cache-Control", "no-store");
    ctx.page("menu_studio_qr.html", std::move(data));
}

}  // namespace

// The handlers are local to this file, so they are reached through this registration. The paths
// are also spelled out in preview (its root) and in qr_page (the code's address), and have to
// change there too.
void register_studio_guest_routes(app::App& app) {
    using http::FieldSpec;
    const std::string tag = "menu-studio";
    app.route({"GET",
               "/fnb/menu-studio/preview",
               "Preview of the guest storefront (read only)",
               tag,
               {},
               {},
               {FieldSpec{"lang", "string", false, "", "a guest language"}},
               true},
              preview);
    app.route(
        {"GET", "/fnb/menu-studio/qr", "Printable QR codes of the menu", tag, {}, {}, {}, true},
        qr_page);
    app.route({"GET",
               "/fnb/menu-studio/qr/code.svg",
               "A QR code as SVG",
               tag,
               {},
               {},
               {FieldSpec{"table", "integer", false, "", "a table's own code"},
                FieldSpec{"target", "string", false, "", "storefront for the storefront's code"},
                FieldSpec{"download", "integer"}}},
              qr_code);
}

}  // namespace qm::storefront
