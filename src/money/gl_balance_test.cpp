// The ledger-side balance sheet: every line from the accounts it names, both currencies at
// each row's own frozen rate, the date cut, and the totals that must balance.
#include "money/gl_balance.h"

#include <gtest/gtest.h>

#include "money/chart.h"
#include "money/currency.h"
#include "money/ledger.h"
#include "shop.h"

using namespace qm;
namespace ch = money::chart;

namespace {

struct GlBalanceTest : test::ShopTest {
    void post(const char* day, std::string_view dr, std::string_view cr, double amount) {
        in_tx([&] { money::post_gl(c(), day, "adjustment", 0, dr, cr, amount); });
    }
};

TEST_F(GlBalanceTest, EveryLineComesFromItsAccountsInBothCurrencies) {
    in_tx([&] { ASSERT_TRUE(money::enable_secondary_in_tx(c(), 1, "USD", 20, "2026-03-01")); });
    post("2026-03-02", ch::kCash, ch::kCapital, 2000);              // 100 USD
    post("2026-03-02", ch::kInventory, ch::kSuspense, 400);         // opening stock
    post("2026-03-03", ch::kInventory, ch::kPayable, 600);          // a bill
    post("2026-03-03", ch::kReceivable, ch::kSalesRevenue, 1000);   // a sale on credit
    post("2026-03-03", ch::kCostOfGoodsSold, ch::kInventory, 300);  // its cost
    post("2026-03-03", ch::kBank, ch::kCustomerAdvances, 200);      // an advance
    post("2026-03-03", ch::kCash, ch::kTipsPayable, 40);            // tips held
    post("2026-03-03", ch::kEmployeeAdvances, ch::kCash, 100);      // an employee's advance
    post("2026-03-03", ch::kRent, ch::kBank, 160);                  // an expense
    post("2026-03-03", ch::kRetainedEarnings, ch::kCash, 80);       // a dividend
    post("2026-03-03", ch::kCostOfGoodsSold, ch::kConsumedNotPurchased, 20);
    in_tx([&] { money::save_rate_in_tx(c(), 1, "2026-03-04", "USD", 25, ""); });
    post("2026-03-04", ch::kCash, ch::kSalesRevenue, 500);  // 20 USD at the new rate
    // A row stored with a time of day counts on its day.
    c().run(
        "INSERT INTO gl_entry(dated_at, coa_code, debit_tmt, credit_tmt, debit_usd, credit_usd, "
        "source_table, source_id) VALUES('2026-03-04 18:30:00', ?, 50, 0, 2, 0, 'adjustment', 0),"
        "('2026-03-04 18:30:00', ?, 0, 50, 0, 2, 'adjustment', 0)",
        ch::kBank, ch::kSalesRevenue);
    post("2026-03-05", ch::kCash, ch::kCapital, 9999);  // after the date: not seen

    const auto g = money::gl_balance_sheet(c(), "2026-03-04");
    EXPECT_EQ(g.as_of, "2026-03-04");
    EXPECT_DOUBLE_EQ(g.cur_fx, 25);
    struct Line {
        const char* name;
        double tmt, usd, want_tmt, want_usd;
    };
    const Line lines[] = {
        {"cash", g.cash_tmt, g.cash_usd, 2000 + 40 - 100 - 80 + 500, 100 + 2 - 5 - 4 + 20},
        {"bank", g.bank_tmt, g.bank_usd, 200 - 160 + 50, 10 - 8 + 2},
        {"ar", g.ar_tmt, g.ar_usd, 1000, 50},
        {"emp_advance", g.emp_advance_tmt, g.emp_advance_usd, 100, 5},
        {"inv", g.inv_tmt, g.inv_usd, 400 + 600 - 300, 20 + 30 - 15},
        {"ap", g.ap_tmt, g.ap_usd, 600, 30},
        {"cust_advance", g.cust_advance_tmt, g.cust_advance_usd, 200, 10},
        {"tips_payable", g.tips_payable_tmt, g.tips_payable_usd, 40, 2},
        {"capital", g.capital_tmt, g.capital_usd, 2000, 100},
        {"opening_loss", g.opening_loss_tmt, g.opening_loss_usd, 400 - 80, 20 - 4},
        {"net_income", g.net_income_tmt, g.net_income_usd, 1000 - 300 - 160 - 20 + 500 + 50,
         50 - 15 - 8 - 1 + 20 + 2},
        {"backorder_gl", g.backorder_gl_tmt, g.backorder_gl_usd, 20, 1},
        {"suspense", g.suspense_tmt, g.suspense_usd, 400, 20},
        {"retained_disp", g.retained_disp_tmt, g.retained_disp_usd, 1070, 48},
        {"opening_disp", g.opening_disp_tmt, g.opening_disp_usd, 320, 16},
        {"assets", g.assets_tmt, g.assets_usd, 2360 + 90 + 1000 + 100 + 700, 113 + 4 + 50 + 5 + 35},
        {"liabilities", g.liabilities_tmt, g.liabilities_usd, 840, 42},
        {"equity", g.equity_tmt, g.equity_usd, 2000 + 1070 + 320, 100 + 48 + 16},
        // 2300 is outside the liabilities, so the difference is exactly its balance.
        {"diff", g.diff_tmt, g.diff_usd, 20, 1},
        // Net assets 3410 at 25 are 136.40 USD against the equity's historical 164.
        {"cta", g.cta_tmt, g.cta_usd, 0, 136.40 - 164},
    };
    for (const auto& l : lines) {
        EXPECT_NEAR(l.tmt, l.want_tmt, 1e-9) << l.name;
        EXPECT_NEAR(l.usd, l.want_usd, 1e-9) << l.name;
    }
}

TEST_F(GlBalanceTest, AnEmptyLedgerAndOneWithoutASecondCurrency) {
    auto g = money::gl_balance_sheet(c(), "2026-03-04");
    EXPECT_EQ(g.cur_fx, 1);
    EXPECT_EQ(g.assets_tmt, 0);
    EXPECT_EQ(g.cta_usd, 0);
    post("2026-03-02", ch::kCash, ch::kCapital, 1000);
    g = money::gl_balance_sheet(c(), "2026-03-02");
    EXPECT_EQ(g.cash_usd, 1000);
    EXPECT_EQ(g.capital_tmt, 1000);
    EXPECT_EQ(g.diff_tmt, 0);
    EXPECT_EQ(g.cta_usd, 0);
    EXPECT_EQ(money::gl_balance_sheet(c(), "2026-03-01").cash_tmt, 0) << "the day before";
    EXPECT_THROW(money::gl_balance_sheet(c(), "2026-02-30"), std::invalid_argument);
}

}  // namespace
