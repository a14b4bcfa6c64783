// Guest orders over the real server: every refusal of order creation in the order the
// checks run (which one wins matters when a body has several faults), retries by token,
// prices and stock decided on the server, the public status and its polling budget, the
// till's queue (accept, stages, reject; newest first), lazy expiry under concurrent page
// loads, and guest text kept as text. The books stay clean after every scenario.
#include "storefront/orders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "fnb/checks_fixture.h"
#include "storage/connection.h"

namespace qm::storefront {
namespace {

using fnb::test_support::Answer;
using nlohmann::json;

// A label that tries to close the page's script element and open its own. SetUp gives it to the
// one table, so it passes through the check label, the staff queue and the tracking page in the
// tests below.
constexpr const char* kEvilLabel = "T<b>1</b></script><script>alert(1)</script>";
// The third group starts with 4 and the fourth with 8, which makes it a valid version-4 UUID. The
// refusal cases break it by one digit at a time: 1f70 for the version, 7a9b for the variant.
constexpr const char* kToken = "3f2a1b4c-5d6e-4f70-8a9b-0c1d2e3f4a5b";

// The cast to unsigned char matters because toupper is undefined for negative values, which a
// plain char may hold.
std::string util_upper(std::string s) {
    for (auto& ch : s)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
}

// A different valid token for each n: token(5) is 00000005-0000-4000-8000-000000000005. The number
// is printed in hex, so token(77) starts with 0000004d. A UUID is 36 characters plus the
// terminator, which fits the buffer of 40.
std::string token(int n) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08x-0000-4000-8000-%012x", n, n);
    return buf;
}

// A till site opened to guests under the slug "shop", with one table for QR orders. The helpers
// talk to the running server as a guest would, and the tests look into the database through
// separate connections to see what was stored.
struct Orders : fnb::test_support::TillSite {
    int64_t table = 0;

    void SetUp() override {
        TillSite::SetUp();
        auto c = shop();
        // These two settings publish the storefront. The paths in the helpers have the slug "shop"
        // written into them, so the two must agree.
        c.run("INSERT OR REPLACE INTO app_setting(key, value) VALUES('guest_enabled', '1')");
        c.run("INSERT OR REPLACE INTO app_setting(key, value) VALUES('guest_slug', 'shop')");
        // Only these two items are opened to guests here. The fixture's hidden item is left as it
        // is, and the "item not for guests" case relies on that.
        c.run("UPDATE menu_listing SET visible_guest = 1 WHERE item_id IN (?, ?)", latte, tea);
        c.run("INSERT INTO fnb_area(name) VALUES('Hall')");
        // The area id is read while the arguments are evaluated, before this insert runs, so it is
        // still the id of the area from the line above. After the insert the same call gives the
        // table's id.
        c.run("INSERT INTO fnb_table(area_id, label) VALUES(?, ?)", c.last_insert_id(),
              std::string(kEvilLabel));
        table = c.last_insert_id();
    }
    // Works whether or not the key exists yet, and goes through a connection of its own, so the
    // next request finds the value committed.
    void set(const std::string& key, const std::string& value) {
        auto c = shop();
        c.run("INSERT OR REPLACE INTO app_setting(key, value) VALUES(?, ?)", key, value);
    }
    // Turns delivery on for a circle of 1 km around 37.95, 58.38. The delivery tests move only the
    // latitude from this centre, which turns degrees into distance by a plain proportion.
    void delivery_zone() {
        set("guest_delivery_enabled", "1");
        set("guest_delivery_origin_latitude", "37.95");
        set("guest_delivery_origin_longitude", "58.38");
        set("guest_delivery_radius_km", "1");
    }
    // From the address `ip` (the loopback proxy is believed).
    Answer send(const std::string& path, const std::string& body,
                const std::string& ip = "10.9.9.9") {
        // A new browser for each request, so no cookie from an earlier order is carried into the
        // next one.
        test::Browser guest(port());
        auto r = guest.post(path, body, "application/json",
                            {{"Accept", "application/json"}, {"X-Forwarded-For", ip}});
        // With no response the answer is an empty one, and `cookie` keeps the value of the
        // previous request.
        if (!r) return {};
        // The last argument turns parse exceptions off: a body that is not JSON becomes a
        // discarded value, and the test fails on its expectations instead of throwing.
        Answer a{r->status, json::parse(r->body, nullptr, false)};
        cookie = r->get_header_value("Set-Cookie");
        return a;
    }
    Answer order(const json& body, bool qr = false, const std::string& ip = "10.9.9.9") {
        return send(qr ? "/fnb/menu/shop/orders" : "/g/shop/orders", body.dump(), ip);
    }
    // One latte costs 25 and comes to 30 with these two options. Medium answers the item's
    // required size group: the same line with Oat alone is refused as "required_group".
    json latte_line(int qty = 1) {
        return {{"item_id", latte}, {"qty", qty}, {"modifier_ids", {mod["Medium"], mod["Oat"]}}};
    }
    // A complete pickup order that names no fulfilment type; the server takes that as "pickup".
    // json::array keeps the single line a list of one element.
    json pickup(const std::string& tok = kToken) {
        return {{"order_token", tok},
                {"customer_name", "Aýna"},
                {"phone", "+99365000000"},
                {"lines", json::array({latte_line()})}};
    }
    // A QR order gives a table in place of a name and phone. Staff then see the table's label
    // where the customer's name would be.
    json qr_order(const std::string& tok = kToken) {
        return {{"order_token", tok}, {"table_id", table}, {"lines", json::array({latte_line()})}};
    }
    // Reads the status on the storefront or the QR surface. The surface matters, since a token is
    // answered only on the one its order came through.
    Answer status(const std::string& tok, bool qr = false) {
        test::Browser guest(port());
        auto r =
            guest.get(std::string(qr ? "/fnb/menu/shop" : "/g/shop") + "/orders/" + tok + "/status",
                      {{"Accept", "application/json"}});
        if (!r) return {};
        return {r->status, json::parse(r->body, nullptr, false)};
    }
    // One number for the rows an order may leave behind: the order, its check, the lines and its
    // audit entries. Equal values before and after a request show that it added none. Audit rows
    // of other actions are filtered out.
    int64_t written() {
        return count(
            "SELECT (SELECT COUNT(*) FROM guest_order) + (SELECT COUNT(*) FROM "
            "menu_check) + (SELECT COUNT(*) FROM check_line) + (SELECT COUNT(*) FROM "
            "audit WHERE action LIKE 'guest_order%')");
    }
    // The newest order, as ids grow with each insert. Call it right after the order it is meant to
    // find.
    int64_t order_id() { return count("SELECT MAX(id) FROM guest_order"); }
    // The Set-Cookie header of the last answered send(), empty when there was none. The next order
    // overwrites it, so check it before sending again.
    std::string cookie;
};

// Each case breaks one rule, and some break a later one too: the earlier check wins.
TEST_F(Orders, EachRefusalInTheOrderTheChecksRunWritesNothing) {
    // Delivery is on from the start, so a delivery case fails for its own fault and not because
    // the zone is missing.
    delivery_zone();
    // One request and the refusal it must get. `prepare` may be empty; when set, it runs just
    // before the body is built and sent.
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::function<std::string()> body;
        bool qr;
        int status;
        // Empty means that the refusal carries a plain text detail and no code, as the unpublished
        // storefront does.
        std::string code;
    };
    // Starts from a valid order and lets `f` spoil it, so the faults in the body are the ones the
    // case names. The inner lambda holds copies of `f` and `qr`, because it is called after this
    // one has returned.
    auto with = [this](std::function<void(json&)> f, bool qr = false) {
        return [this, f, qr] {
            json b = qr ? qr_order() : pickup();
            f(b);
            return b.dump();
        };
    };
    // Returns a function, to be used as `qr_body()` in the table. hidden_body below is itself the
    // function that builds the body, so it is passed without the call.
    auto qr_body = [this] { return [this] { return qr_order().dump(); }; };
    auto hidden_body = [this] {
        json b = pickup();
        // The braces nest as a list of one object with one pair. json::array around them keeps the
        // library from reading the list as an object.
        b["lines"] = json::array({{{"item_id", hidden}}});
        return b.dump();
    };
    auto lines = [](json l) { return [l](json& b) { b["lines"] = l; }; };
    // Writes "0" for the key when the case runs. The loop sets these keys back to "1", so a key
    // used here has to be in that list too.
    auto off = [this](const char* key) { return [this, key] { set(key, "0"); }; };
    // The cases with two faults pin the order of the checks. A bad token, an unpublished shop and
    // a short phone each win over a broken cart; an empty cart wins over closed orders; closed
    // orders win over a missing delivery address; an inactive area wins over a line that is not an
    // object.
    const std::vector<Case> cases = {
        {"not JSON", {}, [] { return std::string("{not json"); }, false, 400, "invalid_order"},
        {"an array", {}, [] { return std::string("[1]"); }, false, 400, "invalid_order"},
        {"not JSON on QR", {}, [] { return std::string("nope"); }, true, 400, "invalid_order"},
        {"no token",
         {},
         with([](json& b) { b.erase("order_token"); }),
         false,
         400,
         "invalid_order_token"},
        {"token as a number",
         {},
         with([](json& b) { b["order_token"] = 42; }),
         false,
         400,
         "invalid_order_token"},
        {"a version-1 UUID",
         {},
         with([](json& b) { b["order_token"] = "3f2a1b4c-5d6e-1f70-8a9b-0c1d2e3f4a5b"; }),
         false,
         400,
         "invalid_order_token"},
        {"bad variant",
         {},
         with([](json& b) { b["order_token"] = "3f2a1b4c-5d6e-4f70-7a9b-0c1d2e3f4a5b"; }),
         false,
         400,
         "invalid_order_token"},
        {"token beats a broken cart",
         {},
         with([](json& b) { b["order_token"] = "x", b["lines"] = 5; }),
         false,
         400,
         "invalid_order_token"},
        {"QR without a table",
         {},
         with([](json& b) { b.erase("table_id"); }, true),
         true,
         400,
         "table_required"},
        {"QR table as a boolean",
         {},
         with([](json& b) { b["table_id"] = true; }, true),
         true,
         400,
         "table_required"},
        {"QR table zero",
         {},
         with([](json& b) { b["table_id"] = 0; }, true),
         true,
         400,
         "table_required"},
        {"unpublished", [this] { set("guest_enabled", "0"); },
         with([](json& b) { b["lines"] = "x"; }), false, 404, ""},
        {"no name",
         {},
         with([](json& b) { b["customer_name"] = "   "; }),
         false,
         400,
         "customer_name_required"},
        {"name as a number",
         {},
         with([](json& b) { b["customer_name"] = 7; }),
         false,
         400,
         "customer_name_required"},
        {"short phone beats a bad cart",
         {},
         with([](json& b) { b["phone"] = "1234", b["lines"] = json::array(); }),
         false,
         400,
         "phone_required"},
        {"unknown fulfilment",
         {},
         with([](json& b) { b["fulfillment_type"] = "dine_in"; }),
         false,
         400,
         "bad_fulfillment"},
        {"no lines", {}, with(lines(json::array())), false, 400, "invalid_cart"},
        {"lines not a list", {}, with(lines({{"item_id", 1}})), false, 400, "invalid_cart"},
        {"41 lines",
         {},
         with(lines(json(std::vector<json>(41, {{"item_id", 1}})))),
         false,
         400,
         "invalid_cart"},
        {"a bad cart beats closed orders", off("guest_accepting_orders"),
         with(lines(json::array())), false, 400, "invalid_cart"},
        {"orders closed", off("guest_accepting_orders"),
         with([](json& b) { b["fulfillment_type"] = "delivery"; }), false, 409, "orders_closed"},
        {"delivery off", off("guest_delivery_enabled"), with([](json& b) {
             // The address and the point, the centre of the circle, are both good, which leaves
             // the switched-off delivery as the reason to refuse.
             b["fulfillment_type"] = "delivery", b["delivery_address"] = "Main street 1";
             b["delivery_latitude"] = 37.95, b["delivery_longitude"] = 58.38;
         }),
         false, 400, "delivery_unavailable"},
        {"no address",
         {},
         with([](json& b) { b["fulfillment_type"] = "delivery", b["delivery_address"] = "abc"; }),
         false,
         400,
         "address_required"},
        {"coordinates as text",
         {},
         with([](json& b) {
             // The latitude has the right digits and lies inside the zone; only its JSON type is
             // wrong. Text is refused, not converted.
             b["fulfillment_type"] = "delivery", b["delivery_address"] = "Main street 1";
             b["delivery_latitude"] = "37.95", b["delivery_longitude"] = 58.38;
         }),
         false,
         400,
         "delivery_location_required"},
        {"2 m outside the circle",
         {},
         with([](json& b) {
             // 1 km is 0.0089932 degrees of latitude; 1.003 km is past the metre of grace.
             b["fulfillment_type"] = "delivery", b["delivery_address"] = "Main street 1";
             // 0.0090202 / 0.0089932 is 1.003, so the point is 3 m beyond the radius, 2 m more
             // than the metre of grace allows.
             b["delivery_latitude"] = 37.95 + 0.0090202, b["delivery_longitude"] = 58.38;
         }),
         false,
         409,
         "delivery_out_of_zone"},
        {"inactive table", [this] { shop().run("UPDATE fnb_table SET active = 0"); }, qr_body(),
         true, 409, "table_unavailable"},
        {"inactive area beats a bad cart", [this] { shop().run("UPDATE fnb_area SET active = 0"); },
         with(lines(json::array({json("x")})), true), true, 409, "table_unavailable"},
        {"line not an object", {}, with(lines(json::array({json(3)}))), false, 400, "invalid_cart"},
        {"item id as a list",
         {},
         with(lines(json::array({{{"item_id", json::array()}}}))),
         false,
         400,
         "invalid_cart"},
        {"qty as a boolean",
         {},
         with(lines(json::array({{{"item_id", 1}, {"qty", true}}}))),
         false,
         400,
         "invalid_cart"},
        {"qty 2.5",
         {},
         with(lines(json::array({{{"item_id", 1}, {"qty", 2.5}}}))),
         false,
         400,
         "invalid_quantity"},
        {"qty 21",
         {},
         with(lines(json::array({{{"item_id", 1}, {"qty", 21}}}))),
         false,
         400,
         "invalid_quantity"},
        {"qty 0",
         {},
         with(lines(json::array({{{"item_id", 1}, {"qty", 0}}}))),
         false,
         400,
         "invalid_quantity"},
        {"modifier ids [true]",
         {},
         with(lines(json::array({{{"item_id", 1}, {"modifier_ids", {true}}}}))),
         false,
         400,
         "invalid_cart"},
        {"31 modifiers",
         {},
         with(lines(json::array({{{"item_id", 1}, {"modifier_ids", std::vector<int>(31, 1)}}}))),
         false,
         400,
         "invalid_cart"},
        {"unknown item",
         {},
         with(lines(json::array({{{"item_id", 999999}}}))),
         false,
         400,
         "item_unavailable"},
        {"item not for guests", {}, hidden_body, false, 400, "item_unavailable"},
        {"a required size missing",
         {},
         with(lines(json::array({{{"item_id", latte}, {"modifier_ids", {mod["Oat"]}}}}))),
         false,
         400,
         "required_group"},
        {"an option of another item",
         {},
         with(lines(json::array({{{"item_id", tea}, {"modifier_ids", {mod["Oat"]}}}}))),
         false,
         400,
         "bad_modifier"},
        {"an option switched off",
         [this] { shop().run("UPDATE modifier SET active = 0 WHERE id = ?", mod["Oat"]); },
         with(lines(json::array({latte_line()}))), false, 400, "modifier_86"},
        {"an item the cart cannot have in stock",
         {},
         with(lines(json::array({{{"item_id", tea}, {"qty", 3}}, {{"item_id", tea}, {"qty", 3}}}))),
         false,
         409,
         "item_unavailable"},
    };
    int n = 0;
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        if (tc.prepare) tc.prepare();
        const int64_t before = written();
        const Answer a = send(tc.qr ? "/fnb/menu/shop/orders" : "/g/shop/orders", tc.body(),
                              "10.1.0." + std::to_string(++n));
        EXPECT_EQ(a.status, tc.status) << a.body.dump();
        if (tc.code.empty())
            EXPECT_EQ(a.detail(), "Quillmar Guest is not enabled");
        else
            EXPECT_EQ(a.code(), tc.code) << a.body.dump();
        EXPECT_EQ(written(), before);
        // A refused order must not leave the browser with a cookie for an order that does not
        // exist.
        EXPECT_EQ(cookie, "");
        // Undo the case's setting.
        auto c = shop();
        // Runs after failed expectations as well, since they are EXPECT and do not leave the loop,
        // so one case cannot spoil the next. UPDATE touches only keys that exist: a setting that
        // no case has written stays missing and keeps its default.
        c.run(
            "UPDATE app_setting SET value = '1' WHERE key IN ('guest_enabled', "
            "'guest_accepting_orders', 'guest_delivery_enabled')");
        c.run("UPDATE fnb_table SET active = 1");
        c.run("UPDATE fnb_area SET active = 1");
        c.run("UPDATE modifier SET active = 1");
    }
    // The stock refusal names the item the cart ran short of.
    const Answer a = order([this] {
        json b = pickup();
        // Six in one line, the same total as the two lines of three in the last case. Each three
        // would fit by itself, so that case shows that stock is tested on the sum over the cart.
        b["lines"] = json::array({{{"item_id", tea}, {"qty", 6}}});
        return b;
    }());
    EXPECT_EQ(a.body["detail"], (json{{"code", "item_unavailable"}, {"item_id", tea}}));
    // The honeypot is answered as if accepted, and nothing is kept.
    json trap = pickup();
    // The rest of the order is valid, so only the filled-in field can keep it from being stored.
    trap["website"] = "http://spam.example";
    const int64_t before = written();
    const Answer t = order(trap);
    // 202 and a bare ok, where a stored order is answered with 200, a reference and a status URL.
    EXPECT_EQ(t.status, 202);
    EXPECT_EQ(t.body, (json{{"ok", true}}));
    EXPECT_EQ(written(), before);
}

TEST_F(Orders, AnOrderIsALockedCheckPricedOnTheServerAndARetryIsTheSameOrder) {
    // Sent in upper case. The status URL, the cookie and the digest below must all come from the
    // lower-case form.
    json body = pickup(util_upper(kToken));
    // If the server believed this field, the line would be stored at 0.01 and not at 30.
    body["lines"][0]["price"] = 0.01;  // the client never prices anything
    const Answer a = order(body);
    ASSERT_EQ(a.status, 200) << a.body.dump();
    const int64_t id = order_id();
    char ref[16];
    // Five digits is a minimum width: order 7 is G-00007, and an id above 99999 is printed in
    // full.
    std::snprintf(ref, sizeof ref, "G-%05lld", static_cast<long long>(id));
    EXPECT_EQ(a.body,
              (json{{"order_ref", ref}, {"status_url", std::string("/g/shop/orders/") + kToken}}));
    EXPECT_NE(cookie.find(std::string("quillmar_guest_order=") + kToken), std::string::npos);
    // The semicolon is part of the search, so the path has to end after the slug.
    EXPECT_NE(cookie.find("Path=/g/shop;"), std::string::npos) << cookie;
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    // 604800 seconds are seven days.
    EXPECT_NE(cookie.find("Max-Age=604800"), std::string::npos);
    // The token is kept only as the digest of its lower-case form.
    EXPECT_EQ(text("SELECT public_token_hash FROM guest_order"), *guest_token_hash(kToken));
    // A token stored as sent would contain hyphens; a hex digest has none.
    EXPECT_EQ(count("SELECT COUNT(*) FROM guest_order WHERE public_token_hash LIKE '%-%'"), 0);
    // Pickup becomes a takeaway check under the guest's name, and `opened_by` is null because no
    // member of staff opened it. The unit price is the base 25 plus 5 for the options.
    EXPECT_EQ(rows("SELECT m.label, m.order_type, m.status, m.opened_by IS NULL, l.qty, "
                   "l.base_unit_price_tmt, l.computed_unit_price_tmt FROM menu_check m "
                   "JOIN check_line l ON l.check_id = m.id"),
              "Aýna|takeaway|open|1|1.0|25.0|30.0|\n");
    EXPECT_EQ(rows("SELECT label_snapshot FROM check_line_modifier ORDER BY id"),
              "Medium|\nOat|\n");
    EXPECT_EQ(rows("SELECT action, notes FROM audit WHERE table_name = 'guest_order'"),
              "guest_order_create|guest:pickup|\n");
    // Hidden from the till and locked until accepted.
    const int64_t check = count("SELECT id FROM menu_check");
    // The check's own status is already "open", as the query above shows, so it is the guest-order
    // lock that keeps it off this list. Adding a line and closing the check must be refused by the
    // same lock.
    EXPECT_EQ(get("till", "/fnb/checks?status=open").body["checks"].size(), 0u);
    EXPECT_EQ(call("till", "/fnb/checks/" + std::to_string(check) + "/lines", latte_line()).code(),
              "guest_order_awaiting");
    EXPECT_EQ(close(check, cash_only(30)).code(), "guest_order_awaiting");

    // A retry, even once the shop has stopped taking orders, is the first order again.
    set("guest_accepting_orders", "0");
    // This body differs from the first: the token is in lower case and the price is gone. The
    // token alone decides that it is a retry, and the answer is the same down to the reference.
    const Answer again = order(pickup());
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.body, a.body);
    EXPECT_EQ(count("SELECT COUNT(*) FROM menu_check"), 1);
    // The same token on the other surface is a conflict.
    set("guest_accepting_orders", "1");
    // The shop takes orders again by now, so the refusal can only come from the token being used
    // on another surface.
    EXPECT_EQ(order(qr_order(), true).code(), "order_token_conflict");

    const Answer s = status(kToken);
    ASSERT_EQ(s.status, 200);
    EXPECT_EQ(s.body["status"], "awaiting");
    EXPECT_EQ(s.body["total_tmt"], 30.0);
    EXPECT_EQ(s.body["fulfillment_type"], "pickup");
    // The status URL can be opened by anyone who holds it, so neither the name nor a piece of the
    // phone number may appear anywhere in the record.
    EXPECT_FALSE(s.body.dump().find("Aýna") != std::string::npos);
    EXPECT_FALSE(s.body.dump().find("99365") != std::string::npos);
    // A storefront token is not read through the QR surface, and bad tokens are 404.
    EXPECT_EQ(status(kToken, true).status, 404);
    // Malformed tokens get the same text as the well-formed but unknown one below, so the answer
    // does not tell the two apart.
    for (const char* bad : {"nope", "3f2a1b4c-5d6e-1f70-8a9b-0c1d2e3f4a5b", "%3Cscript%3E"})
        EXPECT_EQ(status(bad).detail(), "order not found") << bad;
    EXPECT_EQ(status(token(77)).detail(), "order not found");
}

TEST_F(Orders, TheTillAcceptsStagesAndClosesAndTheGuestFollows) {
    // Placed first, so it is the second entry of the queue below. The delivery order after it is
    // the newer one.
    ASSERT_EQ(order(qr_order(), true).status, 200);
    const int64_t qr_id = order_id();
    json d = pickup(token(2));
    d["fulfillment_type"] = "delivery";
    // Markup in a free text field. The queue must hand it back unchanged once the order has been
    // rejected.
    d["delivery_address"] = "<script>alert(1)</script> street";
    // 0.0089932 degrees are 1 km and 0.000009 are about 1 m, which puts the point some 999 m from
    // the centre.
    d["delivery_latitude"] = 37.95 + 0.0089932 - 0.000009;  // a metre inside the edge
    d["delivery_longitude"] = 58.38;
    delivery_zone();
    // The order(d) after << runs only when the check fails. It sends the same token again to show
    // the server's answer.
    ASSERT_EQ(order(d).status, 200) << order(d).body.dump();
    const int64_t delivery_id = order_id();

    // Newest first, with their lines and labels.
    Answer q = get("till", "/fnb/guest-orders");
    ASSERT_EQ(q.status, 200) << q.body.dump();
    ASSERT_EQ(q.body["orders"].size(), 2u);
    EXPECT_EQ(q.body["orders"][0]["id"], delivery_id);
    // A reference into `q`, so `q` must not be assigned again while `o` is in use.
    const json& o = q.body["orders"][1];
    EXPECT_EQ(o["customer_name"], kEvilLabel);  // the table's label stands in for a name
    EXPECT_EQ(o["table_label"], kEvilLabel);
    EXPECT_EQ(o["area_name"], "Hall");
    EXPECT_EQ(o["fulfillment_type"], "dine_in");
    EXPECT_EQ(o["lines"], json::parse(R"([{"qty":1.0,"item_name":"LATTE name",
        "modifier_labels":["Medium","Oat"],"line_total_tmt":30.0}])"));
    EXPECT_EQ(o["total_tmt"], 30.0);
    // An unknown filter is refused, so a mistyped one cannot pass for an empty queue.
    EXPECT_EQ(get("till", "/fnb/guest-orders?status=later").code(), "bad_guest_order_status");

    // A cashier may not reject; a manager may, once.
    const std::string qr = "/fnb/guest-orders/" + std::to_string(qr_id);
    const std::string dl = "/fnb/guest-orders/" + std::to_string(delivery_id);
    // The cashier's refused attempt leaves the order awaiting: the stage call after it still finds
    // it not active, and the manager can reject it at the end of the test.
    EXPECT_EQ(call("till", dl + "/reject", json::object()).status, 403);
    EXPECT_EQ(call("till", dl + "/stage", json{{"stage", "ready"}}).code(),
              "guest_order_not_active");

    // Accepting the QR order binds its table; then it is an ordinary open check.
    const Answer acc = call("till", qr + "/accept", json::object());
    ASSERT_EQ(acc.status, 200) << acc.body.dump();
    const int64_t check = acc.body["check_id"];
    // The table is written to the check on acceptance. Until then the order does not occupy it,
    // which the next test shows by opening another check there.
    EXPECT_EQ(text("SELECT table_id FROM menu_check WHERE id = " + std::to_string(check)),
              std::to_string(table));
    // This user may reject orders, so the refusal comes from the decision already taken. A second
    // accept gets the same code.
    EXPECT_EQ(call("mara", qr + "/reject", json::object()).code(), "guest_order_decided");
    EXPECT_EQ(call("till", qr + "/accept", json::object()).code(), "guest_order_decided");
    EXPECT_EQ(status(kToken, true).body["status"], "accepted");
    EXPECT_EQ(call("till", qr + "/stage", json{{"stage", "done"}}).code(), "invalid_order_stage");
    // A body that cannot be parsed gets the same code as an unknown stage, not an error of its
    // own.
    EXPECT_EQ(call("till", qr + "/stage", std::string("not json")).code(), "invalid_order_stage");
    EXPECT_EQ(call("till", qr + "/stage", json{{"stage", "preparing"}}).status, 200);
    EXPECT_EQ(status(kToken, true).body["status"], "preparing");
    EXPECT_EQ(call("till", qr + "/stage", json{{"stage", "ready"}}).body,
              (json{{"ok", true}, {"stage", "ready"}}));
    // Counted over the whole audit table, so that a repeated stage would show under whatever
    // action it was written.
    const int64_t audits = count("SELECT COUNT(*) FROM audit");
    EXPECT_EQ(call("till", qr + "/stage", json{{"stage", "ready"}}).status, 200);
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit"), audits);  // the same stage writes nothing
    // "dispatched" is a known stage, hence a different code from "done" above: this dine-in order
    // cannot move to it from "ready". The guest's status stays at "ready".
    EXPECT_EQ(call("till", qr + "/stage", json{{"stage", "dispatched"}}).code(),
              "invalid_order_stage_transition");
    EXPECT_EQ(status(kToken, true).body["status"], "ready");
    shop().run("INSERT INTO cash_session(cashier_id) VALUES(?)", user_id("till"));
    const Answer closed = close(check, cash_only(30));
    ASSERT_EQ(closed.status, 200) << closed.body.dump();
    // Nothing sets "completed" on the order by hand; it follows from closing the check into a
    // sale. From then on stages are refused.
    EXPECT_EQ(status(kToken, true).body["status"], "completed");
    EXPECT_EQ(call("till", qr + "/stage", json{{"stage", "ready"}}).code(),
              "guest_order_not_active");

    // The delivery order is rejected: its check is voided with the fixed reason.
    EXPECT_EQ(call("mara", dl + "/reject", json::object()).body, (json{{"ok", true}}));
    EXPECT_EQ(status(token(2)).body["status"], "rejected");
    // A single row: the rejected order is logged once, for its full 30, with the person who
    // authorised it. The accepted order leaves no void behind.
    EXPECT_EQ(rows("SELECT reason_code, amount_tmt, authorized_by IS NOT NULL FROM void_comp_log"),
              "remote_order_rejected|30.0|1|\n");
    EXPECT_EQ(
        get("till", "/fnb/guest-orders?status=rejected").body["orders"][0]["delivery_address"],
        "<script>alert(1)</script> street");
    // The one sale is the accepted order's. The rejected order posted none.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sale"), 1);
}

TEST_F(Orders, ATableTakenMeanwhileOrGoneKeepsTheOrderAwaiting) {
    ASSERT_EQ(order(qr_order(), true).status, 200);
    const std::string path = "/fnb/guest-orders/" + std::to_string(order_id()) + "/accept";
    // Opening a check on the table succeeds while the order awaits, so the conflict shows up only
    // when staff try to accept it.
    const int64_t other = open_check({{"table_id", table}, {"order_type", "dine_in"}});
    EXPECT_EQ(call("till", path, json::object()).code(), "table_occupied");
    // Voiding the other check frees the table. The next refusal can then only come from the table
    // being inactive.
    EXPECT_EQ(call("mara", "/fnb/checks/" + std::to_string(other) + "/void",
                   json{{"reason", "wrong table"}})
                  .status,
              200);
    shop().run("UPDATE fnb_table SET active = 0");
    EXPECT_EQ(call("till", path, json::object()).code(), "table_unavailable");
    // Both failed accepts left the order undecided, so staff can still accept or reject it later.
    EXPECT_EQ(text("SELECT status FROM guest_order"), "awaiting");
}

// After a shop's hundredth order the new ones still head every list.
TEST_F(Orders, EveryListShowsTheNewestHundred) {
    auto c = shop();
    {
        // The server reads through other connections, which see these rows only after the commit.
        storage::WriteTx tx(c);
        for (int i = 0; i < 130; ++i) {
            c.run("INSERT INTO menu_check(label, order_type) VALUES('x', 'takeaway')");
            const int64_t check = c.last_insert_id();
            // The 130 rows split into 44 accepted, 43 rejected and 43 "awaiting". The last group
            // is not stored under that name: the insert below writes it as rejected with the
            // resolution "expired", which is how an expired order is kept.
            const char* st = i % 3 == 0 ? "accepted" : (i % 3 == 1 ? "rejected" : "awaiting");
            // Row i is dated 200 - i minutes ago, so row 0 is 200 minutes old and row 129 is 71.
            // Higher ids are newer, and a list that started from the oldest rows would show the
            // wrong one at its head.
            c.run(
                "INSERT INTO guest_order(check_id, public_token_hash, fulfillment_type, "
                "customer_name, phone, status, resolution_code, submitted_at) "
                "VALUES(?, ?, 'pickup', 'n', '12345', ?, ?, datetime('now', ?))",
                check, "h" + std::to_string(i), st == std::string("awaiting") ? "rejected" : st,
                st == std::string("awaiting") ? std::optional<std::string>("expired")
                                              : std::nullopt,
                "-" + std::to_string(200 - i) + " minutes");
        }
        tx.commit();
    }
    // These take the accepted orders to 44 + 101 = 145, past the limit of a hundred. Their time is
    // left to the column's default, so many may share one, and the order among those rests on the
    // id.
    for (int i = 0; i < 101; ++i) {
        c.run("INSERT INTO menu_check(label, order_type) VALUES('y', 'takeaway')");
        c.run(
            "INSERT INTO guest_order(check_id, public_token_hash, fulfillment_type, "
            "customer_name, phone, status) VALUES(?, ?, 'pickup', 'n', '12345', ?)",
            c.last_insert_id(), "new" + std::to_string(i), "accepted");
    }
    // The only order in this test that is really awaiting, and the only one placed through the
    // server.
    ASSERT_EQ(order(pickup()).status, 200);
    const int64_t newest = order_id();
    for (const char* s : {"awaiting", "accepted", "rejected", "expired"}) {
        const json list = get("till", std::string("/fnb/guest-orders?status=") + s).body["orders"];
        SCOPED_TRACE(s);
        // A fatal check, because list[0] is read below.
        ASSERT_FALSE(list.empty());
        EXPECT_LE(list.size(), 100u);
        const int64_t top = list[0]["id"];
        // The expected head is worked out directly from the table. Expired orders are stored with
        // the status "rejected", so the rejected list has to leave out rows with a resolution
        // code.
        const int64_t want =
            count(std::string("SELECT id FROM guest_order WHERE ") +
                  (s == std::string("expired")
                       ? "resolution_code = 'expired'"
                       : "resolution_code IS NULL AND status = '" + std::string(s) + "'") +
                  " ORDER BY submitted_at DESC, id DESC LIMIT 1");
        EXPECT_EQ(top, want);
    }
    // Without a filter the queue shows the awaiting orders, whose newest is the one just placed.
    EXPECT_EQ(get("till", "/fnb/guest-orders").body["orders"][0]["id"], newest);
}

TEST_F(Orders, AnOverdueOrderExpiresOnTheNextLookAndConcurrentPagesNeverFail) {
    ASSERT_EQ(order(pickup()).status, 200);
    ASSERT_EQ(order(pickup(token(5))).status, 200);
    // One minute past the default timeout of 30, for both orders. Nothing has expired them yet;
    // that takes a page load that looks.
    shop().run("UPDATE guest_order SET submitted_at = datetime('now', '-31 minutes')");
    // Many page loads at once while orders are overdue: one expires them, none answers 500.
    std::vector<std::future<int>> loads;
    // std::launch::async gives each load its own thread. Without it the library may put a load off
    // until get() is called, and the loads would run one after another.
    for (int i = 0; i < 12; ++i)
        loads.push_back(std::async(std::launch::async, [this, i] {
            test::Browser g(port());
            auto r = g.get(i % 2 ? "/g/shop/menu" : "/g/shop");
            // 0 stands for no response at all, which fails the check for 200 below.
            return r ? r->status : 0;
        }));
    for (auto& f : loads)
        EXPECT_EQ(f.get(), 200);
    EXPECT_EQ(status(kToken).body["status"], "expired");
    // DISTINCT leaves one row only if both orders ended in the same state. The stored status is
    // "rejected", while the guest reads "expired" from the resolution code.
    EXPECT_EQ(rows("SELECT DISTINCT m.status, g.status, g.resolution_code FROM guest_order g "
                   "JOIN menu_check m ON m.id = g.check_id"),
              "voided|rejected|expired|\n");
    // Two rows for two orders: twelve loads at once voided each check a single time. The audit
    // count below shows the same.
    EXPECT_EQ(rows("SELECT reason_code, amount_tmt FROM void_comp_log ORDER BY id"),
              "remote_order_expired|30.0|\nremote_order_expired|30.0|\n");
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit WHERE action = 'guest_order_expire'"), 2);
    EXPECT_EQ(get("till", "/fnb/guest-orders?status=expired").body["orders"].size(), 2u);
    // The stock they promised is free again: five teas fit.
    json b = pickup(token(6));
    b["lines"] = json::array({{{"item_id", tea}, {"qty", 5}}});
    EXPECT_EQ(order(b).status, 200);
    // A timeout out of range is the default.
    set("guest_order_awaiting_timeout_minutes", "4");
    // Read through one connection across both settings. set() commits on another connection, so
    // the second call sees the new value.
    auto c = shop();
    EXPECT_EQ(guest_order_awaiting_timeout_minutes(c), 30);
    set("guest_order_awaiting_timeout_minutes", "90.9");
    // A fraction is cut off, not rounded: 90.9 gives 90.
    EXPECT_EQ(guest_order_awaiting_timeout_minutes(c), 90);
}

TEST_F(Orders, MadeUpTokensNeverSpendARealOrdersBudgetAndOpenHoldsAreBounded) {
    ASSERT_EQ(order(pickup()).status, 200);
    // 620 is more than the 600 reads that one order allows. If unknown tokens were counted
    // together with it, the reads below would run out early.
    for (int i = 0; i < 620; ++i)
        ASSERT_EQ(status(token(1000 + i)).status, 404);
    // The full budget of one token. The read after it, the 601st, is answered with 429.
    for (int i = 0; i < 600; ++i)
        ASSERT_EQ(status(kToken).status, 200) << i;
    const Answer over = status(kToken);
    EXPECT_EQ(over.status, 429);
    EXPECT_EQ(over.code(), "too_many_requests");
    EXPECT_EQ(over.body.is_object(), true);

    // Five orders of one address may await at once; the sixth waits for a decision.
    for (int i = 1; i < 5; ++i)
        ASSERT_EQ(order(pickup(token(i))).status, 200);
    EXPECT_EQ(order(pickup(token(9))).code(), "too_many_open_orders");
    EXPECT_EQ(order(pickup(token(9))).status, 429);
    // At the limit, but the token is known, and a retry adds no further order.
    EXPECT_EQ(order(pickup(token(2))).status, 200);  // a retry is still answered
    // order_id() is the order of token(4), the last one stored; the refused ones left no row.
    // Accepting it leaves four awaiting, so the order refused above now goes through.
    EXPECT_EQ(
        call("till", "/fnb/guest-orders/" + std::to_string(order_id()) + "/accept", json::object())
            .status,
        200);
    EXPECT_EQ(order(pickup(token(9))).status, 200);
    // And past thirty orders an hour the address is turned away before anything is read.
    int refused_at = 0;
    // The bodies are not JSON, so an attempt counts even when it could never become an order. The
    // first thirty get a different refusal, and the loop stops at the first 429.
    for (int i = 1; i <= 31 && !refused_at; ++i)
        if (send("/g/shop/orders", "{not json", "10.7.7.7").status == 429) refused_at = i;
    EXPECT_EQ(refused_at, 31);
    EXPECT_EQ(send("/g/shop/orders", "{not json", "10.7.7.7").code(), "too_many_orders");
    // The storefront's spent count does not bind the QR surface: the same address gets as far as
    // having its body read there.
    EXPECT_EQ(send("/fnb/menu/shop/orders", "{not json", "10.7.7.7").code(), "invalid_order");
}

TEST_F(Orders, TheTrackingPageKeepsTextInertAndTheTokenOutOfReferrers) {
    ASSERT_EQ(order(qr_order(), true).status, 200);
    test::Browser guest(port());
    auto r = guest.get(std::string("/fnb/menu/shop/orders/") + kToken, {{"Accept", "text/html"}});
    ASSERT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store");
    EXPECT_EQ(r->get_header_value("Referrer-Policy"), "no-referrer");
    // The QR page sets no cookie, unlike the storefront's tracking page further down.
    EXPECT_EQ(r->get_header_value("Set-Cookie"), "");
    EXPECT_EQ(r->body.find("<b>"), std::string::npos);
    EXPECT_EQ(r->body.find("alert(1)</script>"), std::string::npos);
    EXPECT_NE(r->body.find("T&lt;b&gt;1&lt;/b&gt;&lt;/script&gt;"), std::string::npos);
    // The status handed to the page's script is JSON that cannot end its element.
    const size_t data = r->body.find("id=\"g-order-data\"");
    ASSERT_NE(data, std::string::npos);
    // Cuts from the element's id to the first closing tag. If the label could end the element, the
    // cut would stop inside the label and the escaped form would not be found.
    const std::string script = r->body.substr(data, r->body.find("</script>", data) - data);
    EXPECT_NE(script.find("\\u003c/script\\u003e"), std::string::npos) << script;
    ASSERT_EQ(order(pickup(token(3))).status, 200);
    r = guest.get("/g/shop/orders/" + util_upper(token(3)), {{"Accept", "text/html"}});
    ASSERT_EQ(r->status, 200);
    // Opening the storefront's tracking page sets the cookie for that order again.
    EXPECT_NE(r->get_header_value("Set-Cookie").find("quillmar_guest_order=" + token(3)),
              std::string::npos);
    // The page works while the storefront is unpublished.
    set("guest_enabled", "0");
    // Unpublishing stops new orders with 404, but a guest who has already ordered can still follow
    // the order.
    EXPECT_EQ(guest.get("/g/shop/orders/" + token(3), {{"Accept", "text/html"}})->status, 200);
}

// Two cloud tenants whose slugs share a prefix: a token of one is nothing to the other,
// through either surface, and neither's staff queue shows the other's orders.
struct CloudOrders : ::testing::Test {
    // Declared first so that it is destroyed last: the browsers and the server are gone before the
    // directory with their databases is removed.
    test::TempDir dir;
    std::unique_ptr<test::TestServer> server;
    std::unique_ptr<test::Browser> owner_a, owner_b;
    // The id of each store's only item, by slug. publish() fills it and place() reads it.
    std::map<std::string, int64_t> item;

    // Writes straight into the tenant's own database, so the company must already have signed up.
    void publish(const std::string& slug) {
        auto c = storage::connect(dir.file("companies/" + slug + ".db"));
        c.run("INSERT OR REPLACE INTO app_setting(key, value) VALUES('guest_enabled', '1')");
        c.run("INSERT INTO menu_category(name, sort_order, active) VALUES('Menu', 0, 1)");
        // Read at once, because the insert of the item replaces the connection's last id.
        const int64_t cat = c.last_insert_id();
        // The item's name carries the slug, so a queue that showed another store's order would
        // give itself away.
        c.run(
            "INSERT INTO item(code, name, uom, retail_tmt, is_service, active) "
            "VALUES('I1', ?, 'pcs', 10, 1, 1)",
            "Tea of " + slug);
        item[slug] = c.last_insert_id();
        c.run(
            "INSERT INTO menu_listing(item_id, category_id, visible_till, visible_guest) "
            "VALUES(?, ?, 1, 1)",
            item[slug], cat);
    }
    void SetUp() override {
        server = std::make_unique<test::TestServer>(test::test_env(dir.path(), true));
        owner_a = std::make_unique<test::Browser>(server->port());
        owner_b = std::make_unique<test::Browser>(server->port());
        // Both companies are called "Cafe". The first to sign up gets the slug "cafe" and the
        // second "cafe-2", so the order of this loop decides which owner has which store.
        for (test::Browser* b : {owner_a.get(), owner_b.get()})
            ASSERT_EQ(b->post_form("/start", test::form({{"company", "Cafe"},
                                                         {"username", "owner"},
                                                         {"password", "password1"},
                                                         {"currency", "usd"}}))
                          ->status,
                      303);
        publish("cafe");
        publish("cafe-2");
    }
    // Only for a slug that has been published: for any other, item[slug] would quietly create an
    // entry with id 0.
    httplib::Result place(const std::string& slug, const std::string& tok) {
        test::Browser guest(server->port());
        const json body = {{"order_token", tok},
                           {"customer_name", "Ada"},
                           {"phone", "12345"},
                           {"lines", {{{"item_id", item[slug]}}}}};
        return guest.post("/g/" + slug + "/orders", body.dump(), "application/json",
                          {{"Accept", "application/json"}});
    }
};

TEST_F(CloudOrders, ATokenOfOneStoreIsNothingToAnother) {
    auto r = place("cafe", kToken);
    ASSERT_EQ(r->status, 200) << r->body;
    // The path has no trailing slash, yet browsers match cookie paths by whole segments, so
    // /g/cafe does not cover /g/cafe-2.
    EXPECT_EQ(r->get_header_value("Set-Cookie"),
              std::string("quillmar_guest_order=") + kToken +
                  "; Path=/g/cafe; Max-Age=604800; HttpOnly; Secure; SameSite=Lax");
    test::Browser guest(server->port());
    const std::string tail = std::string("/orders/") + kToken;
    EXPECT_EQ(guest.get("/g/cafe" + tail + "/status")->status, 200);
    // The page and the status, on both surfaces of the other store. Each must answer just as for a
    // token that was never used.
    for (const std::string& p : {"/g/cafe-2" + tail, "/g/cafe-2" + tail + "/status",
                                 "/fnb/menu/cafe-2" + tail, "/fnb/menu/cafe-2" + tail + "/status"})
        EXPECT_TRUE(test::answers(guest.get(p), 404, "order not found")) << p;
    // The same token in the other store is an order of that store, not an answer about this
    // one.
    r = place("cafe-2", kToken);
    ASSERT_EQ(r->status, 200) << r->body;
    auto a = storage::connect(dir.file("companies/cafe.db"));
    auto b = storage::connect(dir.file("companies/cafe-2.db"));
    // One row in each file: the second order went to its own store and left the first store's
    // order alone.
    EXPECT_EQ(test::count(a, "SELECT COUNT(*) FROM guest_order"), 1);
    EXPECT_EQ(test::count(b, "SELECT COUNT(*) FROM guest_order"), 1);
    EXPECT_EQ(test::text(b, "SELECT label FROM menu_check"), "Ada");
    EXPECT_NE(test::text(a, "SELECT label FROM menu_check"), "");
    // The second owner's session, so this is the queue of cafe-2.
    const json queue =
        json::parse(owner_b->get("/fnb/guest-orders", {{"Accept", "application/json"}})->body);
    ASSERT_EQ(queue["orders"].size(), 1u);
    // Both orders have the same token and the same name, so the item's name is what shows whose
    // order this is.
    EXPECT_EQ(queue["orders"][0]["lines"][0]["item_name"], "Tea of cafe-2");
}

}  // namespace
}  // namespace qm::storefront
