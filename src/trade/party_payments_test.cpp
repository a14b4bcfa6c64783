// Receipts and payments against the documents of trade: a backdated receipt re-deriving a
// later credit sale, returns against receipts entered later, the party that is both
// customer and supplier, the matching of a receipt against the customer's sales, and the
// books checker's view of each document rule.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

#include "books.h"
#include "inventory/lots.h"
#include "money/books_check.h"
#include "money/chart.h"
#include "money/ledger.h"
#include "money/party_ledger.h"
#include "money/payments.h"
#include "payment_shop.h"
#include "refusal.h"
#include "storage/settings.h"
#include "trade/parties.h"
#include "trade/purchases.h"
#include "trade/receipt.h"
#include "trade/returns.h"
#include "trade/sales.h"
#include "util/errors.h"

using namespace qm;
namespace chart = money::chart;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Payments : test::PaymentsTest {
    int64_t item_with_stock(const std::string& code, double qty, double cost) {
        return in_tx([&] {
            c().run("INSERT INTO item(code, name, uom) VALUES(?, ?, 'pcs')", code, code);
            const int64_t it = c().last_insert_id();
            inventory::NewLot n;
            n.item_id = it;
            n.warehouse_id = wh;
            n.qty = qty;
            n.unit_cost_tmt = n.unit_cost_usd = cost;
            n.received_at = "2026-03-01";
            n.is_seed = true;
            const int64_t lot = inventory::create_lot_in_tx(c(), n);
            money::post_gl(c(), "2026-03-01", "open_bal_lot", lot, "1300", "9999", qty * cost, "O");
            return it;
        });
    }
    trade::CreatedSale credit_sale(int64_t customer, int64_t item, double total,
                                   const std::string& date) {
        trade::NewSale s;
        s.customer_id = customer;
        s.doc_date = date;
        trade::SaleLineInput l;
        l.item_id = item;
        l.qty = 1;
        l.unit_price = total;
        s.lines.push_back(l);
        s.payments.push_back({"credit", total, std::nullopt});
        return trade::create_sale_tx(c(), s, user);
    }
};

TEST_F(Payments, ABackdatedReceiptReDerivesTheLaterCreditSale) {
    const int64_t cust = party("Buyer", "C"), it = item_with_stock("TEA", 10, 2);
    const auto sale = credit_sale(cust, it, 80, "2026-05-05");
    EXPECT_EQ(pairs("sale", sale.id), "1200>4000|80.00|\n5000>1300|2.00|\n");
    pay("in", cust, 50, "2026-05-03");
    EXPECT_EQ(pairs("sale", sale.id), "2100>4000|50.00|\n1200>4000|30.00|\n5000>1300|2.00|\n");
    EXPECT_EQ(gl("1200"), 30);
    EXPECT_EQ(gl("2100"), 0);
}
// The receivable/cash split of a return stays right when a receipt dated before it is
// entered afterwards: the replay puts the receipt first, and the return's applied part
// then becomes the customer's advance instead of pushing 1200 below zero.
TEST_F(Payments, AReturnFollowedByAnEarlierDatedReceiptKeepsTheReceivableRight) {
    const int64_t cust = party("Buyer", "C"), it = item_with_stock("TEA", 10, 2);
    const auto sale = credit_sale(cust, it, 30, "2026-05-01");
    const int64_t line = *c().scalar_i64("SELECT id FROM sale_line WHERE sale_id = ?", sale.id);
    const auto ret = in_tx([&] {
        trade::NewReturn r;
        r.customer_id = cust;
        r.doc_date = "2026-05-05";
        r.lines.push_back({it, 1, 30, "ok", line, wh});
        return trade::create_sales_return_in_tx(c(), r, user);
    });
    EXPECT_EQ(ret.applied_tmt, 30);
    EXPECT_EQ(ret.refunded_tmt, 0);
    EXPECT_EQ(gl("1200"), 0);
    pay("in", cust, 30, "2026-05-03");
    EXPECT_EQ(gl("1200"), 0) << "not -30";
    EXPECT_EQ(gl("2100"), -30) << "the customer holds a credit of 30";
    EXPECT_EQ(money::customer_balance(c(), cust), -30);
    EXPECT_EQ(pairs("sales_return", ret.id), "4000>2100|30.00|\n1300>5000|2.00|\n");
}
TEST_F(Payments, AReturnRefundsWhatTheCustomerDoesNotOweAndRefusesBadInput) {
    const int64_t cust = party("Owes thirty", "C", 30), it = item_with_stock("TEA", 10, 2);
    fund(cash, 15);
    auto make = [&](double qty, double price, std::optional<int64_t> account,
                    const std::string& condition = "ok") {
        return in_tx([&] {
            trade::NewReturn r;
            r.customer_id = cust;
            r.doc_date = "2026-03-05";
            r.refund_account_id = account;
            r.lines.push_back({it, qty, price, condition, std::nullopt, wh});
            return trade::create_sales_return_in_tx(c(), r, user);
        });
    };
    EXPECT_TRUE(test::refuses([&] { make(1, 50, std::nullopt); }, 400,
                              "Cash refund is needed but no refund account was selected. "
                              "Customer's outstanding AR is 30.00 TMT; the rest (20.00 TMT) "
                              "must come from a cash/bank account."));
    EXPECT_TRUE(test::refuses([&] { make(1, 50, cash); }, 400,
                              "Cannot pay 20.00 TMT from Cash (CASH) — current balance is only "
                              "15.00 TMT. Receive money first or pick another account."));
    for (double bad : {0.0, -1.0, kNaN, kInf})
        EXPECT_TRUE(test::refuses([&] { make(bad, 10, cash); }, 400,
                                  "Quantity must be a number above 0 (line 1)"));
    EXPECT_TRUE(test::refuses([&] { make(1, -10, cash); }, 400,
                              "Price must be a number not below 0 (line 1)"));
    EXPECT_TRUE(test::refuses([&] { make(1, 10, cash, "broken"); }, 400,
                              "condition must be ok or damaged"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM sales_return"), 0);
    fund(cash, 100);
    const auto r = make(1, 50, cash, "damaged");
    EXPECT_EQ(r.applied_tmt, 30);
    EXPECT_EQ(r.refunded_tmt, 20);
    EXPECT_EQ(pairs("sales_return", r.id), "4000>1200|30.00|\n4000>1000|20.00|\n");
    EXPECT_EQ(count("SELECT COUNT(*) FROM lot WHERE notes LIKE 'Customer return%'"), 0)
        << "damaged goods make no lot";
}
TEST_F(Payments, AReturnOfASaleLineComesBackAtItsDrawnCostAndNeverBeyondWhatWasSold) {
    const int64_t cust = party("Buyer", "C");
    const int64_t it = item_with_stock("MUG", 1, 10);
    in_tx([&] {
        inventory::NewLot n;
        n.item_id = it;
        n.warehouse_id = wh;
        n.qty = 1;
        n.unit_cost_tmt = n.unit_cost_usd = 12;
        n.received_at = "2026-03-02";
        n.is_seed = true;
        const int64_t lot = inventory::create_lot_in_tx(c(), n);
        money::post_gl(c(), "2026-03-02", "open_bal_lot", lot, "1300", "9999", 12, "O");
    });
    trade::NewSale s;
    s.customer_id = cust;
    s.doc_date = "2026-03-05";
    s.lines.push_back({it, 2, 20});
    s.payments.push_back({"cash", 40, cash});
    const auto sale = trade::create_sale_tx(c(), s, user);
    const int64_t line = *c().scalar_i64("SELECT id FROM sale_line WHERE sale_id = ?", sale.id);
    auto ret = [&](double qty) {
        return in_tx([&] {
            trade::NewReturn r;
            r.customer_id = cust;
            r.doc_date = "2026-03-06";
            r.refund_account_id = cash;
            r.lines.push_back({it, qty, 20, "ok", line, wh});
            return trade::create_sales_return_in_tx(c(), r, user);
        });
    };
    EXPECT_TRUE(test::refuses([&] { ret(3); }, 400,
                              "Cannot return more than was sold: 2 sold, 0 already returned "
                              "(line 1)"));
    const auto r = ret(2);
    EXPECT_EQ(real("SELECT unit_cost_tmt FROM sales_return_line"), 11);
    EXPECT_EQ(r.refunded_tmt, 40);
    EXPECT_TRUE(test::refuses([&] { ret(0.5); }, 400,
                              "Cannot return more than was sold: 2 sold, 2 already returned "
                              "(line 1)"));
    // A sale with a return that credits it cannot be voided; the return can, then the sale.
    EXPECT_TRUE(test::refuses([&] { trade::delete_sale_tx(c(), sale.id, user); }, 400,
                              "This sale has posted returns (" + r.doc_no +
                                  "). Delete those returns first, or reverse them through "
                                  "/sales/returns/{id}/delete."));
    in_tx([&] { trade::delete_sales_return_in_tx(c(), r.id, user); });
    EXPECT_TRUE(
        test::refuses([&] { in_tx([&] { trade::delete_sales_return_in_tx(c(), r.id, user); }); },
                      400, r.doc_no + " is already voided."));
    trade::delete_sale_tx(c(), sale.id, user);
}
// "debit>credit|amount|" as the fixture's pairs() spells one pair.
std::string pair(std::string_view debit, std::string_view credit, const char* amount) {
    return std::string(debit) + ">" + std::string(credit) + "|" + amount + "|\n";
}

// A customer paid an advance of 40, had it paid back (a payment out), then buys 40 on
// credit and pays for it.
struct AdvanceStory {
    int64_t customer = 0;
    money::CreatedPayment in, out, next;
    trade::CreatedSale sale;
};

struct AdvancePaidBack : Payments {
    AdvanceStory story() {
        AdvanceStory s;
        s.customer = party("Advance", "C");
        const int64_t it = item_with_stock("TEA", 10, 2);
        s.in = pay("in", s.customer, 40, "2026-03-02");
        s.out = pay("out", s.customer, 40, "2026-03-03");
        s.sale = credit_sale(s.customer, it, 40, "2026-03-04");
        s.next = pay("in", s.customer, 40, "2026-03-05");
        return s;
    }
    // The same documents as the older sides booked them: the payment out against payables,
    // the sale as "advance applied", the next payment as a new advance.
    void book_the_old_way(const AdvanceStory& s) {
        auto move = [&](int64_t doc, const char* source, std::string_view from,
                        std::string_view to) {
            c().run(
                "UPDATE gl_entry SET coa_code = ? WHERE source_table = ? AND source_id = ? "
                "AND coa_code = ?",
                to, source, doc, from);
        };
        move(s.out.id, "payment", chart::kCustomerAdvances, chart::kPayable);
        move(s.sale.id, "sale", chart::kReceivable, chart::kCustomerAdvances);
        move(s.next.id, "payment", chart::kReceivable, chart::kCustomerAdvances);
    }
    std::set<std::string> findings() {
        std::set<std::string> rules;
        for (const auto& v : money::check_books(c()))
            rules.insert(v.rule);
        return rules;
    }
};

// The payment out is the customer's: it clears the advance, so the sale is receivable, the
// receipt shows the 40 owed, and the next payment settles it. The same rows booked the old
// way are what the checker must refuse.
TEST_F(AdvancePaidBack, TheNextCreditSaleIsReceivable) {
    const AdvanceStory s = story();
    EXPECT_EQ(pairs("payment", s.in.id), pair(chart::kCash, chart::kCustomerAdvances, "40.00"));
    EXPECT_EQ(pairs("payment", s.out.id), pair(chart::kCustomerAdvances, chart::kCash, "40.00"));
    EXPECT_EQ(pairs("sale", s.sale.id),
              pair(chart::kReceivable, chart::kSalesRevenue, "40.00") +
                  pair(chart::kCostOfGoodsSold, chart::kInventory, "2.00"));
    EXPECT_EQ(pairs("payment", s.next.id), pair(chart::kCash, chart::kReceivable, "40.00"));
    EXPECT_EQ(gl(chart::kReceivable), 0);
    EXPECT_EQ(gl(chart::kCustomerAdvances), 0);
    EXPECT_EQ(gl(chart::kPayable), 0);
    EXPECT_EQ(money::party_balance(c(), s.customer), 0);
    // Before the next payment: 40 owed on the ledger, on receivable and on the receipt.
    in_tx([&] { money::delete_payment_in_tx(c(), s.next.id, user); });
    EXPECT_EQ(gl(chart::kReceivable), 40);
    EXPECT_EQ(money::party_balance(c(), s.customer), 40);
    EXPECT_EQ(money::customer_balance(c(), s.customer), 40);
    const auto receipt = trade::receipt_view(c(), s.sale.id, "admin");
    EXPECT_EQ(receipt["customer_balance_tmt"].get<double>(), 40) << receipt.dump();
    ASSERT_TRUE(money::check_books(c()).empty());
    const auto again = pay("in", s.customer, 40, "2026-03-05");
    EXPECT_EQ(pairs("payment", again.id), pair(chart::kCash, chart::kReceivable, "40.00"));
}

TEST_F(AdvancePaidBack, TheCheckerRefusesTheOldBooking) {
    const AdvanceStory s = story();
    ASSERT_TRUE(money::check_books(c()).empty());
    storage::WriteTx tx(c());  // rolled back at the end of the scope
    book_the_old_way(s);
    EXPECT_EQ(findings(), (std::set<std::string>{"advances_vs_parties", "payable_vs_parties"}));
}

// A file from before the customer side had its running figure was booked the old way; the
// schema step that adds the figure re-derives the parties whose payments change sides,
// except from a closed period, whose books stay as closed and which the checker names.
TEST_F(AdvancePaidBack, AnOlderFileIsReDerivedOnceOpened) {
    const AdvanceStory s = story();
    auto make_old = [&] {
        book_the_old_way(s);
        c().exec("ALTER TABLE ledger DROP COLUMN customer_balance_tmt");
    };
    {
        storage::WriteTx tx(c());  // rolled back
        make_old();
        storage::set_setting(c(), "books_locked_before", "2026-03-03");
        money::ensure_customer_balances(c());
        EXPECT_EQ(findings(), (std::set<std::string>{"advances_vs_parties", "payable_vs_parties"}));
    }
    in_tx([&] {
        make_old();
        money::ensure_customer_balances(c());
    });
    EXPECT_TRUE(findings().empty());
    EXPECT_EQ(pairs("payment", s.out.id), pair(chart::kCustomerAdvances, chart::kCash, "40.00"));
    EXPECT_EQ(pairs("sale", s.sale.id),
              pair(chart::kReceivable, chart::kSalesRevenue, "40.00") +
                  pair(chart::kCostOfGoodsSold, chart::kInventory, "2.00"));
    EXPECT_EQ(money::customer_balance(c(), s.customer), 0);
}

// A party's type decides the side of its payments: made a supplier too (type B), the
// customer's payment out becomes a payment to a supplier, and the running figures and
// every later posting follow; made a plain customer again, they come back.
TEST_F(Payments, ATypeChangeMovesThePaymentsBetweenTheSides) {
    const int64_t cust = party("Switches", "C"), it = item_with_stock("TEA", 10, 2);
    pay("in", cust, 40, "2026-03-02");
    const auto out = pay("out", cust, 40, "2026-03-03");
    const auto sale = credit_sale(cust, it, 40, "2026-03-04");
    auto retype = [&](const char* type) {
        in_tx([&] {
            trade::PartyEdit e;
            e.name = "Switches";
            e.type = type;
            trade::save_party_in_tx(c(), user, cust, e);
        });
    };
    retype("B");
    EXPECT_EQ(pairs("payment", out.id), pair(chart::kPayable, chart::kCash, "40.00"));
    EXPECT_EQ(pairs("sale", sale.id),
              pair(chart::kCustomerAdvances, chart::kSalesRevenue, "40.00") +
                  pair(chart::kCostOfGoodsSold, chart::kInventory, "2.00"));
    EXPECT_EQ(money::customer_balance(c(), cust), 0);
    EXPECT_TRUE(money::check_books(c()).empty());
    retype("C");
    EXPECT_EQ(pairs("payment", out.id), pair(chart::kCustomerAdvances, chart::kCash, "40.00"));
    EXPECT_EQ(money::customer_balance(c(), cust), 40);
    // Not when the row that would move lies in a closed period.
    storage::set_setting(c(), "books_locked_before", "2026-03-03");
    EXPECT_EQ(test::refusal([&] { retype("B"); }).first, 422);
    storage::delete_setting(c(), "books_locked_before");
    EXPECT_EQ(text("SELECT type FROM party WHERE id = " + std::to_string(cust)), "C");
}

// The replay from the changed row gives the books a replay of the party's whole history
// gives: after a history of credit sales, receipts, a payment out, a return, a backdated
// receipt and voids, re-deriving everything from nothing changes no figure and no pair.
TEST_F(Payments, TheIncrementalReplayAgreesWithAFullOne) {
    const int64_t cust = party("History", "C", 25), it = item_with_stock("TEA", 50, 2);
    fund(cash, 500);
    std::vector<trade::CreatedSale> sales;
    for (int d = 2; d <= 9; ++d) {
        const std::string date = "2026-03-0" + std::to_string(d);
        sales.push_back(credit_sale(cust, it, 10 + d, date));
        pay(d % 3 == 0 ? "out" : "in", cust, 7 + d, date);
    }
    pay("in", cust, 60, "2026-03-01");  // backdated before everything but the opening
    const int64_t line = *c().scalar_i64("SELECT id FROM sale_line WHERE sale_id = ?", sales[5].id);
    in_tx([&] {
        trade::NewReturn r;
        r.customer_id = cust;
        r.doc_date = "2026-03-08";
        r.refund_account_id = cash;
        r.lines.push_back({it, 1, 17, "ok", line, wh});
        trade::create_sales_return_in_tx(c(), r, user);
    });
    trade::delete_sale_tx(c(), sales[1].id, user);
    const auto late = pay("in", cust, 5, "2026-03-04");
    in_tx([&] { money::delete_payment_in_tx(c(), late.id, user); });
    ASSERT_TRUE(money::check_books(c()).empty());

    const std::string kState =
        "SELECT 'L', id, printf('%.12f', balance_tmt), printf('%.12f', customer_balance_tmt) "
        "FROM ledger WHERE party_id = " +
        std::to_string(cust) +
        " UNION ALL SELECT 'G', source_table, source_id, coa_code || ' ' || "
        "printf('%.12f', debit_tmt - credit_tmt) || ' ' || memo FROM gl_entry "
        "WHERE source_table IN ('sale', 'payment', 'sales_return', 'open_bal') ORDER BY 1, 2, 3, 4";
    const std::string incremental = rows(kState);
    in_tx([&] {
        c().run("UPDATE ledger SET balance_tmt = 0, customer_balance_tmt = NULL");
        money::replay_party_gl_full(c(), cust);
    });
    EXPECT_EQ(rows(kState), incremental);
}

TEST_F(Payments, APartyOnBothSidesKeepsItsSidesApart) {
    const int64_t both = party("Trader", "B", 100);  // owes 100 as a customer
    const int64_t it = item_with_stock("TEA", 10, 2);
    in_tx([&] {
        trade::NewPurchase p;
        p.supplier_id = both;
        p.doc_date = "2026-03-02";
        p.lines.push_back({it, wh, 10.0, 30.0});  // the shop owes it 300 as a supplier
        trade::create_purchase_in_tx(c(), p, user);
    });
    // Its receipt settles its customer debt; the supplier side is no advance.
    const auto r = pay("in", both, 40, "2026-03-03");
    EXPECT_EQ(pairs("payment", r.id), "1000>1200|40.00|\n");
    EXPECT_EQ(gl("1200"), 60);
    EXPECT_EQ(gl("2100"), 0);
    EXPECT_EQ(gl("2000"), -300);
}
// The voucher of a receipt of 100 against sales of 70 and 80 with an earlier receipt of
// 50: the earlier receipt consumed 50 of the first sale, so 20 goes to it and 80 to the
// second.
TEST_F(Payments, TheVoucherMatchesTheReceiptAgainstOpenDocumentsOldestFirst) {
    const int64_t cust = party("Buyer", "C"), it = item_with_stock("TEA", 10, 1);
    const auto s1 = credit_sale(cust, it, 70, "2026-03-02");
    const auto s2 = credit_sale(cust, it, 80, "2026-03-03");
    pay("in", cust, 50, "2026-03-04");
    const auto r = pay("in", cust, 100, "2026-03-05");
    const auto docs = money::covered_docs(c(), r.id);
    ASSERT_EQ(docs.size(), 2u);
    EXPECT_EQ(docs[0].doc_no, s1.doc_no);
    EXPECT_DOUBLE_EQ(docs[0].applied, 20);
    EXPECT_DOUBLE_EQ(docs[0].outstanding, 20);
    EXPECT_EQ(docs[1].doc_no, s2.doc_no);
    EXPECT_DOUBLE_EQ(docs[1].applied, 80);
}
// The books checker notices each way a sale, a return or a payment can disagree with its
// own rows or with the party ledger (every change is rolled back afterwards).
TEST_F(Payments, TheCheckerFindsEachBrokenDocumentRule) {
    const int64_t cust = party("Buyer", "C", 30), sup = party("Beans", "S", 40);
    const int64_t it = item_with_stock("TEA", 10, 2);
    fund(cash, 100);
    trade::NewSale s;
    s.customer_id = cust;
    s.doc_date = "2026-03-05";
    s.lines.push_back({it, 2, 25});
    s.payments.push_back({"cash", 20, cash});
    s.payments.push_back({"tip", 5, cash});
    const auto sale = trade::create_sale_tx(c(), s, user);
    const int64_t line = *c().scalar_i64("SELECT id FROM sale_line WHERE sale_id = ?", sale.id);
    in_tx([&] {
        trade::NewReturn r;
        r.customer_id = cust;
        r.doc_date = "2026-03-06";
        r.refund_account_id = cash;
        r.lines.push_back({it, 1, 25, "ok", line, wh});
        return trade::create_sales_return_in_tx(c(), r, user);
    });
    pay("in", cust, 10, "2026-03-07");
    pay("out", sup, 60, "2026-03-07");
    ASSERT_TRUE(money::check_books(c()).empty());
    const struct {
        const char* sql;
        const char* rule;
    } cases[] = {
        {"UPDATE sale SET total_tmt = total_tmt + 1", "sale_total"},
        {"UPDATE sale SET total_tmt = total_tmt + 1", "sale_ledger"},
        {"UPDATE sale_line SET line_cogs_tmt = line_cogs_tmt + 1", "sale_cost"},
        {"UPDATE sale_payment SET amount_tmt = amount_tmt + 3 WHERE method = 'cash'",
         "sale_tenders"},
        {"DELETE FROM cash_move WHERE source_table = 'sale_payment'", "sale_money"},
        {"UPDATE sale SET status = 'reversed'", "sale_void"},
        {"UPDATE sales_return SET ar_applied_tmt = 0", "return_total"},
        {"UPDATE ledger SET credit_tmt = credit_tmt + 1 WHERE source_table = 'sales_return'",
         "return_money"},
        {"UPDATE sales_return SET status = 'reversed'", "return_void"},
        {"UPDATE payment SET amount_tmt = amount_tmt + 1 WHERE direction = 'in'", "payment_money"},
        {"DELETE FROM ledger WHERE source_table = 'payment'", "payment_party"},
        {"UPDATE payment SET status = 'reversed'", "payment_void"},
        {"UPDATE gl_entry SET coa_code = '2100' WHERE coa_code = '1200' AND "
         "source_table = 'payment'",
         "receivable_vs_parties"},
        {"UPDATE gl_entry SET coa_code = '2100' WHERE coa_code = '1200' AND "
         "source_table = 'payment'",
         "advances_vs_parties"},
        {"UPDATE ledger SET debit_tmt = debit_tmt + 5 WHERE source_table = 'payment' AND "
         "debit_tmt > 0",
         "payable_vs_parties"},
    };
    for (const auto& k : cases) {
        storage::WriteTx tx(c());  // rolled back at the end of the scope
        c().exec(k.sql);
        bool found = false;
        for (const auto& v : money::check_books(c()))
            found = found || v.rule == k.rule;
        EXPECT_TRUE(found) << k.rule << " after " << k.sql;
    }
}
}  // namespace
