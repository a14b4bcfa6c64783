// Purchases: costs in the bill's currency, absorption of backorder holes, the paid part
// against the total, the refusals of bad input, voiding and what blocks it, replacement,
// the non-inventory bill, selling-price updates, and the HTTP routes with their roles.
// Every scenario ends with the books checked: lots against 1300 and 2300, the purchase's
// pairs against its total and payable, party running balances, cash against 1000.
#include "trade/purchases.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

#include "inventory/lots.h"
#include "money/accounts.h"
#include "money/books_check.h"
#include "money/currency.h"
#include "money/ledger.h"
#include "money/party_ledger.h"
#include "money/period.h"
#include "shop.h"
#include "site.h"
#include "storage/connection.h"
#include "storage/provision.h"
#include "storage/schema.h"
#include "storage/settings.h"
#include "util/errors.h"
#include "util/password.h"
#include "util/text.h"

using namespace qm;
using nlohmann::json;
using trade::NewPurchase;
using trade::PurchaseLineInput;
namespace fs = std::filesystem;

namespace {

// NaN compares false with every number, itself included, so a plain range test such as x < 0 or x
// > limit lets it through. The refusal tables send it in to prove that the code asks for it
// explicitly, and one table also uses it as a mark for "no ledger row".
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// The day most bills here carry. Literals elsewhere hang on it: document numbers such as
// P-20260310-0001, the sales dated a day later, the lock dates and the bounds of the variance
// query. Moving it means moving those too.
constexpr const char* kDay = "2026-03-10";

using test::real;

// Returns debit minus credit, so stock comes out positive and a payable negative. With no matching
// rows COALESCE turns the NULL sum into 0, so a zero can mean either no entries or entries that
// cancel. The condition is pasted into the SQL as text, and the default "1" takes every row of the
// account.
double gl(storage::Db& c, const std::string& coa, const std::string& where = "1") {
    return real(c,
                "SELECT COALESCE(SUM(debit_tmt - credit_tmt), 0) FROM gl_entry WHERE coa_code = '" +
                    coa + "' AND " + where);
}

// Reports each broken rule with ADD_FAILURE, which lets the test go on, so one run shows all the
// violations and the scenario they came from. Toleration goes by the rule's name: a tolerated rule
// is ignored however many times it is broken.
void expect_sound_books(storage::Db& c, const std::string& where,
                        const std::set<std::string>& tolerated = {}) {
    for (const auto& v : money::check_books(c))
        if (!tolerated.count(v.rule)) ADD_FAILURE() << where << ": " << v.rule << " " << v.detail;
}

using test::refusal;

// A shop with its chart, warehouses, money accounts, administrator and one supplier.
struct Purchases : test::ShopTest {
    // These initialisers run in the order of declaration and after the base class is built, since
    // id_of and c() need its database. The supplier row is therefore inserted while the fixture is
    // being constructed. The counter docs is shared by sell and draw, so the numbers they take
    // from it do not repeat within a test.
    int64_t wh = id_of("warehouse", "MAIN"), wh2 = id_of("warehouse", "SHOP"),
            user = *c().scalar_i64("SELECT id FROM app_user WHERE username = ?", test::kShopAdmin),
            supplier = add_supplier(), cash = id_of("account", "CASH"),
            bank = id_of("account", "BANK"), docs = 0;
    // Rules that the final check lets pass. A test that builds a state the checker objects to
    // names the rule here. Each test gets a new fixture, so the exception does not reach the next
    // one.
    std::set<std::string> tolerated;

    // The code S-0001 is fixed, so this is meant for the single call in the initialiser above. The
    // id has to be read straight after the insert, on the same connection.
    int64_t add_supplier() {
        c().run("INSERT INTO party(code, type, name) VALUES('S-0001', 'S', 'Beans Ltd')");
        return c().last_insert_id();
    }
    // The framework calls this even when a fatal assertion ended the test body early, so the books
    // are checked after a broken scenario too.
    void TearDown() override { expect_sound_books(c(), "at the end", tolerated); }
    // The name is built from the code, TEA giving "TEA name", which is why the edit form's label
    // is expected as "TEA — TEA name" further down.
    int64_t item(const std::string& code, bool service = false) {
        c().run("INSERT INTO item(code, name, uom, is_service) VALUES(?, ?, 'pcs', ?)", code,
                code + " name", service ? 1 : 0);
        return c().last_insert_id();
    }
    // A warehouse of 0 stands for "not given" and falls back to the main one; a row id is not
    // expected to be 0.
    PurchaseLineInput line(int64_t item_id, double qty, double cost, int64_t in_wh = 0) {
        return {item_id, in_wh ? in_wh : wh, qty, cost};
    }
    // A valid bill in the base currency, on credit unless an amount and an account are passed. The
    // rate is left at the default of NewPurchase, so a test with a foreign bill must set both
    // currency and fx_rate itself.
    NewPurchase bill(std::vector<PurchaseLineInput> lines, double paid = 0,
                     std::optional<int64_t> account = std::nullopt) {
        NewPurchase p;
        p.supplier_id = supplier;
        p.doc_date = kDay;
        p.currency = "TMT";
        p.pay_account_id = account;
        p.paid_tmt = paid;
        p.lines = std::move(lines);
        return p;
    }
    // Each purchase gets its own transaction, so what the tests read afterwards is finished work.
    // A refusal travels out through in_tx as an exception, and the callers then count rows to see
    // that nothing stayed behind.
    trade::CreatedPurchase buy(const NewPurchase& p) {
        return in_tx([&] { return trade::create_purchase_in_tx(c(), p, user); });
    }
    // Money into an account, booked as the accounts page books it.
    void fund(int64_t account, double amount) {
        // Dated nine days before the usual bill date, so that the money is already in the account
        // on the day of the purchase.
        in_tx([&] {
            money::adjust_account_in_tx(c(), user, account,
                                        {amount, "in", "float", "2026-03-01", "9999"});
        });
    }
    // A backorder hole dug by a recipe sale, with the sale's shortfall pair.
    int64_t hole(int64_t item_id, double qty, double cost, const std::string& day) {
        // A hole is a lot with nothing received and a negative remainder: hole(milk, 3, 10, day)
        // stores qty_remaining -3 at cost 10. The same cost goes into both currency columns.
        c().run(
            "INSERT INTO lot(item_id, warehouse_id, qty_received, qty_remaining, unit_cost_tmt, "
            "unit_cost_usd, received_at, is_backorder) VALUES(?, ?, 0, ?, ?, ?, ?, 1)",
            item_id, wh, -qty, cost, cost, day);
        // Read before the posting below, because that writes rows of its own on this connection
        // and the last insert id would then belong to them.
        const int64_t id = c().last_insert_id();
        in_tx([&] {
            // The books must carry the same value as the hole, here 3 × 10 = 30 credited to 2300,
            // or the lots and the account would disagree from the start. The source id is shifted
            // by 900 to keep it apart from the low ids of the sales that sell inserts.
            money::post_gl(c(), day, "sale", 900 + id, "5000", "2300", qty * cost, "shortfall");
        });
        return id;
    }
    // A till sale of own stock: allocation rows and its cost-of-goods pair.
    void sell(int64_t item_id, double qty) {
        // The order matters: the sale row gives the id for its line, the line's id is what the
        // draw allocates against, and the cost that the draw returns goes to the line, the sale
        // and the posting alike. Using one figure for all three keeps them equal to the last
        // digit.
        in_tx([&] {
            char no[32];
            // The cast is there because int64_t is plain long on some platforms, while this format
            // expects long long.
            std::snprintf(no, sizeof no, "S-20260311-%04lld", static_cast<long long>(++docs));
            c().run("INSERT INTO sale(doc_no, doc_date) VALUES(?, '2026-03-11')", no);
            const int64_t sale = c().last_insert_id();
            c().run("INSERT INTO sale_line(sale_id, item_id, warehouse_id, qty) VALUES(?, ?, ?, ?)",
                    sale, item_id, wh, qty);
            const int64_t line = c().last_insert_id();
            const auto d = inventory::fifo_draw_for_sale_line_in_tx(c(), line, item_id, wh, qty);
            // The cost on the line and the sale, as the sale transaction stores it.
            c().run("UPDATE sale_line SET line_cogs_tmt = ? WHERE id = ?", d.cost_tmt, line);
            c().run("UPDATE sale SET cogs_tmt = ? WHERE id = ?", d.cost_tmt, sale);
            money::post_gl(c(), "2026-03-11", "sale", sale, "5000", "1300", d.cost_tmt, "COGS");
        });
    }
    // Stock leaving by other means (a count shortage, say), with its pair.
    void draw(int64_t item_id, double qty) {
        // This draw is given no sale line, so the stock leaves the lot without being tied to a
        // sale. That difference is what the void test below relies on: such units are reported
        // apart from the sold ones.
        in_tx([&] {
            const auto d = inventory::fifo_draw_in_tx(c(), item_id, wh, qty);
            money::post_gl(c(), "2026-03-11", "stock_count", ++docs, "5000", "1300", d.cost_tmt,
                           "shortage");
        });
    }
};

}  // namespace

TEST_F(Purchases, LineCostsFollowTheCurrencyOfTheBill) {
    const int64_t beans = item("BEANS");
    struct Case {
        const char* what;
        // Without a secondary currency both cost columns hold the base cost, as the last two cases
        // show: 5 at a rate of 20 is stored as 100 and 100.
        std::optional<double> secondary;  // rate of USD as the secondary currency, or none
        std::string currency;
        double fx, typed, base, second;
    } cases[] = {
        {"secondary currency at the document rate", 19.5, "USD", 20, 5, 100, 5},
        {"base currency, secondary cost at the day's rate", 19.5, "TMT", 1, 39, 39, 2},
        {"base currency typed in lower case", 19.5, " tmt ", 1, 39, 39, 2},
        {"a third currency", 19.5, "EUR", 21, 2, 42, 42 / 19.5},
        {"no secondary currency: both costs in the base", std::nullopt, "TMT", 1, 7, 7, 7},
        {"no secondary currency, foreign bill", std::nullopt, "USD", 20, 5, 100, 100},
    };
    for (const auto& k : cases) {
        // The setting is put in place before the bill and in a transaction of its own. The rate is
        // dated 2026-01-01 so that it already applies on the day of the bill.
        in_tx([&] {
            if (k.secondary)
                money::enable_secondary_in_tx(c(), user, "USD", *k.secondary, "2026-01-01");
            else
                money::disable_secondary_in_tx(c(), user);
        });
        NewPurchase p = bill({line(beans, 3, k.typed)});
        p.currency = k.currency;
        p.fx_rate = k.fx;
        const auto made = buy(p);
        // The join asks for both links, from the line to its lot and from the lot back to the
        // line. If either is not set the query gives no row, and the assertion on step stops the
        // test before any column is read.
        auto lot = c().prepare(
            "SELECT l.unit_cost_tmt, l.unit_cost_usd, l.fx_rate, l.qty_remaining, l.received_at, "
            "l.supplier_id, pl.unit_cost_ccy, pl.line_total_tmt, p.total_tmt, p.total_usd, "
            "p.currency, p.status FROM purchase p JOIN purchase_line pl ON pl.purchase_id = p.id "
            "JOIN lot l ON l.id = pl.lot_id AND l.purchase_line_id = pl.id WHERE p.id = ?");
        lot.bind(1, made.id);
        ASSERT_TRUE(lot.step()) << k.what;
        EXPECT_DOUBLE_EQ(lot.f64(0), k.base) << k.what;
        EXPECT_DOUBLE_EQ(lot.f64(1), k.second) << k.what;
        // The rate, quantity and typed cost are compared exactly because they should be stored as
        // given; the costs that come from a multiplication or division get the looser comparison.
        EXPECT_EQ(lot.f64(2), k.fx) << k.what;
        EXPECT_EQ(lot.f64(3), 3) << k.what;
        EXPECT_EQ(lot.text(4), kDay) << k.what;
        EXPECT_EQ(lot.i64(5), supplier) << k.what;
        EXPECT_EQ(lot.f64(6), k.typed) << k.what;
        EXPECT_DOUBLE_EQ(lot.f64(7), 3 * k.base) << k.what;
        EXPECT_DOUBLE_EQ(lot.f64(8), 3 * k.base) << k.what;
        EXPECT_DOUBLE_EQ(lot.f64(9), 3 * k.second) << k.what;
        // The case " tmt " must be stored as "TMT", so a bill typed carelessly still counts as one
        // in the base currency.
        EXPECT_EQ(lot.text(10), util::to_upper_ascii(util::trim(k.currency))) << k.what;
        EXPECT_EQ(lot.text(11), "posted");
        // Unpaid: the whole bill reaches stock and the payable.
        const std::string mine =
            "source_table = 'purchase' AND source_id = " + std::to_string(made.id);
        // The six bills share one item and one supplier, so the sums are narrowed to this
        // purchase. The payable is negative because it was credited.
        EXPECT_NEAR(gl(c(), "1300", mine), 3 * k.base, 1e-9) << k.what;
        EXPECT_NEAR(gl(c(), "2000", mine), -3 * k.base, 1e-9) << k.what;
        expect_sound_books(c(), k.what);
    }
    // The underscore in LIKE stands for exactly one character, so this counts numbers 0000 to 0009
    // of that day. Six bills must have taken six of them.
    EXPECT_EQ(count("SELECT COUNT(*) FROM purchase WHERE doc_no LIKE 'P-20260310-000_'"), 6);
    EXPECT_EQ(
        count("SELECT COUNT(*) FROM audit WHERE action = 'purchase' AND table_name = 'purchase'"),
        6);
}

// Ten units arrive for holes of 3 at cost 10 and 2 at cost 9. Five units fill them and release the
// liability of 48 at which they were carried; the other five stay in the lot. What the five
// absorbed units really cost differs from 48, and that difference must be booked between 5000 and
// 1300: at 12 each they cost 60, so 12 more goes to cost of goods, while at 5 each they cost 25
// and 23 comes back from it.
TEST_F(Purchases, NewStockFillsTheNewestHoleFirstAndBooksTheCostVariance) {
    // Two placeholders of one item, as older versions could leave; the rule counts them.
    tolerated = {"lot_placeholders"};
    struct Case {
        const char* what;
        double cost;          // of the new goods
        double liability;     // 3 × 10 + 2 × 9
        const char *dr, *cr;  // the variance pair
    } cases[] = {
        {"dearer than the holes", 12, 48, "5000", "1300"},
        {"cheaper than the holes", 5, 48, "1300", "5000"},
    };
    int n = 0;
    for (const auto& k : cases) {
        // A new item for each case, so the holes and lots of the first case cannot take part in
        // the second.
        const int64_t milk = item("MILK" + std::to_string(++n));
        const int64_t older = hole(milk, 2, 9, "2026-03-01");
        const int64_t newer = hole(milk, 3, 10, "2026-03-05");
        const auto made = buy(bill({line(milk, 10, k.cost)}));
        const int64_t lot =
            *c().scalar_i64("SELECT lot_id FROM purchase_line WHERE purchase_id = ?", made.id);
        // 10 received less 3 and 2 absorbed leaves 5. Both holes must end at exactly 0, not merely
        // shrink.
        EXPECT_EQ(real(c(), "SELECT qty_remaining FROM lot WHERE id = " + std::to_string(lot)), 5)
            << k.what;
        EXPECT_EQ(real(c(), "SELECT qty_remaining FROM lot WHERE id = " + std::to_string(newer)),
                  0);
        EXPECT_EQ(real(c(), "SELECT qty_remaining FROM lot WHERE id = " + std::to_string(older)),
                  0);
        auto p = trade::find_purchase(c(), made.id).value();
        EXPECT_DOUBLE_EQ(p.absorb_liab_tmt, k.liability) << k.what;
        EXPECT_DOUBLE_EQ(p.absorb_cost_tmt, 5 * k.cost) << k.what;
        // The pair is found by its absolute amount, and the sign shows in which account is
        // debited. Comparing with the text from to_string works because the amounts are whole:
        // 12.000000 and 23.000000 lose nothing in six decimals.
        const double variance = std::fabs(5 * k.cost - k.liability);
        EXPECT_EQ(
            count("SELECT COUNT(*) FROM gl_entry WHERE source_table = 'purchase' AND source_id = " +
                  std::to_string(made.id) + " AND memo = '" + made.doc_no +
                  " backorder cost variance' AND coa_code = '" + k.dr +
                  "' AND debit_tmt = " + std::to_string(variance)),
            1)
            << k.what;
        EXPECT_EQ(
            count("SELECT COUNT(*) FROM gl_entry WHERE source_id = " + std::to_string(made.id) +
                  " AND source_table = 'purchase' AND coa_code = '" + k.cr +
                  "' AND memo LIKE '%variance' AND credit_tmt > 0"),
            1);
        // The holes were posted under the source table 'sale', so this sum sees just what the
        // purchase released: a debit of 48, in both cases, whatever the new goods cost.
        EXPECT_NEAR(
            gl(c(), "2300", "source_table = 'purchase' AND source_id = " + std::to_string(made.id)),
            k.liability, 1e-9);
        // The newer hole first: its audit row comes first.
        auto audits = c().prepare(
            "SELECT row_id, notes FROM audit WHERE action = 'backorder_absorb' ORDER BY id DESC "
            "LIMIT 2");
        // The rows come newest first, so the first one read is the absorption done last, that of
        // the older hole. Reading them in the opposite sense would turn the expectation round.
        ASSERT_TRUE(audits.step());
        EXPECT_EQ(audits.i64(0), older);
        EXPECT_EQ(audits.text(1), "absorbed 2.000 from new lot " + std::to_string(lot));
        ASSERT_TRUE(audits.step());
        EXPECT_EQ(audits.i64(0), newer);
        expect_sound_books(c(), k.what, tolerated);
    }
    // 5 × 12 − 48 = 12, then 5 × 5 − 48 = −23.
    EXPECT_NEAR(trade::absorption_variance(c(), kDay), 12 - 23, 1e-9);
    // The first date is an inclusive end: the day before the bills gives 0, the day itself gives
    // everything. The optional second date is where the range starts, so from the 11th on the
    // bills of the 10th are left out.
    EXPECT_NEAR(trade::absorption_variance(c(), "2026-03-09"), 0, 1e-9);
    EXPECT_NEAR(trade::absorption_variance(c(), "2026-03-31", std::string_view("2026-03-11")), 0,
                1e-9);
    EXPECT_EQ(refusal([&] { trade::absorption_variance(c(), "10.03.2026"); }).first, 400);
}

// Each case buys 4 × 25 = 100 and varies the amount paid and the account. The cases share one cash
// balance and one supplier, so their effects add up and are summed at the end.
TEST_F(Purchases, ThePaidPartLeavesTheAccountAndOnlyTheRestIsOwed) {
    fund(cash, 1000);
    const int64_t tea = item("TEA");
    const std::string too_much =
        "Tölenen (100.02) jemden (100.00) köp bolup bilmez. Paid (100.02) cannot exceed the bill "
        "total (100.00).";
    struct Case {
        const char* what;
        double paid;
        std::optional<int64_t> account;
        int status;
        std::string error;
        // The row's credit is the total less the paid part, 100 - 40 = 60. A bill paid in full has
        // no ledger row at all, which is not the same as a row of 0, hence the NaN as a mark.
        double owed;  // the supplier's ledger row; nullopt-like NaN for none
    } cases[] = {
        {"a cent's rounding above the total", 100.005, cash, 0, "", -0.005},
        {"more than a cent above", 100.02, cash, 400, too_much, 0},
        {"fully paid", 100, cash, 0, "", kNaN},
        {"part paid", 40, cash, 0, "", 60},
        {"on credit", 0, std::nullopt, 0, "", 100},
        {"an account chosen but nothing paid", 0, bank, 0, "", 100},
        {"paid without an account", 10, std::nullopt, 400,
         "Töleg hasaby saýlanmady / a paid amount needs a payment account.", 0},
        {"negative", -1, cash, 400,
         "Tölenen mukdar otrisatel bolup bilmez / paid amount cannot be negative.", 0},
        {"not a number", kNaN, cash, 400, "Nädogry töleg mukdary / invalid paid amount.", 0},
        {"infinite", kInf, cash, 400, "Nädogry töleg mukdary / invalid paid amount.", 0},
        {"an unknown account", 10, 999999, 400, "Nädogry töleg hasaby / invalid payment account.",
         0},
    };
    for (const auto& k : cases) {
        const double cash_before = money::account_balance(c(), cash);
        const int64_t before = count("SELECT COUNT(*) FROM purchase");
        const auto p = bill({line(tea, 4, 25)}, k.paid, k.account);
        if (k.status) {
            // The text is compared as well as the status, so a bill refused for some other reason
            // than the one under test does not pass.
            EXPECT_EQ(refusal([&] { buy(p); }), std::make_pair(k.status, k.error)) << k.what;
            EXPECT_EQ(count("SELECT COUNT(*) FROM purchase"), before) << k.what;
            continue;
        }
        const auto made = buy(p);
        const std::string id = std::to_string(made.id);
        const std::string mine = "source_table = 'purchase' AND source_id = " + id;
        // An optional without a value is unequal to any number, so both the bill on credit and the
        // one naming the bank expect the cash balance to stay as it was.
        EXPECT_NEAR(money::account_balance(c(), cash),
                    cash_before - (k.account == cash ? k.paid : 0), 1e-9)
            << k.what;
        // A cash movement needs an account and an amount above 0. Choosing the bank and paying
        // nothing must not leave an empty movement behind.
        EXPECT_EQ(count("SELECT COUNT(*) FROM cash_move WHERE " + mine),
                  k.account && k.paid > 0 ? 1 : 0)
            << k.what;
        // isnan is needed here, since NaN never equals itself and a comparison with kNaN would
        // always be false.
        if (std::isnan(k.owed)) {
            EXPECT_EQ(count("SELECT COUNT(*) FROM ledger WHERE " + mine), 0) << k.what;
            EXPECT_EQ(count("SELECT COUNT(*) FROM gl_entry WHERE coa_code = '2000' AND " + mine),
                      0);
        } else {
            // Paying 100.005 on a bill of 100 leaves a credit of -0.005: the half cent above the
            // total is carried as the supplier's debt and not dropped, and the payable shows the
            // same amount with the other sign.
            EXPECT_NEAR(real(c(), "SELECT credit_tmt FROM ledger WHERE " + mine), k.owed, 1e-9)
                << k.what;
            EXPECT_NEAR(gl(c(), "2000", mine), -k.owed, 1e-9) << k.what;
        }
        // Stock gets the whole bill, whoever paid it.
        EXPECT_NEAR(gl(c(), "1300", mine), 100, 1e-9) << k.what;
        expect_sound_books(c(), k.what);
    }
    // The balance is negative while the shop owes. The bill paid in full adds nothing and the
    // refused ones left no row, so the sum is -259.995.
    EXPECT_NEAR(money::party_balance(c(), supplier), -(-0.005 + 60 + 100 + 100), 1e-9);
}

TEST_F(Purchases, BadInputIsRefusedBeforeAnythingIsWritten) {
    const int64_t tea = item("TEA");
    const int64_t massage = item("MASSAGE", true);
    c().run("INSERT INTO party(code, type, name) VALUES('C-0001', 'C', 'A customer')");
    const int64_t customer = c().last_insert_id();
    // Lines are counted from 1 in the messages, so lines[0] in a case goes with l1 and lines[1]
    // with l2. Spreading the faults over both lines checks that the right one is named.
    const std::string l1 = " (setir 1 / line 1)", l2 = " (setir 2 / line 2)";
    struct Case {
        const char* what;
        // Spoils one thing in a bill that is otherwise good, so the refusal can come from that
        // alone. The closed-period case leaves the bill as it is and changes the settings instead.
        std::function<void(NewPurchase&)> change;
        int status;
        std::string error;
    } cases[] = {
        {"zero quantity", [&](NewPurchase& p) { p.lines[1].qty = 0; }, 400,
         "Mukdar 0-dan uly bolmaly / quantity must be > 0." + l2},
        {"negative quantity", [&](NewPurchase& p) { p.lines[0].qty = -1; }, 400,
         "Mukdar 0-dan uly bolmaly / quantity must be > 0." + l1},
        {"quantity not a number", [&](NewPurchase& p) { p.lines[0].qty = kNaN; }, 400,
         "Setirde mukdar ýok / line is missing a quantity." + l1},
        {"quantity missing", [&](NewPurchase& p) { p.lines[0].qty.reset(); }, 400,
         "Setirde mukdar ýok / line is missing a quantity." + l1},
        {"infinite quantity", [&](NewPurchase& p) { p.lines[0].qty = kInf; }, 400,
         "Mukdar örän uly / quantity is too large." + l1},
        {"huge quantity", [&](NewPurchase& p) { p.lines[0].qty = 2e9; }, 400,
         "Mukdar örän uly / quantity is too large." + l1},
        {"negative cost", [&](NewPurchase& p) { p.lines[1].unit_cost = -0.5; }, 400,
         "Birlik bahasy otrisatel bolup bilmez / unit cost cannot be negative." + l2},
        {"cost not a number", [&](NewPurchase& p) { p.lines[0].unit_cost = kNaN; }, 400,
         "Setirde birlik bahasy ýok / line is missing a unit cost." + l1},
        {"cost missing", [&](NewPurchase& p) { p.lines[0].unit_cost.reset(); }, 400,
         "Setirde birlik bahasy ýok / line is missing a unit cost." + l1},
        {"infinite cost", [&](NewPurchase& p) { p.lines[0].unit_cost = kInf; }, 400,
         "Birlik bahasy örän uly / unit cost is too large." + l1},
        {"huge cost", [&](NewPurchase& p) { p.lines[0].unit_cost = 1e13; }, 400,
         "Birlik bahasy örän uly / unit cost is too large." + l1},
        {"huge after the rate",
         [&](NewPurchase& p) {
             // The typed cost is 1e7, but at a rate of 1e6 it becomes 1e13 in the base currency,
             // the same figure that is refused when typed directly. The limit therefore has to be
             // applied after the conversion too. The case after this one does the same for a
             // product: 1e9 units at 1e4 pass on their own, but the line total of 1e13 does not.
             p.currency = "EUR";
             p.fx_rate = 1e6;
             p.lines[0].unit_cost = 1e7;
         },
         400, "Birlik bahasy örän uly / unit cost is too large." + l1},
        {"huge line total", [&](NewPurchase& p) { p.lines[0] = line(tea, 1e9, 1e4); }, 400,
         "Setiriň jemi örän uly / line total is too large." + l1},
        {"item missing", [&](NewPurchase& p) { p.lines[0].item_id.reset(); }, 400,
         "Setirde haryt ýok / line is missing an item." + l1},
        {"warehouse missing", [&](NewPurchase& p) { p.lines[1].warehouse_id.reset(); }, 400,
         "Setirde ammar ýok / line is missing a warehouse." + l2},
        {"unknown item", [&](NewPurchase& p) { p.lines[1].item_id = 999999; }, 400,
         "Haryt tapylmady / item not found: 999999." + l2},
        {"unknown warehouse", [&](NewPurchase& p) { p.lines[0].warehouse_id = 999999; }, 400,
         "Ammar tapylmady / warehouse not found: 999999." + l1},
        {"a service item", [&](NewPurchase& p) { p.lines[1].item_id = massage; }, 400,
         "Hyzmat ammarda saklanmaýar / a service item holds no stock." + l2},
        {"no lines", [&](NewPurchase& p) { p.lines.clear(); }, 400, "Setir ýok / no lines."},
        {"unknown supplier", [&](NewPurchase& p) { p.supplier_id = 999999; }, 400,
         "Üpjün ediji tapylmady / supplier not found: 999999."},
        {"a customer as supplier", [&](NewPurchase& p) { p.supplier_id = customer; }, 400,
         "Bu tarap üpjün ediji däl / party " + std::to_string(customer) + " is not a supplier."},
        {"rate zero", [&](NewPurchase& p) { p.fx_rate = 0; }, 400,
         "Nädogry kurs / invalid fx rate."},
        {"rate negative", [&](NewPurchase& p) { p.fx_rate = -20; }, 400,
         "Nädogry kurs / invalid fx rate."},
        {"rate not a number", [&](NewPurchase& p) { p.fx_rate = kNaN; }, 400,
         "Nädogry kurs / invalid fx rate."},
        {"rate infinite", [&](NewPurchase& p) { p.fx_rate = kInf; }, 400,
         "Nädogry kurs / invalid fx rate."},
        {"currency not a code", [&](NewPurchase& p) { p.currency = "US$"; }, 400,
         "Nädogry walýuta / invalid currency."},
        {"loose date", [&](NewPurchase& p) { p.doc_date = "2026-3-10"; }, 400, money::kBadDocDate},
        {"a date with a time", [&](NewPurchase& p) { p.doc_date = "2026-03-10T10:00"; }, 400,
         money::kBadDocDate},
        {"closed period",
         [&](NewPurchase&) {
             // The bill is dated the 10th and the books are closed through the 15th. This refusal
             // carries 422, unlike the 400 of the other cases, because the input is well formed
             // and it is the state of the books that forbids it.
             c().run(
                 "INSERT INTO app_setting(key, value) VALUES('books_locked_before', '2026-03-15')");
         },
         422,
         "Books are closed through 2026-03-15 — documents dated on or before that day can no "
         "longer be added or changed. An admin can move the lock date in Settings → Company."},
    };
    for (const auto& k : cases) {
        // Two lines in two warehouses, both valid, so that a fault in the second is met when the
        // first has already been accepted.
        NewPurchase p = bill({line(tea, 2, 3), line(tea, 1, 4, wh2)});
        k.change(p);
        EXPECT_EQ(refusal([&] { buy(p); }), std::make_pair(k.status, k.error)) << k.what;
        // Has an effect after the closed-period case, where the lock would otherwise also refuse
        // the good bill at the end of the test.
        c().run("DELETE FROM app_setting WHERE key = 'books_locked_before'");
    }
    // Lots and audit rows are counted beside the purchases, because a refusal halfway through the
    // lines could leave those behind even with no purchase to be seen.
    EXPECT_EQ(count("SELECT COUNT(*) FROM purchase"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM lot"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit WHERE table_name IN ('purchase', 'lot')"), 0);
    // The numbers refused bills did not take are still free.
    EXPECT_EQ(buy(bill({line(tea, 2, 3)})).doc_no, "P-20260310-0001");
}

TEST_F(Purchases, AVoidRefusesWhatTheStockAlreadyGaveAway) {
    const std::string tail =
        ". Correct it with a stock count or a journal entry instead of voiding it.";
    const std::string sold = "stock from this purchase has already been sold: ";
    const std::string backordered =
        "part of this delivery went straight to covering sales made before it arrived "
        "(backordered stock), so it never sat on the shelf: ";
    // The cases share one database but each uses items of its own, so the stock that one has sold
    // or drawn does not show up in the message of another.
    struct Case {
        const char* what;
        std::function<int64_t()> setup;  // returns the purchase
        std::string error;
    } cases[] = {
        {"two units sold",
         [&] {
             const int64_t x = item("SOLD");
             const auto made = buy(bill({line(x, 5, 10)}));
             // Two of the five units leave through a sale line, which is what makes the message
             // say "2 sold".
             sell(x, 2);
             return made.id;
         },
         "Can't modify — " + sold + "SOLD (2 sold)" + tail},
        {"all of it went into a hole",
         [&] {
             const int64_t x = item("HOLE");
             // The hole of 3 is larger than the delivery of 2, so nothing of the new lot is left
             // and the hole stays open by 1. Both costs are 10, so no variance is booked.
             hole(x, 3, 10, "2026-03-01");
             return buy(bill({line(x, 2, 10)})).id;
         },
         "Can't modify — " + backordered + "HOLE (2 to backorder)" + tail},
        {"drawn by a count, and sold",
         [&] {
             const int64_t x = item("BOTH");
             const int64_t y = item("DRAWN");
             // Of the 5 units of BOTH, 0.25 go to a sale and 1 to a count, so 3.75 remain; the
             // message must split the missing 1.25 between its two parts. DRAWN has no sale and
             // appears in the second part only. The quantities are printed without trailing zeros.
             const auto made = buy(bill({line(x, 5, 10), line(y, 1.5, 4)}));
             sell(x, 0.25);
             draw(x, 1);
             draw(y, 0.7);
             return made.id;
         },
         "Can't modify — " + sold + "BOTH (0.25 sold). Also, " + backordered +
             "BOTH (1 to backorder); DRAWN (0.7 to backorder)" + tail},
    };
    for (const auto& k : cases) {
        const int64_t id = k.setup();
        // refusal stands outside in_tx on purpose: the exception has to pass through the
        // transaction before it is caught. Caught inside, it would let in_tx finish as if the void
        // had succeeded.
        EXPECT_EQ(refusal([&] { in_tx([&] { trade::delete_purchase_in_tx(c(), id, user); }); }),
                  std::make_pair(400, k.error))
            << k.what;
        EXPECT_EQ(trade::find_purchase(c(), id)->status, "posted") << k.what;
        // The edit form refuses the same purchases, but with one general sentence whatever took
        // the stock.
        EXPECT_EQ(refusal([&] { trade::purchase_edit_data(c(), id); }),
                  std::make_pair(400, std::string("Cannot edit this purchase — some of its stock "
                                                  "has already been sold.")));
        expect_sound_books(c(), k.what);
    }
    EXPECT_EQ(refusal([&] { in_tx([&] { trade::delete_purchase_in_tx(c(), 999999, user); }); }),
              std::make_pair(404, std::string("Purchase not found")));
}

TEST_F(Purchases, AVoidLeavesNoTraceAndRepairsTheSupplier) {
    fund(cash, 500);
    const int64_t tea = item("TEA");
    const auto first = buy(bill({line(tea, 10, 10)}, 30, cash));
    NewPurchase later = bill({line(tea, 1, 50)});
    // Dated after the first bill, so its ledger row comes later and its running balance includes
    // the first one. Voiding the first therefore has to correct this row as well, from -120 to
    // -50.
    later.doc_date = "2026-03-12";
    buy(later);
    EXPECT_NEAR(money::party_balance(c(), supplier), -(70 + 50), 1e-9);
    // Asked for while the purchase is still posted; after the void the same call is refused, as
    // checked below.
    const auto edit = trade::purchase_edit_data(c(), first.id);
    EXPECT_EQ(edit.doc_no, first.doc_no);
    ASSERT_EQ(edit.lines.size(), 1u);
    EXPECT_EQ(edit.lines[0].item_label, "TEA — TEA name");
    EXPECT_EQ(edit.pay_account_id, cash);

    // The returned record describes the purchase as it was before the void, so it still says
    // "posted" while the stored row now says "reversed".
    const auto gone = in_tx([&] { return trade::delete_purchase_in_tx(c(), first.id, user); });
    EXPECT_EQ(gone.doc_no, first.doc_no);
    EXPECT_EQ(gone.status, "posted");
    const std::string mine =
        "source_table = 'purchase' AND source_id = " + std::to_string(first.id);
    for (const std::string table : {"gl_entry", "cash_move", "ledger"})
        EXPECT_EQ(count("SELECT COUNT(*) FROM " + table + " WHERE " + mine), 0) << table;
    // The lot is deleted, but the purchase line stays with its lot link emptied, so the voided
    // document can still show what was on it.
    EXPECT_EQ(count("SELECT COUNT(*) FROM lot WHERE purchase_id = " + std::to_string(first.id)), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM purchase_line WHERE lot_id IS NULL AND purchase_id = " +
                    std::to_string(first.id)),
              1);
    EXPECT_EQ(trade::find_purchase(c(), first.id)->status, "reversed");
    // The 30 paid came back: 500 - 30 + 30. Only the later bill of 50 is still owed.
    EXPECT_NEAR(money::account_balance(c(), cash), 500, 1e-9);
    EXPECT_NEAR(money::party_balance(c(), supplier), -50, 1e-9);
    EXPECT_EQ(c().scalar_text(
                  "SELECT notes FROM audit WHERE action = 'delete' AND table_name = 'purchase'"),
              "delete " + first.doc_no);
    expect_sound_books(c(), "after the void");

    EXPECT_EQ(refusal([&] { in_tx([&] { trade::delete_purchase_in_tx(c(), first.id, user); }); }),
              std::make_pair(400, first.doc_no + " is already voided."));
    EXPECT_EQ(refusal([&] { trade::purchase_edit_data(c(), first.id); }).first, 400);

    // A closed period, and a lot whose cost was corrected, keep the purchase.
    const auto locked = buy(bill({line(tea, 1, 5)}));
    // The lock falls on the very day of the bill, which proves that the closed range includes its
    // last day.
    c().run("INSERT INTO app_setting(key, value) VALUES('books_locked_before', '2026-03-10')");
    EXPECT_EQ(
        refusal([&] { in_tx([&] { trade::delete_purchase_in_tx(c(), locked.id, user); }); }).first,
        422);
    c().run("DELETE FROM app_setting WHERE key = 'books_locked_before'");
    const int64_t lot = *c().scalar_i64("SELECT id FROM lot WHERE purchase_id = ?", locked.id);
    // Correcting the cost leaves a record that refers to the lot, and that is what stands in the
    // way of deleting it below.
    inventory::correct_lot_cost_tx(c(), lot, 6, user);
    const auto r =
        refusal([&] { in_tx([&] { trade::delete_purchase_in_tx(c(), locked.id, user); }); });
    // This refusal comes from the database's own constraint, so just the words FOREIGN KEY are
    // looked for and not the full text. The status read afterwards shows that the void's earlier
    // steps were undone with it.
    EXPECT_EQ(r.first, 400);
    EXPECT_TRUE(util::icontains(r.second, "FOREIGN KEY")) << r.second;
    EXPECT_EQ(trade::find_purchase(c(), locked.id)->status, "posted");
}

TEST_F(Purchases, ANonInventoryBillBooksTheChargeAgainstItsAccount) {
    // A bill without lines or stock: 250 is debited to the cost account and credited to the
    // payable. The fields are given by position: supplier, date, cost account, amount, external
    // reference, notes and the prefix of the document number. The notes hold two blanks and must
    // be stored as empty text.
    trade::FinancialBill b{supplier, kDay, "5200", 250, "ext-1", "  ", "BILL"};
    const auto made = trade::create_financial_bill_tx(c(), b, user);
    EXPECT_EQ(made.doc_no, "BILL-20260310-0001");
    const auto p = trade::find_purchase(c(), made.id).value();
    EXPECT_EQ(p.cost_coa, "5200");
    EXPECT_EQ(p.external_ref, "ext-1");
    EXPECT_EQ(p.total_tmt, 250);
    EXPECT_EQ(p.notes, "");
    const std::string mine = "source_table = 'purchase' AND source_id = " + std::to_string(made.id);
    EXPECT_EQ(gl(c(), "5200", mine), 250);
    EXPECT_EQ(gl(c(), "2000", mine), -250);
    EXPECT_NEAR(money::party_balance(c(), supplier), -250, 1e-9);
    // This kind of bill is audited under an action of its own, apart from the 'purchase' rows that
    // ordinary bills leave.
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit WHERE action = 'purchase_api'"), 1);
    expect_sound_books(c(), "after the bill");

    struct Case {
        const char* what;
        std::function<void(trade::FinancialBill&)> change;
        std::string error;
    } cases[] = {
        {"inventory", [](auto& x) { x.cost_coa = "1300"; },
         "Nädogry hasap / cost account not allowed: 1300."},
        {"cash", [](auto& x) { x.cost_coa = "1000"; },
         "Nädogry hasap / cost account not allowed: 1000."},
        {"payable", [](auto& x) { x.cost_coa = "2000"; },
         "Nädogry hasap / cost account not allowed: 2000."},
        {"unknown", [](auto& x) { x.cost_coa = "X"; },
         "Nädogry hasap / cost account not allowed: X."},
        {"reference used", [](auto&) {}, "external reference already used: ext-1"},
        {"amount zero", [](auto& x) { x.amount = 0; }, "Nädogry mukdar / invalid bill amount."},
        {"amount NaN", [](auto& x) { x.amount = kNaN; }, "Nädogry mukdar / invalid bill amount."},
        {"bad date", [](auto& x) { x.date = "10/03/2026"; }, money::kBadDocDate},
    };
    // Each case starts from a copy of the bill already booked, so its reference ext-1 is taken in
    // every one of them. The case that changes nothing is refused for exactly that; the others get
    // their own message, which shows that account, amount and date are judged before the
    // reference.
    for (const auto& k : cases) {
        trade::FinancialBill x = b;
        k.change(x);
        EXPECT_EQ(refusal([&] { trade::create_financial_bill_tx(c(), x, user); }),
                  std::make_pair(400, k.error))
            << k.what;
    }
    // Voided, its reference is free again; an expense account takes a bill too.
    in_tx([&] { trade::delete_purchase_in_tx(c(), made.id, user); });
    b.cost_coa = "6300";
    // The number goes on to 0002: a void frees the external reference but not the document number.
    EXPECT_EQ(trade::create_financial_bill_tx(c(), b, user).doc_no, "BILL-20260310-0002");
}

// The form's save: the replaced purchase's payment is back before the new one is judged,
// and a refusal at any step (the overdraft, a price of an unknown item) leaves the
// replaced purchase, the account and the prices as they were.
TEST_F(Purchases, TheFormSaveReplacesPaysAndPricesAllOrNothing) {
    fund(cash, 100);
    const int64_t tea = item("TEA");
    // The total is the quantity × 30. The payment always names the cash account, also when 0 is
    // paid, and the purchase to replace and the prices are optional. save_purchase_tx is called
    // without in_tx, since the whole save is one transaction of its own.
    auto save = [&](double qty, double paid, std::optional<int64_t> replace,
                    std::vector<trade::PriceUpdate> prices = {}) {
        trade::PurchaseSave s{bill({line(tea, qty, 30)}, paid, cash), replace, std::move(prices)};
        return trade::save_purchase_tx(c(), std::move(s), user);
    };
    // 2 × 30 = 60 is paid in full from 100, which leaves 40. The price carries a retail of 45 and
    // no wholesale.
    const auto first = save(2, 60, std::nullopt, {{tea, 45, std::nullopt}});
    EXPECT_NEAR(money::account_balance(c(), cash), 40, 1e-9);
    EXPECT_EQ(real(c(), "SELECT retail_tmt FROM item WHERE id = " + std::to_string(tea)), 45);

    // 90 is more than the account holds (40), not more than it holds once 60 came back.
    const auto second = save(3, 90, first.id);
    EXPECT_EQ(trade::find_purchase(c(), first.id)->status, "reversed");
    EXPECT_EQ(trade::find_purchase(c(), second.id)->status, "posted");
    // 40 in the account, plus the 60 returned, less the new 90.
    EXPECT_NEAR(money::account_balance(c(), cash), 10, 1e-9);

    // The message names 100.00 and not 10.00, because the 90 of the purchase being replaced are
    // already back when the new payment is judged.
    const std::string overdraft =
        "Cannot pay 200.00 TMT from Cash (CASH) — current balance is only 100.00 TMT. Receive "
        "money first or pick another account.";
    struct Case {
        const char* what;
        double paid;
        std::vector<trade::PriceUpdate> prices;
        // Inside the struct this name hides the helper function of the same name; the loop below
        // uses both, the member as k.refusal.
        std::pair<int, std::string> refusal;
    } cases[] = {
        {"more than the account holds after the return", 200, {}, {400, overdraft}},
        {"a price of an unknown item",
         0,
         {{999999, 1, std::nullopt}},
         {400, "Haryt tapylmady / item not found: 999999."}},
        {"a negative price", 0, {{tea, -1, std::nullopt}}, {400, "Sell price cannot be negative"}},
    };
    // The quantity of 7 makes the total 210, so a payment of 200 gets past the check against the
    // total and meets the account's balance. The two price cases pay nothing and can fail only on
    // the price.
    for (const auto& k : cases) {
        const int64_t purchases = count("SELECT COUNT(*) FROM purchase");
        EXPECT_EQ(refusal([&] { save(7, k.paid, second.id, k.prices); }), k.refusal) << k.what;
        EXPECT_EQ(trade::find_purchase(c(), second.id)->status, "posted") << k.what;
        EXPECT_EQ(count("SELECT COUNT(*) FROM purchase"), purchases) << k.what;
        EXPECT_NEAR(money::account_balance(c(), cash), 10, 1e-9) << k.what;
        EXPECT_EQ(real(c(), "SELECT retail_tmt FROM item WHERE id = " + std::to_string(tea)), 45)
            << k.what;
    }

    // An empty date is the shop's today; a loose one is refused before anything is read.
    trade::PurchaseSave undated{bill({line(tea, 1, 30)}), std::nullopt, {}};
    undated.purchase.doc_date = "";
    const auto third = trade::save_purchase_tx(c(), undated, user);
    // Compared with the shop's own notion of today and not the machine's clock, because the two
    // may differ by time zone.
    EXPECT_EQ(c().scalar_text("SELECT doc_date FROM purchase WHERE id = ?", third.id),
              storage::shop_today(c()).iso());
    undated.purchase.doc_date = "2026-3-10";
    EXPECT_EQ(refusal([&] { trade::save_purchase_tx(c(), undated, user); }),
              std::make_pair(400, std::string(money::kBadDocDate)));
}

TEST_F(Purchases, PriceUpdatesChangeOnlyWhatDiffers) {
    const int64_t tea = item("TEA");
    const int64_t jam = item("JAM");
    // No WHERE, so both items start from retail 10 and wholesale 8.
    c().run("UPDATE item SET retail_tmt = 10, wholesale_tmt = 8");
    // TEA has a new retail and no wholesale given, which leaves the 8 alone. JAM is sent the
    // prices it already has, so it is neither counted nor audited: the result is 1, with one audit
    // row.
    const int changed = in_tx([&] {
        return trade::apply_item_price_updates_in_tx(c(), {{tea, 12.5, std::nullopt}, {jam, 10, 8}},
                                                     user, "purchase");
    });
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(real(c(), "SELECT retail_tmt FROM item WHERE code = 'TEA'"), 12.5);
    EXPECT_EQ(real(c(), "SELECT wholesale_tmt FROM item WHERE code = 'TEA'"), 8);
    EXPECT_EQ(c().scalar_text("SELECT notes FROM audit WHERE action = 'price_update'"),
              "via purchase");
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit WHERE action = 'price_update'"), 1);
    EXPECT_EQ(
        refusal([&] {
            in_tx([&] { trade::apply_item_price_updates_in_tx(c(), {{jam, -1, {}}}, user, "x"); });
        }),
        std::make_pair(400, std::string("Sell price cannot be negative")));
    EXPECT_EQ(refusal([&] {
                  in_tx([&] {
                      // An unknown item is refused rather than skipped, so a mistyped id cannot
                      // pass as a price that was simply unchanged.
                      trade::apply_item_price_updates_in_tx(c(), {{999999, 1, {}}}, user, "x");
                  });
              }).first,
              400);
}

// ---- the routes ---------------------------------------------------------------------------

namespace {

using test::form;

// The signed-in site with a manager, a cashier and a viewer, one supplier, two items and
// 100 TMT in the cash account.
struct Site : test::SignedInSite {
    // The tests' own connection to the shop's database. They use it to prepare data and to read
    // back what the requests have stored.
    storage::Db c = shop();
    int64_t supplier = 0, tea = 0, jam = 0, wh = 0, cash = 0;

    // Three users are added here; "boss", whom the tests also use, comes with the base class.
    Site()
        : test::SignedInSite({{"u-manager", "manager", ""},
                              {"u-cashier", "cashier", ""},
                              {"u-viewer", "viewer", ""}}) {
        // Everything is written in one transaction, and its commit is what lets the requests see
        // the rows.
        storage::WriteTx tx(c);
        c.run("INSERT INTO party(code, type, name) VALUES('S-0001', 'S', 'Beans Ltd')");
        supplier = c.last_insert_id();
        c.run("INSERT INTO item(code, name, uom) VALUES('TEA', 'Green tea', 'pcs')");
        tea = c.last_insert_id();
        c.run("INSERT INTO item(code, name, uom) VALUES('JAM', 'Jam', 'pcs')");
        jam = c.last_insert_id();
        wh = *c.scalar_i64("SELECT id FROM warehouse WHERE code = 'MAIN'");
        cash = *c.scalar_i64("SELECT id FROM account WHERE code = 'CASH'");
        money::adjust_account_in_tx(c, std::nullopt, cash,
                                    {100, "in", "float", "2026-03-01", "9999"});
        tx.commit();
    }
    // The values in extra replace those already in the body, so a case can turn a valid field into
    // a bad one, such as supplier_id into null, as well as add fields like paid_tmt.
    json body(json lines, json extra = json::object()) {
        json b = {{"supplier_id", supplier}, {"doc_date", kDay}, {"lines", lines}};
        b.update(extra);
        return b;
    }
    // Quantity and cost are taken as JSON and not as numbers, so that a case can send text such as
    // "two" or " 2 ".
    json tea_line(json qty = 2, json cost = 30) {
        return {{"item_id", tea}, {"warehouse_id", wh}, {"qty", qty}, {"unit_cost", cost}};
    }
};

// Asks for JSON in the Accept header, so that a refusal comes back as an object whose "detail" the
// tests can read.
httplib::Result save(test::Browser& b, const std::string& body) {
    return b.post("/purchases/save", body, "application/json", {{"Accept", "application/json"}});
}

}  // namespace

TEST(PurchaseRoutes, SaveAnswersJsonAndRefusesWithTheReason) {
    Site s;
    auto& boss = s.as("boss");
    json priced = s.tea_line();
    // Sent as text, as a form field would be, and still judged as a number: the expected refusal
    // is about the sign and not the format.
    priced["retail"] = "-1";
    struct Case {
        const char* what;
        // The route must first turn the body into numbers, so some faults are named otherwise than
        // in the direct calls. JSON has no NaN or infinity, so they travel as text: "inf" as a
        // quantity counts as no quantity at all, while 1e300 is a real number and is refused as
        // too large.
        std::string body;
        int status;
        std::string detail;
    } cases[] = {
        {"not JSON", "{oops", 400, "JSON object required"},
        {"no supplier", s.body({s.tea_line()}, {{"supplier_id", nullptr}}).dump(), 400,
         "Üpjün ediji saýlanmady / a supplier is required."},
        {"supplier as text", s.body({s.tea_line()}, {{"supplier_id", "abc"}}).dump(), 400,
         "Üpjün ediji saýlanmady / a supplier is required."},
        {"no lines", s.body(json::array()).dump(), 400, "Setir ýok / no lines."},
        {"rate as text", s.body({s.tea_line()}, {{"fx_rate", "abc"}}).dump(), 400,
         "Nädogry kurs / invalid fx rate."},
        {"rate zero", s.body({s.tea_line()}, {{"fx_rate", 0}}).dump(), 400,
         "Nädogry kurs / invalid fx rate."},
        {"rate NaN", s.body({s.tea_line()}, {{"fx_rate", "NaN"}}).dump(), 400,
         "Nädogry kurs / invalid fx rate."},
        {"paid as text", s.body({s.tea_line()}, {{"paid_tmt", "ten"}}).dump(), 400,
         "Nädogry töleg mukdary / invalid paid amount."},
        {"account as text", s.body({s.tea_line()}, {{"pay_account_id", "x"}}).dump(), 400,
         "Nädogry töleg hasaby / invalid payment account."},
        {"paid without an account", s.body({s.tea_line()}, {{"paid_tmt", "10"}}).dump(), 400,
         "Töleg hasaby saýlanmady / a paid amount needs a payment account."},
        {"quantity as text", s.body({s.tea_line("two")}).dump(), 400,
         "Setirde mukdar ýok / line is missing a quantity. (setir 1 / line 1)"},
        {"quantity inf", s.body({s.tea_line("inf")}).dump(), 400,
         "Setirde mukdar ýok / line is missing a quantity. (setir 1 / line 1)"},
        {"quantity huge", s.body({s.tea_line(1e300)}).dump(), 400,
         "Mukdar örän uly / quantity is too large. (setir 1 / line 1)"},
        {"cost with junk", s.body({s.tea_line(2, "30abc")}).dump(), 400,
         "Setirde birlik bahasy ýok / line is missing a unit cost. (setir 1 / line 1)"},
        {"item as a fraction",
         s.body({{{"item_id", 1.5}, {"warehouse_id", s.wh}, {"qty", 1}, {"unit_cost", 1}}}).dump(),
         400, "Setirde haryt ýok / line is missing an item. (setir 1 / line 1)"},
        {"loose date", s.body({s.tea_line()}, {{"doc_date", "2026-3-10"}}).dump(), 400,
         money::kBadDocDate},
        {"negative sell price", s.body({priced}).dump(), 400, "Sell price cannot be negative"},
        {"more than the account holds",
         s.body({s.tea_line(10, 30)}, {{"paid_tmt", 150}, {"pay_account_id", s.cash}}).dump(), 400,
         "Cannot pay 150.00 TMT from Cash (CASH) — current balance is only 100.00 TMT. Receive "
         "money first or pick another account."},
        // Refused with our own words, never the text of a library failure.
        {"paid beyond any amount",
         s.body({s.tea_line()}, {{"paid_tmt", 1e308}, {"pay_account_id", s.cash}}).dump(), 400,
         "amount is too large"},
        {"rate beyond any rate", s.body({s.tea_line()}, {{"fx_rate", 1e308}}).dump(), 400,
         "Nädogry kurs / invalid fx rate."},
    };
    for (const auto& k : cases) {
        auto r = save(boss, k.body);
        ASSERT_TRUE(r) << k.what;
        EXPECT_EQ(r->status, k.status) << k.what << " " << r->body;
        // An answer without "detail" gives null here, which matches none of the expected texts and
        // so fails the case.
        EXPECT_EQ(json::parse(r->body, nullptr, false).value("detail", json()), k.detail) << k.what;
    }
    EXPECT_EQ(s.c.scalar_i64("SELECT COUNT(*) FROM purchase"), 0);

    // A good one, with a new retail price; the total 60 is part paid from the cash.
    json line = s.tea_line(" 2 ", "30");
    // Fields as a browser form sends them: numbers as text, one with blanks around it, and an
    // empty wholesale price. None of that may cause a refusal.
    line["retail"] = "45";
    line["wholesale"] = "";
    auto r = save(
        boss,
        s.body({line}, {{"paid_tmt", "20"}, {"pay_account_id", std::to_string(s.cash)}}).dump());
    // Fatal, unlike most checks here, because the lines below take the purchase's id out of this
    // answer.
    ASSERT_EQ(r->status, 200) << r->body;
    const json made = json::parse(r->body);
    EXPECT_EQ(made["doc_no"], "P-20260310-0001");
    const int64_t id = made["purchase_id"].get<int64_t>();
    EXPECT_EQ(s.c.scalar_i64("SELECT CAST(retail_tmt AS INTEGER) FROM item WHERE code = 'TEA'"),
              45);
    EXPECT_NEAR(money::account_balance(s.c, s.cash), 80, 1e-9);

    // Replaced by a purchase that needs more than the account holds now (80) but not more
    // than it holds once the old payment came back (100).
    r = save(boss,
             s.body({s.tea_line(3, 30)},
                    {{"paid_tmt", 90}, {"pay_account_id", s.cash}, {"replace_purchase_id", id}})
                 .dump());
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(json::parse(r->body)["doc_no"], "P-20260310-0002");
    EXPECT_EQ(trade::find_purchase(s.c, id)->status, "reversed");
    // 80 in the account, plus the 20 returned, less the 90 of the new purchase.
    EXPECT_NEAR(money::account_balance(s.c, s.cash), 10, 1e-9);
    EXPECT_EQ(s.c.scalar_text("SELECT notes FROM audit WHERE action = 'replace'"),
              "replace P-20260310-0001");

    // A replacement that fails keeps the old purchase as it was.
    const int64_t second = json::parse(r->body)["purchase_id"].get<int64_t>();
    // The quantity of -1 is refused, so the purchase it was meant to replace must stay posted with
    // its payment still out of the account.
    r = save(boss, s.body({s.tea_line(-1)}, {{"replace_purchase_id", second}}).dump());
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(trade::find_purchase(s.c, second)->status, "posted");
    EXPECT_NEAR(money::account_balance(s.c, s.cash), 10, 1e-9);
    EXPECT_EQ(money::check_books(s.c).size(), 0u);
}

TEST(PurchaseRoutes, PagesAndRolesAndTheVoid) {
    Site s;
    // The purchase is created directly and committed before the first request, so the pages have a
    // document to show. It is on credit, for 4 × 12.5 + 3 = 53, and has no user recorded.
    storage::WriteTx tx(s.c);
    NewPurchase p;
    p.supplier_id = s.supplier;
    p.doc_date = kDay;
    p.lines = {{s.tea, s.wh, 4, 12.5}, {s.jam, s.wh, 1, 3}};
    const auto made = trade::create_purchase_in_tx(s.c, p, std::nullopt);
    tx.commit();
    const std::string doc = "/purchases/" + std::to_string(made.id);
    // The cases depend on their order. The reads and the edit form need the purchase still posted;
    // the manager's void changes that, and the two after it expect the voided state.
    struct Case {
        const char* what;
        std::string user, method, path;
        int status;
        std::string expect;  // part of the body, or the Location of a redirect
    } cases[] = {
        {"signed out", "", "GET", "/purchases", 303, "/login"},
        {"viewer list", "u-viewer", "GET", "/purchases", 403,
         "Forbidden — your role can't do this"},
        {"viewer form", "u-viewer", "GET", "/purchases/new", 403, "Forbidden"},
        {"viewer reads the document", "u-viewer", "GET", doc, 200, made.doc_no},
        {"cashier list", "u-cashier", "GET", "/purchases", 200, made.doc_no},
        {"cashier form", "u-cashier", "GET", "/purchases/new", 200, "purchase-form"},
        {"cashier save", "u-cashier", "POST", "/purchases/save", 403, "Forbidden"},
        {"viewer void", "u-viewer", "POST", doc + "/delete", 403, "Forbidden"},
        {"missing document", "u-manager", "GET", "/purchases/999999", 404, "Purchase not found"},
        {"edit form", "u-manager", "GET", "/purchases/new?edit_purchase=" + std::to_string(made.id),
         200, "TEA — Green tea"},
        {"edit of nothing", "u-manager", "GET", "/purchases/new?edit_purchase=999999", 404,
         "Purchase not found"},
        {"edit of junk", "u-manager", "GET", "/purchases/new?edit_purchase=x", 422,
         "edit_purchase"},
        {"document lines", "u-manager", "GET", doc, 200, "Green tea"},
        {"manager void", "u-manager", "POST", doc + "/delete", 303, "/purchases"},
        {"void again", "u-manager", "POST", doc + "/delete", 400, "is already voided."},
        {"voided document", "boss", "GET", doc, 200, "data-status=\"reversed\""},
    };
    for (const auto& k : cases) {
        // A new sign-in for each case, so no session carries over from one role to the next; an
        // empty name stands for a visitor who is not signed in.
        auto b = s.sign_in(k.user);
        auto r = k.method == "GET"
                     ? b->get(k.path, {{"Accept", "application/json"}})
                     : b->post(k.path, "{}", "application/json", {{"Accept", "application/json"}});
        ASSERT_TRUE(r) << k.what;
        EXPECT_EQ(r->status, k.status) << k.what << " " << r->body.substr(0, 300);
        // A redirect is judged by its target, which must match in full; for the other answers it
        // is enough that the body contains the expected piece.
        if (k.status == 303)
            EXPECT_EQ(r->get_header_value("Location"), k.expect) << k.what;
        else
            EXPECT_NE(r->body.find(k.expect), std::string::npos)
                << k.what << " " << r->body.substr(0, 300);
    }
    EXPECT_EQ(s.c.scalar_text(
                  "SELECT notes FROM audit WHERE action = 'delete' AND table_name = 'purchase'"),
              "delete " + made.doc_no);
    // After the void the books must balance without exception: unlike the first fixture, this one
    // has no final check of its own, so the test asks for it here.
    EXPECT_EQ(money::check_books(s.c).size(), 0u);
}
