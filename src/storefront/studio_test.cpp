// Menu Studio over HTTP: each action as a JSON client and as an HTML form sees it, one
// audit row per change and none when nothing changed, and the refusals that write nothing.
#include "storefront/studio.h"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <vips/vips8>

#include "books.h"
#include "shop.h"
#include "site.h"
#include "storefront/catalogue.h"
#include "util/images.h"

namespace qm::storefront {
namespace {

using nlohmann::json;
using test::form;

// Makes a real PNG of one flat colour: a black image with three bands, raised by 120 in each. The
// sum is no longer 8-bit, so it is cast back to UCHAR before encoding. The same size gives the
// same bytes within a run, which the repeated upload below relies on.
std::string png(int w, int h) {
    util::start_image_library();
    vips::VImage im = vips::VImage::black(w, h, vips::VImage::option()->set("bands", 3)) + 120;
    // write_to_buffer hands over a buffer allocated by GLib, so the bytes are copied into the
    // string first and the buffer is then released with g_free, not free or delete.
    void* buf = nullptr;
    size_t len = 0;
    im.cast(VIPS_FORMAT_UCHAR).write_to_buffer(".png", &buf, &len);
    std::string out(static_cast<const char*>(buf), len);
    g_free(buf);
    return out;
}

// Builds a form body by hand with the boundary XB, which has to match the content type that
// upload() sends. An empty `file_field` leaves out the file part; the fields may be empty too,
// leaving just the photograph. `bytes` goes in raw, so it must not contain the boundary line
// itself.
std::string multipart(const std::vector<std::pair<std::string, std::string>>& fields,
                      const std::string& file_field, const std::string& bytes) {
    std::string b;
    for (const auto& [k, v] : fields)
        b += "--XB\r\nContent-Disposition: form-data; name=\"" + k + "\"\r\n\r\n" + v + "\r\n";
    if (!file_field.empty())
        b += "--XB\r\nContent-Disposition: form-data; name=\"" + file_field +
             "\"; filename=\"p.png\"\r\nContent-Type: image/png\r\n\r\n" + bytes + "\r\n";
    return b + "--XB--\r\n";
}

// The helpers act as the manager "mara". post() and code() check the status as they go, with a
// non-fatal EXPECT, so one wrong answer is reported and the test runs on.
struct Studio : test::SiteTest {
    json post(const std::string& path, const json& body, int status = 200) {
        auto r = site->post_json("mara", path, body.dump());
        EXPECT_EQ(r->status, status) << path << " " << body.dump() << " -> " << r->body;
        // With exceptions off, a body that is not JSON, such as an HTML error page, becomes a
        // discarded value instead of ending the test with a parse error.
        return json::parse(r->body, nullptr, false);
    }
    // Gives `detail.code` of a refusal, or "" when the detail object has no code. If there is no
    // such object, the whole answer comes back, so the failed comparison prints what the server
    // really said.
    std::string code(const std::string& path, const json& body, int status) {
        const json r = post(path, body, status);
        return r.contains("detail") && r["detail"].is_object() ? r["detail"].value("code", "")
                                                               : r.dump();
    }
    // Counts just the actions that begin with menu_studio; the item page's own item_image actions
    // stay outside this number. Tests compare counts before and after a call, since creating the
    // categories and items writes rows too.
    int64_t audits() {
        auto c = shop();
        return test::count(c, "SELECT COUNT(*) FROM audit WHERE action LIKE 'menu_studio%'");
    }
    // Also serves to bring back an archived category: the same request then returns the old id.
    int64_t category(const std::string& name) {
        return post("/fnb/menu-studio/categories", {{"name", name}})["category_id"];
    }
    // The new item has no recipe and is hidden, so a test that needs it visible has to add a
    // recipe line first or set the flags in the table.
    int64_t menu_item(int64_t cat, const std::string& name, double price = 25) {
        return post("/fnb/menu-studio/items",
                    {{"name", name}, {"price", price}, {"category_id", cat}})["item_id"];
    }
    // The Accept header asks for JSON although the body is a form. Unlike post(), it asserts
    // nothing about the status: the caller passes `status` and checks it.
    std::string upload(const std::string& path,
                       const std::vector<std::pair<std::string, std::string>>& fields,
                       const std::string& bytes, int* status = nullptr) {
        auto r =
            b("mara").post(path, multipart(fields, "image", bytes),
                           "multipart/form-data; boundary=XB", {{"Accept", "application/json"}});
        if (status) *status = r->status;
        return r->body;
    }
};

TEST_F(Studio, CategoriesAreOneByNameKeyAndArchivedOnlyWhenEmpty) {
    const int64_t coffee = category("Coffee");
    const int64_t desserts = category("desserts");
    // Spaces at the ends and letter case do not count: " COFFEE " has the same key as "Coffee".
    EXPECT_EQ(code("/fnb/menu-studio/categories", {{"name", " COFFEE "}}, 409), "category_exists");
    post("/fnb/menu-studio/categories/" + std::to_string(desserts) + "/archive", json::object());
    // Renaming onto an archived name is refused; creating it reactivates it as typed, last.
    EXPECT_EQ(
        code("/fnb/menu-studio/categories/" + std::to_string(coffee), {{"name", "Desserts"}}, 409),
        "category_exists");
    // Taken after the archive and the refused rename, so the one row counted below can only come
    // from the reactivation.
    const int64_t before = audits();
    // The same id shows that the archived row was reused and no second one inserted.
    EXPECT_EQ(category("Desserts"), desserts);
    auto c = shop();
    // rows() writes a | after each column and a newline after each row. "desserts" has taken the
    // new spelling "Desserts" and stands after Coffee.
    EXPECT_EQ(test::rows(c, "SELECT name, active FROM menu_category ORDER BY sort_order"),
              "Coffee|1|\nDesserts|1|\n");
    EXPECT_EQ(test::text(c, "SELECT action FROM audit ORDER BY id DESC LIMIT 1"),
              "menu_studio_category_reactivate");
    EXPECT_EQ(audits(), before + 1);
    // Moving the first one up changes nothing and writes nothing.
    post("/fnb/menu-studio/categories/reorder", {{"category_id", coffee}, {"direction", "up"}});
    EXPECT_EQ(audits(), before + 1);
    // An order has to name each category exactly once. The first body leaves out desserts, the
    // second names coffee twice, and the third is text with a part that is no id.
    for (const json& bad :
         {json{{"category_ids", {coffee}}}, json{{"category_ids", {coffee, coffee, desserts}}},
          json{{"category_ids", "1,x"}}})
        EXPECT_NE(code("/fnb/menu-studio/categories/reorder", bad, 400), "");
    // A complete list is accepted, and sort_order then follows its sequence.
    post("/fnb/menu-studio/categories/reorder", {{"category_ids", {desserts, coffee}}});
    EXPECT_EQ(test::rows(c, "SELECT name FROM menu_category ORDER BY sort_order"),
              "Desserts|\nCoffee|\n");
    // A listing of an inactive item still keeps its category from being archived.
    const int64_t cake = menu_item(desserts, "Cake");
    c.run("UPDATE item SET active = 0 WHERE id = ?", cake);
    EXPECT_EQ(code("/fnb/menu-studio/categories/" + std::to_string(desserts) + "/archive",
                   json::object(), 409),
              "category_not_empty");
    // As a form: the same refusal comes back as a flash and a redirect to the category.
    auto r = site->post_form(
        "mara", "/fnb/menu-studio/categories/" + std::to_string(desserts) + "/archive", "");
    // A 303 makes the browser fetch the target with GET, so reloading the page does not send the
    // archive again.
    EXPECT_EQ(r->status, 303);
    EXPECT_EQ(r->get_header_value("Location"),
              "/fnb/menu-studio#menu-category-" + std::to_string(desserts));
}

TEST_F(Studio, ItemsStartHiddenAndAreShownOnceReady) {
    const int64_t cat = category("Coffee");
    struct Bad {
        json body;
        std::string code;
    };
    // Each body breaks one rule and is otherwise valid, so the code must name that rule. Prices
    // are rounded to two decimals before the check: 0.004 becomes 0.00 and is refused like -1. A
    // name of 161 characters is one over the limit, and "01" is refused because an id has a single
    // spelling. Asking for visible_till at creation fails because a new item has no recipe yet.
    for (const auto& tc : std::vector<Bad>{
             {{{"name", "X"}, {"price", 0.004}, {"category_id", cat}}, "invalid_price"},
             {{{"name", "X"}, {"price", -1}, {"category_id", cat}}, "invalid_price"},
             {{{"name", "X"}, {"price", "NaN"}, {"category_id", cat}}, "invalid_price"},
             {{{"name", " "}, {"price", 5}, {"category_id", cat}}, "invalid_item_name"},
             {{{"name", std::string(161, 'x')}, {"price", 5}, {"category_id", cat}},
              "invalid_item_name"},
             {{{"name", "X"}, {"price", 5}, {"category_id", "01"}}, "invalid_category_id"},
             {{{"name", "X"}, {"price", 5}, {"category_id", 1.5}}, "invalid_category_id"},
             {{{"name", "X"}, {"price", 5}, {"category_id", cat}, {"uom", "cup"}}, "invalid_uom"},
             {{{"name", "X"}, {"price", 5}, {"category_id", cat}, {"preset", "pizza"}},
              "invalid_image"},
             {{{"name", "X"}, {"price", 5}, {"category_id", cat}, {"visible_till", true}},
              "item_not_ready"},
             {{{"name", "X"}, {"price", 5}, {"category_id", cat}, {"translations", {{"de", "X"}}}},
              "invalid_language"},
         })
        EXPECT_EQ(code("/fnb/menu-studio/items", tc.body, 400), tc.code) << tc.body.dump();
    // An id that is well formed but names no category is a 404, unlike the malformed ids above.
    EXPECT_EQ(
        code("/fnb/menu-studio/items", {{"name", "X"}, {"price", 5}, {"category_id", 999}}, 404),
        "category_not_found");
    auto c = shop();
    // None of the refusals left a half-made item behind.
    EXPECT_EQ(test::count(c, "SELECT COUNT(*) FROM item"), 0);

    // 9.999 is rounded to two decimals when stored, giving 10.00.
    const int64_t latte = menu_item(cat, "Latte", 9.999);
    EXPECT_EQ(test::real(c, "SELECT retail_tmt FROM item WHERE id = " + std::to_string(latte)),
              10.0);
    const std::string path = "/fnb/menu-studio/items/" + std::to_string(latte);
    // The item has no recipe yet. The same flag is accepted further down, once the recipe line
    // exists.
    EXPECT_EQ(code(path + "/visibility", {{"visible_till", true}}, 400), "item_not_ready");
    EXPECT_EQ(code(path, {{"visible_guest", "yes"}}, 400), "invalid_visible_guest");
    c.run("INSERT INTO item(code, name, uom) VALUES('MILK', 'Milk', 'l')");
    // The recipe line, 0.2 l of milk, is what makes the latte ready. last_insert_id() is evaluated
    // as an argument, before this insert runs, so it is still the milk's id.
    c.run("INSERT INTO recipe_line(item_id, ingredient_item_id, qty) VALUES(?, ?, 0.2)", latte,
          c.last_insert_id());
    post(path + "/visibility", {{"visible_till", true}, {"visible_guest", true}});
    // A JSON update without the flags keeps them; a form without the boxes hides the item.
    post(path, {{"name", "Latte"}, {"translations", {{"ru", {{"name", "Латте"}}}}}});
    EXPECT_EQ(test::rows(c, "SELECT visible_till, visible_guest FROM menu_listing"), "1|1|\n");
    auto r = site->post_form("mara", path, form({{"name", "Latte"}, {"price", "10"}}));
    EXPECT_EQ(r->status, 303);
    EXPECT_EQ(test::rows(c, "SELECT visible_till, visible_guest FROM menu_listing"), "0|0|\n");
    // The till's menu shows it only once visible to the till, with the translation only when
    // asked for in that language.
    post(path + "/visibility", {{"visible_till", true}});
    // The request names no language, so the base name comes back although a Russian one is stored.
    const json menu = json::parse(b("till").get("/fnb/menu")->body);
    ASSERT_EQ(menu["items"].size(), 1u);
    EXPECT_EQ(menu["items"][0]["name"], "Latte");
    // Setting visible_till alone left visible_guest at 0, where the form had put it, so the guest
    // menu is still empty.
    EXPECT_EQ(menu_payload(c, "/items", "guest", "ru")["items"].size(), 0u);
    c.run("UPDATE menu_listing SET visible_guest = 1");
    EXPECT_EQ(menu_payload(c, "/items", "guest", "ru")["items"][0]["name"], "Латте");
    // Saving the same values again writes no audit row.
    const int64_t n = audits();
    // 10 equals the stored 10.00, and the empty visibility body that follows keeps both flags, so
    // neither call changes a value.
    post(path, {{"name", "Latte"}, {"price", 10}});
    post(path + "/visibility", json::object());
    EXPECT_EQ(audits(), n);
    // Hides the item from till and guests in one step, with one audit row for both flags.
    post(path + "/unpublish", json::object());
    EXPECT_EQ(test::rows(c, "SELECT visible_till, visible_guest FROM menu_listing"), "0|0|\n");
    EXPECT_EQ(audits(), n + 1);
    // The id in the path follows the same rule as in a body: "01" is malformed and gives 400,
    // while 999 is well formed but unknown and gives 404.
    EXPECT_EQ(code("/fnb/menu-studio/items/01", json::object(), 400), "invalid_item_id");
    EXPECT_EQ(code("/fnb/menu-studio/items/999", json::object(), 404), "item_not_found");
    EXPECT_EQ(test::books_problems(c), std::vector<std::string>{});
}

TEST_F(Studio, PhotosArePreparedBeforeTheTransactionAndSameUploadChangesNothing) {
    const int64_t cat = category("Coffee");
    // Kept in a variable because the second upload has to send exactly these bytes.
    const std::string picture = png(40, 30);
    int status = 0;
    const std::string body =
        upload("/fnb/menu-studio/items",
               {{"name", "Mocha"}, {"price", "12"}, {"category_id", std::to_string(cat)}}, picture,
               &status);
    ASSERT_EQ(status, 200) << body;
    const int64_t id = json::parse(body)["item_id"];
    auto c = shop();
    // The picture keeps its size of 40 by 30, and its etag is 16 characters long.
    EXPECT_EQ(test::rows(c, "SELECT width, height, length(etag) FROM item_image"), "40|30|16|\n");
    const int64_t n = audits();
    // Sends the photograph without any field: the item's name and price stay as they are, and the
    // known picture adds no audit row.
    upload("/fnb/menu-studio/items/" + std::to_string(id), {}, picture, &status);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(audits(), n);
    // Not an image; too large: refused, nothing created.
    upload("/fnb/menu-studio/items",
           {{"name", "Bad"}, {"price", "5"}, {"category_id", std::to_string(cat)}}, "not a png",
           &status);
    EXPECT_EQ(status, 400);
    // One byte over the limit. These bytes are no image either, so 413 instead of 400 shows that
    // the size is tested before the content.
    const std::string big =
        upload("/fnb/menu-studio/items",
               {{"name", "Big"}, {"price", "5"}, {"category_id", std::to_string(cat)}},
               std::string(util::kMaxPhotoBytes + 1, 'x'), &status);
    EXPECT_EQ(status, 413) << big;
    // Only Mocha exists: a refused photograph also stops the item sent with it from being created.
    EXPECT_EQ(test::count(c, "SELECT COUNT(*) FROM item"), 1);
    // A preset replaces the upload; the image route then redirects to the packaged file.
    post("/fnb/menu-studio/items/" + std::to_string(id), {{"preset", "mocha"}});
    // An item has either an uploaded photograph or a preset, so setting the key removes the
    // item_image row.
    EXPECT_EQ(test::rows(c, "SELECT menu_image_key, (SELECT COUNT(*) FROM item_image) FROM item"),
              "mocha|0|\n");
}

TEST_F(Studio, ItemsAreReorderedWithinTheirCategory) {
    const int64_t cat = category("Coffee");
    const int64_t a = menu_item(cat, "A"), b2 = menu_item(cat, "B"), c3 = menu_item(cat, "C");
    // The items were created as A, B, C; the list C, A, B must come back in just that sequence.
    post("/fnb/menu-studio/items/reorder", {{"category_id", cat}, {"item_ids", {c3, a, b2}}});
    auto c = shop();
    EXPECT_EQ(test::rows(c, "SELECT item_id FROM menu_listing ORDER BY sort_order"),
              std::to_string(c3) + "|\n" + std::to_string(a) + "|\n" + std::to_string(b2) + "|\n");
    // C is missing from the list. As with categories, a partial order is refused and not merged
    // with the old one.
    EXPECT_EQ(
        code("/fnb/menu-studio/items/reorder", {{"category_id", cat}, {"item_ids", {a, b2}}}, 400),
        "invalid_item_order");
    EXPECT_EQ(code("/fnb/menu-studio/items/reorder", {{"item_id", a}, {"direction", "left"}}, 400),
              "invalid_item_order");
    // The list, the new item form and the edit form each render for the manager, while the till's
    // user is refused the studio page.
    EXPECT_EQ(html("mara", "/fnb/menu-studio")->status, 200);
    EXPECT_EQ(html("mara", "/fnb/menu-studio/items/new")->status, 200);
    EXPECT_EQ(html("mara", "/fnb/menu-studio/items/" + std::to_string(a))->status, 200);
    EXPECT_EQ(html("till", "/fnb/menu-studio")->status, 403);
}

TEST_F(Studio, PhotosAreServedWithTheirEtagAndPresetsRedirectToTheLibrary) {
    const int64_t cat = category("Coffee");
    int status = 0;
    const int64_t id = json::parse(
        upload("/fnb/menu-studio/items",
               {{"name", "Mocha"}, {"price", "12"}, {"category_id", std::to_string(cat)}},
               png(20, 20), &status))["item_id"];
    auto c = shop();
    // The table holds the etag bare; in the ETag and If-None-Match headers it stands in double
    // quotes.
    const std::string etag = test::text(c, "SELECT etag FROM item_image");
    const std::string path = "/items/" + std::to_string(id) + "/image";
    // With `v` equal to the etag the address belongs to this one picture, so it may be cached for
    // 31536000 seconds, which is 365 days. It is private because this is the staff route.
    auto r = b("mara").get(path + "?v=" + etag);
    ASSERT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "image/webp");
    EXPECT_EQ(r->get_header_value("ETag"), "\"" + etag + "\"");
    EXPECT_EQ(r->get_header_value("Cache-Control"), "private, max-age=31536000, immutable");
    EXPECT_EQ(b("mara").get(path)->get_header_value("Cache-Control"), "private, no-cache");
    // The browser already has this picture, so the answer is a 304 without a body.
    r = b("mara").get(path, {{"If-None-Match", "\"" + etag + "\""}});
    EXPECT_EQ(r->status, 304);
    EXPECT_TRUE(r->body.empty());
    // The item page's forms: a preset replaces the upload, then the image is the library's.
    r = site->post_form("mara", path + "/preset", form({{"preset", "latte"}}));
    EXPECT_EQ(r->status, 303);
    r = b("mara").get(path);
    // A 307 is temporary: the item may get another picture later, so its image address must not be
    // bound to the library file for good.
    EXPECT_EQ(r->status, 307);
    EXPECT_EQ(r->get_header_value("Location"), "/static/img/menu/latte.webp");
    r = site->sign_in("")->get("/static/img/menu/latte.webp");
    ASSERT_EQ(r->status, 200);
    // A WebP file starts with "RIFF" and a four-byte size, so its own mark stands at offset 8.
    EXPECT_EQ(r->body.substr(8, 4), "WEBP");
    // Cola is packaged as a JPEG: the content type follows the file, and the same name with .webp
    // does not exist.
    EXPECT_EQ(b("mara").get("/static/img/menu/cola.jpg")->get_header_value("Content-Type"),
              "image/jpeg");
    EXPECT_EQ(b("mara").get("/static/img/menu/cola.webp")->status, 404);
    EXPECT_TRUE(test::answers(site->post_form("mara", path + "/preset", form({{"preset", "x"}})),
                              400, "unknown menu image preset"));
    // The upload is already gone by now, so this delete removes the preset, and the image route
    // has nothing left to answer with.
    r = site->post_form("mara", path + "/delete", "");
    EXPECT_EQ(r->status, 303);
    EXPECT_EQ(b("mara").get(path)->status, 404);
    // The refused preset "x" left no row. Nor is there one for the upload, which came in through
    // the studio.
    EXPECT_EQ(test::rows(c, "SELECT action FROM audit WHERE action LIKE 'item_image%' ORDER BY id"),
              "item_image_preset|\nitem_image_delete|\n");
}

TEST_F(Studio, ARefusedItemFormKeepsWhatWasTypedWithTheMessageBesideTheField) {
    const int64_t cat = category("Coffee");
    const int64_t other = category("Tea");
    using Fields = std::vector<std::pair<std::string, std::string>>;
    // Valid in every field, so each case below fails only for the one value it swaps in.
    const Fields typed = {{"name", "Flat white"},
                          {"price", "28"},
                          {"category_id", std::to_string(other)},
                          {"description", "Silky & strong"},
                          {"preset", "flat-white"},
                          {"translation_name_ru", "Флэт уайт"},
                          {"translation_description_ru", "Бархатный"}};
    // Takes the fields by value, so `typed` stays intact for the next case. It replaces an
    // existing key and adds none.
    auto with = [](Fields f, const std::string& key, const std::string& value) {
        for (auto& kv : f)
            if (kv.first == key) kv.second = value;
        return f;
    };
    // `beside` is the id of the element that has to carry the message.
    struct Case {
        std::string field, value, message, beside;
    };
    const std::vector<Case> cases = {
        {"price", "abc", "Enter a price above 0, such as 25 or 27.50.", "price-error"},
        {"name", std::string(161, 'x'), "Give the item a name of 1 to 160 characters.",
         "name-error"},
        {"description", std::string(1001, 'd'), "A description has at most 1,000 characters.",
         "description-error"},
        {"translation_name_ru", "", "Give the translated name for this description.",
         "translation-name-error-ru"},
        {"category_id", "999", "Choose a category of the menu.", "category-error"},
    };
    // The number of items and of audit rows joined into one string, taken after the categories
    // exist and compared again once all cases have been refused.
    const std::string before = [&] {
        auto c = shop();
        return test::rows(c, "SELECT COUNT(*) FROM item") + std::to_string(audits());
    }();
    for (const auto& k : cases) {
        auto r =
            site->post_form("mara", "/fnb/menu-studio/items", form(with(typed, k.field, k.value)));
        // The unknown category 999 is the 404; the other cases are 400.
        EXPECT_TRUE(r->status == 400 || r->status == 404) << k.field << " " << r->status;
        // The marker runs from the element's id to the "<" after the message, so it matches only
        // when the whole message stands alone inside that element.
        EXPECT_TRUE(
            test::has(r, "id=\"" + k.beside + "\" data-role=\"field-error\">" + k.message + "<"))
            << k.field;
        // Every other field as typed (the description escaped as text).
        const std::map<std::string, std::string> shows = {
            {"name", "value=\"Flat white\""},
            {"price", "value=\"28\""},
            {"description", "Silky &amp; strong"},
            {"category_id", "value=\"" + std::to_string(other) + "\" selected"},
            {"preset", "value=\"flat-white\" selected"},
            {"translation_name_ru", "value=\"Флэт уайт\""},
            {"translation_description_ru", "value=\"Бархатный\""}};
        for (const auto& [field, marker] : shows) {
            // The broken field shows its refused value, not the one listed here.
            if (field == k.field) continue;
            EXPECT_TRUE(test::has(r, marker)) << k.field << ": " << marker;
        }
    }
    auto c = shop();
    EXPECT_EQ(test::rows(c, "SELECT COUNT(*) FROM item") + std::to_string(audits()), before);

    // The edit form of an item does the same, with the item's other values as typed.
    const int64_t id = menu_item(cat, "Latte");
    // 0.001 rounds to 0.00 and is refused. The item was never visible, so a ticked box in the
    // answer can only come from what was sent.
    auto r = site->post_form("mara", "/fnb/menu-studio/items/" + std::to_string(id),
                             form({{"name", "Big latte"},
                                   {"price", "0.001"},
                                   {"category_id", std::to_string(cat)},
                                   {"visible_till", "1"}}));
    EXPECT_EQ(r->status, 400);
    EXPECT_TRUE(test::has(r, "Enter a price above 0"));
    EXPECT_TRUE(test::has(r, "value=\"Big latte\""));
    EXPECT_TRUE(test::has(r, "name=\"visible_till\" value=\"1\" checked"));
    EXPECT_EQ(test::text(c, "SELECT name FROM item WHERE id = " + std::to_string(id)), "Latte");
    // A refusal of the item itself is no form mistake: the error page, as before.
    EXPECT_EQ(site->post_form("mara", "/fnb/menu-studio/items/999", form({{"name", "X"}}))->status,
              404);
}

TEST_F(Studio, ListsShowNamesInTheUsersLanguageWhereTranslated) {
    // A category's translation is a plain string per language, while an item's, further down, is
    // an object with a name.
    const int64_t cat =
        post("/fnb/menu-studio/categories",
             {{"name", "Coffee"}, {"translations", {{"ru", "Кофе"}}}})["category_id"];
    const int64_t latte = menu_item(cat, "Latte");
    // Has no translation, so the Russian page has to fall back to its base name.
    menu_item(cat, "Flat white");
    post("/fnb/menu-studio/items/" + std::to_string(latte),
         {{"translations", {{"ru", {{"name", "Латте"}}}}}});
    auto c = shop();
    // Inserted straight into the table without a menu listing, so the page shows it among the
    // unlisted items. last_insert_rowid() in the next statement refers to this row, so no other
    // insert may come between them on this connection.
    c.run("INSERT INTO item(code, name, uom) VALUES('STOCK-1', 'Oat milk', 'l')");
    c.run(
        "INSERT INTO menu_item_translation(item_id, lang, name) VALUES(last_insert_rowid(), "
        "'ru', 'Овсяное молоко')");
    // The language is kept for the user, so the page requests that follow carry no language of
    // their own.
    ASSERT_EQ(site->post_form("mara", "/settings/lang", form({{"lang", "ru"}}))->status, 303);
    auto page = html("mara", "/fnb/menu-studio");
    for (const char* shown : {">Кофе</h3>", "data-role=\"item-name\">Латте<",
                              "data-role=\"item-name\">Flat white<", ">Овсяное молоко</a>"})
        EXPECT_TRUE(test::has(page, shown)) << shown;
    // The rename field edits the base name.
    EXPECT_TRUE(test::has(page, "name=\"name\" required maxlength=\"80\" value=\"Coffee\""));
    EXPECT_TRUE(test::has(html("mara", "/fnb/menu-studio/items/new"), ">Кофе</option>"));
    ASSERT_EQ(site->post_form("mara", "/settings/lang", form({{"lang", "en"}}))->status, 303);
    page = html("mara", "/fnb/menu-studio");
    EXPECT_TRUE(test::has(page, ">Coffee</h3>"));
    EXPECT_TRUE(test::has(page, "data-role=\"item-name\">Latte<"));
}

}  // namespace
}  // namespace qm::storefront
