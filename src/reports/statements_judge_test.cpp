// The outside judge of the statements: a month of a café's documents of every kind, in two
// currencies, made by the property walk on the real server's shop; the income statement
// page's lines and net, and the balance sheet page's ledger side, held against hledger's
// income statement and balance sheet over the same ledger lines, to the cent.
//
// The income statement is the documents' statement: hand journal entries and account
// adjustments are no document of it, and the backorder cost variance of purchases is
// disclosed by the profitability report instead, so hledger judges the ledger without the
// first and the page's cost of goods is held against the ledger's with the second added.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>

#include "hledger.h"
#include "money/gl_balance.h"
#include "property_walk.h"
#include "reports/sales_reports.h"
#include "shop.h"
#include "site.h"
#include "storage/settings.h"

namespace qm::reports {
namespace {

using test::form;

// The page shows cents; hledger sums the lines' exact amounts.
constexpr double kCent = 0.005 + 1e-6;

double number_in(const std::string& html, size_t begin) {
    std::string digits;
    for (size_t i = begin; i < html.size() && html[i] != '<'; ++i) {
        const char ch = html[i];
        if ((ch >= '0' && ch <= '9') || ch == '.' || ch == '-') digits += ch;
    }
    return digits.empty() ? std::nan("") : std::stod(digits);
}

// The amount in the element carrying `attr`, searched from `from`.
double cell(const std::string& html, const std::string& attr, size_t from = 0) {
    const size_t at = html.find(attr, from);
    if (at == std::string::npos) return std::nan("");
    return number_in(html, html.find('>', at) + 1);
}

// The page's expense rows: account code → amount.
std::map<std::string, double> expense_rows(const std::string& html) {
    std::map<std::string, double> out;
    const std::string mark = "<tr data-coa=\"";
    for (size_t at = html.find(mark); at != std::string::npos; at = html.find(mark, at + 1)) {
        const size_t code_end = html.find('"', at + mark.size());
        out[html.substr(at + mark.size(), code_end - at - mark.size())] =
            cell(html, "data-role=\"expense\"", at);
    }
    return out;
}

double of(const std::map<std::string, double>& m, const std::string& code) {
    const auto it = m.find(code);
    return it == m.end() ? 0.0 : it->second;
}

TEST(StatementsJudge, TheIncomeStatementAndBalanceSheetAgreeWithHledger) {
    test::SignedInSite site(std::vector<test::SiteUser>{});
    const uint64_t seed = test::property_seed();
    SCOPED_TRACE("replay with QM_PROPERTY_SEED=" + std::to_string(seed));
    auto db = site.shop();
    test::PropertyWalk w(db, seed);
    // A café's month: documents only (bare draws are the lots' own tests' business).
    w.bare_pairs = false;
    test::run_property_walk(w, test::property_steps(400));
    ASSERT_FALSE(HasFatalFailure());
    const std::string today = storage::shop_today(db).iso();
    const std::string start =
        db.scalar_text("SELECT MIN(substr(dated_at, 1, 10)) FROM gl_entry").value_or(today);
    for (const char* table : {"sale", "purchase", "payment", "sales_return", "stock_count"})
        EXPECT_GT(test::count(db, std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
    EXPECT_GT(test::count(db, "SELECT COUNT(*) FROM fx_rate"), 0);
    ASSERT_EQ(site.post_form("boss", "/settings/ccy", form({{"ccy", "TMT"}}))->status, 303);
    const std::string journal = test::hledger_journal(db, start, today);

    // ---- the income statement of the whole walk --------------------------------------
    const auto pl = site.page("boss", "/reports/pl?start=" + start + "&end=" + today);
    ASSERT_EQ(pl->status, 200);
    const auto is = test::hledger_accounts(
        journal, {"incomestatement", "--flat", "not:desc:^(journal|adjustment)"});
    ASSERT_FALSE(is.empty());
    // The variance the purchases posted, to the last digit (the profitability report shows
    // it in cents).
    const double variance = test::real(
        db,
        "SELECT COALESCE(SUM(debit_tmt - credit_tmt), 0) FROM gl_entry WHERE coa_code = '5000' "
        "AND source_table = 'purchase' AND memo LIKE '% backorder cost variance'");
    EXPECT_NEAR(variance, absorption_variance(db, start, today), kCent);
    const auto expenses = expense_rows(pl->body);
    const std::set<std::string> statement_lines = {"4000", "4500", "5000", "5100", "5200"};
    for (const auto& [code, v] : is)
        EXPECT_TRUE(statement_lines.count(code) || expenses.count(code))
            << code << " (" << v << ") is on no line of the page";
    EXPECT_NEAR(cell(pl->body, "data-role=\"rev\""), of(is, "4000") + of(is, "4500"), kCent);
    const size_t goods = pl->body.find("data-line=\"pl.goods_revenue\"");
    ASSERT_NE(goods, std::string::npos);
    EXPECT_NEAR(cell(pl->body, "class=\"num\"", goods), of(is, "4000"), kCent);
    if (std::fabs(of(is, "4500")) >= 0.005) {
        const size_t svc = pl->body.find("data-line=\"pl.service_revenue\"");
        ASSERT_NE(svc, std::string::npos);
        EXPECT_NEAR(cell(pl->body, "class=\"num\"", svc), of(is, "4500"), kCent);
    }
    EXPECT_NEAR(cell(pl->body, "data-role=\"cogs\""), of(is, "5000") + of(is, "5200") - variance,
                kCent);
    EXPECT_NEAR(cell(pl->body, "data-role=\"inv_adj\""), -of(is, "5100"), kCent);
    double expense_total = 0;
    for (const auto& [code, shown] : expenses) {
        SCOPED_TRACE(code);
        EXPECT_NEAR(shown, of(is, code), kCent);
        expense_total += of(is, code);
    }
    EXPECT_NEAR(cell(pl->body, "data-role=\"total_exp\""), expense_total, kCent);
    double hledger_net = 0;
    for (const auto& [code, v] : is)
        hledger_net += code[0] == '4' || code[0] == '7' ? v : -v;
    EXPECT_NEAR(cell(pl->body, "data-role=\"net\""), hledger_net + variance, kCent);

    // ---- the balance sheet's ledger side ------------------------------------------------
    const auto bs = site.page("boss", "/reports/balance-sheet");
    ASSERT_EQ(bs->status, 200);
    EXPECT_NE(bs->body.find("data-reconciled=\"yes\""), std::string::npos);
    const auto sheet = test::hledger_accounts(journal, {"balancesheetequity", "--flat", "--empty"});
    for (const char* code : {"1000", "1100", "1200", "1300", "2000", "2300"}) {
        SCOPED_TRACE(code);
        const size_t row = bs->body.find(std::string("<tr data-coa=\"") + code + "\"");
        ASSERT_NE(row, std::string::npos);
        EXPECT_NEAR(cell(bs->body, "data-role=\"gl\"", row), of(sheet, code), kCent);
    }
    const money::GlBalance g = money::gl_balance_sheet(db, today);
    EXPECT_NEAR(g.capital_tmt, of(sheet, "3000"), kCent);
    EXPECT_NEAR(g.emp_advance_tmt, of(sheet, "1250"), kCent);
    EXPECT_NEAR(g.cust_advance_tmt, of(sheet, "2100"), kCent);
    EXPECT_NEAR(g.tips_payable_tmt, of(sheet, "2200"), kCent);
    EXPECT_NEAR(g.opening_loss_tmt, of(sheet, "3100") + of(sheet, "3300") + of(sheet, "9999"),
                kCent);
    const size_t suspense = bs->body.find("<tr data-coa=\"9999\"");
    EXPECT_NEAR(cell(bs->body, "data-role=\"delta\"", suspense), of(sheet, "9999"), kCent);
}

}  // namespace
}  // namespace qm::reports
