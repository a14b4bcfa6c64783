// The public guest surfaces over the real server: the tenant from the slug and the
// publication gate on every route, the catalogue a guest sees, photographs with their
// etags, the language cookies and the return paths they come back to, the installable app
// of one store, merchant text inert on every page that shows it, the staff preview and the
// QR codes; and, in cloud mode, two stores whose slugs share a prefix never reaching each
// other's data, cookies or caches.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <nlohmann/json.hpp>

#include "crafted_images.h"
#include "inventory/item_images.h"
#include "shop.h"
#include "site.h"
#include "storage/settings.h"
#include "storefront/guest.h"
#include "util/images.h"

namespace qm::storefront {
namespace {

using nlohmann::json;

// The table pairs a submitted return path with the path expected back. Whatever is not plainly
// inside the root comes back as the root itself, so a caller always has somewhere to redirect to.
TEST(GuestReturnPath, StaysInsideTheStoresOwnSurface) {
    const std::string root = "/g/shop";
    // Outer spaces and the #fragment are dropped and the query is kept. "/g/shopX" and "/g/shop-2"
    // begin with the same characters as the root, so a bare prefix test would let them through;
    // what follows the root has to be a delimiter. Dot segments, percent-encoded dots or slashes,
    // backslashes, double slashes and line breaks fall back to the root even when the path starts
    // correctly.
    const std::pair<const char*, const char*> cases[] = {
        {"/g/shop/orders/abc?x=1#top", "/g/shop/orders/abc?x=1"},
        {"/g/shop", "/g/shop"},
        {"/g/shop/", "/g/shop/"},
        {"  /g/shop/about  ", "/g/shop/about"},
        {"", "/g/shop"},
        {"//evil.example/g/shop", "/g/shop"},
        {"https://evil.example/g/shop", "/g/shop"},
        {"/g/shopX", "/g/shop"},
        {"/g/shop-2", "/g/shop"},
        {"/g/shop/../other-shop", "/g/shop"},
        {"/g/shop/./about", "/g/shop"},
        {"/g/shop/..", "/g/shop"},
        {"/g/shop/%2e%2e/other", "/g/shop"},
        {"/g/shop/%2F..%2Fother", "/g/shop"},
        {"/g/shop\\..\\other", "/g/shop"},
        {"/g/shop//evil.example", "/g/shop"},
        {"/g/shop/about\r\nSet-Cookie: x=1", "/g/shop"},
        {"javascript:alert(1)", "/g/shop"},
        {"/fnb/menu/shop", "/g/shop"},
    };
    for (const auto& [in, want] : cases)
        EXPECT_EQ(safe_return_path(in, root), want) << in;
    // The root is a parameter, so the QR menu uses the same function with its own root, and a
    // query may follow the root directly without a slash. With "/g/shop" as root the same kind of
    // path was turned away above.
    EXPECT_EQ(safe_return_path("/fnb/menu/shop?x=1", "/fnb/menu/shop"), "/fnb/menu/shop?x=1");
}

// The slug in the cache prefix is closed by a colon, so "quillmar-guest:cafe:" is no prefix of a
// cache that belongs to "cafe-2". A worker that finds its old caches by prefix would otherwise
// match another store's.
TEST(GuestWorker, NamesEndInADelimiterNoSlugHolds) {
    const std::string js =
        guest_service_worker("cafe", "123", "en", "</script><b>off", "Hint & 'go'");
    EXPECT_NE(js.find(R"(const CACHE_PREFIX = "quillmar-guest:cafe:";)"), std::string::npos);
    EXPECT_NE(js.find(R"(const CACHE_NAME = "quillmar-guest:cafe:123";)"), std::string::npos);
    EXPECT_NE(js.find(R"(const SCOPE = "/g/cafe/";)"), std::string::npos);
    EXPECT_EQ(js.find("</script>"), std::string::npos);
    EXPECT_NE(js.find(R"("\u003c/script\u003e\u003cb\u003eoff")"), std::string::npos);
    // The id, the scope and the start address all lie under "/g/cafe/" with its final slash, which
    // keeps "/g/cafe-2/" out of the installed app. The name of 40 letters is there for the short
    // name check below.
    const json m = guest_manifest("cafe", std::string(40, 'x'), "en", "d");
    EXPECT_EQ(m["id"], "/g/cafe/");
    EXPECT_EQ(m["scope"], "/g/cafe/");
    EXPECT_EQ(m["start_url"], "/g/cafe/?source=pwa");
    // The short name is cut to 30 characters: 40 go in, 30 come out.
    EXPECT_EQ(m["short_name"], std::string(30, 'x'));
}

// A published desktop storefront with a small catalogue: a coffee with an option group
// and a photograph, a hidden item, a preset photograph, and merchant text made to break
// pages.
struct Guest : test::SiteTest {
    // One string attacks two contexts: the image with its handler acts in HTML, and the closing
    // tag followed by a new script acts inside a script element. The same text serves as category,
    // item name, description, table label and, in one test, the shop name.
    static constexpr const char* kEvil = "<img src=x onerror=alert(1)></script><script>alert(2)";
    std::string slug;
    int64_t latte = 0, hidden = 0, preset = 0, evil = 0;
    std::string etag;

    // Adds an item and its listing and returns the item's id. The code doubles as the barcode and
    // the till always sees the item, so guest = false makes one that is hidden from guests alone.
    // The sort order is the id, so items of a category appear in the order they were added.
    int64_t item(storage::Db& c, const std::string& code, const std::string& name, double price,
                 int64_t category, bool guest, const std::string& description = "") {
        c.run(
            "INSERT INTO item(code, barcode, name, uom, retail_tmt, is_service, active) "
            "VALUES(?, ?, ?, 'pcs', ?, 1, 1)",
            code, code, name, price);
        // last_insert_rowid() belongs to the connection and moves with its next insert, so the id
        // is read here, before the listing is written.
        const int64_t id = c.scalar_i64("SELECT last_insert_rowid()").value();
        c.run(
            "INSERT INTO menu_listing(item_id, category_id, description, sort_order, "
            "visible_till, visible_guest) VALUES(?, ?, ?, ?, 1, ?)",
            id, category, description, id, guest ? 1 : 0);
        return id;
    }

    // The base fixture goes first, since shop() opens the database it prepares. Categories come
    // before the items that name them, and the item order fixes the positions the tests use later:
    // Latte 0, Espresso 1, the hostile item 2.
    void SetUp() override {
        SiteTest::SetUp();
        auto c = shop();
        // OR REPLACE writes the setting whether or not the key already has a row.
        c.run("INSERT OR REPLACE INTO app_setting(key, value) VALUES('guest_enabled', '1')");
        c.run("INSERT OR REPLACE INTO app_setting(key, value) VALUES('guest_slug', 'shop')");
        slug = "shop";
        c.run("INSERT INTO menu_category(name, sort_order, active) VALUES('Coffee', 0, 1)");
        const int64_t coffee = c.scalar_i64("SELECT last_insert_rowid()").value();
        c.run("INSERT INTO menu_category(name, sort_order, active) VALUES(?, 1, 1)",
              std::string(kEvil));
        const int64_t odd = c.scalar_i64("SELECT last_insert_rowid()").value();
        latte = item(c, "CFE-LATTE", "Latte", 25, coffee, true, "Milky");
        hidden = item(c, "CFE-SECRET", "Secret", 30, coffee, false);
        preset = item(c, "CFE-ESP", "Espresso", 15, coffee, true);
        evil = item(c, "X-EVIL", kEvil, 9, odd, true, kEvil);
        // This item has no photograph of its own, only the key of a stock picture, which the image
        // tests expect to see as "/static/img/menu/espresso.webp".
        c.run("UPDATE item SET menu_image_key = 'espresso' WHERE id = ?", preset);
        // Exactly one choice is required (minimum 1, maximum 1). The group is linked to the latte
        // only, so the other items must show an empty list of groups.
        c.run(
            "INSERT INTO modifier_group(name, required, min_select, max_select, active) "
            "VALUES('Milk', 1, 1, 1, 1)");
        const int64_t g = c.scalar_i64("SELECT last_insert_rowid()").value();
        c.run(
            "INSERT INTO modifier(group_id, label, pricing_mode, price_tmt, sort_order, active) "
            "VALUES(?, 'Oat', 'delta', 3, 0, 1)",
            g);
        c.run("INSERT INTO item_modifier_group(item_id, group_id, sort_order) VALUES(?, ?, 0)",
              latte, g);
        c.run("INSERT INTO fnb_area(name, sort_order, active) VALUES('Hall', 0, 1)");
        const int64_t area = c.scalar_i64("SELECT last_insert_rowid()").value();
        // The table label is hostile too, so pages that list tables are tested with it.
        c.run("INSERT INTO fnb_table(area_id, label, seats) VALUES(?, ?, 4)", area,
              std::string(kEvil));
        // std::get throws if the conversion gave anything but a photograph, so a bad picture stops
        // the setup here and not in a later check. The etag is kept because image addresses and
        // cache headers are compared with it.
        auto photo = std::get<util::MenuPhoto>(util::menu_photo(test::flat_png(64, 48)));
        etag = photo.etag;
        test::in_tx(c, [&] { inventory::put_item_photo_in_tx(c, latte, photo); });
    }

    // Each call uses a new browser, so no cookie from an earlier request can affect the result.
    httplib::Result get(const std::string& path, httplib::Headers h = {}) {
        test::Browser guest(port());
        return guest.get(path, std::move(h));
    }
    // Changes the setting in the database while the server is running. The tests then expect the
    // very next request to see it, so a server that remembered the flag would fail them.
    void unpublish() {
        auto c = shop();
        c.run("UPDATE app_setting SET value = '0' WHERE key = 'guest_enabled'");
    }
};

// Two refusals are told apart: a slug that names no store is an "unknown tenant", and a real store
// that is switched off is "not enabled". Both are 404.
TEST_F(Guest, EveryRouteBindsTheSlugAndKeepsThePublicationGate) {
    const std::vector<std::string> gets = {"/g/{s}",
                                           "/g/{s}/",
                                           "/g/{s}/about",
                                           "/g/{s}/menu",
                                           "/g/{s}/logo",
                                           "/g/{s}/items/1/image",
                                           "/g/{s}/manifest.webmanifest",
                                           "/g/{s}/service-worker.js",
                                           "/fnb/menu/{s}"};
    // Takes the path by value, so the list keeps its placeholders for the next slug. Every path
    // must hold "{s}", as replace() throws when the position is not found.
    auto at = [](std::string p, const std::string& s) { return p.replace(p.find("{s}"), 3, s); };
    // "SHOP" differs from the real slug only in case and "shop-2" only by what follows it, so
    // neither a lookup that ignores case nor one by prefix would pass.
    for (const std::string bad : {"nobody", "SHOP", "shop-2", "..", "a_b"}) {
        for (const auto& p : gets)
            EXPECT_TRUE(test::answers(get(at(p, bad)), 404, "unknown tenant")) << p << " " << bad;
    }
    unpublish();
    for (const auto& p : gets) {
        EXPECT_TRUE(test::answers(get(at(p, slug)), 404, "Quillmar Guest is not enabled")) << p;
        // A browser gets the error page, not a JSON body.
        auto r = get(at(p, slug), {{"Accept", "text/html"}});
        EXPECT_EQ(r->status, 404) << p;
        EXPECT_TRUE(test::has(r, "Quillmar Guest is not enabled")) << p;
    }
    test::Browser guest(port());
    // The routes that write are behind the same gate, and a refused request must not leave a
    // language cookie behind.
    for (const char* p : {"/g/shop/language", "/fnb/menu/shop/language"})
        EXPECT_TRUE(
            test::answers(guest.post_form(p, "lang=en"), 404, "Quillmar Guest is not enabled"));
    EXPECT_TRUE(guest.cookies.empty());
}

TEST_F(Guest, TheCatalogueShowsWhatGuestsMaySeeWithItsHeaders) {
    auto r = get("/g/shop/menu");
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(r->get_header_value("Cache-Control"), "private, no-store");
    const json menu = json::parse(r->body);
    std::vector<std::string> names;
    for (const auto& it : menu["items"])
        names.push_back(it["name"]);
    // The order is by category and then by listing order. "Secret" was added second, between the
    // latte and the espresso, and is missing because its visible_guest is 0.
    EXPECT_EQ(names, (std::vector<std::string>{"Latte", "Espresso", kEvil}));
    const json& lat = menu["items"][0];
    // The etag is part of the address, so a new photograph gets a new address and a browser may
    // keep the old one for as long as it likes.
    EXPECT_EQ(lat["image_url"], "/g/shop/items/" + std::to_string(latte) + "/image?v=" + etag);
    EXPECT_EQ(lat["modifier_groups"][0]["modifiers"][0]["label"], "Oat");
    EXPECT_EQ(menu["items"][1]["image_url"], "/static/img/menu/espresso.webp");
    EXPECT_TRUE(menu["availability"].contains("threshold"));
    // Featured items are whole items of the list, as the list has them.
    ASSERT_GE(menu["featured_items"].size(), 1u);
    // There is at least one featured item and never more than five, however the server picks them.
    EXPECT_LE(menu["featured_items"].size(), 5u);
    for (const auto& f : menu["featured_items"]) {
        // find() compares whole JSON objects, so a featured item with one field missing or
        // different counts as not found.
        const auto same = std::find(menu["items"].begin(), menu["items"].end(), f);
        EXPECT_NE(same, menu["items"].end()) << f.dump();
    }
    EXPECT_EQ(menu["shop"]["enabled"], true);
    EXPECT_EQ(menu["categories"].size(), 2u);

    r = get("/g/shop");
    ASSERT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Cache-Control"), "private, no-store");
    // The page's language comes from a cookie, so a cache must not reuse one guest's copy for
    // another whose cookie differs.
    EXPECT_EQ(r->get_header_value("Vary"), "Cookie");
    EXPECT_TRUE(test::has(r, "Latte"));
    EXPECT_FALSE(test::has(r, "Secret"));
    EXPECT_TRUE(test::has(r, "rel=\"manifest\" href=\"/g/shop/manifest.webmanifest\""));
    r = get("/fnb/menu/shop");
    ASSERT_EQ(r->status, 200);
    // The QR menu is a plain page: it is not stored, and it must not offer the installable app,
    // which belongs to the storefront.
    EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store");
    EXPECT_FALSE(test::has(r, "manifest.webmanifest"));
    EXPECT_FALSE(test::has(r, "service-worker.js"));

    r = get("/g/shop/manifest.webmanifest");
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/manifest+json");
    EXPECT_EQ(r->get_header_value("Cache-Control"), "public, max-age=300");
    EXPECT_EQ(json::parse(r->body)["name"], "Shop — Quillmar Guest");
    r = get("/g/shop/service-worker.js");
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/javascript");
    // This header sets the widest scope the browser will grant the worker. It ends in a slash, so
    // a store whose slug merely starts with "shop" is outside it.
    EXPECT_EQ(r->get_header_value("Service-Worker-Allowed"), "/g/shop/");
    // With no-cache a stored copy must be checked with the server before use, so a changed worker
    // is not held back by an old one.
    EXPECT_EQ(r->get_header_value("Cache-Control"), "no-cache");
    EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff");
    // The fixture stores no logo, so the route finds the store and still answers 404.
    EXPECT_TRUE(test::answers(get("/g/shop/logo"), 404, "Not Found"));
    for (const char* icon :
         {"/static/img/quillmar-guest-192.png", "/static/img/quillmar-guest-512.png"}) {
        r = get(icon);
        EXPECT_EQ(r->status, 200) << icon;
        EXPECT_EQ(r->get_header_value("Content-Type"), "image/png");
    }
}

TEST_F(Guest, PhotographsRevalidateByEtagAndHiddenItemsHaveNone) {
    const std::string base = "/g/shop/items/" + std::to_string(latte) + "/image";
    // When the version in the address equals the current etag, the answer may be kept for a year
    // as immutable, because another photograph would have another address.
    auto r = get(base + "?v=" + etag);
    ASSERT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "image/webp");
    EXPECT_EQ(r->get_header_value("Cache-Control"), "public, max-age=31536000, immutable");
    EXPECT_EQ(r->get_header_value("ETag"), "\"" + etag + "\"");
    // An outdated version still gets the picture, but under no-cache. Marking it immutable would
    // pin today's picture to an address that was made for a different one.
    r = get(base + "?v=old");
    EXPECT_EQ(r->get_header_value("Cache-Control"), "public, no-cache");
    // The header carries the etag in quotes, as the server sent it. The 304 has to repeat the
    // cache rule and the nosniff header, not just the status.
    r = get(base + "?v=old", {{"If-None-Match", "\"" + etag + "\""}});
    EXPECT_EQ(r->status, 304);
    EXPECT_EQ(r->get_header_value("Cache-Control"), "public, no-cache");
    EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff");
    // A stock picture is reached through a redirect. 307 is a temporary one, so a browser will not
    // remember it for good if the item later gets another picture.
    r = get("/g/shop/items/" + std::to_string(preset) + "/image");
    EXPECT_EQ(r->status, 307);
    EXPECT_EQ(r->get_header_value("Location"), "/static/img/menu/espresso.webp");
    // Hidden from guests (yet on the till), or not an item at all.
    EXPECT_TRUE(
        test::answers(get("/g/shop/items/" + std::to_string(hidden) + "/image"), 404, "Not Found"));
    // An id that does not exist gets the same answer as a hidden item, so a guest cannot tell from
    // it which ids are real.
    EXPECT_TRUE(test::answers(get("/g/shop/items/999999/image"), 404, "Not Found"));
}

TEST_F(Guest, LanguageCookiesAreTheSurfacesOwnAndReturnInsideIt) {
    test::Browser guest(port());
    // The language is checked first: an unknown code is refused with 400, and neither the cookie
    // nor the redirect happens.
    auto r = guest.post_form("/g/shop/language", "lang=xx&return_to=/g/shop/about");
    EXPECT_TRUE(test::answers(r, 400, "lang must be one of tk, ru, en"));
    EXPECT_TRUE(r->get_header_value("Set-Cookie").empty());
    // A return path that climbs out of the store does not fail the request. The language is still
    // set and the guest lands on the store's root.
    r = guest.post_form("/g/shop/language",
                        test::form({{"lang", "ru"}, {"return_to", "/g/shop/../other-shop"}}));
    EXPECT_EQ(r->status, 303);
    EXPECT_EQ(r->get_header_value("Location"), "/g/shop");
    // The path limits the cookie to this store's storefront. There is no Secure attribute here,
    // while the cloud test below expects one.
    EXPECT_EQ(r->get_header_value("Set-Cookie"),
              "quillmar_guest_lang=ru; Path=/g/shop; Max-Age=31536000; HttpOnly; SameSite=Lax");
    // The code is accepted in capitals and stored in lower case. The return path keeps its query,
    // so a guest at a table stays there, and loses its fragment.
    r = guest.post_form("/fnb/menu/shop/language",
                        test::form({{"lang", "EN"}, {"return_to", "/fnb/menu/shop?table=1#x"}}));
    EXPECT_EQ(r->get_header_value("Location"), "/fnb/menu/shop?table=1");
    EXPECT_EQ(r->get_header_value("Set-Cookie"),
              "quillmar_qr_menu_lang=en; Path=/fnb/menu/shop; Max-Age=31536000; HttpOnly; "
              "SameSite=Lax");
    // Each surface reads its own cookie.
    auto page = guest.get("/g/shop/about", {{"Cookie", "quillmar_guest_lang=ru"}});
    EXPECT_TRUE(test::has(page, "<html lang=\"ru\""));
    // The storefront's cookie means nothing to the QR menu, which falls back to its default, "tk".
    page = guest.get("/fnb/menu/shop", {{"Cookie", "quillmar_guest_lang=ru"}});
    EXPECT_TRUE(test::has(page, "<html lang=\"tk\""));
    // Reading ignores case as well, so a cookie holding "EN" still selects English.
    page = guest.get("/fnb/menu/shop", {{"Cookie", "quillmar_qr_menu_lang=EN"}});
    EXPECT_TRUE(test::has(page, "<html lang=\"en\""));
}

TEST_F(Guest, MerchantTextIsInertOnEveryPageThatShowsIt) {
    {
        // The shop name is replaced too, because a page such as the about page lists no items and
        // would otherwise have nothing hostile to show.
        auto c = shop();
        c.run("UPDATE app_setting SET value = ? WHERE key = 'shop_name'", std::string(kEvil));
    }
    // This is the escaped form of the first part of the hostile text, up to and including its
    // closing script tag.
    const std::string escaped = "&lt;img src=x onerror=alert(1)&gt;&lt;/script&gt;";
    // A null browser stands for an anonymous guest; the Menu Studio pages need a signed-in member
    // of staff.
    const std::vector<std::pair<std::string, test::Browser*>> pages = {
        {"/g/shop", nullptr},
        {"/g/shop/about", nullptr},
        {"/fnb/menu/shop", nullptr},
        {"/fnb/menu-studio/preview", &b("mara")},
        {"/fnb/menu-studio/qr", &b("mara")},
        {"/fnb/menu-studio", &b("mara")}};
    for (const auto& [path, who] : pages) {
        test::Browser anon(port());
        auto r = (who ? *who : anon).get(path, {{"Accept", "text/html"}});
        ASSERT_EQ(r->status, 200) << path;
        EXPECT_EQ(r->body.find("<img src=x"), std::string::npos) << path;
        EXPECT_EQ(r->body.find("<script>alert"), std::string::npos) << path;
        // The escaped text must be present. Without this check a page that simply left the text
        // out would pass the two before it.
        EXPECT_NE(r->body.find(escaped), std::string::npos) << path;
    }
    // Inside the page's script data the same text is JSON, escaped for a script element.
    auto r = get("/g/shop");
    const auto at = r->body.find("<script id=\"g-data\" type=\"application/json\">");
    ASSERT_NE(at, std::string::npos);
    // The first closing tag after the start must be the element's own. Had the merchant's closing
    // tag come through raw, the cut would be too short and the parse below would fail.
    const auto end = r->body.find("</script>", at);
    const std::string data = r->body.substr(at, end - at);
    EXPECT_NE(data.find(R"(\u003cimg src=x onerror=alert(1)\u003e\u003c/script\u003e)"),
              std::string::npos);
    // The cut still begins with the opening tag, so the JSON starts after its first ">".
    const json parsed = json::parse(data.substr(data.find('>') + 1));
    EXPECT_EQ(parsed["items"][2]["name"], kEvil);
    // Each option group once, named by the items that offer it.
    ASSERT_EQ(parsed["items"][0]["groups"].size(), 1u);
    // JSON object keys are strings, so the numeric id is dumped to text before it is used to look
    // up the group.
    const std::string group = parsed["items"][0]["groups"][0].dump();
    EXPECT_EQ(parsed["groups"][group]["modifiers"][0]["label"], "Oat");
    EXPECT_EQ(parsed["items"][1]["groups"], json::array());
}

TEST_F(Guest, ThePreviewIsFramedOnlyByTheShopAndCallsNothing) {
    unpublish();  // the preview shows the menu whether or not it is published
    auto r = b("mara").get("/fnb/menu-studio/preview?lang=ru", {{"Accept", "text/html"}});
    ASSERT_EQ(r->status, 200) << r->body;
    // connect-src and form-action are 'none', so the browser itself stops the preview from
    // fetching data or sending a form. frame-ancestors 'self' lets the studio frame it and keeps
    // other sites from doing so; X-Frame-Options says the same in the older way.
    EXPECT_EQ(r->get_header_value("Content-Security-Policy"),
              "default-src 'self'; img-src 'self' data:; font-src 'self'; style-src 'self' "
              "'unsafe-inline'; script-src 'self' 'unsafe-inline'; connect-src 'none'; "
              "form-action 'none'; frame-ancestors 'self'; base-uri 'none'; object-src 'none'");
    EXPECT_EQ(r->get_header_value("X-Frame-Options"), "SAMEORIGIN");
    EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store");
    EXPECT_TRUE(test::has(r, "<html lang=\"ru\""));
    EXPECT_TRUE(test::has(r, "/items/" + std::to_string(latte) + "/image?v=" + etag));
    // With forms blocked a language switch could not work, so the page leaves it out; the language
    // comes from the query instead.
    EXPECT_FALSE(test::has(r, "/language"));
    EXPECT_FALSE(test::has(r, "service-worker"));
    // A signed-in user is not enough: the till's user gets 403.
    EXPECT_EQ(b("till").get("/fnb/menu-studio/preview")->status, 403);
}

TEST_F(Guest, QrCodesAreSvgOfTheQrMenuItsTablesAndTheStorefront) {
    auto r = b("mara").get("/fnb/menu-studio/qr/code.svg?download=1");
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(r->get_header_value("Content-Type"), "image/svg+xml");
    EXPECT_EQ(r->get_header_value("Cache-Control"), "private, no-store");
    EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(r->get_header_value("Content-Disposition"),
              "attachment; filename=\"quillmar-qr-menu.svg\"");
    EXPECT_TRUE(r->body.starts_with("<svg xmlns=\"http://www.w3.org/2000/svg\""));
    // Kept to compare with the storefront's code, which holds another address and so must be a
    // different drawing.
    const std::string menu = r->body;
    r = b("mara").get("/fnb/menu-studio/qr/code.svg?target=storefront");
    EXPECT_EQ(r->status, 200);
    EXPECT_NE(r->body, menu);
    // Only download=1 adds the attachment header; without it the browser shows the picture in
    // place.
    EXPECT_TRUE(r->get_header_value("Content-Disposition").empty());
    EXPECT_EQ(b("mara").get("/fnb/menu-studio/qr/code.svg?table=999")->status, 404);
    auto page = b("mara").get("/fnb/menu-studio/qr", {{"Accept", "text/html"}});
    EXPECT_TRUE(test::has(page, "/fnb/menu-studio/qr/code.svg?table="));
    // The printed address is absolute and carries the host and port of this server, as a phone
    // that scans the code needs.
    EXPECT_TRUE(test::has(page, "http://127.0.0.1:" + std::to_string(port()) + "/fnb/menu/shop"));
    // Once the menu is unpublished there is no code to draw, so the picture answers 404. The page
    // itself must no longer show the menu's address.
    unpublish();
    EXPECT_TRUE(test::answers(b("mara").get("/fnb/menu-studio/qr/code.svg"), 404,
                              "QR Menu is not published"));
    page = b("mara").get("/fnb/menu-studio/qr", {{"Accept", "text/html"}});
    EXPECT_FALSE(test::has(page, "/fnb/menu/shop"));
}

TEST_F(Guest, AForeignHostOrAFloodIsRefusedOrServedButNeverFails) {
    EXPECT_TRUE(
        test::answers(get("/g/shop", {{"Host", "evil.example"}}), 400, "Unknown host name"));
    std::vector<std::future<int>> calls;
    // The 64 calls run at once on threads of their own and take the four paths in turn, so 16 of
    // them ask for a store that does not exist.
    for (int i = 0; i < 64; ++i)
        calls.push_back(std::async(std::launch::async, [&, i] {
            test::Browser g(port());
            const char* paths[] = {"/g/shop", "/g/shop/menu", "/fnb/menu/shop", "/g/nobody"};
            auto r = g.get(paths[i % 4]);
            // A request that got no response counts as status 0, so it shows up as a failed
            // comparison and not as a null dereference in a thread.
            return r ? r->status : 0;
        }));
    // The position in the list gives the path: every index with remainder 3 asked for "/g/nobody"
    // and must get 404, the others 200.
    for (size_t i = 0; i < calls.size(); ++i)
        EXPECT_EQ(calls[i].get(), i % 4 == 3 ? 404 : 200);
}

// ---- cloud mode: two stores whose slugs share a prefix ------------------------------------

struct CloudGuests : ::testing::Test {
    // Members are destroyed in reverse order, so the browsers and the server go before the
    // directory that holds their databases. Keep dir first.
    test::TempDir dir;
    std::unique_ptr<test::TestServer> server;
    std::unique_ptr<test::Browser> owner_a, owner_b;

    // Writes straight into the store's own database file, found by its slug, so the store must
    // have signed up first for the tables to be there.
    void publish(const std::string& slug, const std::string& item_name) {
        auto c = storage::connect(dir.file("companies/" + slug + ".db"));
        c.run("INSERT OR REPLACE INTO app_setting(key, value) VALUES('guest_enabled', '1')");
        c.run("INSERT INTO menu_category(name, sort_order, active) VALUES('Menu', 0, 1)");
        const int64_t cat = c.scalar_i64("SELECT last_insert_rowid()").value();
        c.run(
            "INSERT INTO item(code, barcode, name, uom, retail_tmt, is_service, active) "
            "VALUES('I1', 'I1', ?, 'pcs', 10, 1, 1)",
            item_name);
        const int64_t id = c.scalar_i64("SELECT last_insert_rowid()").value();
        c.run(
            "INSERT INTO menu_listing(item_id, category_id, description, sort_order, "
            "visible_till, visible_guest) VALUES(?, ?, '', 0, 1, 1)",
            id, cat);
    }
    void SetUp() override {
        server = std::make_unique<test::TestServer>(test::test_env(dir.path(), true));
        owner_a = std::make_unique<test::Browser>(server->port());
        owner_b = std::make_unique<test::Browser>(server->port());
        // Both owners sign up with the same company name, one after the other, so the first gets
        // the slug "cafe" and the second "cafe-2". The publish calls below depend on that order. A
        // sign-up that does not redirect ends the setup here.
        for (test::Browser* b : {owner_a.get(), owner_b.get()})
            ASSERT_EQ(b->post_form("/start", test::form({{"company", "Cafe"},
                                                         {"username", "owner"},
                                                         {"password", "password1"},
                                                         {"currency", "usd"}}))
                          ->status,
                      303);
        publish("cafe", "Alpha latte");
        publish("cafe-2", "Beta tea");
    }
};

// The slugs "cafe" and "cafe-2" are the hard case, since one is a prefix of the other: a
// comparison by leading characters anywhere in routing, return paths, cookies or cache names would
// mix the two stores.
TEST_F(CloudGuests, StoresNeverReachEachOthersDataCookiesOrCaches) {
    test::Browser guest(server->port());
    auto a = guest.get("/g/cafe/menu");
    auto b = guest.get("/g/cafe-2/menu");
    ASSERT_EQ(a->status, 200) << a->body;
    EXPECT_TRUE(test::has(a, "Alpha latte"));
    EXPECT_FALSE(test::has(a, "Beta tea"));
    EXPECT_TRUE(test::has(b, "Beta tea"));
    EXPECT_FALSE(test::has(b, "Alpha latte"));
    // A signed-in owner of one store reads the other's storefront as any guest does.
    EXPECT_FALSE(test::has(owner_a->get("/g/cafe-2/menu"), "Alpha latte"));
    // The slug in the address decides which store is read, not the store the session belongs to.
    EXPECT_TRUE(test::has(owner_a->get("/g/cafe-2/menu"), "Beta tea"));
    EXPECT_TRUE(test::answers(guest.get("/g/cafe-3/menu"), 404, "unknown tenant"));

    // "/g/cafe-2" begins with "/g/cafe" but continues with a hyphen, so it is outside the store
    // and the guest goes back to the root.
    auto r = guest.post_form("/g/cafe/language", "lang=en&return_to=/g/cafe-2");
    EXPECT_EQ(r->get_header_value("Location"), "/g/cafe");
    // A browser sends a cookie with this path to "/g/cafe" and to what follows it after a slash,
    // so "/g/cafe-2" does not receive it.
    EXPECT_EQ(r->get_header_value("Set-Cookie"),
              "quillmar_guest_lang=en; Path=/g/cafe; Max-Age=31536000; HttpOnly; Secure; "
              "SameSite=Lax");
    EXPECT_NE(guest.get("/g/cafe/service-worker.js")->body.find("\"quillmar-guest:cafe:"),
              std::string::npos);
    const std::string other = guest.get("/g/cafe-2/service-worker.js")->body;
    EXPECT_NE(other.find("\"quillmar-guest:cafe-2:"), std::string::npos);
    // The colon after the slug makes the difference: "quillmar-guest:cafe-2:" does not contain
    // "quillmar-guest:cafe:".
    EXPECT_EQ(other.find("\"quillmar-guest:cafe:"), std::string::npos);
}

}  // namespace
}  // namespace qm::storefront
