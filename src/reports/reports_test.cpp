// The report figures over real documents: the ageing's first-in, first-out match with the
// carried credit, the reports built on it, the statement, the ledger viewer's totals and the
// expenses with their accrued bills. The books are checked after every test (PaymentsTest).
#include <gtest/gtest.h>

#include "access/stores.h"
#include "money/ledger.h"
#include "money/payroll.h"
#include "payment_shop.h"
#include "property_walk.h"
#include "reports/ageing.h"
#include "reports/expenses_report.h"
#include "reports/ledger_report.h"
#include "reports/party_statement.h"
#include "reports/sales_reports.h"
#include "reports/statements.h"
#include "storage/connection.h"
#include "trade/purchases.h"
#include "trade/sales.h"

namespace qm::reports {
namespace {

struct ReportsTest : test::PaymentsTest {
    int64_t service = 0;

    void SetUp() override {
        in_tx([&] {
            c().run(
                "INSERT INTO item(code, name, uom, is_service, retail_tmt) "
                "VALUES('SVC', 'Catering', 'pcs', 1, 1)");
            service = c().last_insert_id();
        });
        fund(cash, 100000);
    }

    // A sale of `amount` on the customer's account, dated `date`.
    int64_t credit_sale(int64_t customer, double amount, const std::string& date) {
        trade::NewSale s;
        s.customer_id = customer;
        s.default_wh_id = wh;
        s.lines.push_back({service, 1, amount});
        s.payments.push_back({"credit", amount, std::nullopt});
        s.doc_date = date;
        return trade::create_sale_tx(c(), s, user).id;
    }
    int64_t bill(int64_t supplier, double amount, const std::string& date, const std::string& coa) {
        trade::FinancialBill b;
        b.supplier_id = supplier;
        b.date = date;
        b.cost_coa = coa;
        b.amount = amount;
        b.prefix = "BILL";
        return trade::create_financial_bill_tx(c(), b, user).id;
    }
};

std::string items_text(const std::vector<OpenItem>& items) {
    std::string s;
    for (const auto& i : items)
        s += i.date + "=" + std::to_string(i.amount).substr(0, 6) + " ";
    return s;
}

TEST_F(ReportsTest, APrepaymentIsCarriedIntoTheNextChargesBeforeAnythingAges) {
    const int64_t cust = party("Prepaid", "C");
    pay("in", cust, 100, "2026-01-01");
    credit_sale(cust, 150, "2026-01-10");
    credit_sale(cust, 80, "2026-02-14");
    // 45 days after the first invoice and 10 after the second.
    EXPECT_EQ(items_text(open_ar_items(c(), cust, "2026-02-24")),
              "2026-01-10=50.000 2026-02-14=80.000 ");
    const Ageing a = aging_for_party(c(), cust, AgeKind::receivable, "2026-02-24");
    EXPECT_DOUBLE_EQ(a.buckets[0], 80);
    EXPECT_DOUBLE_EQ(a.buckets[1], 50);
    EXPECT_DOUBLE_EQ(a.buckets[2] + a.buckets[3], 0);
    EXPECT_DOUBLE_EQ(a.total, 130);
    EXPECT_EQ(a.oldest_days, 45);
    // Before the first invoice the payment is only carried: nothing is owed.
    const Ageing early = aging_for_party(c(), cust, AgeKind::receivable, "2026-01-05");
    EXPECT_DOUBLE_EQ(early.total, 0);
    EXPECT_DOUBLE_EQ(early.carried_credit, 100);
    // A payment pays the oldest item first.
    pay("in", cust, 60, "2026-02-20");
    EXPECT_EQ(items_text(open_ar_items(c(), cust, "2026-02-24")), "2026-02-14=70.000 ");
}

TEST_F(ReportsTest, SuppliersAgeTheirBillsAndTheirPaymentsPayThemOff) {
    const int64_t sup = party("Roaster", "S", 200);  // opening payable of 2026-03-01
    bill(sup, 90, "2026-04-01", "6500");
    pay("out", sup, 50, "2026-03-10");
    // 45 days after the opening bill and 14 after the second.
    const Ageing a = aging_for_party(c(), sup, AgeKind::payable, "2026-04-15");
    EXPECT_DOUBLE_EQ(a.buckets[1], 150);
    EXPECT_DOUBLE_EQ(a.buckets[0], 90);
    EXPECT_DOUBLE_EQ(a.total, 240);
    // A supplier owes nothing as a customer.
    EXPECT_DOUBLE_EQ(aging_for_party(c(), sup, AgeKind::receivable, "2026-04-15").total, 0);
    const auto rows = aged_report(c(), AgeKind::payable, "2026-04-15");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, "Roaster");
}

TEST_F(ReportsTest, APartyOfBothKindsAgesEachSideOnItsOwn) {
    const int64_t both = party("Neighbour", "B");
    credit_sale(both, 100, "2026-03-01");
    bill(both, 70, "2026-03-05", "6500");
    // The bill it sent does not pay the invoice it owes, nor the other way round.
    EXPECT_DOUBLE_EQ(aging_for_party(c(), both, AgeKind::receivable, "2026-03-10").total, 100);
    EXPECT_DOUBLE_EQ(aging_for_party(c(), both, AgeKind::payable, "2026-03-10").total, 70);
    EXPECT_EQ(aged_report(c(), AgeKind::receivable, "2026-03-10").size(), 1u);
    EXPECT_EQ(aged_report(c(), AgeKind::payable, "2026-03-10").size(), 1u);
}

TEST_F(ReportsTest, ACentIsNobodysDebtAndCollectionsPutTheOldestFirst) {
    party("Cent", "C", 0.01);
    party("Two cents", "C", 0.02);
    const int64_t old_small = party("Old small", "C");
    const int64_t new_big = party("New big", "C");
    credit_sale(old_small, 50, "2026-01-01");  // 100 days before the as-of date
    credit_sale(new_big, 500, "2026-02-28");   // 40 days
    const auto aged = aged_report(c(), AgeKind::receivable, "2026-04-11");
    std::vector<std::string> names;
    for (const auto& r : aged)
        names.push_back(r.name);
    EXPECT_EQ(names, (std::vector<std::string>{"New big", "Old small", "Two cents"}));
    const auto coll = collections_report(c(), "2026-04-11");
    ASSERT_EQ(coll.size(), 3u);
    EXPECT_EQ(coll[0].name, "Old small");
    EXPECT_EQ(coll[0].ageing.oldest_days, 100);
    EXPECT_EQ(coll[1].name, "New big");
    EXPECT_EQ(coll[2].name, "Two cents");
    const AgedTotals t = aged_totals(aged);
    EXPECT_NEAR(t.total, 550.02, 1e-9);
    EXPECT_NEAR(t.buckets[3], 50, 1e-9);
}

TEST_F(ReportsTest, AStatementOfAQuietPeriodOpensAndClosesAlike) {
    const int64_t cust = party("Quiet", "C");
    credit_sale(cust, 120, "2026-01-05");
    pay("in", cust, 20, "2026-02-01");
    const Statement quiet = party_statement(c(), cust, "2026-03-01", "2026-03-31");
    EXPECT_TRUE(quiet.rows.empty());
    EXPECT_DOUBLE_EQ(quiet.opening, 100);
    EXPECT_DOUBLE_EQ(quiet.closing, 100);
    const Statement all = party_statement(c(), cust, "2026-01-01", "2026-02-15");
    EXPECT_DOUBLE_EQ(all.opening, 0);
    ASSERT_EQ(all.rows.size(), 2u);
    EXPECT_DOUBLE_EQ(all.debits, 120);
    EXPECT_DOUBLE_EQ(all.credits, 20);
    EXPECT_DOUBLE_EQ(all.closing, 100);
    const Statement second = party_statement(c(), cust, "2026-02-01", "2026-02-01");
    EXPECT_DOUBLE_EQ(second.opening, 120);
    EXPECT_DOUBLE_EQ(second.closing, 100);
}

TEST_F(ReportsTest, LedgerTotalsCoverEveryMatchingLineBeyondThoseListed) {
    // 1,200 expenses post 2,400 lines in the month, more than the page lists.
    in_tx([&] {
        for (int i = 0; i < 1200; ++i)
            money::post_gl(c(), "2026-03-15", "adjustment", 424242, "6900", "1000", 1.25,
                           "JE bulk " + std::to_string(i));
    });
    // The lines above stand for documents this test does not make; keep the books
    // check (TearDown) to the documents by clearing them after reading.
    const GlReport r = gl_report(c(), {"2026-03-01", "2026-03-31", "", "adjustment"});
    EXPECT_EQ(r.lines.size(), static_cast<size_t>(kGlLinesShown));
    EXPECT_EQ(r.matching, 2400);
    EXPECT_NEAR(r.debit, 1500, 1e-6);
    EXPECT_NEAR(r.credit, 1500, 1e-6);
    ASSERT_EQ(r.tb.size(), 2u);
    EXPECT_EQ(r.tb[0].code, "1000");
    EXPECT_NEAR(r.tb[0].credit, 1500, 1e-6);
    EXPECT_EQ(r.tb[1].code, "6900");
    EXPECT_EQ(r.tb[1].type, "Expense");
    const GlReport one = gl_report(c(), {"2026-03-01", "2026-03-31", "6900", "adjustment"});
    EXPECT_EQ(one.matching, 1200);
    EXPECT_NEAR(one.debit, 1500, 1e-6);
    EXPECT_NEAR(one.credit, 0, 1e-9);
    in_tx([&] { money::clear_gl_for(c(), "adjustment", 424242); });
}

TEST_F(ReportsTest, AnAccruedBillAndASalaryOfOneDayAreBothExpenses) {
    const int64_t sup = party("Landlord", "S");
    const int64_t cook = employee("Cook");
    bill(sup, 300, "2026-03-20", "6200");
    bill(sup, 40, "2026-03-20", "5200");  // direct cost: not an expense of the period
    salary(cook, 500, 0, "2026-03-20");
    expense("6900", 25, "2026-03-02", "Soap");
    const Expenses e = expenses_query(c(), "2026-03-01", "2026-03-31");
    ASSERT_EQ(e.lines.size(), 3u);
    EXPECT_EQ(e.lines[2].kind, "expense");
    std::set<std::string> kinds{e.lines[0].kind, e.lines[1].kind};
    EXPECT_EQ(kinds, (std::set<std::string>{"accrued", "salary"}));
    for (const auto& l : e.lines)
        if (l.kind == "accrued") {
            EXPECT_EQ(l.party, "Landlord");
            EXPECT_EQ(l.coa_code, "6200");
            EXPECT_EQ(l.money_account, "");
        }
    ASSERT_EQ(e.by_cat.size(), 3u);
    EXPECT_EQ(e.by_cat[0].code, "6100");
    EXPECT_EQ(e.by_cat[1].code, "6200");
    EXPECT_DOUBLE_EQ(e.total, 825);
}

TEST_F(ReportsTest, TheStoresAndTheSharedCostsAddUpToTheCompany) {
    const int64_t main_store = *c().scalar_i64("SELECT id FROM store WHERE code = 'MAIN'");
    const int64_t north =
        in_tx([&] {
            return access::create_store_in_tx(c(), user, {"north", "North", "", ""});
        }).id;
    const int64_t cust = party("Regular", "C");
    c().set_store(north);
    credit_sale(cust, 100, "2026-03-03");
    expense("6300", 15, "2026-03-04");
    c().set_store(main_store);
    const int64_t big = credit_sale(cust, 300, "2026-03-05");
    credit_sale(cust, 999, "2026-04-01");  // after the period
    expense("6200", 20, "2026-03-06");
    money::NewExpense hq;
    hq.coa_code = "6500";
    hq.account_id = cash;
    hq.amount_tmt = 50;
    hq.doc_date = "2026-03-07";
    hq.shared = true;
    money::save_expense_tx(c(), hq, user);
    // A voided sale counts nowhere.
    trade::delete_sale_tx(c(), big, user);
    credit_sale(cust, 280, "2026-03-05");

    const StoreScorecard s = store_scorecard(c(), "2026-03-01", "2026-03-31");
    ASSERT_EQ(s.rows.size(), 2u);
    EXPECT_EQ(s.rows[0].code, "MAIN");
    EXPECT_DOUBLE_EQ(s.rows[0].revenue, 280);
    EXPECT_EQ(s.rows[0].n, 1);
    EXPECT_DOUBLE_EQ(s.rows[0].expenses, 20);
    EXPECT_DOUBLE_EQ(s.rows[0].net, 260);
    EXPECT_DOUBLE_EQ(s.rows[0].margin, 100);
    EXPECT_EQ(s.rows[1].code, "NORTH");
    EXPECT_DOUBLE_EQ(s.rows[1].revenue, 100);
    EXPECT_DOUBLE_EQ(s.rows[1].expenses, 15);
    ASSERT_TRUE(s.shared.has_value());
    EXPECT_DOUBLE_EQ(*s.shared, 50);
    EXPECT_EQ(s.totals.n, 2);
    EXPECT_DOUBLE_EQ(s.totals.revenue, 380);
    EXPECT_DOUBLE_EQ(s.totals.expenses, 85);
    EXPECT_DOUBLE_EQ(s.totals.net, 295);
    // The company's own figures, read without the stores.
    EXPECT_DOUBLE_EQ(sales_report(c(), "2026-03-01", "2026-03-31", 10).revenue, s.totals.revenue);
    EXPECT_DOUBLE_EQ(expenses_query(c(), "2026-03-01", "2026-03-31").total, s.totals.expenses);
    const auto items = profitability(c(), "2026-03-01", "2026-03-31", 50);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].code, "SVC");
    EXPECT_DOUBLE_EQ(items[0].qty, 2);
    EXPECT_DOUBLE_EQ(items[0].gross, 380);
    EXPECT_TRUE(profitability(c(), "2026-03-01", "2026-03-31", 0).empty());
}

}  // namespace
}  // namespace qm::reports

namespace qm::reports {
namespace {

// The ageing is the balance sheet's per-party figure: over a random walk of every document
// kind, the open items of all parties add up to the receivables and payables the balance
// sheet counts, on every date of the walk's month.
TEST(AgeingAndBalanceSheet, OpenItemsAddUpToTheBalanceSheetsReceivablesAndPayables) {
    test::ShopDb shop;
    auto db = shop.connect();
    const uint64_t seed = test::property_seed();
    SCOPED_TRACE("replay with QM_PROPERTY_SEED=" + std::to_string(seed));
    test::PropertyWalk w(db, seed);
    test::run_property_walk(w, test::property_steps(300));
    ASSERT_FALSE(HasFatalFailure());
    std::vector<int64_t> parties;
    auto st = db.prepare("SELECT id FROM party ORDER BY id");
    while (st.step())
        parties.push_back(st.i64(0));
    for (int back : {0, 7, 20}) {
        const std::string as_of =
            *db.scalar_text("SELECT date(?1, '-' || ?2 || ' days')", w.today, int64_t{back});
        SCOPED_TRACE(as_of);
        double ar = 0, ap = 0;
        for (int64_t p : parties) {
            ar += aging_for_party(db, p, AgeKind::receivable, as_of).total;
            ap += aging_for_party(db, p, AgeKind::payable, as_of).total;
        }
        const BalanceSheetFigures f = balance_sheet_figures(db, as_of);
        EXPECT_NEAR(ar, f.ar_tmt, 0.01);
        EXPECT_NEAR(ap, f.ap_tmt, 0.01);
    }
}

}  // namespace
}  // namespace qm::reports
