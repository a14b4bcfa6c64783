// Payments: the receipt's split between receivable and advance, the supplier payment
// beyond what is owed (a prepayment the books reconcile), the overdraft rule, the void and
// its guards, the refusals of bad input, and the pages. Receipts against sales and returns
// are trade's (party_payments_test).
#include "money/payments.h"

#include <gtest/gtest.h>

#include <limits>

#include "books.h"
#include "money/chart.h"
#include "money/party_ledger.h"
#include "payment_shop.h"
#include "refusal.h"
#include "site.h"
#include "storage/settings.h"
#include "util/errors.h"

using namespace qm;

namespace {

// NaN compares false with every number, so a check written as amount <= 0 would let it through.
// The refusal table below covers both values.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

using Payments = test::PaymentsTest;

// The customer owes 60 and pays 100: 60 is credited to the receivable 1200, the remaining 40 to
// the advance 2100, both against cash 1000. The balance goes from 60 to -40, where a negative
// figure means the shop owes the customer.
TEST_F(Payments, AReceiptSettlesTheDebtThenBuildsAnAdvance) {
    const int64_t cust = party("Owes sixty", "C", 60);
    const auto r = pay("in", cust, 100, "2026-03-05");
    EXPECT_EQ(r.doc_no, "PAY-20260305-0001");
    EXPECT_EQ(pairs("payment", r.id), "1000>1200|60.00|\n1000>2100|40.00|\n");
    EXPECT_EQ(money::party_balance(c(), cust), -40);
    // The split is in the books only; the cash itself moves once, for the full 100.
    EXPECT_EQ(count("SELECT COUNT(*) FROM cash_move WHERE source_table = 'payment'"), 1);
    EXPECT_EQ(text("SELECT notes FROM ledger WHERE source_table = 'payment'"), r.doc_no);
}
// Paying a supplier beyond the bill leaves a prepayment: 2000 goes below zero for that
// supplier exactly as the supplier's side of the ledger says, and the books reconcile.
TEST_F(Payments, ASupplierPaidBeyondItsBillsCarriesAPrepayment) {
    // The shop owes this supplier 50, which its ledger holds as -50. Paying 80 brings it to 30,
    // and account 2000 shows the same 30.
    const int64_t sup = party("Beans", "S", 50);
    // Money has to be in the account first, or the overdraft rule would refuse the payment.
    fund(cash, 200);
    const auto p = pay("out", sup, 80, "2026-03-05");
    EXPECT_EQ(pairs("payment", p.id), "2000>1000|80.00|\n");
    EXPECT_EQ(gl("2000"), 30);
    EXPECT_EQ(money::party_balance(c(), sup), 30);
}
// Money in from a plain supplier is its refund: it lowers the prepayment on the supplier
// side (2000) and is no customer's advance.
TEST_F(Payments, ASupplierRefundGoesBackAgainstThePayable) {
    const int64_t sup = party("Beans", "S", 50);
    fund(cash, 200);
    pay("out", sup, 80, "2026-03-05");
    // The payment of 80 against 50 left a prepayment of 30, and this refund takes back exactly
    // that, so both the payable and the party's balance end at 0.
    const auto r = pay("in", sup, 30, "2026-03-06");
    EXPECT_EQ(pairs("payment", r.id), std::string(money::chart::kCash) + ">" +
                                          std::string(money::chart::kPayable) + "|30.00|\n");
    EXPECT_EQ(gl(money::chart::kPayable), 0);
    EXPECT_EQ(gl(money::chart::kCustomerAdvances), 0);
    EXPECT_EQ(money::party_balance(c(), sup), 0);
    EXPECT_EQ(money::covered_docs(c(), r.id).size(), 1u) << "the prepayment it refunds";
}

// Each case starts from the same valid receipt, spoils one thing about it and expects the exact
// message with a 400.
TEST_F(Payments, OverdraftUnknownsAndLooseInputAreRefused) {
    const int64_t sup = party("Beans", "S", 100), cust = party("Buyer", "C");
    // The funds are half a cent short of the payment of 50, which must still go through: the
    // overdraft check may not trip over so small a difference. It also empties the account for the
    // overdraft case below.
    fund(cash, 49.995);
    EXPECT_NO_THROW(pay("out", sup, 50, "2026-03-05"));
    // The label is printed when a case fails, since the loop runs them all through one assertion.
    struct Case {
        const char* what;
        money::NewPayment p;
        std::string detail;
    };
    // A receipt that would be accepted as it stands, so a refusal can only come from the change a
    // case makes.
    auto base = [&] {
        money::NewPayment p;
        p.direction = "in";
        p.party_id = cust;
        p.account_id = cash;
        p.amount_tmt = 10;
        p.doc_date = "2026-03-05";
        return p;
    };
    std::vector<Case> cases;
    // Builds a fresh copy for every case, so one change cannot leak into the next.
    auto add = [&](const char* what, auto change, const std::string& detail) {
        money::NewPayment p = base();
        change(p);
        cases.push_back({what, p, detail});
    };
    // The amount stays at the base's 10, while the payment of 50 has left the account at 0.00.
    add(
        "overdraft",
        [&](auto& p) {
            p.direction = "out";
            p.party_id = sup;
        },
        "Cannot pay 10.00 TMT from Cash (CASH) — current balance is only 0.00 TMT. Receive "
        "money first or pick another account.");
    add(
        "direction", [](auto& p) { p.direction = "sideways"; }, "direction must be in or out");
    add(
        "zero", [](auto& p) { p.amount_tmt = 0; }, "Amount must be positive");
    add(
        "negative", [](auto& p) { p.amount_tmt = -5; }, "Amount must be positive");
    add(
        "NaN", [](auto& p) { p.amount_tmt = kNaN; }, "Amount must be positive");
    add(
        "infinite", [](auto& p) { p.amount_tmt = kInf; }, "Amount must be positive");
    // Finite and positive, so it gets past the other amount checks and has to be caught by the
    // upper limit.
    add(
        "huge", [](auto& p) { p.amount_tmt = 2e12; }, "Amount is too large");
    add(
        "loose date", [](auto& p) { p.doc_date = "2026-3-5"; }, "document date must be YYYY-MM-DD");
    // The shape is right but February has no 30th, so the date must be checked against the
    // calendar and not just by its pattern.
    add(
        "no such day", [](auto& p) { p.doc_date = "2026-02-30"; },
        "document date must be YYYY-MM-DD");
    add(
        "unknown party", [](auto& p) { p.party_id = 999; }, "Party not found");
    add(
        "unknown account", [](auto& p) { p.account_id = 999; }, "Account not found");
    add(
        "method", [](auto& p) { p.method = "voucher"; },
        "method must be cash, bank, card or credit");
    for (const auto& k : cases)
        EXPECT_TRUE(test::refuses([&] { money::save_payment_tx(c(), k.p, user); }, 400, k.detail))
            << k.what;
    // The lock takes in the day it names: a payment dated 2026-03-31 is refused with 422, not the
    // 400 of bad input.
    storage::set_setting(c(), "books_locked_before", "2026-03-31");
    EXPECT_EQ(test::refusal([&] { pay("in", cust, 10, "2026-03-31"); }).first, 422);
    storage::delete_setting(c(), "books_locked_before");
    // Just the payment of 50 is there, so none of the refused ones left a row behind.
    EXPECT_EQ(count("SELECT COUNT(*) FROM payment"), 1);
}
TEST_F(Payments, VoidRestoresTheBalanceAndRefusesASecondTime) {
    const int64_t cust = party("Buyer", "C", 60);
    const auto r = pay("in", cust, 100, "2026-03-05");
    // This form of the void works inside the caller's transaction, which in_tx supplies. The
    // balance goes from -40 back to 60.
    in_tx([&] { money::delete_payment_in_tx(c(), r.id, user); });
    EXPECT_EQ(money::party_balance(c(), cust), 60);
    // The void takes the gl entries away but keeps the payment row, marked 'reversed'.
    EXPECT_EQ(count("SELECT COUNT(*) FROM gl_entry WHERE source_table = 'payment'"), 0);
    EXPECT_EQ(text("SELECT status FROM payment"), "reversed");
    EXPECT_TRUE(test::refuses([&] { in_tx([&] { money::delete_payment_in_tx(c(), r.id, user); }); },
                              400, r.doc_no + " is already voided."));
    // A manager cannot void a dividend.
    c().run(
        "INSERT INTO payment(doc_no, account_id, direction, kind, doc_date, amount_tmt, method) "
        "VALUES('DIV-20260305-0001', ?, 'out', 'dividend', '2026-03-05', 1, 'cash')",
        cash);
    // Read straight after the insert, before another one can change it.
    const int64_t div = c().last_insert_id();
    // The last argument says whether the user is an admin; the page passes the result of its own
    // role check there.
    EXPECT_TRUE(test::refuses([&] { money::delete_payment_tx(c(), div, user, false); }, 403,
                              "Only admin can delete dividend payments"));
    // The row was inserted by plain SQL with no cash move or gl entry behind it. Marking it
    // reversed leaves no posted payment without them.
    c().run("UPDATE payment SET status = 'reversed' WHERE id = ?", div);
}

// ---- pages ----------------------------------------------------------------------------------

struct PaymentPages : test::SiteTest {
    // The books are checked after each page test too. ADD_FAILURE does not stop the loop, so every
    // problem found is listed.
    void TearDown() override {
        auto c = shop();
        for (const auto& p : test::books_problems(c))
            ADD_FAILURE() << p;
    }
};

// Walks one payment through the site: the form, the save, the voucher, the list, the detail and
// the void, with the refusals tried on the way.
TEST_F(PaymentPages, AManagerRecordsAReceiptSeesTheVoucherAndVoidsIt) {
    int64_t cust = 0, cash = 0;
    {
        auto c = shop();
        storage::WriteTx tx(c);
        c.run("INSERT INTO party(code, type, name) VALUES('C-0100', 'C', 'Aman')");
        cust = c.last_insert_id();
        // The opening debt of 70 goes into both the party's ledger and the general ledger, because
        // the check in TearDown wants the two to agree.
        money::post_opening_balance_gl(
            c, money::add_ledger_row_in_tx(c, cust, "2026-03-01", "open_bal", 0, 70, 0,
                                           "Opening AR balance"));
        cash = *c.scalar_i64("SELECT id FROM account WHERE code = 'CASH'");
        tx.commit();
    }
    auto form = site->page("mara", "/payments/new?direction=in&party_id=" + std::to_string(cust));
    ASSERT_EQ(form->status, 200);
    EXPECT_TRUE(test::has(form, "Aman"));
    auto saved = site->post_form("mara", "/payments/save",
                                 test::form({{"direction", "in"},
                                             {"party_id", std::to_string(cust)},
                                             {"account_id", std::to_string(cash)},
                                             {"amount_tmt", "50"},
                                             {"doc_date", "2026-03-05"}}));
    ASSERT_EQ(saved->status, 303) << saved->body;
    // The test follows the redirect as a browser would, so the voucher's address is taken from the
    // answer and not built by hand.
    const std::string voucher = saved->get_header_value("Location");
    EXPECT_NE(voucher.find("/receipt?auto_print=1"), std::string::npos);
    auto v = site->page("mara", voucher);
    ASSERT_EQ(v->status, 200);
    // The 50 is set against the opening debt, so that entry's note appears on the voucher as the
    // document it covers.
    EXPECT_TRUE(test::has(v, "Opening AR balance"));
    EXPECT_TRUE(test::has(v, "50.00"));
    // The search is in lower case while the party is named Aman, so the match must ignore case.
    auto list = site->page("mara", "/payments?q=aman&direction=in&start=2026-03-01&end=2026-03-31");
    EXPECT_TRUE(test::has(list, "PAY-20260305-0001"));
    auto loose = site->page("mara", "/payments?start=March");
    EXPECT_EQ(loose->status, 400);
    EXPECT_TRUE(test::has(loose, "document date must be YYYY-MM-DD"));
    // Cashiers have no money section; bad form input is refused in words.
    EXPECT_EQ(site->page("till", "/payments")->status, 403);
    // The text is stopped while the form is parsed, hence the field's name in the message. A NaN
    // that reached the domain would be answered with "Amount must be positive".
    EXPECT_TRUE(test::answers(site->post_form("mara", "/payments/save",
                                              test::form({{"direction", "in"},
                                                          {"party_id", std::to_string(cust)},
                                                          {"account_id", std::to_string(cash)},
                                                          {"amount_tmt", "NaN"}})),
                              400, "amount_tmt must be a number"));
    auto c = shop();
    // The refused form left no row, so this is the receipt saved above.
    const int64_t pid = *c.scalar_i64("SELECT id FROM payment");
    auto detail = site->page("mara", "/payments/" + std::to_string(pid));
    ASSERT_EQ(detail->status, 200) << detail->body;
    EXPECT_TRUE(test::has(detail, "customer receipt Aman"));
    EXPECT_TRUE(test::has(detail, "data-role=\"void\""));
    // The voucher was opened once and the detail page leaves no such row, so the count is exactly
    // 1.
    EXPECT_EQ(test::count(c, "SELECT COUNT(*) FROM audit WHERE action = 'receipt_voucher_view'"),
              1);
    auto del = site->post_form("mara", "/payments/" + std::to_string(pid) + "/delete", "");
    EXPECT_EQ(del->status, 303);
    // The receipt had brought the balance to 20; the void puts it back to 70.
    EXPECT_EQ(
        test::real(c, "SELECT balance_tmt FROM v_party_balance WHERE id = " + std::to_string(cust)),
        70);
}

}  // namespace
