// Journal entries: the line rules and their refusals, the greedy pairing the rebuild
// reproduces, money-account lines with their movements under the overdraft rule, voids,
// adjustments booked through the journal, and the routes through the real server. Every
// scenario ends with the books checked.
#include "money/journal.h"

#include <gtest/gtest.h>

#include <limits>

#include "books.h"
#include "money/accounts.h"
#include "money/chart.h"
#include "money/ledger.h"
#include "shop.h"
#include "site.h"
#include "storage/settings.h"
#include "util/errors.h"

using namespace qm;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

using money::JournalLineInput;
using test::books_problems;
using test::refusal;

const std::string kLockText =
    "Books are closed through 2026-03-31 — documents dated on or before that day can no longer "
    "be added or changed. An admin can move the lock date in Settings → Company.";

std::string control(const std::string& code) {
    return "account " + code +
           " is a control/engine account — it moves only through its own documents (sales, "
           "purchases, payments, stock counts)";
}

// A provisioned shop: CASH (cash) and BANK (bank), with 100 in the till put there by a
// journal entry against suspense.
struct Journal : test::ShopTest {
    int64_t cash = id_of("account", "CASH"), bank = id_of("account", "BANK");

    void SetUp() override {
        post({{"1000", 100, 0, cash}, {"9999", 0, 100}}, "2026-05-01", "Opening float");
    }
    void TearDown() override { EXPECT_EQ(books_problems(c()), std::vector<std::string>{}); }

    money::CreatedJournal post(std::vector<JournalLineInput> lines,
                               const std::string& date = "2026-05-04",
                               const std::string& memo = "Correction") {
        return in_tx([&] { return money::create_journal_tx(c(), 1, {date, memo, lines}); });
    }
    void void_entry(int64_t id) {
        in_tx([&] { money::delete_journal_in_tx(c(), id, 1); });
    }
    std::string pairs(int64_t id) {
        return rows(
            "SELECT coa_code, debit_tmt, credit_tmt FROM gl_entry WHERE source_table = "
            "'journal' AND source_id = " +
            std::to_string(id) + " ORDER BY id");
    }
    std::string moves(int64_t id) {
        return rows(
            "SELECT account_id, direction, amount_tmt, dated_at, notes FROM cash_move "
            "WHERE source_table = 'journal' AND source_id = " +
            std::to_string(id) + " ORDER BY id");
    }
    // Everything a refused entry must leave as it was.
    std::string footprint() {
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
    const auto je = post({{"6900", 30, 0}, {"6800", 20, 0}, {"1000", 0, 50, cash}});
    EXPECT_EQ(je.doc_no, "JE-20260504-0001");
    EXPECT_EQ(pairs(je.id), "6900|30.0|0.0|\n1000|0.0|30.0|\n6800|20.0|0.0|\n1000|0.0|20.0|\n");
    EXPECT_EQ(moves(je.id),
              std::to_string(cash) + "|out|50.0|2026-05-04|JE-20260504-0001 Correction|\n");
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
    EXPECT_EQ(
        rows("SELECT coa_code, account_id, debit_tmt, credit_tmt FROM journal_line WHERE "
             "journal_id = " +
             std::to_string(je.id) + " ORDER BY id"),
        "6900|NULL|30.0|0.0|\n6800|NULL|20.0|0.0|\n1000|" + std::to_string(cash) + "|0.0|50.0|\n");
    EXPECT_EQ(rows("SELECT action, table_name, notes FROM audit WHERE row_id = " +
                   std::to_string(je.id) + " AND table_name = 'journal_entry'"),
              "journal|journal_entry|JE-20260504-0001|\n");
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
    EXPECT_EQ(pairs(je.id),
              "1100|7.0|0.0|\n3100|0.0|7.0|\n1100|3.0|0.0|\n7000|0.0|3.0|\n6200|5.0|0.0|\n"
              "7000|0.0|5.0|\n");
    EXPECT_EQ(moves(je.id), std::to_string(bank) + "|in|10.0|2026-05-04|" + je.doc_no + " " +
                                std::string(60, 'm') + "|\n");
    EXPECT_EQ(count("SELECT COUNT(*) FROM journal_line WHERE account_id IS NOT NULL AND "
                    "journal_id = " +
                    std::to_string(je.id)),
              1);
    EXPECT_EQ(text("SELECT memo FROM journal_entry WHERE id = " + std::to_string(je.id)),
              std::string(200, 'm'));
    EXPECT_EQ(text("SELECT DISTINCT memo FROM gl_entry WHERE source_id = " + std::to_string(je.id) +
                   " AND source_table = 'journal'"),
              (je.doc_no + " " + std::string(200, 'm')).substr(0, 120));

    // The rebuild's step: cleared and posted again from the stored rows, row for row.
    const std::string sql =
        "SELECT dated_at, coa_code, debit_tmt, credit_tmt, debit_usd, credit_usd, memo, store_id "
        "FROM gl_entry WHERE source_table = 'journal' AND source_id = " +
        std::to_string(je.id) + " ORDER BY id";
    const std::string live = rows(sql);
    c().set_store(std::nullopt);
    in_tx([&] {
        money::clear_gl_for(c(), "journal", je.id);
        money::replay_journal_gl(c(), je.id);
    });
    EXPECT_EQ(rows(sql), live);
    EXPECT_THROW(in_tx([&] { money::replay_journal_gl(c(), 999); }), std::invalid_argument);

    // A blank memo is stored as nothing; the pairs say "journal entry". Cents add up exactly.
    const auto blank = post({{"6900", 0.1, 0}, {"6900", 0.2, 0}, {"9999", 0, 0.3}}, "", "  ");
    EXPECT_EQ(text("SELECT memo FROM journal_entry WHERE id = " + std::to_string(blank.id)),
              "<null>");
    EXPECT_EQ(text("SELECT doc_date FROM journal_entry WHERE id = " + std::to_string(blank.id)),
              storage::shop_today(c()).iso());
    EXPECT_EQ(text("SELECT DISTINCT memo FROM gl_entry WHERE source_id = " +
                   std::to_string(blank.id) + " AND source_table = 'journal'"),
              blank.doc_no + " journal entry");
    EXPECT_EQ(count("SELECT COUNT(*) FROM gl_entry WHERE source_table = 'journal' AND "
                    "source_id = " +
                    std::to_string(blank.id)),
              4);
}

TEST_F(Journal, LinesBelowHalfACentAreDroppedAndAmountsKeptToTheCent) {
    const auto je = post({{"6900", 12.345, 0}, {"8888", 0.004, 0}, {"9999", 0, 12.35}});
    EXPECT_EQ(rows("SELECT coa_code, debit_tmt, credit_tmt FROM journal_line WHERE journal_id = " +
                   std::to_string(je.id) + " ORDER BY id"),
              "6900|12.35|0.0|\n9999|0.0|12.35|\n");
    const std::string before = footprint();
    EXPECT_TRUE(test::refuses(
        [&] {
            post({{"6900", 5, 0}, {"9999", 0, 0.004}});
        },
        422, "a journal entry needs at least two lines"));
    EXPECT_EQ(footprint(), before);
}

TEST_F(Journal, EveryBadEntryIsRefusedAndLeavesNothing) {
    c().run("UPDATE coa SET active = 0 WHERE code = '6800'");
    c().run("INSERT INTO app_setting(key, value) VALUES('books_locked_before', '2026-03-31')");
    c().run(
        "INSERT INTO account(code, name, kind, currency) VALUES('POS', 'Terminal', 'card', "
        "'TMT')");
    const int64_t card = c().last_insert_id();
    struct Case {
        const char* name;
        std::vector<JournalLineInput> lines;
        std::string date;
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
    const std::string before = footprint();
    auto check = [&](const std::string& name, const std::vector<JournalLineInput>& lines,
                     const std::string& date, int status, const std::string& detail) {
        {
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
        check(s + " debit", {{s, 5, 0}, {"9999", 0, 5}}, "", 422, control(s));
        check(s + " credit", {{"6900", 5, 0}, {s, 0, 5}}, "", 422, control(s));
    }
    EXPECT_TRUE(money::chart::is_control_account(money::chart::kConsumedNotPurchased));
    // Outside a transaction it is a bug.
    EXPECT_THROW(money::create_journal_tx(c(), 1, {"2026-05-04", "x", {}}), std::logic_error);
}

TEST_F(Journal, AVoidTakesMovementsAndPairsAndKeepsTheLines) {
    const auto je = post({{"6900", 40, 0}, {"1000", 0, 40, cash}});
    void_entry(je.id);
    EXPECT_EQ(text("SELECT status FROM journal_entry WHERE id = " + std::to_string(je.id)),
              "reversed");
    EXPECT_EQ(pairs(je.id), "");
    EXPECT_EQ(moves(je.id), "");
    EXPECT_EQ(
        count("SELECT COUNT(*) FROM journal_line WHERE journal_id = " + std::to_string(je.id)), 2);
    EXPECT_EQ(money::account_balance(c(), cash), 100);
    EXPECT_EQ(rows("SELECT action, notes FROM audit WHERE table_name = 'journal_entry' AND "
                   "row_id = " +
                   std::to_string(je.id) + " ORDER BY id"),
              "journal|" + je.doc_no + "|\nvoid|" + je.doc_no + "|\n");

    const auto old = post({{"6900", 1, 0}, {"9999", 0, 1}}, "2026-03-30");
    c().run("INSERT INTO app_setting(key, value) VALUES('books_locked_before', '2026-03-31')");
    const std::string before = footprint();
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
        EXPECT_EQ(refusal([&] {
                      money::adjust_account_in_tx(c(), 1, cash, {5, "in", "", "", contra});
                  }),
                  std::make_pair(422, control(contra)));
    }
}

TEST_F(Journal, ThePageOffersAllowedAccountsAndTheNewestEntries) {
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
    EXPECT_EQ(money_codes, "1000 1100 ");
    c().run("UPDATE coa SET active = 0 WHERE code = '6800'");
    bool inactive_offered = false;
    for (const auto& k : money::journal_coas(c()))
        inactive_offered |= k.code == "6800";
    EXPECT_FALSE(inactive_offered);

    for (int i = 0; i < 4; ++i)
        post({{"6900", 1.0 + i, 0}, {"9999", 0, 1.0 + i}});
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
