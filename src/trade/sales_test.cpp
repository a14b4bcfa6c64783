// Sales: the pairs of every split (overpayment, advance spent, service revenue, tips,
// placeholder cost), the stock check, the idempotency key, the refusals of bad tenders,
// quantities and prices, the customer side of a party that is also a supplier, the void
// with its refusals and its restock, replacement, and the JSON route with its roles.
// Every scenario ends with the books checked.
#include "trade/sales.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "books.h"
#include "inventory/lots.h"
#include "money/accounts.h"
#include "money/ledger.h"
#include "money/party_ledger.h"
#include "money/payments.h"
#include "refusal.h"
#include "shop.h"
#include "site.h"
#include "storage/settings.h"
#include "trade/parties.h"
#include "trade/purchases.h"
#include "trade/receipt.h"
#include "trade/returns.h"
#include "util/errors.h"

using namespace qm;
using nlohmann::json;
using trade::NewSale;
using trade::SaleLineInput;
using trade::TenderInput;

namespace {

// Every ordered comparison with NaN is false, so a check written as "amount <= 0" would let it
// through. Infinity passes "above 0" in the same way, hence a case for each below.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Later than the opening stock and opening balances of 2026-03-01, so a sale on this day finds
// both. The date also shows in the document numbers, as in S-20260310-0001.
constexpr const char* kDay = "2026-03-10";

// Calls the sale functions directly, without HTTP. The ids are looked up by member initialisers,
// which run while the fixture is constructed, so the base must have the database ready by then and
// not wait for SetUp.
struct Sales : test::ShopTest {
    int64_t wh = id_of("warehouse", "MAIN"), cash = id_of("account", "CASH"),
            bank = id_of("account", "BANK"), walk_in = id_of("party", "WALK-IN"),
            user = *c().scalar_i64("SELECT id FROM app_user WHERE username = ?", test::kShopAdmin);

    // ADD_FAILURE does not stop at the first problem, so a broken scenario lists everything the
    // books check found.
    void TearDown() override {
        for (const auto& p : test::books_problems(c()))
            ADD_FAILURE() << p;
    }
    // The name is built from the code, so TEA becomes "TEA name"; the shortage list and the
    // receipt tests expect that form.
    int64_t item(const std::string& code, bool service = false) {
        c().run("INSERT INTO item(code, name, uom, is_service) VALUES(?, ?, 'pcs', ?)", code,
                code + " name", service ? 1 : 0);
        return c().last_insert_id();
    }
    // Opening stock, booked against suspense as the opening import does.
    int64_t stock(int64_t item_id, double qty, double cost, const std::string& day = "2026-03-01",
                  std::optional<int64_t> warehouse = std::nullopt) {
        // The lot and its ledger pair go into one transaction, because the stock account must
        // equal the value of the lots: 10 units at 4 debit 1300 with 40. Without the pair, the
        // drawn cost would be taken from an account that had not received it.
        return in_tx([&] {
            inventory::NewLot n;
            n.item_id = item_id;
            n.warehouse_id = warehouse.value_or(wh);
            n.qty = qty;
            n.unit_cost_tmt = cost;
            n.unit_cost_usd = cost;
            n.received_at = day;
            n.is_seed = true;
            const int64_t lot = inventory::create_lot_in_tx(c(), n);
            money::post_gl(c(), day, "open_bal_lot", lot, "1300", "9999", qty * cost, "Opening");
            return lot;
        });
    }
    // Money in an account, as a capital injection would bring it.
    void fund(int64_t account, double amount) {
        in_tx([&] {
            money::Adjustment a;
            a.amount_tmt = amount;
            a.direction = "in";
            a.dated_at = "2026-03-01";
            money::adjust_account_in_tx(c(), user, account, a);
        });
    }
    // A positive opening balance is a debt of the party, a negative one an advance it has paid: 30
    // owes thirty, -40 has forty to spend. The type is C for a customer, S for a supplier and B
    // for both.
    int64_t customer(const std::string& name, double opening = 0, const std::string& type = "C") {
        return in_tx([&] {
            trade::NewParty p;
            p.type = type;
            p.name = name;
            p.opening_balance_tmt = opening;
            p.opening_balance_date = "2026-03-01";
            return trade::create_party_in_tx(c(), user, p);
        });
    }
    // The discount is an amount off the whole line and not a percentage: 150 off a line of 100
    // gives a negative total, which one of the cases below relies on.
    static SaleLineInput line(int64_t item_id, double qty, double price, double discount = 0) {
        SaleLineInput l;
        l.item_id = item_id;
        l.qty = qty;
        l.unit_price = price;
        l.discount = discount;
        return l;
    }
    // The tenders go to the domain as given, without the route's read_tenders and checked_tenders,
    // so the refusals seen through this helper are those of create_sale_tx itself.
    NewSale sale(int64_t cust, std::vector<SaleLineInput> lines, std::vector<TenderInput> tenders) {
        NewSale s;
        s.customer_id = cust;
        s.lines = std::move(lines);
        s.payments = std::move(tenders);
        s.doc_date = kDay;
        return s;
    }
    // Must not be wrapped in in_tx as the _in_tx calls are: create_sale_tx runs its own
    // transaction.
    trade::CreatedSale post(const NewSale& s) { return trade::create_sale_tx(c(), s, user); }
    // The sale's pairs as "debit>credit amount memo-tail" lines, in posting order.
    std::string pairs(int64_t sale_id) {
        // A debit is joined to the entry with the next id, so this relies on both halves of a pair
        // being written one right after the other; a debit without its credit there drops out of
        // the text. The memo is cut after its first space, and a memo without a space stays whole,
        // because instr then gives 0.
        return rows(
            "SELECT d.coa_code || '>' || k.coa_code, printf('%.2f', d.debit_tmt), "
            "substr(d.memo, instr(d.memo, ' ') + 1) FROM gl_entry d JOIN gl_entry k "
            "ON k.id = d.id + 1 AND k.source_table = d.source_table AND k.source_id = d.source_id "
            "WHERE d.source_table = 'sale' AND d.source_id = " +
            std::to_string(sale_id) + " AND d.debit_tmt > 0 ORDER BY d.id");
    }
    // Debit minus credit, so what the shop owes comes out negative: 200 owed to a supplier on
    // account 2000 reads -200.
    double gl(const std::string& coa) {
        return real(
            "SELECT COALESCE(SUM(debit_tmt - credit_tmt), 0) FROM gl_entry WHERE coa_code = '" +
            coa + "'");
    }
};

TEST_F(Sales, OverpaymentSettlesTheDebtFirstThenBecomesAnAdvance) {
    // The customer owes 30, buys for 100 and hands over 150. Of the 50 above the sale, 30 clears
    // the debt on 1200 and the remaining 20 is held as an advance on 2100.
    const int64_t it = item("TEA"), cust = customer("Owes thirty", 30);
    stock(it, 10, 4);
    auto made = post(sale(cust, {line(it, 1, 100)}, {{"cash", 150, cash}}));
    EXPECT_EQ(pairs(made.id),
              "1000>4000|100.00|payment|\n1000>1200|30.00|overpay applied to AR|\n"
              "1000>2100|20.00|advance from overpay|\n5000>1300|4.00|COGS|\n");
    // The party's ledger gets one row for the whole excess, though the general ledger splits it in
    // two: a credit of 50 on a debt of 30 leaves -20.
    EXPECT_EQ(rows("SELECT debit_tmt, credit_tmt, balance_tmt FROM ledger WHERE source_table = "
                   "'sale'"),
              "0.0|50.0|-20.0|\n");
    EXPECT_EQ(money::customer_balance(c(), cust), -20);
}

TEST_F(Sales, CreditSaleSpendsTheAdvanceFirst) {
    const int64_t it = item("TEA"), cust = customer("Has forty", -40);
    stock(it, 10, 4);
    // The advance of 40 pays for part of the sale of 100 and the other 60 becomes a receivable.
    // The balance moves from -40 by the full 100 to 60, whichever way the pairs split it.
    auto made = post(sale(cust, {line(it, 2, 50)}, {{"credit", 100, std::nullopt}}));
    EXPECT_EQ(pairs(made.id),
              "2100>4000|40.00|advance applied|\n1200>4000|60.00|AR|\n5000>1300|8.00|COGS|\n");
    EXPECT_EQ(money::customer_balance(c(), cust), 60);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sale_payment"), 0) << "credit tenders leave no row";
}

TEST_F(Sales, ServiceRevenueTakesItsShareOfTheDiscountAndTipsStayOutOfRevenue) {
    const int64_t goods = item("CUP"), svc = item("DELIVERY", true);
    stock(goods, 10, 5);
    // Goods are 2 x 30 = 60 and the service is 40, so the subtotal is 100. The tip of 5 comes on
    // top of the 90 that is due after the discount.
    auto s = sale(walk_in, {line(goods, 2, 30), line(svc, 1, 40)},
                  {{"card", 90, bank}, {"tip", 5, bank}});
    s.discount_total = 10;
    auto made = post(s);
    // The service carries 40/100 of the discount of 10, which is 4, so 36 moves from 4000 to 4500
    // after the whole 90 was booked to 4000. The tip goes to 2200 and is not in total_tmt. The
    // cost is that of the cups alone, 2 x 5.
    EXPECT_EQ(pairs(made.id),
              "1100>4000|90.00|payment|\n4000>4500|36.00|service revenue|\n"
              "1100>2200|5.00|tip|\n5000>1300|10.00|COGS|\n");
    EXPECT_EQ(rows("SELECT subtotal_tmt, discount_tmt, total_tmt, paid_tmt, tip_tmt, cogs_tmt "
                   "FROM sale"),
              "100.0|10.0|90.0|90.0|5.0|10.0|\n");
    EXPECT_EQ(rows("SELECT method, amount_tmt FROM sale_payment ORDER BY id"),
              "card|90.0|\ntip|5.0|\n");
    // The card amount and the tip reach the same account but remain two moves, one for each
    // sale_payment row.
    EXPECT_EQ(count("SELECT COUNT(*) FROM cash_move WHERE source_table = 'sale_payment'"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM ledger"), 0) << "a walk-in sale paid in full";
}

TEST_F(Sales, FifoDrawsOldestFirstAndRecordsTheCostPerLine) {
    const int64_t it = item("MUG");
    // The first two lots share a date, so the order between them has to come from the id; the
    // third is a day younger and must stay untouched.
    const int64_t a = stock(it, 5, 10, "2026-03-01"), b = stock(it, 5, 12, "2026-03-01");
    const int64_t later = stock(it, 5, 20, "2026-03-02");
    auto made = post(sale(walk_in, {line(it, 4, 30), line(it, 3, 30)}, {{"cash", 210, cash}}));
    // The first line takes 4 from lot a. The second finds 1 left there and takes 2 from lot b, so
    // it has two allocations and costs 1 x 10 + 2 x 12 = 34. With the 40 of the first line the
    // sale costs 74.
    EXPECT_EQ(rows("SELECT lot_id, qty, unit_cost_tmt FROM sale_lot_alloc ORDER BY id"),
              std::to_string(a) + "|4.0|10.0|\n" + std::to_string(a) + "|1.0|10.0|\n" +
                  std::to_string(b) + "|2.0|12.0|\n");
    EXPECT_EQ(rows("SELECT line_cogs_tmt FROM sale_line ORDER BY id"), "40.0|\n34.0|\n");
    EXPECT_EQ(real("SELECT cogs_tmt FROM sale WHERE id = " + std::to_string(made.id)), 74);
    EXPECT_EQ(real("SELECT qty_remaining FROM lot WHERE id = " + std::to_string(later)), 5);
}

TEST_F(Sales, ShortStockIsRefusedWithTheListButRecipesNeverBlock) {
    const int64_t mug = item("MUG"), latte = item("LATTE"), milk = item("MILK");
    // Each mug line of 2 would fit into the stock of 3 on its own; it is their sum of 4 that falls
    // short.
    stock(mug, 3, 10);
    stock(milk, 0.1, 8);
    // One latte uses 0.3 of milk and 0.1 is in stock. The latte has no lot of its own, and the
    // shortage of its ingredient does not stop the sale.
    c().run("INSERT INTO recipe_line(item_id, ingredient_item_id, qty) VALUES(?, ?, 0.3)", latte,
            milk);
    // Two lines of one item are one need.
    const auto r = test::refusal([&] {
        post(sale(walk_in, {line(mug, 2, 5), line(mug, 2, 5)}, {{"cash", 20, cash}}));
    });
    EXPECT_EQ(r.first, 400);
    // The texts are parsed before they are compared, so the order of members and the spacing do
    // not matter, while the values do.
    EXPECT_EQ(json::parse(r.second),
              json::parse(R"({"code":"stock_short","shortages":[{"item_code":"MUG",
                  "item_name":"MUG name","warehouse":"Main warehouse","need":4.0,"have":3.0}]})"))
        << r.second;
    EXPECT_EQ(count("SELECT COUNT(*) FROM sale"), 0);
    EXPECT_EQ(real("SELECT SUM(qty_remaining) FROM lot WHERE item_id = " + std::to_string(mug)), 3);

    auto made = post(sale(walk_in, {line(latte, 1, 25)}, {{"cash", 25, cash}}));
    // The 0.1 of milk in stock costs 0.1 x 8 = 0.80 and is taken out of 1300. The missing 0.2 is
    // priced at the same 8, giving 1.60, and is booked against 2300 until a purchase brings the
    // goods.
    EXPECT_EQ(pairs(made.id),
              "1000>4000|25.00|payment|\n5000>1300|0.80|COGS|\n5000>2300|1.60|COGS (shortfall)|\n");
    // The shortfall stays as a placeholder lot below zero: 0.1 - 0.3 = -0.2.
    EXPECT_DOUBLE_EQ(real("SELECT qty_remaining FROM lot WHERE is_backorder = 1"), -0.2);
}

TEST_F(Sales, TheSameKeyReturnsTheSaleAlreadyMade) {
    const int64_t it = item("TEA");
    stock(it, 10, 1);
    auto s = sale(walk_in, {line(it, 1, 5)}, {{"cash", 5, cash}});
    // The key belongs to the sale and not to its contents, so posting the same struct twice stands
    // for a caller that got no answer and tries again.
    s.external_ref = "fnb-check-7";
    const auto first = post(s);
    const auto again = post(s);
    EXPECT_EQ(again.id, first.id);
    EXPECT_EQ(again.doc_no, first.doc_no);
    EXPECT_TRUE(again.replayed);
    // Counting the rows shows that the second call posted nothing; comparing the ids alone would
    // not reveal an extra cash move.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sale"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM cash_move"), 1);
    // Once voided, the key is free for a new sale.
    trade::delete_sale_tx(c(), first.id, user);
    const auto third = post(s);
    EXPECT_FALSE(third.replayed);
    EXPECT_NE(third.id, first.id);
}

// The tenders, quantities and prices a sale refuses, each checked on its own, so that a
// cash +150 and card −50 on a 100 sale can no longer inflate the drawer and hide the card
// shortfall; a refusal writes nothing and consumes no number.
TEST_F(Sales, BadTendersQuantitiesAndPricesAreRefusedBeforeAnythingIsWritten) {
    const int64_t it = item("TEA");
    stock(it, 10, 1);
    struct Case {
        const char* what;
        NewSale s;
        std::string detail;
    };
    // With its defaults this is a sale of 100 that would post once given a fitting tender, so each
    // case can spoil one thing and the refusal can be traced to it.
    auto base = [&](std::vector<TenderInput> t, double qty = 1, double price = 100) {
        return sale(walk_in, {line(it, qty, price)}, std::move(t));
    };
    // The expected texts are part of the test: a case refused for another reason than its own
    // fails. 2e12 and 1e10 are finite and positive, so they reach the upper limits on amount and
    // quantity and not the checks for sign or NaN.
    std::vector<Case> cases = {
        {"negative tender", base({{"cash", 150, cash}, {"card", -50, bank}}),
         "Payment amount must be a positive number"},
        {"zero tender", base({{"cash", 100, cash}, {"card", 0, bank}}),
         "Payment amount must be a positive number"},
        {"NaN tender", base({{"cash", kNaN, cash}}), "Payment amount must be a positive number"},
        {"infinite tender", base({{"cash", kInf, cash}}),
         "Payment amount must be a positive number"},
        {"huge tender", base({{"cash", 2e12, cash}}), "Payment amount must be a positive number"},
        {"negative tip", base({{"cash", 100, cash}, {"tip", -5, cash}}),
         "Tip amount must be a positive number"},
        {"cash into bank", base({{"cash", 100, bank}}),
         "Payment method 'cash' cannot be booked to a 'bank' account — the drawer and the books "
         "would disagree."},
        {"unknown method", base({{"voucher", 100, cash}}), "Unknown payment method 'voucher'"},
        {"no account", base({{"card", 100, std::nullopt}}),
         "Cash/bank/card payment requires an account"},
        {"missing account", base({{"cash", 100, 999}}), "Payment account 999 does not exist"},
        {"zero quantity", base({{"cash", 100, cash}}, 0),
         "Quantity must be a number above 0 (line 1)"},
        {"negative quantity", base({{"cash", 100, cash}}, -1),
         "Quantity must be a number above 0 (line 1)"},
        {"NaN quantity", base({{"cash", 100, cash}}, kNaN),
         "Quantity must be a number above 0 (line 1)"},
        {"huge quantity", base({{"cash", 100, cash}}, 1e10), "Quantity is too large (line 1)"},
        {"negative price", base({{"cash", 100, cash}}, 1, -100),
         "Price must be a number not below 0 (line 1)"},
        {"infinite price", base({{"cash", 100, cash}}, 1, kInf),
         "Price must be a number not below 0 (line 1)"},
    };
    {
        // These faults lie in members that base does not take as arguments. push_back copies s
        // into the list, so s can be filled anew for the next case.
        NewSale s = base({{"cash", 100, cash}});
        s.lines[0].item_id = 9999;
        cases.push_back({"unknown item", s, "Item not found: 9999 (line 1)"});
        s = base({{"cash", 100, cash}});
        s.lines[0].warehouse_id = 9999;
        cases.push_back({"unknown warehouse", s, "Warehouse not found: 9999 (line 1)"});
        s = base({{"cash", 100, cash}});
        s.customer_id = 9999;
        cases.push_back({"unknown customer", s, "Customer not found: 9999"});
        s = base({{"cash", 100, cash}});
        // Well formed as YYYY-MM-DD but not in the calendar, so a check of the pattern alone would
        // accept it.
        s.doc_date = "2026-02-30";
        cases.push_back({"no such day", s, "document date must be YYYY-MM-DD"});
        s = base({{"cash", 100, cash}});
        s.lines[0].discount = 150;
        cases.push_back({"negative line total", s, "Negative line total"});
        s = base({{"cash", 100, cash}});
        s.cash_received = -1;
        cases.push_back({"negative cash received", s, "Cash received must be a positive number"});
    }
    // The name of the case is printed on failure, because several cases share one expected text.
    for (const auto& k : cases)
        EXPECT_TRUE(test::refuses([&] { post(k.s); }, 400, k.detail)) << k.what;
    // Done after the table, whose cases use this account while it is active, and undone below,
    // where a sale into it has to succeed.
    c().run("UPDATE account SET active = 0 WHERE id = ?", bank);
    EXPECT_TRUE(test::refuses(
        [&] {
            post(base({{"card", 100, bank}}));
        },
        400, "Cannot take payment into a deactivated account"));
    // These counts cover the whole table: one refusal that wrote before throwing would show up
    // here as a row or as stock below 10.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sale"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM cash_move"), 0);
    EXPECT_EQ(real("SELECT qty_remaining FROM lot"), 10);
    c().run("UPDATE account SET active = 1 WHERE id = ?", bank);
    // A card tender into a bank account fits.
    EXPECT_EQ(post(base({{"card", 100, bank}})).doc_no, "S-20260310-0001");
}

TEST_F(Sales, AClosedPeriodRefusesWith422) {
    const int64_t it = item("TEA");
    stock(it, 10, 1);
    // The lock is set to the very day of the sale, and the sale is still refused: the day named
    // belongs to the closed period. The status is 422 and not the 400 given for bad input.
    storage::set_setting(c(), "books_locked_before", "2026-03-10");
    const auto r = test::refusal([&] {
        post(sale(walk_in, {line(it, 1, 5)}, {{"cash", 5, cash}}));
    });
    EXPECT_EQ(r.first, 422);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sale"), 0);
}

// A party that is both customer and supplier: what the shop owes it as a supplier is not an
// advance its purchases as a customer may spend, and a receipt from it settles its
// customer debt only.
TEST_F(Sales, ThePartyThatIsAlsoASupplierBuysOnItsCustomerSideOnly) {
    const int64_t it = item("TEA"), both = customer("Trader", 0, "B");
    stock(it, 10, 4);
    // The purchase of 10 at 20 makes the shop owe this party 200. It is dated after the opening
    // lot, so the sale below still draws from the older lot at 4.
    in_tx([&] {
        trade::NewPurchase p;
        p.supplier_id = both;
        p.doc_date = "2026-03-05";
        p.lines.push_back({it, wh, 10.0, 20.0});
        trade::create_purchase_in_tx(c(), p, user);
    });
    EXPECT_EQ(money::party_balance(c(), both), -200);
    auto made = post(sale(both, {line(it, 1, 100)}, {{"credit", 100, std::nullopt}}));
    // The whole 100 becomes a receivable. Had the 200 owed to the supplier counted as an advance,
    // the sale would have started with a pair from 2100.
    EXPECT_EQ(pairs(made.id), "1200>4000|100.00|AR|\n5000>1300|4.00|COGS|\n");
    EXPECT_EQ(gl("2100"), 0);
    EXPECT_EQ(gl("2000"), -200);
    EXPECT_EQ(gl("1200"), 100);
}

// An opening balance is split between receivable and advance by the customer side before
// it, like any other document of the customer: a document dated before it changes that
// balance, and so does a type change that moves it to the supplier side and back.
TEST_F(Sales, AnOpeningBalanceSplitsByTheCustomerSideBeforeIt) {
    const int64_t it = item("TEA");
    stock(it, 10, 4);
    // The opening entries hang on the party's ledger rows, not on the party, so they are found
    // through those ids. The pairing by consecutive ids is the same as in pairs(), but here the
    // memo is kept whole.
    auto opening_pairs = [&](int64_t party) {
        return rows(
            "SELECT d.coa_code || '>' || k.coa_code, printf('%.2f', d.debit_tmt), d.memo "
            "FROM gl_entry d JOIN gl_entry k ON k.id = d.id + 1 AND k.source_table = "
            "d.source_table AND k.source_id = d.source_id WHERE d.source_table = 'open_bal' "
            "AND d.debit_tmt > 0 AND d.source_id IN (SELECT id FROM ledger WHERE party_id = " +
            std::to_string(party) + ") ORDER BY d.id");
    };
    // Differs from customer() in the date of the opening balance, which is kDay here, so that
    // documents of 2026-03-01 come before it.
    auto party = [&](const std::string& name, double opening, const std::string& type = "C") {
        return in_tx([&] {
            trade::NewParty p;
            p.type = type;
            p.name = name;
            p.opening_balance_tmt = opening;
            p.opening_balance_date = kDay;  // after the documents below
            return trade::create_party_in_tx(c(), user, p);
        });
    };

    // An advance taken at go-live against a sale on account made before it: the advance
    // settles the receivable.
    const int64_t owes = party("Owes", -100);
    // Posted after the opening balance was booked but dated before it, so the split already made
    // has to be worked out again: 100 is now owed before the opening credit of 100, which leaves
    // 0.
    NewSale on_account = sale(owes, {line(it, 1, 100)}, {{"credit", 100, std::nullopt}});
    on_account.doc_date = "2026-03-01";
    const int64_t early = post(on_account).id;
    EXPECT_EQ(opening_pairs(owes), "9999>1200|100.00|Opening credit to AR|\n");
    EXPECT_EQ(money::customer_balance(c(), owes), 0);

    // A receivable at go-live after a receipt paid in advance: it uses the advance up.
    const int64_t paid = party("Paid ahead", 30);
    {
        // The 50 received on 2026-03-01 is an advance by the time the opening debt of 30 comes in,
        // so the debt uses up 30 of it and the balance is -20.
        money::NewPayment pay;
        pay.direction = "in";
        pay.party_id = paid;
        pay.account_id = cash;
        pay.amount_tmt = 50;
        pay.doc_date = "2026-03-01";
        money::save_payment_tx(c(), pay, user);
    }
    EXPECT_EQ(opening_pairs(paid), "2100>9999|30.00|Opening advance applied|\n");
    EXPECT_EQ(money::customer_balance(c(), paid), -20);
    // Checked here as well as in TearDown, which sees the last state and would miss books that
    // were wrong for a while and then put right by a later step.
    EXPECT_EQ(test::books_problems(c()), std::vector<std::string>{});

    // Voiding the earlier sale takes the receivable away again: the advance stands whole.
    trade::delete_sale_tx(c(), early, user, "void");
    EXPECT_EQ(opening_pairs(owes), "9999>2100|100.00|Opening advance|\n");
    EXPECT_EQ(test::books_problems(c()), std::vector<std::string>{});

    // A type change moves the opening balance between the sides; the sale made after it
    // spends the advance only while the advance is on the customer side.
    const int64_t trader = customer("Trader", -40);
    // This opening balance is dated before the sale, so the sale depends on it: 40 comes from the
    // advance and 60 is owed.
    auto made = post(sale(trader, {line(it, 1, 100)}, {{"credit", 100, std::nullopt}}));
    const std::string spends = "2100>4000|40.00|advance applied|\n1200>4000|60.00|AR|\n",
                      owes_all = "1200>4000|100.00|AR|\n";
    // The sale member refers to one of the two strings above and does not copy it, so they must
    // live as long as the table.
    struct Step {
        const char* type;
        const char* opening;
        const std::string& sale;
    } steps[] = {
        {"B", "9999>2100|40.00|Opening advance|\n", spends},
        {"S", "9999>2000|40.00|Opening AP|\n", owes_all},
        {"C", "9999>2100|40.00|Opening advance|\n", spends},
        {"S", "9999>2000|40.00|Opening AP|\n", owes_all},
        {"B", "9999>2100|40.00|Opening advance|\n", spends},
    };
    // Each step starts from the state the last one left, so the table goes to the supplier side
    // and back twice, ending once on C and once on B. Results from a fresh party at each step
    // would not show what a move leaves behind.
    for (const auto& k : steps) {
        in_tx([&] { trade::save_party_in_tx(c(), user, trader, {"Trader", "", "", k.type, 0}); });
        EXPECT_EQ(opening_pairs(trader), k.opening) << k.type;
        // The sale keeps its id while its pairs change with the party's type. Only the beginning
        // is compared, because the cost pair follows and is of no interest here.
        EXPECT_EQ(pairs(made.id).substr(0, k.sale.size()), k.sale) << k.type;
        EXPECT_EQ(test::books_problems(c()), std::vector<std::string>{}) << k.type;
    }
}

TEST_F(Sales, VoidPutsEveryUnitBackIntoItsLotAndFifoDrawsThemAgainInOrder) {
    const int64_t it = item("MUG");
    const int64_t a = stock(it, 5, 10), b = stock(it, 5, 12);
    // The 7 units empty lot a and take 2 from lot b, so the void has to give back to two lots: 0 +
    // 5 and 3 + 2.
    auto first = post(sale(walk_in, {line(it, 7, 30)}, {{"cash", 210, cash}}));
    trade::delete_sale_tx(c(), first.id, user);
    EXPECT_EQ(rows("SELECT id, qty_remaining FROM lot ORDER BY id"),
              std::to_string(a) + "|5.0|\n" + std::to_string(b) + "|5.0|\n");
    EXPECT_EQ(text("SELECT status FROM sale WHERE id = " + std::to_string(first.id)), "reversed");
    // The postings, cash moves and allocations are removed, while the sale row stays with the
    // status reversed. Its number therefore remains visible and taken.
    EXPECT_EQ(count("SELECT COUNT(*) FROM gl_entry WHERE source_table = 'sale'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM cash_move WHERE source_table = 'sale_payment'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sale_lot_alloc"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sale_line"), 1) << "lines stay as history";
    auto again = post(sale(walk_in, {line(it, 7, 30)}, {{"cash", 210, cash}}));
    EXPECT_EQ(again.doc_no, "S-20260310-0002") << "the number is never reused";
    EXPECT_EQ(rows("SELECT lot_id, qty FROM sale_lot_alloc ORDER BY id"),
              std::to_string(a) + "|5.0|\n" + std::to_string(b) + "|2.0|\n");
    // A second void must not restock again, so it is refused with 400; an id that does not exist
    // gives 404.
    EXPECT_TRUE(test::refuses([&] { trade::delete_sale_tx(c(), first.id, user); }, 400,
                              first.doc_no + " is already voided."));
    EXPECT_TRUE(
        test::refuses([&] { trade::delete_sale_tx(c(), 999, user); }, 404, "Sale not found"));
}

TEST_F(Sales, VoidAfterACostCorrectionReturnsTheUnitsAtTheirDrawnCost) {
    const int64_t it = item("MUG");
    const int64_t a = stock(it, 10, 10);
    // The 4 units leave at a cost of 10 before the lot is corrected, so the correction to 12
    // applies to the 6 that remain.
    auto made = post(sale(walk_in, {line(it, 4, 30)}, {{"cash", 120, cash}}));
    inventory::correct_lot_cost_tx(c(), a, 12, user);
    trade::delete_sale_tx(c(), made.id, user);
    // 6 units revalued at 12 stay; the 4 drawn at 10 come back at 10.
    EXPECT_DOUBLE_EQ(real("SELECT SUM(qty_remaining * unit_cost_tmt) FROM lot"), 6 * 12 + 4 * 10);
    // The stock account must agree with the lots: 72 + 40 = 112. Returning the 4 units at the new
    // cost would give 120 and put back 8 more than the sale took out.
    EXPECT_DOUBLE_EQ(gl("1300"), 6 * 12 + 4 * 10);
}

TEST_F(Sales, VoidOfARecipeSaleClosesThePlaceholderItDugUnlessAPurchaseFilledIt) {
    const int64_t latte = item("LATTE"), milk = item("MILK");
    const int64_t supplier = customer("Dairy", 0, "S");
    const int64_t lot = stock(milk, 0.1, 8);
    c().run("INSERT INTO recipe_line(item_id, ingredient_item_id, qty) VALUES(?, ?, 0.3)", latte,
            milk);
    // The sale takes the 0.1 in stock and digs a placeholder of -0.2. Since nothing has filled it,
    // the void can close the placeholder and return the 0.1 to its lot.
    auto first = post(sale(walk_in, {line(latte, 1, 25)}, {{"cash", 25, cash}}));
    trade::delete_sale_tx(c(), first.id, user);
    EXPECT_EQ(count("SELECT COUNT(*) FROM lot WHERE is_backorder = 1"), 0);
    EXPECT_DOUBLE_EQ(real("SELECT qty_remaining FROM lot WHERE id = " + std::to_string(lot)), 0.1);

    auto second = post(sale(walk_in, {line(latte, 1, 25)}, {{"cash", 25, cash}}));
    // The purchase of 1.0 fills the hole of 0.2 that the second sale dug. Giving the sale's milk
    // back after that would count those 0.2 twice, so the void is refused until the purchase is
    // gone.
    in_tx([&] {
        trade::NewPurchase p;
        p.supplier_id = supplier;
        p.doc_date = kDay;
        p.lines.push_back({milk, wh, 1.0, 9.0});
        trade::create_purchase_in_tx(c(), p, user);
    });
    EXPECT_TRUE(test::refuses(
        [&] { trade::delete_sale_tx(c(), second.id, user); }, 400,
        "This sale's stock shortfall was later replenished by a purchase (backorder absorbed into "
        "the lot). Delete/reverse that purchase first, then delete this sale — otherwise "
        "inventory would be overstated."));
}

TEST_F(Sales, VoidAndReplaceRespectThePeriodLock) {
    const int64_t it = item("TEA");
    stock(it, 10, 1);
    auto made = post(sale(walk_in, {line(it, 1, 5)}, {{"cash", 5, cash}}));
    // The replacement voids the old sale and posts the new one in a single call: 10 - 1 is 9, the
    // void makes it 10 again, and the new line of 2 leaves 8.
    auto repl = sale(walk_in, {line(it, 2, 5)}, {{"cash", 10, cash}});
    repl.replace_sale_id = made.id;
    repl.doc_date = "2026-03-12";
    const auto replaced = post(repl);
    EXPECT_EQ(text("SELECT status FROM sale WHERE id = " + std::to_string(made.id)), "reversed");
    EXPECT_EQ(real("SELECT SUM(qty_remaining) FROM lot"), 8);
    // The new sale is dated 2026-03-10, inside the closed period, so two refusals apply. The one
    // expected is the 400 for the voided sale, which fixes the order of the two checks.
    storage::set_setting(c(), "books_locked_before", "2026-03-11");
    auto again = sale(walk_in, {line(it, 1, 5)}, {{"cash", 5, cash}});
    again.replace_sale_id = made.id;
    // The voided sale says so even inside the closed period.
    EXPECT_TRUE(test::refuses([&] { post(again); }, 400, made.doc_no + " is already voided."));
    // A replacement whose new date is open still cannot void a sale of a closed day.
    storage::delete_setting(c(), "books_locked_before");
    auto s3 = post(sale(walk_in, {line(it, 1, 5)}, {{"cash", 5, cash}}));
    storage::set_setting(c(), "books_locked_before", "2026-03-10");
    // Now the replaced sale is valid but lies on a closed day, while the new date is open. The
    // lock has to be checked for both dates, and the old sale must still be posted after the
    // refusal.
    again.replace_sale_id = s3.id;
    again.doc_date = "2026-03-12";
    EXPECT_EQ(test::refusal([&] { post(again); }).first, 422);
    EXPECT_EQ(text("SELECT status FROM sale WHERE id = " + std::to_string(s3.id)), "posted");
    storage::delete_setting(c(), "books_locked_before");
    (void)replaced;
}

TEST_F(Sales, TheReceiptShowsChangeTendersBalanceAndRefundedLines) {
    const int64_t it = item("TEA"), cust = customer("Regular", 20);
    stock(it, 10, 1);
    auto s =
        sale(cust, {line(it, 1, 85), line(it, 1, 10)}, {{"cash", 85, cash}, {"card", 10, bank}});
    // The change is counted against the cash tender and not the total: 100 - 85 = 15, while the 10
    // by card plays no part.
    s.cash_received = 100;
    auto made = post(s);
    json r = trade::receipt_view(c(), made.id, "cashier");
    EXPECT_EQ(r["change_given"], 15.0);
    EXPECT_EQ(r["refund_account_name"], nullptr) << "two accounts were used";
    // The sale is paid in full, so the balance is still the opening 20.
    EXPECT_EQ(r["customer_balance_tmt"], 20.0);
    EXPECT_EQ(r["lines"].size(), 2u);
    EXPECT_FALSE(r["can_void"].get<bool>());
    EXPECT_FALSE(r["can_refund"].get<bool>());

    auto tipped = sale(walk_in, {line(it, 1, 85)}, {{"cash", 85, cash}, {"tip", 5, cash}});
    // A tip in cash comes out of the same money handed over: 100 - 85 - 5 = 10. Both tenders use
    // one account, so the receipt can name where a refund is paid from.
    tipped.cash_received = 100;
    const auto t = post(tipped);
    r = trade::receipt_view(c(), t.id, "manager");
    EXPECT_EQ(r["change_given"], 10.0);
    EXPECT_EQ(r["refund_account_name"], "Cash");

    const int64_t first_line =
        *c().scalar_i64("SELECT MIN(id) FROM sale_line WHERE sale_id = ?", made.id);
    in_tx([&] {
        trade::NewReturn ret;
        ret.customer_id = cust;
        ret.doc_date = kDay;
        // The refund price of 10 differs from the 85 the line was sold at. The line is marked as
        // refunded all the same, because it is matched by its id and not by the amount.
        ret.lines.push_back({it, 1, 10, "ok", first_line, wh});
        return trade::create_sales_return_in_tx(c(), ret, user);
    });
    r = trade::receipt_view(c(), made.id, "manager");
    EXPECT_EQ(r["refunded_line_ids"], json::array({first_line}));
    EXPECT_TRUE(r["lines"][0]["refunded"].get<bool>());
    EXPECT_FALSE(r["lines"][1]["refunded"].get<bool>());

    // Items are named in the reader's language where the menu has a translation; tenders
    // carry the key of their method's name, never the stored code alone.
    c().run("INSERT INTO menu_item_translation(item_id, lang, name) VALUES(?, 'ru', 'Чай')", it);
    EXPECT_EQ(trade::receipt_view(c(), made.id, "manager", "ru")["lines"][0]["item_name"], "Чай");
    EXPECT_EQ(trade::receipt_view(c(), made.id, "manager", "en")["lines"][0]["item_name"],
              "TEA name");
    // With no translation for the language, the item's own name is used, not the Russian one that
    // exists.
    EXPECT_EQ(trade::receipt_view(c(), made.id, "manager", "tk")["lines"][0]["item_name"],
              "TEA name");
    json keys = json::array();
    for (const auto& p : r["payments"])
        keys.push_back(p["method_key"]);
    EXPECT_EQ(keys, json::array({"till.cash", "till.card"}));
    // 80 is what the receipt falls back to without a setting; the stored value is read on each
    // view, so the next call already gives 58.
    EXPECT_EQ(r["paper"], "80");
    c().run("INSERT INTO app_setting(key, value) VALUES('receipt_paper', '58')");
    EXPECT_EQ(trade::receipt_view(c(), made.id, "manager")["paper"], "58");
    EXPECT_TRUE(
        test::refuses([&] { trade::receipt_view(c(), 999, "manager"); }, 404, "Sale not found"));
}

// ---- the JSON route ----------------------------------------------------------------------

struct SaleRoutes : test::SiteTest {
    // Filled in SetUp and not by initialisers as in Sales, because here the shop is opened after
    // the base's SetUp has run.
    int64_t item_id = 0, cash = 0;
    void SetUp() override {
        test::SiteTest::SetUp();
        auto c = shop();
        // create_lot_in_tx needs an open transaction, and the site sees the item and its stock
        // once this is committed.
        storage::WriteTx tx(c);
        c.run("INSERT INTO item(code, name, uom) VALUES('TEA', 'Tea', 'pcs')");
        item_id = c.last_insert_id();
        inventory::NewLot n;
        n.item_id = item_id;
        n.warehouse_id = *c.scalar_i64("SELECT id FROM warehouse WHERE code = 'MAIN'");
        n.qty = 10;
        n.unit_cost_tmt = n.unit_cost_usd = 2;
        n.received_at = "2026-03-01";
        n.is_seed = true;
        const int64_t lot = inventory::create_lot_in_tx(c, n);
        // The same pair as in stock() of the other fixture: 10 units at 2 are 20 on the stock
        // account.
        money::post_gl(c, "2026-03-01", "open_bal_lot", lot, "1300", "9999", 20, "Opening");
        cash = *c.scalar_i64("SELECT id FROM account WHERE code = 'CASH'");
        tx.commit();
    }
    void TearDown() override {
        auto c = shop();
        for (const auto& p : test::books_problems(c))
            ADD_FAILURE() << p;
    }
    // The quantity and the tenders are pasted in as raw JSON, so a test can send a quoted word or
    // 1e-320. The price is fixed at 5, and with no customer_id the sale goes to the walk-in party.
    // The extra part must begin with its own comma.
    std::string body(const std::string& qty, const std::string& tenders,
                     const std::string& extra = "") {
        return R"({"lines":[{"item_id":)" + std::to_string(item_id) + R"(,"qty":)" + qty +
               R"(,"unit_price":5}],"payments":)" + tenders + extra + "}";
    }
    std::string cash_tender(const std::string& amount) {
        return R"([{"method":"cash","amount":)" + amount + R"(,"account_id":)" +
               std::to_string(cash) + "}]";
    }
};

TEST_F(SaleRoutes, ACashierPostsASaleAndTheRetryReturnsIt) {
    const std::string b = body("2", cash_tender("10"), R"(,"external_ref":"fnb-check-1")");
    auto r = site->post_json("till", "/sales/create", b);
    ASSERT_EQ(r->status, 200) << r->body;
    const json first = json::parse(r->body);
    EXPECT_EQ(first["total"], 10.0);
    EXPECT_EQ(first["receipt_url"], "/receipt/" + std::to_string(first["sale_id"].get<int64_t>()));
    // Exactly the same text is sent again, as a client would after a lost answer; the key in it is
    // what makes the second call return the first sale.
    auto again = site->post_json("till", "/sales/create", b);
    ASSERT_EQ(again->status, 200);
    EXPECT_EQ(json::parse(again->body)["sale_id"], first["sale_id"]);
    EXPECT_TRUE(json::parse(again->body)["replayed"].get<bool>());
    // Voiding is for managers.
    const std::string path =
        "/sales/" + std::to_string(first["sale_id"].get<int64_t>()) + "/delete";
    // The refused attempt comes first, so the sale is still there for the manager. A void that
    // works answers with a redirect, 303, and not with JSON.
    EXPECT_EQ(site->post_form("till", path, "")->status, 403);
    auto v = site->post_form("mara", path, "");
    EXPECT_EQ(v->status, 303);
}

TEST_F(SaleRoutes, TheReceiptPageAndItsJsonAreForTheSalesSection) {
    // Two at 5 are 10, and with 20 handed over the change is 10 as well.
    auto r = site->post_json("till", "/sales/create",
                             body("2", cash_tender("10"), R"(,"cash_received":20)"));
    ASSERT_EQ(r->status, 200) << r->body;
    const std::string id = std::to_string(json::parse(r->body)["sale_id"].get<int64_t>());
    auto page = site->page("till", "/receipt/" + id);
    ASSERT_EQ(page->status, 200);
    EXPECT_TRUE(test::has(page, "Tea"));
    EXPECT_TRUE(test::has(page, "10.00"));
    // Both routes read the same view, so the change is checked in the JSON, where it has a name
    // and cannot be mistaken for the total.
    auto data = site->page("till", "/receipt/" + id + "/json");
    ASSERT_EQ(data->status, 200);
    EXPECT_EQ(json::parse(data->body)["change_given"], 10.0);
    EXPECT_EQ(site->page("till", "/receipt/999999")->status, 404);
}

// The tenders are checked as the till's close checks them; that table is the close's
// (TendersGetTheSameAnswerFromTheSaleCallAndTheClose).
TEST_F(SaleRoutes, BadInputIsRefusedInWords) {
    struct Case {
        std::string body, detail;
    };
    // Quoted text is read as a number when it holds one: "-1e-12" gets as far as the quantity
    // check, while "two", "NaN" and "Infinity" are refused on reading, with the line in front. The
    // tip has no account either, yet the answer is about its amount, so that is checked first.
    const std::vector<Case> cases = {
        {body("\"two\"", cash_tender("10")), "line 1: qty must be a number"},
        {body("\"NaN\"", cash_tender("10")), "line 1: qty must be a number"},
        {body("\"Infinity\"", cash_tender("10")), "line 1: qty must be a number"},
        {body("0", "[]"), "Quantity must be a number above 0 (line 1)"},
        // Below 1e-9 a number is zero: it would pass "above 0" and post nothing.
        {body("1e-320", "[]"), "Quantity must be a number above 0 (line 1)"},
        {body("\"-1e-12\"", "[]"), "Quantity must be a number above 0 (line 1)"},
        {body("2", R"([{"method":"cash","amount":10,"account_id":)" + std::to_string(cash) +
                       R"(},{"method":"tip","amount":1e-320}])"),
         "Tip amount must be a positive number"},
        {R"({"lines":[]})", "A sale needs at least one line"},
        {"[1]", "JSON object required"},
    };
    for (const auto& k : cases) {
        auto r = site->post_json("till", "/sales/create", k.body);
        EXPECT_TRUE(test::answers(r, 400, k.detail)) << k.body;
    }
    // One count after the loop is enough, since a single body that got through would leave a sale.
    auto c = shop();
    EXPECT_EQ(test::count(c, "SELECT COUNT(*) FROM sale"), 0);
}

}  // namespace
