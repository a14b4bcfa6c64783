// Shareholders, capital and dividends: an injection split by shares and reversed exactly
// as recorded, the secondary figures of capital surviving a change of rate, the split's
// rules, dividends and their void, the shareholder page's figures, the refusals of bad
// input (nothing written, books clean), and the pages over HTTP.
#include "money/equity.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "books.h"
#include "money/accounts.h"
#include "money/chart.h"
#include "money/currency.h"
#include "money/equity_view.h"
#include "money/gl_balance.h"
#include "money/ledger.h"
#include "payment_shop.h"
#include "property_walk.h"
#include "refusal.h"
#include "site.h"

using namespace qm;
namespace ch = money::chart;

namespace {

// Exercises the equity calls at three levels: directly on a shop database, through the forms over
// HTTP, and in a seeded random walk. The Equity fixture wraps the calls in short helpers, and the
// tests read back rows, ledger pairs and audit notes as text, so a change of rounding or wording
// shows up as well as a wrong figure. Refusals are checked by comparing a footprint of the tables
// before and after. Steps within a test build on one another: shares come before an injection,
// cash before a dividend. Where raw SQL bends the data, the figures are chosen or put back so that
// the books still agree at the end.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Split, injection and dividend go through the public `_tx` calls, so each step commits on its own
// as a posted form would. The connection, the user, the cash and bank accounts and the query
// helpers come from the base fixture.
struct Equity : test::PaymentsTest {
    // Sets the USD rate from a day on. The first call in a test switches the secondary currency on
    // with that rate; later ones save a rate, either for a new day or over an existing one, as
    // when 2026-03-01 goes from 20 to 22.
    void usd_at(const char* from, double rate) {
        in_tx([&] {
            if (!money::currency_config(c()).secondary)
                ASSERT_TRUE(money::enable_secondary_in_tx(c(), user, "USD", rate, from));
            else
                money::save_rate_in_tx(c(), user, from, "USD", rate, "");
        });
    }
    // Takes the percentages before the names, unlike SplitForm's own order, so that names can be
    // left out; each partner is then named by its code.
    void split(std::vector<std::string> codes, std::vector<std::string> pcts,
               std::vector<std::string> names = {}) {
        money::save_split_tx(c(), user, {codes, names, pcts});
    }
    money::CreatedInjection inject(double amount, const char* currency, const char* date,
                                   int64_t account = 0) {
        money::NewInjection in;
        // Account 0 stands for "not given" and means the cash account.
        in.account_id = account ? account : cash;
        in.amount = amount;
        in.currency = currency;
        in.doc_date = date;
        return money::inject_capital_tx(c(), user, in);
    }
    // Pays from the cash account with the struct's default method, and leaves the notes blank so
    // that the "Dividend " and name default is used.
    money::CreatedPayment dividend(const char* code, double amount, const char* date) {
        money::NewDividend d;
        d.shareholder_code = code;
        d.account_id = cash;
        d.amount_tmt = amount;
        d.doc_date = date;
        return money::pay_dividend_tx(c(), user, d);
    }
    // The code must be given as stored, in upper case, because the SQL comparison is exact.
    double capital(const char* code) {
        return real(std::string("SELECT capital_invested FROM shareholder WHERE code = '") + code +
                    "'");
    }
    // 3000's credit balance in the secondary currency against the partners' capital.
    double capital_secondary_gl() {
        // Credits less debits, as suits an equity account; COALESCE turns the NULL sum of an empty
        // account into 0.
        return real(
            "SELECT COALESCE(SUM(credit_usd - debit_usd), 0) FROM gl_entry WHERE coa_code = '" +
            std::string(ch::kCapital) + "'");
    }
    // The partners' side of the same figure. It should agree with capital_secondary_gl() after any
    // run of injections and reversals.
    double capital_invested_total() {
        return real("SELECT COALESCE(SUM(capital_invested), 0) FROM shareholder");
    }
    // What a refused call must leave as it was.
    std::string footprint() {
        // The counts catch a row added or deleted, and the list of partners catches a share or
        // capital changed in place, which no count would show. Audit rows are counted too, so a
        // refused call must not leave a trace there either.
        return rows(
            "SELECT (SELECT COUNT(*) FROM payment), (SELECT COUNT(*) FROM cash_move), "
            "(SELECT COUNT(*) FROM gl_entry), (SELECT COUNT(*) FROM capital_split), "
            "(SELECT COUNT(*) FROM audit), (SELECT group_concat(code || ':' || share_pct || ':' "
            "|| capital_invested, ',') FROM shareholder)");
    }
};

// The Part's own case: shares 60/40, 1000 USD at 20.
TEST_F(Equity, AnInjectionIsSplitByShareAndReversedExactlyAsRecorded) {
    usd_at("2026-03-01", 20);
    // The lower-case "a" is stored as "A", and B's blank name falls back to its code.
    split({"a", "B"}, {"60", "40"}, {"Aylar", ""});
    EXPECT_EQ(rows("SELECT code, name, share_pct FROM shareholder ORDER BY code"),
              "A|Aylar|0.6|\nB|B|0.4|\n");
    EXPECT_EQ(text("SELECT notes FROM audit WHERE action = 'shareholder_split'"),
              "A 60.00%; B 40.00%");

    // 1000 USD at 20 is 20000 TMT. A's 0.6 makes 12000 TMT and 600 USD, B's 0.4 makes 8000 TMT and
    // 400 USD. The currency is given in lower case to show that its case does not matter.
    const auto made = inject(1000, "usd", "2026-03-05");
    EXPECT_DOUBLE_EQ(made.amount_tmt, 20000);
    EXPECT_DOUBLE_EQ(made.rate, 20);
    EXPECT_DOUBLE_EQ(capital("A"), 600);
    EXPECT_DOUBLE_EQ(capital("B"), 400);
    EXPECT_DOUBLE_EQ(money::account_balance(c(), cash), 20000);
    EXPECT_EQ(pairs("capital", made.cash_move_id), "1000>3000|20000.00|\n");
    // The source id is 0 because no other document stands behind the movement; the pair and the
    // split rows refer to the movement's own id instead.
    EXPECT_EQ(rows("SELECT source_id, dated_at, notes FROM cash_move WHERE source_table = "
                   "'capital'"),
              "0|2026-03-05|Capital injection|\n");
    EXPECT_EQ(rows("SELECT shareholder_code, amount_tmt, amount_usd FROM capital_split "
                   "ORDER BY shareholder_code"),
              "A|12000.0|600.0|\nB|8000.0|400.0|\n");
    EXPECT_EQ(text("SELECT memo FROM gl_entry WHERE source_table = 'capital' LIMIT 1"),
              "Capital injection");
    EXPECT_EQ(text("SELECT notes FROM audit WHERE action = 'capital_inject'"),
              "20000.00 TMT = 1000.00 USD @ 20.0000 → A 600.00 USD; B 400.00 USD");

    // The shares change between the injection and its reversal on purpose. Undoing by the new
    // 50/50 would take 500 from each partner and leave A at 100 and B at -100; undoing the
    // recorded 600 and 400 brings both to 0.
    split({"A", "B"}, {"50", "50"});
    EXPECT_DOUBLE_EQ(capital("A"), 600) << "changing shares moves no capital";
    EXPECT_DOUBLE_EQ(money::reverse_capital_tx(c(), user, made.cash_move_id), 20000);
    EXPECT_NEAR(capital("A"), 0, 1e-9);
    EXPECT_NEAR(capital("B"), 0, 1e-9);
    EXPECT_EQ(count("SELECT COUNT(*) FROM cash_move WHERE source_table = 'capital'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM capital_split"), 0);
    EXPECT_EQ(gl(ch::kCapital), 0);
    EXPECT_EQ(text("SELECT notes FROM audit WHERE action = 'capital_reverse'"),
              "20000.00 reversed -> A 600.00 USD; B 400.00 USD");
    // The movement row was deleted with the first reversal, so a second one has nothing to find
    // and cannot take the capital out twice.
    EXPECT_TRUE(test::refuses([&] { money::reverse_capital_tx(c(), user, made.cash_move_id); }, 404,
                              "Maýa goýum tapylmady / capital injection not found."));
}

// 3000 holds capital at the secondary amounts credited to the partners, whatever the rate
// does afterwards: a later rate, a base-currency injection at it, and even an edit of the
// rate on the first injection's own day followed by a re-post of its pair.
TEST_F(Equity, CapitalInTheSecondCurrencyStillAgreesAfterTheRateMoves) {
    usd_at("2026-03-01", 20);
    // Uneven shares with comma decimals: 1000 USD splits into 333.40, 333.30 and 333.30.
    split({"A", "B", "C"}, {"33,34", "33,33", "33,33"});
    const auto first = inject(1000, "USD", "2026-03-05");
    usd_at("2026-03-10", 25);
    // Entered in the base currency and converted at the rate of its own day: 5000 TMT at 25 is 200
    // USD. With the first 1000 that makes 1200 on both sides.
    const auto second = inject(5000, "TMT", "2026-03-12", bank);
    EXPECT_DOUBLE_EQ(second.amount_usd, 200);
    EXPECT_NEAR(capital_secondary_gl(), 1200, 1e-9);
    EXPECT_NEAR(capital_invested_total(), 1200, 1e-9);

    usd_at("2026-03-01", 22);  // the first day's rate corrected after the fact
    // At the corrected rate the first movement's 20000 TMT would be about 909.09 USD. The re-post
    // has to take 1000 from the split rows; otherwise 3000 would show about 1109.09 against the
    // partners' 1200.
    in_tx([&] {
        // The posting function leaves the clearing to its caller; without this line the first
        // injection would stand twice on 3000.
        money::clear_gl_for(c(), "capital", first.cash_move_id);
        money::post_capital_injection_gl(c(), first.cash_move_id);
    });
    EXPECT_EQ(pairs("capital", first.cash_move_id), "1000>3000|20000.00|\n");
    EXPECT_NEAR(capital_secondary_gl(), capital_invested_total(), 1e-9);
    // 20000 and 5000 make 25000 TMT. At the 25 in force on 31 March that would be only 1000 USD,
    // so a sheet that converted the total instead of adding up the posted amounts would fail here.
    const auto g = money::gl_balance_sheet(c(), "2026-03-31");
    EXPECT_NEAR(g.capital_usd, 1200, 1e-9);
    EXPECT_NEAR(g.capital_tmt, 25000, 1e-9);
    // A's part of both injections: 333.40 and 66.68 make 400.08.
    EXPECT_NEAR(capital("A"), 1200 * 0.3334, 1e-9);
}

TEST_F(Equity, TheSplitsRules) {
    const std::string bad_total = "Paýlar jemi 100% bolmaly / shares must total 100%, got ";
    struct Case {
        std::vector<std::string> codes, pcts;
        std::string detail;
    };
    // 60 and 39.99 make 0.9999, off by about the 0.0001 limit itself, and are refused. "A" and "a
    // " become the same code once trimmed and upper-cased. 110 and -10 total 100, so the check of
    // the total alone would let them through. "1,2,3" is read as 1.2.3, which is no number. Blank
    // codes skip their positions, so a list of nothing else counts as having no rows.
    const Case cases[] = {
        {{"A", "B"}, {"60", "39.99"}, bad_total + "99.99%."},
        {{"A", "B"}, {"60", "40.5"}, bad_total + "100.50%."},
        {{"A", "a "}, {"50", "50"}, "Kod gaýtalanýar / duplicate code: A."},
        {{"A", "B"},
         {"110", "-10"},
         "Göterim otrisatel bolup bilmez / percentage cannot be negative."},
        {{"A", "B"}, {"50", "fifty"}, "Nädogry göterim / not a number: 'fifty'"},
        {{"A", "B"}, {"50", "inf"}, "Nädogry göterim / not a number: 'inf'"},
        {{"A", "B"}, {"50", "1,2,3"}, "Nädogry göterim / not a number: '1,2,3'"},
        {{" ", ""},
         {"50", "50"},
         "Azyndan bir paýdar gerek / at least one shareholder is required."},
        {{}, {}, "Azyndan bir paýdar gerek / at least one shareholder is required."},
    };
    for (const auto& k : cases) {
        // Taken anew for each case, so a case that did write something does not make the following
        // ones fail as well.
        const std::string before = footprint();
        EXPECT_TRUE(test::refuses([&] { split(k.codes, k.pcts); }, 400, k.detail)) << k.detail;
        EXPECT_EQ(footprint(), before);
    }
    // Comma decimals, a blank code skipped, codes cut to 12 characters.
    split({"alpha-partner-one", "", "B", "C"}, {"33,34", "99", "33,33", " 33.33 "});
    // The 99 beside the blank code is dropped with it; had it been counted, the total would be
    // 199% and the list refused.
    EXPECT_EQ(rows("SELECT code, share_pct FROM shareholder ORDER BY code"),
              "ALPHA-PARTNE|0.3334|\nB|0.3333|\nC|0.3333|\n");

    // At a rate of 1 both currencies show the same figures. The 100 USD below gives C 33.33, far
    // over the 0.005 that blocks a removal.
    usd_at("2026-03-01", 1);
    inject(100, "USD", "2026-03-05");
    EXPECT_TRUE(test::refuses(
        [&] {
            split({"ALPHA-PARTNE", "B"}, {"50", "50"});
        },
        400,
        "C: maýa goýlan paýdary aýryp bolmaýar / holds capital that is "
        "already in GL 3000 — buy them out first."));
    // What splits leave behind is rounding, not a stake (the rest moves to B, so 3000 still
    // agrees with the partners' capital).
    c().run("UPDATE shareholder SET capital_invested = 0.004 WHERE code = 'C'");
    // 33.34, 66.656 and 0.004 still make the 100 that was injected. C's 0.004 is under the 0.005
    // limit, so the next split can drop C.
    c().run("UPDATE shareholder SET capital_invested = 66.656 WHERE code = 'B'");
    split({"ALPHA-PARTNE", "B"}, {"50", "50"});
    EXPECT_EQ(count("SELECT COUNT(*) FROM shareholder"), 2);
    // Paid from the 100 TMT the injection brought in, which puts a dividend on file for B.
    dividend("B", 10, "2026-03-06");
    // B's capital goes to the other partner (33.34 and 66.656 make 99.996), so the check for held
    // capital passes and the dividend on file is the one reason left to refuse.
    c().run("UPDATE shareholder SET capital_invested = 0 WHERE code = 'B'");
    c().run("UPDATE shareholder SET capital_invested = 99.996 WHERE code = 'ALPHA-PARTNE'");
    EXPECT_TRUE(test::refuses([&] { split({"ALPHA-PARTNE"}, {"100"}); }, 400,
                              "B: diwidend tölenen paýdary aýryp bolmaýar / has dividends on file "
                              "and cannot be removed."));
}

TEST_F(Equity, ADividendPaysOneShareholderAndItsVoidIsAnAdminsAlone) {
    split({"A", "B"}, {"60", "40"}, {"Aylar", "Batyr"});
    fund(cash, 500);
    // The code is typed in lower case and still finds partner A, as the stored shareholder_code
    // below shows.
    const auto d = dividend("a", 300, "2026-03-07");
    EXPECT_EQ(d.doc_no, "DIV-20260307-0001");
    EXPECT_EQ(pairs("payment", d.id), "3100>1000|300.00|\n");
    EXPECT_EQ(text("SELECT memo FROM gl_entry WHERE source_table = 'payment' LIMIT 1"),
              "DIV-20260307-0001 dividend Aylar");
    EXPECT_EQ(rows("SELECT kind, direction, shareholder_code, method, notes, status FROM payment"),
              "dividend|out|A|cash|Dividend Aylar|posted|\n");
    EXPECT_EQ(rows("SELECT direction, amount_tmt, notes FROM cash_move WHERE source_table = "
                   "'payment'"),
              "out|300.0|DIV-20260307-0001|\n");
    EXPECT_EQ(text("SELECT notes FROM audit WHERE action = 'dividend'"), d.doc_no);

    // The replay posts what the live posting did.
    const std::string live = rows(
        "SELECT dated_at, coa_code, debit_tmt, credit_tmt, debit_usd, credit_usd, memo FROM "
        "gl_entry WHERE source_table = 'payment' ORDER BY id");
    // Cleared first for the same reason as with injections: the replay only posts, and would
    // otherwise add a second pair beside the live one.
    in_tx([&] {
        money::clear_gl_for(c(), "payment", d.id);
        money::replay_dividend_gl(c(), d.id);
    });
    // The ids serve for the order only and are not compared, because the re-posted rows get new
    // ones.
    EXPECT_EQ(rows("SELECT dated_at, coa_code, debit_tmt, credit_tmt, debit_usd, credit_usd, memo "
                   "FROM gl_entry WHERE source_table = 'payment' ORDER BY id"),
              live);

    // 500 funded less 300 paid leaves 200, so 200.02 is just beyond it.
    EXPECT_TRUE(test::refuses([&] { dividend("B", 200.02, "2026-03-07"); }, 400,
                              "Cannot pay 200.02 TMT from Cash (CASH) — current balance is only "
                              "200.00 TMT. Receive money first or pick another account."));
    // The last argument says whether the caller is an admin. The refused call comes first, so the
    // admin's void after it also shows that the payment was still standing.
    EXPECT_TRUE(test::refuses([&] { money::delete_payment_tx(c(), d.id, user, false); }, 403,
                              "Only admin can delete dividend payments"));
    money::delete_payment_tx(c(), d.id, user, true);
    // A void keeps the payment row and changes its status, while its ledger and cash rows are
    // deleted. That is why a second void, further down, can still name the document it refuses.
    EXPECT_EQ(text("SELECT status FROM payment"), "reversed");
    EXPECT_EQ(count("SELECT COUNT(*) FROM gl_entry WHERE source_table = 'payment'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM cash_move WHERE source_table = 'payment'"), 0);
    // The payment row outlives its void, so the replay has to look at the status; posting from the
    // row alone would bring the dividend back into the ledger.
    in_tx([&] { money::replay_dividend_gl(c(), d.id); });
    EXPECT_EQ(count("SELECT COUNT(*) FROM gl_entry WHERE source_table = 'payment'"), 0)
        << "a voided dividend posts nothing";
    EXPECT_TRUE(test::refuses([&] { money::delete_payment_tx(c(), d.id, user, true); }, 400,
                              "DIV-20260307-0001 is already voided."));
}

// Equity per partner = capital at the ledger's own rate + share × (net income + the result
// of earlier periods); dividends are shown beside it, not taken off again.
TEST_F(Equity, ThePageSharesTheLedgersRetainedEarnings) {
    usd_at("2026-03-01", 20);
    split({"A", "B"}, {"75", "25"});
    inject(100, "USD", "2026-03-05");  // 2000 at 20
    // The rate moves after the injection so that the two ways of valuing capital differ: A's 75
    // USD is 1500 TMT at 20 but 2250 at 30.
    usd_at("2026-03-20", 30);
    in_tx([&] {
        // Sales of 1000 less rent of 400 give a net income of 600. The 200 on kSuspense is not
        // part of that figure but does enter the combined result, and the dividend of 100 comes
        // off it: 700. All three pairs share one source and id, so a single clear can remove them.
        money::post_gl(c(), "2026-03-06", "adjustment", 0, ch::kCash, ch::kSalesRevenue, 1000);
        money::post_gl(c(), "2026-03-06", "adjustment", 0, ch::kRent, ch::kCash, 400);
        money::post_gl(c(), "2026-03-06", "adjustment", 0, ch::kCash, ch::kSuspense, 200);
    });
    dividend("A", 100, "2026-03-07");
    const auto v = money::shareholders_view(c());
    EXPECT_DOUBLE_EQ(v["re_tmt"].get<double>(), 600);
    EXPECT_DOUBLE_EQ(v["total_re_combined"].get<double>(), 600 + 200 - 100);
    ASSERT_EQ(v["rows"].size(), 2u);
    const auto& a = v["rows"][0];
    EXPECT_EQ(a["code"], "A");
    EXPECT_DOUBLE_EQ(a["capital_usd"].get<double>(), 75);
    EXPECT_DOUBLE_EQ(a["capital_tmt"].get<double>(), 1500) << "the blended rate, not today's 30";
    // A's three quarters of 700 is 525. The dividend already lowered the 700, so the equity below
    // is 1500 and 525, or 2025, without a second deduction of A's 100.
    EXPECT_DOUBLE_EQ(a["share_of_re_tmt"].get<double>(), 0.75 * 700);
    EXPECT_DOUBLE_EQ(a["div_paid_tmt"].get<double>(), 100);
    EXPECT_DOUBLE_EQ(a["equity_tmt"].get<double>(), 1500 + 525);
    EXPECT_EQ(v["rows"][1]["div_paid_tmt"].get<double>(), 0);
    // Newest first: the dividend of 7 March stands before the injection of 5 March.
    ASSERT_EQ(v["equity_txns"].size(), 2u);
    EXPECT_EQ(v["equity_txns"][0]["kind"], "dividend");
    // Name, then code in brackets; the split gave no names, so both are "A".
    EXPECT_EQ(v["equity_txns"][0]["who"], "A (A)");
    EXPECT_EQ(v["equity_txns"][1]["kind"], "injection");
    EXPECT_EQ(v["split_total_pct"], "100.00");
    // The sample pairs stand for documents the shop does not hold; the books check sees
    // the real ones only.
    in_tx([&] { money::clear_gl_for(c(), "adjustment", 0); });
}

TEST_F(Equity, BadInputIsRefusedAndWritesNothing) {
    usd_at("2026-03-01", 20);
    // Taken while there are no partners at all, since that refusal can only be reached before the
    // first split.
    const std::string before_partners = footprint();
    EXPECT_TRUE(
        test::refuses([&] { inject(100, "USD", "2026-03-05"); }, 400, "No shareholders on file"));
    EXPECT_EQ(footprint(), before_partners);
    split({"A", "B"}, {"60", "40"});
    const auto made = inject(100, "USD", "2026-03-05");  // 2000 in cash
    // Shared setup for the table below. BANK serves the case of a deactivated account. The lock
    // ends on 28 February, so the March dates stay open and only the cases dated in February can
    // meet it.
    c().run("UPDATE account SET active = 0 WHERE code = 'BANK'");
    c().run("INSERT INTO app_setting(key, value) VALUES('books_locked_before', '2026-02-28')");
    const std::string locked =
        "Books are closed through 2026-02-28 — documents dated on or before that day can no "
        "longer be added or changed. An admin can move the lock date in Settings → Company.";
    // The call is stored, not run, so the loop can take its footprint before making it.
    struct Case {
        const char* what;
        std::function<void()> call;
        int status;
        std::string detail;
    };
    auto injection = [&](double amount, const char* currency, const char* date,
                         int64_t account = 0) {
        // Captured by value because the closure runs after injection() has returned, when its
        // parameters are gone; a capture by reference would read dead variables.
        return [=, this] { inject(amount, currency, date, account); };
    };
    // A fuller form of dividend() that also lets a case choose the account and the method.
    auto pay = [&](const char* code, double amount, const char* date, int64_t account = 0,
                   const char* method = "cash") {
        return [=, this] {
            money::NewDividend d;
            d.shareholder_code = code;
            d.account_id = account ? account : cash;
            d.amount_tmt = amount;
            d.doc_date = date;
            d.method = method;
            money::pay_dividend_tx(c(), user, d);
        };
    };
    // NaN compares false with everything, so a plain "amount <= 0" test would not catch it, and
    // infinity is above 0; both must still be refused. 2026-02-30 and 2026-13-01 have the right
    // shape but are no days. A blank currency is refused because the USD default belongs to the
    // struct and the form, not to the check. The 2000.02 goes just past the 2000 TMT that 100 USD
    // at 20 put into cash.
    const Case cases[] = {
        {"injection of NaN", injection(kNaN, "USD", "2026-03-06"), 400, "Amount must be positive"},
        {"injection of inf", injection(kInf, "USD", "2026-03-06"), 400, "Amount must be positive"},
        {"injection of 0", injection(0, "USD", "2026-03-06"), 400, "Amount must be positive"},
        {"injection below 0", injection(-5, "USD", "2026-03-06"), 400, "Amount must be positive"},
        {"injection too large", injection(1e11, "USD", "2026-03-06"), 400, "Amount is too large"},
        {"euro", injection(5, "EUR", "2026-03-06"), 400, "Currency must be USD or TMT"},
        {"blank currency", injection(5, "", "2026-03-06"), 400, "Currency must be USD or TMT"},
        {"bad date", injection(5, "USD", "2026-02-30"), 400, "document date must be YYYY-MM-DD"},
        {"loose date", injection(5, "USD", "5.3.2026"), 400, "document date must be YYYY-MM-DD"},
        {"locked period", injection(5, "USD", "2026-02-28"), 422, locked},
        {"unknown account", injection(5, "USD", "2026-03-06", 9999), 400, "Account not found"},
        {"inactive account", injection(5, "USD", "2026-03-06", bank), 400,
         "Cannot use a deactivated account"},
        {"dividend of NaN", pay("A", kNaN, "2026-03-06"), 400, "Amount must be positive"},
        {"dividend of 0", pay("A", 0, "2026-03-06"), 400, "Amount must be positive"},
        {"dividend below 0", pay("A", -1, "2026-03-06"), 400, "Amount must be positive"},
        {"unknown shareholder", pay("ZED", 5, "2026-03-06"), 400, "Shareholder not found"},
        {"blank shareholder", pay(" ", 5, "2026-03-06"), 400, "Shareholder not found"},
        {"dividend, unknown account", pay("A", 5, "2026-03-06", 9999), 400, "Account not found"},
        {"dividend, bad date", pay("A", 5, "2026-13-01"), 400, "document date must be YYYY-MM-DD"},
        {"dividend, locked period", pay("A", 5, "2026-02-01"), 422, locked},
        {"dividend, bad method", pay("A", 5, "2026-03-06", 0, "cheque"), 400,
         "method must be cash, bank, card or credit"},
        {"dividend beyond the cash", pay("A", 2000.02, "2026-03-06"), 400,
         "Cannot pay 2,000.02 TMT from Cash (CASH) — current balance is only 2,000.00 TMT. "
         "Receive money first or pick another account."},
        {"reversal of an unknown injection",
         [&] { money::reverse_capital_tx(c(), user, made.cash_move_id + 100); }, 404,
         "Maýa goýum tapylmady / capital injection not found."},
    };
    for (const auto& k : cases) {
        const std::string before = footprint();
        EXPECT_TRUE(test::refuses(k.call, k.status, k.detail)) << k.what;
        EXPECT_EQ(footprint(), before) << k.what;
    }

    // Shares that are not set.
    c().run("UPDATE shareholder SET share_pct = 0");
    // Partners exist here, but their shares add up to 0, so there is nothing to split by. That is
    // a different refusal from having no partners on file.
    EXPECT_TRUE(test::refuses(injection(5, "USD", "2026-03-06"), 400,
                              "Shareholder share percentages are not set"));
    // Put back to 60/40, the shares the injection was split by, before the reversal cases.
    c().run("UPDATE shareholder SET share_pct = CASE code WHEN 'A' THEN 0.6 ELSE 0.4 END");
    // A reversal the account cannot pay back, one in a closed period, one without a split.
    pay("A", 1500, "2026-03-06")();
    // The dividend of 1500 left 500 of the 2000 injected, so the account cannot pay the injection
    // back.
    std::string before = footprint();
    EXPECT_TRUE(test::refuses([&] { money::reverse_capital_tx(c(), user, made.cash_move_id); }, 400,
                              "Cannot pay 2,000.00 TMT from Cash (CASH) — current balance is only "
                              "500.00 TMT. Receive money first or pick another account."));
    EXPECT_EQ(footprint(), before);
    // Brings cash back to 2000, so that the overdraft does not stand in the way of the refusal
    // tested next.
    fund(cash, 1500);
    // The lock is moved to the injection's own day, and that day counts as closed: "through"
    // includes it.
    c().run("UPDATE app_setting SET value = '2026-03-05' WHERE key = 'books_locked_before'");
    before = footprint();
    EXPECT_TRUE(test::refuses([&] { money::reverse_capital_tx(c(), user, made.cash_move_id); }, 422,
                              "Books are closed through 2026-03-05 — documents dated on or before "
                              "that day can no longer be added or changed. An admin can move the "
                              "lock date in Settings → Company."));
    EXPECT_EQ(footprint(), before);
    // Lifted again so that the missing split, and not the closed period, is what refuses the next
    // reversal.
    c().run("DELETE FROM app_setting WHERE key = 'books_locked_before'");
    // Used only as the message of the row count further down; the rows themselves come back
    // through the INSERT.
    const auto saved = rows("SELECT * FROM capital_split ORDER BY id");
    c().run("DELETE FROM capital_split");
    before = footprint();
    EXPECT_TRUE(test::refuses([&] { money::reverse_capital_tx(c(), user, made.cash_move_id); }, 400,
                              "Bu goýumyň paýlanyşy ýazylmandyr / this injection has no recorded "
                              "per-partner split, so it cannot be reversed automatically."));
    EXPECT_EQ(footprint(), before);
    // Back as it was, so the books check sees the split; then reversed twice.
    c().run(
        "INSERT INTO capital_split(cash_move_id, shareholder_code, amount_tmt, amount_usd) "
        "VALUES(?, 'A', 1200, 60), (?, 'B', 800, 40)",
        made.cash_move_id, made.cash_move_id);
    // The rows put back are 60% and 40% of 2000 TMT and 100 USD. The figures must be those of the
    // original split, because the reversal takes exactly these parts from each partner's capital.
    ASSERT_EQ(count("SELECT COUNT(*) FROM capital_split"), 2) << saved;
    money::reverse_capital_tx(c(), user, made.cash_move_id);
    EXPECT_TRUE(test::refuses([&] { money::reverse_capital_tx(c(), user, made.cash_move_id); }, 404,
                              "Maýa goýum tapylmady / capital injection not found."));
}

// ---- the pages --------------------------------------------------------------------------

struct ShareholderPages : test::SiteTest {
    // These join "boss", who acts as the admin in the test below. Mara is turned away from the
    // shareholder page altogether, while vera may read it but not change anything.
    std::vector<test::SiteUser> users() const override {
        return {{"mara", "manager", ""}, {"vera", "viewer", "money"}};
    }
    // Checks the books after the test through a connection of its own. ADD_FAILURE does not stop
    // the loop, so each problem found is reported.
    void TearDown() override {
        auto c = shop();
        for (const auto& p : test::books_problems(c))
            ADD_FAILURE() << p;
    }
    // Asks for HTML as a browser does, so that a refused form takes the branch of change_or_refuse
    // that sends the page back. Steps that do not need the page use the plain post_form.
    httplib::Result post_page(const std::string& path, const std::string& body) {
        return b("boss").post_form(path, body, {{"Accept", "text/html"}});
    }
};

TEST_F(ShareholderPages, AnAdminSplitsInjectsPaysAndReverses) {
    auto c = shop();
    const std::string cash =
        std::to_string(*c.scalar_i64("SELECT id FROM account WHERE code = 'CASH'"));
    EXPECT_EQ(html("boss", "/shareholders")->status, 200);
    auto viewer = html("vera", "/shareholders");
    ASSERT_EQ(viewer->status, 200);
    EXPECT_FALSE(test::has(viewer, "data-role=\"split-form\""));
    EXPECT_EQ(html("mara", "/shareholders")->status, 403);
    // The viewer's page does not show the split form, and posting to its address must be refused
    // as well: hiding the form is not what protects it.
    EXPECT_EQ(site->post_form("vera", "/shareholders/split",
                              test::form({{"code", "A"}, {"share_pct", "100"}}))
                  ->status,
              403);

    // A refused split comes back as typed, at the page's own address.
    auto refused = post_page(
        "/shareholders/split",
        test::form(std::vector<std::pair<std::string, std::string>>{{"code", "ak"},
                                                                    {"name", "Akmyrat"},
                                                                    {"share_pct", "60"},
                                                                    {"code", "BE"},
                                                                    {"name", "Berdi"},
                                                                    {"share_pct", "39,99"}}));
    ASSERT_EQ(refused->status, 400);
    EXPECT_TRUE(test::has(refused, "shares must total 100%, got 99.99%."));
    EXPECT_TRUE(test::has(refused, "value=\"Akmyrat\""));
    // The comma is still there, which shows that the field holds the typed text and not the number
    // read from it.
    EXPECT_TRUE(test::has(refused, "value=\"39,99\""));
    EXPECT_TRUE(test::has(refused, "history.replaceState(null, '', '/shareholders')"));
    EXPECT_EQ(test::count(c, "SELECT COUNT(*) FROM shareholder"), 0);

    // A list of pairs, because the same three names repeat and their order decides which name and
    // percentage belong to which code.
    auto split = post_page("/shareholders/split",
                           test::form(std::vector<std::pair<std::string, std::string>>{
                               {"code", "ak"},
                               {"name", "Akmyrat"},
                               {"share_pct", "60"},
                               {"code", "BE"},
                               {"name", "Berdi"},
                               {"share_pct", "40"}}));
    // A 303 makes the browser fetch the page with a GET, so reloading it does not send the form
    // again.
    ASSERT_EQ(split->status, 303) << split->body;
    EXPECT_EQ(split->get_header_value("Location"), "/shareholders");

    {
        // The `_in_tx` call needs a transaction of its caller. The commit makes the rate visible
        // to the site's own connections, and the block ends the transaction before the next
        // request has to write to the same database.
        storage::WriteTx tx(c);
        ASSERT_TRUE(money::enable_secondary_in_tx(c, 1, "USD", 20, "2026-03-01"));
        tx.commit();
    }
    // 1e400 is beyond the range of a double, so it is refused while the field is read, before the
    // domain call is reached. The notes and the chosen currency must still come back.
    auto bad = post_page("/capital/save", test::form({{"account_id", cash},
                                                      {"amount", "1e400"},
                                                      {"currency", "TMT"},
                                                      {"notes", "Seed money"}}));
    ASSERT_EQ(bad->status, 400);
    EXPECT_TRUE(test::has(bad, "amount must be a number"));
    EXPECT_TRUE(test::has(bad, "value=\"Seed money\""));
    EXPECT_TRUE(test::has(bad, "<option value=\"TMT\" selected>"));
    auto in = post_page("/capital/save", test::form({{"account_id", cash},
                                                     {"amount", "1000"},
                                                     {"currency", "TMT"},
                                                     {"doc_date", "2026-03-05"}}));
    ASSERT_EQ(in->status, 303) << in->body;
    // 1000 TMT at 20 is 50 USD, and AK's 60% of that is 30.
    EXPECT_EQ(test::real(c, "SELECT capital_invested FROM shareholder WHERE code = 'AK'"), 30);

    // Half a unit more than the 1000 in cash. This refusal comes from inside the domain call, not
    // from reading the fields, and must bring the form back in the same way.
    auto over = post_page("/dividends/save", test::form({{"shareholder_code", "BE"},
                                                         {"account_id", cash},
                                                         {"amount_tmt", "1000.5"},
                                                         {"doc_date", "2026-03-06"},
                                                         {"notes", "Too much"}}));
    ASSERT_EQ(over->status, 400);
    EXPECT_TRUE(test::has(over, "Cannot pay 1,000.50 TMT"));
    EXPECT_TRUE(test::has(over, "<option value=\"BE\" selected>"));
    EXPECT_TRUE(test::has(over, "value=\"Too much\""));
    auto div = post_page("/dividends/save", test::form({{"shareholder_code", "BE"},
                                                        {"account_id", cash},
                                                        {"amount_tmt", "250"},
                                                        {"doc_date", "2026-03-06"}}));
    ASSERT_EQ(div->status, 303) << div->body;
    // The flash set along with the redirect appears on the next page the same person loads.
    auto page = html("boss", "/shareholders");
    EXPECT_TRUE(test::has(page, "Dividend paid"));
    page = html("vera", "/shareholders");
    // The row names the partner; the default notes would only say it again.
    EXPECT_TRUE(test::has(page, "Berdi (BE)"));
    EXPECT_FALSE(test::has(page, "Dividend Berdi"));
    EXPECT_TRUE(test::has(page, "DIV-20260306-0001"));
    EXPECT_FALSE(test::has(page, "href=\"/payments/")) << "a viewer cannot open payments";

    // The void has to come before the reversal: after the dividend of 250 the account holds 750,
    // too little to pay the injection of 1000 back.
    const std::string pid = std::to_string(*c.scalar_i64("SELECT id FROM payment"));
    EXPECT_EQ(site->post_form("mara", "/payments/" + pid + "/delete", "")->status, 403);
    auto voided = site->post_form("boss", "/payments/" + pid + "/delete", "");
    ASSERT_EQ(voided->status, 303);
    EXPECT_EQ(voided->get_header_value("Location"), "/shareholders");

    const std::string cm =
        std::to_string(*c.scalar_i64("SELECT id FROM cash_move WHERE source_table = 'capital'"));
    auto rev = site->post_form("boss", "/capital/" + cm + "/reverse", "");
    ASSERT_EQ(rev->status, 303);
    EXPECT_EQ(test::count(c, "SELECT COUNT(*) FROM cash_move WHERE source_table = 'capital'"), 0);
    EXPECT_TRUE(test::answers(site->post_form("boss", "/capital/" + cm + "/reverse", ""), 404,
                              "Maýa goýum tapylmady / capital injection not found."));
    // One row for each change that went through: the split, the injection, the dividend, its void
    // (written as 'delete') and the reversal. The refused attempts in between must not have added
    // to them.
    EXPECT_EQ(test::count(c,
                          "SELECT COUNT(*) FROM audit WHERE action IN ('shareholder_split', "
                          "'capital_inject', 'dividend', 'delete', 'capital_reverse')"),
              5);
}

}  // namespace

namespace {

// The walk of every document kind, with its capital steps counted: injections in both
// currencies on days whose rate moved, reversals, splits, dividends and their voids.
TEST(EquityWalk, InjectionsSplitsReversalsAndDividendsKeepTheBooks) {
    test::ShopDb shop;
    auto db = shop.connect();
    const uint64_t seed = test::property_seed();
    // Printed with any failure in this scope, so the same walk can be run again by setting the
    // variable to this seed.
    SCOPED_TRACE("replay with QM_PROPERTY_SEED=" + std::to_string(seed));
    test::PropertyWalk w(db, seed);
    // Each entry pairs a label with the query that counts it. Reversals are counted from the
    // audit, since a reversal deletes the movement and its split, and the injections counted are
    // therefore those still standing. Rates are counted as distinct values, so saving the same
    // rate again does not pass for a move.
    test::run_property_walk(
        w, test::property_steps(600),
        {{"capital injections", "SELECT COUNT(*) FROM cash_move WHERE source_table = 'capital'", 2},
         {"rates", "SELECT COUNT(DISTINCT tmt_per_unit) FROM fx_rate", 2},
         {"capital reversals", "SELECT COUNT(*) FROM audit WHERE action = 'capital_reverse'"},
         {"ownership splits", "SELECT COUNT(*) FROM audit WHERE action = 'shareholder_split'", 1},
         {"dividends", "SELECT COUNT(*) FROM payment WHERE kind = 'dividend'", 2}});
}

}  // namespace
