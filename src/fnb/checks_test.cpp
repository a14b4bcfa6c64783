// Checks and lines through the till's JSON calls: opening on tables, the server's pricing
// of every choice of options, the refusals that write nothing, edits that re-price, lower
// quantities and voids with their control rows, and the guest-order lock.
#include "fnb/checks.h"

#include <gtest/gtest.h>

#include "fnb/checks_fixture.h"

namespace qm::fnb {
namespace {

using nlohmann::json;
using test_support::Answer;

// Requests made through edit and void_line go out as the user "till"; a test that needs another
// user names it in its own call.
struct Checks : test_support::TillSite {
    // Each call adds an area of its own before the table. The area's id has to be read before the
    // second insert, because last_insert_id then gives the table's id, which is what this returns.
    int64_t table(const std::string& label, bool active = true) {
        auto c = shop();
        c.run("INSERT INTO fnb_area(name) VALUES('Hall')");
        const int64_t area = c.last_insert_id();
        c.run("INSERT INTO fnb_table(area_id, label, active) VALUES(?, ?, ?)", area, label,
              int64_t{active});
        return c.last_insert_id();
    }
    std::string line_path(int64_t line, const std::string& tail = "") {
        return "/fnb/lines/" + std::to_string(line) + tail;
    }
    Answer edit(int64_t line, const json& body) { return call("till", line_path(line), body); }
    Answer void_line(int64_t line, const json& body) {
        return call("till", line_path(line, "/void"), body);
    }
};

// Six refused requests surround one good opening, and the single check row and single audit row
// counted afterwards show that none of the six wrote anything. Those counts have to come before
// the table is opened again further down.
TEST_F(Checks, OpeningOnATableTakesItsLabelAndOneOpenCheckPerTable) {
    const int64_t t1 = table("T1"), gone = table("Old", false);
    const Answer bad_type = call("till", "/fnb/checks", json{{"order_type", "delivery"}});
    EXPECT_EQ(bad_type.status, 400);
    EXPECT_EQ(bad_type.detail(), "order_type must be 'dine_in' or 'takeaway'");
    for (const json& body :
         {json{{"table_id", gone}}, json{{"table_id", 999999}}, json{{"table_id", "x1"}}}) {
        const Answer a = call("till", "/fnb/checks", body);
        EXPECT_EQ(a.status, 400) << body.dump();
        EXPECT_EQ(a.code(), "unknown_table") << body.dump();
    }
    // A typed label is sent along with the table id. The stored label must come from the table's
    // own row, so "T1" is expected and "typed" must be gone.
    const int64_t first =
        open_check({{"table_id", t1}, {"table_label", "typed"}, {"order_type", "dine_in"}});
    EXPECT_EQ(text("SELECT table_label FROM menu_check WHERE id = " + std::to_string(first)), "T1");
    const Answer twice = call("mara", "/fnb/checks", json{{"table_id", t1}});
    EXPECT_EQ(twice.status, 409);
    EXPECT_EQ(twice.code(), "table_occupied");
    EXPECT_EQ(call("till", "/fnb/checks", std::string("{not json")).status, 400);
    EXPECT_EQ(count("SELECT COUNT(*) FROM menu_check"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit WHERE action = 'fnb_check'"), 1);
    // A check that is no longer open leaves the table free.
    {
        auto c = shop();
        c.run("UPDATE menu_check SET status = 'voided' WHERE id = ?", first);
    }
    open_check({{"table_id", t1}, {"order_type", "dine_in"}});
    // A viewer may not open checks.
    site->add_user({"vic", "viewer", ""});
    EXPECT_EQ(call("vic", "/fnb/checks", json::object()).status, 403);
}

// The server prices every choice; the client never sends a price.
TEST_F(Checks, EveryChoiceOfOptionsIsPricedOrRefusedByTheServer) {
    const int64_t check = open_check();
    // An empty code means the choice must be accepted, and price counts only then. group is
    // compared only when it is filled in, so the absolute_conflict case checks the code alone.
    struct Case {
        std::vector<std::string> options;
        double price;      // when accepted
        std::string code;  // when refused
        std::string group = "";
    };
    // A latte starts at 25. Large and Oat add 5 each, which makes 35, and sending both twice still
    // makes 35. Medium adds nothing, so Shot and Syrup bring it to 28; with Shot alone the Extras
    // group is below its minimum.
    const std::vector<Case> cases = {
        {{"Large", "Oat"}, 35, ""},
        {{"Small"}, 20, ""},
        {{}, 0, "required_group", "Size"},
        {{"Oat"}, 0, "required_group", "Size"},
        {{"Large", "Large", "Oat", "Oat"}, 35, ""},  // a repeated id counts once
        {{"Medium", "Shot"}, 0, "min_select", "Extras"},
        {{"Medium", "Shot", "Syrup"}, 28, ""},
        {{"Medium", "Oat", "Soy"}, 0, "max_select", "Milk"},
        {{"Medium", "Deal", "Promo"}, 0, "absolute_conflict"},
        {{"Large", "Deal"}, 25, ""},     // an absolute price plus a delta, whatever the item's
        {{"Small", "Discount"}, 0, ""},  // never below 0
    };
    for (const auto& k : cases) {
        std::string label;
        for (const auto& o : k.options)
            label += o + " ";
        const Answer a = call("till", "/fnb/checks/" + std::to_string(check) + "/lines",
                              line_body(latte, 1, k.options));
        if (k.code.empty()) {
            ASSERT_EQ(a.status, 200) << label << a.body.dump();
            EXPECT_DOUBLE_EQ(a.body["computed_unit_price_tmt"].get<double>(), k.price) << label;
        } else {
            EXPECT_EQ(a.status, 400) << label;
            EXPECT_EQ(a.code(), k.code) << label;
            if (!k.group.empty()) {
                EXPECT_EQ(a.body["detail"]["group"], k.group) << label;
            }
        }
    }
    // Accepted lines keep one snapshot per distinct option, in the order chosen.
    EXPECT_EQ(rows("SELECT group_concat(label_snapshot, '+') FROM check_line_modifier m JOIN "
                   "check_line l ON l.id = m.check_line_id WHERE l.id = (SELECT MIN(id) FROM "
                   "check_line)"),
              "Large+Oat|\n");
    // OFFSET 2 selects the third accepted line, the one sent as Large, Large, Oat, Oat: four ids
    // must leave two rows.
    EXPECT_EQ(count("SELECT COUNT(*) FROM check_line_modifier WHERE check_line_id = (SELECT "
                    "id FROM check_line ORDER BY id LIMIT 1 OFFSET 2)"),
              2);
    const json detail = get("till", "/fnb/checks/" + std::to_string(check)).body;
    EXPECT_DOUBLE_EQ(detail["total_tmt"].get<double>(), 35 + 20 + 35 + 28 + 25 + 0);
    EXPECT_EQ(detail["lines"].size(), 6u);
    EXPECT_EQ(detail["lines"][0]["modifiers"][1]["label_snapshot"], "Oat");
    EXPECT_EQ(detail["lines"][0]["item_name"], "LATTE name");
}

TEST_F(Checks, ABadLineRequestWritesNothing) {
    const int64_t check = open_check();
    {
        auto c = shop();
        c.run("UPDATE modifier SET active = 0 WHERE id = ?", mod["Soy"]);
    }
    const std::string path = "/fnb/checks/" + std::to_string(check) + "/lines";
    // Bodies are raw text so that broken JSON and wrong types can be sent as they are.
    // code_or_detail holds the code where the refusal has one and the plain message otherwise.
    struct Case {
        std::string body;
        int status;
        std::string code_or_detail;
    };
    const std::string l = std::to_string(latte);
    const std::string medium = std::to_string(mod["Medium"]);
    // The bad quantities come with Medium, which satisfies the required Size group, so the
    // quantity is the one thing wrong. The unknown option 999999 comes without a size and must
    // still answer bad_modifier, not required_group. 1e300 is a finite number and is refused all
    // the same.
    const std::vector<Case> cases = {
        {R"({"item_id":)" + std::to_string(hidden) + "}", 400, "item_unavailable"},
        {R"({"item_id":)" + std::to_string(free_item) + "}", 400, "item_unavailable"},
        {R"({"item_id":999999})", 400, "item_unavailable"},
        {R"({"item_id":)" + l + R"(,"modifier_ids":[)" + medium + "," + std::to_string(mod["Soy"]) +
             "]}",
         400, "modifier_86"},
        {R"({"item_id":)" + std::to_string(tea) + R"(,"modifier_ids":[)" + medium + "]}", 400,
         "bad_modifier"},
        {R"({"item_id":)" + l + R"(,"modifier_ids":[999999]})", 400, "bad_modifier"},
        {R"({"item_id":)" + l + R"(,"modifier_ids":["x"]})", 400, "bad_modifier"},
        {R"({"item_id":)" + l + R"(,"modifier_ids":5})", 400, "bad_modifier"},
        {R"({"item_id":)" + l + R"(,"qty":0,"modifier_ids":[)" + medium + "]}", 400, "bad_qty"},
        {R"({"item_id":)" + l + R"(,"qty":-2,"modifier_ids":[)" + medium + "]}", 400, "bad_qty"},
        {R"({"item_id":)" + l + R"(,"qty":"abc","modifier_ids":[)" + medium + "]}", 400, "bad_qty"},
        {R"({"item_id":)" + l + R"(,"qty":"Infinity","modifier_ids":[)" + medium + "]}", 400,
         "bad_qty"},
        {R"({"item_id":)" + l + R"(,"qty":1e300,"modifier_ids":[)" + medium + "]}", 400, "bad_qty"},
        {R"({"item_id":"latte"})", 400, "item_id must be an integer"},
        {R"({"item_id":1.5})", 400, "item_id must be an integer"},
        {R"({"qty":1})", 400, "item_id must be an integer"},
        {"not json", 400, "JSON object required"},
        {"[1,2]", 400, "JSON object required"},
    };
    for (const auto& k : cases) {
        const Answer a = call("till", path, k.body);
        EXPECT_EQ(a.status, k.status) << k.body;
        EXPECT_EQ(a.code().empty() ? a.detail() : a.code(), k.code_or_detail) << k.body;
    }
    const Answer unknown = call("till", "/fnb/checks/999999/lines", line_body(latte, 1, {"Small"}));
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.detail(), "check not found");
    EXPECT_EQ(get("till", "/fnb/checks/999999").status, 404);
    EXPECT_EQ(count("SELECT COUNT(*) FROM check_line"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM check_line_modifier"), 0);
}

// Each accepted edit starts from what the previous one left: 3 cups at 35, re-priced to 37, then 1
// cup, then half a cup, then 2 Small at 20. Reordering the steps changes the logged amounts.
TEST_F(Checks, AnEditRepricesAtTodaysPricesAndLowerQuantitiesAreLogged) {
    const int64_t check = open_check();
    const int64_t line = add_line(check, latte, 3, {"Large", "Oat"});  // 3 × 35
    {
        auto c = shop();
        c.run("UPDATE modifier SET price_tmt = 7 WHERE id = ?", mod["Oat"]);
    }
    // Notes alone keep the options and re-price them: 25 + 5 + 7.
    Answer a = edit(line, {{"notes", "extra hot"}});
    ASSERT_EQ(a.status, 200) << a.body.dump();
    EXPECT_DOUBLE_EQ(a.body["computed_unit_price_tmt"].get<double>(), 37);
    EXPECT_DOUBLE_EQ(a.body["total_tmt"].get<double>(), 111);
    // The snapshots are refreshed along with the price: Oat now holds 7 while Large keeps its 5.
    // Together with the base of 25 they give the 37 above.
    EXPECT_EQ(rows("SELECT label_snapshot, price_delta_tmt FROM check_line_modifier ORDER BY id"),
              "Large|5.0|\nOat|7.0|\n");
    // Fewer cups: the difference leaves the check through the control log.
    a = edit(line, {{"qty", 1}});
    ASSERT_EQ(a.status, 200);
    EXPECT_DOUBLE_EQ(a.body["total_tmt"].get<double>(), 37);
    // Half a cup is a valid quantity. The reason is optional here, unlike in a void, and replaces
    // the standard text in the control row.
    a = edit(line, {{"qty", 0.5}, {"reason", "spilt"}});
    ASSERT_EQ(a.status, 200);
    // The logged amount is the quantity taken off times the current unit price: (3 - 1) × 37 = 74,
    // then (1 - 0.5) × 37 = 18.5. The first reduction gave no reason and is logged as "qty
    // reduced".
    EXPECT_EQ(rows("SELECT action, target_table, target_id, reason_code, amount_tmt, "
                   "authorized_by IS NOT NULL FROM void_comp_log ORDER BY id"),
              "void|check_line|" + std::to_string(line) + "|qty reduced|74.0|1|\n" +
                  "void|check_line|" + std::to_string(line) + "|spilt|18.5|1|\n");
    // More cups, new options or a null note are no void.
    a = edit(line, {{"qty", 2}, {"modifier_ids", json::array({mod["Small"]})}, {"notes", nullptr}});
    ASSERT_EQ(a.status, 200);
    EXPECT_DOUBLE_EQ(a.body["computed_unit_price_tmt"].get<double>(), 20);
    EXPECT_EQ(text("SELECT COALESCE(notes, 'none') FROM check_line"), "none");
    EXPECT_EQ(count("SELECT COUNT(*) FROM void_comp_log"), 2);
    // Refused edits write nothing: a bad quantity, a switched-off option, a missing line.
    {
        auto c = shop();
        // Small is now the line's one option, so from here on even an edit that names no options
        // meets a switched-off one.
        c.run("UPDATE modifier SET active = 0 WHERE id = ?", mod["Small"]);
    }
    // bad_qty is expected although Small is off, so the quantity is judged before the options.
    // "1e999" is text for a number too large for a double.
    for (const json& body : {json{{"qty", 0}}, json{{"qty", -1}}, json{{"qty", "1e999"}}}) {
        const Answer bad = edit(line, body);
        EXPECT_EQ(bad.status, 400) << body.dump();
        EXPECT_EQ(bad.code(), "bad_qty") << body.dump();
    }
    EXPECT_EQ(edit(line, {{"qty", 1}}).code(), "modifier_86");
    EXPECT_EQ(edit(999999, {{"qty", 1}}).status, 404);
    EXPECT_EQ(rows("SELECT qty, computed_unit_price_tmt FROM check_line"), "2.0|20.0|\n");
    EXPECT_EQ(count("SELECT COUNT(*) FROM void_comp_log"), 2);
}

TEST_F(Checks, AVoidedLineIsVoidedOnceAndCannotBeEdited) {
    const int64_t check = open_check();
    // Tea costs 10, so this line's 20 is what the check must be worth once the latte line, 2 × 25
    // = 50, is voided.
    const int64_t keep = add_line(check, tea, 2);
    const int64_t line = add_line(check, latte, 2, {"Medium"});
    // No reason, a blank one and a number are refused alike: a reason has to be text with
    // something in it.
    for (const json& body : {json::object(), json{{"reason", "   "}}, json{{"reason", 5}}}) {
        const Answer a = void_line(line, body);
        EXPECT_EQ(a.status, 400);
        EXPECT_EQ(a.code(), "void_reason_required");
    }
    EXPECT_EQ(call("till", line_path(line, "/void"), std::string("garbage")).code(),
              "void_reason_required");
    const std::string long_reason(200, 'w');
    // Voiding again changes nothing: the second call gets the same answer and total, and the query
    // below finds a single control row.
    for (int i = 0; i < 2; ++i) {
        const Answer a = void_line(line, {{"reason", long_reason}});
        ASSERT_EQ(a.status, 200) << a.body.dump();
        EXPECT_EQ(a.body["ok"], true);
        EXPECT_DOUBLE_EQ(a.body["total_tmt"].get<double>(), 20);
    }
    // The reason of 200 characters is cut to 120 in the log, and the amount is the line's full 2 ×
    // 25.
    EXPECT_EQ(rows("SELECT target_id, length(reason_code), amount_tmt FROM void_comp_log"),
              std::to_string(line) + "|120|50.0|\n");
    const Answer edited = edit(line, {{"qty", 1}});
    EXPECT_EQ(edited.status, 409);
    EXPECT_EQ(edited.code(), "line_voided");
    EXPECT_EQ(void_line(999999, {{"reason", "x"}}).status, 404);
    const json detail = get("till", "/fnb/checks/" + std::to_string(check)).body;
    // A voided line stays in the detail with its own total of 50, while the open list below counts
    // one line and 20, so voided lines are left out there.
    EXPECT_EQ(detail["lines"][1]["voided"], true);
    EXPECT_DOUBLE_EQ(detail["lines"][1]["line_total"].get<double>(), 50);
    const json list = get("till", "/fnb/checks?status=open").body;
    ASSERT_EQ(list["checks"].size(), 1u);
    EXPECT_EQ(list["checks"][0]["n_lines"], 1);
    EXPECT_DOUBLE_EQ(list["checks"][0]["total_tmt"].get<double>(), 20);
    // Nothing changes on a check that is no longer open.
    {
        auto c = shop();
        c.run("UPDATE menu_check SET status = 'voided' WHERE id = ?", check);
    }
    // The list makes all three calls before the loop body runs. keep is a live line and the added
    // line is valid, so the refusals come from the check's status.
    for (const Answer& a :
         {edit(keep, {{"qty", 1}}), void_line(keep, {{"reason", "x"}}),
          call("till", "/fnb/checks/" + std::to_string(check) + "/lines", line_body(tea, 1, {}))}) {
        EXPECT_EQ(a.status, 409);
        EXPECT_EQ(a.detail(), "check is not open");
    }
    EXPECT_EQ(get("till", "/fnb/checks?status=open").body["checks"].size(), 0u);
    EXPECT_EQ(get("till", "/fnb/checks").body["checks"].size(), 1u);
}

TEST_F(Checks, AGuestOrderAwaitingHoldsItsCheck) {
    const int64_t check = open_check();
    const int64_t line = add_line(check, tea, 1);
    {
        auto c = shop();
        // The insert leaves the order's status out, and the detail read below shows it as
        // awaiting. fulfillment_type and service_mode get different values, so the answer tells
        // which one is used: service_mode.
        c.run(
            "INSERT INTO guest_order(check_id, public_token_hash, fulfillment_type, service_mode, "
            "customer_name, phone) VALUES(?, 'h1', 'pickup', 'dine_in', 'Aman', '+99365')",
            check);
    }
    EXPECT_EQ(get("till", "/fnb/checks?status=open").body["checks"].size(), 0u);
    const Answer detail = get("till", "/fnb/checks/" + std::to_string(check));
    ASSERT_EQ(detail.status, 200);
    EXPECT_EQ(detail.body["guest_order"]["fulfillment_type"], "dine_in");
    EXPECT_EQ(detail.body["guest_order"]["status"], "awaiting");
    // Adding a line, editing it, voiding it, closing the check and voiding the whole check must
    // all meet the same lock, whichever user asks.
    for (const Answer& a :
         {call("till", "/fnb/checks/" + std::to_string(check) + "/lines", line_body(tea, 1, {})),
          edit(line, {{"qty", 3}}), void_line(line, {{"reason", "x"}}), close(check, cash_only(10)),
          call("mara", "/fnb/checks/" + std::to_string(check) + "/void", json{{"reason", "x"}})}) {
        EXPECT_EQ(a.status, 409);
        EXPECT_EQ(a.code(), "guest_order_awaiting");
    }
    {
        auto c = shop();
        c.run("UPDATE guest_order SET status = 'accepted' WHERE check_id = ?", check);
    }
    EXPECT_EQ(get("till", "/fnb/checks?status=open").body["checks"].size(), 1u);
    // Raising 1 cup to 3 goes through once the order is accepted, and being an increase it writes
    // no control row; the refused void above wrote none either.
    EXPECT_EQ(edit(line, {{"qty", 3}}).status, 200);
    EXPECT_EQ(count("SELECT COUNT(*) FROM void_comp_log"), 0);
}

}  // namespace
}  // namespace qm::fnb
