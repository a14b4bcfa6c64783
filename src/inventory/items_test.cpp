// The item master: generated codes, the item form, delete and deactivate, the list with its
// stock figures, search, the recipe form, the editor's data and the units table; first on a
// provisioned shop database, then through the real server with roles and sections.
#include "inventory/items.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>

#include "inventory/item_editor.h"
#include "shop.h"
#include "site.h"
#include "storage/migrate.h"
#include "storage/provision.h"
#include "util/errors.h"
#include "util/numbers.h"
#include "util/password.h"
#include "util/text.h"

using namespace qm;
using namespace qm::inventory;
using nlohmann::json;

namespace {

// A provisioned shop (base currency TMT) with the F&B tables, its two warehouses and no items.
struct Shop : test::ShopTest {
    // These initializers run while the fixture object is being constructed, before any SetUp, so
    // the base class must already have the provisioned database open by then. GoogleTest builds a
    // new fixture for each test, so the ids are looked up afresh every time.
    int64_t main_wh = id_of("warehouse", "MAIN"), shop_wh = id_of("warehouse", "SHOP");

    // Inserts the row directly instead of going through save_item_in_tx. It therefore writes no
    // audit row, generates no code and leaves the barcode NULL unless one is given. Tests that
    // count audit rows or check the barcode fallback depend on this.
    int64_t item(const std::string& code, const std::string& name, const std::string& uom = "pcs",
                 int active = 1, int is_service = 0,
                 std::optional<std::string> barcode = std::nullopt) {
        c().run(
            "INSERT INTO item(code, name, uom, active, is_service, barcode) VALUES(?,?,?,?,?,?)",
            code, name, uom, active, is_service, barcode);
        return c().last_insert_id();
    }
    // A backorder lot stands for stock that went out before it came in: nothing was received, so
    // qty_received is 0, and the callers pass a negative qty that lands in qty_remaining. An
    // ordinary lot starts with both quantities equal, so a qty of 0 gives an empty lot.
    int64_t lot(int64_t item_id, int64_t wh, double qty, double cost,
                const std::string& day = "2026-01-10", bool backorder = false,
                double cost_usd = 0) {
        c().run(
            "INSERT INTO lot(warehouse_id, item_id, qty_received, qty_remaining, unit_cost_tmt, "
            "unit_cost_usd, "
            "received_at, is_backorder) VALUES(?,?,?,?,?,?,?,?)",
            wh, item_id, backorder ? 0.0 : qty, qty, cost, cost_usd, day, backorder ? 1 : 0);
        return c().last_insert_id();
    }
    // Runs `f` in one write transaction, committed when it returns.
    template <typename F>
    auto tx(F f) {
        return in_tx(f);
    }
    // The refusal `f` throws, as "status detail".
    template <typename F>
    std::string refusal(F f) {
        // The transaction runs inside the guarded call, so the exception leaves the transaction
        // before it is turned into a status and detail. Callers can then check that a refused
        // change stored nothing.
        const auto [status, detail] = test::refusal([&] { tx(f); });
        // A status of 0 means nothing was thrown. Returning "accepted" makes a wrongly accepted
        // input fail the comparison with a readable message.
        return status ? std::to_string(status) + " " + detail : "accepted";
    }
};

// Sets only the name. The id stays unset, which makes save_item_in_tx create an item, and the
// barcode stays unset, which makes it fall back to the code.
ItemInput named(const std::string& name) {
    ItemInput in;
    in.name = name;
    return in;
}

}  // namespace

// ---- codes ------------------------------------------------------------------------------------

TEST_F(Shop, NextItemCodeFollowsTheLastCodeInTextOrder) {
    // The highest code is found by comparing text, not numbers. With OVK-100000 and OVK-99999 the
    // text order puts OVK-99999 last, its successor 100000 is taken, and the answer moves on to
    // OVK-100001. When the last code has no usable number, the lowest free number is used instead:
    // with 1, 2 and 4 taken that is 3. A lower-case "ovk-" code does not count as one of the
    // series.
    struct Case {
        std::vector<const char*> codes;
        const char* next;
    } cases[] = {
        {{}, "OVK-00001"},
        {{"OVK-00007", "OVK-00012"}, "OVK-00013"},
        {{"OVK-ABC"}, "OVK-00001"},
        // "OVK-ABC" sorts last and holds no number: the first free number.
        {{"OVK-ABC", "OVK-00004"}, "OVK-00001"},
        {{"OVK-ABC", "OVK-00001", "OVK-00002", "OVK-00004"}, "OVK-00003"},
        {{"OVK-00009", "OVK-00004"}, "OVK-00010"},
        {{"OVK-99999"}, "OVK-100000"},
        {{"OVK-100000", "OVK-99999"}, "OVK-100001"},
        {{"ovk-00050", "X-00009", "OVK-12-3", "OVK-"}, "OVK-00001"},
        {{"OVK-99999999999999999999"}, "OVK-00001"},  // too long to be a sequence number
    };
    for (const auto& k : cases) {
        // Every case needs an empty item table, because codes left by the case before would change
        // which one sorts last.
        c().run("DELETE FROM item");
        for (const char* code : k.codes)
            item(code, code);
        EXPECT_EQ(next_item_code(c()), k.next) << (k.codes.empty() ? "none" : k.codes[0]);
    }
}

// ---- the item form ----------------------------------------------------------------------------

TEST_F(Shop, NewItemGetsACodeAndItsCodeAsBarcode) {
    // Gives the generator a code to continue from, so the new item must become OVK-00008 rather
    // than OVK-00001.
    item("OVK-00007", "Old");
    // The surrounding spaces are deliberate: save_item_in_tx stores the name as it is given, and
    // the expected text below still has them. The quick add, by contrast, trims its name.
    ItemInput in = named(" Tea ");
    in.uom = "kg";
    // A blank optional field has to become NULL before the save, while " Drinks " keeps its text
    // without the spaces. The caller does this conversion, not save_item_in_tx.
    in.brand = util::blank_to_null("  ");
    in.category = util::blank_to_null(" Drinks ");
    in.retail_tmt = 12.5;
    in.cover_days = parse_cover_days(" 14 ");
    const int64_t id = tx([&] { return save_item_in_tx(c(), 1, in); });
    // In SQL, joining text with || gives NULL as soon as one part is NULL, so the nullable brand
    // needs COALESCE or the whole line would vanish. The unset wholesale price reads 0.0 because
    // SQLite prints a real number with a decimal point.
    EXPECT_EQ(text("SELECT code || '|' || name || '|' || barcode || '|' || uom || '|' || "
                   "COALESCE(brand, 'null') || "
                   "'|' || category || '|' || retail_tmt || '|' || wholesale_tmt || '|' || "
                   "is_service || '|' || "
                   "cover_days || '|' || active FROM item WHERE id = " +
                   std::to_string(id)),
              "OVK-00008| Tea |OVK-00008|kg|null|Drinks|12.5|0.0|0|14|1");

    // Saved again with a blank barcode: still the code. The update never touches `active`.
    c().run("UPDATE item SET active = 0 WHERE id = ?", id);
    // With an id set, the same input updates that row instead of creating another. The code must
    // stay OVK-00008 through the edit.
    in.id = id;
    in.name = "Tea";
    in.is_service = true;
    // Text that is not a number parses to no value, so the 14 saved earlier is overwritten with
    // NULL rather than kept or refused.
    in.cover_days = parse_cover_days("two weeks");
    tx([&] { save_item_in_tx(c(), 1, in); });
    EXPECT_EQ(text("SELECT code || '|' || name || '|' || barcode || '|' || is_service || '|' || "
                   "COALESCE(cover_days, 'null') || '|' || active FROM item WHERE id = " +
                   std::to_string(id)),
              "OVK-00008|Tea|OVK-00008|1|null|0");
    // Exactly one audit row per save is expected, carrying the action, the item's id and the
    // acting user. The item "Old" does not show up because the fixture's helper writes no audit.
    EXPECT_EQ(text("SELECT group_concat(action || ' ' || row_id || ' ' || user_id, ',') FROM audit "
                   "WHERE table_name = 'item'"),
              "insert " + std::to_string(id) + " 1,update " + std::to_string(id) + " 1");
}

// Every input here breaks one rule and is refused with a set status and text: 400 for bad values,
// 404 for an id that matches no item. After that the test checks that nothing was written, and
// that an item may keep a unit the units table lacks.
TEST_F(Shop, ItemFormRefusals) {
    const int64_t tea = item("T-1", "Tea", "pcs", 1, 0, "4600001");
    item("C-1", "Coffee", "Kg");  // an imported unit the table lacks
    const int64_t coffee = *c().scalar_i64("SELECT id FROM item WHERE code='C-1'");
    struct Case {
        const char* label;
        ItemInput in;
        const char* refusal;
    };
    ItemInput dup_barcode = named("New"), dup_on_edit = named("Coffee"), missing = named("Ghost"),
              blank = named("   "), unknown_uom = named("Rice"), negative = named("Rice"),
              huge = named("Rice"), nan_price = named("Rice");
    dup_barcode.barcode = "4600001";
    dup_on_edit.id = coffee;
    // Coffee keeps its own unit "Kg", so the barcode is the only thing wrong with this edit. The
    // same input is saved again at the end with the barcode cleared, and must then pass.
    dup_on_edit.uom = "Kg";
    dup_on_edit.barcode = "4600001";
    missing.id = 999;
    unknown_uom.uom = "cup";
    negative.wholesale_tmt = -0.01;
    // Ten times the highest accepted price, which is 1e12.
    huge.retail_tmt = 1e13;
    // NaN compares false with every bound, so a "below zero" or "above the limit" test alone would
    // let it through. It needs a check of its own, with its own message.
    nan_price.retail_tmt = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"barcode taken", dup_barcode,
         "400 Barcode '4600001' is already used by another item. Pick a unique barcode, or clear "
         "the field to "
         "leave it empty."},
        {"barcode taken on edit", dup_on_edit,
         "400 Barcode '4600001' is already used by another item. Pick a unique barcode, or clear "
         "the field to "
         "leave it empty."},
        {"missing", missing, "404 Item not found"},
        {"blank name", blank, "400 name required"},
        {"unknown unit", unknown_uom,
         "400 Unknown unit of measure 'cup'. Add it on the units page first."},
        {"negative", negative, "400 wholesale_tmt cannot be negative"},
        {"huge", huge, "400 retail_tmt is too large"},
        {"nan", nan_price, "400 retail_tmt must be a number"},
    };
    for (const auto& k : cases)
        EXPECT_EQ(refusal([&] { save_item_in_tx(c(), 1, k.in); }), k.refusal) << k.label;
    // The two items are the ones inserted at the top. They came in without audit rows, so any
    // audit row here would come from a save that should have been refused.
    EXPECT_EQ(count("SELECT COUNT(*) FROM item"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit WHERE table_name = 'item'"), 0);

    // A code another item holds (a generated number taken by an import racing the form).
    c().run(
        "CREATE TEMP TRIGGER steal BEFORE INSERT ON item WHEN NEW.code = 'OVK-00001' BEGIN "
        "SELECT RAISE(ABORT, 'UNIQUE constraint failed: item.code'); END");
    // No item has an OVK code yet, so the form generates OVK-00001, and the trigger answers that
    // insert with the same words SQLite uses for a taken code. This exercises the path that turns
    // a constraint failure into a readable 400, which a single connection could not reach by
    // itself.
    EXPECT_EQ(refusal([&] { save_item_in_tx(c(), 1, named("Rice")); }),
              "400 Item code 'OVK-00001' is already used by another item. Pick a unique code.");
    c().run("DROP TRIGGER steal");

    // The imported unit stays allowed on its own item; the tea's barcode is untouched.
    dup_on_edit.barcode.reset();
    // "Kg" differs from the table's "kg" only in case and would be refused as a new choice, but it
    // is what the item already has, so the edit goes through.
    tx([&] { save_item_in_tx(c(), 1, dup_on_edit); });
    // The coffee had no barcode before this save. With the field left empty, the edit fills in the
    // item's own code, just as creating an item does.
    EXPECT_EQ(text("SELECT uom || ' ' || barcode FROM item WHERE code='C-1'"), "Kg C-1");
    EXPECT_EQ(text("SELECT barcode FROM item WHERE id = " + std::to_string(tea)), "4600001");
}

TEST_F(Shop, TypedPricesAreParsedStrictly) {
    // Prices come back as a double and are compared as text through fmt_exact, so one column can
    // hold both results and refusals. The upper limit is inclusive: 1000000000000 passes and half
    // a unit more does not. "1e400" does not fit a double and is therefore "not a number" rather
    // than "too large". A comma is not accepted as the decimal point.
    struct Case {
        const char* raw;
        const char* result;  // the price, or the refusal
    } cases[] = {
        {"", "0"},
        {" 12.50 ", "12.5"},
        {"0", "0"},
        {"1e3", "1000"},
        {"1000000000000", "1000000000000"},
        {"-1", "400 retail_tmt cannot be negative"},
        {"-0.001", "400 retail_tmt cannot be negative"},
        {"nan", "400 retail_tmt must be a number"},
        {"inf", "400 retail_tmt must be a number"},
        {"1e400", "400 retail_tmt must be a number"},
        {"12abc", "400 retail_tmt must be a number"},
        {"1,5", "400 retail_tmt must be a number"},
        {"1000000000000.5", "400 retail_tmt is too large"},
    };
    for (const auto& k : cases) {
        std::string got;
        // The assignment happens inside the call, so `got` stays empty when parse_price throws and
        // is then filled with the refusal.
        const auto [status, detail] =
            test::refusal([&] { got = util::fmt_exact(parse_price("retail_tmt", k.raw)); });
        if (status) got = std::to_string(status) + " " + detail;
        EXPECT_EQ(got, k.result) << k.raw;
    }
    // Cover days are parsed leniently: a number too big for an integer counts as not given,
    // without an error. A negative number passes through unchanged, so the parser itself does no
    // range check.
    EXPECT_EQ(parse_cover_days("99999999999999999999"), std::nullopt);
    EXPECT_EQ(parse_cover_days("-3"), -3);
    EXPECT_EQ(util::fmt_exact(0.018), "0.018");
    EXPECT_EQ(util::fmt_exact(1234567.5), "1234567.5");
    // Negative zero must lose its sign, or a zero price could be shown as "-0".
    EXPECT_EQ(util::fmt_exact(-0.0), "0");
}

TEST_F(Shop, QuickAddIgnoresCodesAndRefusesBadInput) {
    const auto made = tx([&] {
        // The values are name, unit, barcode, brand and category, in that order. The name is
        // trimmed, the unit is trimmed and lower-cased (" L " becomes "l"), the empty barcode
        // falls back to the code, and the blank brand becomes NULL.
        return quick_add_item_in_tx(c(), 4, {"  Oat milk ", " L ", "", " ", "Dairy"});
    });
    EXPECT_EQ(made.code, "OVK-00001");
    EXPECT_EQ(made.name, "Oat milk");
    EXPECT_EQ(made.uom, "l");
    EXPECT_EQ(text("SELECT barcode || '|' || COALESCE(brand, 'null') || '|' || category || '|' || "
                   "retail_tmt || "
                   "'|' || is_service || '|' || active FROM item WHERE id = " +
                   std::to_string(made.id)),
              "OVK-00001|null|Dairy|0.0|0|1");
    // The quick add has an audit action of its own and records the generated code in the notes, so
    // these items can be told apart from those made with the form.
    EXPECT_EQ(
        text("SELECT action || ' ' || notes || ' ' || user_id FROM audit WHERE table_name='item'"),
        "item_create_api OVK-00001 4");
    const auto second = tx([&] {
        // An empty unit means pcs. The item has a barcode of its own, yet its code still comes
        // from the series.
        return quick_add_item_in_tx(c(), 4, {"Beans", "", "4600", "", ""});
    });
    EXPECT_EQ(second.uom, "pcs");
    EXPECT_EQ(second.code, "OVK-00002");

    EXPECT_EQ(refusal([&] {
                  quick_add_item_in_tx(c(), 4, {"  ", "kg", "", "", ""});
              }),
              "400 name required");
    EXPECT_EQ(refusal([&] {
                  quick_add_item_in_tx(c(), 4, {"Cups", "cup", "", "", ""});
              }),
              "400 Unknown unit of measure 'cup'. Add it on the units page first.");
    EXPECT_EQ(refusal([&] {
                  // The barcode is trimmed before it is stored, so " 4600 " collides with the
                  // Beans. Unlike the item form, the quick add passes on the text of the
                  // constraint failure.
                  quick_add_item_in_tx(c(), 4, {"Cups", "pcs", " 4600 ", "", ""});
              }),
              "400 Could not save: UNIQUE constraint failed: item.barcode");
    // Only Oat milk and Beans remain; the three refused calls added nothing.
    EXPECT_EQ(count("SELECT COUNT(*) FROM item"), 2);
}

// ---- delete, deactivate, reset
// --------------------------------------------------------------------

TEST_F(Shop, DeleteNamesEveryReferenceAndDeactivateAlwaysWorks) {
    // Beans collect several kinds of reference at once: a recipe line that uses them as an
    // ingredient, two lots and a purchase line. These are then removed step by step to show which
    // message each kind leads to.
    const int64_t beans = item("B-1", "Beans", "kg");
    const int64_t latte = item("L-1", "Latte");
    c().run("INSERT INTO recipe_line(item_id, ingredient_item_id, qty) VALUES(?, ?, 0.018)", latte,
            beans);
    lot(beans, main_wh, 5, 10);
    lot(beans, shop_wh, -1, 10, "2026-01-11", true);
    c().run("INSERT INTO party(code, type, name) VALUES('S-1', 'S', 'Roaster')");
    // last_insert_rowid() yields the id of the row inserted just before, here the supplier, and in
    // the next statement the purchase. These inserts must stay in this order with no other insert
    // between them.
    c().run(
        "INSERT INTO purchase(doc_no, doc_date, supplier_id) VALUES('P-1', '2026-01-10', "
        "last_insert_rowid())");
    c().run(
        "INSERT INTO purchase_line(purchase_id, item_id, warehouse_id, qty) "
        "VALUES(last_insert_rowid(), ?, ?, 5)",
        beans, main_wh);
    const std::string instead =
        ". Deactivate the item instead (it stays in history but won't appear in POS).";
    // The message lists only the kinds that have rows, with their counts. The backorder lot counts
    // like any other, which makes two lots. The recipe line exists as well but is not named.
    EXPECT_EQ(refusal([&] { delete_item_in_tx(c(), 1, beans); }),
              "400 Can't delete — references exist: 2 lot(s), 1 purchase line(s)" + instead);
    // Clears the counted references so that only the recipe line still holds the beans. The next
    // attempt then has no count to show and must end in the general message.
    c().run("DELETE FROM purchase_line");
    c().run("DELETE FROM lot");
    // Still an ingredient of the latte: refused, not an error page.
    EXPECT_EQ(refusal([&] { delete_item_in_tx(c(), 1, beans); }),
              "400 Can't delete — other records still refer to this item" + instead);
    EXPECT_EQ(refusal([&] { delete_item_in_tx(c(), 1, 999); }), "404 Item not found");
    EXPECT_EQ(count("SELECT COUNT(*) FROM item"), 2);

    // Deleting the recipe item takes its recipe rows and attachments along.
    c().run("INSERT INTO modifier_group(name) VALUES('Milk')");
    // Uses the id of the group inserted just above, so it has to come directly after it.
    c().run("INSERT INTO item_modifier_group(item_id, group_id) VALUES(?, last_insert_rowid())",
            latte);
    // The latte owns its recipe line and its modifier attachment, and neither blocks the delete.
    // The beans were refused because the same recipe line points at them from the other side, as
    // the ingredient.
    tx([&] { delete_item_in_tx(c(), 7, latte); });
    EXPECT_EQ(count("SELECT COUNT(*) FROM recipe_line"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM item_modifier_group"), 0);
    // The item row is gone by now, so the code and name in the notes are what still tells a reader
    // which item was deleted.
    EXPECT_EQ(
        text("SELECT action || '|' || row_id || '|' || notes || '|' || user_id FROM audit WHERE "
             "action='delete'"),
        "delete|" + std::to_string(latte) + "|L-1 Latte|7");

    // A sale line refuses too; deactivating works whatever refers to the item.
    c().run("INSERT INTO sale(doc_no, doc_date) VALUES('S-1', '2026-01-12')");
    // The latte's recipe line went with the latte, so this sale line is the only thing that refers
    // to the beans now and the only count in the message.
    c().run("INSERT INTO sale_line(sale_id, item_id, qty) VALUES(last_insert_rowid(), ?, 1)",
            beans);
    EXPECT_EQ(refusal([&] { delete_item_in_tx(c(), 1, beans); }),
              "400 Can't delete — references exist: 1 sale line(s)" + instead);
    tx([&] { deactivate_item_in_tx(c(), 1, beans); });
    EXPECT_EQ(count("SELECT active FROM item WHERE id = " + std::to_string(beans)), 0);
    EXPECT_EQ(refusal([&] { deactivate_item_in_tx(c(), 1, 999); }), "404 Item not found");
    // A single row is expected: the refused call for item 999 must not leave a "deactivate" entry.
    EXPECT_EQ(
        text("SELECT group_concat(action || ' ' || row_id) FROM audit WHERE action='deactivate'"),
        "deactivate " + std::to_string(beans));
}

TEST_F(Shop, ResetPricesClearsInactiveItemsToo) {
    item("A", "a");
    item("B", "b", "pcs", 0);
    c().run("UPDATE item SET retail_tmt = 5, wholesale_tmt = 4");
    // The result is the number of items changed, and 2 means the inactive one was included.
    EXPECT_EQ(tx([&] { return reset_prices_in_tx(c(), 1); }), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM item WHERE retail_tmt = 0 AND wholesale_tmt = 0"), 2);
    // The whole run writes one audit row, not one per item. Since no single item is meant, row_id
    // is 0 and the notes carry the count.
    EXPECT_EQ(text("SELECT group_concat(action || '|' || table_name || '|' || row_id || '|' || "
                   "notes) FROM audit "
                   "WHERE table_name = 'item'"),
              "bulk_reset_prices|item|0|2 items");
}

// ---- list and search
// --------------------------------------------------------------------------------

TEST_F(Shop, ListTotalsPositiveLotsWhileWarehousesNetHoles) {
    const int64_t cups = item("C-1", "Cups");
    // The cups hold 3 at 2.0 and 2 at 4.5 in MAIN and owe 2 in SHOP. The used-up lot has a cost of
    // 9 that would be noticed at once if it entered the average.
    lot(cups, main_wh, 3, 2.0, "2026-01-01", false, 0.1);
    lot(cups, main_wh, 2, 4.5, "2026-01-02", false, 0.2);
    lot(cups, shop_wh, -2, 4.5, "2026-01-03", true);
    lot(cups, main_wh, 0, 9, "2026-01-04");  // used up: no weight in the average
    const int64_t tea = item("T-1", "Tea");
    lot(tea, shop_wh, 1, 1);
    lot(tea, shop_wh, -1, 1, "2026-01-05", true);  // nets to zero: no breakdown entry
    item("Z-1", "Zinc", "pcs", 0);                 // inactive: not listed

    const auto list = item_list(c(), "");
    ASSERT_EQ(list.rows.size(), 2u);
    const auto& r = list.rows[0];
    EXPECT_EQ(r.name, "Cups");
    // The total adds up only lots with something left, 3 + 2 = 5. The 2 owed in SHOP do not lower
    // it.
    EXPECT_DOUBLE_EQ(r.qty, 5);
    // Each cost is weighted by the quantity remaining: (6 + 9) / 5 = 3 TMT and (0.3 + 0.4) / 5 =
    // 0.14 USD. The backorder lot takes no part.
    EXPECT_DOUBLE_EQ(r.avg_cost_tmt, (3 * 2.0 + 2 * 4.5) / 5);
    EXPECT_DOUBLE_EQ(r.avg_cost_usd, (3 * 0.1 + 2 * 0.2) / 5);
    ASSERT_EQ(r.by_warehouse.size(), 2u);
    EXPECT_EQ(r.by_warehouse[0].code, "MAIN");
    EXPECT_DOUBLE_EQ(r.by_warehouse[0].qty, 5);
    EXPECT_EQ(r.by_warehouse[1].code, "SHOP");
    // In the breakdown a warehouse shows its net quantity, so a shortage appears as a negative
    // number even though the total ignores it.
    EXPECT_DOUBLE_EQ(r.by_warehouse[1].qty, -2);
    EXPECT_EQ(list.rows[1].name, "Tea");
    EXPECT_DOUBLE_EQ(list.rows[1].qty, 1);
    EXPECT_TRUE(list.rows[1].by_warehouse.empty());
    // MAIN and SHOP both count because the cups have an entry in each. A warehouse that only owes
    // stock is therefore included; the tea adds nothing, as its lots cancel out.
    EXPECT_EQ(list.n_wh_with_stock, 2);

    // Search counts every lot, holes included, and restricts to a warehouse when asked.
    struct Case {
        // Warehouse 0 means all of them: 3 + 2 - 2 = 3. An unknown warehouse still finds the item,
        // with a quantity of 0.
        int64_t wh;
        double qty;
    } cases[] = {{0, 3}, {main_wh, 5}, {shop_wh, -2}, {999, 0}};
    for (const auto& k : cases) {
        auto hits = search_items(c(), "cup", "", k.wh);
        ASSERT_EQ(hits.size(), 1u);
        EXPECT_DOUBLE_EQ(hits[0].qty, k.qty) << k.wh;
    }
}

TEST_F(Shop, ListPagesAddUpToTheWholeListWithEachPagesStock) {
    // Names in one order, codes in the other, so the two sorts differ.
    const char* names[] = {"Anise", "Basil", "Cumin", "Dill", "Fennel", "Ginger", "Hops"};
    std::vector<int64_t> ids;
    // Codes run against the names: Anise gets K-7 and Hops gets K-1. A page sorted by the wrong
    // column would therefore show up in the comparisons below.
    for (int i = 0; i < 7; ++i)
        ids.push_back(item("K-" + std::to_string(7 - i), names[i]));
    // Contains an "i" and has the highest code, so it would disturb both the counts and the paging
    // if inactive items were let in.
    item("K-9", "Inactive herb", "pcs", 0);
    lot(ids[4], main_wh, 4, 2.5);                       // Fennel, on page 2 of 3
    lot(ids[4], shop_wh, 0, 9, "2026-01-02");           // used up: nowhere
    lot(ids[5], shop_wh, -1.5, 3, "2026-01-03", true);  // Ginger owes 1.5 in SHOP

    EXPECT_EQ(count_items(c(), ""), 7);
    EXPECT_EQ(count_items(c(), "i"), 5);  // the names with an "i"; codes have none
    std::vector<std::string> by_name, by_code;
    // Offsets 0, 3 and 6 give pages of 3, 3 and 1 rows. Joined together they must hold every
    // active item once and in order, with no row repeated or lost at a page border.
    for (int64_t off = 0; off < 9; off += 3) {
        for (const auto& r : item_list(c(), "", "name", 3, off).rows)
            by_name.push_back(r.name);
        for (const auto& r : item_list(c(), "", "code", 3, off).rows)
            by_code.push_back(r.code);
    }
    EXPECT_EQ(by_name, std::vector<std::string>(std::begin(names), std::end(names)));
    EXPECT_EQ(by_code, (std::vector<std::string>{"K-1", "K-2", "K-3", "K-4", "K-5", "K-6", "K-7"}));

    // The page starting at offset 3 holds Dill, Fennel and Ginger, so the lots set up above belong
    // to its second and third rows.
    const auto second = item_list(c(), "", "name", 3, 3);
    ASSERT_EQ(second.rows.size(), 3u);
    EXPECT_EQ(second.rows[1].name, "Fennel");
    EXPECT_DOUBLE_EQ(second.rows[1].qty, 4);
    // The used-up lot in SHOP cost 9 and must not pull the average away from 2.5.
    EXPECT_DOUBLE_EQ(second.rows[1].avg_cost_tmt, 2.5);
    ASSERT_EQ(second.rows[1].by_warehouse.size(), 1u);
    EXPECT_EQ(second.rows[1].by_warehouse[0].code, "MAIN");
    EXPECT_DOUBLE_EQ(second.rows[2].qty, 0);  // a hole is not stock on the shelf
    ASSERT_EQ(second.rows[2].by_warehouse.size(), 1u);
    EXPECT_DOUBLE_EQ(second.rows[2].by_warehouse[0].qty, -1.5);
    // The figure covers the rows of the page, not the whole list: Fennel brings in MAIN and
    // Ginger's shortage brings in SHOP. The last page holds only Hops, which has no lots, so it
    // gives 0.
    EXPECT_EQ(second.n_wh_with_stock, 2);
    EXPECT_EQ(item_list(c(), "", "name", 3, 6).n_wh_with_stock, 0);
    // An offset past the end is no error here; it gives an empty page.
    EXPECT_TRUE(item_list(c(), "", "name", 3, 9).rows.empty());

    // The lot sums read only the index of lots that hold or owe something.
    auto plan = c().prepare(
        "EXPLAIN QUERY PLAN SELECT SUM(qty_remaining) FROM lot WHERE item_id = 1 "
        "AND qty_remaining <> 0");
    std::string steps;
    // Column 3 of SQLite's EXPLAIN QUERY PLAN holds the readable description of a step. All steps
    // are collected so that a failure prints the complete plan.
    while (plan.step())
        steps += plan.text(3) + "\n";
    // "COVERING" means SQLite answers from the index alone without visiting the lot table. The
    // test fails if the index is renamed or no longer holds the columns this sum needs.
    EXPECT_NE(steps.find("COVERING INDEX ix_lot_item_live"), std::string::npos) << steps;
}

TEST_F(Shop, TheEditorPagesTheLotsAndCountsStockOverAllOfThem) {
    const int64_t beans = item("B-1", "Beans");
    for (int d = 1; d <= 30; ++d) {
        // The day is padded to two digits, because dates stored as text only sort correctly when
        // they have the same width.
        const std::string day = std::string("2026-01-") + (d < 10 ? "0" : "") + std::to_string(d);
        // Days 1 to 20 are empty lots, and days 21 to 30 hold 2 each at a cost equal to the day.
        // The page of lots and the stock totals therefore cover visibly different sets.
        lot(beans, d % 2 ? main_wh : shop_wh, d <= 20 ? 0 : 2, d, day);  // the first 20 used up
    }
    const json second = item_editor(c(), beans, {2, 25});
    // Thirty lots at 25 a page leave 5 for the second. Lots run from oldest to newest, so the page
    // opens with day 26.
    ASSERT_EQ(second["lots"].size(), 5u);
    EXPECT_EQ(second["lots"][0]["received_at"], "2026-01-26");
    EXPECT_EQ(second["pager"]["total"], 30);
    // Ten lots of 2 give 20, although this page shows only five of them. The totals must come from
    // all the lots, not from the rows on the page.
    EXPECT_DOUBLE_EQ(second["cost_stats"]["on_hand_qty"].get<double>(), 20);
    // The costs 21 to 30 add up to 255, and at 2 units each that makes 510.
    EXPECT_DOUBLE_EQ(second["cost_stats"]["on_hand_value_tmt"].get<double>(),
                     2.0 * (21 + 30) * 10 / 2);
    // A page number past the end shows the last page, here page 2, instead of an empty one.
    EXPECT_EQ(item_editor(c(), beans, {9, 25})["lots"][0]["received_at"], "2026-01-26");
    EXPECT_EQ(item_editor(c(), beans)["lots"].size(), 30u);  // 50 a page
}

TEST_F(Shop, SearchTextMatchesItselfLiterally) {
    item("P-1", "100% juice");
    item("P-2", "1000 juice");
    item("U-1", "tea_bag");
    item("U-2", "teaXbag");
    item("E-1", "back\\slash");
    item("E-2", "backXslash");
    item("Q-1", "it's");
    item("X-1", "Extra", "pcs", 1, 0, "100%");
    item("X-2", "Gone 100%", "pcs", 0);
    // A generic lambda, because the list and the search return different row types that both have
    // a name.
    auto names = [](const auto& rows) {
        std::vector<std::string> out;
        for (const auto& r : rows)
            out.push_back(r.name);
        return out;
    };
    using V = std::vector<std::string>;
    struct Case {
        const char* q;
        V list, search;
    } cases[] = {
        {"100%", {"100% juice", "Extra"}, {"100% juice"}},  // the list also takes an exact barcode
        {"a_b", {"tea_bag"}, {"tea_bag"}},
        {"_", {"tea_bag"}, {"tea_bag"}},
        {"%", {"100% juice"}, {"100% juice"}},
        {"k\\s", {"back\\slash"}, {"back\\slash"}},
        {"'", {"it's"}, {"it's"}},
        {"JUICE", {"100% juice", "1000 juice"}, {"100% juice", "1000 juice"}},
        {"u-2", {"teaXbag"}, {"teaXbag"}},  // codes too
    };
    // Both lookups run on the same text. They differ only for "100%", where the list also finds
    // Extra by its barcode while the text search does not look at barcodes.
    for (const auto& k : cases) {
        EXPECT_EQ(names(item_list(c(), k.q).rows), k.list) << k.q;
        EXPECT_EQ(names(search_items(c(), k.q, "", 0)), k.search) << k.q;
    }
    // A blank text means opposite things in the two calls: the search finds nothing, while the
    // list drops the filter and returns all eight active items.
    EXPECT_TRUE(search_items(c(), "  ", "", 0).empty());
    EXPECT_EQ(item_list(c(), " ").rows.size(), 8u);
}

TEST_F(Shop, SearchFollowsEveryChangeOfTheItemsThroughItsIndex) {
    const int64_t tea = item("T-1", "Green tea");
    item("Q-1", "Say \"hi\" cup");
    item("U-1", "Çaý käsesi");
    // Search hits are written as "name;" and list rows as "|name", so one string checks both
    // lookups and shows which of them went wrong.
    auto names = [&](const std::string& q) {
        std::string out;
        for (const auto& h : search_items(c(), q, "", 0))
            out += h.name + ";";
        for (const auto& r : item_list(c(), q).rows)
            out += "|" + r.name;
        return out;
    };
    EXPECT_EQ(names("GREEN"), "Green tea;|Green tea");
    EXPECT_EQ(names("\"hi\""), "Say \"hi\" cup;|Say \"hi\" cup");  // quotes are text
    // Upper and lower case must match outside ASCII too. SQLite's own LIKE folds only ASCII
    // letters by default, so this would fail with a plain LIKE.
    EXPECT_EQ(names("ÇAÝ"), "Çaý käsesi;|Çaý käsesi");
    EXPECT_EQ(names("te"), "Green tea;|Green tea");  // too short for the index: a scan
    // Changes name and code together. The old name must stop matching and both new texts must be
    // found, so an update has to remove the old index entry as well as add the new one.
    c().run("UPDATE item SET name = 'Black coffee', code = 'K-9' WHERE id = ?", tea);
    EXPECT_EQ(names("green"), "");
    EXPECT_EQ(names("coffee"), "Black coffee;|Black coffee");
    EXPECT_EQ(names("k-9"), "Black coffee;|Black coffee");
    c().run("DELETE FROM item WHERE id = ?", tea);
    EXPECT_EQ(names("coffee"), "");

    // A file whose index lost its triggers (an older copy) is indexed again on its way in.
    c().run("DROP TRIGGER item_search_ai");
    item("N-1", "Nutmeg");
    // Without its insert trigger the index does not learn about the new item, so neither lookup
    // finds it, although the row is in the table.
    EXPECT_EQ(names("nutmeg"), "");
    ensure_item_search_index(c());
    EXPECT_EQ(names("nutmeg"), "Nutmeg;|Nutmeg");
}

TEST_F(Shop, SearchByBarcodeAlsoFindsACodeAndReportsCommittedQuantities) {
    // One item has 4600 as its code and the other has it as its barcode, so a single scan can
    // match both.
    const int64_t a = item("4600", "By code");
    const int64_t b = item("B-2", "By barcode", "pcs", 1, 0, "4600");
    item("B-3", "Inactive", "pcs", 0, 0, "4601");
    // When a barcode is given, the search text is not used: no item matches "ignored" and still
    // both are found. The barcode is trimmed first. The item with the matching code comes first,
    // although its name sorts second.
    auto hits = search_items(c(), "ignored", " 4600 ", 0);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].id, a);
    EXPECT_EQ(hits[1].id, b);
    EXPECT_TRUE(search_items(c(), "", "4601", 0).empty());
    EXPECT_TRUE(search_items(c(), "", "", 0).empty());

    const int64_t walk_in = *c().scalar_i64("SELECT id FROM party WHERE code='WALK-IN'");
    // One order per status, each with 5 ordered and 2 already delivered. This shows which statuses
    // still hold stock back.
    for (auto [no, status] : {std::pair{"O-1", "open"}, std::pair{"O-2", "partial"},
                              std::pair{"O-3", "fulfilled"}, std::pair{"O-4", "cancelled"}}) {
        c().run(
            "INSERT INTO customer_order(doc_no, customer_id, doc_date, status) VALUES(?, ?, "
            "'2026-01-01', ?)",
            no, walk_in, status);
        c().run(
            "INSERT INTO customer_order_line(order_id, item_id, warehouse_id, qty, qty_fulfilled) "
            "VALUES(last_insert_rowid(), ?, ?, 5, 2)",
            a, main_wh);
    }
    hits = search_items(c(), "by code", "", 0);
    ASSERT_EQ(hits.size(), 1u);
    // Only the open and the partial order count, each with what is still to be delivered: 2 × (5 -
    // 2) = 6. Without regard to the status it would be 12.
    EXPECT_DOUBLE_EQ(hits[0].committed, 6);
    // at(0) throws if the search finds nothing, so the test fails cleanly instead of reading past
    // the end of an empty vector.
    EXPECT_DOUBLE_EQ(search_items(c(), "by barcode", "", 0).at(0).committed, 0);

    // The numbers 100 to 129 have the same width, so text order equals number order and the first
    // hit is predictable. Thirty matches exceed the search's limit of 25.
    for (int i = 0; i < 30; ++i)
        item("M-" + std::to_string(100 + i), "Many " + std::to_string(100 + i));
    hits = search_items(c(), "many", "", 0);
    ASSERT_EQ(hits.size(), 25u);
    EXPECT_EQ(hits.front().name, "Many 100");
}

// ---- recipes
// ----------------------------------------------------------------------------------------

TEST_F(Shop, RecipeRowsAreStoredInTheStockUnit) {
    const int64_t latte = item("L-1", "Latte");
    const int64_t beans = item("B-1", "Beans", "kg");
    const int64_t syrup = item("S-1", "Syrup", "bottle");
    const int64_t milk = item("M-1", "Milk", "l");
    const int64_t cup = item("C-1", "Cup", "pcs");
    // Rows are ingredient id, quantity and unit, as raw form text. The blank first row is skipped
    // but keeps its place, so the stored order starts at 1. 18 g of beans kept in kg becomes
    // 0.018, and 250 ml of milk becomes 0.25 l. Syrup is stocked by the bottle, which does not
    // convert, so the "g" is replaced by "bottle" and the 18 stays. An empty unit means the stock
    // unit.
    tx([&] {
        save_recipe_in_tx(c(), 3, latte,
                          {{"", "", ""},
                           {std::to_string(beans), "18", "g"},
                           {std::to_string(syrup), "18", "g"},
                           {std::to_string(milk), "250", " ML "},
                           {" " + std::to_string(cup), "1", ""}});
    });
    // The inner query sorts the rows so that group_concat sees them in recipe order. Both forms
    // are stored: the converted quantity for the stock, and the entered quantity and unit for
    // showing the form again.
    EXPECT_EQ(
        text("SELECT group_concat(ingredient_item_id || ':' || qty || ':' || qty_entered || ':' || "
             "uom_entered || ':' || sort_order, ' ') FROM (SELECT * FROM recipe_line ORDER BY "
             "sort_order)"),
        std::to_string(beans) + ":0.018:18.0:g:1 " + std::to_string(syrup) +
            ":18.0:18.0:bottle:2 " + std::to_string(milk) + ":0.25:250.0:ml:3 " +
            std::to_string(cup) + ":1.0:1.0:pcs:4");
    EXPECT_EQ(
        text("SELECT action || ' ' || row_id || ' ' || user_id FROM audit WHERE table_name='item'"),
        "recipe_save " + std::to_string(latte) + " 3");
    // This compares the stored numbers rather than their printed text. The conversion must give
    // exactly the double nearest to 0.018, with no rounding residue.
    EXPECT_EQ(count("SELECT COUNT(*) FROM recipe_line WHERE qty = 0.018 OR qty = 0.25"), 2);

    // The editor offers the family's units, or locks a unit that does not convert.
    const json ed = item_editor(c(), latte);
    ASSERT_EQ(ed["recipe"].size(), 4u);
    EXPECT_EQ(ed["recipe"][0]["uom_choices"], json({"g", "kg"}));
    EXPECT_EQ(ed["recipe"][0]["uom_convertible"], true);
    // The form shows the quantity as it was typed, 18 g, and not the stored 0.018 kg.
    EXPECT_EQ(ed["recipe"][0]["qty_text"], "18");
    EXPECT_EQ(ed["recipe"][0]["ingredient_name"], "Beans");
    EXPECT_EQ(ed["recipe"][0]["ingredient_uom"], "kg");
    EXPECT_EQ(ed["recipe"][1]["uom_choices"], json::array());
    EXPECT_EQ(ed["recipe"][1]["uom_convertible"], false);
    EXPECT_EQ(ed["recipe"][2]["uom_choices"], json({"ml", "l"}));
}

TEST_F(Shop, AnInvalidRecipeRowLeavesTheStoredRecipeAsItWas) {
    const int64_t latte = item("L-1", "Latte");
    const int64_t beans = item("B-1", "Beans", "kg");
    const int64_t milk = item("M-1", "Milk", "l");
    const int64_t cup = item("C-1", "Cup");
    const std::string b = std::to_string(beans), m = std::to_string(milk), cu = std::to_string(cup);
    tx([&] { save_recipe_in_tx(c(), 1, latte, {{b, "18", "g"}, {m, "0.2", "l"}}); });
    // A snapshot of ids, ingredients and quantities. The tries below send 20 g and 0.3 l in the
    // first two rows, so a save that stopped halfway would be visible in it.
    const std::string before =
        text("SELECT group_concat(id || ':' || ingredient_item_id || ':' || qty) FROM recipe_line");
    const int64_t audits = count("SELECT COUNT(*) FROM audit");

    using Args = std::map<std::string, std::string>;
    // The third row is the bad one, and the cases also pin the order of the checks. Beans are
    // already in the first row, yet a bad unit or an excessive quantity is reported before the
    // duplicate. The limit of one million applies to the converted quantity, so 1,000,000,001 g is
    // too much for an item kept in kg. "1e306" with an unknown unit is refused for the unit.
    struct Case {
        RecipeRowInput third;
        const char* key;
        Args args;
    } cases[] = {
        {{"abc", "1", ""}, "recipe.err_ingredient_missing", {}},
        {{"999", "1", ""}, "recipe.err_ingredient_missing", {}},
        {{"1.5", "1", ""}, "recipe.err_ingredient_missing", {}},
        {{std::to_string(latte), "1", ""}, "recipe.err_self", {}},
        {{cu, "", ""}, "recipe.err_qty_invalid", {}},
        {{cu, "two", ""}, "recipe.err_qty_invalid", {}},
        {{cu, "nan", ""}, "recipe.err_qty_invalid", {}},
        {{cu, "inf", ""}, "recipe.err_qty_invalid", {}},
        {{cu, "1e400", ""}, "recipe.err_qty_invalid", {}},
        {{cu, "0", ""}, "recipe.err_qty", {}},
        {{cu, "-1", ""}, "recipe.err_qty", {}},
        {{cu, "1000001", ""}, "recipe.err_qty", {}},
        {{b, "1e306", "ton"}, "recipe.err_unknown_unit", Args{{"unit", "ton"}}},
        {{b, "5", "cup"}, "recipe.err_unknown_unit", Args{{"unit", "cup"}}},
        {{b, "5", "ml"}, "recipe.err_cross_category", Args{{"unit", "ml"}, {"stock_unit", "kg"}}},
        {{m, "1", "l"}, "recipe.err_duplicate", {}},
        {{b, "1000000001", "g"}, "recipe.err_qty", {}},  // 1,000,000.001 kg
    };
    for (const auto& k : cases) {
        // The refusal is caught here directly rather than through the fixture's helper, because
        // the message key and its arguments are what matters. The page later turns them into a
        // text.
        try {
            tx([&] {
                save_recipe_in_tx(c(), 1, latte, {{b, "20", "g"}, {m, "0.3", "l"}, k.third});
            });
            ADD_FAILURE() << k.third.ingredient_id << " " << k.third.qty << " accepted";
        } catch (const RecipeError& e) {
            EXPECT_EQ(e.key(), k.key)
                << k.third.ingredient_id << " " << k.third.qty << " " << k.third.uom;
            EXPECT_EQ(e.args(), k.args) << k.key;
        }
        EXPECT_EQ(text("SELECT group_concat(id || ':' || ingredient_item_id || ':' || qty) FROM "
                       "recipe_line"),
                  before);
        // A refused recipe leaves no audit row either.
        EXPECT_EQ(count("SELECT COUNT(*) FROM audit"), audits);
    }
    // 1,000,000 kg exactly is still a quantity; an empty submission clears the recipe.
    tx([&] { save_recipe_in_tx(c(), 1, latte, {{b, "1000000", ""}}); });
    // With no unit given, the item's own unit is recorded, so the entered unit reads kg.
    EXPECT_EQ(text("SELECT qty || ' ' || uom_entered FROM recipe_line"), "1000000.0 kg");
    tx([&] { save_recipe_in_tx(c(), 1, latte, {}); });
    EXPECT_EQ(count("SELECT COUNT(*) FROM recipe_line"), 0);
    // The item is looked up even when there are no rows to store, so an unknown id is refused
    // instead of passing as an empty recipe.
    EXPECT_THROW(tx([&] { save_recipe_in_tx(c(), 1, 999, {}); }), HttpError);
}

// ---- the editor's data
// -----------------------------------------------------------------------------------

TEST_F(Shop, EditorShowsHistoryFiguresAndRecipeCost) {
    const int64_t beans = item("B-1", "Beans", "kg");
    c().run("UPDATE item SET menu_image_key = 'latte' WHERE id = ?", beans);
    c().run("INSERT INTO party(code, type, name) VALUES('S-1', 'S', 'Roaster')");
    const int64_t roaster = c().last_insert_id();
    const int64_t walk_in = *c().scalar_i64("SELECT id FROM party WHERE code='WALK-IN'");
    // Adds a purchase with one line. It is in TMT, so the currency cost and the TMT cost are the
    // same number; the USD cost is simply a twentieth of it.
    auto purchase = [&](const char* no, const char* day, const char* status, double qty,
                        double cost) {
        c().run(
            "INSERT INTO purchase(doc_no, doc_date, supplier_id, currency, status) VALUES(?, ?, ?, "
            "'TMT', ?)",
            no, day, roaster, status);
        c().run(
            "INSERT INTO purchase_line(purchase_id, item_id, warehouse_id, qty, unit_cost_ccy, "
            "unit_cost_tmt, "
            "unit_cost_usd, line_total_tmt) VALUES(last_insert_rowid(), ?, ?, ?, ?, ?, ?, ?)",
            beans, main_wh, qty, cost, cost, cost / 20, qty * cost);
    };
    purchase("P-1", "2026-01-05", "posted", 10, 100);
    // The reversed purchase has the newest date and the highest cost, so it would stand out in any
    // figure that wrongly included it.
    purchase("P-2", "2026-01-09", "reversed", 4, 300);
    purchase("P-3", "2026-01-07", "posted", 2, 120);
    lot(beans, main_wh, 6, 100, "2026-01-05");
    lot(beans, main_wh, 2, 120, "2026-01-07");
    // The owed unit must stay out of the editor's list of lots and out of its stock on hand.
    lot(beans, shop_wh, -1, 120, "2026-01-08", true);
    auto sale = [&](const char* no, const char* status, double qty, double total, double cogs) {
        c().run(
            "INSERT INTO sale(doc_no, doc_date, customer_id, status) VALUES(?, '2026-01-08', ?, ?)",
            no, walk_in, status);
        c().run(
            "INSERT INTO sale_line(sale_id, item_id, warehouse_id, qty, line_total_tmt, "
            "line_cogs_tmt) "
            "VALUES(last_insert_rowid(), ?, ?, ?, ?, ?)",
            beans, main_wh, qty, total, cogs);
    };
    sale("S-1", "posted", 4, 600, 400);
    sale("S-2", "reversed", 1, 150, 100);

    const json ed = item_editor(c(), beans);
    EXPECT_EQ(ed["item"]["code"], "B-1");
    EXPECT_EQ(ed["lots"].size(), 2u);  // not the placeholder
    EXPECT_EQ(ed["lots"][0]["warehouse_name"], "Main warehouse");
    // These lots were inserted without a link to a purchase, so no supplier can be named and the
    // field is null.
    EXPECT_EQ(ed["lots"][0]["supplier_name"], nullptr);
    ASSERT_EQ(ed["purchases"].size(), 3u);
    EXPECT_EQ(ed["purchases"][0]["doc_no"], "P-2");  // newest first, whatever the status
    EXPECT_EQ(ed["purchases"][0]["supplier_name"], "Roaster");
    // The reversed sale is left out of the sales list, while the list of purchases does show a
    // reversed one.
    ASSERT_EQ(ed["sales"].size(), 1u);
    EXPECT_EQ(ed["sales"][0]["customer_code"], "WALK-IN");
    const json& s = ed["stats"];
    // Only posted purchases count: 10 + 2 = 12 units, worth 10 × 100 + 2 × 120 = 1240. The
    // reversed one would have added 4 units and 1200.
    EXPECT_EQ(s["total_received"], 12.0);
    EXPECT_EQ(s["total_purchase_value_tmt"], 1240.0);
    EXPECT_EQ(s["total_sold"], 4.0);
    EXPECT_EQ(s["total_sale_value_tmt"], 600.0);
    EXPECT_EQ(s["total_cogs_tmt"], 400.0);
    // The sale total less the cost of the goods sold, 600 - 400, again without the reversed sale.
    EXPECT_EQ(s["gross_profit_tmt"], 200.0);
    const json& cs = ed["cost_stats"];
    // The last cost comes from the latest posted purchase. P-2 is dated later but reversed, so P-3
    // with 120 is the answer.
    EXPECT_EQ(cs["last_purchase_doc"], "P-3");
    EXPECT_EQ(cs["last_cost_tmt"], 120.0);
    EXPECT_EQ(cs["last_supplier"], "Roaster");
    // 6 + 2 = 8 units, worth 600 + 240 = 840, which gives an average of 105. The unit owed in SHOP
    // reduces neither figure.
    EXPECT_EQ(cs["on_hand_qty"], 8.0);
    EXPECT_EQ(cs["on_hand_value_tmt"], 840.0);
    EXPECT_EQ(cs["avg_cost_on_hand_tmt"], 105.0);
    EXPECT_EQ(ed["menu_image_presets"].size(), 41u);  // the packaged library
    // The item's key names a picture of the packaged library, so it is not a custom image and its
    // address is built from the key.
    EXPECT_EQ(ed["menu_image_custom"], false);
    EXPECT_EQ(ed["menu_image_src"], "/static/img/menu/latte.webp");
    EXPECT_THROW(item_editor(c(), 999), HttpError);

    // One unit of a latte costs 0.018 kg at the newest real lot's cost; a never-received
    // ingredient costs nothing.
    const int64_t latte = item("L-1", "Latte");
    const int64_t straw = item("W-1", "Straw");
    c().run(
        "INSERT INTO recipe_line(item_id, ingredient_item_id, qty) VALUES(?, ?, 0.018), (?, ?, 1)",
        latte, beans, latte, straw);
    // The newest lot cost 120, so 0.018 × 120 = 2.16. The straw has no lot and adds 0 instead of
    // making the cost unknown.
    EXPECT_DOUBLE_EQ(recipe_unit_cost(c(), latte), 0.018 * 120);
    EXPECT_EQ(item_editor(c(), latte)["recipe_cost_fmt"], "2.16");
    const json fresh = item_editor(c(), straw);
    // An item that was never received has no last cost and no average. Both are null, which keeps
    // "unknown" apart from a true cost of zero.
    EXPECT_EQ(fresh["cost_stats"]["last_cost_tmt"], nullptr);
    EXPECT_EQ(fresh["cost_stats"]["avg_cost_on_hand_tmt"], nullptr);
    EXPECT_EQ(fresh["menu_image_src"], nullptr);
}

TEST_F(Shop, EditorOffersIngredientsAndModifierGroups) {
    const int64_t latte = item("L-1", "Latte");
    // Inactive, but used in the latte's recipe below. It must stay among the choices, or the form
    // could not show the stored row.
    const int64_t old = item("O-1", "Old syrup", "bottle", 0);
    item("D-1", "Delivery", "pcs", 1, 1);
    item("X-1", "Discontinued", "pcs", 0);
    item("A-1", "Almonds", "g");
    c().run("INSERT INTO recipe_line(item_id, ingredient_item_id, qty) VALUES(?, ?, 1)", latte,
            old);
    // Size and Extras share a sort order, so the name has to decide between them. Retired would
    // come first if inactive groups were offered.
    c().run(
        "INSERT INTO modifier_group(name, sort_order, active) VALUES('Size', 2, 1), ('Milk', 1, "
        "1), "
        "('Retired', 0, 0), ('Extras', 2, 1)");
    const int64_t extras = *c().scalar_i64("SELECT id FROM modifier_group WHERE name='Extras'");
    c().run("INSERT INTO item_modifier_group(item_id, group_id) VALUES(?, ?)", latte, extras);

    const json ed = item_editor(c(), latte);
    std::vector<std::string> names;
    for (const auto& o : ed["ingredient_options"])
        names.push_back(o["name"]);
    // Left out are the latte itself, the service and the inactive item that no row of this recipe
    // uses.
    EXPECT_EQ(names, (std::vector<std::string>{"Almonds", "Old syrup"}));
    EXPECT_EQ(ed["ingredient_options"][0]["uom_choices"], json({"g", "kg"}));
    EXPECT_EQ(ed["ingredient_options"][1]["active"], false);
    EXPECT_EQ(ed["ingredient_options"][1]["uom_convertible"], false);
    names.clear();
    for (const auto& g : ed["all_modifier_groups"])
        names.push_back(g["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"Milk", "Extras", "Size"}));
    EXPECT_EQ(ed["attached_group_ids"], json({extras}));

    // A new item uses the same data layout with a null item and no picture, while the units still
    // have to be there for the form.
    const json blank = new_item_editor(c());
    EXPECT_EQ(blank["item"], nullptr);
    EXPECT_EQ(blank["menu_image_src"], nullptr);
    EXPECT_EQ(blank["uoms"].size(), 25u);
    EXPECT_EQ(blank["uoms"][0]["code"], "pcs");
}

// ---- units of measure
// ------------------------------------------------------------------------------------

TEST_F(Shop, UnitsAreInsertedOrOverwritten) {
    // The values are code, name, category, sort order and the active flag. The code is trimmed and
    // an empty category is stored as NULL.
    tx([&] { save_uom_in_tx(c(), 1, {" cup ", "Cup", std::string(""), 5, true}); });
    EXPECT_EQ(text("SELECT code || '|' || name || '|' || COALESCE(category, 'null') || '|' || "
                   "sort_order || '|' || "
                   "active FROM uom WHERE code='cup'"),
              "cup|Cup|null|5|1");
    // The code is the key: saving "cup" again replaces every other field instead of adding a
    // second unit or being refused as a duplicate.
    tx([&] { save_uom_in_tx(c(), 1, {"cup", "Coffee cup", std::string("pack"), 6, false}); });
    EXPECT_EQ(text("SELECT name || '|' || category || '|' || sort_order || '|' || active FROM uom "
                   "WHERE code='cup'"),
              "Coffee cup|pack|6|0");
    EXPECT_EQ(refusal([&] {
                  save_uom_in_tx(c(), 1, {"  ", "x", std::nullopt, 0, true});
              }),
              "400 Code required");
    EXPECT_EQ(refusal([&] {
                  save_uom_in_tx(c(), 1, {"x", " ", std::nullopt, 0, true});
              }),
              "400 Name required");
    // The notes hold the unit's code. The two refused saves add no row.
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit WHERE action='uom_save' AND table_name='uom' AND "
                    "notes='cup'"),
              2);

    const auto all = list_uoms(c(), true);
    const auto active = list_uoms(c(), false);
    // The 25 provisioned units plus the new one. The cup was switched off by the second save, so
    // only the full list contains it.
    EXPECT_EQ(all.size(), 26u);
    EXPECT_EQ(active.size(), 25u);
    EXPECT_EQ(all[0].code, "cup");  // sort order 6 comes before the standard set's 10
    EXPECT_EQ(all[1].code, "pcs");
}

// ---- through the server
// ----------------------------------------------------------------------------------

namespace {

using test::detail;
using test::form;
using test::has;

struct Pages : test::SiteTest {
    // Each entry is a login, a role and the sections the user is limited to. An empty section list
    // sets no limit, so mara reaches everything a manager may do, while till and cash have the
    // same role with one section each.
    std::vector<test::SiteUser> users() const override {
        return {{"mara", "manager", ""},
                {"kasa", "cashier", ""},
                {"till", "manager", "sales"},
                {"cash", "manager", "money"}};
    }
    // A new signed-in browser speaking English.
    std::unique_ptr<test::Browser> as(const std::string& user) { return site->sign_in(user); }
    // Asks for HTML the way a browser does, for the tests that look at the rendered page.
    httplib::Result page(test::Browser& b, const std::string& path) {
        return b.get(path, {{"Accept", "text/html"}});
    }
    // Opens the shop for this one query and lets go of it on return, so the test holds no
    // connection while the server handles its next request.
    int64_t count(const std::string& sql) {
        auto c = shop();
        return test::count(c, sql);
    }
    std::string text(const std::string& sql) {
        auto c = shop();
        return test::text(c, sql);
    }
    // Reads the new item's id from the redirect after a save. The 7 is the length of "/items/",
    // and stoll throws if no number follows it.
    int64_t saved_id(const httplib::Result& r) {
        const std::string loc = r->get_header_value("Location");
        EXPECT_TRUE(loc.starts_with("/items/")) << loc;
        return std::stoll(loc.substr(7));
    }
};

}  // namespace

TEST_F(Pages, RolesAndSectionsGateEveryRoute) {
    auto mara = as("mara"), kasa = as("kasa"), till = as("till"), cash = as("cash");
    test::Browser anon(port());
    int64_t id = 0;
    {
        // The inner block ends the use of this connection before the first request is sent.
        auto c = shop();
        c.run("INSERT INTO item(code, name, uom) VALUES('T-1', 'Tea', 'pcs')");
        id = c.last_insert_id();
    }
    const std::string item = "/items/" + std::to_string(id);
    // The cases cover three barriers: no login (a redirect), the wrong role, and the right role
    // without the section. The item search is open to more users than the item pages, since the
    // cashier and the sales manager may use it, but the manager limited to money may not. The last
    // two rows separate an unknown id (404) from one that is not a number (422).
    struct Case {
        test::Browser* who;
        const char* method;
        std::string path;
        int status;
    } cases[] = {
        {&anon, "GET", "/items", 303},
        {kasa.get(), "GET", "/items", 200},
        {kasa.get(), "GET", "/items/new", 403},
        {kasa.get(), "GET", item, 403},
        {kasa.get(), "POST", "/items/save", 403},
        {kasa.get(), "POST", "/items/reset-prices", 403},
        {kasa.get(), "POST", item + "/recipe", 403},
        {kasa.get(), "POST", item + "/delete", 403},
        {kasa.get(), "POST", item + "/deactivate", 403},
        {kasa.get(), "GET", "/uoms", 403},
        {kasa.get(), "POST", "/uoms/save", 403},
        {kasa.get(), "POST", "/api/items/create", 403},
        {kasa.get(), "GET", "/api/items/search?q=tea", 200},
        {till.get(), "GET", "/items", 403},  // a manager without the warehouse section
        {till.get(), "GET", "/uoms", 403},
        {till.get(), "GET", "/api/items/search?q=tea", 200},
        {till.get(), "POST", "/api/items/create", 403},
        {cash.get(), "GET", "/api/items/search?q=tea", 403},
        {mara.get(), "GET", "/items", 200},
        {mara.get(), "GET", "/items/new", 200},
        {mara.get(), "GET", item, 200},
        {mara.get(), "GET", "/uoms", 200},
        {mara.get(), "GET", "/items/999", 404},
        {mara.get(), "GET", "/items/abc", 422},
    };
    for (const auto& k : cases) {
        // The posted body has both a name and a code, enough for a valid unit or item. A 403
        // therefore comes from the access check and not from a missing field.
        auto r = std::string(k.method) == "GET" ? k.who->get(k.path)
                                                : k.who->post_form(k.path, "name=x&code=x");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, k.status) << k.method << " " << k.path;
    }
    EXPECT_EQ(detail(cash->get("/api/items/search?q=tea")),
              "Your access level doesn't include this section");
    // Confirms that the refused requests had no effect: no item was created or deleted, no unit
    // was added and the tea is still active.
    EXPECT_EQ(count("SELECT COUNT(*) FROM item"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM uom WHERE code='x'"), 0);
    EXPECT_EQ(text("SELECT active FROM item"), "1");
}

// The company's replenishment defaults go through the same role and section checks as every
// other route, with their texts, and nothing is stored for a refused request.
TEST_F(Pages, ReplenishDefaultsTakeTheRoleAndSectionChecks) {
    auto mara = as("mara"), kasa = as("kasa"), till = as("till");
    // Both values lie outside the accepted range on purpose, one below and one above.
    const std::string body = form({{"velocity_days", "0"}, {"cover_days", "999"}});
    // The cashier fails on the role and the limited manager on the section, and each gets a
    // different text.
    EXPECT_TRUE(test::answers(kasa->post_form("/settings/replenish", body), 403,
                              "Forbidden — your role can't do this"));
    EXPECT_TRUE(test::answers(till->post_form("/settings/replenish", body), 403,
                              "Forbidden — you don't have access to this section"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM app_setting WHERE key LIKE 'replenish%'"), 0);
    EXPECT_EQ(mara->post_form("/settings/replenish", body)->status, 303);
    // Values out of range are pulled to the nearest limit instead of being refused: 0 days becomes
    // 1, and 999 becomes 365.
    EXPECT_EQ(text("SELECT value FROM app_setting WHERE key='replenish_velocity_days'"), "1");
    EXPECT_EQ(text("SELECT value FROM app_setting WHERE key='replenish_cover_days'"), "365");
}

TEST_F(Pages, SaveCreatesEditsAndRefusesBadInput) {
    auto mara = as("mara");
    // An empty id means a new item, and the posted code is ignored in favour of a generated one.
    // The blank barcode then takes that generated code.
    auto r = mara->post_form("/items/save", form({{"id", ""},
                                                  {"code", "MINE-1"},
                                                  {"name", "Green tea"},
                                                  {"barcode", " "},
                                                  {"uom", "kg"},
                                                  {"retail_tmt", "12.5"},
                                                  {"is_service", "on"},
                                                  {"cover_days", "7"}}));
    ASSERT_EQ(r->status, 303);
    const int64_t id = saved_id(r);
    EXPECT_EQ(text("SELECT code || '|' || barcode || '|' || uom || '|' || retail_tmt || '|' || "
                   "is_service || '|' || "
                   "cover_days FROM item"),
              "OVK-00001|OVK-00001|kg|12.5|1|7");
    auto shown = page(*mara, "/items/" + std::to_string(id));
    EXPECT_EQ(shown->status, 200);
    // The confirmation is shown on the page loaded after the redirect, so it has to survive from
    // one request to the next.
    EXPECT_TRUE(has(shown, "Item saved"));
    EXPECT_TRUE(has(shown, "value=\"12.5\""));
    EXPECT_TRUE(has(shown, "value=\"OVK-00001\""));

    // Edit: the code in the form changes nothing; the checkbox left out clears the flag.
    r = mara->post_form("/items/save", form({{"id", std::to_string(id)},
                                             {"code", "HACK"},
                                             {"name", "Green tea"},
                                             {"uom", "kg"},
                                             {"retail_tmt", "1234567.89"}}));
    EXPECT_EQ(r->get_header_value("Location"), "/items/" + std::to_string(id));
    EXPECT_EQ(
        text("SELECT code || '|' || barcode || '|' || retail_tmt || '|' || is_service FROM item"),
        "OVK-00001|OVK-00001|1234567.89|0");
    // The price field shows all the digits, without grouping or rounding. Otherwise saving the
    // form again unchanged would alter the price or be refused.
    EXPECT_TRUE(has(page(*mara, "/items/" + std::to_string(id)), "value=\"1234567.89\""));

    // Takes the barcode 4600 for the duplicate case below. It is also the second item and the
    // third audit row in the final counts.
    mara->post_form("/items/save", form({{"name", "Black tea"}, {"barcode", "4600"}}));
    // Refusals by the item rules answer 400 or 404 with a text. A field that is missing or cannot
    // be read as its type is stopped earlier with 422, where only the status is checked. 1e308 is
    // a valid double and therefore "too large", while 1e999 is none and counts as "not a number".
    struct Case {
        std::string body;
        int status;
        const char* detail;  // nullptr: the framework's validation answer
    } cases[] = {
        {form({{"name", "X"}, {"retail_tmt", "-5"}}), 400, "retail_tmt cannot be negative"},
        {form({{"name", "X"}, {"wholesale_tmt", "-0.5"}}), 400, "wholesale_tmt cannot be negative"},
        {form({{"name", "X"}, {"retail_tmt", "NaN"}}), 400, "retail_tmt must be a number"},
        {form({{"name", "X"}, {"retail_tmt", "Infinity"}}), 400, "retail_tmt must be a number"},
        {form({{"name", "X"}, {"retail_tmt", "ten"}}), 400, "retail_tmt must be a number"},
        {form({{"name", "X"}, {"retail_tmt", "1e308"}}), 400, "retail_tmt is too large"},
        {form({{"name", "X"}, {"retail_tmt", "1e999"}}), 400, "retail_tmt must be a number"},
        {form({{"name", "X"}, {"barcode", "4600"}}), 400,
         "Barcode '4600' is already used by another item. Pick a unique barcode, or clear the "
         "field to leave it "
         "empty."},
        {form({{"name", "X"}, {"uom", "cup"}}), 400,
         "Unknown unit of measure 'cup'. Add it on the units page first."},
        {form({{"name", " "}}), 400, "name required"},
        {form({{"id", "999"}, {"name", "X"}}), 404, "Item not found"},
        {form({{"id", "abc"}, {"name", "X"}}), 422, nullptr},
        {form({{"retail_tmt", "1"}}), 422, nullptr},
    };
    for (const auto& k : cases) {
        auto res = mara->post_form("/items/save", k.body);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, k.status) << k.body;
        if (k.detail) {
            EXPECT_EQ(detail(res), k.detail) << k.body;
        }
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM item"), 2);
    // One insert and one update for the green tea and one insert for the black tea; the refused
    // forms left nothing.
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit WHERE table_name='item'"), 3);
}

TEST_F(Pages, RecipeFormFlashesTheFirstBadRowAndKeepsTheOldRecipe) {
    auto mara = as("mara");
    int64_t latte = 0, beans = 0, syrup = 0;
    {
        auto c = shop();
        c.run(
            "INSERT INTO item(code, name, uom) VALUES('L-1', 'Latte', 'pcs'), ('B-1', 'Beans', "
            "'kg'), "
            "('S-1', 'Syrup', 'bottle')");
        latte = *c.scalar_i64("SELECT id FROM item WHERE code='L-1'");
        beans = *c.scalar_i64("SELECT id FROM item WHERE code='B-1'");
        syrup = *c.scalar_i64("SELECT id FROM item WHERE code='S-1'");
    }
    const std::string path = "/items/" + std::to_string(latte) + "/recipe";
    const std::string b = std::to_string(beans), s = std::to_string(syrup);
    // A blank row between the two keeps its position; a missing unit means the stock unit.
    auto r = mara->post_form(path, "ingredient_item_id=" + b + "&qty_entered=18&uom_entered=g" +
                                       "&ingredient_item_id=&qty_entered=&uom_entered=" +
                                       "&ingredient_item_id=" + s + "&qty_entered=2");
    EXPECT_EQ(r->status, 303);
    EXPECT_EQ(r->get_header_value("Location"), "/items/" + std::to_string(latte));
    // The columns are stock quantity, entered quantity, unit and position. The positions are 0 and
    // 2 because the blank row used up 1.
    const std::string stored = "0.018 18.0 g 0," + std::string("2.0 2.0 bottle 2");
    auto rows = [&] {
        return text(
            "SELECT group_concat(qty || ' ' || qty_entered || ' ' || uom_entered || ' ' || "
            "sort_order) "
            "FROM (SELECT * FROM recipe_line ORDER BY sort_order)");
    };
    EXPECT_EQ(rows(), stored);
    auto editor = page(*mara, "/items/" + std::to_string(latte));
    EXPECT_FALSE(has(editor, "flash-danger"));
    EXPECT_TRUE(has(editor, "data-role=\"recipe-row\" data-ingredient-id=\"" + b + "\""));
    EXPECT_TRUE(has(editor, "<option value=\"g\" selected>g</option>"));
    // Next to the entered 18 g the editor also shows the converted amount in the stock unit.
    EXPECT_TRUE(has(editor, "<td class=\"num\">0.018 kg</td>"));

    struct Case {
        std::string third;
        const char* message;
    } cases[] = {
        {"ingredient_item_id=" + std::to_string(latte) + "&qty_entered=1&uom_entered=",
         "An item cannot be its own ingredient"},
        {"ingredient_item_id=999&qty_entered=1&uom_entered=",
         "Selected ingredient no longer exists."},
        {"ingredient_item_id=" + s + "&qty_entered=abc&uom_entered=", "Enter a valid quantity."},
        {"ingredient_item_id=" + s + "&qty_entered=0&uom_entered=",
         "Quantity must be greater than zero"},
        {"ingredient_item_id=" + b + "&qty_entered=5&uom_entered=cup",
         "Unit cup is not supported for recipe conversion."},
        {"ingredient_item_id=" + b + "&qty_entered=5&uom_entered=ml",
         "Cannot convert ml to kg — different kinds of unit."},
        {"ingredient_item_id=" + s + "&qty_entered=3&uom_entered=",
         "This ingredient is already in the recipe."},
    };
    for (const auto& k : cases) {
        // The first two rows are valid but carry new quantities, 20 g and 1 bottle. If they were
        // stored before the third row failed, rows() would no longer match.
        r = mara->post_form(path, "ingredient_item_id=" + b +
                                      "&qty_entered=20&uom_entered=g&ingredient_item_id=" + s +
                                      "&qty_entered=1&uom_entered=&" + k.third);
        // A bad row answers with the same redirect as a good save, so the status alone does not
        // tell them apart. The message appears on the page loaded next.
        EXPECT_EQ(r->status, 303);
        EXPECT_EQ(rows(), stored) << k.message;
        auto shown = page(*mara, "/items/" + std::to_string(latte));
        EXPECT_TRUE(has(shown, std::string("flash-danger\">") + k.message)) << k.message;
    }
    // Only the first, valid submission was recorded.
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit WHERE action='recipe_save'"), 1);
    EXPECT_EQ(mara->post_form("/items/999/recipe", "")->status, 404);
}

TEST_F(Pages, TheListPagesOnTheServerAndItsLinksKeepTheSearch) {
    auto mara = as("mara");
    {
        auto c = shop();
        // All 130 inserts share one transaction, which spares a commit per row. Nothing is kept
        // unless commit() is reached.
        storage::WriteTx tx(c);
        for (int i = 1; i <= 130; ++i) {
            char code[16], name[32];
            std::snprintf(code, sizeof code, "T-%03d", i);
            // Odd numbers are teas and even numbers are cakes, 65 of each, so a search for tea
            // keeps every second item.
            std::snprintf(name, sizeof name, "%s %03d", i % 2 ? "Tea" : "Cake", i);
            c.run("INSERT INTO item(code, name, uom) VALUES(?, ?, 'pcs')", code, name);
        }
        tx.commit();
    }
    auto rows = [](const httplib::Result& r) {
        size_t n = 0;
        // Counts the rows by their marker attribute. Moving one character on after a hit keeps
        // find from returning the same place again.
        for (size_t at = 0; (at = r->body.find("data-item-id=", at)) != std::string::npos; ++at)
            ++n;
        return n;
    };
    auto first = page(*mara, "/items");
    EXPECT_EQ(rows(first), 50u);
    EXPECT_TRUE(has(first, "1–50 of 130"));
    EXPECT_TRUE(has(first, "href=\"/items?page=2\" rel=\"next\""));

    // 65 teas: page 2 holds the 51st to the 65th, and every link keeps the search and sort.
    auto teas = page(*mara, "/items?q=tea&sort=code&page=2");
    EXPECT_EQ(rows(teas), 15u);
    EXPECT_TRUE(has(teas, "51–65 of 65"));
    EXPECT_TRUE(has(teas, "Tea 101"));
    EXPECT_FALSE(has(teas, "Cake"));
    EXPECT_TRUE(has(teas, "href=\"/items?q=tea&amp;sort=code\" rel=\"prev\""));
    EXPECT_TRUE(has(teas, "<option value=\"code\" selected>"));
    EXPECT_FALSE(has(teas, "rel=\"next\""));

    // Past the end is the last page; a size of its own is kept in the links.
    auto last = page(*mara, "/items?page=40&per=25");
    EXPECT_EQ(rows(last), 5u);
    EXPECT_TRUE(has(last, "126–130 of 130"));
    EXPECT_TRUE(has(last, "href=\"/items?per=25&amp;page=5\""));
}

TEST_F(Pages, ListDeleteDeactivateAndResetThroughTheServer) {
    auto mara = as("mara");
    int64_t cups = 0, straw = 0;
    {
        auto c = shop();
        c.run(
            "INSERT INTO item(code, name, uom, retail_tmt) VALUES('C-1', 'Cups 50%', 'pcs', 3), "
            "('W-1', 'Straw', 'pcs', 1), ('Z-1', 'Zinc', 'pcs', 9)");
        cups = *c.scalar_i64("SELECT id FROM item WHERE code='C-1'");
        straw = *c.scalar_i64("SELECT id FROM item WHERE code='W-1'");
        // Zinc is switched off but keeps its price of 9, to check later that the price reset
        // reaches it.
        c.run("UPDATE item SET active = 0 WHERE code='Z-1'");
        const int64_t a = *c.scalar_i64("SELECT id FROM warehouse WHERE code='MAIN'");
        const int64_t b = *c.scalar_i64("SELECT id FROM warehouse WHERE code='SHOP'");
        c.run(
            "INSERT INTO lot(warehouse_id, item_id, qty_received, qty_remaining, unit_cost_tmt, "
            "unit_cost_usd, "
            "received_at, is_backorder) VALUES(?, ?, 5, 5, 12345.67, 1, '2026-01-01', 0), "
            "(?, ?, 0, -2, 2, 0.1, '2026-01-02', 1)",
            a, cups, b, cups);
    }
    // The % has to be encoded, since it starts an escape sequence in a URL. On the server it must
    // then count as plain text and not as a wildcard.
    auto list = page(*mara, "/items?q=" + util::url_encode("50%"));
    EXPECT_EQ(list->status, 200);
    EXPECT_TRUE(has(list, "Cups 50%"));
    EXPECT_FALSE(has(list, "Straw"));
    // The list shows the 5 on the shelf and gives the shortage of 2 only in the breakdown by
    // warehouse.
    EXPECT_TRUE(has(list, "<td class=\"num\" data-role=\"qty\">5</td>"));
    EXPECT_TRUE(has(list, "MAIN: 5"));
    EXPECT_TRUE(has(list, "SHOP: -2"));
    EXPECT_TRUE(has(list, "12,345.67"));
    // A flag printed raw into a table cell would show up as the word "false".
    EXPECT_FALSE(has(list, ">false<"));
    EXPECT_TRUE(has(page(*mara, "/items?q=zzz"), "No items match your search."));

    auto found = json::parse(mara->get("/api/items/search?q=" + util::url_encode("50%"))->body);
    ASSERT_EQ(found.size(), 1u);
    // The search nets the shortage against the stock, 5 - 2 = 3, where the page above shows 5 for
    // the same item.
    EXPECT_EQ(found[0]["qty"], 3.0);
    EXPECT_EQ(found[0]["committed"], 0.0);
    EXPECT_EQ(found[0]["is_service"], 0);
    EXPECT_EQ(found[0]["retail_tmt"], 3.0);
    EXPECT_EQ(json::parse(mara->get("/api/items/search")->body), json::array());
    EXPECT_EQ(mara->get("/api/items/search?q=c&wh=main")->status, 422);
    // The straw has no barcode; it is found because the barcode lookup also accepts a code.
    EXPECT_EQ(json::parse(mara->get("/api/items/search?barcode=W-1")->body)[0]["name"], "Straw");

    auto refused = mara->post_form("/items/" + std::to_string(cups) + "/delete", "");
    EXPECT_EQ(refused->status, 400);
    EXPECT_EQ(detail(refused),
              "Can't delete — references exist: 2 lot(s). Deactivate the item instead (it stays in "
              "history but "
              "won't appear in POS).");
    auto off = mara->post_form("/items/" + std::to_string(cups) + "/deactivate", "");
    EXPECT_EQ(off->get_header_value("Location"), "/items/" + std::to_string(cups));
    EXPECT_TRUE(has(page(*mara, "/items/" + std::to_string(cups)), "Deactivated"));
    EXPECT_EQ(mara->post_form("/items/999/deactivate", "")->status, 404);
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit WHERE action='deactivate'"), 1);

    auto gone = mara->post_form("/items/" + std::to_string(straw) + "/delete", "");
    // A deleted item has no page to return to, so the redirect goes to the list. Deactivating
    // returns to the item's own page.
    EXPECT_EQ(gone->get_header_value("Location"), "/items");
    EXPECT_TRUE(has(page(*mara, "/items"), "Item deleted"));
    EXPECT_EQ(mara->post_form("/items/" + std::to_string(straw) + "/delete", "")->status, 404);

    auto reset = mara->post_form("/items/reset-prices", "");
    EXPECT_EQ(reset->get_header_value("Location"), "/items");
    EXPECT_EQ(count("SELECT COUNT(*) FROM item WHERE retail_tmt <> 0"), 0);
    // The two items are the cups and the zinc, both inactive by now; the straw has been deleted.
    EXPECT_EQ(text("SELECT notes FROM audit WHERE action='bulk_reset_prices'"), "2 items");
}

TEST_F(Pages, QuickAddAndUnits) {
    auto mara = as("mara");
    auto post = [&](const std::string& body) {
        return mara->post("/api/items/create", body, "application/json");
    };
    // The posted code is ignored, the empty barcode falls back to the generated code, and a JSON
    // null is accepted for the brand.
    auto r =
        post(R"({"name": " Oat milk ", "uom": "L", "code": "MINE", "barcode": "", "brand": null})");
    ASSERT_EQ(r->status, 200);
    auto made = json::parse(r->body);
    EXPECT_EQ(made["code"], "OVK-00001");
    EXPECT_EQ(made["name"], "Oat milk");
    EXPECT_EQ(made["uom"], "l");
    EXPECT_EQ(made["id"], count("SELECT id FROM item"));
    // A missing name and a blank one get the same answer, while a name of the wrong type gets its
    // own. "OVK-00001" is taken as a barcode because the first item received its code as barcode.
    // Valid JSON that is not an object gives 400, but text that is not JSON at all gives 422.
    struct Case {
        const char* body;
        int status;
        const char* detail;
    } cases[] = {
        {R"({"uom": "kg"})", 400, "name required"},
        {R"({"name": "  "})", 400, "name required"},
        {R"({"name": 5})", 400, "name must be text"},
        {R"({"name": "Cups", "barcode": "OVK-00001"})", 400,
         "Could not save: UNIQUE constraint failed: item.barcode"},
        {R"(["name"])", 400, "a JSON object is expected"},
        {"{not json", 422, nullptr},
    };
    for (const auto& k : cases) {
        auto res = post(k.body);
        EXPECT_EQ(res->status, k.status) << k.body;
        if (k.detail) {
            EXPECT_EQ(detail(res), k.detail) << k.body;
        }
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM item"), 1);

    auto saved = mara->post_form("/uoms/save",
                                 form({{"code", " cup "}, {"name", "Cup"}, {"sort_order", ""}}));
    EXPECT_EQ(saved->get_header_value("Location"), "/uoms");
    // An empty sort order is stored as 0, a missing category as NULL, and a form without the
    // active field makes the unit active.
    EXPECT_EQ(text("SELECT name || '|' || COALESCE(category, 'null') || '|' || sort_order || '|' "
                   "|| active FROM uom "
                   "WHERE code='cup'"),
              "Cup|null|0|1");
    mara->post_form(
        "/uoms/save",
        form({{"code", "cup"}, {"name", "Cup"}, {"sort_order", "99"}, {"active", "0"}}));
    EXPECT_EQ(text("SELECT sort_order || '|' || active FROM uom WHERE code='cup'"), "99|0");
    auto units = page(*mara, "/uoms");
    EXPECT_TRUE(has(units, "Unit of measure saved"));
    EXPECT_TRUE(has(units, "data-uom=\"cup\""));
    EXPECT_EQ(detail(mara->post_form("/uoms/save", form({{"code", " "}, {"name", "x"}}))),
              "Code required");
    // The sort order must be a whole number. Like the missing code in the next check, this is
    // stopped with 422 before the unit rules run, whereas a code that is present but blank gives
    // 400.
    EXPECT_EQ(
        mara->post_form("/uoms/save", form({{"code", "x"}, {"name", "x"}, {"sort_order", "1.5"}}))
            ->status,
        422);
    EXPECT_EQ(mara->post_form("/uoms/save", form({{"name", "x"}}))->status, 422);
    EXPECT_EQ(count("SELECT COUNT(*) FROM uom WHERE code='x'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit WHERE action='uom_save'"), 2);
}

TEST_F(Shop, NextItemCodeSkipsNumbersTakenAsBarcodes) {
    // A barcode typed as the next code, and an item that kept its old code as barcode.
    item("OVK-00012", "Tea");
    // These two hold the next codes in the series as barcodes, though their own codes lie outside
    // it. A look at the code column alone would not see the clash.
    item("TEA-1", "Green tea", "pcs", 1, 0, std::string("OVK-00013"));
    item("TEA-2", "Black tea", "pcs", 1, 0, std::string("OVK-00014"));
    // The last code is 12, and 13 and 14 are taken as barcodes, so the next usable number is 15. A
    // new item without a barcode uses its code as one, and offering 13 would make that save fail.
    EXPECT_EQ(next_item_code(c()), "OVK-00015");
    // A new item without a barcode takes that code as its barcode and is accepted.
    const int64_t id = tx([&] { return save_item_in_tx(c(), 1, named("Coffee")); });
    EXPECT_EQ(
        c().scalar_text("SELECT code || '|' || barcode FROM item WHERE id = ?", id).value_or(""),
        "OVK-00015|OVK-00015");
}
