// Journal entries: the line rules and their refusals, the greedy pairing the rebuild
// reproduces, money-account lines with their movements under the overdraft rule, voids,
// adjustments booked through the journal, and the routes through the real server. Every
// scenario ends with the books checked.
#include "money/journal.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>

#include "books.h"
#include "money/accounts.h"
#include "money/chart.h"
#include "money/ledger.h"
#include "property_walk.h"
#include "shop.h"
#include "site.h"
#include "storage/settings.h"
#include "util/errors.h"

using namespace qm;

namespace {

// NaN compares false with everything, so a plain range or sign test does not stop it. The
// non-finite inputs therefore have their own refusal, "line amounts must be numbers", separate
// from the one for amounts that are too large.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

using money::JournalLineInput;
using test::books_problems;
using test::refusal;

// The day is written into the text, so a test that expects this refusal must first store exactly
// 2026-03-31 under books_locked_before. The lock day itself is closed too: an entry dated
// 2026-03-31 gets this answer.
const std::string kLockText =
    "Books are closed through 2026-03-31 — documents dated on or before that day can no longer "
    "be added or changed. An admin can move the lock date in Settings → Company.";

// Builds the complete expected refusal, because the tests compare whole messages. A change of
// wording in the journal code has to be made here as well.
std::string control(const std::string& code) {
    return "account " + code +
           " is a control/engine account — it moves only through its own documents (sales, "
           "purchases, payments, stock counts)";
}

// A provisioned shop: CASH (cash) and BANK (bank), with 100 in the till put there by a
// journal entry against suspense.
struct Journal : test::ShopTest {
    // These initialisers run while the fixture is constructed, after its base and before SetUp, so
    // the opening float can already name the till by its id.
    int64_t cash = id_of("account", "CASH"), bank = id_of("account", "BANK");

    // The float is entry number one in every test of this fixture, which is why listings count one
    // more than the test itself posted. It is dated 2026-05-01, so the numbers of 2026-05-04, the
    // default day of post, still start at 0001. The 100 also sets the limit the overdraft cases
    // run into.
    void SetUp() override {
        post({{"1000", 100, 0, cash}, {"9999", 0, 100}}, "2026-05-01", "Opening float");
    }
    // Comparing with an empty list, instead of asking whether there are problems, makes a failure
    // print the problems themselves.
    void TearDown() override { EXPECT_EQ(books_problems(c()), std::vector<std::string>{}); }

    // Each call runs in a write transaction of its own, since create_journal_tx throws
    // std::logic_error outside one. The entry is made in the name of user 1. An empty date is
    // passed on as it is and means the shop's current day.
    money::CreatedJournal post(std::vector<JournalLineInput> lines,
                               const std::string& date = "2026-05-04",
                               const std::string& memo = "Correction") {
        return in_tx([&] { return money::create_journal_tx(c(), 1, {date, memo, lines}); });
    }
    void void_entry(int64_t id) {
        in_tx([&] { money::delete_journal_in_tx(c(), id, 1); });
    }
    // Reads the ledger rows as text, one "code|debit|credit|" per line. Ordering by id shows them
    // in posting order, where each debit is followed by its credit, so the expected strings also
    // pin how the pairing went. The filter on source_table is needed because ids of different
    // document kinds can coincide.
    std::string pairs(int64_t id) {
        return rows(
            "SELECT coa_code, debit_tmt, credit_tmt FROM gl_entry WHERE source_table = "
            "'journal' AND source_id = " +
            std::to_string(id) + " ORDER BY id");
    }
    // Only lines on a money account make a row here. The direction follows the side of the line: a
    // debit gives "in", a credit gives "out".
    std::string moves(int64_t id) {
        return rows(
            "SELECT account_id, direction, amount_tmt, dated_at, notes FROM cash_move "
            "WHERE source_table = 'journal' AND source_id = " +
            std::to_string(id) + " ORDER BY id");
    }
    // Everything a refused entry must leave as it was.
    std::string footprint() {
        // The audit is counted as well, so a refusal may not leave a trace there either. The
        // balances are read in full because they are stored figures, and a wrong one would not
        // show in any row count.
        return rows("SELECT COUNT(*) FROM journal_entry") +
               rows("SELECT COUNT(*) FROM journal_line") + rows("SELECT COUNT(*) FROM cash_move") +
               rows("SELECT COUNT(*) FROM gl_entry") + rows("SELECT COUNT(*) FROM audit") +
               rows("SELECT id, balance_tmt FROM account ORDER BY id");
    }
};

}  // namespace

TEST_F(Journal, ExpensesPaidFromTheTillPostAPairPerDebitAndOneMovement) {
    c().run("INSERT INTO store(code, name) VALUES('S2', 'Second')");
    const int64_t store2 = c().last_insert_id();
    c().set_store(store2);  // the user's store: the movement's; the pairs are company-level
    // One credit of 50 serves two debits: 30 of it goes to 6900 and the remaining 20 to 6800,
    // which gives four ledger rows. The till still gets a single movement of 50, because movements
    // follow the entry's lines and not the pairs.
    const auto je = post({{"6900", 30, 0}, {"6800", 20, 0}, {"1000", 0, 50, cash}});
    EXPECT_EQ(je.doc_no, "JE-20260504-0001");
    EXPECT_EQ(pairs(je.id), "6900|30.0|0.0|\n1000|0.0|30.0|\n6800|20.0|0.0|\n1000|0.0|20.0|\n");
    EXPECT_EQ(moves(je.id),
              std::to_string(cash) + "|out|50.0|2026-05-04|JE-20260504-0001 Correction|\n");
    // DISTINCT folds the four ledger rows into one, so a single result line proves that they all
    // carry the same memo and store 1, although the connection was set to the second store.
    EXPECT_EQ(rows("SELECT DISTINCT memo, store_id FROM gl_entry WHERE source_id = " +
                   std::to_string(je.id)),
              "JE-20260504-0001 Correction|1|\n");
    EXPECT_EQ(count("SELECT store_id FROM cash_move WHERE source_id = " + std::to_string(je.id) +
                    " AND source_table = 'journal'"),
              store2);
    EXPECT_EQ(c().state().store_id, store2);  // restored after the company-level pairs
    EXPECT_EQ(rows("SELECT doc_date, memo, user_id, status FROM journal_entry WHERE id = " +
                   std::to_string(je.id)),
              "2026-05-04|Correction|1|posted|\n");
    // The stored lines keep the entry as it was given, with the credit of 50 undivided. The
    // rebuild pairs from these rows, so they must hold everything the pairing needs, their order
    // included.
    EXPECT_EQ(
        rows("SELECT coa_code, account_id, debit_tmt, credit_tmt FROM journal_line WHERE "
             "journal_id = " +
             std::to_string(je.id) + " ORDER BY id"),
        "6900|NULL|30.0|0.0|\n6800|NULL|20.0|0.0|\n1000|" + std::to_string(cash) + "|0.0|50.0|\n");
    EXPECT_EQ(rows("SELECT action, table_name, notes FROM audit WHERE row_id = " +
                   std::to_string(je.id) + " AND table_name = 'journal_entry'"),
              "journal|journal_entry|JE-20260504-0001|\n");
    // The till held 100 and paid 50. The tips below take another 15, which leaves 35.
    EXPECT_EQ(money::account_balance(c(), cash), 50);

    // Tips paid out to staff lower what the shop owes them.
    const auto tips = post({{"2200", 15, 0}, {"1000", 0, 15, cash}}, "2026-05-04", "Tips paid");
    EXPECT_EQ(pairs(tips.id), "2200|15.0|0.0|\n1000|0.0|15.0|\n");
    EXPECT_EQ(money::account_balance(c(), cash), 35);
}

TEST_F(Journal, PairingIsGreedyInLineOrderAndTheReplayRepeatsIt) {
    // Money in to the bank on a debit; a line on another account ignores a money account.
    const auto je =
        post({{"1100", 10, 0, bank}, {"6200", 5, 0, cash}, {"3100", 0, 7}, {"7000", 0, 8}},
             "2026-05-04", std::string(300, 'm'));
    // The first debit of 10 takes all 7 of 3100 and then 3 of the 8 on 7000. The next debit of 5
    // uses up the 5 left there. A debit is finished before the next one starts, so another line
    // order would give other pairs from the same totals.
    EXPECT_EQ(pairs(je.id),
              "1100|7.0|0.0|\n3100|0.0|7.0|\n1100|3.0|0.0|\n7000|0.0|3.0|\n6200|5.0|0.0|\n"
              "7000|0.0|5.0|\n");
    // The memo is cut to a different length in each place: 60 characters after the document number
    // in the movement, 200 in the entry itself, and 120 in the ledger with the number counted in.
    EXPECT_EQ(moves(je.id), std::to_string(bank) + "|in|10.0|2026-05-04|" + je.doc_no + " " +
                                std::string(60, 'm') + "|\n");
    // Only the 1100 line keeps its account. The till named on the 6200 line is not stored, and it
    // made no movement above either.
    EXPECT_EQ(count("SELECT COUNT(*) FROM journal_line WHERE account_id IS NOT NULL AND "
                    "journal_id = " +
                    std::to_string(je.id)),
              1);
    EXPECT_EQ(text("SELECT memo FROM journal_entry WHERE id = " + std::to_string(je.id)),
              std::string(200, 'm'));
    // The number takes 16 characters and the space one more, so 103 of the 200 stored memo
    // characters fit into the ledger's 120.
    EXPECT_EQ(text("SELECT DISTINCT memo FROM gl_entry WHERE source_id = " + std::to_string(je.id) +
                   " AND source_table = 'journal'"),
              (je.doc_no + " " + std::string(200, 'm')).substr(0, 120));

    // The rebuild's step: cleared and posted again from the stored rows, row for row.
    const std::string sql =
        "SELECT dated_at, coa_code, debit_tmt, credit_tmt, debit_usd, credit_usd, memo, store_id "
        "FROM gl_entry WHERE source_table = 'journal' AND source_id = " +
        std::to_string(je.id) + " ORDER BY id";
    // Taken before the rows are cleared. The query leaves out the id, since rows that are posted
    // again may get new ones, but it sorts by it, so the order of posting is compared too.
    const std::string live = rows(sql);
    // With no store set on the connection, the replay has to arrive at the pairs' store by itself.
    // Taking it from the connection would make the store_id column differ from the live rows.
    c().set_store(std::nullopt);
    in_tx([&] {
        money::clear_gl_for(c(), "journal", je.id);
        money::replay_journal_gl(c(), je.id);
    });
    EXPECT_EQ(rows(sql), live);
    // An id without an entry is an error for the replay, not a silent posting of nothing.
    EXPECT_THROW(in_tx([&] { money::replay_journal_gl(c(), 999); }), std::invalid_argument);

    // A blank memo is stored as nothing; the pairs say "journal entry". Cents add up exactly.
    const auto blank = post({{"6900", 0.1, 0}, {"6900", 0.2, 0}, {"9999", 0, 0.3}}, "", "  ");
    EXPECT_EQ(text("SELECT memo FROM journal_entry WHERE id = " + std::to_string(blank.id)),
              "<null>");
    // The entry was posted with an empty date, which resolves to the shop's own day.
    EXPECT_EQ(text("SELECT doc_date FROM journal_entry WHERE id = " + std::to_string(blank.id)),
              storage::shop_today(c()).iso());
    EXPECT_EQ(text("SELECT DISTINCT memo FROM gl_entry WHERE source_id = " +
                   std::to_string(blank.id) + " AND source_table = 'journal'"),
              blank.doc_no + " journal entry");
    // In binary fractions 0.1 + 0.2 is not exactly 0.3, so an exact comparison of doubles would
    // refuse this entry, and a leftover could start a further pair. The four rows are the two
    // pairs 0.1 and 0.2 against the credit of 0.3, with nothing remaining.
    EXPECT_EQ(count("SELECT COUNT(*) FROM gl_entry WHERE source_table = 'journal' AND "
                    "source_id = " +
                    std::to_string(blank.id)),
              4);
}

TEST_F(Journal, LinesBelowHalfACentAreDroppedAndAmountsKeptToTheCent) {
    // 12.345 is kept as 12.35 and so balances the credit. The 0.004 line disappears before its
    // account is looked up: 8888 is not in the chart and would be refused if the line counted.
    const auto je = post({{"6900", 12.345, 0}, {"8888", 0.004, 0}, {"9999", 0, 12.35}});
    EXPECT_EQ(rows("SELECT coa_code, debit_tmt, credit_tmt FROM journal_line WHERE journal_id = " +
                   std::to_string(je.id) + " ORDER BY id"),
              "6900|12.35|0.0|\n9999|0.0|12.35|\n");
    const std::string before = footprint();
    // The credit of 0.004 is dropped first, which leaves one line. The number of lines is judged
    // before the balance, so the answer is about two lines and not about 5.00 against 0.00.
    EXPECT_TRUE(test::refuses(
        [&] {
            post({{"6900", 5, 0}, {"9999", 0, 0.004}});
        },
        422, "a journal entry needs at least two lines"));
    EXPECT_EQ(footprint(), before);
}

TEST_F(Journal, EveryBadEntryIsRefusedAndLeavesNothing) {
    // Sets up what the cases below rely on: an account of the chart that is switched off, a closed
    // period, and a card account that is neither cash nor bank and must not stand in for the till
    // on a 1000 line.
    c().run("UPDATE coa SET active = 0 WHERE code = '6800'");
    c().run("INSERT INTO app_setting(key, value) VALUES('books_locked_before', '2026-03-31')");
    c().run(
        "INSERT INTO account(code, name, kind, currency) VALUES('POS', 'Terminal', 'card', "
        "'TMT')");
    const int64_t card = c().last_insert_id();
    // Each case breaks one rule and satisfies the ones checked before it. The negative lines
    // balance at -5 each, so only the sign is wrong. 10.004 and 10.006 become 10.00 and 10.01
    // because each line is rounded before the sums are compared. In the last case the till's 100
    // covers the first 60, and the second 60 meets a balance of 40, so credits on one account are
    // checked one after another.
    struct Case {
        const char* name;
        std::vector<JournalLineInput> lines;
        // Empty stands for 2026-05-04, which check fills in. This keeps the cases independent of
        // the current day and clear of the closed period.
        std::string date;
        // A date that is no day and an overdraft answer 400. The journal's own rules and the
        // closed period answer 422.
        int status;
        std::string detail;
    } cases[] = {
        {"nan", {{"6900", kNaN, 0}, {"9999", 0, 5}}, "", 422, "line amounts must be numbers"},
        {"infinite", {{"6900", 5, 0}, {"9999", 0, kInf}}, "", 422, "line amounts must be numbers"},
        {"huge", {{"6900", 2e12, 0}, {"9999", 0, 2e12}}, "", 422, "line amounts are too large"},
        {"negative", {{"6900", -5, 0}, {"9999", 0, -5}}, "", 422, "line amounts must be positive"},
        {"both sides",
         {{"6900", 5, 5}, {"9999", 0, 5}},
         "",
         422,
         "a line must be debit OR credit, not both (6900)"},
        {"a cent off",
         {{"6900", 10, 0}, {"9999", 0, 9.99}},
         "",
         422,
         "journal entry does not balance: debits 10.00 != credits 9.99"},
        {"half a cent off, rounded apart",
         {{"6900", 10.004, 0}, {"9999", 0, 10.006}},
         "",
         422,
         "journal entry does not balance: debits 10.00 != credits 10.01"},
        {"credits only",
         {{"9999", 0, 5}, {"3100", 0, 5}},
         "",
         422,
         "journal entry does not balance: debits 0.00 != credits 10.00"},
        {"one line", {{"6900", 5, 0}}, "", 422, "a journal entry needs at least two lines"},
        {"no lines", {}, "", 422, "a journal entry needs at least two lines"},
        {"unknown",
         {{"8888", 5, 0}, {"9999", 0, 5}},
         "",
         422,
         "unknown or inactive account: '8888'"},
        {"blank code", {{" ", 5, 0}, {"9999", 0, 5}}, "", 422, "unknown or inactive account: ''"},
        {"inactive",
         {{"6800", 5, 0}, {"9999", 0, 5}},
         "",
         422,
         "unknown or inactive account: '6800'"},
        {"cash without account",
         {{"1000", 5, 0}, {"9999", 0, 5}},
         "",
         422,
         "a 1000 line must name the cash/bank account it moves (account_id)"},
        {"cash naming no account",
         {{"1000", 5, 0, 999}, {"9999", 0, 5}},
         "",
         422,
         "a 1000 line must name the cash/bank account it moves (account_id)"},
        {"cash naming the bank",
         {{"1000", 5, 0, bank}, {"9999", 0, 5}},
         "",
         422,
         "a 1000 line must name the cash/bank account it moves (account_id)"},
        {"bank naming the till",
         {{"1100", 5, 0, cash}, {"9999", 0, 5}},
         "",
         422,
         "a 1100 line must name the cash/bank account it moves (account_id)"},
        {"card on cash",
         {{"1000", 5, 0, card}, {"9999", 0, 5}},
         "",
         422,
         "a 1000 line must name the cash/bank account it moves (account_id)"},
        {"closed period", {{"6900", 5, 0}, {"9999", 0, 5}}, "2026-03-31", 422, kLockText},
        {"not a day",
         {{"6900", 5, 0}, {"9999", 0, 5}},
         "2026-02-30",
         400,
         "document date must be YYYY-MM-DD"},
        {"not iso",
         {{"6900", 5, 0}, {"9999", 0, 5}},
         "04.05.2026",
         400,
         "document date must be YYYY-MM-DD"},
        {"overdraft",
         {{"6900", 100.02, 0}, {"1000", 0, 100.02, cash}},
         "",
         400,
         "Cannot pay 100.02 TMT from Cash (CASH) — current balance is only 100.00 TMT. Receive "
         "money first or pick another account."},
        {"second credit overdraws",
         {{"6900", 120, 0}, {"1000", 0, 60, cash}, {"1000", 0, 60, cash}},
         "",
         400,
         "Cannot pay 60.00 TMT from Cash (CASH) — current balance is only 40.00 TMT. Receive "
         "money first or pick another account."},
    };
    // Read once, before the first case. Since every refusal must leave nothing, the same snapshot
    // serves the whole table and the loop over the control accounts.
    const std::string before = footprint();
    auto check = [&](const std::string& name, const std::vector<JournalLineInput>& lines,
                     const std::string& date, int status, const std::string& detail) {
        {
            // The inner block ends this transaction without a commit before the footprint is read.
            // That matters for refusals that come late, such as the second credit, where the first
            // one has already counted against the balance.
            storage::WriteTx tx(c());
            EXPECT_EQ(refusal([&] {
                          money::create_journal_tx(
                              c(), 1, {date.empty() ? "2026-05-04" : date, "x", lines});
                      }),
                      std::make_pair(status, detail))
                << name;
        }
        EXPECT_EQ(footprint(), before) << name;
    };
    for (const auto& k : cases)
        check(k.name, k.lines, k.date, k.status, k.detail);
    // Every control account, 2300 among them, on either side.
    for (auto code : money::chart::control_accounts()) {
        const std::string s(code);
        // The codes come from the chart, so a control account added there is covered without a
        // change here. The two calls put it on the debit and on the credit side, because a check
        // on one side alone would let the other through.
        check(s + " debit", {{s, 5, 0}, {"9999", 0, 5}}, "", 422, control(s));
        check(s + " credit", {{"6900", 5, 0}, {s, 0, 5}}, "", 422, control(s));
    }
    // The loop above tests only what the list contains. This line fails if the account is taken
    // off the list, which the loop could not notice.
    EXPECT_TRUE(money::chart::is_control_account(money::chart::kConsumedNotPurchased));
    // Outside a transaction it is a bug.
    EXPECT_THROW(money::create_journal_tx(c(), 1, {"2026-05-04", "x", {}}), std::logic_error);
}

TEST_F(Journal, AVoidTakesMovementsAndPairsAndKeepsTheLines) {
    // The 40 lowers the till to 60. The void removes the movement and the ledger rows instead of
    // adding opposite ones, so both queries below come back empty and the balance is 100 again.
    const auto je = post({{"6900", 40, 0}, {"1000", 0, 40, cash}});
    void_entry(je.id);
    EXPECT_EQ(text("SELECT status FROM journal_entry WHERE id = " + std::to_string(je.id)),
              "reversed");
    EXPECT_EQ(pairs(je.id), "");
    EXPECT_EQ(moves(je.id), "");
    EXPECT_EQ(
        count("SELECT COUNT(*) FROM journal_line WHERE journal_id = " + std::to_string(je.id)), 2);
    EXPECT_EQ(money::account_balance(c(), cash), 100);
    // The audit keeps both events under the same document number. Together with the lines that
    // stay, this lets a voided entry still be traced.
    EXPECT_EQ(rows("SELECT action, notes FROM audit WHERE table_name = 'journal_entry' AND "
                   "row_id = " +
                   std::to_string(je.id) + " ORDER BY id"),
              "journal|" + je.doc_no + "|\nvoid|" + je.doc_no + "|\n");

    // Posted before the lock is stored, because afterwards an entry dated 2026-03-30 would itself
    // be refused. This is how an entry inside a closed period comes to exist for the void to meet.
    const auto old = post({{"6900", 1, 0}, {"9999", 0, 1}}, "2026-03-30");
    c().run("INSERT INTO app_setting(key, value) VALUES('books_locked_before', '2026-03-31')");
    const std::string before = footprint();
    // The voided entry is dated after the lock day, so only its status can refuse it. The old one
    // is still posted, so only its date can.
    struct Case {
        int64_t id;
        int status;
        std::string detail;
    } cases[] = {
        {je.id, 400, je.doc_no + " is already voided."},
        {old.id, 422, kLockText},
        {999, 404, "Journal entry not found"},
    };
    for (const auto& k : cases) {
        storage::WriteTx tx(c());
        EXPECT_EQ(refusal([&] { money::delete_journal_in_tx(c(), k.id, 1); }),
                  std::make_pair(k.status, k.detail));
    }
    EXPECT_EQ(footprint(), before);
}

TEST_F(Journal, AnAdjustmentIsAnEntryUnderTheJournalRules) {
    // The direction decides the sides: "out" debits the contra account 6900 and credits 1000, the
    // ledger account of the till. The blank note becomes the memo "Manual out adjustment", and the
    // number comes from the same daily series as for other entries.
    const auto out = in_tx([&] {
        return money::adjust_account_in_tx(c(), 1, cash, {20, "out", "", "2026-05-04", "6900"});
    });
    EXPECT_EQ(out.doc_no, "JE-20260504-0001");
    EXPECT_EQ(pairs(out.journal_id), "6900|20.0|0.0|\n1000|0.0|20.0|\n");
    EXPECT_EQ(moves(out.journal_id), std::to_string(cash) +
                                         "|out|20.0|2026-05-04|JE-20260504-0001 Manual out "
                                         "adjustment|\n");
    // It is listed with the entries and voided like one.
    const auto list = money::list_journal(c());
    // Two entries are the opening float and the adjustment. The newest comes first, so the
    // adjustment is at index 0 and its money line, the credit, at index 1.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].doc_no, out.doc_no);
    ASSERT_EQ(list[0].lines.size(), 2u);
    EXPECT_EQ(list[0].lines[1].account_name, "Cash");
    EXPECT_EQ(list[0].lines[0].coa_name, "Other expenses");
    void_entry(out.journal_id);
    EXPECT_EQ(money::account_balance(c(), cash), 100);
    // A contra on goods consumed not yet purchased would break the placeholder figure.
    for (const char* contra : {"2300", "1200"}) {
        storage::WriteTx tx(c());
        // The adjustment brings money in, so an overdraft cannot be the cause of the refusal. It
        // is the contra account alone, with the same words as for a line typed into the journal.
        EXPECT_EQ(refusal([&] {
                      money::adjust_account_in_tx(c(), 1, cash, {5, "in", "", "", contra});
                  }),
                  std::make_pair(422, control(contra)));
    }
}

TEST_F(Journal, ThePageOffersAllowedAccountsAndTheNewestEntries) {
    // Each code is followed by a space, which keeps neighbouring codes apart: no search below can
    // match digits taken from two of them.
    std::string codes, money_codes;
    for (const auto& k : money::journal_coas(c())) {
        codes += k.code + " ";
        if (k.money) money_codes += k.code + " ";
    }
    for (const char* wanted : {"1000 ", "1100 ", "2200 ", "3100 ", "6900 ", "9999 "})
        EXPECT_NE(codes.find(wanted), std::string::npos) << wanted;
    for (const char* left_out : {"1200", "1250", "1300", "2000", "2100", "2300", "3000", "5000",
                                 "5100", "5200", "6100", "6150"})
        EXPECT_EQ(codes.find(left_out), std::string::npos) << left_out;
    // Exactly the two accounts whose lines must name a cash or bank account carry the money flag.
    EXPECT_EQ(money_codes, "1000 1100 ");
    c().run("UPDATE coa SET active = 0 WHERE code = '6800'");
    bool inactive_offered = false;
    for (const auto& k : money::journal_coas(c()))
        inactive_offered |= k.code == "6800";
    EXPECT_FALSE(inactive_offered);

    // The amounts run from 1 to 4, one for each entry. Because they differ, the checks below can
    // tell whether an entry was listed with its own lines or with those of another.
    for (int i = 0; i < 4; ++i)
        post({{"6900", 1.0 + i, 0}, {"9999", 0, 1.0 + i}});
    // Five entries exist with the float. The limit of 3 keeps numbers 0004 to 0002 and drops the
    // oldest two.
    const auto list = money::list_journal(c(), 3);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].doc_no, "JE-20260504-0004");
    EXPECT_EQ(list[2].doc_no, "JE-20260504-0002");
    for (const auto& e : list) {
        ASSERT_EQ(e.lines.size(), 2u) << e.doc_no;
        EXPECT_EQ(e.lines[0].debit_tmt, e.lines[1].credit_tmt) << e.doc_no;
        EXPECT_EQ(e.lines[1].coa_name, "Migration suspense");
    }
    EXPECT_EQ(list[0].lines[0].debit_tmt, 4);
}

// The walk of every document kind makes entries with and without money-account lines and
// voids some, with the books checked after every step.
TEST(JournalWalk, ThePropertyWalkPostsAndVoidsJournalEntries) {
    // The trace puts the seed into the message of a failure, so a walk that fails can be repeated
    // with the same steps by setting the environment variable.
    const uint64_t seed = test::property_seed();
    SCOPED_TRACE("replay with QM_PROPERTY_SEED=" + std::to_string(seed));
    test::ShopDb shop;
    auto c = shop.connect();
    test::PropertyWalk w(c, seed);
    // The memo filter leaves out adjustments, which are journal entries as well but have memos of
    // another form. The text ends in AND, so each query below must add a condition.
    const std::string hand = "SELECT COUNT(*) FROM journal_entry e WHERE memo LIKE 'walk %' AND ";
    // The labelled queries count the kinds of entry the walk should have produced. A stored
    // account_id marks a money line, since it is kept on no other, so EXISTS and NOT EXISTS split
    // the entries into two groups without overlap.
    test::run_property_walk(
        w, test::property_steps(400),
        {{"hand entries with money lines",
          hand + "EXISTS (SELECT 1 FROM journal_line l WHERE l.journal_id = e.id AND "
                 "l.account_id IS NOT NULL)"},
         {"hand entries without money lines",
          hand + "NOT EXISTS (SELECT 1 FROM journal_line l WHERE l.journal_id = e.id AND "
                 "l.account_id IS NOT NULL)"},
         {"voided hand entries", hand + "status = 'reversed'"},
         {"bank lines", "SELECT COUNT(*) FROM journal_line WHERE coa_code = '1100'"}});
}

// ---- the routes ----------------------------------------------------------------------------

namespace {

using test::form;
using Fields = std::vector<std::pair<std::string, std::string>>;

// The real server: the administrator "boss", a manager, a cashier and a viewer.
struct JournalSite : test::SiteTest {
    std::vector<test::SiteUser> users() const override {
        return {{"mara", "manager", ""}, {"till", "cashier", ""}, {"view", "viewer", ""}};
    }
    // Opens its own connection to the shop's database, as the other helpers here do, so the books
    // are checked on what the server has really stored.
    void TearDown() override {
        auto c = shop();
        EXPECT_EQ(books_problems(c), std::vector<std::string>{});
    }
    int64_t account(const std::string& code) {
        auto c = shop();
        return test::id_of(c, "account", code);
    }
    // The entry form: a date, a memo, then the four lists, position by position.
    static Fields entry(const std::string& date, const std::string& memo,
                        const std::vector<std::array<std::string, 4>>& lines) {
        // A list of pairs allows the same name many times and keeps the order, where a map would
        // hold only one value per name. All four fields are added for every line, blank ones too,
        // because leaving one out would shift the later values of that list to the wrong line.
        Fields f{{"doc_date", date}, {"memo", memo}};
        for (const auto& l : lines) {
            f.emplace_back("coa_code", l[0]);
            f.emplace_back("account_id", l[1]);
            f.emplace_back("debit", l[2]);
            f.emplace_back("credit", l[3]);
        }
        return f;
    }
    // Posts as the administrator. Without extra headers a refusal can be compared as a plain
    // status and detail; an Accept header for HTML brings the page back instead.
    httplib::Result save(const Fields& f, httplib::Headers h = {}) {
        return b("boss").post_form("/journal/save", form(f), std::move(h));
    }
    // Logins are left out of the count, since signing a user in between two snapshots would
    // otherwise look like a write made by the refused entry.
    std::string footprint() {
        auto c = shop();
        return test::rows(c, "SELECT COUNT(*) FROM journal_entry") +
               test::rows(c, "SELECT COUNT(*) FROM journal_line") +
               test::rows(c, "SELECT COUNT(*) FROM cash_move") +
               test::rows(c, "SELECT COUNT(*) FROM gl_entry") +
               test::rows(c, "SELECT COUNT(*) FROM audit WHERE action != 'login'");
    }
};

}  // namespace

TEST_F(JournalSite, OnlyAdministratorsPostAndVoidManagersRead) {
    const std::string cash = std::to_string(account("CASH"));
    // The cashier and the viewer may not even read the page. The form sent here has no lines, yet
    // the answer is 403 and not a complaint about its content, so the role is checked first.
    for (const char* who : {"till", "view"}) {
        EXPECT_EQ(html(who, "/journal")->status, 403) << who;
        EXPECT_EQ(b(who).post_form("/journal/save", form({{"memo", "x"}}))->status, 403) << who;
    }
    auto page = html("mara", "/journal");
    EXPECT_EQ(page->status, 200);
    // The manager gets the page without the form, and the post is refused as well: hiding the form
    // is not what protects the route.
    EXPECT_EQ(page->body.find("data-role=\"journal-form\""), std::string::npos);
    EXPECT_EQ(b("mara").post_form("/journal/save", form({{"memo", "x"}}))->status, 403);

    auto r =
        save(entry("2026-05-04", "Float", {{"1000", cash, "100", ""}, {"9999", "", "", "100"}}));
    ASSERT_EQ(r->status, 303) << r->body;
    // The redirect makes the browser fetch the page anew, so reloading it does not post the entry
    // a second time.
    EXPECT_EQ(r->get_header_value("Location"), "/journal");
    auto c = shop();
    // This fixture starts without an opening float, so the entry just saved is the only one and
    // the query needs no condition.
    const int64_t je = *c.scalar_i64("SELECT id FROM journal_entry");
    const std::string void_path = "/journal/" + std::to_string(je) + "/void";
    for (const char* who : {"mara", "till", "view"})
        EXPECT_EQ(b(who).post_form(void_path, "")->status, 403) << who;

    // The manager sees the entry, without a void button; the administrator with one.
    page = html("mara", "/journal");
    EXPECT_NE(page->body.find("JE-20260504-0001"), std::string::npos);
    EXPECT_NE(page->body.find("1000 — Cash &amp; equivalents"), std::string::npos);
    EXPECT_EQ(page->body.find("data-role=\"void\""), std::string::npos);
    page = html("boss", "/journal");
    EXPECT_NE(page->body.find("Settings saved"), std::string::npos);
    EXPECT_NE(page->body.find("data-role=\"journal-form\""), std::string::npos);
    EXPECT_NE(page->body.find("action=\"" + void_path + "\""), std::string::npos);
    // Binding the id of "boss" shows that the entry is recorded under the signed-in user and not
    // under a fixed one.
    EXPECT_EQ(c.scalar_i64("SELECT COUNT(*) FROM audit WHERE action = 'journal' AND user_id = ?",
                           user_id("boss")),
              1);
}

TEST_F(JournalSite, TheListsAreReadByPosition) {
    const std::string cash = std::to_string(account("CASH")),
                      bank = std::to_string(account("BANK"));
    // The till starts empty here. Without this 100 the payments below would be refused as
    // overdrafts.
    ASSERT_EQ(
        save(entry("2026-05-04", "Float", {{"1000", cash, "100", ""}, {"9999", "", "", "100"}}))
            ->status,
        303);
    // A position without a code is dropped whatever it holds; an account on a line that is
    // no money line is ignored.
    ASSERT_EQ(save(entry("2026-05-04", "Taxi and stamps",
                         {{"6400", bank, "30", ""},
                          {"", "", "5", ""},
                          {" 6600 ", "", "12.5", ""},
                          {"1000", cash, "", "42.5"}}))
                  ->status,
              303);
    // Lists of different lengths: the positions run to the longest of code, debit and
    // credit, and a missing entry is empty (here the money account of the second line).
    const Fields ragged{
        {"doc_date", "2026-05-05"}, {"memo", "Tips"}, {"coa_code", "2200"}, {"coa_code", "1000"},
        {"account_id", ""},         {"debit", "7"},   {"credit", ""},       {"credit", "7"}};
    // There are two codes but only one account_id, and it is blank. It belongs to the first line,
    // so the 1000 line at the second position has no account.
    EXPECT_TRUE(test::answers(save(ragged), 422,
                              "a 1000 line must name the cash/bank account it moves (account_id)"));
    // Appending at the end is enough, because only the order among fields of the same name counts:
    // account_id now reads blank, then the till.
    Fields aligned = ragged;
    aligned.emplace_back("account_id", cash);
    ASSERT_EQ(save(aligned)->status, 303);

    auto c = shop();
    // The first entry, the float, is skipped by its id. The bank named on the 6400 line shows as
    // 0, the code " 6600 " is stored trimmed, and the 5 without a code is gone: 30 + 12.5 already
    // equals the 42.5 paid. The refused form used up no number, since the tips are the first entry
    // of their day.
    EXPECT_EQ(test::rows(c,
                         "SELECT e.doc_no, l.coa_code, COALESCE(l.account_id, 0), l.debit_tmt, "
                         "l.credit_tmt FROM journal_line l JOIN journal_entry e ON e.id = "
                         "l.journal_id WHERE e.id > 1 ORDER BY l.id"),
              "JE-20260504-0002|6400|0|30.0|0.0|\nJE-20260504-0002|6600|0|12.5|0.0|\n"
              "JE-20260504-0002|1000|" +
                  cash + "|0.0|42.5|\nJE-20260505-0001|2200|0|7.0|0.0|\nJE-20260505-0001|1000|" +
                  cash + "|0.0|7.0|\n");
    // 100 less 42.5 and less 7.
    EXPECT_EQ(money::account_balance(c, account("CASH")), 50.5);
}

TEST_F(JournalSite, BadEntriesAreRefusedWithTheirReasonAndWriteNothing) {
    const std::string cash = std::to_string(account("CASH")),
                      bank = std::to_string(account("BANK"));
    ASSERT_EQ(
        save(entry("2026-05-04", "Float", {{"1000", cash, "100", ""}, {"9999", "", "", "100"}}))
            ->status,
        303);
    {
        auto c = shop();
        c.run("UPDATE coa SET active = 0 WHERE code = '6800'");
        c.run("INSERT INTO app_setting(key, value) VALUES('books_locked_before', '2026-03-31')");
    }
    auto two = [](const std::string& debit, const std::string& credit) {
        return std::vector<std::array<std::string, 4>>{{"6900", "", debit, ""},
                                                       {"9999", "", "", credit}};
    };
    // Fields that cannot be read as numbers are refused with 400 and the name of the field, before
    // the journal's rules apply. That is why "NaN" and 1e15 give other answers here than the same
    // kinds of amount do when passed to create_journal_tx directly. What does parse gets the same
    // refusals as there.
    struct Case {
        std::string name;
        Fields fields;
        int status;
        std::string detail;
    } cases[] = {
        {"not a number", entry("", "x", two("abc", "5")), 400, "debit must be a number"},
        {"nan", entry("", "x", two("NaN", "5")), 400, "debit must be a number"},
        {"infinite", entry("", "x", two("5", "inf")), 400, "credit must be a number"},
        {"huge", entry("", "x", two("1e15", "1e15")), 400, "debit is too large"},
        {"negative", entry("", "x", two("-5", "-5")), 422, "line amounts must be positive"},
        {"both sides", entry("", "x", {{"6900", "", "5", "5"}, {"9999", "", "", "5"}}), 422,
         "a line must be debit OR credit, not both (6900)"},
        {"a cent off", entry("", "x", two("10", "9.99")), 422,
         "journal entry does not balance: debits 10.00 != credits 9.99"},
        {"unknown", entry("", "x", {{"8888", "", "5", ""}, {"9999", "", "", "5"}}), 422,
         "unknown or inactive account: '8888'"},
        {"inactive", entry("", "x", {{"6800", "", "5", ""}, {"9999", "", "", "5"}}), 422,
         "unknown or inactive account: '6800'"},
        {"placeholder liability", entry("", "x", {{"2300", "", "5", ""}, {"9999", "", "", "5"}}),
         422, control("2300")},
        {"no money account", entry("", "x", {{"6900", "", "5", ""}, {"1000", "", "", "5"}}), 422,
         "a 1000 line must name the cash/bank account it moves (account_id)"},
        {"the wrong money account",
         entry("", "x", {{"6900", "", "5", ""}, {"1000", bank, "", "5"}}), 422,
         "a 1000 line must name the cash/bank account it moves (account_id)"},
        {"money account not a number",
         entry("", "x", {{"6900", "", "5", ""}, {"1000", "CASH", "", "5"}}), 400,
         "account_id must be a whole number"},
        {"overdraft", entry("", "x", {{"6900", "", "150", ""}, {"1000", cash, "", "150"}}), 400,
         "Cannot pay 150.00 TMT from Cash (CASH) — current balance is only 100.00 TMT. Receive "
         "money first or pick another account."},
        {"closed period", entry("2026-03-31", "x", two("5", "5")), 422, kLockText},
        {"not a day", entry("2026-02-30", "x", two("5", "5")), 400,
         "document date must be YYYY-MM-DD"},
        {"one line", entry("", "x", {{"6900", "", "5", ""}}), 422,
         "a journal entry needs at least two lines"},
    };
    const std::string before = footprint();
    for (const auto& k : cases) {
        EXPECT_TRUE(test::answers(save(k.fields), k.status, k.detail)) << k.name;
        // Checked after each case, so a failure names the case that wrote something.
        EXPECT_EQ(footprint(), before) << k.name;
    }
    // Without a memo the form is broken: the framework's validation answer.
    EXPECT_EQ(b("boss").post_form("/journal/save", form({{"coa_code", "6900"}}))->status, 422);
    EXPECT_EQ(footprint(), before);
}

TEST_F(JournalSite, ARefusedEntryComesBackAsTypedForAPerson) {
    // No float is posted in this test, so the till holds nothing and a payment of 30 is certain to
    // be refused after the form itself was read without trouble.
    const std::string cash = std::to_string(account("CASH"));
    auto r = save(entry("2026-05-04", "Glass <broken>",
                        {{"6900", "", "30", ""}, {"1000", cash, "", "30"}, {"", "", "", ""}}),
                  {{"Accept", "text/html"}});
    EXPECT_EQ(r->status, 400);
    // The reason above the form, everything typed in its place, the page's own address.
    EXPECT_NE(r->body.find("role=\"alert\" data-role=\"error\">Cannot pay 30.00 TMT from Cash "
                           "(CASH)"),
              std::string::npos);
    // The memo contains angle brackets to show that typed text is escaped when it is put back into
    // the page.
    EXPECT_NE(r->body.find("value=\"Glass &lt;broken&gt;\""), std::string::npos);
    EXPECT_NE(r->body.find("value=\"2026-05-04\""), std::string::npos);
    EXPECT_NE(r->body.find("<option value=\"6900\" selected>"), std::string::npos);
    EXPECT_NE(r->body.find("<option value=\"" + cash + "\" data-coa=\"1000\" selected>"),
              std::string::npos);
    EXPECT_NE(r->body.find("name=\"debit\" data-field=\"debit\" type=\"number\" step=\"0.01\" "
                           "min=\"0\" inputmode=\"decimal\" value=\"30\""),
              std::string::npos);
    EXPECT_NE(r->body.find("history.replaceState(null, '', '/journal')"), std::string::npos);
    // Moving one character past each hit keeps find from returning the same row again. The third
    // line was sent completely blank and still counts as a row, although it would never become a
    // line of an entry.
    size_t lines = 0;
    for (size_t at = 0; (at = r->body.find("<tr data-role=\"line\">", at)) != std::string::npos;
         ++at)
        ++lines;
    EXPECT_EQ(lines, 3u + 1u);  // the three typed, and the blank one the page adds
    auto c = shop();
    EXPECT_EQ(test::count(c, "SELECT COUNT(*) FROM journal_entry"), 0);
}

TEST_F(JournalSite, AVoidTakesTheEntryOutOnce) {
    const std::string cash = std::to_string(account("CASH"));
    ASSERT_EQ(
        save(entry("2026-05-04", "Float", {{"1000", cash, "100", ""}, {"9999", "", "", "100"}}))
            ->status,
        303);
    // The float must come first: the rent takes 60 of its 100, and the void below has to bring the
    // till from 40 back to 100.
    ASSERT_EQ(save(entry("2026-05-04", "Rent", {{"6200", "", "60", ""}, {"1000", cash, "", "60"}}))
                  ->status,
              303);
    auto c = shop();
    const int64_t rent = *c.scalar_i64("SELECT id FROM journal_entry WHERE memo = 'Rent'");
    const std::string path = "/journal/" + std::to_string(rent) + "/void";
    auto r = b("boss").post_form(path, "");
    EXPECT_EQ(r->status, 303);
    EXPECT_EQ(r->get_header_value("Location"), "/journal");
    EXPECT_EQ(money::account_balance(c, account("CASH")), 100);
    EXPECT_EQ(test::count(c,
                          "SELECT COUNT(*) FROM gl_entry WHERE source_table = 'journal' AND "
                          "source_id = " +
                              std::to_string(rent)),
              0);
    auto page = html("boss", "/journal");
    EXPECT_NE(page->body.find("Voided"), std::string::npos);
    // The search is for this entry's own address, because the float is still posted and keeps its
    // void button.
    EXPECT_EQ(page->body.find("action=\"" + path + "\""), std::string::npos);
    EXPECT_TRUE(
        test::answers(b("boss").post_form(path, ""), 400, "JE-20260504-0002 is already voided."));
    EXPECT_TRUE(test::answers(b("boss").post_form("/journal/999/void", ""), 404,
                              "Journal entry not found"));
    // The two refused attempts, a repeated void and an unknown id, add nothing to the audit.
    EXPECT_EQ(test::count(c,
                          "SELECT COUNT(*) FROM audit WHERE action = 'void' AND "
                          "table_name = 'journal_entry'"),
              1);
}
