// The outside judge: a month of a café's documents of every kind, in two currencies, made by
// the property walk on the real server's shop, and the trial balance the ledger page shows
// held against what hledger computes from the same ledger lines, account by account, to the
// cent, in the base and in the secondary currency. hledger's income statement and balance
// sheet over the same journal are held against the ledger-side balance sheet.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "hledger.h"
#include "money/gl_balance.h"
#include "property_walk.h"
#include "reports/ledger_report.h"
#include "shop.h"
#include "site.h"
#include "storage/settings.h"

namespace qm::reports {
namespace {

using test::form;

struct ShownRow {
    double debit = 0, credit = 0, net = 0;
};

double number_of(const std::string& text) {
    std::string digits;
    for (char ch : text)
        if ((ch >= '0' && ch <= '9') || ch == '.' || ch == '-') digits += ch;
    return digits.empty() ? 0.0 : std::stod(digits);
}

// The text of the first element after `from` marked data-role="<role>", or "".
std::string text_of(const std::string& html, const std::string& role, size_t from = 0,
                    size_t until = std::string::npos) {
    const std::string mark = "data-role=\"" + role + "\">";
    const size_t at = html.find(mark, from);
    if (at == std::string::npos || at >= until) return "";
    const size_t begin = at + mark.size();
    return html.substr(begin, html.find('<', begin) - begin);
}

// The trial balance as the page shows it: account code → debit, credit, net.
std::map<std::string, ShownRow> shown_trial_balance(const std::string& html) {
    std::map<std::string, ShownRow> out;
    const std::string mark = "<tr data-coa=\"";
    for (size_t at = html.find(mark); at != std::string::npos; at = html.find(mark, at + 1)) {
        const std::string code = html.substr(at + mark.size(), 4);
        const size_t end = html.find("</tr>", at);
        out[code] = {number_of(text_of(html, "debit", at, end)),
                     number_of(text_of(html, "credit", at, end)),
                     number_of(text_of(html, "net", at, end))};
    }
    return out;
}

// The page shows cents; hledger sums the lines' exact amounts. Agreeing to the cent is being
// within half a cent of hledger's figure (a figure of exactly half a cent rounds either way).
constexpr double kCent = 0.005 + 1e-6;

void expect_same(const std::map<std::string, ShownRow>& page,
                 const std::map<std::string, test::JudgedAccount>& judge, const char* what) {
    SCOPED_TRACE(what);
    EXPECT_FALSE(judge.empty());
    EXPECT_EQ(page.size(), judge.size());
    for (const auto& [code, j] : judge) {
        SCOPED_TRACE(code);
        const auto it = page.find(code);
        ASSERT_NE(it, page.end());
        EXPECT_NEAR(it->second.debit, j.debit, kCent);
        EXPECT_NEAR(it->second.credit, j.credit, kCent);
        EXPECT_NEAR(it->second.net, j.net, kCent);
    }
}

TEST(HledgerJudge, TheLedgerPageAgreesWithHledgerInBothCurrencies) {
    test::SignedInSite site(std::vector<test::SiteUser>{});
    const uint64_t seed = test::property_seed();
    SCOPED_TRACE("replay with QM_PROPERTY_SEED=" + std::to_string(seed));
    auto db = site.shop();
    test::PropertyWalk w(db, seed);
    // Every kind of document (some voided again, as a month has them).
    std::vector<test::WalkCoverage> needed;
    for (const char* table : {"sale", "purchase", "payment", "sales_return", "lot_adjust"})
        needed.push_back({table, std::string("SELECT COUNT(*) FROM ") + table});
    needed.push_back({"payment kinds", "SELECT COUNT(DISTINCT kind) FROM payment", 3});
    test::run_property_walk(w, test::property_steps(400), needed);
    ASSERT_FALSE(HasFatalFailure());
    const std::string today = storage::shop_today(db).iso();
    const std::string start =
        db.scalar_text("SELECT MIN(substr(dated_at, 1, 10)) FROM gl_entry").value_or(today);

    const std::string period = "/reports/gl?start=" + start + "&end=" + today;
    const std::string base = test::hledger_journal(db, start, today);
    const auto judged = test::hledger_trial_balance(base);

    ASSERT_EQ(site.post_form("boss", "/settings/ccy", form({{"ccy", "TMT"}}))->status, 303);
    const auto page = site.page("boss", period);
    ASSERT_EQ(page->status, 200);
    expect_same(shown_trial_balance(page->body), judged, "base currency");
    double debits = 0;
    for (const auto& [code, j] : judged)
        debits += j.debit;
    EXPECT_NEAR(number_of(text_of(page->body, "total-debit")), debits, kCent);
    EXPECT_NEAR(number_of(text_of(page->body, "total-credit")), debits, kCent);
    EXPECT_EQ(text_of(page->body, "total-diff"), "0.00");

    // The secondary currency: the page shows the lines' frozen amounts.
    ASSERT_EQ(site.post_form("boss", "/settings/ccy", form({{"ccy", "USD"}}))->status, 303);
    const auto usd = site.page("boss", period);
    ASSERT_EQ(usd->status, 200);
    EXPECT_NE(usd->body.find("Amounts in USD"), std::string::npos);
    expect_same(shown_trial_balance(usd->body),
                test::hledger_trial_balance(test::hledger_journal(
                    db, start, today, test::JournalCurrency::secondary, "USD")),
                "secondary currency");

    // A filter of one account and a shorter period agree too.
    const std::string mid = db.scalar_text("SELECT date(?, '-10 days')", today).value_or(today);
    ASSERT_EQ(site.post_form("boss", "/settings/ccy", form({{"ccy", "TMT"}}))->status, 303);
    const auto part = site.page("boss", "/reports/gl?start=" + mid + "&end=" + today);
    expect_same(shown_trial_balance(part->body),
                test::hledger_trial_balance(test::hledger_journal(db, mid, today)),
                "the last ten days");
    const auto cash = site.page("boss", period + "&coa_code=1000");
    const auto cash_rows = shown_trial_balance(cash->body);
    ASSERT_EQ(cash_rows.size(), 1u);
    EXPECT_NEAR(cash_rows.at("1000").net, judged.at("1000").net, kCent);

    // hledger's statements over the same journal: the profit and each balance-sheet account
    // (with equity) as the ledger-side balance sheet holds them.
    const money::GlBalance g = money::gl_balance_sheet(db, today);
    const auto is = test::hledger_accounts(base, {"incomestatement", "--flat"});
    double net_income = 0;
    for (const auto& [code, v] : is)
        net_income += code[0] == '4' || code[0] == '7' ? v : -v;
    EXPECT_NEAR(net_income, g.net_income_tmt, kCent);
    const auto bs = test::hledger_accounts(base, {"balancesheetequity", "--flat", "--empty"});
    const std::pair<const char*, double> sheet[] = {
        {"1000", g.cash_tmt},         {"1100", g.bank_tmt},   {"1200", g.ar_tmt},
        {"1300", g.inv_tmt},          {"2000", g.ap_tmt},     {"2100", g.cust_advance_tmt},
        {"2200", g.tips_payable_tmt}, {"3000", g.capital_tmt}};
    for (const auto& [code, figure] : sheet) {
        SCOPED_TRACE(code);
        const auto it = bs.find(code);
        EXPECT_NEAR(it == bs.end() ? 0.0 : it->second, figure, kCent);
    }
}

}  // namespace
}  // namespace qm::reports
