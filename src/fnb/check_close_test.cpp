// Closing checks into sales through the till's JSON calls: tenders that must add up and be
// sound, customers that must be customers, one sale however often and however concurrently
// a check is closed, a check whose sale an earlier close posted, and the manager's check
// void, sale void and refund with their control rows and audit rows.
#include <gtest/gtest.h>

#include <thread>

#include "fnb/checks.h"
#include "fnb/checks_fixture.h"
#include "money/books_check.h"
#include "trade/sales.h"

namespace qm::fnb {
namespace {

using nlohmann::json;
using test_support::Answer;

// Till fixture for closing checks. On top of the base site it adds one party close_customer
// accepts and two it refuses, a supplier and a switched-off customer. The helpers mix two routes:
// close() and call() go through the till's JSON calls, while shop() gives a database connection
// for states those calls would not leave behind.
struct Close : test_support::TillSite {
    int64_t customer = 0, supplier = 0, retired = 0;

    // The base SetUp runs first because shop() and its tables are needed here. The first two
    // inserts leave `active` to the column's default, which must be 1 for `customer` to pass
    // close_customer; only the third party sets it to 0.
    void SetUp() override {
        TillSite::SetUp();
        auto c = shop();
        c.run("INSERT INTO party(code, type, name) VALUES('CUST', 'C', 'Customer')");
        customer = c.last_insert_id();
        c.run("INSERT INTO party(code, type, name) VALUES('SUP', 'S', 'Supplier')");
        supplier = c.last_insert_id();
        // Type 'C' with active 0: the refusal of this party can only come from the active flag,
        // not from its type.
        c.run("INSERT INTO party(code, type, name, active) VALUES('OLD', 'C', 'Old', 0)");
        retired = c.last_insert_id();
    }
    // Two medium lattes: 50.
    int64_t two_lattes() {
        // Leaves the check open with one line of quantity 2 at 25, so tenders that are to close it
        // must add up to 50.
        const int64_t check = open_check();
        add_line(check, latte, 2, {"Medium"});
        return check;
    }
    std::string check_path(int64_t check, const std::string& tail) {
        return "/fnb/checks/" + std::to_string(check) + tail;
    }
    std::string sale_path(int64_t sale, const std::string& tail) {
        return "/fnb/sales/" + std::to_string(sale) + tail;
    }
    // Writes the session row directly, without open_day_tx, so there is no audit row for the
    // opening. A sale is stamped with this id only if its check is closed after this call, since
    // finish_close_in_tx looks for the open session at that moment.
    int64_t open_session() {
        auto c = shop();
        c.run("INSERT INTO cash_session(cashier_id) VALUES(?)", user_id("till"));
        return c.last_insert_id();
    }
    // Ends the day without a count, an expected cash or the open-checks test of close_day_tx.
    // There is no WHERE, so sessions closed earlier get a new closed_at too. Sales keep the stamp
    // of their session, which is what makes them unvoidable once another one opens.
    void close_sessions() {
        auto c = shop();
        c.run("UPDATE cash_session SET status = 'closed', closed_at = datetime('now')");
    }
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failed
    // close the test goes on, with 0 as the sale id if the answer carries none.
    int64_t closed_sale(int64_t check, const json& body) {
        const Answer a = close(check, body);
        EXPECT_EQ(a.status, 200) << a.body.dump();
        return a.body.value("sale_id", int64_t{0});
    }
    // What an earlier close left when it stopped between posting the sale and closing the
    // check: the sale under the check's key, the check still open.
    int64_t post_behind_the_check(int64_t check, std::optional<int64_t> party = std::nullopt) {
        // Rebuilds the sale from the check's lines that are not voided, in id order. That is the
        // order in which finish_close_in_tx later pairs sale lines with check lines, so a check
        // left unchanged gets its modifier snapshots.
        auto c = shop();
        trade::NewSale s;
        s.customer_id = party ? *party : *trade::walk_in_customer_id(c);
        // The key live_sale searches by. Without it a later close would find no sale and post a
        // second one.
        s.external_ref = check_sale_ref(check);
        double total = 0;
        auto st = c.prepare(
            "SELECT id, item_id, qty, computed_unit_price_tmt FROM check_line WHERE check_id = ? "
            "AND voided = 0 ORDER BY id");
        st.bind(1, check);
        while (st.step()) {
            trade::SaleLineInput l;
            l.item_id = st.i64(1);
            l.qty = st.f64(2);
            l.unit_price = st.f64(3);
            auto m = c.prepare(
                "SELECT modifier_id FROM check_line_modifier WHERE check_line_id = ? ORDER BY id");
            m.bind(1, st.i64(0));
            while (m.step())
                l.modifier_ids.push_back(m.i64(0));
            total += l.qty * l.unit_price;
            s.lines.push_back(l);
        }
        // One cash tender for the exact sum of the lines, so two lattes at 35 and a tea at 10 are
        // paid with 80.
        s.payments.push_back({"cash", total, cash});
        // create_sale_tx is a transaction of its own, so the sale is committed while menu_check
        // still says open and has no closed_sale_id.
        return trade::create_sale_tx(c, s, user_id("till")).id;
    }
};

// The same tenders get the same answer from the sale's JSON call and from the check close:
// both read and check them by one set of rules.
TEST_F(Close, TendersGetTheSameAnswerFromTheSaleCallAndTheClose) {
    // One request body sent to both calls, with the answer expected from each of them. `tip` is
    // what tip_tmt must hold on the sales made, so only a case that pays a tip names it.
    struct Case {
        std::string name;
        json body;
        int status;
        std::string code;  // "" when the sale is made; the refusal's code or text otherwise
        double tip = 0;
    };
    auto pays = [](std::initializer_list<json> list) { return json{{"payments", json(list)}}; };
    // Takes the body by value, so the caller's body stays as it was and a case differs from it by
    // one key.
    auto with = [](json body, const std::string& key, const json& value) {
        body[key] = value;
        return body;
    };
    // 21 tenders of 50/21 still add up to the bill within rounding, so the refusal is for their
    // number and not for a wrong sum.
    json many = json::array();
    for (int i = 0; i < 21; ++i)
        many.push_back(tender("cash", 50.0 / 21, cash));
    // Twenty tenders of 2.50 make exactly 50 and are accepted. Together with the 21 above this
    // pins the limit from both sides.
    json twenty = json::array();
    for (int i = 0; i < 20; ++i)
        twenty.push_back(tender("cash", 2.5, cash));
    const std::string unknown_method = "Unknown payment method 'voucher'";
    const std::string bad_tip = "Tip amount must be a positive number";
    // The bill is 50 in each case. A wrong sum gives 409, a malformed or forbidden tender 400. The
    // pair 60 and -10 adds up to 50, so it must be refused for its sign, not its sum. The text
    // "1e999" is a number too large for a double. A tip is not counted towards the bill: 50 in
    // cash plus a tip of 5 closes a check of 50.
    const std::vector<Case> cases = {
        {"short by a cent", cash_only(49.99), 409, "payments_total_mismatch"},
        {"a named customer paying more than the total",
         with(cash_only(60), "customer_id", customer), 409, "payments_total_mismatch"},
        {"a negative tender hiding a surplus",
         pays({tender("cash", 60, cash), tender("card", -10, bank)}), 400, "bad_tender"},
        {"an amount that is not a number",
         pays({{{"method", "cash"}, {"amount", "fifty"}, {"account_id", cash}}}), 400,
         "bad_tender"},
        {"an infinite amount",
         pays({{{"method", "cash"}, {"amount", "1e999"}, {"account_id", cash}}}), 400,
         "bad_tender"},
        {"payments that are no list", {{"payments", "cash"}}, 400, "bad_tender"},
        {"an unknown method", pays({tender("voucher", 50, cash)}), 400, unknown_method},
        {"no method", pays({{{"amount", 50}, {"account_id", cash}}}), 400,
         "Unknown payment method ''"},
        {"more tenders than a sale takes", {{"payments", many}}, 400, "too_many_tenders"},
        {"a tip of 0", pays({tender("cash", 50, cash), tender("tip", 0, cash)}), 400, bad_tip},
        {"a negative tip", pays({tender("cash", 50, cash), tender("tip", -5, cash)}), 400, bad_tip},
        {"a tip that is not a number",
         pays({tender("cash", 50, cash), {{"method", "tip"}, {"amount", "five"}}}), 400, bad_tip},
        {"negative cash received", with(cash_only(50), "cash_received", -5), 400,
         "Cash received must be a positive number"},
        {"cash received that is not a number", with(cash_only(50), "cash_received", "lots"), 400,
         "Cash received must be a number"},
        {"credit for the walk-in customer", pays({{{"method", "credit"}, {"amount", 50}}}), 400,
         "credit_not_allowed"},
        {"cash into the bank", pays({tender("cash", 50, bank)}), 400,
         "Payment method 'cash' cannot be booked to a 'bank' account — the drawer and the "
         "books would disagree."},
        {"a card tender without an account", pays({{{"method", "card"}, {"amount", 50}}}), 400,
         "Cash/bank/card payment requires an account"},
        {"cash and a tip on top", pays({tender("cash", 50, cash), tender("tip", 5, cash)}), 200, "",
         5},
        {"cash and card", pays({tender("cash", 45, cash), tender("card", 5, bank)}), 200, ""},
        {"an empty second tender", pays({tender("cash", 50, cash), tender("card", 0, bank)}), 200,
         ""},
        {"twenty tenders", {{"payments", twenty}}, 200, ""},
        {"a method with blanks around it", pays({tender(" cash ", 50, cash)}), 200, ""},
        {"credit to a named customer",
         with(pays({{{"method", "credit"}, {"amount", 50}}}), "customer_id", customer), 200, ""},
    };
    // The same goods as two_lattes(), spelled out for the sale call, which has no check to read
    // them from: 2 at 25 with the same modifier.
    const json lines = json::array({{{"item_id", latte},
                                     {"qty", 2},
                                     {"unit_price", 25},
                                     {"modifier_ids", json::array({mod["Medium"]})}}});
    // Puts status and refusal into one string so that both calls are compared with one
    // expectation. Refusals without a code are compared by their detail text.
    auto answer_of = [](const Answer& a) {
        return std::to_string(a.status) + " " + (a.code().empty() ? a.detail() : a.code());
    };
    int64_t sales = 0;
    for (const auto& k : cases) {
        // A new check for each case, because a closed check would answer with its first sale and
        // never look at the next case's tenders.
        const int64_t check = two_lattes();
        const Answer closed = close(check, k.body);
        json sale_body = k.body;
        sale_body["lines"] = lines;
        const Answer sold = call("till", "/sales/create", sale_body);
        const std::string expected = std::to_string(k.status) + " " + k.code;
        EXPECT_EQ(answer_of(closed), expected) << k.name << ": " << closed.body.dump();
        EXPECT_EQ(answer_of(sold), expected) << k.name << ": " << sold.body.dump();
        const std::string state =
            text("SELECT status FROM menu_check WHERE id = " + std::to_string(check));
        // A refused close must leave the check open, so that the cashier can correct the tenders
        // and try again.
        if (k.status != 200) {
            EXPECT_EQ(state, "open") << k.name;
            if (k.name == "short by a cent")
                for (const Answer& a : {closed, sold}) {
                    // The mismatch answer carries both sums, here 50 against 49.99, and the two
                    // calls must report the same figures.
                    EXPECT_DOUBLE_EQ(a.body["detail"]["check_total"].get<double>(), 50.0);
                    EXPECT_DOUBLE_EQ(a.body["detail"]["payments_total"].get<double>(), 49.99);
                }
            continue;
        }
        // Each accepted case makes two sales, one by the close and one by the sale call. With six
        // accepted cases the count at the end is 12.
        sales += 2;
        EXPECT_EQ(state, "closed") << k.name;
        const int64_t sale = closed.body["sale_id"];
        EXPECT_EQ(closed.body["receipt_url"], "/receipt/" + std::to_string(sale));
        EXPECT_DOUBLE_EQ(closed.body["total_tmt"].get<double>(), 50) << k.name;
        // The tip stays out of total_tmt: 50 with a tip of 5 is stored as 50.0 and 5.0.
        // std::to_string(5.0) is "5.000000", and its first three characters match the "5.0" that
        // rows() prints. This cut works for tips below 10 only.
        for (const int64_t id : {sale, sold.body["sale_id"].get<int64_t>()})
            EXPECT_EQ(rows("SELECT total_tmt, tip_tmt FROM sale WHERE id = " + std::to_string(id)),
                      "50.0|" + std::to_string(k.tip).substr(0, 3) + "|\n")
                << k.name;
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM sale"), sales);
    // The empty second tender was accepted, but it must not leave a payment row of 0.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sale_payment WHERE amount_tmt = 0"), 0);
    // Only the credit case books a debt on this customer, one ledger row for each of its two
    // sales. The overpaying case with the same customer was refused and adds none.
    EXPECT_EQ(count("SELECT COUNT(*) FROM ledger WHERE party_id = " + std::to_string(customer)), 2);
}

TEST_F(Close, TheCloseTakesOnlyALiveCustomer) {
    // `customer` is JSON because the id is sent both as a number and as text.
    struct Case {
        std::string name;
        json customer;
        int status;
        std::string code;
    };
    // A wrong type, a switched-off party, an unknown id and text that is no id share one code.
    // Digits sent as text are accepted as the id.
    const std::vector<Case> cases = {
        {"a supplier", supplier, 400, "bad_customer"},
        {"a switched-off customer", retired, 400, "bad_customer"},
        {"an unknown customer", 999999, 400, "bad_customer"},
        {"an id that is no id", "CUST", 400, "bad_customer"},
        {"the id as text", std::to_string(customer), 200, ""},
        {"no customer: the walk-in", "", 200, ""},
    };
    for (const auto& k : cases) {
        json body = cash_only(50);
        body["customer_id"] = k.customer;
        const Answer a = close(two_lattes(), body);
        EXPECT_EQ(a.status, k.status) << k.name << ": " << a.body.dump();
        EXPECT_EQ(a.code(), k.code) << k.name;
    }
    // One sale for each of the two accepted cases. The refusals come before the sale is posted and
    // leave nothing.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sale"), 2);
}

TEST_F(Close, ARepeatedCloseAnswersWithTheSameSaleAndWritesNothing) {
    const int64_t check = open_check();
    const int64_t line = add_line(check, latte, 1, {"Large", "Oat"});
    add_line(check, tea, 1);
    // Opened before the close, since the close stamps the sale with whatever session is open at
    // that time.
    const int64_t session = open_session();
    const Answer first =
        close(check, {{"payments", json::array({tender("cash", 45, cash)})}, {"notes", "t4"}});
    ASSERT_EQ(first.status, 200) << first.body.dump();
    const int64_t sale = first.body["sale_id"];
    EXPECT_EQ(count("SELECT cash_session_id FROM sale"), session);
    // One row per modifier of the latte, in the order of the check's snapshots. The tea had no
    // modifiers and gets no row.
    EXPECT_EQ(rows("SELECT l.item_id, m.label_snapshot, m.price_delta_tmt FROM "
                   "sale_line_modifier m JOIN sale_line l ON l.id = m.sale_line_id ORDER BY m.id"),
              std::to_string(latte) + "|Large|5.0|\n" + std::to_string(latte) + "|Oat|5.0|\n");
    EXPECT_EQ(rows("SELECT action, notes FROM audit WHERE table_name = 'menu_check' AND action = "
                   "'fnb_close'"),
              "fnb_close|" + first.body["doc_no"].get<std::string>() + "|\n");
    // Counted after the first close, so that a retry writing even an audit row would show as a
    // difference.
    const int64_t audits = count("SELECT COUNT(*) FROM audit");
    // Retries, another till, another body: the same answer, nothing written.
    for (const Answer& again :
         {close(check, {{"payments", json::array({tender("cash", 45, cash)})}}),
          close(check, json::object(), "mara"), close(check, cash_only(1))}) {
        EXPECT_EQ(again.status, 200);
        // The whole body is compared. close_check answers a closed check before it reads the
        // request, so an empty body and a tender of 1 get the first answer too.
        EXPECT_EQ(again.body, first.body);
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit"), audits);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sale"), 1);
    // The closed check's lines are history.
    EXPECT_EQ(call("till", "/fnb/lines/" + std::to_string(line) + "/void", json{{"reason", "x"}})
                  .detail(),
              "check is not open");
    // An unknown id passes the early test for a closed check and is refused by the status read
    // inside the transaction.
    EXPECT_EQ(close(999999, cash_only(1)).status, 404);
    const int64_t empty = open_check();
    // Lines are tested before tenders, so the code names the empty check and not the payment of 1.
    EXPECT_EQ(close(empty, cash_only(1)).code(), "empty_check");
    const int64_t voided = two_lattes();
    ASSERT_EQ(call("mara", check_path(voided, "/void"), json{{"reason", "test"}}).status, 200);
    const Answer v = close(voided, cash_only(50));
    EXPECT_EQ(v.status, 409);
    // A voided check has its own text, different from the "check is not open" given for other
    // states.
    EXPECT_EQ(v.detail(), "check is voided");
    EXPECT_EQ(count("SELECT COUNT(*) FROM sale"), 1);
    EXPECT_EQ(sale, first.body["sale_id"].get<int64_t>());
}

TEST_F(Close, TillsClosingTheSameCheckAtOnceMakeOneSale) {
    const int64_t check = open_check();
    // Three teas at 10 and a small latte at 20 make the 50 that each till tenders.
    add_line(check, tea, 3);
    add_line(check, latte, 1, {"Small"});
    constexpr int kTills = 6;
    std::vector<std::unique_ptr<qm::test::Browser>> tills;
    // Signing in happens before the threads start, so only the close requests race. Two users
    // alternate over the six browsers.
    for (int i = 0; i < kTills; ++i)
        tills.push_back(site->sign_in(i % 2 ? "till" : "mara"));
    const std::string body = json{{"payments", json::array({tender("cash", 50, cash)})}}.dump();
    // Sized up front: each thread writes only its own element, so the vectors need no lock and
    // never reallocate while the threads run.
    std::vector<int> status(kTills);
    std::vector<std::string> answers(kTills);
    std::vector<std::thread> threads;
    for (int i = 0; i < kTills; ++i)
        threads.emplace_back([&, i] {
            // `i` is captured by value because the loop goes on changing it. A request without a
            // response becomes status 0 and fails the check below.
            auto r = tills[i]->post(check_path(check, "/close"), body, "application/json",
                                    {{"Accept", "application/json"}});
            status[i] = r ? r->status : 0;
            answers[i] = r ? r->body : "";
        });
    // All threads must be joined before the answers are read; the threads also hold references to
    // locals of this test.
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < kTills; ++i) {
        EXPECT_EQ(status[i], 200) << answers[i];
        // The close that gets the write lock first posts the sale. The others find the check
        // closed and answer with that sale, so the bodies are equal to the letter.
        EXPECT_EQ(answers[i], answers[0]);
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM sale"), 1);
    // A close that finds the check already closed returns before finish_close_in_tx, which writes
    // this row.
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit WHERE action = 'fnb_close'"), 1);
    auto c = shop();
    // The lot starts with 5 teas and 3 are sold once, which leaves 2. A second posting would have
    // taken more.
    EXPECT_DOUBLE_EQ(
        qm::test::real(c, "SELECT qty_remaining FROM lot WHERE item_id = " + std::to_string(tea)),
        2);
}

TEST_F(Close, ASalePostedByAnEarlierCloseIsFinishedNotPostedAgain) {
    const int64_t check = open_check();
    add_line(check, latte, 2, {"Large", "Oat"});
    add_line(check, tea, 1);
    // Posted while no session is open, so the session found on the sale at the end can only have
    // been set by the close that finishes it.
    const int64_t sale = post_behind_the_check(check);
    const int64_t session = open_session();
    // The money is in: the check can no longer be voided as unpaid.
    const Answer v = call("mara", check_path(check, "/void"), json{{"reason", "walked out"}});
    EXPECT_EQ(v.status, 409);
    EXPECT_EQ(v.code(), "sale_posted");
    // A close with another customer is not the close that posted it.
    EXPECT_EQ(close(check, {{"customer_id", customer}}).code(), "check_changed_since_post");
    // The first pass finishes the half-closed check, the second gets the answer of a closed one.
    // Neither sends payments: tenders are checked only when a sale has to be posted. The total is
    // 2 × 35 + 10 = 80.
    for (int i = 0; i < 2; ++i) {
        const Answer a = close(check, json::object());
        ASSERT_EQ(a.status, 200) << a.body.dump();
        EXPECT_EQ(a.body["sale_id"], sale);
        EXPECT_DOUBLE_EQ(a.body["total_tmt"].get<double>(), 80);
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM sale"), 1);
    // Large and Oat on the one latte line: snapshots are per line, not per unit, and the second
    // close did not copy them again.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sale_line_modifier"), 2);
    EXPECT_EQ(count("SELECT cash_session_id FROM sale"), session);
    EXPECT_EQ(text("SELECT status || ' ' || closed_sale_id FROM menu_check"),
              "closed " + std::to_string(sale));
    // The refused void must leave no row in the control log.
    EXPECT_EQ(count("SELECT COUNT(*) FROM void_comp_log"), 0);
}

TEST_F(Close, AHalfClosedCheckThatChangedIsNotClosedOnTheOldSale) {
    const int64_t check = open_check();
    const int64_t lattes = add_line(check, latte, 2, {"Large", "Oat"});  // 70
    add_line(check, tea, 1);                                             // 10
    const int64_t sale = post_behind_the_check(check);
    // A line added since the sale: another total.
    const int64_t extra = add_line(check, tea, 1);
    // The check now comes to 90 while the sale under its key stands at 80, more than the money
    // tolerance allows.
    EXPECT_EQ(close(check, json::object()).code(), "check_changed_since_post");
    // The same total with other lines: closed on the sale as posted, without pairing the
    // sale's lines with lines they are not.
    call("till", "/fnb/lines/" + std::to_string(extra) + "/void", json{{"reason", "wrong tap"}});
    call("till", "/fnb/lines/" + std::to_string(lattes) + "/void", json{{"reason", "wrong tap"}});
    // The open lines are now the tea and this latte, 10 + 70 = 80, so customer and total agree
    // with the sale again. The line count is also still two. Only the comparison line by line sees
    // the change: in id order the sale has latte then tea, the check tea then latte.
    add_line(check, latte, 3.5, {"Small"});  // 70 again
    const Answer a = close(check, json::object());
    ASSERT_EQ(a.status, 200) << a.body.dump();
    EXPECT_EQ(a.body["sale_id"], sale);
    // Large and Oat belonged to the voided line, and the new line's Small was never part of the
    // posted sale, so neither may appear on it.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sale_line_modifier"), 0);
    // The skip is logged under the same action as the close itself, so the row is told apart by
    // its notes.
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit WHERE action = 'fnb_close' AND notes = "
                    "'snapshot copy skipped: line mismatch'"),
              1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sale"), 1);
}

TEST_F(Close, AManagerVoidsAnOpenCheckAndItsSeatedReservation) {
    const int64_t check = two_lattes();
    {
        auto c = shop();
        c.run(
            "INSERT INTO guest_reservation(public_token_hash, status, customer_name, phone, "
            "party_size, requested_for, check_id) VALUES('r1', 'seated', 'Aman', '+99365', 2, "
            "'2026-12-15 19:00', ?)",
            check);
    }
    // The till user may not void a check; the same call by the manager goes through further down.
    EXPECT_EQ(call("till", check_path(check, "/void"), json{{"reason", "x"}}).status, 403);
    // A missing reason, a body that is not JSON and a reason of blanks only are refused alike.
    for (const std::string& body :
         {std::string("{}"), std::string("nonsense"), std::string(R"({"reason":"  "})")})
        EXPECT_EQ(call("mara", check_path(check, "/void"), body).code(), "void_reason_required");
    EXPECT_EQ(call("mara", check_path(999999, "/void"), json{{"reason", "x"}}).status, 404);
    EXPECT_EQ(count("SELECT COUNT(*) FROM void_comp_log"), 0);
    const Answer a = call("mara", check_path(check, "/void"), json{{"reason", "left"}});
    ASSERT_EQ(a.status, 200) << a.body.dump();
    EXPECT_EQ(a.body, json({{"ok", true}}));
    EXPECT_EQ(rows("SELECT status, notes FROM menu_check"), "voided|[void: left]|\n");
    // The amount is the check's total at the time of the void, 2 × 25 = 50. It is read before the
    // status changes.
    EXPECT_EQ(rows("SELECT action, target_table, target_id, reason_code, amount_tmt FROM "
                   "void_comp_log"),
              "void|menu_check|" + std::to_string(check) + "|left|50.0|\n");
    EXPECT_EQ(rows("SELECT action, notes FROM audit WHERE action = 'fnb_check_void'"),
              "fnb_check_void|left|\n");
    // The reservation was seated on this check and had no resolution code, which is what
    // cancel_seated_reservation_for_void looks for. It ends as rejected with the code cancelled
    // and the user who voided the check.
    EXPECT_EQ(rows("SELECT status, resolution_code, resolved_by IS NOT NULL FROM "
                   "guest_reservation"),
              "rejected|cancelled|1|\n");
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit WHERE action = 'guest_reservation_cancelled'"), 1);
    const Answer again = call("mara", check_path(check, "/void"), json{{"reason", "again"}});
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(again.detail(), "check is not open");
    // The second void fails on the status before anything is written, so the amount is not logged
    // twice.
    EXPECT_EQ(count("SELECT COUNT(*) FROM void_comp_log"), 1);
}

TEST_F(Close, SalesOfTheOpenSessionAreVoidedOthersRefundedLineByLine) {
    // Closed while no session is open: no stamp, so no till void.
    const int64_t unstamped = closed_sale(two_lattes(), cash_only(50));
    const json reason = {{"reason", "customer complaint"}};
    // The open session is tested before the sale is looked up, so without one neither void nor
    // refund gets as far as the sale or its lines.
    EXPECT_EQ(call("mara", sale_path(unstamped, "/void"), reason).code(), "no_open_session");
    EXPECT_EQ(call("mara", sale_path(unstamped, "/refund"),
                   json{{"reason", "x"}, {"sale_line_ids", json::array({1})}})
                  .code(),
              "no_open_session");
    // Opening a session now does not stamp the earlier sale. It stays without a session, so it
    // matches no open one and its void is still refused.
    open_session();
    const Answer other = call("mara", sale_path(unstamped, "/void"), reason);
    EXPECT_EQ(other.status, 409);
    EXPECT_EQ(other.code(), "sale_not_in_open_session");
    EXPECT_EQ(other.body["detail"]["doc_no"],
              text("SELECT doc_no FROM sale WHERE id = " + std::to_string(unstamped)));

    // Today's sale: voided, its tea back on the shelf.
    int64_t check = open_check();
    add_line(check, tea, 2);
    const int64_t today = closed_sale(check, cash_only(20));
    EXPECT_EQ(call("till", sale_path(today, "/void"), reason).status, 403);
    EXPECT_EQ(call("mara", sale_path(today, "/void"), json::object()).code(),
              "void_reason_required");
    const Answer v = call("mara", sale_path(today, "/void"), reason);
    ASSERT_EQ(v.status, 200) << v.body.dump();
    EXPECT_EQ(v.body["doc_no"],
              text("SELECT doc_no FROM sale WHERE id = " + std::to_string(today)));
    // The row is kept and marked reversed, although the void runs through delete_sale_in_tx. That
    // is how the repeated void and the refund below can still find it and say so.
    EXPECT_EQ(text("SELECT status FROM sale WHERE id = " + std::to_string(today)), "reversed");
    // 5 teas less the 2 sold left 3; the void puts both back.
    EXPECT_EQ(count("SELECT CAST(qty_remaining AS INTEGER) FROM lot WHERE item_id = " +
                    std::to_string(tea)),
              5);
    EXPECT_EQ(rows("SELECT action, target_table, reason_code, amount_tmt FROM void_comp_log"),
              "void|sale|customer complaint|20.0|\n");
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit WHERE action = 'fnb_sale_void'"), 1);
    EXPECT_EQ(call("mara", sale_path(today, "/void"), reason).code(), "already_reversed");
    EXPECT_EQ(call("mara", sale_path(today, "/refund"),
                   json{{"reason", "x"}, {"sale_line_ids", json::array({1})}})
                  .code(),
              "already_reversed");
    // The check of a voided sale stays closed; closing it again answers with that sale.
    EXPECT_EQ(close(check, cash_only(20)).body["sale_id"], today);

    // Yesterday's sales: refunded line by line into the account that took the money.
    check = open_check();
    // A tea at 10 and a latte at 25 make 35 and give the sale two lines, so one can be refunded
    // without the other.
    add_line(check, tea, 1);
    add_line(check, latte, 1, {"Medium"});
    const int64_t yesterday = closed_sale(check, cash_only(35));
    const int64_t split = closed_sale(
        two_lattes(),
        {{"payments", json::array({tender("cash", 25, cash), tender("card", 25, bank)})}});
    const int64_t tipped = closed_sale(
        two_lattes(),
        {{"payments", json::array({tender("cash", 50, cash), tender("tip", 5, bank)})}});
    // The three sales above carry the stamp of the session that ends here. The new session is
    // needed because a refund requires an open one, while a void requires the sale's own.
    close_sessions();
    open_session();
    EXPECT_EQ(call("mara", sale_path(yesterday, "/void"), reason).code(),
              "sale_not_in_open_session");
    // count() serves to read an id here. This works because a sale in this test has only one line
    // of the given item.
    auto line_of = [&](int64_t sale, int64_t item) {
        return count("SELECT id FROM sale_line WHERE sale_id = " + std::to_string(sale) +
                     " AND item_id = " + std::to_string(item));
    };
    const int64_t tea_line = line_of(yesterday, tea);
    struct Case {
        json body;
        std::string code;
    };
    // All are sent against `yesterday`. A line of another sale fails on the query's sale_id, a
    // line named twice on the set of seen ids. None of them may refund anything, because tea_line
    // is refunded for real below.
    const std::vector<Case> refused = {
        {{{"reason", "x"}, {"sale_line_ids", json::array({line_of(split, latte)})}},
         "bad_line_selection"},
        {{{"reason", "x"}, {"sale_line_ids", json::array({tea_line, tea_line})}},
         "bad_line_selection"},
        {{{"reason", "x"}, {"sale_line_ids", json::array({"one"})}}, "bad_line_selection"},
        {{{"reason", "x"}, {"sale_line_ids", "1"}}, "bad_line_selection"},
        {{{"sale_line_ids", json::array({tea_line})}}, "refund_reason_required"},
        {{{"reason", "x"}, {"sale_line_ids", json::array()}}, "no_lines_selected"},
        {{{"reason", "x"}}, "no_lines_selected"},
    };
    for (const auto& k : refused)
        EXPECT_EQ(call("mara", sale_path(yesterday, "/refund"), k.body).code(), k.code)
            << k.body.dump();
    EXPECT_EQ(call("mara", sale_path(999999, "/refund"),
                   json{{"reason", "x"}, {"sale_line_ids", json::array({1})}})
                  .status,
              404);
    // 25 in cash and 25 by card went into two accounts, so there is no single account to pay the
    // money back from.
    EXPECT_EQ(call("mara", sale_path(split, "/refund"),
                   json{{"reason", "x"}, {"sale_line_ids", json::array({line_of(split, latte)})}})
                  .code(),
              "split_tender_refund");
    const Answer r = call("mara", sale_path(yesterday, "/refund"),
                          json{{"reason", "cold"}, {"sale_line_ids", json::array({tea_line})}});
    ASSERT_EQ(r.status, 200) << r.body.dump();
    EXPECT_EQ(r.body["ok"], true);
    EXPECT_DOUBLE_EQ(r.body["total_tmt"].get<double>(), 10);
    const std::string doc = r.body["doc_no"];
    // The money leaves the cash account that took it, and the return names the original sale by id
    // and, in its notes, by document number.
    EXPECT_EQ(rows("SELECT refund_account_id, original_sale_id, notes FROM sales_return"),
              std::to_string(cash) + "|" + std::to_string(yesterday) + "|" +
                  text("SELECT doc_no FROM sale WHERE id = " + std::to_string(yesterday)) +
                  ": cold|\n");
    EXPECT_EQ(rows("SELECT action, target_id, reason_code, amount_tmt FROM void_comp_log WHERE "
                   "action = 'refund'"),
              "refund|" + std::to_string(yesterday) + "|cold|10.0|\n");
    // The audit row names the return's document number, whereas the notes of the return name the
    // sale's.
    EXPECT_EQ(text("SELECT notes FROM audit WHERE action = 'fnb_sale_refund'"), doc + " cold");
    EXPECT_EQ(call("mara", sale_path(yesterday, "/refund"),
                   json{{"reason", "again"}, {"sale_line_ids", json::array({tea_line})}})
                  .code(),
              "line_already_refunded");
    // A card tip is not a second tender account.
    const Answer t =
        call("mara", sale_path(tipped, "/refund"),
             json{{"reason", "cold"}, {"sale_line_ids", json::array({line_of(tipped, latte)})}});
    // The tip of 5 went to the bank, but tips are left out when the accounts are collected, so
    // cash is the only one and the refund goes ahead.
    EXPECT_EQ(t.status, 200) << t.body.dump();
    EXPECT_EQ(count("SELECT COUNT(*) FROM sales_return"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM void_comp_log WHERE action = 'refund'"), 2);
}

// Every till sale is the walk-in customer's: a refund of one sale must not stop the void of
// another, and a void refused for the refund of its own lines says why in a code.
TEST_F(Close, ARefundStopsTheVoidOfItsOwnSaleOnly) {
    open_session();
    // Both sales have the same customer, session and amount. The refund is the only difference, so
    // it alone decides which void is refused.
    const int64_t refunded = closed_sale(two_lattes(), cash_only(50));
    const int64_t other = closed_sale(two_lattes(), cash_only(50));
    const int64_t line =
        count("SELECT id FROM sale_line WHERE sale_id = " + std::to_string(refunded));
    // The line ids as a form sends them: digits in text.
    const Answer r =
        call("mara", sale_path(refunded, "/refund"),
             json{{"reason", "cold"}, {"sale_line_ids", json::array({std::to_string(line)})}});
    ASSERT_EQ(r.status, 200) << r.body.dump();
    // Ids sent as text must be digits throughout: a trailing letter, a sign or a blank refuses the
    // selection.
    for (const json& bad : {json::array({"2x"}), json::array({"-1"}), json::array({" "})})
        EXPECT_EQ(call("mara", sale_path(refunded, "/refund"),
                       json{{"reason", "x"}, {"sale_line_ids", bad}})
                      .code(),
                  "bad_line_selection")
            << bad.dump();

    const json reason = {{"reason", "customer complaint"}};
    // The refund above has already logged a row, so the refused void is measured against this
    // count and not against 0.
    const int64_t logs = count("SELECT COUNT(*) FROM void_comp_log");
    const Answer refused = call("mara", sale_path(refunded, "/void"), reason);
    // The status comes from the block that sale_void_block returns, which is why it is 400 and not
    // the 409 of the till's own refusals.
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.code(), "sale_has_returns");
    // The answer lists the returns standing in the way, so the manager knows which documents block
    // the void.
    EXPECT_EQ(refused.body["detail"]["doc_nos"], json::array({r.body["doc_no"]}));
    EXPECT_EQ(text("SELECT status FROM sale WHERE id = " + std::to_string(refunded)), "posted");
    EXPECT_EQ(count("SELECT COUNT(*) FROM void_comp_log"), logs);

    const Answer v = call("mara", sale_path(other, "/void"), reason);
    ASSERT_EQ(v.status, 200) << v.body.dump();
    EXPECT_EQ(text("SELECT status FROM sale WHERE id = " + std::to_string(other)), "reversed");
    EXPECT_EQ(count("SELECT COUNT(*) FROM void_comp_log WHERE action = 'void' AND target_id = " +
                    std::to_string(other)),
              1);
    // A sale whose stock hole a purchase has since filled is not voided at the till either.
    const int64_t check = open_check();
    add_line(check, tea, 1);
    const int64_t filled = closed_sale(check, cash_only(10));
    {
        // Stands in for the purchase: an audit row 'backorder_absorb' on a lot this sale took its
        // tea from. The void is refused on that record alone; no purchase is posted.
        auto c = shop();
        c.run(
            "INSERT INTO audit(user_id, action, table_name, row_id, notes) SELECT NULL, "
            "'backorder_absorb', 'lot', a.lot_id, 'test' FROM sale_lot_alloc a JOIN sale_line l "
            "ON l.id = a.sale_line_id WHERE l.sale_id = ? LIMIT 1",
            filled);
    }
    EXPECT_EQ(call("mara", sale_path(filled, "/void"), reason).code(), "backorder_absorbed");
    EXPECT_EQ(text("SELECT status FROM sale WHERE id = " + std::to_string(filled)), "posted");

    // The back office says the same in words.
    auto c = shop();
    // Goes to the shared delete directly, without the till's session rule and control log. The
    // same condition is refused with the same status, here as a sentence naming the return.
    EXPECT_TRUE(qm::test::refuses(
        [&] { trade::delete_sale_tx(c, refunded, user_id("mara")); }, 400,
        "This sale has posted returns (" + r.body["doc_no"].get<std::string>() +
            "). Delete those returns first, or reverse them through /sales/returns/{id}/delete."));
}

TEST_F(Close, TheBooksCheckerKnowsEveryClosedCheckHasItsSale) {
    const int64_t check = two_lattes();
    const int64_t sale = closed_sale(check, cash_only(50));
    auto c = shop();
    // Collects only the violations of the "till_check" rule, so findings of other rules cannot
    // affect this test. It reads through the same connection the edits below are made on.
    auto till_rules = [&] {
        std::string out;
        for (const auto& v : money::check_books(c))
            if (v.rule == "till_check") out += v.detail + "\n";
        return out;
    };
    EXPECT_EQ(till_rules(), "");
    // The sale still exists and the check still points to it, but it no longer carries the check's
    // key, and the rule must notice.
    c.run("UPDATE sale SET external_ref = 'elsewhere' WHERE id = ?", sale);
    EXPECT_NE(till_rules(), "");
    // Undone before the next edit, so that the second finding is due to the check's status alone.
    c.run("UPDATE sale SET external_ref = ? WHERE id = ?", check_sale_ref(check), sale);
    // A voided check with a live sale under its key, the state void_check_in_tx prevents by
    // refusing with "sale_posted".
    c.run("UPDATE menu_check SET status = 'voided' WHERE id = ?", check);
    EXPECT_NE(till_rules(), "");
    c.run("UPDATE menu_check SET status = 'closed' WHERE id = ?", check);
    // With both edits undone the rule has nothing to report again, which shows that the findings
    // came from those edits.
    EXPECT_EQ(till_rules(), "");
}

}  // namespace
}  // namespace qm::fnb
