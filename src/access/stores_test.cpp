// Stores: the domain functions on a provisioned shop (codes, closing and reopening, the
// shared cost centre kept out of every list, stock per store), then the pages through the
// real server, and a document of a user of the second store carrying that store.
#include "access/stores.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "books.h"
#include "shop.h"
#include "site.h"
#include "storage/connection.h"
#include "storage/migrate.h"

using namespace qm;
using access::FlashRefusal;

namespace {

using test::form;

// The translation key of a FlashRefusal, "" when `fn` went through.
template <typename F>
std::string flash_key(F&& fn) {
    try {
        // Only a FlashRefusal becomes a key. Another exception passes out of the helper and fails
        // the calling test, so a wrong kind of refusal is not mistaken for success.
        fn();
    } catch (const FlashRefusal& r) {
        return r.key();
    }
    return "";
}

struct Stores : test::ShopTest {
    int64_t main_id() { return id_of("store", "MAIN"); }
    // Each call has its own transaction, with user 1 as the actor and a blank address and phone. A
    // refusal leaves through in_tx, so the tests can check that nothing was kept.
    access::CreatedStore add(const std::string& code, const std::string& name = "Branch") {
        return in_tx([&] { return access::create_store_in_tx(c(), 1, {code, name, "", ""}); });
    }
    // Joins the codes in listing order, each followed by a space, with closed stores marked, as in
    // "NORTH SOUTH MAIN(closed) ". One string comparison then checks membership, order and state
    // together.
    std::string codes(bool active_only) {
        std::string out;
        for (const auto& s : access::stores(c(), active_only))
            out += s.code + (s.active ? "" : "(closed)") + " ";
        return out;
    }
};

TEST_F(Stores, CodesAreUpperCasedAndWarehousesGetAFreeCode) {
    // Both SOUTH and SOUTH-2 are taken as warehouse codes before any store uses them, so the new
    // store South must skip to SOUTH-3 while its own code stays SOUTH.
    c().exec("INSERT INTO warehouse(code, name) VALUES('SOUTH', 'Old'), ('SOUTH-2', 'Old 2')");
    // The cases share one database and run in order: "North" is a duplicate only because " north "
    // was stored as NORTH two cases earlier. An empty `refused` means the store must be created.
    struct Case {
        std::string code, name, want_store, want_warehouse, refused;
    } cases[] = {
        {" north ", "North", "NORTH", "NORTH", ""}, {"south", "South", "SOUTH", "SOUTH-3", ""},
        {"North", "Again", "", "", "st.dup"},       {"main", "Main again", "", "", "st.dup"},
        {"", "No code", "", "", "st.bad_input"},    {"EAST", "  ", "", "", "st.bad_input"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.code);
        // Counted before each case, so that a refused one can be shown to leave neither a store
        // nor an audit row behind.
        const int64_t stores_before = count("SELECT COUNT(*) FROM store");
        const int64_t audit_before = count("SELECT COUNT(*) FROM audit");
        access::CreatedStore made;
        const std::string key = flash_key([&] { made = add(k.code, k.name); });
        EXPECT_EQ(key, k.refused);
        if (!k.refused.empty()) {
            EXPECT_EQ(count("SELECT COUNT(*) FROM store"), stores_before);
            EXPECT_EQ(count("SELECT COUNT(*) FROM audit"), audit_before);
            continue;
        }
        EXPECT_EQ(made.code, k.want_store);
        EXPECT_EQ(made.warehouse_code, k.want_warehouse);
        // The join proves that the warehouse is linked to the new store, is active and takes the
        // store's name. For the first case the row reads "North|1|NORTH|".
        EXPECT_EQ(rows("SELECT w.name, w.active, s.code FROM warehouse w JOIN store s ON s.id = "
                       "w.store_id WHERE w.code = '" +
                       k.want_warehouse + "'"),
                  k.name + "|1|" + k.want_store + "|\n");
        // The audit row must point at the id the call returned, and there must be exactly one.
        EXPECT_EQ(count("SELECT COUNT(*) FROM audit WHERE action = 'store_create' AND row_id = " +
                        std::to_string(made.id)),
                  1);
    }
    // The shared cost centre's code is taken too, whether it exists yet or not.
    access::shared_store_id(c());
    EXPECT_EQ(flash_key([&] { add("shared"); }), "st.dup");
}

TEST_F(Stores, SharedCostCentreIsNeverListedCountedOrAnybodysStore) {
    const int64_t shared = access::shared_store_id(c());
    EXPECT_EQ(access::shared_store_id(c()), shared);  // created once
    EXPECT_EQ(text("SELECT code || '|' || name || '|' || is_shared FROM store WHERE id = " +
                   std::to_string(shared)),
              "SHARED|Shared / HQ|1");
    // Even the listing that includes closed stores leaves the cost centre out, although its row
    // was just shown to exist.
    EXPECT_EQ(codes(false), "MAIN ");
    EXPECT_EQ(storage::store_count(c()), 1);
    EXPECT_FALSE(access::find_store(c(), shared));
    EXPECT_TRUE(test::refuses([&] { access::user_store_choice(c(), std::to_string(shared)); }, 400,
                              "bad store"));
    // The unary plus turns each captureless lambda into a plain function pointer. Both then have
    // one type, which the braced list needs for the loop to compile. Each change must answer as if
    // the id did not exist.
    for (auto* change :
         {+[](storage::Db&db, int64_t id) { access::toggle_store_active_in_tx(db, 1, id); },
          +[](storage::Db&db, int64_t id) {
              access::save_store_in_tx(db, 1, id, {"X", "", "", "", ""});
          }})
        EXPECT_TRUE(
            test::refuses([&] { in_tx([&] { change(c(), shared); }); }, 404, "Store not found"));
}

TEST_F(Stores, ClosingMovesUsersToTheLowestActiveBranchButNeverTheSharedOne) {
    const int64_t main = main_id();
    // With one branch, closing it is refused.
    EXPECT_EQ(flash_key([&] { in_tx([&] { access::toggle_store_active_in_tx(c(), 1, main); }); }),
              "st.last_store");
    const int64_t shared = access::shared_store_id(c());  // a lower id than the new branches
    const int64_t north = add("NORTH").id;
    const int64_t south = add("SOUTH").id;
    // Guards the test's own setup. If the shared store had a higher id than NORTH, a rule that
    // simply took the lowest active id would pass by accident.
    ASSERT_LT(shared, north);
    // Puts every user in MAIN, so the number moved can be compared with the whole table.
    c().run("UPDATE app_user SET store_id = ?", main);
    // A switched-off user is added as well, because closing a store must move inactive users too.
    c().exec(
        "INSERT INTO app_user(username, role, password_hash, active, store_id) "
        "VALUES('gone', 'cashier', 'x', 0, " +
        std::to_string(main) + ")");
    auto moved = in_tx([&] { return access::toggle_store_active_in_tx(c(), 1, main); });
    EXPECT_FALSE(moved.active);
    EXPECT_EQ(moved.moved_to, north);
    // The count covers the inactive user, so it equals all rows in app_user.
    EXPECT_EQ(moved.users_moved, count("SELECT COUNT(*) FROM app_user"));
    // IS NOT also matches NULL, so a user left without a store would be counted here; a plain <>
    // would miss that row.
    EXPECT_EQ(count("SELECT COUNT(*) FROM app_user WHERE store_id IS NOT " + std::to_string(north)),
              0);
    // MAIN has the lowest id yet comes last, which shows that open stores are listed before closed
    // ones.
    EXPECT_EQ(codes(false), "NORTH SOUTH MAIN(closed) ");
    EXPECT_EQ(codes(true), "NORTH SOUTH ");
    EXPECT_EQ(text("SELECT notes FROM audit WHERE action = 'store_close'"),
              "closed MAIN; " + std::to_string(moved.users_moved) + " user(s) moved to store " +
                  std::to_string(north));
    // Its warehouses and history stay; a closed store is no user's store any more.
    EXPECT_EQ(count("SELECT COUNT(*) FROM warehouse WHERE store_id = " + std::to_string(main)), 2);
    EXPECT_TRUE(test::refuses([&] { access::user_store_choice(c(), std::to_string(main)); }, 400,
                              "bad store"));
    // Closing north leaves south, the last one, which cannot close.
    in_tx([&] { access::toggle_store_active_in_tx(c(), 1, north); });
    // With MAIN already closed, SOUTH is the only branch left to take NORTH's users, and the
    // shared store is still passed over.
    EXPECT_EQ(count("SELECT COUNT(*) FROM app_user WHERE store_id IS NOT " + std::to_string(south)),
              0);
    EXPECT_EQ(flash_key([&] { in_tx([&] { access::toggle_store_active_in_tx(c(), 1, south); }); }),
              "st.last_store");
    // Reopening needs no check.
    EXPECT_TRUE(in_tx([&] { return access::toggle_store_active_in_tx(c(), 1, main); }).active);
    // MAIN and SOUTH are open again and NORTH is closed, so the count is 2: it covers open
    // branches and leaves out the shared store.
    EXPECT_EQ(storage::store_count(c()), 2);
}

TEST_F(Stores, RowsWithoutAStoreFallBackToABranchNeverTheSharedCostCentre) {
    const int64_t shared = access::shared_store_id(c());
    const int64_t north = add("NORTH").id;
    ASSERT_LT(shared, north);
    // With MAIN closed, the shared store has the lowest id among the active rows. A fallback that
    // did not exclude it would now choose it.
    in_tx([&] { access::toggle_store_active_in_tx(c(), 1, main_id()); });
    // Inserts a user without naming a store and reads back what the insert trigger filled in. The
    // name is put straight into the query text, so it must not contain a quote.
    auto new_user_store = [&](const std::string& name) {
        c().run("INSERT INTO app_user(username, role, password_hash) VALUES(?, 'cashier', 'x')",
                name);
        return text("SELECT store_id FROM app_user WHERE username = '" + name + "'");
    };
    EXPECT_EQ(storage::current_store_id(c()), north);
    EXPECT_EQ(new_user_store("first"), std::to_string(north));
    // A file whose triggers predate the rule gets them renewed by the multi-store heal.
    c().exec(R"sql(
        DROP TRIGGER trg_app_user_store;
        CREATE TRIGGER trg_app_user_store AFTER INSERT ON app_user WHEN NEW.store_id IS NULL
        BEGIN
            UPDATE app_user SET store_id = COALESCE(current_store(),
                (SELECT id FROM store WHERE active = 1 ORDER BY id LIMIT 1)) WHERE id = NEW.id;
        END;
    )sql");
    // Shows that the old trigger really does pick the cost centre here. Without this step the
    // healed result below could be right for another reason.
    EXPECT_EQ(new_user_store("old"), std::to_string(shared));
    ASSERT_TRUE(storage::ensure_multistore(c()));
    // The user inserted after the heal lands in NORTH again, so the trigger itself was replaced.
    EXPECT_EQ(new_user_store("healed"), std::to_string(north));
}

TEST_F(Stores, TargetsThatAreNotNumbersStoreNone) {
    const int64_t main = main_id();
    // Targets are trimmed and read as numbers, so " 250 " gives 250.0 and "1e3" gives 1000.0.
    // Words and blanks store NULL. So do "nan" and "inf", which many number parsers accept and
    // which would spoil later sums.
    struct Case {
        std::string daily, monthly, want;
    } cases[] = {
        {"1500", "40000.5", "1500.0|40000.5|\n"},
        {"abc", "", "NULL|NULL|\n"},
        {" 250 ", "1e3", "250.0|1000.0|\n"},
        {"nan", "inf", "NULL|NULL|\n"},
    };
    // Each case overwrites the one before it. The last leaves both targets NULL, and the check
    // after the refused saves relies on that.
    for (const auto& k : cases) {
        in_tx([&] {
            access::save_store_in_tx(c(), 1, main, {"Main", " Street 1 ", "", k.daily, k.monthly});
        });
        EXPECT_EQ(rows("SELECT daily_target_tmt, monthly_target_tmt FROM store WHERE id = " +
                       std::to_string(main)),
                  k.want)
            << k.daily;
    }
    // A target outside 0..1e12 is refused and the store keeps what it had.
    for (const auto& [daily, monthly, detail] :
         std::vector<std::tuple<std::string, std::string, std::string>>{
             {"-5", "", "daily_target_tmt must not be negative"},
             {"100", "1e13", "monthly_target_tmt is too large"}})
        EXPECT_TRUE(test::refuses(
            [&] {
                // In the second row the daily target of 100 is fine and only the monthly one is
                // too large. The save must still be refused as a whole.
                in_tx([&] {
                    access::save_store_in_tx(c(), 1, main, {"Other", "", "", daily, monthly});
                });
            },
            400, detail))
            << detail;
    // The name is still "Main" rather than "Other", and the daily 100 was not kept, so no part of
    // a refused save came through.
    EXPECT_EQ(rows("SELECT name, daily_target_tmt, monthly_target_tmt FROM store WHERE id = " +
                   std::to_string(main)),
              "Main|NULL|NULL|\n");
    // The address was sent as " Street 1 " and is stored without the outer spaces.
    EXPECT_EQ(text("SELECT address FROM store WHERE code = 'MAIN'"), "Street 1");
    // A blank name is a mistake the user can correct, so it comes back as a flash key. The unknown
    // id that follows is a 404 instead.
    EXPECT_EQ(flash_key([&] {
                  in_tx([&] { access::save_store_in_tx(c(), 1, main, {" ", "", "", "", ""}); });
              }),
              "st.bad_input");
    EXPECT_TRUE(test::refuses(
        [&] { in_tx([&] {
                  access::save_store_in_tx(c(), 1, 999, {"X", "", "", "", ""});
              }); }, 404,
        "Store not found"));
}

TEST_F(Stores, StockByStore) {
    const int64_t north = add("NORTH", "North").id;
    // WEST never receives stock. It checks that an open store still has a column, filled with
    // zeros.
    add("WEST", "West");
    const int64_t closed = add("OLD", "Old").id;
    in_tx([&] { access::toggle_store_active_in_tx(c(), 1, closed); });
    c().exec(R"sql(
        INSERT INTO item(code, name, uom) VALUES('TEA', 'Tea', 'kg'), ('CUP', 'Cup', 'pcs'),
            ('GONE', 'Sold out', 'pcs'), ('OFF', 'Inactive', 'pcs');
        UPDATE item SET active = 0 WHERE code = 'OFF';
        INSERT INTO item(code, name, uom, is_service) VALUES('FIX', 'Repair', 'pcs', 1);
    )sql");
    // One more unit is received than remains, so a lot with nothing left, such as GONE, still has
    // a positive received quantity.
    auto lot = [&](const std::string& item, const std::string& wh, double qty) {
        c().run(
            "INSERT INTO lot(item_id, warehouse_id, qty_received, qty_remaining, received_at) "
            "VALUES((SELECT id FROM item WHERE code = ?), (SELECT id FROM warehouse WHERE code = "
            "?), ?, ?, '2026-01-01')",
            item, wh, qty + 1, qty);
    };
    lot("TEA", "MAIN", 2);
    lot("TEA", "SHOP", 0.5);  // the second warehouse of MAIN
    lot("TEA", "NORTH", 3);
    lot("CUP", "NORTH", 10);
    // These three lots must add nothing to the result: GONE has nothing remaining, OFF is an
    // inactive item and FIX is a service.
    lot("GONE", "MAIN", 0);
    lot("OFF", "MAIN", 4);
    lot("FIX", "MAIN", 1);
    lot("CUP", "OLD", 7);  // a closed store has no column
    // EAST exists only in the snapshots, so it gets a column of its own, dated by the newer of its
    // two rows. The MAIN snapshot of 99 must be ignored because that store's stock is known from
    // its own lots.
    c().exec(R"sql(
        INSERT INTO stock_snapshot(node, store_code, item_code, qty, updated_at, store_name)
        VALUES('pc-east', 'EAST', 'CUP', 4, '2026-02-01 10:00:00', 'East side'),
              ('pc-east', 'EAST', 'GONE', 1, '2026-02-01 11:00:00', 'East side'),
              ('pc-main', 'MAIN', 'TEA', 99, '2026-02-01 09:00:00', 'Ours');
    )sql");
    const auto s = access::stock_by_store(c());
    std::string cols;
    // A column with a store id belongs to a local store and prints its name alone. One without it
    // comes from a snapshot and also prints its time after "@".
    for (const auto& col : s.columns)
        cols += col.code + "=" + col.name +
                (col.store_id ? "" : "@" + col.snapshot_at.value_or("")) + " ";
    EXPECT_EQ(cols, "MAIN=Main store NORTH=North WEST=West EAST=East side@2026-02-01 11:00:00 ");
    std::string got;
    for (const auto& r : s.rows) {
        got += r.code + "(" + r.uom + "):";
        // Cuts the number to one decimal without rounding: "2.500000" has its point at position 1,
        // so the first three characters, "2.5", are kept.
        for (double q : r.qty)
            got += " " + std::to_string(q).substr(0, std::to_string(q).find('.') + 2);
        got +=
            " =" + std::to_string(r.total).substr(0, std::to_string(r.total).find('.') + 2) + "\n";
    }
    // By item name: Cup, Sold out, Tea.
    EXPECT_EQ(got,
              "CUP(pcs): 0.0 10.0 0.0 4.0 =14.0\n"
              "GONE(pcs): 0.0 0.0 0.0 1.0 =1.0\n"
              "TEA(kg): 2.5 3.0 0.0 0.0 =5.5\n");
    (void)north;
}

// ---- through the server ---------------------------------------------------------------

struct StoresSite : test::SiteTest {
    // Reads the English text from the server's own translations, so the tests don't break when a
    // wording changes.
    std::string en(const std::string& key) { return site->server().app().tr().t(key, "en"); }
    // Posts as the administrator and returns the page it lands on.
    std::string post(const std::string& path, const std::string& body) {
        // A change that worked or was refused with a flash answers 303, and the page it leads to
        // is returned so that the flash can be looked for. Other answers come back as text such as
        // "404: Store not found".
        auto r = b("boss").post_form(path, body);
        if (!r) return "<no answer>";
        if (r->status != 303) return std::to_string(r->status) + ": " + detail(r);
        return html("boss", r->get_header_value("Location"))->body;
    }
};

TEST_F(StoresSite, PageCreatesSavesClosesAndReopens) {
    auto page = html("boss", "/settings/stores");
    ASSERT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("data-store=\"MAIN\""), std::string::npos);
    // A signed-in user without the admin role is refused, not redirected.
    EXPECT_EQ(html("mara", "/settings/stores")->status, 403);
    {
        // The inner block closes this connection before the server is asked for the page again.
        auto c = shop();
        access::shared_store_id(c);
    }
    // The page is fetched again because the first copy was taken before the shared store existed.
    EXPECT_EQ(html("boss", "/settings/stores")->body.find("data-store=\"SHARED\""),
              std::string::npos);
    // A single store shows no store label; a second one turns it on.
    EXPECT_EQ(page->body.find("class=\"store-label\""), std::string::npos);
    // The code is typed in lower case, and the page must show it as NORTH.
    auto added = post("/settings/stores/create", form({{"code", "north"}, {"name", "North"}}));
    EXPECT_NE(added.find(en("st.added")), std::string::npos);
    EXPECT_NE(added.find("data-store=\"NORTH\""), std::string::npos);
    EXPECT_NE(added.find("class=\"store-label\""), std::string::npos);
    EXPECT_NE(post("/settings/stores/create", form({{"code", "NORTH"}, {"name", "Again"}}))
                  .find(en("st.dup")),
              std::string::npos);

    auto c = shop();
    const std::string north =
        std::to_string(*c.scalar_i64("SELECT id FROM store WHERE code='NORTH'"));
    const std::string main =
        std::to_string(*c.scalar_i64("SELECT id FROM store WHERE code='MAIN'"));
    // A target that is not a number does not block the save: the name and the monthly target are
    // stored, and the daily one becomes NULL.
    EXPECT_NE(post("/settings/stores/" + north + "/save", form({{"name", "North side"},
                                                                {"daily_target_tmt", "abc"},
                                                                {"monthly_target_tmt", "9000"}}))
                  .find(en("st.saved")),
              std::string::npos);
    EXPECT_EQ(test::rows(c,
                         "SELECT name, daily_target_tmt, monthly_target_tmt FROM store WHERE "
                         "code='NORTH'"),
              "North side|NULL|9000.0|\n");
    // A person whose save is refused gets the store's form back open, as typed.
    auto refused = b("boss").post_form("/settings/stores/" + north + "/save",
                                       form({{"name", "  "}, {"address", "1 <Quay> Road"}}),
                                       {{"Accept", "text/html"}});
    // The Accept header marks this request as coming from a person, so the refusal is a 400 with
    // the page itself instead of a redirect.
    ASSERT_EQ(refused->status, 400);
    // The searches below start at this offset, so they cannot match the markup of a store listed
    // before NORTH.
    const auto card = refused->body.find("data-store-id=\"" + north + "\"");
    ASSERT_NE(card, std::string::npos);
    EXPECT_NE(refused->body.find("data-role=\"edit\" open", card), std::string::npos);
    // The address holds angle brackets on purpose: it must come back as typed, but escaped for
    // HTML.
    EXPECT_NE(refused->body.find("value=\"1 &lt;Quay&gt; Road\"", card), std::string::npos);
    EXPECT_NE(refused->body.find("role=\"alert\">" + en("st.bad_input"), card), std::string::npos);
    // The typed address was only shown, not stored. It is still empty because the earlier save
    // sent none.
    EXPECT_EQ(test::rows(c, "SELECT name, address FROM store WHERE code='NORTH'"),
              "North side||\n");
    EXPECT_EQ(post("/settings/stores/999/save", form({{"name", "X"}})), "404: Store not found");
    EXPECT_EQ(post("/settings/stores/999/active", ""), "404: Store not found");

    // Closing MAIN moves every user to NORTH; the last one then cannot close.
    EXPECT_NE(post("/settings/stores/" + main + "/active", "").find(en("st.active_set")),
              std::string::npos);
    EXPECT_EQ(test::count(c, "SELECT COUNT(*) FROM app_user WHERE store_id IS NOT " + north), 0);
    EXPECT_NE(post("/settings/stores/" + north + "/active", "").find(en("st.last_store")),
              std::string::npos);
    // The refused close must leave the store open, not just show the message.
    EXPECT_EQ(test::count(c, "SELECT active FROM store WHERE code='NORTH'"), 1);
    EXPECT_NE(post("/settings/stores/" + main + "/active", "").find(en("st.active_set")),
              std::string::npos);
    // The four rows are NORTH added, NORTH saved, MAIN closed and MAIN reopened. The duplicate,
    // the blank name, the two 404s and the refused close add none.
    EXPECT_EQ(test::count(c, "SELECT COUNT(*) FROM audit WHERE table_name='store'"), 4);
}

TEST_F(StoresSite, DocumentsOfAUserCarryThatUsersStore) {
    post("/settings/stores/create", form({{"code", "NORTH"}, {"name", "North"}}));
    auto c = shop();
    const int64_t north = *c.scalar_i64("SELECT id FROM store WHERE code='NORTH'");
    const int64_t main = *c.scalar_i64("SELECT id FROM store WHERE code='MAIN'");
    ASSERT_NE(north, main);
    const int64_t cash = *c.scalar_i64("SELECT id FROM account WHERE code='CASH'");
    // Posts a cash adjustment as the manager through the server, so the store comes from the
    // signed-in user and not from the form.
    auto adjust = [&](const std::string& amount) {
        auto r = b("mara").post_form("/accounts/" + std::to_string(cash) + "/adjust",
                                     form({{"amount_tmt", amount},
                                           {"direction", "in"},
                                           {"dated_at", "2026-05-04"},
                                           {"reason", "Float"}}));
        ASSERT_EQ(r->status, 303) << detail(r);
    };
    // Made while the manager is still in MAIN. The different amounts, 10 and 20, tell the two
    // documents apart later.
    adjust("10");
    // Moved to NORTH by the administrator: the manager's next document belongs to NORTH.
    ASSERT_EQ(b("boss")
                  .post_form("/settings/users/" + std::to_string(user_id("mara")) + "/store",
                             form({{"store_id", std::to_string(north)}}))
                  ->status,
              303);
    adjust("20");
    // The move affects new documents only: the first keeps MAIN, the second gets NORTH.
    EXPECT_EQ(test::rows(c, "SELECT amount_tmt, store_id FROM cash_move ORDER BY id"),
              "10.0|" + std::to_string(main) + "|\n20.0|" + std::to_string(north) + "|\n");
    // Its ledger pair is a journal entry's, at company level: the first active branch.
    EXPECT_EQ(test::rows(c,
                         "SELECT DISTINCT store_id FROM gl_entry WHERE debit_tmt = 20 OR "
                         "credit_tmt = 20"),
              std::to_string(main) + "|\n");
    // Every page names the manager's store now that there are two.
    EXPECT_NE(html("mara", "/dashboard")->body.find("<span class=\"store-label\">North</span>"),
              std::string::npos);
    // Moving the user between two documents must leave the books consistent, so the list of
    // problems has to be empty.
    EXPECT_EQ(test::books_problems(c), std::vector<std::string>{});
}

}  // namespace
