// An item's menu photograph on the staff side: served with its etag for long caching,
// uploaded, chosen from the packaged library, removed; and the packaged library itself,
// drawn by this program at first use.
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vips/vips8>

#include "access/signin.h"
#include "app/app.h"
#include "inventory/item_images.h"
#include "storefront/studio_routes.h"
#include "util/errors.h"
#include "util/images.h"

namespace qm::storefront {

namespace {

// Redirect target shared by upload, preset and remove; id 42 gives "/items/42".
std::string item_page(int64_t id) {
    return "/items/" + std::to_string(id);
}

// Picks one of three answers for an item that exists: an uploaded photograph goes out directly
// through answer_photo, a packaged choice becomes a redirect to its static path, and an item with
// neither gets a 404. The upload is tested first, so it wins if both are set.
void serve(app::Ctx& ctx) {
    access::require_login(ctx);
    const int64_t id = ctx.path_int("item_id");
    const auto photo = inventory::item_photo(ctx.db(), id);
    if (!photo.item_exists) throw HttpError(404, "Item not found");
    // The webp bytes are dereferenced on the strength of the etag alone, so item_photo has to fill
    // the two together. The "private" scope keeps shared caches from storing a picture that is
    // served only after sign-in.
    if (photo.etag) return answer_photo(ctx, *photo.etag, *photo.webp, "private");
    if (const auto path = photo.preset_key ? inventory::menu_image_preset_path(*photo.preset_key)
                                           : std::nullopt) {
        // 307 is a temporary redirect: the item may later get another preset or an upload, so this
        // URL must not be tied for good to one library file.
        ctx.redirect(*path, 307);
        return;
    }
    throw HttpError(404, "Not Found");
}

void upload(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleMgmt);
    const int64_t id = ctx.path_int("item_id");
    auto& c = ctx.db();
    // Checked before the image work, so a missing item gets a 404 without its upload being
    // decoded.
    if (!inventory::item_photo(c, id).item_exists) throw HttpError(404, "Item not found");
    const auto* f = ctx.form.file("file");
    // A request without a file part is turned into the same ImageProblem that a bad picture
    // yields, so both take the single failure branch below. The variant type is spelled out
    // because both arms of the conditional need a common type.
    auto made =
        f ? util::menu_photo(f->content)
          : std::variant<util::MenuPhoto, util::ImageProblem>(util::ImageProblem::unreadable);
    // Points into made, so made must stay alive and unchanged until the save is done.
    const auto* photo = std::get_if<util::MenuPhoto>(&made);
    if (!photo) {
        ctx.flash(ctx.t("ie.photo_bad"), "danger");
        return ctx.redirect(item_page(id));
    }
    inventory::save_item_photo_tx(c, ctx.user_id(), id, *photo);
    ctx.flash(ctx.t("ie.photo_saved"));
    ctx.redirect(item_page(id));
}

void preset(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleMgmt);
    const int64_t id = ctx.path_int("item_id");
    inventory::choose_item_preset_tx(ctx.db(), ctx.user_id(), id, ctx.required("preset"));
    ctx.flash(ctx.t("ie.photo_saved"));
    ctx.redirect(item_page(id));
}

void remove(app::Ctx& ctx) {
    access::require_role(ctx, access::kRoleMgmt);
    const int64_t id = ctx.path_int("item_id");
    inventory::remove_item_photo_tx(ctx.db(), ctx.user_id(), id);
    ctx.flash(ctx.t("ie.photo_removed"));
    ctx.redirect(item_page(id));
}

// ---- the packaged library ---------------------------------------------------------------

// What a picture shows: a vessel (or a plate) and the colours of the table, the vessel and
// what is in it. Kept plain on purpose: a flat, friendly illustration that reads at tile size.
struct Art {
    enum Kind { cup, glass, bottle, plate } kind;
    std::vector<double> table, vessel, content;
};

// Maps a preset key to its drawing by exact, case-sensitive comparison. No key appears in two
// groups, so the order of the tests does not matter. A key that matches none falls through to the
// savoury plate, so a new preset still gets a picture before it is given a line here.
Art art_for(std::string_view key) {
    const std::vector<double> wood{214, 190, 160}, blue{196, 214, 226}, green{200, 222, 196},
        white{250, 250, 246}, clear{226, 238, 244};
    const std::vector<double> coffee{111, 72, 44}, milky{196, 160, 120}, tea{170, 92, 40},
        cocoa{92, 58, 40}, juice{246, 170, 40}, berry{150, 40, 70}, water{190, 220, 240},
        pastry{222, 170, 96}, cake{244, 226, 196}, savoury{214, 150, 90};
    auto is = [&](std::initializer_list<std::string_view> ks) {
        for (auto k : ks)
            if (k == key) return true;
        return false;
    };
    if (is({"espresso", "double-espresso", "americano"})) return {Art::cup, wood, white, coffee};
    if (is({"latte", "cappuccino", "flat-white", "raf-coffee"}))
        return {Art::cup, wood, white, milky};
    if (is({"mocha", "hot-chocolate", "cocoa"})) return {Art::cup, wood, white, cocoa};
    if (is({"black-tea", "earl-grey", "tashkent-tea"})) return {Art::cup, green, white, tea};
    if (is({"green-tea", "herbal-tea"})) return {Art::cup, green, white, {170, 170, 70}};
    if (is({"sea-buckthorn-tea"})) return {Art::cup, green, white, juice};
    if (is({"berry-tea"})) return {Art::cup, green, white, berry};
    if (is({"still-water", "sparkling-water"})) return {Art::bottle, blue, clear, water};
    if (is({"cola"})) return {Art::bottle, blue, clear, {70, 30, 20}};
    // The three drinks share a glass and differ only in content: apple-juice gets its own paler
    // yellow, the other two the common juice colour.
    if (is({"orange-juice", "apple-juice", "classic-lemonade"}))
        return {Art::glass, blue, clear,
                key == "apple-juice" ? std::vector<double>{226, 200, 80} : juice};
    if (is({"mors"})) return {Art::glass, blue, clear, berry};
    if (is({"iced-americano", "iced-latte"}))
        return {Art::glass, blue, clear, key == "iced-latte" ? milky : coffee};
    if (is({"cheesecake", "medovik", "napoleon", "syrniki", "blini"}))
        return {Art::plate, wood, white, cake};
    if (is({"brownie", "chocolate-croissant"})) return {Art::plate, wood, white, cocoa};
    if (is({"butter-croissant", "muffin", "samsa"})) return {Art::plate, wood, white, pastry};
    return {Art::plate, wood, white, savoury};
}

// Paints the art for a key on a 640 by 480 canvas and returns the encoded file bytes. The draw
// calls change im in place and later shapes cover earlier ones, so within each case the order runs
// from back to front: shadow, vessel, content.
std::string draw(std::string_view key, bool webp) {
    using vips::VImage;
    util::start_image_library();
    constexpr int W = 640, H = 480;
    const Art a = art_for(key);
    VImage im = VImage::black(W, H, VImage::option()->set("bands", 3)).new_from_image(a.table);
    // The table colour darkened by a fifth: wood {214, 190, 160} becomes about {171, 152, 128}.
    const std::vector<double> shadow{a.table[0] * 0.8, a.table[1] * 0.8, a.table[2] * 0.8};
    switch (a.kind) {
        case Art::cup:
            im.draw_circle(shadow, 320, 300, 170, VImage::option()->set("fill", true));
            im.draw_circle(a.vessel, 320, 290, 165, VImage::option()->set("fill", true));
            // The cup stands on the saucer drawn just before it. Its radius of 120 against 100 for
            // the drink leaves a rim 20 pixels wide.
            im.draw_circle(a.vessel, 320, 240, 120, VImage::option()->set("fill", true));
            im.draw_circle(a.content, 320, 240, 100, VImage::option()->set("fill", true));
            im.draw_rect(a.vessel, 430, 220, 70, 36, VImage::option()->set("fill", true));
            break;
        case Art::glass:
            im.draw_rect(shadow, 236, 110, 180, 320, VImage::option()->set("fill", true));
            im.draw_rect(a.vessel, 230, 100, 180, 320, VImage::option()->set("fill", true));
            // Inset by 14 pixels at the sides and bottom: the glass spans x 230 to 410, the drink
            // 244 to 396. The drink starts 70 pixels below the top, so the glass looks not quite
            // full.
            im.draw_rect(a.content, 244, 170, 152, 236, VImage::option()->set("fill", true));
            break;
        case Art::bottle:
            im.draw_rect(a.vessel, 250, 150, 140, 290, VImage::option()->set("fill", true));
            // The neck runs from y 60 to 160 and the body starts at 150, so they overlap by 10
            // pixels and no gap shows. The cap comes last to cover the top of the neck.
            im.draw_rect(a.vessel, 295, 60, 50, 100, VImage::option()->set("fill", true));
            im.draw_rect(a.content, 262, 200, 116, 228, VImage::option()->set("fill", true));
            im.draw_rect({200, 60, 50}, 290, 50, 60, 22, VImage::option()->set("fill", true));
            break;
        case Art::plate:
            im.draw_circle(shadow, 326, 256, 200, VImage::option()->set("fill", true));
            im.draw_circle(a.vessel, 320, 250, 200, VImage::option()->set("fill", true));
            im.draw_circle(a.content, 320, 250, 110, VImage::option()->set("fill", true));
            break;
    }
    im = im.cast(VIPS_FORMAT_UCHAR);
    void* buf = nullptr;
    size_t len = 0;
    im.write_to_buffer(webp ? ".webp" : ".jpg", &buf, &len,
                       VImage::option()->set("Q", 82)->set("strip", true));
    // The encoded data is binary and may hold zero bytes, so the copy uses the explicit length.
    // libvips allocated the buffer with GLib and hands over ownership, hence g_free.
    std::string out(static_cast<const char*>(buf), len);
    g_free(buf);
    return out;
}

// Serves a packaged picture, drawing it on the first request and keeping the bytes in memory for
// the life of the process. Only names the preset list knows get as far as drawing, so requests for
// invented names cannot grow the map.
void library(app::Ctx& ctx) {
    const std::string file = ctx.path_str("file");
    const auto dot = file.rfind('.');
    const std::string key = dot == std::string::npos ? file : file.substr(0, dot);
    const auto path = inventory::menu_image_preset_path(key);
    // The whole file name must match, extension included: if a preset's path ends in
    // "/latte.webp", then "latte.jpg" is a 404. Each key therefore has one format, which is why
    // the cache below can be keyed without the extension.
    if (!path || !path->ends_with("/" + file)) throw HttpError(404, "Not Found");
    const bool webp = file.ends_with(".webp");
    static std::mutex mu;
    static std::map<std::string, std::string> drawn;
    std::string bytes;
    {
        // Held while drawing, so simultaneous first requests draw a picture once and the rest wait
        // for it. If draw throws, nothing has been inserted and the next request tries again. The
        // bytes are copied out so the response is built after the lock is released.
        std::lock_guard lock(mu);
        auto it = drawn.find(key);
        if (it == drawn.end()) it = drawn.emplace(key, draw(key, webp)).first;
        bytes = it->second;
    }
    ctx.res.set_header("Cache-Control", "public, max-age=86400");
    ctx.res.set_header("X-Content-Type-Options", "nosniff");
    ctx.res.set_content(bytes, webp ? "image/webp" : "image/jpeg");
}

}  // namespace

// Answers with the picture or with a bare 304 when the browser already holds it. The scope is the
// leading Cache-Control word, chosen by the caller to suit who may see the picture. Headers are
// set before the 304 test so that both answers carry them.
void answer_photo(app::Ctx& ctx, const std::string& etag, const std::string& webp,
                  std::string_view scope) {
    const std::string quoted = "\"" + etag + "\"";
    const std::string s(scope);
    ctx.res.set_header("ETag", quoted);
    // A URL whose v equals the current etag names this exact picture, so it may be kept for a year
    // (31536000 seconds is 365 days). With v absent or out of date, no-cache lets the browser
    // store the picture but makes it ask again before each use.
    ctx.res.set_header("Cache-Control", ctx.query.get_or("v", "") == etag
                                            ? s + ", max-age=31536000, immutable"
                                            : s + ", no-cache");
    ctx.res.set_header("X-Content-Type-Options", "nosniff");
    // The comparison includes the quotes, as the header carries them. A request without the header
    // gives an empty string, which cannot equal a quoted tag, so it gets the full picture.
    if (ctx.req.get_header_value("If-None-Match") == quoted) {
        ctx.res.status = 304;
        return;
    }
    ctx.res.set_content(webp, "image/webp");
}

void register_photo_routes(app::App& app) {
    using http::FieldSpec;
    app.route({"GET",
               "/items/{item_id:int}/image",
               "An item's menu photograph",
               "storefront",
               {},
               {},
               {FieldSpec{"v", "string", false, "", "the etag the page expects"}}},
              serve);
    app.route({"POST",
               "/items/{item_id:int}/image",
               "Upload an item's menu photograph",
               "storefront",
               {FieldSpec{"file", "file", true}}},
              upload);
    app.route({"POST",
               "/items/{item_id:int}/image/preset",
               "Use a packaged menu photograph",
               "storefront",
               {FieldSpec{"preset", "string", true}}},
              preset);
    app.route({"POST", "/items/{item_id:int}/image/delete", "Remove an item's menu photograph",
               "storefront"},
              remove);
    app.route({"GET", "/static/img/menu/{file}", "A packaged menu photograph", "storefront"},
              library);
}

}  // namespace qm::storefront
