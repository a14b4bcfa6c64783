// The posting primitive, clearing, account routing, document numbering (also from two
// connections at once), the period lock and its settings route.
#include "money/ledger.h"

#include <date/date.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "books.h"
#include "money/books_check.h"
#include "money/currency.h"
#include "money/period.h"
#include "shop.h"
#include "site.h"
#include "storage/migrate.h"
#include "storage/provision.h"
#include "storage/settings.h"
#include "util/errors.h"
#include "util/password.h"
#include "util/text.h"

using namespace qm;
using nlohmann::json;

namespace {

// Pairs are posted here without the documents behind them: only the ledger's own shape
// is checked.
using test::ledger_shape_violations;

// The refusal is compared word for word and has the date in it, so tests that expect this text
// must lock exactly 2026-03-31.
const std::string kLockText =
    "Books are closed through 2026-03-31 — documents dated on or before that day can no longer be "
    "added or "
    "changed. An admin can move the lock date in Settings → Company.";

// A provisioned shop (base currency TMT, no secondary currency) on one connection.
struct Books : test::ShopTest {
    // Runs after every test of this fixture, so a test must leave only balanced pairs in the
    // ledger, or clear it before it ends.
    void TearDown() override { EXPECT_EQ(ledger_shape_violations(c()), ""); }
    // Writes the setting directly, past the rules of set_books_lock_in_tx, so a test can lock any
    // day, or store a blank value, whatever today is.
    void lock(const std::string& day) {
        c().run("INSERT OR REPLACE INTO app_setting(key, value) VALUES('books_locked_before', ?)",
                day);
    }
    // The number and the date are stored as given, with no numbering and no ledger rows, so a test
    // can build gaps and odd numbers at will.
    void add_sale(const std::string& doc_no, const std::string& day = "2026-01-05") {
        c().run("INSERT INTO sale(doc_no, doc_date) VALUES(?, ?)", doc_no, day);
    }
    // Numbers and inserts one sale, committed.
    std::string numbered_sale(const std::string& day) {
        // The transaction opens before the number is read and commits after the row is in, which
        // is the order next_doc_no requires of its callers.
        storage::WriteTx tx(c());
        auto no = money::next_doc_no(c(), "sale", "S", day);
        add_sale(no, day);
        tx.commit();
        return no;
    }
};

using test::refusal;

}  // namespace

// The epsilon is tested from both sides: 1e-10 of either sign posts nothing and returns false,
// while exactly 1e-9 is no longer below the limit and writes its two rows.
TEST_F(Books, APairIsTwoRowsOrNothing) {
    struct Case {
        double amount;
        int64_t rows;
    } cases[] = {{0.0000000001, 0}, {-0.0000000001, 0}, {0, 0}, {0.01, 2}, {1e-9, 2}, {1e15, 2}};
    // Each case takes the next id as its document, so the id is the position in the table: 0.01 is
    // document 4, which the query further down relies on.
    int64_t id = 0;
    storage::WriteTx tx(c());
    for (const auto& k : cases) {
        EXPECT_EQ(money::post_gl(c(), "2026-01-05", "sale", ++id, "1000", "4000", k.amount,
                                 "S-1 payment"),
                  k.rows > 0);
        EXPECT_EQ(count("SELECT COUNT(*) FROM gl_entry WHERE source_id=" + std::to_string(id)),
                  k.rows)
            << k.amount;
    }
    tx.commit();
    // The pair of 0.01: debit first, then credit, same date, owner and memo; no secondary
    // currency, so both columns agree.
    auto st = c().prepare(
        "SELECT coa_code, debit_tmt, credit_tmt, debit_usd, credit_usd, dated_at, memo, store_id "
        "FROM gl_entry "
        "WHERE source_table='sale' AND source_id=4 ORDER BY id");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.text(0), "1000");
    EXPECT_EQ(st.f64(1), 0.01);
    EXPECT_EQ(st.f64(2), 0);
    EXPECT_EQ(st.f64(3), 0.01);
    EXPECT_EQ(st.f64(4), 0);
    EXPECT_EQ(st.text(5), "2026-01-05");
    EXPECT_EQ(st.text(6), "S-1 payment");
    EXPECT_FALSE(st.is_null(7));  // the store trigger attributed it
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.text(0), "4000");
    EXPECT_EQ(st.f64(1), 0);
    EXPECT_EQ(st.f64(2), 0.01);
    EXPECT_EQ(st.f64(4), 0.01);
}

// The secondary amount is amount / rate with the latest rate dated on or before the day: 100 on
// 2026-03-31 still uses 19.5 from 1 March and gives about 5.128, and one day later the rate of 20
// gives 5.
TEST_F(Books, PostingFreezesTheSecondaryAmount) {
    c().run("UPDATE app_setting SET value='USD' WHERE key='cur_secondary'");
    c().run(
        "INSERT INTO fx_rate(effective_from, currency, tmt_per_unit) "
        "VALUES('2026-03-01','USD',19.5), "
        "('2026-04-01','USD',20), ('2026-05-01','USD',0)");
    struct Case {
        const char* day;
        double usd;
    } cases[] = {
        {"2026-02-01", 100},  // no rate yet: 1
        {"2026-03-31", 100 / 19.5}, {"2026-04-01", 5},
        {"2026-04-30T18:00", 5},  // a stored date with a time is posted on its day
        {"2026-05-02", 100},      // a rate of 0 counts as 1
    };
    storage::WriteTx tx(c());
    int64_t id = 0;
    for (const auto& k : cases) {
        ASSERT_TRUE(money::post_gl(c(), k.day, "journal", ++id, "6900", "1000", 100,
                                   "JE-1 journal entry  \t "));
        // One side of each row is zero, so the sum of both secondary columns is that row's amount,
        // and the same expectation fits the debit and the credit row.
        auto st = c().prepare(
            "SELECT debit_usd + credit_usd, dated_at, memo FROM gl_entry WHERE source_id=? ORDER "
            "BY id");
        st.bind(1, id);
        for (int side = 0; side < 2; ++side) {
            ASSERT_TRUE(st.step());
            EXPECT_DOUBLE_EQ(st.f64(0), k.usd) << k.day;
            EXPECT_EQ(st.text(1), std::string(k.day).substr(0, 10));
            EXPECT_EQ(st.text(2), "JE-1 journal entry");  // trailing blanks removed
        }
    }
    tx.commit();
}

TEST_F(Books, ProgrammerErrorsAreRefusedBeforeAnythingIsWritten) {
    const double nan = std::numeric_limits<double>::quiet_NaN(),
                 inf = std::numeric_limits<double>::infinity();
    // Each row has a single thing wrong and is otherwise a pair that would post, so the exception
    // can be traced to the field named in `what`. The exception are the codes that are equal:
    // there the chart query must count 1 instead of 2, and finds 0.
    struct Case {
        const char* what;
        const char* day;
        const char* source;
        const char* debit;
        const char* credit;
        double amount;
    } cases[] = {
        {"unknown debit account", "2026-01-05", "sale", "1001", "4000", 10},
        {"unknown credit account", "2026-01-05", "sale", "1000", "40000", 10},
        {"both unknown and equal", "2026-01-05", "sale", "0000", "0000", 10},
        {"empty account", "2026-01-05", "sale", "", "4000", 10},
        {"injected account", "2026-01-05", "sale", "1000' OR '1'='1", "4000", 10},
        {"unknown source", "2026-01-05", "sales", "1000", "4000", 10},
        {"source of another table", "2026-01-05", "app_user", "1000", "4000", 10},
        {"negative amount", "2026-01-05", "sale", "1000", "4000", -5},
        {"tiny negative past the epsilon", "2026-01-05", "sale", "1000", "4000", -2e-9},
        {"not a number", "2026-01-05", "sale", "1000", "4000", nan},
        {"infinite", "2026-01-05", "sale", "1000", "4000", inf},
        {"minus infinite", "2026-01-05", "sale", "1000", "4000", -inf},
        {"malformed date", "2026-1-5", "sale", "1000", "4000", 10},
        {"empty date", "", "sale", "1000", "4000", 10},
        {"another date format", "05.01.2026", "sale", "1000", "4000", 10},
        {"impossible day", "2026-02-30", "sale", "1000", "4000", 10},
    };
    // The transaction is open, so a missing one cannot be what makes these calls throw.
    storage::WriteTx tx(c());
    for (const auto& k : cases)
        EXPECT_THROW(money::post_gl(c(), k.day, k.source, 1, k.debit, k.credit, k.amount),
                     std::invalid_argument)
            << k.what;
    // A huge amount posts as it is, unless its secondary value would overflow.
    EXPECT_TRUE(money::post_gl(c(), "2026-01-05", "sale", 2, "1000", "4000", DBL_MAX / 4));
    // The call by date reads the rate anew each time, so the change takes effect within the same
    // transaction. At 0.5 the secondary value is twice the amount, and DBL_MAX / 0.5 is infinite;
    // the amount itself is still finite and passes its own check.
    c().run("UPDATE app_setting SET value='USD' WHERE key='cur_secondary'");
    c().run(
        "INSERT INTO fx_rate(effective_from, currency, tmt_per_unit) "
        "VALUES('2026-01-01','USD',0.5)");
    EXPECT_THROW(money::post_gl(c(), "2026-01-05", "sale", 3, "1000", "4000", DBL_MAX),
                 std::invalid_argument);
    // Committing after the refusals is deliberate: a rollback would hide a half-written pair,
    // whereas the counts below would show it.
    tx.commit();
    EXPECT_EQ(count("SELECT COUNT(*) FROM gl_entry WHERE source_id<>2"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM gl_entry WHERE source_id=2"), 2);
    c().run("DELETE FROM gl_entry");  // an amount of DBL_MAX/4 would overflow the checker's sums

    // Outside a transaction a pair could be half written, and numbers could race.
    EXPECT_THROW(money::post_gl(c(), "2026-01-05", "sale", 4, "1000", "4000", 10),
                 std::logic_error);
    // std::invalid_argument is itself a std::logic_error, so these calls use valid arguments;
    // otherwise a bad argument would satisfy the expectation without the transaction check being
    // reached.
    EXPECT_THROW(money::next_doc_no(c(), "sale", "S", "2026-01-05"), std::logic_error);
    EXPECT_THROW(money::clear_gl_for(c(), "sale", 4), std::logic_error);
    EXPECT_EQ(count("SELECT COUNT(*) FROM gl_entry"), 0);
}

// A document's pairs on one day read the rate once; the codes it has already found do not
// let an unknown one through, and every amount is checked pair by pair as before.
TEST_F(Books, ADayReadOnceChecksEveryPairAsTheDateFormDoes) {
    c().run("UPDATE app_setting SET value='USD' WHERE key='cur_secondary'");
    c().run(
        "INSERT INTO fx_rate(effective_from, currency, tmt_per_unit) "
        "VALUES('2026-01-01','USD',20)");
    // Building a day only reads, so it needs no transaction; the impossible date is refused before
    // any rate is looked up.
    EXPECT_THROW(money::gl_day(c(), "2026-02-30"), std::invalid_argument);
    storage::WriteTx tx(c());
    money::GlDay day = money::gl_day(c(), "2026-01-05T10:00");
    EXPECT_EQ(day.date(), "2026-01-05");
    EXPECT_DOUBLE_EQ(day.rate(), 20);
    // This pair puts 1000 and 4000 into the codes the day remembers. The cases below then pair one
    // remembered code with an unknown one, which must still send both to the chart query.
    ASSERT_TRUE(money::post_gl(c(), day, "sale", 1, "1000", "4000", 100, "S-1 payment"));
    // The same pair through the form by date, under another document id, gives the rows to compare
    // with.
    ASSERT_TRUE(money::post_gl(c(), "2026-01-05", "sale", 2, "1000", "4000", 100, "S-1 payment"));
    struct Case {
        const char* what;
        const char* source;
        const char* debit;
        const char* credit;
        double amount;
    } cases[] = {
        {"unknown debit beside a known credit", "sale", "1001", "4000", 10},
        {"unknown credit beside a known debit", "sale", "1000", "40000", 10},
        {"unknown source", "sales", "1000", "4000", 10},
        {"negative amount", "sale", "1000", "4000", -5},
        {"not a number", "sale", "1000", "4000", std::numeric_limits<double>::quiet_NaN()},
    };
    // A refused call throws before it adds to the remembered codes, so one case cannot make an
    // unknown account known to the next.
    for (const auto& k : cases)
        EXPECT_THROW(money::post_gl(c(), day, k.source, 3, k.debit, k.credit, k.amount),
                     std::invalid_argument)
            << k.what;
    tx.commit();
    EXPECT_EQ(count("SELECT COUNT(*) FROM gl_entry WHERE source_id=3"), 0);
    // The same rows as the form by date.
    EXPECT_EQ(count("SELECT COUNT(*) FROM (SELECT dated_at, coa_code, debit_tmt, credit_tmt, "
                    "debit_usd, credit_usd, memo FROM gl_entry WHERE source_id=1 EXCEPT "
                    "SELECT dated_at, coa_code, debit_tmt, credit_tmt, debit_usd, credit_usd, "
                    "memo FROM gl_entry WHERE source_id=2)"),
              0);
    // EXCEPT compares distinct rows in one direction and would miss a row lacking from document 1.
    // This count closes that: 100 / 20 is 5, on one side of each of the four rows.
    EXPECT_EQ(count("SELECT COUNT(*) FROM gl_entry WHERE debit_usd = 5 OR credit_usd = 5"), 4);
}

// The payment shares id 1 with the cleared sale, so deleting by id alone would take its rows as
// well. Sale 1 has two pairs, hence 4 rows deleted, and a second clearing finds 0 and is no error.
TEST_F(Books, ClearingRemovesOnlyThatDocumentsRows) {
    storage::WriteTx tx(c());
    money::post_gl(c(), "2026-01-05", "sale", 1, "1000", "4000", 10);
    money::post_gl(c(), "2026-01-05", "sale", 1, "5000", "1300", 4);
    money::post_gl(c(), "2026-01-05", "sale", 2, "1000", "4000", 7);
    money::post_gl(c(), "2026-01-05", "payment", 1, "6900", "1000", 3);
    EXPECT_EQ(money::clear_gl_for(c(), "sale", 1), 4);
    EXPECT_EQ(money::clear_gl_for(c(), "sale", 1), 0);
    // The source is looked up in the fixed list before any statement is built, so this text never
    // gets as far as SQL.
    EXPECT_THROW(money::clear_gl_for(c(), "sale; DELETE FROM gl_entry", 1), std::invalid_argument);
    tx.commit();
    EXPECT_EQ(count("SELECT COUNT(*) FROM gl_entry"), 4);
    EXPECT_EQ(count("SELECT COUNT(*) FROM gl_entry WHERE source_table='sale' AND source_id=1"), 0);
}

TEST_F(Books, StoreScopeAttributesRowsAndRestoresTheContext) {
    c().run("INSERT INTO store(id, code, name) VALUES(7, 'S7', 'Second shop')");
    // The same rule by which an empty store is resolved, so the company-level case below can be
    // compared with this id.
    const auto first = c().scalar_i64("SELECT id FROM store WHERE active=1 ORDER BY id LIMIT 1");
    c().set_store(first);
    storage::WriteTx tx(c());
    {
        money::StoreScope scope(c(), 7);
        money::post_gl(c(), "2026-01-05", "sale", 1, "1000", "4000", 10);
    }
    EXPECT_EQ(c().state().store_id, first);
    // The exception is caught inside the open transaction, so the good first pair of sale 2 stays
    // and is committed in store 7. The scope's destructor runs while the stack unwinds, before the
    // handler is entered.
    try {
        money::StoreScope scope(c(), 7);
        money::post_gl(c(), "2026-01-05", "sale", 2, "1000", "4000", 10);
        money::post_gl(c(), "2026-01-05", "sale", 2, "1000", "4001", 10);  // fails mid-document
    } catch (const std::invalid_argument&) {
    }
    EXPECT_EQ(c().state().store_id, first);  // restored on failure too
    {
        money::StoreScope scope(c(), std::nullopt);  // company level: the first active store
        money::post_gl(c(), "2026-01-05", "journal", 1, "6900", "1000", 10);
        // The context itself stays empty inside the scope; the first active store is filled in
        // only when a row is inserted.
        EXPECT_EQ(c().state().store_id, std::nullopt);
    }
    // Posted after every scope has ended, this pair shows the restored store being used by real
    // rows, not just reported by the state.
    money::post_gl(c(), "2026-01-05", "payment", 1, "6900", "1000", 10);
    tx.commit();
    struct Case {
        const char* source;
        int64_t id;
        int64_t store;
    } cases[] = {{"sale", 1, 7}, {"sale", 2, 7}, {"journal", 1, *first}, {"payment", 1, *first}};
    for (const auto& k : cases) {
        // DISTINCT gives one row per store, so exactly one result means that both rows of the pair
        // landed in the same store.
        auto st = c().prepare(
            "SELECT DISTINCT store_id FROM gl_entry WHERE source_table=? AND source_id=?");
        st.bind_all(k.source, k.id);
        ASSERT_TRUE(st.step()) << k.source << k.id;
        EXPECT_EQ(st.i64(0), k.store) << k.source << k.id;
        EXPECT_FALSE(st.step());
    }
}

// Kinds are matched exactly, case included: "Card" is not "card" and falls to the cash account, as
// an empty or unknown kind does.
TEST(Ledger, AccountOfAMoneyAccountKind) {
    struct Case {
        const char* kind;
        const char* coa;
    } cases[] = {{"cash", "1000"},   {"bank", "1100"}, {"card", "1100"},
                 {"crypto", "1000"}, {"", "1000"},     {"Card", "1000"}};
    for (const auto& k : cases)
        EXPECT_EQ(money::account_coa(k.kind), k.coa) << k.kind;
}

TEST_F(Books, NumbersFollowTheLastOneAndSkipTakenOnes) {
    for (const char* no : {"S-20260105-0001", "S-20260105-0002", "S-20260105-0003"})
        add_sale(no);
    // The highest number, 0003, is still there, so the deleted 0002 does not influence the next
    // one.
    c().run("DELETE FROM sale WHERE doc_no='S-20260105-0002'");
    EXPECT_EQ(numbered_sale("2026-01-05"), "S-20260105-0004");  // the gap is not refilled
    EXPECT_EQ(numbered_sale("2026-01-06"), "S-20260106-0001");  // every day starts at 1

    // Past 9999 the sequence has five digits, and the highest number is still the one
    // followed although "S-…-9999" sorts after it as text; a gap below it stays a gap.
    add_sale("S-20260107-9999", "2026-01-07");
    // The search goes from the longest number down. With only 9999 present it finds that and gives
    // 10000; from then on the five-digit numbers are met first, although "9999" sorts after
    // "10000" as text.
    EXPECT_EQ(numbered_sale("2026-01-07"), "S-20260107-10000");
    EXPECT_EQ(numbered_sale("2026-01-07"), "S-20260107-10001");
    add_sale("S-20260107-12000", "2026-01-07");
    add_sale("S-20260107-9000", "2026-01-07");
    // Among the five-digit numbers 12000 is the last in text order, so it is followed; the shorter
    // 9000 is never reached.
    EXPECT_EQ(numbered_sale("2026-01-07"), "S-20260107-12001");
    add_sale("S-20260107-100000", "2026-01-07");
    EXPECT_EQ(numbered_sale("2026-01-07"), "S-20260107-100001");

    // A last part that is not a number starts again at 1; other prefixes and tables are apart.
    add_sale("S-20260108-ABCD", "2026-01-08");
    // "SR-" begins with the same letter but lies outside the range searched for "S-", because 'R'
    // sorts after the hyphen. Its 0042 therefore has no effect on the sales number.
    add_sale("SR-20260108-0042", "2026-01-08");
    // ABCD gives no sequence, so the search goes on through the shorter lengths, finds nothing and
    // keeps the starting value of 1.
    EXPECT_EQ(numbered_sale("2026-01-08"), "S-20260108-0001");
    c().run(
        "INSERT INTO payment(doc_no, kind, direction, amount_tmt, doc_date, method, account_id) "
        "SELECT 'PAY-20260108-0005', 'expense', 'out', 1, '2026-01-08', 'cash', id FROM account "
        "LIMIT 1");
    // From here numbers are only asked for and never inserted, so none of them is taken and each
    // call stands by itself.
    storage::WriteTx tx(c());
    EXPECT_EQ(money::next_doc_no(c(), "payment", "PAY", "2026-01-08"), "PAY-20260108-0006");
    EXPECT_EQ(money::next_doc_no(c(), "payment", "EXP", "2026-01-08"), "EXP-20260108-0001");
    EXPECT_EQ(money::next_doc_no(c(), "journal_entry", "JE", "2026-01-08"), "JE-20260108-0001");
    // A caller-chosen prefix is data, not a pattern.
    add_sale("B1X-20260108-0007", "2026-01-08");
    // As a LIKE pattern "B_X" would match B1X and continue at 0008. The search compares a text
    // range instead, so '_' and '%' stand for themselves.
    EXPECT_EQ(money::next_doc_no(c(), "sale", "B_X", "2026-01-08"), "B_X-20260108-0001");
    EXPECT_EQ(money::next_doc_no(c(), "sale", "B%", "2026-01-08"), "B%-20260108-0001");

    // A real table is refused as well when it is not a numbered one: gl_entry exists but has no
    // document numbers.
    for (const char* table : {"users", "sale; DROP TABLE sale", "gl_entry", ""})
        EXPECT_THROW(money::next_doc_no(c(), table, "S", "2026-01-08"), std::invalid_argument)
            << table;
    EXPECT_THROW(money::next_doc_no(c(), "sale", "", "2026-01-08"), std::invalid_argument);
}

TEST_F(Books, ARolledBackDocumentLeavesNoGap) {
    {
        // The block ends without a commit, so the destructor undoes the sale and its pair
        // together. The number was only ever held by that row, so it is free for the next sale.
        storage::WriteTx tx(c());
        auto no = money::next_doc_no(c(), "sale", "S", "2026-01-05");
        add_sale(no);
        money::post_gl(c(), "2026-01-05", "sale", c().last_insert_id(), "1000", "4000", 10,
                       no + " payment");
        EXPECT_EQ(no, "S-20260105-0001");
    }  // rolled back
    EXPECT_EQ(count("SELECT COUNT(*) FROM gl_entry"), 0);
    EXPECT_EQ(numbered_sale("2026-01-05"), "S-20260105-0001");
}

TEST_F(Books, MalformedDocumentDatesAreRefused) {
    // A status of 0 means the date was accepted. 2026 has no 29 February and 2028 has one. The
    // date with a time gets past the period check, which reads only its day, and is refused by the
    // stricter parse after it.
    struct Case {
        const char* day;
        int status;
    } cases[] = {{"2026-3-5", 400}, {"", 400},           {"2026-01-05T10:00", 400},
                 {"20260105", 400}, {"2026-02-29", 400}, {"2026-01-05 ", 400},
                 {"2028-02-29", 0}};
    storage::WriteTx tx(c());
    for (const auto& k : cases) {
        auto [status, text] = refusal([&] { money::next_doc_no(c(), "sale", "S", k.day); });
        EXPECT_EQ(status, k.status) << k.day;
        if (k.status) {
            EXPECT_EQ(text, "document date must be YYYY-MM-DD") << k.day;
        }
    }
}

TEST_F(Books, TheLockClosesItsDayAndEveryDayBefore) {
    lock("2026-03-31");
    EXPECT_EQ(money::books_locked_before(c()), "2026-03-31");
    // The lock includes its own day, and a time part does not alter the day: 2026-03-31T10:00 is
    // closed, 2026-04-01T00:00 is open. A malformed date gets 400 even where its day would be
    // closed, as 2026-3-31 shows.
    struct Case {
        const char* day;
        int status;
    } cases[] = {
        {"2026-03-31", 422},     {"2026-04-01", 0},  {"2026-03-31T10:00", 422},
        {"2026-04-01T00:00", 0}, {"2026-3-5", 400},  {"2026-03-01", 422},
        {"2025-12-31", 422},     {"2027-01-01", 0},  {"", 400},
        {"2026-3-31", 400},      {"2026-04-1", 400},
    };
    for (const auto& k : cases) {
        auto [status, text] = refusal([&] { money::assert_period_open(c(), k.day); });
        EXPECT_EQ(status, k.status) << k.day;
        if (k.status == 422) {
            EXPECT_EQ(text, kLockText) << k.day;
        }
    }
    // Numbering checks the lock first; the document dated in the open period goes through.
    storage::WriteTx tx(c());
    EXPECT_EQ(refusal([&] { money::next_doc_no(c(), "sale", "S", "2026-03-31"); }),
              std::pair(422, kLockText));
    // This date is both closed and in the wrong form for numbering. Getting 422 and not 400 proves
    // that the lock is checked before the exact format.
    EXPECT_EQ(refusal([&] { money::next_doc_no(c(), "sale", "S", "2026-03-31T10:00"); }).first,
              422);
    EXPECT_EQ(money::next_doc_no(c(), "sale", "S", "2026-04-01"), "S-20260401-0001");

    lock(" ");  // a blank setting locks nothing
    EXPECT_EQ(money::books_locked_before(c()), std::nullopt);
    EXPECT_EQ(refusal([&] { money::assert_period_open(c(), "2000-01-01"); }).first, 0);
}

TEST_F(Books, ADocumentIntoAClosedPeriodLeavesNothingBehind) {
    lock("2026-03-31");
    // A document that posts before it numbers itself: the refusal rolls all of it back.
    auto create = [&](const std::string& day) {
        storage::WriteTx tx(c());
        c().run("INSERT INTO journal_entry(doc_no, doc_date, memo) VALUES('draft', ?, 'x')", day);
        // The id has to be read before post_gl, whose own inserts would replace the connection's
        // last id.
        int64_t id = c().last_insert_id();
        money::post_gl(c(), day, "journal", id, "6900", "1000", 50, "journal entry");
        c().run("UPDATE journal_entry SET doc_no=? WHERE id=?",
                money::next_doc_no(c(), "journal_entry", "JE", day), id);
        tx.commit();
    };
    // The refusal comes from the numbering, after the entry and its pair were written. The
    // exception leaves `create` before the commit, so the transaction takes both back, as the two
    // zero counts show.
    EXPECT_EQ(refusal([&] { create("2026-03-31"); }), std::pair(422, kLockText));
    EXPECT_EQ(count("SELECT COUNT(*) FROM journal_entry"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM gl_entry"), 0);
    create("2026-04-01");
    EXPECT_EQ(count("SELECT COUNT(*) FROM gl_entry"), 2);
    EXPECT_EQ(c().scalar_text("SELECT doc_no FROM journal_entry"), "JE-20260401-0001");
}

TEST_F(Books, SettingTheLock) {
    // A fixed today keeps the boundary independent of the clock: the 14th is the last day that can
    // be locked, the 15th is already refused.
    const util::Date today{2026, 4, 15};
    struct Case {
        const char* typed;
        int status;
        const char* stored;  // nullptr: unlocked (when accepted)
    } cases[] = {
        {"2026-04-14", 0, "2026-04-14"},
        {" 2026-03-31 ", 0, "2026-03-31"},
        {"2026-04-15", 400, nullptr},
        {"2026-04-16", 400, nullptr},
        {"2026-4-1", 400, nullptr},
        {"2026-04-14T00:00", 400, nullptr},
        {"14.04.2026", 400, nullptr},
        {"", 0, nullptr},
        {"   ", 0, nullptr},
    };
    for (const auto& k : cases) {
        // Every case starts from an existing lock, so an accepted blank must really remove a
        // setting and cannot pass because there was none.
        lock("2020-01-01");
        storage::WriteTx tx(c());
        auto [status, text] = refusal([&] { money::set_books_lock_in_tx(c(), 1, k.typed, today); });
        EXPECT_EQ(status, k.status) << k.typed;
        if (status) {
            EXPECT_TRUE(text == "lock date must be YYYY-MM-DD" ||
                        text == "the lock must be a PAST date — today stays open")
                << text;
            // Leaving the iteration here destroys the transaction uncommitted, so a refused case
            // changes nothing for the next one.
            continue;
        }
        tx.commit();
        EXPECT_EQ(money::books_locked_before(c()),
                  k.stored ? std::optional<std::string>(k.stored) : std::nullopt)
            << k.typed;
        // Earlier cases have committed audit rows of their own, so only the newest belongs to this
        // case. It holds the trimmed date, or "unlocked" when the lock was removed.
        EXPECT_EQ(
            c().scalar_text(
                "SELECT notes FROM audit WHERE action='books_lock' AND table_name='app_setting' "
                "AND row_id=0 ORDER BY id DESC LIMIT 1"),
            k.stored ? k.stored : "unlocked");
    }
    storage::WriteTx tx(c());
    // The loop accepts either message; these two calls fix which reason goes with which input.
    EXPECT_EQ(refusal([&] { money::set_books_lock_in_tx(c(), 1, "2026-04-15", today); }).second,
              "the lock must be a PAST date — today stays open");
    EXPECT_EQ(refusal([&] { money::set_books_lock_in_tx(c(), 1, "2026-4-1", today); }).second,
              "lock date must be YYYY-MM-DD");
}

TEST_F(Books, TwoConnectionsNeverTakeTheSameNumber) {
    constexpr int kPerThread = 40;
    // Each thread appends only to its own vector, and both are read after the joins, so no mutex
    // is needed.
    std::vector<std::string> numbers[2];
    auto worker = [&](int t) {
        // A connection belongs to one thread, so each worker opens its own on the same database
        // file.
        auto conn = storage::connect(path());
        for (int i = 0; i < kPerThread; ++i) {
            // The write lock is held from here to the commit, so the other thread cannot read the
            // highest number between this one's numbering and its insert.
            storage::WriteTx tx(conn);
            auto no = money::next_doc_no(conn, "sale", "S", "2026-01-05");
            conn.run("INSERT INTO sale(doc_no, doc_date) VALUES(?, '2026-01-05')", no);
            money::post_gl(conn, "2026-01-05", "sale", conn.last_insert_id(), "1000", "4000", 1,
                           no + " payment");
            tx.commit();
            numbers[t].push_back(no);
        }
    };
    std::thread a(worker, 0), b(worker, 1);
    a.join();
    b.join();
    std::set<std::string> all(numbers[0].begin(), numbers[0].end());
    all.insert(numbers[1].begin(), numbers[1].end());
    // A duplicate would collapse in the set and leave fewer than 80. With 80 distinct numbers
    // running from 0001 to 0080, there is no gap either; the zero padding makes text order the
    // same as numeric order here.
    EXPECT_EQ(all.size(), 2u * kPerThread);
    EXPECT_EQ(*all.begin(), "S-20260105-0001");
    EXPECT_EQ(*all.rbegin(), "S-20260105-0080");
    // Each of the 80 sales posts one pair, so 160 rows show that no posting was lost between the
    // connections.
    EXPECT_EQ(count("SELECT COUNT(*) FROM gl_entry"), 4 * kPerThread);
}

// ---- the lock route -------------------------------------------------------------------

namespace {

using test::form;

}  // namespace

TEST(LockRoute, AdminsCloseAndReopenTheBooks) {
    test::SignedInSite site({{"mara", "manager", ""}});
    test::Browser& boss = site.as("boss");
    test::Browser& mara = site.as("mara");
    auto shop = site.shop();

    // Days around the shop's today (its own zone, not the server's).
    auto today = storage::shop_today(shop);
    // Going through a day count carries over month and year ends: one day before 2026-03-01 is
    // 2026-02-28.
    auto shift = [&](int days) {
        auto d =
            date::sys_days{date::year{today.year} / today.month / today.day} + date::days{days};
        date::year_month_day ymd{d};
        return util::Date{int(ymd.year()), int(unsigned(ymd.month())), int(unsigned(ymd.day()))}
            .iso();
    };
    const std::string yesterday = shift(-1);
    auto setting = [&] {
        return shop.scalar_text("SELECT value FROM app_setting WHERE key='books_locked_before'");
    };

    // The date is one that the admin's request below gets accepted, so the 403 is about the
    // manager's rights and not the input.
    EXPECT_EQ(
        mara.post_form("/settings/company/lock-books", form({{"lock_date", yesterday}}))->status,
        403);
    struct Case {
        std::string typed;
        const char* detail;
    } refused[] = {
        {today.iso(), "the lock must be a PAST date — today stays open"},
        {shift(1), "the lock must be a PAST date — today stays open"},
        {"2026-3-5", "lock date must be YYYY-MM-DD"},
        {"yesterday", "lock date must be YYYY-MM-DD"},
    };
    for (const auto& k : refused) {
        auto r = boss.post_form("/settings/company/lock-books", form({{"lock_date", k.typed}}));
        EXPECT_TRUE(test::answers(r, 400, k.detail)) << k.typed;
    }
    // The refused requests must leave neither a setting nor an audit row behind.
    EXPECT_EQ(setting(), std::nullopt);
    EXPECT_EQ(shop.scalar_i64("SELECT COUNT(*) FROM audit WHERE action='books_lock'"), 0);

    auto r = boss.post_form("/settings/company/lock-books", form({{"lock_date", yesterday}}));
    EXPECT_EQ(r->status, 303);
    EXPECT_EQ(r->get_header_value("Location"), "/settings/company");
    EXPECT_EQ(setting(), yesterday);
    // The notice is kept until the next page is opened, so it appears on /fx although the redirect
    // pointed to the settings page.
    EXPECT_NE(boss.get("/fx", {{"Accept", "text/html"}})->body.find("Settings saved"),
              std::string::npos);
    {
        storage::WriteTx tx(shop);
        EXPECT_EQ(refusal([&] { money::next_doc_no(shop, "sale", "S", yesterday); }).first, 422);
        // Only the prefix is compared, because the rest of the number depends on the day the test
        // runs.
        EXPECT_EQ(money::next_doc_no(shop, "sale", "S", today.iso()).substr(0, 2), "S-");
    }

    // The body has no lock_date field at all, and that counts as a blank date.
    EXPECT_EQ(boss.post_form("/settings/company/lock-books", "")->status, 303);  // empty: unlock
    EXPECT_EQ(setting(), std::nullopt);
    auto st =
        shop.prepare("SELECT notes, user_id FROM audit WHERE action='books_lock' ORDER BY id");
    std::vector<std::string> notes;
    while (st.step()) {
        notes.push_back(st.text(0));
        EXPECT_EQ(st.i64(1), 1);
    }
    // Two rows, in the order of the two accepted changes: the manager's attempt and the refused
    // dates are not logged.
    EXPECT_EQ(notes, (std::vector<std::string>{yesterday, "unlocked"}));
}
