// Money accounts and cash movements: balances, the overdraft rule, movements, the account
// form, manual adjustments as journal entries, the movement browser, and the HTTP routes
// with their roles, flashes and audit rows. Every scenario ends with the books checked:
// each document's pairs balance, each account's balance is its movements, and the cash
// accounts sum to ledger account 1000, the bank and card accounts to 1100.
#include "money/accounts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>

#include "books.h"
#include "money/books_check.h"
#include "money/ledger.h"
#include "shop.h"
#include "site.h"
#include "storage/migrate.h"
#include "storage/provision.h"
#include "storage/settings.h"
#include "util/errors.h"
#include "util/money.h"
#include "util/password.h"
#include "util/text.h"

using namespace qm;
using nlohmann::json;

namespace {

// NaN makes every comparison false, so a check written as "amount <= 0" would let it through. The
// cases that use it expect the same refusal as for zero.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Infinity is above zero and above any ceiling, yet the cases expect "amount must be positive"
// rather than "too large": the finite check has to come before the size check.
constexpr double kInf = std::numeric_limits<double>::infinity();

using test::books_problems;
using test::refusal;

// The full refusal for a lock date of 2026-03-31, compared word for word by both the domain cases
// and the route cases. The lock date itself belongs to the closed period.
const std::string kLockText =
    "Books are closed through 2026-03-31 — documents dated on or before that day can no longer "
    "be added or changed. An admin can move the lock date in Settings → Company.";

// A provisioned shop (base currency TMT): CASH (cash) and BANK (bank).
struct Money : test::ShopTest {
    // These initializers run after the base class constructor and before SetUp, so the shop must
    // already be usable when ShopTest has been constructed.
    int64_t cash = id_of("account", "CASH"), bank = id_of("account", "BANK");

    // This runs after each test body, so a test whose own checks pass still fails if it leaves the
    // books inconsistent. Tests that edit rows by hand therefore have to put them right before
    // they end.
    void TearDown() override { EXPECT_EQ(books_problems(c()), std::vector<std::string>{}); }
    // Posts one adjustment as user 1 in a transaction of its own; a refusal skips the commit. The
    // parameter order differs from the field order of Adjustment (amount, direction, reason, date,
    // contra), and as the last three are all strings, a swap would still compile. A blank contra
    // books the other side to 9999.
    money::AdjustmentResult adjust(int64_t account, const std::string& dir, double amount,
                                   const std::string& contra = "",
                                   const std::string& date = "2026-05-04",
                                   const std::string& reason = "") {
        storage::WriteTx tx(c());
        auto r = money::adjust_account_in_tx(c(), 1, account, {amount, dir, reason, date, contra});
        tx.commit();
        return r;
    }
    // Creates an account when in.id is empty and edits the named one otherwise, committing either
    // way.
    int64_t save(money::AccountInput in) {
        storage::WriteTx tx(c());
        const int64_t id = money::save_account_in_tx(c(), 1, in);
        tx.commit();
        return id;
    }
    // Everything a refused change must leave as it was.
    std::string footprint() {
        // Row counts are enough for tables where a change adds rows. The account table is dumped
        // in full, because an edit or a moved running balance leaves its count the same.
        return rows("SELECT COUNT(*) FROM journal_entry") +
               rows("SELECT COUNT(*) FROM journal_line") + rows("SELECT COUNT(*) FROM cash_move") +
               rows("SELECT COUNT(*) FROM gl_entry") + rows("SELECT COUNT(*) FROM audit") +
               rows("SELECT * FROM account ORDER BY id");
    }
};

}  // namespace

// The cases sit on both sides of the one-cent allowance: with 70.00 in the account, 70.01 may be
// paid and 70.02 may not.
TEST_F(Money, TheOverdraftRuleAllowsACentAndCountsEveryDate) {
    // In 100, out 30: the balance is 70, dated or not.
    adjust(cash, "in", 100, "", "2026-01-01");
    adjust(cash, "out", 30, "6900", "2026-03-01");
    EXPECT_EQ(money::account_balance(c(), cash), 70);
    EXPECT_EQ(money::account_balance(c(), bank), 0);
    // An unknown account has a balance of 0 instead of raising an error. That is why paying from
    // 999 is refused below as an overdraft, with "#999" in place of a name, and not as a missing
    // account.
    EXPECT_EQ(money::account_balance(c(), 9999), 0);
    struct Case {
        int64_t account;
        double amount;
        std::string refusal;
    } cases[] = {
        {cash, 70.01, ""},
        {cash, 70.02,
         "Cannot pay 70.02 TMT from Cash (CASH) — current balance is only 70.00 TMT. Receive "
         "money first or pick another account."},
        {bank, 1234567.5,
         "Cannot pay 1,234,567.50 TMT from Bank (BANK) — current balance is only 0.00 TMT. "
         "Receive money first or pick another account."},
        {bank, 0.01, ""},
        {999, 5,
         "Cannot pay 5.00 TMT from #999 — current balance is only 0.00 TMT. Receive money first "
         "or pick another account."},
    };
    // An empty refusal text in a case means the payment is allowed, which refusal() reports as
    // status 0 with no message.
    for (const auto& k : cases)
        EXPECT_EQ(refusal([&] { money::ensure_can_pay(c(), k.account, k.amount); }),
                  std::make_pair(k.refusal.empty() ? 0 : 400, k.refusal))
            << k.amount;

    // Money that was there in February left in March: a payment dated in February is
    // judged against today's balance, not February's.
    adjust(cash, "out", 70, "6900", "2026-03-02");
    // By date the 50 would be covered, since 100 came in on 1 January and the first payment out
    // was in March. The balance now is 100 - 30 - 70 = 0, so the payment is refused.
    EXPECT_EQ(refusal([&] { adjust(cash, "out", 50, "6900", "2026-02-01"); }).first, 400);
}

// The balance is kept on the account row by triggers on cash_move, so this test changes movements
// directly in SQL and watches the stored figure follow.
TEST_F(Money, RunningBalancesFollowEveryMovementAndAreRebuiltWhenMissing) {
    adjust(cash, "in", 100, "", "2026-01-01");
    const int64_t out = adjust(cash, "out", 30.25, "6900", "2026-03-01").journal_id;
    // Reads the stored column itself and not account_balance, so that the figure the triggers
    // maintain is what gets tested. Six decimals would show an error far smaller than a cent: 100
    // - 30.25 must read 69.750000.
    auto kept = [&](int64_t id) {
        return *c().scalar_text("SELECT printf('%.6f', balance_tmt) FROM account WHERE id = ?", id);
    };
    EXPECT_EQ(kept(cash), "69.750000");
    // A movement changed or removed by hand moves the figure as its document would.
    const std::string move =
        "SELECT id FROM cash_move WHERE source_table = 'journal' AND "
        "source_id = " +
        std::to_string(out);
    // Changing only the account has to undo the payment on the old one and apply it to the new
    // one: CASH goes back from 69.75 to 100, and BANK drops from 0 to -30.25.
    c().run("UPDATE cash_move SET account_id = ? WHERE id = (" + move + ")", bank);
    EXPECT_EQ(kept(cash), "100.000000");
    EXPECT_EQ(kept(bank), "-30.250000");
    // Puts the movement back where its journal entry has it. Left on BANK, it would no longer
    // agree with the ledger, and the check in TearDown would fail.
    c().run("UPDATE cash_move SET account_id = ?, amount_tmt = 30.25 WHERE id = (" + move + ")",
            cash);
    EXPECT_EQ(kept(cash), "69.750000");
    EXPECT_EQ(kept(bank), "0.000000");

    // A figure that disagrees with the movements is a broken rule of the books.
    c().run("UPDATE account SET balance_tmt = 1 WHERE id = ?", cash);
    // The wrong figure of 1 stays in place on purpose: the rebuild further down has to correct it,
    // which shows that accounts other than the one with a missed movement are summed again too.
    EXPECT_NE(books_problems(c()).front().find("account_running_balance"), std::string::npos);
    // A file whose triggers are gone (an older one, or one rebuilt by hand) gets them back
    // with every figure summed afresh.
    c().exec("DROP TRIGGER trg_cash_move_balance_ins");
    // With the insert trigger gone, this row does not change the stored balance of BANK. The 5
    // expected afterwards can only come from the rebuild adding up the movements.
    c().run(
        "INSERT INTO cash_move(account_id, direction, amount_tmt, source_table, source_id, "
        "dated_at) VALUES(?, 'in', 5, 'capital', 0, '2026-03-02')",
        bank);
    // One missing trigger is enough to have the balances summed again: CASH returns from the
    // planted 1 to 69.75, and BANK picks up the movement it missed.
    money::ensure_running_balances(c());
    EXPECT_EQ(kept(cash), "69.750000");
    EXPECT_EQ(kept(bank), "5.000000");
    EXPECT_EQ(money::account_balance(c(), bank), 5);
    // The movement was inserted without a ledger pair, so it has to go before TearDown compares
    // BANK with account 1100. Its removal also shows the balance following a delete after the
    // rebuild.
    c().run("DELETE FROM cash_move WHERE source_table = 'capital'");
    EXPECT_EQ(kept(bank), "0.000000");
}

// cash_move_in_tx writes the movement alone; posting the matching ledger pair is up to the caller.
// One valid movement is recorded first, and the refused calls are then measured against it.
TEST_F(Money, MovementsRefuseWhatNoDocumentMeans) {
    storage::WriteTx tx(c());
    const int64_t id =
        money::cash_move_in_tx(c(), bank, "in", 12.5, "capital", 0, "2026-05-04", "owner");
    // Money coming into a bank account debits 1100, here against 3000 for the same 12.5. Without
    // this pair the bank accounts and ledger account 1100 would differ at TearDown.
    money::post_gl(c(), "2026-05-04", "capital", id, "1100", "3000", 12.5, "owner");
    // The partner whose capital it is (as an injection recorded before splits were kept).
    c().run(
        "INSERT INTO shareholder(code, name, share_pct, capital_invested) VALUES('OWN', 'Owner', "
        "1, 12.5)");
    EXPECT_EQ(rows("SELECT account_id, direction, amount_tmt, source_table, source_id, dated_at, "
                   "notes, store_id IS NOT NULL FROM cash_move"),
              std::to_string(bank) + "|in|12.5|capital|0|2026-05-04|owner|1|\n");
    struct Case {
        int64_t account;
        double amount;
        const char* date;
        int status;
        const char* detail;
    } cases[] = {
        {cash, 0, "2026-05-04", 400, "amount must be positive"},
        {cash, -1, "2026-05-04", 400, "amount must be positive"},
        {cash, kNaN, "2026-05-04", 400, "amount must be positive"},
        {cash, kInf, "2026-05-04", 400, "amount must be positive"},
        {cash, 1e13, "2026-05-04", 400, "amount is too large"},
        {999, 1, "2026-05-04", 404, "Account not found"},
        {cash, 1, "2026-5-4", 400, "document date must be YYYY-MM-DD"},
        {cash, 1, "2026-05-04 10:00", 400, "document date must be YYYY-MM-DD"},
    };
    // Each case has a single fault, so the expected message shows which check caught it. The date
    // has to match the strict form: a one-digit month and a trailing time are both refused.
    for (const auto& k : cases)
        EXPECT_EQ(refusal([&] {
                      money::cash_move_in_tx(c(), k.account, "in", k.amount, "payment", 1, k.date,
                                             "");
                  }),
                  std::make_pair(k.status, std::string(k.detail)))
            << k.amount << " " << k.date;
    // A wrong direction passed to this function is a programming error, reported as
    // std::invalid_argument and not as an HTTP refusal. The match is case-sensitive. For a user's
    // input, adjust_account_in_tx gives the 400 with its message.
    for (const char* dir : {"IN", "", "both"})
        EXPECT_THROW(money::cash_move_in_tx(c(), cash, dir, 1, "payment", 1, "2026-05-04", ""),
                     std::invalid_argument);
    // The source must be one the function knows. "adjustment" is not among them, because a manual
    // adjustment is recorded as a journal entry and its movement carries the source "journal".
    for (const char* source : {"adjustment", "gl_entry", ""})
        EXPECT_THROW(money::cash_move_in_tx(c(), cash, "in", 1, source, 1, "2026-05-04", ""),
                     std::invalid_argument);
    // Committing after all the refused calls is deliberate: a row that one of them had written
    // before throwing would now be kept and would push the count above 1.
    tx.commit();
    EXPECT_EQ(count("SELECT COUNT(*) FROM cash_move"), 1);
    // The arguments are valid, so the error can only come from the transaction having ended: a
    // movement may be written only inside an open write transaction.
    EXPECT_THROW(money::cash_move_in_tx(c(), cash, "in", 1, "payment", 1, "2026-05-04", ""),
                 std::logic_error);
}

// Two adjustments on the same day, one in and one out, are followed through the entry, its lines,
// the movement, the ledger and the audit trail.
TEST_F(Money, AnAdjustmentIsAJournalEntryWithItsMovementAndPair) {
    c().run("INSERT INTO store(code, name) VALUES('S2', 'Second')");
    const int64_t store2 = c().last_insert_id();
    c().set_store(store2);  // the cashier's store: the movement's; the pair is company-level
    // The amount is rounded to cents before it is posted, so 50.004 appears as 50.0 everywhere
    // below. A contra of one space counts as blank and books to 9999.
    const auto in = adjust(cash, "in", 50.004, " ", "2026-05-04");
    // The spaces around the contra code and the reason are trimmed before use: " 6900 " must find
    // account 6900, and the memo must read "Broken glass".
    const auto out = adjust(cash, "out", 20, " 6900 ", "2026-05-04", "  Broken glass  ");
    // The number is built from the document date and a counter, so the second entry of the same
    // day ends in 0002.
    EXPECT_EQ(in.doc_no, "JE-20260504-0001");
    EXPECT_EQ(out.doc_no, "JE-20260504-0002");
    // An entry without a reason gets a memo naming its direction, "Manual in adjustment", so that
    // the memo is not left empty.
    EXPECT_EQ(rows("SELECT doc_no, doc_date, memo, user_id, status FROM journal_entry ORDER BY id"),
              "JE-20260504-0001|2026-05-04|Manual in adjustment|1|posted|\n"
              "JE-20260504-0002|2026-05-04|Broken glass|1|posted|\n");
    // Money going out debits the contra account and credits 1000. Only the money line carries an
    // account_id; the contra line leaves it NULL.
    EXPECT_EQ(rows("SELECT coa_code, account_id, debit_tmt, credit_tmt FROM journal_line WHERE "
                   "journal_id = " +
                   std::to_string(out.journal_id) + " ORDER BY id"),
              "6900|NULL|20.0|0.0|\n1000|" + std::to_string(cash) + "|0.0|20.0|\n");
    // source_id links each movement to its journal entry, and the note starts with the document
    // number so that the movement can be traced by eye.
    EXPECT_EQ(rows("SELECT direction, amount_tmt, source_table, source_id, notes, store_id FROM "
                   "cash_move ORDER BY id"),
              "in|50.0|journal|" + std::to_string(in.journal_id) +
                  "|JE-20260504-0001 Manual in adjustment|" + std::to_string(store2) + "|\n" +
                  "out|20.0|journal|" + std::to_string(out.journal_id) +
                  "|JE-20260504-0002 Broken glass|" + std::to_string(store2) + "|\n");
    // For money coming in, the sides are the other way round: 1000 is debited and 9999 credited.
    // The pair has store 1 although the movement belongs to the second store.
    EXPECT_EQ(
        rows("SELECT source_id, coa_code, debit_tmt, credit_tmt, memo, store_id FROM gl_entry "
             "ORDER BY id"),
        std::to_string(in.journal_id) +
            "|1000|50.0|0.0|JE-20260504-0001 Manual in adjustment|1|\n" +
            std::to_string(in.journal_id) +
            "|9999|0.0|50.0|JE-20260504-0001 Manual in adjustment|1|\n" +
            std::to_string(out.journal_id) + "|6900|20.0|0.0|JE-20260504-0002 Broken glass|1|\n" +
            std::to_string(out.journal_id) + "|1000|0.0|20.0|JE-20260504-0002 Broken glass|1|\n");
    EXPECT_EQ(rows("SELECT action, table_name, row_id, notes FROM audit WHERE action = 'journal' "
                   "ORDER BY id"),
              "journal|journal_entry|" + std::to_string(in.journal_id) + "|JE-20260504-0001|\n" +
                  "journal|journal_entry|" + std::to_string(out.journal_id) +
                  "|JE-20260504-0002|\n");
    // Posting the pair at company level must not leave the connection switched to that store, or
    // later movements of this cashier would land in the wrong one.
    EXPECT_EQ(c().state().store_id, store2);

    // A card account posts to 1100; a long reason is cut for the movement and the memo.
    const int64_t card = save({std::nullopt, "POS", "Terminal", "card", ""});
    // Longer than each of the limits tested below: 200 characters for the entry's memo, 60 of the
    // reason in the movement's note, and 120 for the ledger memo.
    const std::string reason(300, 'r');
    const auto r = adjust(card, "in", 10, "3100", "2026-05-04", reason);
    EXPECT_EQ(rows("SELECT coa_code, debit_tmt FROM gl_entry WHERE source_id = " +
                   std::to_string(r.journal_id) + " ORDER BY id"),
              "1100|10.0|\n3100|0.0|\n");
    EXPECT_EQ(c().scalar_text("SELECT memo FROM journal_entry WHERE id = ?", r.journal_id),
              reason.substr(0, 200));
    // Here the cut applies to the reason before the document number is put in front, so the note
    // is 16 + 1 + 60 = 77 characters long.
    EXPECT_EQ(c().scalar_text("SELECT notes FROM cash_move WHERE source_id = ?", r.journal_id),
              r.doc_no + " " + reason.substr(0, 60));
    // Here the cut comes after joining, so the document number and its space take 17 of the 120
    // characters and 103 of the reason remain.
    EXPECT_EQ(
        c().scalar_text("SELECT memo FROM gl_entry WHERE source_id = ? LIMIT 1", r.journal_id),
        (r.doc_no + " " + reason).substr(0, 120));
    // Blank date: the shop's today.
    const auto today = adjust(bank, "in", 1, "", "");
    EXPECT_EQ(c().scalar_text("SELECT doc_date FROM journal_entry WHERE id = ?", today.journal_id),
              storage::shop_today(c()).iso());
}

// Each case breaks one rule and must leave the shop as it was. Status 400 covers the amount, the
// direction, the date format and an overdraft, 404 an unknown account, and 422 a closed day or a
// contra account that cannot be used.
TEST_F(Money, ARefusedAdjustmentLeavesNothing) {
    // This gives the overdraft case its numbers: 40.00 in the account, one cent of allowance, so
    // 40.02 is the first whole-cent amount refused.
    adjust(cash, "in", 40);
    c().run("UPDATE coa SET active = 0 WHERE code = '6800'");
    c().run("INSERT INTO app_setting(key, value) VALUES('books_locked_before', '2026-03-31')");
    // The ending shared by the refusals for 1200 and 1300, which differ only in the account code
    // in front of it.
    const std::string control =
        " is a control/engine account — it moves only through its own documents (sales, "
        "purchases, payments, stock counts)";
    // Adjustment fields left out of a case keep their defaults, so a case without a contra gets
    // past that check with the suspense account. 0.004 rounds to zero cents and is refused as not
    // positive; 2026-13-01 has the right shape but is no real date.
    struct Case {
        const char* name;
        int64_t account;
        money::Adjustment in;
        int status;
        std::string detail;
    } cases[] = {
        {"zero", cash, {0, "in"}, 400, "amount must be positive"},
        {"negative", cash, {-5, "in"}, 400, "amount must be positive"},
        {"below a cent", cash, {0.004, "in"}, 400, "amount must be positive"},
        {"nan", cash, {kNaN, "in"}, 400, "amount must be positive"},
        {"infinite", cash, {kInf, "in"}, 400, "amount must be positive"},
        {"huge", cash, {1e13, "in"}, 400, "amount is too large"},
        {"direction", cash, {5, "IN"}, 400, "direction must be in or out"},
        {"no account", 999, {5, "in"}, 404, "Account not found"},
        {"bad date", cash, {5, "in", "", "2026-13-01"}, 400, "document date must be YYYY-MM-DD"},
        {"closed", cash, {5, "in", "", "2026-03-31"}, 422, kLockText},
        {"receivable", cash, {5, "in", "", "", "1200"}, 422, "account 1200" + control},
        {"inventory", cash, {5, "out", "", "", "1300"}, 422, "account 1300" + control},
        {"cash contra",
         bank,
         {5, "in", "", "", "1000"},
         422,
         "account 1000 is a money account — book the other side of an adjustment to an income, "
         "expense or equity account"},
        {"unknown", cash, {5, "in", "", "", "8888"}, 422, "unknown or inactive account: '8888'"},
        {"inactive", cash, {5, "in", "", "", "6800"}, 422, "unknown or inactive account: '6800'"},
        {"overdraft",
         cash,
         {40.02, "out", "", "", "6900"},
         400,
         "Cannot pay 40.02 TMT from Cash (CASH) — current balance is only 40.00 TMT. Receive "
         "money first or pick another account."},
    };
    // Taken after the deposit, the deactivated account and the lock date are in place, so that
    // only what a refused call does can change it.
    const std::string before = footprint();
    for (const auto& k : cases) {
        {
            // The inner block ends the transaction without a commit before the footprint is
            // compared. It also frees the connection for the next case to start a transaction of
            // its own.
            storage::WriteTx tx(c());
            EXPECT_EQ(refusal([&] { money::adjust_account_in_tx(c(), 1, k.account, k.in); }),
                      std::make_pair(k.status, k.detail))
                << k.name;
        }
        EXPECT_EQ(footprint(), before) << k.name;
    }
    adjust(cash, "out", 40.004, "6900");  // to the cent it is exactly the balance
    // Without rounding, 40.004 would still pass the overdraft check thanks to the one-cent
    // allowance and leave -0.004. The exact comparison with 0 is what proves the rounding.
    EXPECT_EQ(money::account_balance(c(), cash), 0);
    // No transaction is open at this point, so even a valid adjustment fails with
    // std::logic_error, which is not a refusal meant for the user.
    EXPECT_THROW(money::adjust_account_in_tx(c(), 1, cash, {5, "in"}), std::logic_error);
}

// Covers a creation, an edit that changes kind and switches the account off, the refused forms,
// and the order and content of the two account lists.
TEST_F(Money, TheAccountFormChecksKindCodeAndId) {
    // Code, name and kind are trimmed before they are checked, so "cash " is accepted, and a blank
    // currency becomes TMT.
    const int64_t till = save({std::nullopt, " TILL2 ", " Second till ", "cash ", ""});
    EXPECT_EQ(rows("SELECT code, name, kind, currency, active FROM account WHERE id = " +
                   std::to_string(till)),
              "TILL2|Second till|cash|TMT|1|\n");
    // A kind change moves future postings only; inactive accounts leave the picker.
    save({till, "TILL2", "Second till", "bank", "usd", false});
    // The currency is stored as typed, in lower case here; it has no effect on the adjustment that
    // follows.
    EXPECT_EQ(rows("SELECT kind, currency, active FROM account WHERE id = " + std::to_string(till)),
              "bank|usd|0|\n");
    // An inactive account still takes an adjustment. The 5 goes to 1100 and not 1000, because the
    // account's kind is bank by now.
    adjust(till, "in", 5);
    EXPECT_EQ(count("SELECT COUNT(*) FROM gl_entry WHERE coa_code = '1100'"), 1);
    // Creating and editing write the same audit action, so the row id is what ties the two lines
    // to one account.
    EXPECT_EQ(rows("SELECT action, row_id, notes FROM audit WHERE action = 'account_save'"),
              "account_save|" + std::to_string(till) + "|TILL2|\naccount_save|" +
                  std::to_string(till) + "|TILL2|\n");

    // After trimming, the kind has to match exactly, so "Cash" is refused. A blank kind is refused
    // here as well; the default of "cash" is supplied by the route when the field is absent. An
    // edit may not take over another account's code, as BANK shows.
    struct Case {
        const char* name;
        money::AccountInput in;
        int status;
        std::string detail;
    } cases[] = {
        {"wallet", {std::nullopt, "W", "Wallet", "wallet"}, 400, "kind must be cash, bank or card"},
        {"blank kind", {std::nullopt, "W", "Wallet", ""}, 400, "kind must be cash, bank or card"},
        {"capital kind",
         {std::nullopt, "W", "Wallet", "Cash"},
         400,
         "kind must be cash, bank or card"},
        {"blank code", {std::nullopt, " ", "Wallet", "cash"}, 400, "Code and name are required"},
        {"blank name", {std::nullopt, "W", "", "cash"}, 400, "Code and name are required"},
        {"duplicate", {std::nullopt, "CASH", "Other", "cash"}, 400, "Code already exists: CASH"},
        {"duplicate on edit", {till, "BANK", "Other", "bank"}, 400, "Code already exists: BANK"},
        {"missing", {till + 50, "W", "Wallet", "cash"}, 404, "Account not found"},
    };
    const std::string before = footprint();
    for (const auto& k : cases) {
        // The transaction lives for one round of the loop and ends without a commit, so each case
        // starts from the same rows.
        storage::WriteTx tx(c());
        EXPECT_EQ(refusal([&] { money::save_account_in_tx(c(), 1, k.in); }),
                  std::make_pair(k.status, k.detail))
            << k.name;
    }
    EXPECT_EQ(footprint(), before);

    // Turns a list into one string of code, kind and balance, so that a single comparison checks
    // which accounts are listed, their order and their money.
    auto codes = [](const std::vector<money::AccountRow>& list) {
        std::string out;
        for (const auto& a : list)
            out += a.code + ":" + a.kind + ":" + util::fmt_money(a.balance_tmt) + " ";
        return out;
    };
    // By code alone ACARD would come first. Its place after BANK shows that the lists group by
    // kind: bank, then card, then cash.
    save({std::nullopt, "ACARD", "Card", "card", ""});
    EXPECT_EQ(codes(money::accounts_for_picker(c())),
              "BANK:bank:0.00 ACARD:card:0.00 CASH:cash:0.00 ");
    // The full list keeps the inactive TILL2 with its 5.00, which the picker leaves out.
    EXPECT_EQ(codes(money::list_accounts(c())),
              "BANK:bank:0.00 TILL2:bank:5.00 ACARD:card:0.00 CASH:cash:0.00 ");
}

TEST_F(Money, ContraChoicesLeaveOutControlAndMoneyAccounts) {
    // Each code is followed by a space, so a search for four digits cannot match across the end of
    // one code and the start of the next.
    std::string codes;
    for (const auto& k : money::adjustment_contra_coas(c()))
        codes += k.code + " ";
    for (const char* wanted : {"3100 ", "4000 ", "4500 ", "6000 ", "6900 ", "9999 "})
        EXPECT_NE(codes.find(wanted), std::string::npos) << wanted;
    // The first digit does not decide: 3100 is offered but 3000 is not, and 6000 and 6900 are
    // offered while 6100 and 6150 are not. A rule by number range would get these wrong.
    for (const char* left_out : {"1000", "1100", "1200", "1300", "2000", "2100", "3000", "5000",
                                 "5100", "5200", "6100", "6150"})
        EXPECT_EQ(codes.find(left_out), std::string::npos) << left_out;
}

// Three movements on three days and two accounts give each filter a different answer to find.
TEST_F(Money, TheBrowserFiltersAndRefusesMalformedDates) {
    save({std::nullopt, "KASSA", "Kassa Çaýhana", "cash", ""});
    const int64_t kassa = *c().scalar_i64("SELECT id FROM account WHERE code = 'KASSA'");
    adjust(cash, "in", 10, "", "2026-05-01", "Float");
    adjust(kassa, "in", 20, "", "2026-05-02", "Tips jar");
    adjust(kassa, "out", 5, "6900", "2026-05-03", "Taxi");
    // Drops the document number so that the expectations stay readable: "JE-20260501-0001 Float"
    // becomes "Float". A note without a space would be kept whole, because npos + 1 wraps round to
    // 0.
    auto notes = [&](money::CashFilter f, int limit = 500) {
        std::vector<std::string> out;
        for (const auto& m : money::list_cash_moves(c(), f, limit))
            out.push_back(m.notes.substr(m.notes.find(' ') + 1));
        return out;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(notes({}), (V{"Taxi", "Tips jar", "Float"}));
    // The limit applies after sorting newest first, so it is the oldest movement, "Float", that
    // drops out.
    EXPECT_EQ(notes({}, 2), (V{"Taxi", "Tips jar"}));
    // The search covers the account's name, which brings up all movements of Kassa Çaýhana. It
    // also has to ignore case beyond ASCII, which SQLite's built-in LIKE does not do.
    EXPECT_EQ(notes({"ÇAÝHANA"}), (V{"Taxi", "Tips jar"}));
    // None of the three notes contains this word; the match comes from the movement's source,
    // "journal".
    EXPECT_EQ(notes({"JOURNAL"}).size(), 3u);
    EXPECT_EQ(notes({"tips"}), V{"Tips jar"});
    EXPECT_EQ(notes({"", cash}), V{"Float"});
    EXPECT_EQ(notes({"", std::nullopt, "out"}), V{"Taxi"});
    // An unknown direction is ignored and lists both directions, unlike a malformed date, which is
    // refused.
    EXPECT_EQ(notes({"", std::nullopt, "sideways"}).size(), 3u);
    // Both ends of the range are inclusive: the same day as start and end returns that day's
    // movement.
    EXPECT_EQ(notes({"", std::nullopt, "", "2026-05-02", "2026-05-02"}), V{"Tips jar"});
    for (const char* bad : {"2026-5-2", "yesterday"}) {
        // A malformed date must not quietly give an empty or wrong list. The message names the
        // field, so start and end are tried separately.
        EXPECT_EQ(refusal([&] {
                      money::list_cash_moves(c(), {"", std::nullopt, "", bad});
                  }),
                  std::make_pair(400, std::string("start must be YYYY-MM-DD")));
        EXPECT_EQ(refusal([&] {
                      money::list_cash_moves(c(), {"", std::nullopt, "", "", bad});
                  }),
                  std::make_pair(400, std::string("end must be YYYY-MM-DD")));
    }
}

// The last argument, 7, is the fallback: blank text returns it without a refusal. Negative numbers
// are accepted, because judging the sign is left to the adjustment. The whole text has to be a
// number, so "12,5" and "5 TMT" are refused and not cut short.
TEST(AmountField, ParsesStrictly) {
    struct Case {
        const char* raw;
        double value;
        const char* refusal;
    } cases[] = {
        {"", 7, ""},
        {"  ", 7, ""},
        {"12.5", 12.5, ""},
        {" -3 ", -3, ""},
        {"1e12", 1e12, ""},
        {"1e13", 0, "amount_tmt is too large"},
        {"nan", 0, "amount_tmt must be a number"},
        {"inf", 0, "amount_tmt must be a number"},
        {"12,5", 0, "amount_tmt must be a number"},
        {"5 TMT", 0, "amount_tmt must be a number"},
    };
    for (const auto& k : cases) {
        double v = 0;
        auto r = refusal([&] { v = money::parse_amount_field("amount_tmt", k.raw, 7); });
        EXPECT_EQ(r.second, k.refusal) << k.raw;
        // A refused text leaves v at its initial 0, so the value is compared only where the parser
        // returned one.
        if (!*k.refusal) {
            EXPECT_EQ(v, k.value) << k.raw;
        }
    }
}

// ---- the routes ----------------------------------------------------------------------------

namespace {

using test::form;

// The real server: the administrator "boss", a manager, a cashier and a viewer.
struct Site : test::SiteTest {
    std::vector<test::SiteUser> users() const override {
        return {{"mara", "manager", ""}, {"till", "cashier", ""}, {"view", "viewer", ""}};
    }
    // The same check as in Money, applied here to what the requests wrote to the shop.
    void TearDown() override {
        auto c = shop();
        EXPECT_EQ(books_problems(c), std::vector<std::string>{});
    }
};

}  // namespace

TEST_F(Site, ManagersKeepAccountsAndAdjustThem) {
    // The posted forms are complete, so a 403 can only come from the role check, which the
    // handlers make before reading any field.
    for (const char* who : {"till", "view"}) {
        EXPECT_EQ(html(who, "/accounts")->status, 403) << who;
        EXPECT_EQ(html(who, "/cash")->status, 403) << who;
        EXPECT_EQ(b(who).post_form("/accounts/save", form({{"code", "X"}, {"name", "X"}}))->status,
                  403);
        EXPECT_EQ(
            b(who)
                .post_form("/accounts/1/adjust", form({{"amount_tmt", "5"}, {"direction", "in"}}))
                ->status,
            403);
    }
    auto page = html("mara", "/accounts");
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("CASH"), std::string::npos);
    // 9999 shows up as one of the contra accounts offered by the adjustment form.
    EXPECT_NE(page->body.find("9999"), std::string::npos);

    // Create, adjust, and see each flash on the next page.
    auto saved = b("mara").post_form(
        "/accounts/save", form({{"code", "POS"}, {"name", "Terminal"}, {"kind", "card"}}));
    EXPECT_EQ(saved->status, 303);
    EXPECT_EQ(saved->get_header_value("Location"), "/accounts");
    EXPECT_NE(html("mara", "/accounts")->body.find("Account saved"), std::string::npos);
    auto c = shop();
    const int64_t cash = *c.scalar_i64("SELECT id FROM account WHERE code = 'CASH'");
    const int64_t pos = *c.scalar_i64("SELECT id FROM account WHERE code = 'POS'");
    const std::string adjust = "/accounts/" + std::to_string(cash) + "/adjust";
    auto r = b("mara").post_form(adjust, form({{"amount_tmt", "100"},
                                               {"direction", "in"},
                                               {"dated_at", "2026-05-04"},
                                               {"reason", "Float"}}));
    EXPECT_EQ(r->status, 303);
    EXPECT_EQ(r->get_header_value("Location"), "/accounts");
    EXPECT_NE(html("mara", "/accounts")->body.find("Account adjusted"), std::string::npos);
    EXPECT_EQ(b("mara")
                  .post_form("/accounts/" + std::to_string(pos) + "/adjust",
                             form({{"amount_tmt", "7"}, {"direction", "in"}, {"contra_coa", ""}}))
                  ->status,
              303);
    // Only this adjustment uses the amount 7, so the amount is enough to find its debit. The
    // account is a card terminal, hence 1100.
    EXPECT_EQ(c.scalar_text("SELECT coa_code FROM gl_entry WHERE debit_tmt = 7"), "1100");
    // Inactive: off the cash page's picker, still on the account list.
    EXPECT_EQ(b("mara")
                  .post_form("/accounts/save", form({{"id", std::to_string(pos)},
                                                     {"code", "POS"},
                                                     {"name", "Terminal"},
                                                     {"kind", "card"},
                                                     {"active", "0"}}))
                  ->status,
              303);
    // Switching the account off does not require it to be empty: it still holds the 7 just posted.
    EXPECT_EQ(c.scalar_i64("SELECT active FROM account WHERE id = ?", pos), 0);

    c.run("INSERT INTO app_setting(key, value) VALUES('books_locked_before', '2026-03-31')");
    // Three layers answer for the amount: "abc", "NaN" and "1e15" fail in the parser, a blank in
    // the handler, and "-5" in the domain. The BANK case sends no kind, so it relies on the
    // route's default to get as far as the duplicate check.
    struct Case {
        std::string path, body;
        int status;
        std::string detail;
    } cases[] = {
        {adjust, form({{"amount_tmt", "500"}, {"direction", "out"}}), 400,
         "Cannot pay 500.00 TMT from Cash (CASH) — current balance is only 100.00 TMT. Receive "
         "money first or pick another account."},
        {adjust, form({{"amount_tmt", "abc"}, {"direction", "in"}}), 400,
         "amount_tmt must be a number"},
        {adjust, form({{"amount_tmt", "NaN"}, {"direction", "in"}}), 400,
         "amount_tmt must be a number"},
        {adjust, form({{"amount_tmt", ""}, {"direction", "in"}}), 400, "amount must be positive"},
        {adjust, form({{"amount_tmt", "-5"}, {"direction", "in"}}), 400, "amount must be positive"},
        {adjust, form({{"amount_tmt", "1e15"}, {"direction", "in"}}), 400,
         "amount_tmt is too large"},
        {adjust, form({{"amount_tmt", "5"}, {"direction", "up"}}), 400,
         "direction must be in or out"},
        {adjust, form({{"amount_tmt", "5"}, {"direction", "in"}, {"dated_at", "04.05.2026"}}), 400,
         "document date must be YYYY-MM-DD"},
        {adjust, form({{"amount_tmt", "5"}, {"direction", "in"}, {"dated_at", "2026-03-01"}}), 422,
         kLockText},
        {adjust, form({{"amount_tmt", "5"}, {"direction", "in"}, {"contra_coa", "1200"}}), 422,
         "account 1200 is a control/engine account — it moves only through its own documents "
         "(sales, purchases, payments, stock counts)"},
        {"/accounts/9999/adjust", form({{"amount_tmt", "5"}, {"direction", "in"}}), 404,
         "Account not found"},
        {"/accounts/save", form({{"code", "W"}, {"name", "Wallet"}, {"kind", "wallet"}}), 400,
         "kind must be cash, bank or card"},
        {"/accounts/save", form({{"code", "BANK"}, {"name", "Twice"}}), 400,
         "Code already exists: BANK"},
        {"/accounts/save", form({{"id", "9999"}, {"code", "Z"}, {"name", "Z"}}), 404,
         "Account not found"},
    };
    const int64_t audits = *c.scalar_i64("SELECT COUNT(*) FROM audit");
    for (const auto& k : cases) {
        auto res = b("mara").post_form(k.path, k.body);
        EXPECT_EQ(res->status, k.status) << k.path << " " << k.body;
        EXPECT_EQ(detail(res), k.detail) << k.path << " " << k.body;
    }
    // An audit row is written in the same transaction as its change, so an unchanged count shows
    // that none of the refused requests was committed.
    EXPECT_EQ(*c.scalar_i64("SELECT COUNT(*) FROM audit"), audits);
    // The two entries are the 100 into CASH and the 7 into POS.
    EXPECT_EQ(*c.scalar_i64("SELECT COUNT(*) FROM journal_entry"), 2);

    const int64_t mara = *c.scalar_i64("SELECT id FROM app_user WHERE username = 'mara'");
    // Two account saves, the creation and the switch to inactive, plus two adjustments make 4, all
    // recorded under the signed-in manager and not a fixed user.
    EXPECT_EQ(c.scalar_i64("SELECT COUNT(*) FROM audit WHERE user_id = ? AND action IN "
                           "('account_save', 'journal')",
                           mara),
              4);

    // The movement browser: filters, "all" for an unparsable account, bad dates refused.
    auto all = html("mara", "/cash?account_id=abc");
    EXPECT_EQ(all->status, 200);
    EXPECT_NE(all->body.find("Float"), std::string::npos);
    // Inactive: no balance card, no choice in the filter; its movements stay listed.
    EXPECT_EQ(all->body.find("data-account-id=\"" + std::to_string(pos) + "\""), std::string::npos);
    EXPECT_EQ(all->body.find("<option value=\"" + std::to_string(pos) + "\""), std::string::npos);
    // The table cell comes from the movement of 7, which keeps showing the name of its account
    // after the account is switched off.
    EXPECT_NE(all->body.find("<td>Terminal</td>"), std::string::npos);
    // Both adjustments brought money in, so filtering for money going out has to leave "Float" off
    // the page.
    EXPECT_EQ(html("mara", "/cash?direction=out")->body.find("Float"), std::string::npos);
    EXPECT_NE(html("mara", "/cash?q=" + util::url_encode("FLOAT"))->body.find("100.00"),
              std::string::npos);
    EXPECT_EQ(b("mara").get("/cash?start=2026-5-1")->status, 400);
}
