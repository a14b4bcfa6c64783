/*
 * Builds what the guest surfaces share: the catalogue text, the choice of language, and the
 * installable app's manifest and service worker. A catalogue call settles the daypart first,
 * because the featured choice and the shop record both use it, then takes the menu text and
 * splices availability, featured items and shop onto its end. The manifest and the worker use the
 * same scope, the storefront root plus a slash, so they agree on which pages belong to the app.
 * The functions keep no state between calls and reach the shop's data through the connection they
 * are given.
 */
#include "storefront/guest.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "fnb/menu_stock.h"
#include "storage/settings.h"
#include "storefront/catalogue.h"
#include "storefront/settings.h"
#include "util/errors.h"
#include "util/text.h"

namespace qm::storefront {

using nlohmann::json;

// Returned without a closing slash: the language cookie uses it bare as its path, while the app's
// scope adds the slash itself.
std::string storefront_root(std::string_view slug) {
    return "/g/" + std::string(slug);
}

std::string qr_menu_root(std::string_view slug) {
    return "/fnb/menu/" + std::string(slug);
}

// ---- languages --------------------------------------------------------------------------

std::vector<app::Language> guest_languages(const app::Translations& tr) {
    // The keys come from the translations themselves, so a new "guest." text left untranslated in
    // one language takes that language off the offer until it is filled in.
    std::vector<std::string> keys = tr.keys_with_prefix("guest.");
    for (const auto& k : tr.keys_with_prefix("identity."))
        keys.push_back(k);
    // Named one by one, so that other texts under "pos." and "till." do not decide whether a
    // language is complete.
    for (const char* k : {"pos.total", "till.n_left", "till.out", "till.required"})
        keys.emplace_back(k);
    std::vector<app::Language> out;
    for (const auto& l : tr.languages()) {
        // A text holding only blanks counts as missing, and a single such text is enough to drop
        // the language.
        const bool complete = std::all_of(keys.begin(), keys.end(), [&](const std::string& k) {
            return tr.has(k, l.code) && !util::trim(tr.t(k, l.code)).empty();
        });
        if (complete) out.push_back(l);
    }
    return out;
}

bool is_guest_language(const std::vector<app::Language>& langs, std::string_view code) {
    // The comparison is exact, so typed input must be trimmed and lower-cased by the caller first:
    // "RU" does not match "ru".
    return std::any_of(langs.begin(), langs.end(),
                       [&](const app::Language& l) { return l.code == code; });
}

std::string guest_request_lang(const std::vector<app::Language>& langs, std::string_view cookie,
                               std::string_view staff_lang) {
    // A cookie of " RU " is tried as "ru"; one that names no guest language is passed over without
    // an error.
    const std::string chosen = util::to_lower_ascii(util::trim(cookie));
    if (!chosen.empty() && is_guest_language(langs, chosen)) return chosen;
    if (is_guest_language(langs, staff_lang)) return std::string(staff_lang);
    // Returned without a check against langs, so the caller gets a language even when the list is
    // empty.
    return app::kDefaultLang;
}

// ---- the catalogue ----------------------------------------------------------------------

GuestCatalogue guest_catalogue(storage::Db& c, std::string_view image_base, std::string_view lang,
                               const json& settings) {
    // The base is put together by the calling code, so an empty one is a programming mistake and
    // not a bad request.
    if (image_base.empty()) throw std::logic_error("the guest catalogue needs an image base");
    GuestCatalogue out;
    // A copy, because the daypart worked out below is written into it while the caller's settings
    // stay as they were.
    json shop = settings;
    out.daypart = shop.value("daypart", "");
    // "all" is accepted beside the named dayparts; another value is replaced by one worked out
    // from the shop's timezone.
    const bool known =
        out.daypart == "all" || std::any_of(std::begin(kDayparts), std::end(kDayparts),
                                            [&](const char* d) { return out.daypart == d; });
    if (!known) {
        // Only the timezone is handed on. The result goes back into shop as well, so the page's
        // shop record and the featured items speak of the same daypart.
        SettingsMap m;
        m["shop_timezone"] = shop.value("shop_timezone", "");
        out.daypart = guest_daypart(m);
        shop["daypart"] = out.daypart;
    }
    // Written as text from the rows: a tree of 500 items with their options costs several
    // times more to build and print than the rest of the answer.
    out.text = menu_payload_text(c, image_base, "guest", lang, &out.menu);
    // The whole answer is printed into the text further down, while counts keeps just the numeric
    // entries. Its ids are JSON object keys, hence text, and are turned back into integers here.
    const json availability = fnb::menu_availability(c, "guest");
    for (const auto& [id, n] : availability["counts"].items())
        if (n.is_number()) out.counts[std::stoll(id)] = n.get<double>();
    // The featured choice reads only what scores an item; the chosen items' objects are
    // copied from the text.
    json light = json::array();
    // The member "i" is the size of the array before the push, so it equals the item's position in
    // menu.items: 0 for the first, 1 for the next. It is how a chosen item finds its way back to
    // its slice of the text.
    for (const auto& it : out.menu.items)
        light.push_back({{"id", it.id},
                         {"code", it.code},
                         {"name", it.name},
                         {"category", it.category},
                         {"is_service", it.is_service},
                         {"image_url", it.image_url ? json(*it.image_url) : json(nullptr)},
                         {"i", light.size()}});
    // Each offset and length refers to the menu text as it was written, so nothing may be inserted
    // before the items until these slices are taken. If items 4 and 0 are chosen, in that order,
    // the result is "[", item 4, a comma, item 0 and "]"; with none chosen it is "[]".
    std::string featured = "[";
    for (const auto& f : guest_featured_items(light, out.daypart, out.counts)) {
        const auto i = f["i"].get<size_t>();
        out.featured.push_back(i);
        if (featured.size() > 1) featured += ',';
        featured.append(out.text, out.menu.items[i].offset, out.menu.items[i].length);
    }
    featured += "]";
    out.text.pop_back();  // the closing brace: the other members follow
    // The splice opens with a comma, so the menu text must already hold a member: {"a":1} becomes
    // {"a":1,"availability":...}. Printing shop with replace turns invalid UTF-8 in a setting into
    // a replacement character, where the strict mode would throw and lose the whole catalogue.
    out.text += ",\"availability\":" + availability.dump() + ",\"featured_items\":" + featured +
                ",\"shop\":" + shop.dump(-1, ' ', false, json::error_handler_t::replace) + "}";
    return out;
}

json guest_tables(storage::Db& c) {
    json out = json::array();
    // The ids break ties, so areas or tables with equal sort_order keep one order from load to
    // load.
    auto s = c.prepare(
        "SELECT t.id, t.label, t.seats, a.name FROM fnb_table t JOIN fnb_area a ON a.id = "
        "t.area_id WHERE t.active = 1 AND a.active = 1 "
        "ORDER BY a.sort_order, a.id, t.sort_order, t.id");
    while (s.step())
        out.push_back({{"id", s.i64(0)},
                       {"label", s.text(1)},
                       {"seats", s.i64(2)},
                       {"area_name", s.text(3)}});
    return out;
}

json guest_about(storage::Db& c, const json& settings) {
    json about = settings;
    // Set before the query, so the member exists even when no store qualifies.
    about["location_name"] = "";
    // A NULL is_shared counts as not shared, and a NULL address or phone reads as empty text;
    // among several stores the lowest id wins.
    auto s = c.prepare(
        "SELECT name, COALESCE(address, ''), COALESCE(phone, '') FROM store "
        "WHERE active = 1 AND COALESCE(is_shared, 0) = 0 ORDER BY id LIMIT 1");
    if (s.step()) {
        about["location_name"] = s.text(0);
        // A company address of blanks counts as empty and is replaced by the store's, and the
        // phone follows the same rule on its own.
        if (util::trim(about.value("shop_address", "")).empty()) about["shop_address"] = s.text(1);
        if (util::trim(about.value("shop_phone", "")).empty()) about["shop_phone"] = s.text(2);
    }
    return about;
}

// ---- the installable app ----------------------------------------------------------------

json guest_manifest(std::string_view slug, std::string_view shop_name, std::string_view lang,
                    std::string_view description) {
    const std::string scope = storefront_root(slug) + "/";
    json icons = json::array();
    // Each size gives a name and a square, such as "192x192". The route that draws these pictures
    // knows just these two names, so a new size has to be added there too.
    for (const char* size : {"192", "512"})
        icons.push_back({{"src", std::string("/static/img/quillmar-guest-") + size + ".png"},
                         {"sizes", std::string(size) + "x" + size},
                         {"type", "image/png"},
                         {"purpose", "any maskable"}});
    // A browser tries display_override in order before it falls back to display. The start_url
    // extends the scope string, which keeps it inside the scope.
    return {{"id", scope},
            {"name", std::string(shop_name) + " — " + kGuestProduct},
            {"short_name", util::utf8_prefix(shop_name, 30)},
            {"description", description},
            {"lang", lang},
            {"start_url", scope + "?source=pwa"},
            {"scope", scope},
            {"display", "standalone"},
            {"display_override", {"standalone", "minimal-ui"}},
            {"orientation", "portrait-primary"},
            {"background_color", "#F5F2EA"},
            {"theme_color", "#103A26"},
            {"categories", {"food", "shopping"}},
            {"icons", icons}};
}

std::string guest_service_worker(std::string_view slug, std::string_view static_version,
                                 std::string_view lang, std::string_view offline_title,
                                 std::string_view offline_hint) {
    // The values reach the script as JSON literals, escaped for a script as well.
    auto lit = [](const json& v) { return util::json_for_script(v.dump()); };
    // For slug "cafe" and version "7" the cache is "quillmar-guest:cafe:7". A new version changes
    // the name, and activation then deletes the other names under this prefix.
    const std::string prefix = "quillmar-guest:" + std::string(slug) + ":";
    // A cache lookup compares the query as well, so "?v=" must be written here just as the pages
    // write it for the precached copy to be found.
    const json precache = {"/static/guest.css?v=" + std::string(static_version),
                           "/static/js/guest.js?v=" + std::string(static_version),
                           "/static/fonts/plex.css",
                           "/static/vendor/bootstrap-icons/bootstrap-icons.min.css",
                           "/static/img/quillmar-guest-192.png",
                           "/static/img/quillmar-guest-512.png"};
    // A browser installs a new worker when the script's bytes differ, so a new version or other
    // offline texts set off install and activate again.
    std::string js;
    js += "'use strict';\n";
    js += "const CACHE_PREFIX = " + lit(prefix) + ";\n";
    js += "const CACHE_NAME = " + lit(prefix + std::string(static_version)) + ";\n";
    js += "const SCOPE = " + lit(storefront_root(slug) + "/") + ";\n";
    js += "const PRECACHE = " + lit(precache) + ";\n";
    js += "const LANG = " + lit(json(lang)) + ";\n";
    js += "const OFFLINE_TITLE = " + lit(json(offline_title)) + ";\n";
    js += "const OFFLINE_HINT = " + lit(json(offline_hint)) + ";\n";
    // The fixed part uses the constants written above and gets no values any other way. A
    // navigation goes to the network, and the offline page appears only when the fetch itself
    // fails, so a server's error page still passes through. Static files are answered from the
    // cache first and stored on a miss; other requests are left to the browser.
    js += R"js(
// Only the assets that never change under one version are kept; menus, stock, orders and
// their status always come from the network, so an offline guest sees an honest reconnect
// page instead of yesterday's prices.
function escapeHtml(s) {
  return String(s).replace(/[&<>"']/g, (c) => ({'&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;'}[c]));
}

function offlinePage() {
  const html = '<!doctype html><html lang="' + escapeHtml(LANG) + '"><head><meta charset="utf-8">' +
    '<meta name="viewport" content="width=device-width, initial-scale=1">' +
    '<meta name="theme-color" content="#103A26"><title>' + escapeHtml(OFFLINE_TITLE) + '</title>' +
    '<style>body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;' +
    'background:#f5f2ea;color:#103A26;font-family:system-ui,sans-serif;text-align:center;padding:24px}' +
    '.mark{font-size:56px;line-height:1}h1{font-size:22px;margin:16px 0 8px}p{margin:0;max-width:28em}' +
    'button{margin-top:20px;min-height:44px;padding:0 20px;border:0;border-radius:22px;background:#103A26;' +
    'color:#fff;font:inherit}</style></head><body><main data-role="offline">' +
    '<div class="mark" aria-hidden="true">&#x21bb;</div><h1>' + escapeHtml(OFFLINE_TITLE) + '</h1><p>' +
    escapeHtml(OFFLINE_HINT) + '</p><button type="button" onclick="location.reload()">&#x21bb;</button>' +
    '</main></body></html>';
  return new Response(html, {
    status: 503,
    headers: {'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store'},
  });
}

self.addEventListener('install', (event) => {
  event.waitUntil((async () => {
    const cache = await caches.open(CACHE_NAME);
    for (const url of PRECACHE) {
      try { await cache.add(url); } catch (e) { /* an asset missing: the page still works */ }
    }
    await self.skipWaiting();
  })());
});

self.addEventListener('activate', (event) => {
  event.waitUntil((async () => {
    // Only this store's older caches: the prefix ends in ":", which no slug holds, so the
    // caches of "cafe-2" never match the prefix of "cafe".
    for (const name of await caches.keys()) {
      if (name.startsWith(CACHE_PREFIX) && name !== CACHE_NAME) await caches.delete(name);
    }
    await self.clients.claim();
  })());
});

self.addEventListener('fetch', (event) => {
  const req = event.request;
  if (req.method !== 'GET') return;
  const url = new URL(req.url);
  if (url.origin !== self.location.origin) return;
  if (req.mode === 'navigate') {
    if (!url.pathname.startsWith(SCOPE)) return;
    event.respondWith(fetch(req).catch(() => offlinePage()));
    return;
  }
  if (url.pathname.startsWith('/static/')) {
    event.respondWith((async () => {
      const cache = await caches.open(CACHE_NAME);
      const hit = await cache.match(req);
      if (hit) return hit;
      const res = await fetch(req);
      if (res.ok && res.type === 'basic') {
        try { await cache.put(req, res.clone()); } catch (e) { /* full storage: serve anyway */ }
      }
      return res;
    })());
  }
});
)js";
    return js;
}

}  // namespace qm::storefront
