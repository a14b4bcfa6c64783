// Modifier groups administration over HTTP: saves, deletions and attachments, and the
// refusals that must leave every table (audit included) as it was.
#include "fnb/modifiers.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "books.h"
#include "shop.h"
#include "site.h"

namespace qm::fnb {
namespace {

using test::form;

struct ModifierPages : test::SiteTest {
    // Joins the three modifier tables, row by row, with the number of audit rows, so two equal
    // snapshots mean that no group, option or attachment changed and that the audit count is the
    // same. The fixed ORDER BY keeps the text comparable between calls. The audit is compared by
    // count alone.
    std::string snapshot() {
        auto c = shop();
        return test::rows(c, "SELECT * FROM modifier_group ORDER BY id") +
               test::rows(c, "SELECT * FROM modifier ORDER BY id") +
               test::rows(c, "SELECT * FROM item_modifier_group ORDER BY item_id, sort_order") +
               test::rows(c, "SELECT COUNT(*) FROM audit");
    }
    // Serves for counts and for single values such as an id or a flag. A query without a WHERE
    // clause relies on the test having put just one row in that table.
    int64_t scalar(const std::string& sql) {
        auto c = shop();
        return test::count(c, sql);
    }
    // Inserts straight into the table, with the code doubling as the name. The id must be read
    // from the connection that did the insert, because SQLite keeps the last row id per
    // connection.
    int64_t make_item(const std::string& code) {
        auto c = shop();
        c.run("INSERT INTO item(code, name, uom) VALUES(?, ?, 'pcs')", code, code);
        return c.last_insert_id();
    }
};

TEST_F(ModifierPages, GroupsAndOptionsAreSavedWithOneAuditRowEach) {
    // No id is sent, which makes this an insert; the save at the end of the test sends one and so
    // updates the same row.
    auto r = site->post_form("mara", "/fnb/modifier-groups/save",
                             form({{"name", "Size"},
                                   {"min_select", "1"},
                                   {"max_select", "1"},
                                   {"required", "on"},
                                   {"active", "on"}}));
    ASSERT_EQ(r->status, 303);
    const int64_t gid = scalar("SELECT id FROM modifier_group WHERE name = 'Size'");
    EXPECT_EQ(r->get_header_value("Location"), "/fnb/modifier-groups/" + std::to_string(gid));
    const int64_t milk = make_item("MILK");
    // The form leaves out pricing_mode and sends a price with three decimals. The row read back
    // below shows what is stored for them: "delta" and 5.0.
    r = site->post_form("mara", "/fnb/modifiers/save",
                        form({{"group_id", std::to_string(gid)},
                              {"label", "Large"},
                              {"price_tmt", "5.004"},
                              {"inventory_item_id", std::to_string(milk)},
                              {"inventory_qty", "0.05"},
                              {"active", "on"}}));
    ASSERT_EQ(r->status, 303);
    auto c = shop();
    // Each value in the text is followed by a bar and each row by a newline, hence the bar before
    // the line end.
    EXPECT_EQ(test::rows(c,
                         "SELECT label, pricing_mode, price_tmt, inventory_qty, active "
                         "FROM modifier"),
              "Large|delta|5.0|0.05|1|\n");
    // The pattern matches table names that start with "modifier", so audit rows of other tables
    // don't disturb the comparison. Ordering by id proves that the group's row was written before
    // the option's.
    EXPECT_EQ(test::rows(c,
                         "SELECT action, table_name FROM audit WHERE table_name LIKE 'modifier%' "
                         "ORDER BY id"),
              "insert|modifier_group|\ninsert|modifier|\n");
    // The pages show them.
    EXPECT_TRUE(test::has(html("mara", "/fnb/modifier-groups"), "Size"));
    EXPECT_TRUE(test::has(html("mara", "/fnb/modifier-groups/" + std::to_string(gid)), "Large"));
    EXPECT_EQ(html("mara", "/fnb/modifier-groups/new")->status, 200);
    EXPECT_EQ(html("mara", "/fnb/modifier-groups/999")->status, 404);
    // The same address answers mara above, so the refusal comes from the user and not from the
    // page.
    EXPECT_EQ(html("till", "/fnb/modifier-groups")->status, 403);
    // Saving without the active box switches the group off.
    r = site->post_form("mara", "/fnb/modifier-groups/save",
                        form({{"id", std::to_string(gid)}, {"name", "Size"}}));
    EXPECT_EQ(r->status, 303);
    // A browser sends nothing for an unticked box, so a missing field has to be read as false:
    // active goes from 1 to 0 here.
    EXPECT_EQ(scalar("SELECT active FROM modifier_group"), 0);
}

TEST_F(ModifierPages, BadInputIsRefusedAndWritesNothing) {
    // One valid group is saved first, so that the option cases can name a real group and fail only
    // on the field they are about.
    auto r = site->post_form("mara", "/fnb/modifier-groups/save",
                             form({{"name", "Milk"}, {"active", "on"}}));
    ASSERT_EQ(r->status, 303);
    const std::string gid = std::to_string(scalar("SELECT id FROM modifier_group"));
    const int64_t item = make_item("LATTE");
    // Taken after the setup, so the group saved above and its audit row belong to the baseline.
    const std::string before = snapshot();
    // The fields are a list of pairs and not a map because group_ids may occur more than once in
    // one form.
    struct Case {
        std::string path;
        std::vector<std::pair<std::string, std::string>> fields;
        int status;
        std::string detail;
    };
    // The 81-character name is one past kMaxGroupName. "+1", "01" and "2.0" must be refused
    // although a lenient parser would read a number from them. An unknown id gives 404 when it is
    // the record being saved, but 400 when it is an ingredient or an attached group. The
    // attachment case puts a valid group before the unknown one, so a save that stopped halfway
    // would show in the snapshot.
    const std::vector<Case> cases = {
        {"/fnb/modifier-groups/save",
         {{"id", "999"}, {"name", "X"}},
         404,
         "modifier group not found"},
        {"/fnb/modifier-groups/save", {{"name", "  "}}, 400, "name is required"},
        {"/fnb/modifier-groups/save",
         {{"name", std::string(81, 'x')}},
         400,
         "name is too long (at most 80 characters)"},
        {"/fnb/modifier-groups/save",
         {{"name", "X"}, {"min_select", "2"}, {"max_select", "1"}},
         400,
         "min_select must not be greater than max_select"},
        {"/fnb/modifier-groups/save", {{"id", "+1"}, {"name", "X"}}, 400, "id must be numeric"},
        {"/fnb/modifiers/save",
         {{"id", "999"}, {"group_id", gid}, {"label", "Oat"}},
         404,
         "modifier not found"},
        {"/fnb/modifiers/save",
         {{"group_id", "999"}, {"label", "Oat"}},
         404,
         "modifier group not found"},
        {"/fnb/modifiers/save",
         {{"group_id", "01"}, {"label", "Oat"}},
         400,
         "group_id must be numeric"},
        {"/fnb/modifiers/save",
         {{"group_id", gid}, {"label", "Oat"}, {"inventory_item_id", "999"}},
         400,
         "ingredient not found: 999"},
        {"/fnb/modifiers/save",
         {{"group_id", gid}, {"label", "Oat"}, {"replaces_item_id", "2.0"}},
         400,
         "inventory_item_id/inventory_qty/replaces_item_id must be numeric"},
        {"/fnb/modifiers/save",
         {{"group_id", gid}, {"label", "Oat"}, {"inventory_qty", "abc"}},
         400,
         "inventory_item_id/inventory_qty/replaces_item_id must be numeric"},
        {"/fnb/modifiers/save",
         {{"group_id", gid}, {"label", "Oat"}, {"pricing_mode", "percent"}},
         400,
         "pricing_mode must be 'delta' or 'absolute'"},
        {"/fnb/modifiers/save",
         {{"group_id", gid}, {"label", "Oat"}, {"price_tmt", "NaN"}},
         400,
         "price_tmt must be a number"},
        {"/fnb/modifiers/save", {{"group_id", gid}, {"label", ""}}, 400, "label is required"},
        {"/fnb/modifier-groups/999/delete", {}, 404, "modifier group not found"},
        {"/fnb/modifiers/999/delete", {}, 404, "modifier not found"},
        {"/fnb/items/" + std::to_string(item) + "/modifier-groups",
         {{"group_ids", gid}, {"group_ids", "999"}},
         400,
         "modifier group not found: 999"},
        {"/fnb/items/999/modifier-groups", {}, 404, "item not found"},
    };
    // The cases run one after another on the same data, and the snapshot is compared once after
    // the last. The path and detail are printed because a failed check doesn't end the loop.
    for (const auto& tc : cases) {
        r = site->post_form("mara", tc.path, form(tc.fields));
        EXPECT_TRUE(test::answers(r, tc.status, tc.detail)) << tc.path << " " << tc.detail;
    }
    EXPECT_EQ(snapshot(), before);
    auto c = shop();
    EXPECT_EQ(test::books_problems(c), std::vector<std::string>{});
}

TEST_F(ModifierPages, AttachmentsKeepTheSubmittedOrderAndGuardDeletion) {
    std::vector<std::string> ids;
    for (const char* name : {"A", "B", "C"}) {
        site->post_form("mara", "/fnb/modifier-groups/save", form({{"name", name}}));
        ids.push_back(std::to_string(scalar(std::string("SELECT id FROM modifier_group WHERE "
                                                        "name = '") +
                                            name + "'")));
    }
    const int64_t latte = make_item("LATTE"), mocha = make_item("MOCHA");
    // C, A, C is submitted. The repeated C counts at its first place, so the stored order is C at
    // 0 and A at 1.
    auto r = site->post_form(
        "mara", "/fnb/items/" + std::to_string(latte) + "/modifier-groups",
        form({{"group_ids", ids[2]}, {"group_ids", ids[0]}, {"group_ids", ids[2]}}));
    ASSERT_EQ(r->status, 303);
    EXPECT_EQ(r->get_header_value("Location"), "/items/" + std::to_string(latte));
    site->post_form("mara", "/fnb/items/" + std::to_string(mocha) + "/modifier-groups",
                    form({{"group_ids", ids[2]}}));
    auto c = shop();
    EXPECT_EQ(
        test::rows(c, "SELECT group_id, sort_order FROM item_modifier_group WHERE item_id = " +
                          std::to_string(latte) + " ORDER BY sort_order"),
        ids[2] + "|0|\n" + ids[0] + "|1|\n");
    // The note counts the ids as submitted, 3 with the repeat, while only two rows are stored. The
    // lowest id picks the latte's audit row, as the mocha was attached later.
    EXPECT_EQ(test::text(c,
                         "SELECT notes FROM audit WHERE table_name = 'item_modifier_group' "
                         "ORDER BY id LIMIT 1"),
              "3 group(s)");
    // C is on both the latte and the mocha, which gives the 2 in the text.
    EXPECT_TRUE(
        test::answers(site->post_form("mara", "/fnb/modifier-groups/" + ids[2] + "/delete", ""),
                      400, "Can't delete — group is attached to 2 item(s). Detach it first."));
    // An option used on a check line stays; switching it off is the way to retire it.
    site->post_form("mara", "/fnb/modifiers/save",
                    form({{"group_id", ids[1]}, {"label", "Vanilla"}, {"active", "on"}}));
    const std::string mid = std::to_string(test::count(c, "SELECT id FROM modifier"));
    // The check is closed, yet its line still blocks deleting the option below. These three
    // inserts form a chain: each last_insert_id() is read before its own statement runs, so it
    // yields the check's id for the line and then the line's id for the modifier row.
    c.run("INSERT INTO menu_check(label, status) VALUES('t', 'closed')");
    c.run("INSERT INTO check_line(check_id, item_id, qty) VALUES(?, ?, 1)", c.last_insert_id(),
          latte);
    c.run(
        "INSERT INTO check_line_modifier(check_line_id, modifier_id, label_snapshot) "
        "VALUES(?, ?, 'Vanilla')",
        c.last_insert_id(), int64_t{std::stoll(mid)});
    EXPECT_TRUE(test::answers(site->post_form("mara", "/fnb/modifiers/" + mid + "/delete", ""), 400,
                              "Can't delete — used on 1 open-check line(s)."));
    r = site->post_form("mara", "/fnb/modifier-groups/" + ids[0] + "/delete", "");
    EXPECT_EQ(r->status, 400);  // still attached to the latte
    // An empty body names no groups, and since a save replaces the whole list, this detaches both
    // A and C from the latte. A is then attached nowhere and can be deleted, while C stays on the
    // mocha.
    site->post_form("mara", "/fnb/items/" + std::to_string(latte) + "/modifier-groups", "");
    r = site->post_form("mara", "/fnb/modifier-groups/" + ids[0] + "/delete", "");
    EXPECT_EQ(r->status, 303);
    EXPECT_EQ(test::count(c, "SELECT COUNT(*) FROM modifier_group WHERE id = " + ids[0]), 0);
}

TEST_F(ModifierPages, TheTillReadsItsBadgesAsJson) {
    auto r = b("till").get("/fnb/menu/availability");
    ASSERT_EQ(r->status, 200);
    // Both sides are parsed, so spacing and key order don't matter. This test creates no items,
    // and counts must then be an empty object, not null or absent.
    EXPECT_EQ(nlohmann::json::parse(r->body),
              nlohmann::json::parse(R"({"counts": {}, "threshold": 5})"));
}

}  // namespace
}  // namespace qm::fnb
