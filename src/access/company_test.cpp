// The company settings page through the real server: the save's checks in order and that
// a refusal changes nothing, what a browser's form sends (unticked boxes send nothing),
// the one audit row per save, the storefront's one-store rule, the period lock, the logo's
// two forms with their refusals and caching, and who may do what.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <vips/vips8>

#include "access/company_settings.h"
#include "crafted_images.h"
#include "shop.h"
#include "site.h"
#include "storage/settings.h"
#include "util/images.h"
#include "util/text.h"

using namespace qm;
using nlohmann::json;
using vips::VImage;

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// What the page's form sends when saved as it stands after setup (boxes ticked send "1").
Fields company_form() {
    // The boxes for the storefront, delivery and printing after a sale are missing because they
    // are unticked, and so is receipt_paper, which the save then stores as 80. Tests add such
    // fields through with().
    return {{"shop_name", "Shop"},
            {"shop_city", "Aşgabat"},
            {"shop_address", ""},
            {"shop_timezone", "Asia/Ashgabat"},
            {"shop_phone1", ""},
            {"shop_phone2", ""},
            {"guest_accepting_orders", "1"},
            {"guest_order_open_time", ""},
            {"guest_order_close_time", ""},
            {"guest_delivery_origin_latitude", ""},
            {"guest_delivery_origin_longitude", ""},
            {"guest_delivery_radius_km", ""}};
}

// Returns a copy of the form with one field replaced, or dropped when the value is nullopt, which
// is how an unticked box is posted. The form comes in by value, so calls can be nested and the
// base form stays as it was.
Fields with(Fields f, const std::string& key, const std::optional<std::string>& value) {
    std::erase_if(f, [&](const auto& kv) { return kv.first == key; });
    if (value) f.emplace_back(key, *value);
    return f;
}

// libvips allocates the buffer and leaves it to the caller, so the bytes are copied into the
// string before g_free releases it.
std::string encode(const VImage& im, const char* suffix) {
    void* buf = nullptr;
    size_t len = 0;
    im.write_to_buffer(suffix, &buf, &len);
    std::string out(static_cast<const char*>(buf), len);
    g_free(buf);
    return out;
}

// Makes a PNG of the given size from random noise. One noise band is used three times, which gives
// grey pixels in a three-band image, and the sRGB tag makes it count as a colour picture. The
// library has to be started before the first image is made.
std::string picture(int w, int h) {
    util::start_image_library();
    VImage noise = VImage::gaussnoise(w, h).cast(VIPS_FORMAT_UCHAR);
    return encode(VImage::bandjoin({noise, noise, noise})
                      .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB)),
                  ".png");
}

// Builds the upload body by hand. The boundary must match the one in the header that upload()
// sends: each part opens with two dashes before it, and the end is marked by two more after it.
std::string multipart(const std::string& bytes, const std::string& filename = "logo.png") {
    return "--qmB0undary\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + filename +
           "\"\r\nContent-Type: image/png\r\n\r\n" + bytes + "\r\n--qmB0undary--\r\n";
}

// Runs each test against a site with its own users and shop database. Requests go through b(who),
// a signed-in browser, while the readers below open the shop's database directly, so a test can
// compare what the server answered with what was really stored.
struct Company : test::SiteTest {
    // Beside the manager "mara" and the cashier "till" (every section, by the empty grant), a
    // cashier whose grant leaves out the administration section.
    std::vector<test::SiteUser> users() const override {
        auto u = test::SignedInSite::default_users();
        u.push_back({"clerk", "cashier", "sales,warehouse,parties"});
        return u;
    }
    // Sends no Accept header for HTML, so a refusal comes back as the bare status and detail that
    // the tests compare, not as the form page.
    httplib::Result save(const Fields& f, const std::string& who = "boss") {
        return b(who).post_form("/settings/company", test::form(f));
    }
    httplib::Result upload(const std::string& bytes, const std::string& who = "boss") {
        return b(who).post("/settings/company/logo", multipart(bytes),
                           "multipart/form-data; boundary=qmB0undary");
    }
    // The whole table as ordered text, so comparing it before and after a refusal catches a change
    // to any key, not just to those in the form.
    std::string settings() {
        auto c = shop();
        return test::rows(c, "SELECT key, value FROM app_setting ORDER BY key");
    }
    std::string setting(const std::string& key) {
        auto c = shop();
        return storage::get_setting(c, key).value_or("<none>");
    }
    int64_t audits(const std::string& action) {
        auto c = shop();
        return *c.scalar_i64("SELECT COUNT(*) FROM audit WHERE action = ?", action);
    }
    // Takes the row with the highest id, so it must be called before another action of the same
    // name writes a newer one.
    std::string last_notes(const std::string& action) {
        auto c = shop();
        return c
            .scalar_text("SELECT notes FROM audit WHERE action = ? ORDER BY id DESC LIMIT 1",
                         action)
            .value_or("<none>");
    }
    // The newest flash the next page shows (older ones, such as the setup's, come first).
    std::string flash_after(const std::string& who = "boss") {
        // The last flash on the page is the newest. Its text is cut out between the end of its
        // opening tag and the next "<", so a message holding markup would be cut short. The user
        // must be allowed to open the settings page.
        auto page = html(who, "/settings/company");
        const auto at = page->body.rfind("<div class=\"flash flash-");
        if (at == std::string::npos) return "";
        const auto start = page->body.find('>', at) + 1;
        return page->body.substr(start, page->body.find('<', start) - start);
    }
    // new_from_buffer neither copies the bytes nor decodes them at once, and they belong to the
    // response, which ends with this function. copy_memory decodes the pixels into memory of their
    // own, so the returned image stays valid.
    VImage logo(const std::string& kind) {
        auto r = b("boss").get("/company/logo?kind=" + kind);
        EXPECT_EQ(r->status, 200) << kind;
        EXPECT_EQ(r->get_header_value("Content-Type"), "image/png");
        return VImage::new_from_buffer(r->body.data(), r->body.size(), "").copy_memory();
    }
};

}  // namespace

TEST_F(Company, EachCheckRefusesInOrderAndChangesNothing) {
    // A first good save stores every key of the form, so the snapshot below is a settled state and
    // not the one left by setup.
    ASSERT_EQ(save(company_form())->status, 303);
    const std::string before = settings();
    const int64_t saves = audits("company_settings_update");
    // The second case breaks two fields at once, a missing name and a bad zone, and must report
    // the name, which is checked first. Among the hours, "9:00" lacks a digit, "24:00" is past the
    // last minute of a day, and " 09:00" equals the opening time once trimmed. A radius alone is
    // invalid even with delivery off, while delivery on with an empty zone is reported as
    // required.
    struct Case {
        Fields form;
        std::string detail;
    } cases[] = {
        {with(company_form(), "shop_name", "   "), "shop_name is required"},
        {with(with(company_form(), "shop_name", std::nullopt), "shop_timezone", "Mars/Base"),
         "shop_name is required"},
        {with(company_form(), "shop_timezone", "Mars/Base"),
         "shop_timezone must be an IANA timezone"},
        {with(company_form(), "guest_order_open_time", "22:00"),
         "both Guest order hours are required"},
        {with(with(company_form(), "guest_order_open_time", "9:00"), "guest_order_close_time",
              "17:00"),
         "Guest order hours must be HH:MM"},
        {with(with(company_form(), "guest_order_open_time", "09:00"), "guest_order_close_time",
              "24:00"),
         "Guest order hours must be HH:MM"},
        {with(with(company_form(), "guest_order_open_time", "09:00"), "guest_order_close_time",
              " 09:00"),
         "Guest opening and closing times must differ"},
        {with(company_form(), "guest_delivery_enabled", "on"), "Guest delivery zone is required"},
        {with(company_form(), "guest_delivery_radius_km", "3"), "Guest delivery zone is invalid"},
        {with(with(with(company_form(), "guest_delivery_origin_latitude", "85.06"),
                   "guest_delivery_origin_longitude", "58.38"),
              "guest_delivery_radius_km", "3"),
         "Guest delivery zone is invalid"},
        {with(company_form(), "receipt_paper", "57"), "receipt_paper must be 80 or 58"},
    };
    for (const auto& k : cases)
        EXPECT_TRUE(test::answers(save(k.form), 400, k.detail)) << k.detail;
    // Neither a setting nor an audit row may remain from the refused saves, whether the form's own
    // check or a block's refused them.
    EXPECT_EQ(settings(), before);
    EXPECT_EQ(audits("company_settings_update"), saves);
}

// A person at the form gets it back as typed, with the reason beside the field it is about.
TEST_F(Company, ARefusedFormComesBackAsTypedWithTheMessageBesideTheField) {
    ASSERT_EQ(save(company_form())->status, 303);
    const std::string before = settings();
    // The typed text is the HTML expected in the returned page. The first case puts angle brackets
    // in the city, a field that is not at fault, so it checks both that other fields survive the
    // refusal and that they are escaped.
    struct Case {
        Fields form;
        std::string message, typed;
    } cases[] = {
        {with(with(company_form(), "shop_name", " "), "shop_city", "Mary <Baş>"),
         "Enter the shop name.", R"(name="shop_city" value="Mary &lt;Baş&gt;")"},
        {with(company_form(), "shop_timezone", "Mars/Base"),
         "Enter an IANA time zone, such as Asia/Ashgabat.",
         R"(name="shop_timezone" value="Mars/Base")"},
        {with(with(company_form(), "guest_order_open_time", "9:00"), "guest_order_close_time",
              "17:00"),
         "Enter the hours as HH:MM, such as 09:00.",
         R"(name="guest_order_open_time" value="9:00")"},
        {with(with(company_form(), "guest_delivery_enabled", "1"), "shop_phone1", "+993 12"),
         "Enter the delivery zone to switch delivery on.",
         R"(name="shop_phone1" type="tel" value="+993 12")"},
    };
    for (const auto& k : cases) {
        // The Accept header is what makes save_company treat the sender as a person at the form,
        // so it renders the page again with status 400 in place of the plain refusal.
        auto r =
            b("boss").post_form("/settings/company", test::form(k.form), {{"Accept", "text/html"}});
        // Stops here if the request itself failed, because the checks below dereference the
        // result.
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400) << k.message;
        EXPECT_TRUE(test::has(r, k.typed)) << k.typed;
        EXPECT_TRUE(test::has(r, "role=\"alert\">" + k.message + "<")) << k.message;
    }
    // The switch that was ticked stays ticked.
    auto r = b("boss").post_form("/settings/company",
                                 test::form(with(company_form(), "guest_delivery_enabled", "1")),
                                 {{"Accept", "text/html"}});
    // The stored value is still off, so a ticked box here can only come from the posted form.
    EXPECT_TRUE(test::has(r, R"(name="guest_delivery_enabled" value="1" checked)"));
    EXPECT_EQ(settings(), before);
}

TEST_F(Company, HoursCirclesAndUntickedBoxesAsStored) {
    // Closing before opening is accepted as a night that runs past midnight, from 22:00 to 02:00.
    // The blanks around the opening time must be gone when it is stored.
    auto night = with(with(company_form(), "guest_order_open_time", " 22:00 "),
                      "guest_order_close_time", "02:00");
    night = with(night, "guest_accepting_orders", std::nullopt);  // unticked: not sent
    // A zone of blanks is not an error: it falls back to the default zone.
    night = with(night, "shop_timezone", "  ");
    ASSERT_EQ(save(night)->status, 303);
    EXPECT_EQ(flash_after(), "Settings saved");
    EXPECT_EQ(setting("guest_order_open_time"), "22:00");
    EXPECT_EQ(setting("guest_order_close_time"), "02:00");
    // An unticked box is stored as "0" although the form never sent it; skipping absent fields
    // would leave the earlier value switched on.
    EXPECT_EQ(setting("guest_accepting_orders"), "0");
    EXPECT_EQ(setting("guest_enabled"), "0");
    EXPECT_EQ(setting("shop_timezone"), "Asia/Ashgabat");

    // Delivery off with no circle: three empty texts.
    EXPECT_EQ(save(company_form())->status, 303);
    for (auto key : {"guest_delivery_origin_latitude", "guest_delivery_origin_longitude",
                     "guest_delivery_radius_km"})
        EXPECT_EQ(setting(key), "") << key;
    // Delivery on with a circle: the values as rounded.
    auto zone = with(with(with(company_form(), "guest_delivery_origin_latitude", "37.12345678"),
                          "guest_delivery_origin_longitude", "-58.1"),
                     "guest_delivery_radius_km", "2.34567");
    // The box counts as ticked for "yes" as well as for "1". The coordinates are rounded to six
    // decimals, 37.12345678 to 37.123457, and the radius to three, 2.34567 to 2.346, while -58.1
    // gets no zeros added.
    ASSERT_EQ(save(with(zone, "guest_delivery_enabled", "yes"))->status, 303);
    EXPECT_EQ(setting("guest_delivery_enabled"), "1");
    EXPECT_EQ(setting("guest_delivery_origin_latitude"), "37.123457");
    EXPECT_EQ(setting("guest_delivery_origin_longitude"), "-58.1");
    EXPECT_EQ(setting("guest_delivery_radius_km"), "2.346");
    // The page shows what is stored: the box ticked, the values in their fields.
    auto page = html("boss", "/settings/company");
    EXPECT_TRUE(test::has(page, R"(name="guest_delivery_enabled" value="1" checked)"));
    EXPECT_TRUE(test::has(page, R"(name="guest_accepting_orders" value="1" checked)"));
    EXPECT_TRUE(test::has(page, R"(value="37.123457")"));

    // The receipt roll is 80 mm unless 58 is chosen; printing after a sale is a switch.
    EXPECT_EQ(setting("receipt_paper"), "80");
    EXPECT_EQ(setting("receipt_auto_print"), "0");
    // Both fields are absent from the base form, so the defaults checked above give way to values
    // that were really posted.
    ASSERT_EQ(
        save(with(with(company_form(), "receipt_paper", "58"), "receipt_auto_print", "1"))->status,
        303);
    EXPECT_EQ(setting("receipt_paper"), "58");
    EXPECT_EQ(setting("receipt_auto_print"), "1");
    page = html("boss", "/settings/company");
    EXPECT_TRUE(test::has(page, R"(<option value="58" selected>)"));
    EXPECT_TRUE(test::has(page, R"(name="receipt_auto_print" value="1" checked)"));
}

TEST_F(Company, OneAuditRowPerSaveNamingWhatChanged) {
    ASSERT_EQ(save(company_form())->status, 303);
    // Sending the same form twice makes the second save change nothing, yet it must still write
    // its row, with both collections empty.
    ASSERT_EQ(save(company_form())->status, 303);
    EXPECT_EQ(last_notes("company_settings_update"), R"({"changed_keys":[],"guest_changes":{}})");

    auto changed =
        with(with(company_form(), "shop_name", "Çaýhana"), "guest_order_open_time", "08:00");
    // Both hours are set because one without the other would be refused.
    changed = with(changed, "guest_order_close_time", "20:00");
    const int64_t before = audits("company_settings_update");
    ASSERT_EQ(save(changed)->status, 303);
    EXPECT_EQ(audits("company_settings_update"), before + 1);
    // The changed keys are sorted by name, not listed in form order. The shop name is among them
    // but not in guest_changes, since its values are not audited. Each "from" is "" and not null
    // because the earlier saves stored the hours as empty text.
    EXPECT_EQ(last_notes("company_settings_update"),
              R"({"changed_keys":["guest_order_close_time","guest_order_open_time","shop_name"],)"
              R"("guest_changes":{"guest_order_close_time":{"from":"","to":"20:00"},)"
              R"("guest_order_open_time":{"from":"","to":"08:00"}}})");
    auto c = shop();
    // The row names the user who saved and the settings table, with row id 0 because a save covers
    // many keys and no single row.
    EXPECT_EQ(test::rows(c,
                         "SELECT user_id, table_name, row_id FROM audit WHERE action = "
                         "'company_settings_update' ORDER BY id DESC LIMIT 1"),
              std::to_string(user_id("boss")) + "|app_setting|0|\n");
}

TEST_F(Company, PublishingNeedsExactlyOneRealStore) {
    const auto publish = with(company_form(), "guest_enabled", "on");
    {
        // The inner block closes this connection before the next request reaches the server.
        auto c = shop();
        c.run("INSERT INTO store(code, name) VALUES('S2', 'Second')");
    }
    const std::string before = settings();
    auto refused = save(publish);
    EXPECT_EQ(refused->status, 409);
    // The detail is compared as a JSON object: the answer carries the code as structured data, not
    // as a quoted string.
    EXPECT_EQ(json::parse(refused->body)["detail"],
              json({{"code", "guest_location_routing_required"}}));
    EXPECT_EQ(settings(), before);
    EXPECT_TRUE(test::has(html("boss", "/settings/company"), "data-role=\"routing-note\""));
    // Saving with the storefront off is fine with two stores.
    EXPECT_EQ(save(company_form())->status, 303);
    {
        auto c = shop();
        // A shared store does not count as a real one, so the shop is back to a single store and
        // may publish.
        c.run("UPDATE store SET is_shared = 1 WHERE code = 'S2'");  // a head office
    }
    ASSERT_EQ(save(publish)->status, 303);
    EXPECT_EQ(setting("guest_enabled"), "1");
    // The form does not send the slug. It comes from public_slug, which the save runs inside its
    // transaction and the page calls to show the address.
    const std::string slug = setting("guest_slug");
    EXPECT_EQ(slug, "shop");
    auto page = html("mara", "/settings/company");
    EXPECT_TRUE(test::has(page, "/g/shop"));
    EXPECT_FALSE(test::has(page, "data-role=\"routing-note\""));
}

TEST_F(Company, ThePeriodLockTakesOnlyPastDays) {
    auto c = shop();
    // Today is read from the shop's own clock, as its zone may be on another date than the machine
    // running the test.
    const std::string today = storage::shop_today(c).iso();
    auto lock = [&](const std::string& who, const std::string& day) {
        return b(who).post_form("/settings/company/lock-books", test::form({{"lock_date", day}}));
    };
    const std::string past = "2020-01-31";
    EXPECT_TRUE(
        test::answers(lock("boss", today), 400, "the lock must be a PAST date — today stays open"));
    EXPECT_TRUE(test::answers(lock("boss", "2999-01-01"), 400,
                              "the lock must be a PAST date — today stays open"));
    // The text has the right shape but names a day that does not exist, so checking the pattern
    // alone would let it through.
    EXPECT_TRUE(test::answers(lock("boss", "2020-02-30"), 400, "lock date must be YYYY-MM-DD"));
    // A manager may open and save this page, yet the lock is refused to her even with a valid past
    // date.
    EXPECT_EQ(lock("mara", past)->status, 403);
    EXPECT_EQ(setting("books_locked_before"), "<none>");

    auto r = lock("boss", past);
    EXPECT_EQ(r->status, 303);
    EXPECT_EQ(r->get_header_value("Location"), "/settings/company");
    EXPECT_EQ(setting("books_locked_before"), past);
    auto page = html("boss", "/settings/company");
    EXPECT_TRUE(test::has(page, "Books locked through " + past));
    // The raw string ends just after the opening quote of the value, so the date must follow
    // directly in the date field.
    EXPECT_TRUE(test::has(page, R"(name="lock_date" type="date" value=")" + past));
    EXPECT_FALSE(test::has(html("mara", "/settings/company"), "name=\"lock_date\""));

    EXPECT_EQ(lock("boss", "")->status, 303);
    EXPECT_EQ(setting("books_locked_before"), "<none>");
    EXPECT_EQ(last_notes("books_lock"), "unlocked");
}

TEST_F(Company, TheLogoInTwoFormsCachedByItsTag) {
    // With no logo uploaded the address answers 404, not an empty image.
    EXPECT_EQ(b("boss").get("/company/logo?kind=screen")->status, 404);
    ASSERT_EQ(upload(picture(2000, 1000))->status, 303);
    EXPECT_EQ(flash_after(), "Logo uploaded");
    VImage screen = logo("screen"), print = logo("print");
    // The 2000 by 1000 picture keeps its 2:1 shape in both forms: 512 by 256 for screens and 576
    // by 288 for print. The four bands of the screen form are colour plus transparency.
    EXPECT_EQ(screen.width(), 512);
    EXPECT_EQ(screen.height(), 256);
    EXPECT_EQ(screen.bands(), 4);
    EXPECT_EQ(print.width(), 576);
    EXPECT_EQ(print.height(), 288);
    const std::string etag = setting("logo_etag");
    EXPECT_EQ(etag.size(), 12u);
    EXPECT_EQ(last_notes("company_logo_upload"), etag);
    auto page = html("boss", "/settings/company");
    // The tag is part of the address, so a new logo gets a new address and the year-long cache
    // cannot show the old one. The ampersand is escaped because it stands in HTML.
    EXPECT_TRUE(test::has(page, "/company/logo?kind=screen&amp;v=" + etag));

    auto first = b("boss").get("/company/logo");  // screen by default
    EXPECT_EQ(first->get_header_value("Cache-Control"), "private, max-age=31536000");
    const std::string tag = first->get_header_value("ETag");
    ASSERT_FALSE(tag.empty());
    auto again = b("boss").get("/company/logo?kind=screen&v=" + etag, {{"If-None-Match", tag}});
    EXPECT_EQ(again->status, 304);
    EXPECT_TRUE(again->body.empty());
    // The screen form's ETag must not match the print form: both share the stored tag, and the
    // kind at its end sets them apart. Otherwise a browser would be told to reuse the wrong image.
    EXPECT_EQ(b("boss").get("/company/logo?kind=print", {{"If-None-Match", tag}})->status, 200);
    EXPECT_EQ(b("boss").get("/company/logo?kind=receipt")->status, 400);

    // A small logo keeps its size in both forms; the old tag no longer matches.
    ASSERT_EQ(upload(picture(300, 100))->status, 303);
    // Neither form is enlarged to its full width: 300 pixels stay 300.
    EXPECT_EQ(logo("screen").width(), 300);
    EXPECT_EQ(logo("print").width(), 300);
    EXPECT_EQ(logo("print").height(), 100);
    EXPECT_NE(setting("logo_etag"), etag);
    // The ETag saved from the first logo no longer matches, so the new image is sent in full.
    EXPECT_EQ(b("boss").get("/company/logo", {{"If-None-Match", tag}})->status, 200);

    // Transparent prints white (a pixel read back from the stored print form).
    util::start_image_library();
    // Four bands of zeros make black pixels with zero opacity. If transparency were dropped and
    // not laid over white, the print form would come out black.
    const std::string clear =
        encode(VImage::black(80, 40, VImage::option()->set("bands", 4))
                   .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB)),
               ".png");
    ASSERT_EQ(upload(clear)->status, 303);
    EXPECT_EQ(logo("print").getpoint(10, 10)[0], 255);
    // A minimum of 255 means that every pixel is white, not just the one sampled above.
    EXPECT_EQ(logo("print").min(), 255);

    ASSERT_EQ(b("mara").post_form("/settings/company/logo/delete", "")->status, 303);
    EXPECT_EQ(flash_after("mara"), "Logo removed");
    EXPECT_EQ(setting("logo_etag"), "<none>");
    EXPECT_EQ(b("boss").get("/company/logo?kind=print")->status, 404);
    // The removal leaves one audit row of its own, although the images and the tag are gone.
    EXPECT_EQ(audits("company_logo_delete"), 1);
}

TEST_F(Company, BadLogosAreRefusedAndNothingIsStored) {
    // A good logo is stored first, so the checks at the end can show that failed uploads did not
    // replace it.
    ASSERT_EQ(upload(picture(200, 100))->status, 303);
    const std::string etag = setting("logo_etag");
    const std::string good = picture(600, 400);
    // The header claims 20000 × 20000; its checksum made right so only the size is wrong.
    const std::string bomb = test::png_claiming(picture(16, 16), 20000, 20000);
    const int64_t uploads = audits("company_logo_upload");
    // Four kinds of bad file: text that is no image, a PNG cut off halfway, a header claiming a
    // huge size, and an empty file.
    for (const std::string& bytes :
         {std::string("just some text\n"), good.substr(0, good.size() / 2), bomb, std::string()}) {
        auto r = upload(bytes);
        // A bad file redirects to the page with 303 just as a good one does, so only the flash
        // text tells the two apart.
        EXPECT_EQ(r->status, 303);
        EXPECT_EQ(r->get_header_value("Location"), "/settings/company");
        EXPECT_EQ(flash_after(), "Could not read the image — upload a PNG or JPG");
    }
    EXPECT_EQ(setting("logo_etag"), etag);
    // The unchanged count shows that a refused file writes no audit row either.
    EXPECT_EQ(audits("company_logo_upload"), uploads);
    EXPECT_EQ(logo("screen").width(), 200);
}

TEST_F(Company, ManagersRunTheSettingsCashiersDoNot) {
    EXPECT_EQ(html("mara", "/settings/company")->status, 200);
    // Changes the city from the base form's value, so the last checks can tell whether a cashier's
    // post was saved over it.
    EXPECT_EQ(save(with(company_form(), "shop_city", "Mary"), "mara")->status, 303);
    EXPECT_EQ(setting("shop_city"), "Mary");
    auto page = html("boss", "/settings/company");
    EXPECT_EQ(page->status, 200);
    EXPECT_TRUE(test::has(page, R"(action="/settings/replenish")"));
    EXPECT_TRUE(test::has(
        page, R"(name="velocity_days" type="number" min="1" max="365" step="1" value="90")"));
    EXPECT_TRUE(test::has(page, R"(value="15")"));

    // There must be a logo in place, or the image requests below would answer 404 whoever asked,
    // and the refused delete would have nothing to spare.
    ASSERT_EQ(upload(picture(40, 40))->status, 303);
    for (auto [method, path] : std::initializer_list<std::pair<const char*, const char*>>{
             {"GET", "/settings/company"},
             {"POST", "/settings/company"},
             {"POST", "/settings/company/logo/delete"}}) {
        // This cashier has every section, so the 403 comes from the role check and not from a
        // missing section.
        auto r = std::string(method) == "GET"
                     ? b("till").get(path)
                     : b("till").post_form(path, test::form(company_form()));
        EXPECT_EQ(r->status, 403) << method << " " << path;
    }
    EXPECT_EQ(upload(picture(40, 40), "till")->status, 403);
    // The logo image is for every signed-in user: a cashier without the administration
    // section prints it on receipts.
    EXPECT_EQ(b("till").get("/company/logo")->status, 200);
    EXPECT_EQ(b("clerk").get("/company/logo?kind=print")->status, 200);
    EXPECT_EQ(html("clerk", "/settings/company")->status, 403);
    // The cashier posted the base form, which holds another city, so "Mary" shows that the save
    // was refused before it wrote anything. The tag checked next shows the same for the delete.
    EXPECT_EQ(setting("shop_city"), "Mary");
    EXPECT_NE(setting("logo_etag"), "<none>");
}
