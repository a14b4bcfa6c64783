// Till days: the figures of the worked example, what moves the expected cash (refunds by
// account kind, a voided sale, a back-office sale), the date window on the shop's clock,
// the refusals of the open and the close, the blind day page, and the routes with their
// roles, two opens racing, the form fallback and the Z report.
#include "fnb/cash_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "books.h"
#include "fnb/day_view.h"
#include "refusal.h"
#include "shop.h"
#include "site.h"
#include "storage/settings.h"
#include "trade/returns.h"
#include "trade/sales.h"

using namespace qm;
using nlohmann::json;

namespace {

// A test shop with the accounts, customer and user that the sales need. The initialisers run after
// the base is built, in the order of declaration, so they can already query the shop's database.
struct CashDay : test::ShopTest {
    int64_t cash = id_of("account", "CASH"), bank = id_of("account", "BANK"),
            walk_in = id_of("party", "WALK-IN"),
            user = *c().scalar_i64("SELECT id FROM app_user WHERE username = ?", test::kShopAdmin);
    // Called on the spot to add the item and keep its id. It is marked as a service, and the tests
    // sell it without taking in any stock first.
    int64_t coffee = [&] {
        c().run("INSERT INTO item(code, name, uom, is_service) VALUES('COF', 'Coffee', 'pcs', 1)");
        return c().last_insert_id();
    }();

    // Runs after each test, those of CashDayEvents included: a test whose own expectations hold
    // still fails if it leaves the books with a problem.
    void TearDown() override {
        for (const auto& p : test::books_problems(c()))
            ADD_FAILURE() << p;
    }

    // Static so that the event table below can use it without naming a fixture object.
    static trade::TenderInput tender(const std::string& method, double amount, int64_t account) {
        return {method, amount, account};
    }
    // A posted sale of `total`, stamped with `session` as the check close stamps it.
    int64_t sale(double total, std::vector<trade::TenderInput> tenders,
                 std::optional<int64_t> session, const std::string& day = "") {
        trade::NewSale s;
        s.customer_id = walk_in;
        // One line for the whole total. A tip among the tenders is not part of it: a sale of 50
        // may carry payments of 50 and 5.
        s.lines.push_back({coffee, 1, total, 0, std::nullopt, {}});
        s.payments = std::move(tenders);
        s.doc_date = day;
        const int64_t id = trade::create_sale_tx(c(), s, user).id;
        // Without a session the sale stays unstamped, which is what makes session_figures count it
        // as an outside sale.
        if (session) c().run("UPDATE sale SET cash_session_id = ? WHERE id = ?", *session, id);
        return id;
    }
    // Names no session: the figures find a return by its cash_session_id, so the stamp has to come
    // from create_sales_return_in_tx. That function runs inside a transaction the caller opens,
    // hence in_tx.
    void refund(double amount, int64_t account) {
        in_tx([&] {
            trade::NewReturn r;
            r.customer_id = walk_in;
            r.lines.push_back({coffee, 1, amount, "ok", std::nullopt, std::nullopt});
            r.refund_account_id = account;
            trade::create_sales_return_in_tx(c(), r, user);
        });
    }
    // A sale voided at the till: reversed, and its control row in the log.
    void void_sale(int64_t id, double amount) {
        // Two steps, because the figures look in two places: the reversal takes the sale out of
        // the posted ones, and the log row feeds the void count and amount.
        trade::delete_sale_tx(c(), id, user, "void");
        c().run(
            "INSERT INTO void_comp_log(action, target_table, target_id, reason_code, "
            "authorized_by, amount_tmt) VALUES('void', 'sale', ?, 'wrong item', ?, ?)",
            id, user, amount);
    }
};

TEST_F(CashDay, WorkedExampleExpectsFloatPlusCashAndStoresTheShortfall) {
    // Float 100, a cash sale of 50 with a 5 tip in cash, and a card sale of 30 into the bank.
    const auto s = fnb::open_day_tx(c(), user, 100);
    EXPECT_EQ(s.opening_float, 100);
    sale(50, {tender("cash", 50, cash), tender("tip", 5, cash)}, s.id);
    sale(30, {tender("card", 30, bank)}, s.id);

    const auto f = fnb::session_figures(c(), s);
    // 100 + 50 + 5; the card's 30 never reaches the drawer.
    EXPECT_DOUBLE_EQ(f.expected_cash, 155);
    EXPECT_DOUBLE_EQ(f.tender_cash, 50);
    EXPECT_DOUBLE_EQ(f.tender_card, 30);
    EXPECT_DOUBLE_EQ(f.tender_bank, 0);
    EXPECT_DOUBLE_EQ(f.tips_total, 5);
    EXPECT_DOUBLE_EQ(f.tips_cash, 5);
    EXPECT_DOUBLE_EQ(f.cash_basis_drift, 0);
    EXPECT_EQ(f.sales_count, 2);
    // 50 + 30, without the tip.
    EXPECT_DOUBLE_EQ(f.sales_total, 80);

    // Five less than expected, with blanks around the notes to show the trimming.
    const auto closed = fnb::close_day_tx(c(), user, 150, "  short a five  ");
    EXPECT_DOUBLE_EQ(*closed.session.over_short, -5);
    // The closing time differs from run to run, so the row shows just that it is set.
    EXPECT_EQ(rows("SELECT status, counted_cash_tmt, expected_cash_tmt, over_short_tmt, notes, "
                   "closed_at IS NOT NULL FROM cash_session"),
              "closed|150.0|155.0|-5.0|short a five|1|\n");
    EXPECT_EQ(rows("SELECT action, table_name, row_id, notes FROM audit WHERE action LIKE "
                   "'fnb_day%' ORDER BY id"),
              "fnb_day_open|cash_session|" + std::to_string(s.id) + "|float 100.00|\n" +
                  "fnb_day_close|cash_session|" + std::to_string(s.id) +
                  "|counted 150.00 expected 155.00 over/short -5.00|\n");
    // The closed day reads the same afterwards: later sales belong to no session of it.
    sale(12, {tender("cash", 12, cash)}, std::nullopt);
    // Read again from the table so that the window ends at the stored close. The sale of 12 has no
    // stamp and so stays out of the expected cash and the sales total.
    const auto again = fnb::session_figures(c(), *fnb::find_session(c(), s.id));
    EXPECT_DOUBLE_EQ(again.expected_cash, 155);
    EXPECT_DOUBLE_EQ(again.sales_total, 80);
}

// What each event does to the day: the expected cash against the worked example's 155,
// and the figure it shows in. Each case runs on a shop of its own.
struct DayEvent {
    // Also the ending of the test's name, where GoogleTest accepts letters, digits and
    // underscores.
    const char* what;
    // Gets the id of the day's cash sale so that an event can void it.
    std::function<void(CashDay&, int64_t cash_sale)> act;
    double expected;
    // Counts of each kind; the test multiplies them by the fixed amount of the event to get the
    // sums.
    int64_t sales, refunds, voids, outside;
};

// Brings the fixture's helpers together with one DayEvent per run.
struct CashDayEvents : CashDay, ::testing::WithParamInterface<DayEvent> {};

TEST_P(CashDayEvents, MoveOnlyTheirFigures) {
    const DayEvent& k = GetParam();
    // The same day as in the worked example, so an event that changes nothing leaves 155.
    const auto s = fnb::open_day_tx(c(), user, 100);
    const int64_t cash_sale = sale(50, {tender("cash", 50, cash), tender("tip", 5, cash)}, s.id);
    sale(30, {tender("card", 30, bank)}, s.id);
    k.act(*this, cash_sale);
    // `s` has no closing time, so the window reaches to now and takes in the void that was just
    // logged.
    const auto f = fnb::session_figures(c(), s);
    EXPECT_DOUBLE_EQ(f.expected_cash, k.expected);
    EXPECT_EQ(f.sales_count, k.sales);
    EXPECT_EQ(f.refunds_count, k.refunds);
    EXPECT_EQ(f.voids_count, k.voids);
    EXPECT_EQ(f.outside_count, k.outside);
    // A refund is 20, a void 50 and an outside sale 7 in the event table, so count times amount is
    // the expected sum, and 0 where the event did not happen.
    EXPECT_DOUBLE_EQ(f.refunds_amount, 20.0 * k.refunds);
    EXPECT_DOUBLE_EQ(f.voids_amount, 50.0 * k.voids);
    EXPECT_DOUBLE_EQ(f.outside_total, 7.0 * k.outside);
    // Voiding the sale takes out both of its payments, the tender and the tip.
    EXPECT_DOUBLE_EQ(f.tender_cash, k.voids ? 0 : 50);
    EXPECT_DOUBLE_EQ(f.tips_total, k.voids ? 0 : 5);
    EXPECT_DOUBLE_EQ(f.cash_basis_drift, 0);
}

// From 155: a refund of 20 from the cash account leaves 135 and one from the bank leaves 155.
// Voiding the cash sale takes away 50 and 5, leaving 100 and one sale. The unstamped sale of 7
// changes nothing but the outside figures, although it was paid into the cash account.
INSTANTIATE_TEST_SUITE_P(
    Events, CashDayEvents,
    ::testing::Values(
        DayEvent{"nothing_else", [](CashDay&, int64_t) {}, 155, 2, 0, 0, 0},
        DayEvent{"cash_refund", [](CashDay& t, int64_t) { t.refund(20, t.cash); }, 135, 2, 1, 0, 0},
        DayEvent{"card_refund", [](CashDay& t, int64_t) { t.refund(20, t.bank); }, 155, 2, 1, 0, 0},
        DayEvent{"cash_sale_voided", [](CashDay& t, int64_t id) { t.void_sale(id, 50); }, 100, 1, 0,
                 1, 0},
        DayEvent{"back_office_sale",
                 [](CashDay& t, int64_t) {
                     t.sale(7, {CashDay::tender("cash", 7, t.cash)}, std::nullopt);
                 },
                 155, 2, 0, 0, 1}),
    [](const ::testing::TestParamInfo<DayEvent>& i) { return std::string(i.param.what); });

// Sales carry shop-local dates, the session UTC stamps: the window is compared on the
// shop's clock. A day open from 09:00 to 12:00 UTC on 10 March covers 9–10 March in
// Pago Pago (UTC−11), 10 March in UTC and 10–11 March in Kiritimati (UTC+14).
TEST_F(CashDay, OutsideSalesAreTakenByTheShopLocalDatesOfTheWindow) {
    // Inserted directly because open_day_tx and close_day_tx would stamp the present time, and the
    // test needs fixed ends.
    c().run(
        "INSERT INTO cash_session(cashier_id, opened_at, closed_at, status, opening_float_tmt) "
        "VALUES(?, '2026-03-10 09:00:00', '2026-03-10 12:00:00', 'closed', 0)",
        user);
    const auto s = *fnb::find_session(c(), c().last_insert_id());
    // Amounts 1, 10 and 100 make the total tell which days were counted: 11 is the 9th and 10th,
    // 110 the 10th and 11th.
    sale(1, {tender("cash", 1, cash)}, std::nullopt, "2026-03-09");
    sale(10, {tender("cash", 10, cash)}, std::nullopt, "2026-03-10");
    sale(100, {tender("cash", 100, cash)}, std::nullopt, "2026-03-11");
    // In Pago Pago the window runs from 22:00 on the 9th to 01:00 on the 10th, in Kiritimati from
    // 23:00 on the 10th to 02:00 on the 11th.
    const struct {
        const char* zone;
        int64_t count;
        double total;
    } cases[] = {{"UTC", 1, 10}, {"Pacific/Pago_Pago", 2, 11}, {"Pacific/Kiritimati", 2, 110}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.zone);
        // session_figures reads the zone on each call, so the same session and sales can be
        // counted again under another clock.
        storage::set_setting(c(), storage::kShopZoneKey, k.zone);
        const auto f = fnb::session_figures(c(), s);
        EXPECT_EQ(f.outside_count, k.count);
        EXPECT_DOUBLE_EQ(f.outside_total, k.total);
    }
}

TEST_F(CashDay, OpenAndCloseRefuseAndWriteNothing) {
    // Joins status and detail into one text, so a single comparison checks both.
    const auto code = [](auto&& fn) {
        const auto r = test::refusal(fn);
        return std::to_string(r.first) + " " + r.second;
    };
    EXPECT_EQ(code([&] { fnb::close_day_tx(c(), user, 10, ""); }),
              R"(409 {"code":"no_open_session"})");
    // A float of 0 is a valid opening.
    const auto s = fnb::open_day_tx(c(), user, 0);
    EXPECT_EQ(code([&] { fnb::open_day_tx(c(), user, 5); }),
              R"(409 {"code":"session_already_open"})");

    // The three checks are inserted out of order: they opened at 10:00, 11:00 and 09:00, so the
    // refusal has to list the last one first. They also cover the three sources of a shown label:
    // the id, the table label and the check's own label.
    c().run("INSERT INTO menu_check(label, opened_at) VALUES(NULL, '2026-01-01 10:00:00')");
    const int64_t bare = c().last_insert_id();
    c().run(
        "INSERT INTO menu_check(label, table_label, opened_at) "
        "VALUES('  ', 'T4', '2026-01-01 11:00:00')");
    const int64_t tabled = c().last_insert_id();
    c().run("INSERT INTO menu_check(label, opened_at) VALUES('Aýna', '2026-01-01 09:00:00')");
    const int64_t named = c().last_insert_id();
    const auto r = test::refusal([&] { fnb::close_day_tx(c(), user, 10, ""); });
    EXPECT_EQ(r.first, 409);
    // Compared as parsed JSON, so the order of keys does not matter while the order of the checks
    // does. The entries carry no table_label.
    EXPECT_EQ(json::parse(r.second), (json{{"code", "open_checks"},
                                           {"checks",
                                            {{{"id", named}, {"label", "Aýna"}},
                                             {{"id", bare}, {"label", "#" + std::to_string(bare)}},
                                             {{"id", tabled}, {"label", "T4"}}}}}));
    // The day is still open after the refusals, and the single audit row is that of the successful
    // opening.
    EXPECT_EQ(count("SELECT COUNT(*) FROM cash_session WHERE status = 'open'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit WHERE action LIKE 'fnb_day%'"), 1);
    EXPECT_EQ(fnb::open_session(c())->id, s.id);
}

TEST_F(CashDay, DrawerAmountsOutsideZeroToATrillionAreBadAmounts) {
    // With std::nullopt as the fallback the amount is required.
    const auto code = [](const json& body, std::optional<double> fallback) {
        return test::refusal([&] { fnb::drawer_amount(body, "counted_cash", fallback); });
    };
    const std::pair<int, std::string> bad{400, R"({"code":"bad_amount"})"};
    // The missing member, the null and the empty text are refused because no fallback is given.
    // The others are refused for what they hold: no number at all, or one outside the range.
    for (const json& body :
         {json::object(), json{{"counted_cash", nullptr}}, json{{"counted_cash", "abc"}},
          json{{"counted_cash", -1}}, json{{"counted_cash", 1e13}}, json{{"counted_cash", "nan"}},
          json{{"counted_cash", true}}, json{{"counted_cash", ""}}}) {
        SCOPED_TRACE(body.dump());
        EXPECT_EQ(code(body, std::nullopt), bad);
    }
    // A number written as text is accepted, which is how a form field arrives.
    EXPECT_DOUBLE_EQ(fnb::drawer_amount({{"counted_cash", "12.5"}}, "counted_cash", std::nullopt),
                     12.5);
    // The upper limit itself still counts as inside the range.
    EXPECT_DOUBLE_EQ(fnb::drawer_amount({{"counted_cash", 1e12}}, "counted_cash", std::nullopt),
                     1e12);
    // The float may be left out: nothing in the drawer.
    EXPECT_DOUBLE_EQ(fnb::drawer_amount(json::object(), "opening_float", 0.0), 0);
    // A null member is treated like an absent one and takes the fallback.
    EXPECT_DOUBLE_EQ(fnb::drawer_amount({{"opening_float", nullptr}}, "opening_float", 0.0), 0);
    // Here a fallback exists, but the member is present and negative, so it is refused all the
    // same.
    EXPECT_EQ(code({{"counted_cash", -0.01}}, 0.0), bad);
}

// A counter who cannot close the day gets nothing from which the drawer's content follows,
// neither now nor from earlier days; a manager gets the figures.
TEST_F(CashDay, TheCashiersDayPageIsBlindInItsData) {
    // The first day expects 100 + 50 = 150 and is counted at 149, so it closes at -1. The second
    // stays open and expects 100 + 40 + 2 = 142.
    const auto first = fnb::open_day_tx(c(), user, 100);
    sale(50, {tender("cash", 50, cash)}, first.id);
    fnb::close_day_tx(c(), user, 149, "");
    const auto s = fnb::open_day_tx(c(), user, 100);
    sale(40, {tender("cash", 40, cash), tender("tip", 2, cash)}, s.id);
    sale(25, {tender("card", 25, bank)}, s.id);

    const json blind = fnb::day_view(c(), false);
    // Searching the dumped text finds a key or number at any depth of the view.
    const std::string text = blind.dump();
    // Parts of names match too: "counted" also finds counted_cash_tmt. 142 is what the open day
    // expects and 149 is the first day's count, so neither may appear under another name.
    for (const char* hidden : {"expected", "over_short", "counted", "tender_cash", "tender_card",
                               "tender_bank", "tips_cash", "refunds_cash", "drift", "142", "149"})
        EXPECT_EQ(text.find(hidden), std::string::npos) << hidden;
    // The sales total, 40 + 25, stays visible: without the split by tender it does not tell how
    // much of it is cash.
    EXPECT_EQ(blind["fig"]["sales_total"], 65);
    // The closed day is still listed, without its money results.
    EXPECT_EQ(blind["recent"].size(), 1u);
    EXPECT_FALSE(blind["can_close"].get<bool>());

    const json full = fnb::day_view(c(), true);
    EXPECT_DOUBLE_EQ(full["fig"]["expected_cash"].get<double>(), 142);
    EXPECT_DOUBLE_EQ(full["recent"][0]["over_short_tmt"].get<double>(), -1);
    EXPECT_TRUE(full["can_close"].get<bool>());
}

// ---- the routes ---------------------------------------------------------------------------

struct DayRoutes : test::SiteTest {
    // With exceptions off, a body that is not JSON parses to a discarded value instead of throwing
    // here.
    static json body(const httplib::Result& r) { return json::parse(r->body, nullptr, false); }
};

TEST_F(DayRoutes, CashierOpensManagerClosesAndReadsTheZReport) {
    // "till" may open a day but not close it; "mara" may close it and read its report.
    auto r = site->post_json("till", "/fnb/day/open", R"({"opening_float": 100})");
    ASSERT_EQ(r->status, 200) << r->body;
    const json opened = body(r);
    EXPECT_EQ(opened["opening_float"], 100);
    const int64_t id = opened["session_id"].get<int64_t>();
    // Compares the whole object, so an extra key in the answer would fail the test.
    EXPECT_EQ(opened, (json{{"session_id", id}, {"opening_float", 100}}));

    // The empty body is no bad amount, as the float may be left out; the refusal is about the open
    // session.
    r = site->post_json("till", "/fnb/day/open", "{}");
    EXPECT_EQ(r->status, 409);
    EXPECT_EQ(body(r)["detail"], json({{"code", "session_already_open"}}));

    auto page = html("till", "/fnb/day");
    ASSERT_EQ(page->status, 200);
    // In place of the closing form this user sees the note that a manager closes.
    EXPECT_FALSE(test::has(page, "data-role=\"day-close\""));
    EXPECT_TRUE(test::has(page, "data-role=\"manager-closes\""));
    EXPECT_TRUE(test::has(html("mara", "/fnb/day"), "data-role=\"day-close\""));

    // The amount is valid, so the 403 comes from the role.
    EXPECT_EQ(site->post_json("till", "/fnb/day/close", R"({"counted_cash": 100})")->status, 403);
    EXPECT_EQ(html("till", "/fnb/day/z/" + std::to_string(id))->status, 403);
    // The count has no fallback, unlike the float. The day stays open after this refusal, which
    // the report and the close below rely on.
    r = site->post_json("mara", "/fnb/day/close", R"({"notes": "x"})");
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(body(r)["detail"], json({{"code", "bad_amount"}}));

    // An open day's Z report has no expected figure yet.
    page = html("mara", "/fnb/day/z/" + std::to_string(id));
    ASSERT_EQ(page->status, 200);
    EXPECT_TRUE(test::has(page, "data-role=\"z-open-notice\""));
    EXPECT_FALSE(test::has(page, "data-role=\"expected\""));

    // The count is sent as text, and the notes hold markup for the check of the report further
    // down.
    r = site->post_json("mara", "/fnb/day/close", R"({"counted_cash": "97.5", "notes": "<b>"})");
    ASSERT_EQ(r->status, 200) << r->body;
    const json closed = body(r);
    // No sale was made, so the drawer should hold the float: 97.5 - 100 = -2.5.
    EXPECT_EQ(closed["expected_cash"], 100);
    EXPECT_EQ(closed["counted_cash"], 97.5);
    EXPECT_EQ(closed["over_short"], -2.5);
    EXPECT_EQ(closed["z_url"], "/fnb/day/z/" + std::to_string(id));
    // The remaining keys of figures_json; expected_cash was compared by value above.
    for (const char* k :
         {"session_id", "opening_float", "tender_cash", "tender_card", "tender_bank", "tips_total",
          "tips_cash", "sales_count", "sales_total", "voids_count", "voids_amount", "refunds_count",
          "refunds_amount", "refunds_cash", "outside_count", "outside_total", "cash_basis_drift"})
        EXPECT_TRUE(closed.contains(k)) << k;

    page = html("mara", closed["z_url"].get<std::string>());
    ASSERT_EQ(page->status, 200);
    EXPECT_TRUE(test::has(page, "data-role=\"expected\">100.00"));
    EXPECT_TRUE(test::has(page, "-2.50"));
    // The notes appear escaped and the raw tag is nowhere on the page.
    EXPECT_TRUE(test::has(page, "&lt;b&gt;"));
    EXPECT_FALSE(test::has(page, "<b>"));
    EXPECT_TRUE(test::answers(b("mara").get("/fnb/day/z/999999"), 404, "session not found"));
    // The day is closed by now, so a second close finds no open session.
    EXPECT_EQ(site->post_json("mara", "/fnb/day/close", R"({"counted_cash": 1})")->status, 409);
}

TEST_F(DayRoutes, TwoOpensAtOnceGiveOneSessionAndOneRefusal) {
    // Repeated because a single round may happen to run the two requests one after the other.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // Each thread writes its own element, and both are read after the joins.
        int status[2] = {0, 0};
        std::thread a([&] {
            status[0] = site->post_json("till", "/fnb/day/open", R"({"opening_float": 1})")->status;
        });
        std::thread b([&] {
            status[1] = site->post_json("mara", "/fnb/day/open", R"({"opening_float": 2})")->status;
        });
        a.join();
        b.join();
        // Either request may win. Sorting puts the 200 before the 409 whichever it was.
        std::sort(std::begin(status), std::end(status));
        EXPECT_EQ(status[0], 200);
        EXPECT_EQ(status[1], 409);
        auto db = shop();
        EXPECT_EQ(test::count(db, "SELECT COUNT(*) FROM cash_session WHERE status = 'open'"), 1);
        // Closes the day so that the next round starts without one; it is an ASSERT because later
        // rounds would otherwise fail for the wrong reason. Counting 0 against a float of 1 or 2
        // is a shortage, which does not hinder the close.
        ASSERT_EQ(site->post_json("mara", "/fnb/day/close", R"({"counted_cash": 0})")->status, 200);
    }
}

// A page without scripts posts plain forms: refusals come back as a message on the page.
TEST_F(DayRoutes, PlainFormPostsRedirectWithAMessage) {
    // The amount is below 0. A JSON request would get the refusal as its status; the form is sent
    // back to the day page instead.
    auto r = site->post_form("till", "/fnb/day/open", test::form({{"opening_float", "-3"}}));
    EXPECT_EQ(r->status, 303);
    EXPECT_EQ(r->get_header_value("Location"), "/fnb/day");
    // The message shows on the next load of the page by the same user.
    EXPECT_TRUE(test::has(html("till", "/fnb/day"), "Something went wrong"));
    auto db = shop();
    // The refused opening left no row behind.
    EXPECT_EQ(test::count(db, "SELECT COUNT(*) FROM cash_session"), 0);

    r = site->post_form("till", "/fnb/day/open", test::form({{"opening_float", "250"}}));
    EXPECT_EQ(r->status, 303);
    EXPECT_EQ(test::real(db, "SELECT opening_float_tmt FROM cash_session WHERE status = 'open'"),
              250);
    r = site->post_form("mara", "/fnb/day/close", test::form({{"counted_cash", "250"}}));
    EXPECT_EQ(r->status, 303);
    // rfind from position 0 tests for a prefix: it gives 0 when the address starts with the
    // report's path. The session's id follows it and is not compared.
    EXPECT_EQ(r->get_header_value("Location").rfind("/fnb/day/z/", 0), 0u);
    // 250 counted against a float of 250 and no sales.
    EXPECT_EQ(test::real(db, "SELECT over_short_tmt FROM cash_session"), 0);
}

}  // namespace
