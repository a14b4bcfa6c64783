// Every route that takes a picture (an item's photo, a Menu Studio item, the company logo)
// goes through the one decoder: the crafted pictures are refused on each with its message
// and nothing stored, and a valid picture still works on each.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "books.h"
#include "crafted_images.h"
#include "shop.h"
#include "site.h"

namespace qm::storefront {
namespace {

using nlohmann::json;

// Writes the form body by hand around the boundary XB, which post() names in its content type; the
// two must stay the same. Text fields come first, then one file part that claims to be p.png of
// type image/png whatever its bytes are, so a refusal has to come from the content and not from
// the name or type.
std::string multipart(const std::string& field, const std::string& bytes,
                      const std::vector<std::pair<std::string, std::string>>& fields = {}) {
    std::string b;
    for (const auto& [k, v] : fields)
        b += "--XB\r\nContent-Disposition: form-data; name=\"" + k + "\"\r\n\r\n" + v + "\r\n";
    return b + "--XB\r\nContent-Disposition: form-data; name=\"" + field +
           "\"; filename=\"p.png\"\r\nContent-Type: image/png\r\n\r\n" + bytes + "\r\n--XB--\r\n";
}

// SetUp goes through the site's own routes, the category first because the item's JSON needs its
// id. The item is made without a picture, so the picture counts in the test start from zero.
struct UploadRoutes : test::SiteTest {
    int64_t category = 0, item = 0;
    void SetUp() override {
        SiteTest::SetUp();
        auto r = site->post_json("mara", "/fnb/menu-studio/categories", R"({"name":"Coffee"})");
        category = json::parse(r->body)["category_id"];
        r = site->post_json(
            "mara", "/fnb/menu-studio/items",
            json{{"name", "Latte"}, {"price", 25}, {"category_id", category}}.dump());
        item = json::parse(r->body)["item_id"];
    }
    // With as_json the request asks for a JSON answer. The same Menu Studio route otherwise
    // answers with its HTML form, and the test checks both.
    httplib::Result post(const std::string& path, const std::string& body, bool as_json = false) {
        httplib::Headers h;
        if (as_json) h.emplace("Accept", "application/json");
        return b("mara").post(path, body, "multipart/form-data; boundary=XB", h);
    }
    std::string item_page() { return "/items/" + std::to_string(item); }
    // Returns the first value of the query as a number, so it serves for a plain column as well as
    // for COUNT(*).
    int64_t count(const std::string& sql) {
        auto c = shop();
        return test::count(c, sql);
    }
};

TEST_F(UploadRoutes, CraftedPicturesAreRefusedOnEveryRouteAndNothingIsStored) {
    // Taken before the first upload because the fixture has already created the Latte; the later
    // check compares with this number, not with zero.
    const int64_t items = count("SELECT COUNT(*) FROM item");
    for (const auto& k : test::crafted_images()) {
        auto r = post(item_page() + "/image", multipart("file", k.bytes));
        EXPECT_EQ(r->status, 303) << k.what;
        EXPECT_EQ(r->get_header_value("Location"), item_page()) << k.what;
        // The route redirects with 303 for a good picture too, as the end of the test shows, so
        // the status proves nothing and the message on the next page is what tells a refusal.
        EXPECT_TRUE(test::has(html("mara", item_page()),
                              "That image could not be read. Choose a PNG, JPEG, or WebP file "
                              "under 10 MB."))
            << k.what;

        // The text fields are complete, and the same ones succeed below with a good picture, so
        // only the picture can cause the 400.
        r = post(
            "/fnb/menu-studio/items",
            multipart(
                "image", k.bytes,
                {{"name", "Mocha"}, {"price", "30"}, {"category_id", std::to_string(category)}}),
            true);
        EXPECT_EQ(r->status, 400) << k.what;
        EXPECT_EQ(r->body, R"({"detail":{"code":"invalid_image"}})") << k.what;
        // The form comes back with what it typed and the message beside the photo field.
        r = post("/fnb/menu-studio/items", multipart("image", k.bytes,
                                                     {{"name", "Mocha"},
                                                      {"price", "30"},
                                                      {"category_id", std::to_string(category)}}));
        EXPECT_EQ(r->status, 400) << k.what;
        EXPECT_TRUE(test::has(r, "Choose a valid PNG, JPG, or WebP image.")) << k.what;
        EXPECT_TRUE(test::has(r, "value=\"Mocha\"")) << k.what;

        r = post("/settings/company/logo", multipart("file", k.bytes));
        EXPECT_EQ(r->status, 303) << k.what;
        // As with the item photo, an accepted logo also answers 303; the refusal shows only in the
        // message on the settings page.
        EXPECT_TRUE(test::has(html("mara", "/settings/company"),
                              "Could not read the image — upload a PNG or JPG"))
            << k.what;
    }
    // Zero is exact here, since neither the fixture nor a refused upload may leave a picture
    // behind.
    EXPECT_EQ(count("SELECT COUNT(*) FROM item_image"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM item"), items);
    EXPECT_EQ(count("SELECT COUNT(*) FROM app_setting WHERE key = 'logo_etag'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit WHERE action IN ('item_image_upload', "
                    "'company_logo_upload', 'menu_studio_item_create') AND id > (SELECT MAX(id) "
                    "FROM audit WHERE action = 'menu_studio_item_create')"),
              0);

    // A valid picture still works on each.
    const std::string good = test::flat_png(800, 600);
    EXPECT_EQ(post(item_page() + "/image", multipart("file", good))->status, 303);
    // One row exists at this point, the Latte's, so the query reads its stored width: 800, as in
    // the picture posted.
    EXPECT_EQ(count("SELECT width FROM item_image"), 800);
    auto r = post(
        "/fnb/menu-studio/items",
        multipart("image", good,
                  {{"name", "Mocha"}, {"price", "30"}, {"category_id", std::to_string(category)}}),
        true);
    EXPECT_EQ(r->status, 200) << r->body;
    // The Latte's picture from the step before and the one sent along with the new Mocha make two.
    EXPECT_EQ(count("SELECT COUNT(*) FROM item_image"), 2);
    EXPECT_EQ(post("/settings/company/logo", multipart("file", good))->status, 303);
    EXPECT_EQ(count("SELECT COUNT(*) FROM app_setting WHERE key = 'logo_etag'"), 1);
    auto c = shop();
    EXPECT_EQ(test::books_problems(c), std::vector<std::string>{});
}

}  // namespace
}  // namespace qm::storefront
