// Parties and the party ledger: running balances, the balance before a document, the
// replay of balance-dependent postings, opening balances, codes, edits and deletes, the
// quick-add, and the HTTP routes with their roles, flashes and audit rows. Every scenario
// ends with the books checked: each document's pairs balance, each running balance is the
// sum of its party's rows, and the money accounts agree with their ledger accounts.
#include "trade/parties.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "books.h"
#include "money/accounts.h"
#include "money/books_check.h"
#include "money/ledger.h"
#include "money/party_ledger.h"
#include "money/payments.h"
#include "shop.h"
#include "site.h"
#include "storage/migrate.h"
#include "storage/provision.h"
#include "storage/settings.h"
#include "trade/sales.h"
#include "util/errors.h"
#include "util/money.h"
#include "util/password.h"
#include "util/text.h"

using namespace qm;
using nlohmann::json;

namespace {

using test::books_problems;
using test::refusal;

// A provisioned shop (base currency TMT) on one connection.
struct Shop : test::ShopTest {
    // Rules a test breaks on purpose: it writes party rows or sales without the documents
    // and pairs behind them, to test the ledger's own mechanics.
    std::set<std::string> tolerated;
    // A problem string starts with its rule's name and a colon, and the part before the first
    // colon is matched against tolerated. A string without a colon is compared whole, since find
    // then returns npos. Overriding this here means the books are checked after every scenario
    // built on the fixture, including those that say nothing about them.
    void TearDown() override {
        std::vector<std::string> found;
        for (const auto& p : books_problems(c()))
            if (!tolerated.count(p.substr(0, p.find(':')))) found.push_back(p);
        // Comparing the whole list with an empty one, rather than its size with zero, makes a
        // failure print the problems themselves.
        EXPECT_EQ(found, std::vector<std::string>{});
    }
    // The pairs of one document: "debit account/credit account amount memo" per pair.
    std::string pairs(const std::string& source, int64_t id) {
        // A pair is two neighbouring gl_entry rows, the debit first and its credit at the next id,
        // both carrying the same source. The join on id + 1 rests on that order, so a posting that
        // wrote the credit first, or put another row between them, would vanish from this result.
        // Rows come back in posting order, each ending in "|\n".
        return rows(
            "SELECT d.coa_code, c.coa_code, d.debit_tmt, d.memo FROM gl_entry d "
            "JOIN gl_entry c ON c.id = d.id + 1 AND c.source_table = d.source_table "
            "AND c.source_id = d.source_id WHERE d.debit_tmt > 0 AND d.source_table = '" +
            source + "' AND d.source_id = " + std::to_string(id) + " ORDER BY d.id");
    }
    int64_t party(const std::string& type, const std::string& name, double opening = 0,
                  const std::string& date = "2026-05-01", const std::string& code = "") {
        // The helper opens and commits its own write transaction, so tests call it before they
        // open one of their own or after they have committed it. The acting user is id 1, which
        // the audit checks below rely on.
        storage::WriteTx tx(c());
        trade::NewParty p;
        p.type = type;
        p.name = name;
        p.code = code;
        p.opening_balance_tmt = opening;
        p.opening_balance_date = date;
        const int64_t id = trade::create_party_in_tx(c(), 1, p);
        tx.commit();
        return id;
    }
    void lock(const std::string& day) {
        // The stored day itself is closed too: with 2026-03-31 in the setting, an opening balance
        // dated that day is refused and one dated 2026-04-01 goes through. Replacing the row lets
        // a test set the lock whether or not the setting already exists.
        c().run("INSERT OR REPLACE INTO app_setting(key, value) VALUES('books_locked_before', ?)",
                day);
    }
};

}  // namespace

// ---- the ledger chain ---------------------------------------------------------------------

TEST_F(Shop, RowsInsertedOutOfDateOrderGetTheirRunningBalances) {
    // The rows below are written straight into the party ledger with no general-ledger pairs
    // behind them, so the three rules that compare the two have to be let off.
    tolerated = {"receivable_vs_parties", "advances_vs_parties", "payable_vs_parties"};
    const int64_t p = party("C", "Aýgül");
    storage::WriteTx tx(c());
    // The later-dated row goes in first, so its balance is 100 at this point. The 3 May row then
    // lands before it with 0 - 30 = -30, and the 5 May row must be recomputed to -30 + 100 = 70.
    const int64_t may5 =
        money::add_ledger_row_in_tx(c(), p, "2026-05-05", "sale", 7, 100, 0, "S-1");
    const int64_t may3 =
        money::add_ledger_row_in_tx(c(), p, "2026-05-03", "payment", 9, 0, 30, "PAY-1");
    tx.commit();
    // Ordered by id, not by date, so the 5 May row comes first although it is the later link of
    // the chain.
    EXPECT_EQ(rows("SELECT id, balance_tmt FROM ledger ORDER BY id"),
              std::to_string(may5) + "|70.0|\n" + std::to_string(may3) + "|-30.0|\n");
    // The party's balance is that of the last row by date, not of the row inserted last, which
    // holds -30.
    EXPECT_EQ(money::party_balance(c(), p), 70);

    // The balance just before each document; none before the earliest, and none for a
    // document without a row, whatever the party owes.
    EXPECT_EQ(money::ledger_balance_before(c(), p, "sale", 7), -30);
    // These three zeros have different causes: payment 9 is the first row of the chain, sale 8 has
    // no row yet, and the last call asks about a party that has no row for sale 7. A caller cannot
    // tell them apart from the result.
    EXPECT_EQ(money::ledger_balance_before(c(), p, "payment", 9), 0);
    EXPECT_EQ(money::ledger_balance_before(c(), p, "sale", 8), 0);
    EXPECT_EQ(money::ledger_balance_before(c(), p + 1, "sale", 7), 0);

    // Same day: the lower id comes first.
    storage::WriteTx tx2(c());
    money::add_ledger_row_in_tx(c(), p, "2026-05-05", "sale", 8, 5, 0, "S-2");
    // Sale 8 shares its day with sale 7 but has the higher id, so the balance before it is sale
    // 7's running balance of 70 and not the -30 left by the payment.
    EXPECT_EQ(money::ledger_balance_before(c(), p, "sale", 8), 70);
    // Removal reports, for the party it touched, the date and the id of the row that went. These
    // say where in the chain the change begins, and they can no longer be read from the table
    // afterwards.
    const auto removed = money::remove_ledger_rows_in_tx(c(), "payment", 9);
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].party_id, p);
    EXPECT_EQ(removed[0].dated_at, "2026-05-03");
    EXPECT_EQ(removed[0].first_id, may3);
    // Removing a document that has no rows left is not an error. It returns an empty list.
    EXPECT_TRUE(money::remove_ledger_rows_in_tx(c(), "payment", 9).empty());
    tx2.commit();
    // With the payment's -30 gone, every later balance moves up by 30: sale 7 from 70 to 100, and
    // sale 8 from 75 to 105.
    EXPECT_EQ(rows("SELECT balance_tmt FROM ledger ORDER BY dated_at, id"), "100.0|\n105.0|\n");
    EXPECT_EQ(money::newest_ledger_rows(c(), p, 1).at(0).notes, "S-2");
}

TEST_F(Shop, LedgerRowsRefuseWhatWouldBreakTheChain) {
    tolerated = {"receivable_vs_parties", "advances_vs_parties", "payable_vs_parties"};
    const int64_t p = party("S", "Supplier");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    storage::WriteTx tx(c());
    struct Case {
        int64_t party;
        const char* date;
        double debit;
        int status;
    } cases[] = {
        {p + 100, "2026-05-01", 1, 404},
        {p, "2026-5-1", 1, 400},
        {p, "2026-05-01T10:00", 1, 400},
        {p, "", 1, 400},
    };
    for (const auto& k : cases)
        EXPECT_EQ(refusal([&] {
                      money::add_ledger_row_in_tx(c(), k.party, k.date, "purchase", 1, k.debit, 0,
                                                  "P-1");
                  }).first,
                  k.status)
            << k.date;
    // A source name the ledger does not know, or an amount that is not a number, is a mistake of
    // the calling code, so it surfaces as std::invalid_argument and not as a refusal with a
    // status. A NaN let in here would turn each later balance of the party into NaN.
    EXPECT_THROW(money::add_ledger_row_in_tx(c(), p, "2026-05-01", "journal", 1, 1, 0, ""),
                 std::invalid_argument);
    EXPECT_THROW(money::add_ledger_row_in_tx(c(), p, "2026-05-01", "purchase", 1, nan, 0, ""),
                 std::invalid_argument);
    // Removal holds its source name to the same rule: an unknown one throws instead of quietly
    // finding no rows.
    EXPECT_THROW(money::remove_ledger_rows_in_tx(c(), "sale; DROP TABLE ledger", 1),
                 std::invalid_argument);
    // An overpaid purchase credits a negative amount: allowed.
    money::add_ledger_row_in_tx(c(), p, "2026-05-01", "purchase", 1, 0, -5, "P-1");
    // The transaction survives the refusals above. None of them left a row, so the overpaid
    // purchase is the party's only one and the balance is 0 - (-5) = 5.
    tx.commit();
    EXPECT_EQ(money::party_balance(c(), p), 5);
    // The party, date and source are all valid here. What is missing is an open write transaction,
    // since tx has been committed, and a row cannot be added outside one.
    EXPECT_THROW(money::add_ledger_row_in_tx(c(), p, "2026-05-01", "purchase", 2, 0, 1, ""),
                 std::logic_error);
}

// ---- the replay ---------------------------------------------------------------------------

namespace {

// Stand-ins for the sale rule's unpaid part and the customer-receipt rule, reading the
// party's balance before the document like the real ones.
using Post = std::function<void(storage::Db&, int64_t)>;

struct Hooks {
    std::vector<std::string> calls;  // "sale 1 @store"
    // The real steps of the given sources (which documents are due, and their stores) with
    // the stand-ins posting.
    money::ReplaySteps steps(const std::map<std::string, Post>& posts) {
        // Sales-side steps and the payment step come from different modules, so they are joined
        // here. Only the post function of a step is swapped. How a step finds its due documents
        // stays real, and that selection is what the cases below test. A source with no entry in
        // posts is dropped, and the replay then leaves its documents alone.
        money::ReplaySteps real = trade::replay_steps();
        real.push_back(money::payment_replay_step());
        money::ReplaySteps out;
        for (auto& s : real)
            if (auto it = posts.find(s.source); it != posts.end()) {
                s.post = it->second;
                out.push_back(s);
            }
        return out;
    }
    std::map<std::string, Post> map() {
        return {{"sale",
                 [this](storage::Db& c, int64_t id) {
                     // Noted before anything is posted, so the call shows the store that was
                     // acting when the hook was entered.
                     note(c, "sale", id);
                     auto st = c.prepare(
                         "SELECT doc_no, doc_date, customer_id, total_tmt - paid_tmt FROM sale "
                         "WHERE id = ?");
                     st.bind(1, id);
                     st.step();
                     const double unpaid = st.f64(3);
                     // A negative balance before the sale means the party has paid ahead. With -50
                     // before and 80 unpaid, advance is min(80, 50) = 50, which goes to 2100, and
                     // the other 30 goes to 1200. With a balance of zero or more, max(0, -before)
                     // is 0 and the whole 80 is receivable.
                     const double before = money::ledger_balance_before(c, st.i64(2), "sale", id);
                     const double advance = std::min(unpaid, std::max(0.0, -before));
                     money::post_gl(c, st.text(1), "sale", id, "2100", "4000", advance,
                                    st.text(0) + " advance applied");
                     money::post_gl(c, st.text(1), "sale", id, "1200", "4000", unpaid - advance,
                                    st.text(0) + " AR");
                 }},
                {"payment", [this](storage::Db& c, int64_t id) {
                     note(c, "payment", id);
                     auto st = c.prepare(
                         "SELECT doc_no, doc_date, party_id, amount_tmt FROM payment WHERE id = ?");
                     st.bind(1, id);
                     st.step();
                     const double amount = st.f64(3);
                     // The mirror of the sale rule: a positive balance before the receipt is debt
                     // it settles. A receipt of 50 against a balance of 30 would put 30 on 1200
                     // and 20 on 2100. With nothing owed, as in the test below, all 50 becomes an
                     // advance.
                     const double before =
                         money::ledger_balance_before(c, st.i64(2), "payment", id);
                     const double ar = std::min(amount, std::max(0.0, before));
                     money::post_gl(c, st.text(1), "payment", id, "1000", "1200", ar,
                                    st.text(0) + " customer receipt");
                     money::post_gl(c, st.text(1), "payment", id, "1000", "2100", amount - ar,
                                    st.text(0) + " customer advance");
                 }}};
    }
    void note(storage::Db& c, const char* what, int64_t id) {
        // The store is optional on the connection. "none" keeps a posting made with no acting
        // store apart from one made in a real store.
        const auto s = c.state().store_id;
        calls.push_back(std::string(what) + " " + std::to_string(id) + " @" +
                        (s ? std::to_string(*s) : "none"));
    }
};

}  // namespace

TEST_F(Shop, AnEarlierReceiptReDerivesTheLaterCreditSale) {
    // The sale is written by hand as a bare header with a total of 80 and nothing else to support
    // that figure, so the rule on sale totals has to be let off.
    tolerated = {"sale_total"};
    const int64_t p = party("C", "Maral");
    const int64_t main_store = *c().scalar_i64("SELECT id FROM store ORDER BY id LIMIT 1");
    // The sale belongs to a second store, so that a replay run from the first store shows whether
    // each posting switches to its document's store and whether the switch is undone.
    c().run("INSERT INTO store(code, name) VALUES('S2', 'Second')");
    const int64_t store2 = c().last_insert_id();
    const int64_t cash = *c().scalar_i64("SELECT id FROM account WHERE code = 'CASH'");
    Hooks hooks;
    auto map = hooks.map();

    // A credit sale of 80 on 5 May, posted live: all of it receivable.
    int64_t sale;
    {
        storage::WriteTx tx(c());
        c().run(
            "INSERT INTO sale(doc_no, doc_date, customer_id, total_tmt, paid_tmt, status, "
            "store_id) VALUES('S-20260505-0001', '2026-05-05', ?, 80, 0, 'posted', ?)",
            p, store2);
        sale = c().last_insert_id();
        // The ledger row has to exist before the rule runs. The rule asks for the balance before
        // this document, and for a document without a row the answer is 0 whatever the party has
        // paid.
        money::add_ledger_row_in_tx(c(), p, "2026-05-05", "sale", sale, 80, 0, "S-20260505-0001");
        map["sale"](c(), sale);
        tx.commit();
    }
    EXPECT_EQ(pairs("sale", sale), "1200|4000|80.0|S-20260505-0001 AR|\n");

    // A receipt of 50 dated 3 May arrives afterwards: the replay from its date posts it
    // and re-derives the sale, which now finds an advance of 50 before it.
    int64_t pay;
    // A store is acting from here on, unlike during the live posting above, so the replay has
    // something to restore.
    c().set_store(main_store);
    {
        storage::WriteTx tx(c());
        c().run(
            "INSERT INTO payment(doc_no, party_id, account_id, direction, kind, doc_date, "
            "amount_tmt, method) VALUES('PAY-20260503-0001', ?, ?, 'in', 'bill', '2026-05-03', "
            "50, 'cash')",
            p, cash);
        pay = c().last_insert_id();
        // The receipt's pairs debit 1000, so the cash account needs a matching movement of 50.
        // Without it the books check at the end would find the account and its ledger account
        // apart.
        money::cash_move_in_tx(c(), cash, "in", 50, "payment", pay, "2026-05-03",
                               "PAY-20260503-0001");
        money::add_ledger_row_in_tx(c(), p, "2026-05-03", "payment", pay, 0, 50,
                                    "PAY-20260503-0001");
        // The replay comes last, after the payment row and its ledger row, because it finds the
        // documents through the first and their balances through the second. It posts the receipt
        // itself as well, so the test never calls the payment rule directly.
        money::replay_party_gl_from(c(), p, "2026-05-03", hooks.steps(map));
        tx.commit();
    }
    // The single pair of 80 from the live posting is gone, replaced by two that still add up to
    // 80. The replay removes a document's old pairs before posting it again; otherwise the sale
    // would be counted twice.
    EXPECT_EQ(pairs("sale", sale),
              "2100|4000|50.0|S-20260505-0001 advance applied|\n"
              "1200|4000|30.0|S-20260505-0001 AR|\n");
    EXPECT_EQ(pairs("payment", pay), "1000|2100|50.0|PAY-20260503-0001 customer advance|\n");
    // In chain order, each in its own document's store; the acting store comes back.
    EXPECT_EQ(hooks.calls, (std::vector<std::string>{
                               "sale " + std::to_string(sale) + " @none",
                               "payment " + std::to_string(pay) + " @" + std::to_string(main_store),
                               "sale " + std::to_string(sale) + " @" + std::to_string(store2)}));
    EXPECT_EQ(c().state().store_id, main_store);
    EXPECT_EQ(rows("SELECT DISTINCT store_id FROM gl_entry WHERE source_table = 'sale'"),
              std::to_string(store2) + "|\n");

    // Row ids are left out on purpose: a replayed document gets its pairs written again, so only
    // the content of the pairs can be compared.
    const std::string kPairs =
        "SELECT source_table, source_id, coa_code, debit_tmt, credit_tmt, memo, store_id "
        "FROM gl_entry ORDER BY source_table, source_id, coa_code, debit_tmt";
    struct Case {
        const char* name;
        const char* from;
        std::function<void()> before;
        std::vector<std::string> keys;  // the hooks given
        std::vector<std::string> calls;
    } cases[] = {
        {"from a later date", "2026-05-04", [] {}, {"sale", "payment"}, {"sale"}},
        {"a hook missing", "2026-05-01", [] {}, {"sale"}, {"sale"}},
        {"a voided sale",
         "2026-05-01",
         [&] { c().run("UPDATE sale SET status = 'reversed' WHERE id = ?", sale); },
         {"sale", "payment"},
         {"payment"}},
        {"an expense",
         "2026-05-01",
         [&] { c().run("UPDATE payment SET kind = 'expense' WHERE id = ?", pay); },
         {"sale", "payment"},
         {"sale"}},
    };
    for (auto& k : cases) {
        const std::string pairs_before = rows(kPairs);
        storage::WriteTx tx(c());  // rolled back
        // The change runs inside the case's own transaction, so the rollback at the end of the
        // loop body undoes it and the next case starts from the same books.
        k.before();
        hooks.calls.clear();
        std::map<std::string, Post> given;
        for (const auto& key : k.keys)
            given[key] = map[key];
        money::replay_party_gl_from(c(), p, k.from, hooks.steps(given));
        std::vector<std::string> kinds;
        // Cuts "sale 1 @2" down to "sale". The ids and stores were checked above; here it matters
        // only which kinds of document were posted, and in what order.
        for (const auto& call : hooks.calls)
            kinds.push_back(call.substr(0, call.find(' ')));
        EXPECT_EQ(kinds, k.calls) << k.name;
        // A document the replay skips keeps its pairs; the others get the same ones again.
        EXPECT_EQ(rows(kPairs), pairs_before) << k.name;
    }

    // A failing hook leaves the acting store as it was; the caller's rollback does the rest.
    {
        // The hook throws while the sale's own store is acting, which is when the acting store is
        // at risk of staying switched for the rest of the connection's life.
        storage::WriteTx tx(c());
        const auto failing = hooks.steps(
            {{"sale", [](storage::Db&, int64_t) { throw std::runtime_error("boom"); }}});
        EXPECT_THROW(money::replay_party_gl_from(c(), p, "2026-05-01", failing),
                     std::runtime_error);
        EXPECT_EQ(c().state().store_id, main_store);
    }
    // Two pairs of two rows each, the 50 and the 30. The failed replay had begun its work on the
    // sale, and the rollback brought the rows back.
    EXPECT_EQ(count("SELECT COUNT(*) FROM gl_entry WHERE source_table = 'sale'"), 4);
    // No write transaction is open here either, yet the bad date is what gets reported, so the
    // date is checked first. std::invalid_argument derives from std::logic_error, so the order of
    // these two checks can be seen only through the narrower type.
    EXPECT_THROW(money::replay_party_gl_from(c(), p, "3 May", hooks.steps(map)),
                 std::invalid_argument);
    EXPECT_THROW(money::replay_party_gl_from(c(), p, "2026-05-01", hooks.steps(map)),
                 std::logic_error);
}

// ---- opening balances ----------------------------------------------------------------------

TEST_F(Shop, OpeningBalancesKeepTheirSign) {
    struct Case {
        const char* type;
        double amount;
        const char* row;   // debit|credit|balance|notes|
        const char* pair;  // debit account|credit account|amount|memo|
        const char* audit;
    } cases[] = {
        {"C", 100, "100.0|0.0|100.0|Opening AR balance|", "1200|9999|100.0|Opening AR|",
         "Opening AR balance 100.00 TMT"},
        {"C", -40, "0.0|40.0|-40.0|Opening advance balance|", "9999|2100|40.0|Opening advance|",
         "Opening advance balance 40.00 TMT"},
        {"B", 25.5, "25.5|0.0|25.5|Opening AR balance|", "1200|9999|25.5|Opening AR|",
         "Opening AR balance 25.50 TMT"},
        {"S", 60, "0.0|60.0|-60.0|Opening AP balance|", "9999|2000|60.0|Opening AP|",
         "Opening AP balance 60.00 TMT"},
        {"S", -15, "15.0|0.0|15.0|Opening prepayment balance|",
         "2000|9999|15.0|Opening prepayment|", "Opening prepayment balance 15.00 TMT"},
        {"c", 0.0009, "", "", ""},  // below a tenth of a cent: no balance at all
    };
    c().run("INSERT INTO store(code, name) VALUES('S2', 'Second')");
    c().set_store(c().last_insert_id());  // go-live balances still belong to the company
    for (const auto& k : cases) {
        const int64_t p = party(k.type, std::string("Party ") + k.type, k.amount, "2026-04-30");
        const std::string where = " WHERE party_id = " + std::to_string(p);
        // An empty row string in the table stands for "no opening row at all", so the expected
        // result is then empty text instead of a lone newline.
        EXPECT_EQ(rows("SELECT debit_tmt, credit_tmt, balance_tmt, notes FROM ledger" + where),
                  k.row[0] ? std::string(k.row) + "\n" : "")
            << k.type << " " << k.amount;
        if (!k.row[0]) {
            EXPECT_EQ(count("SELECT COUNT(*) FROM audit WHERE action = 'open_bal' AND row_id = " +
                            std::to_string(p)),
                      0);
            continue;
        }
        // The pairs of an opening balance are filed under the id of its ledger row. The ledger row
        // itself carries source_id 0, as there is no document behind it, so this id is the only
        // link between the two.
        const int64_t row = *c().scalar_i64("SELECT id FROM ledger" + where);
        EXPECT_EQ(rows("SELECT source_table, source_id, dated_at FROM ledger" + where),
                  "open_bal|0|2026-04-30|\n");
        EXPECT_EQ(pairs("open_bal", row), std::string(k.pair) + "\n") << k.type << k.amount;
        // One distinct row proves that both halves of the pair share the opening date and store 1,
        // although the connection is acting in the second store.
        EXPECT_EQ(rows("SELECT DISTINCT dated_at, store_id FROM gl_entry WHERE source_table = "
                       "'open_bal' AND source_id = " +
                       std::to_string(row)),
                  "2026-04-30|1|\n");
        EXPECT_EQ(rows("SELECT user_id, table_name, notes FROM audit WHERE action = 'open_bal' "
                       "AND row_id = " +
                       std::to_string(p)),
                  std::string("1|party|") + k.audit + "|\n");
    }
    // One insert row for each of the six parties made above. The last of them had no opening
    // balance, so that balance does not decide whether the creation itself is audited.
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit WHERE action = 'insert' AND table_name = 'party'"),
              6);
    // The opening date defaults to the shop's today.
    const int64_t p = party("C", "Today", 10, "  ");
    EXPECT_EQ(c().scalar_text("SELECT dated_at FROM ledger WHERE party_id = ?", p),
              storage::shop_today(c()).iso());
}

TEST_F(Shop, ARefusedNewPartyLeavesNothing) {
    party("C", "First", 0, "", "C-0100");
    lock("2026-03-31");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        // The initializers fill NewParty in order: code, type and name first, the credit limit
        // seventh, the opening balance eighth and its date ninth. The walk-in case has blanks
        // around the code, so it also shows that codes are trimmed before they are compared. The
        // closed case is dated on the lock day itself.
        trade::NewParty in;
        int status;
        std::string detail;
    } cases[] = {
        {"type", {"", "X", "N"}, 400, "type must be C,S,B"},
        {"long type", {"", "CUSTOMER", "N"}, 400, "type must be C,S,B"},
        {"name", {"", "C", "  "}, 400, "Name required"},
        {"duplicate", {"C-0100", "C", "N"}, 400, "Code already exists: C-0100"},
        {"walk-in code", {" WALK-IN ", "C", "N"}, 400, "Code already exists: WALK-IN"},
        {"limit", {"", "C", "N", "", "", "", -1}, 400, "credit_limit_tmt cannot be negative"},
        {"limit nan", {"", "C", "N", "", "", "", nan}, 400, "credit_limit_tmt must be a number"},
        {"opening nan",
         {"", "C", "N", "", "", "", 0, nan},
         400,
         "opening_balance_tmt must be a number"},
        {"opening huge",
         {"", "S", "N", "", "", "", 0, 1e13},
         400,
         "opening_balance_tmt is too large"},
        {"date",
         {"", "C", "N", "", "", "", 0, 5, "2026-5-1"},
         400,
         "document date must be YYYY-MM-DD"},
        {"date with time",
         {"", "C", "N", "", "", "", 0, 5, "2026-05-01T10:00"},
         400,
         "document date must be YYYY-MM-DD"},
        {"closed",
         {"", "S", "N", "", "", "", 0, -5, "2026-03-31"},
         422,
         "Books are closed through 2026-03-31 — documents dated on or before that day can no "
         "longer be added or changed. An admin can move the lock date in Settings → Company."},
    };
    const std::string before =
        rows("SELECT COUNT(*) FROM party") + rows("SELECT COUNT(*) FROM ledger") +
        rows("SELECT COUNT(*) FROM gl_entry") + rows("SELECT COUNT(*) FROM audit");
    for (const auto& k : cases) {
        // Each attempt has its own transaction, which ends uncommitted, as it would for a caller
        // that lets the refusal pass through. Whatever was written before the refusal goes with
        // it, and that is the state the counts below compare.
        storage::WriteTx tx(c());
        // refusal returns the status and text of what the call threw, so both are compared at
        // once. In the quick-add cases further down, a pair of 0 and empty text means that nothing
        // was refused.
        EXPECT_EQ(refusal([&] { trade::create_party_in_tx(c(), 1, k.in); }),
                  std::make_pair(k.status, k.detail))
            << k.name;
    }
    EXPECT_EQ(rows("SELECT COUNT(*) FROM party") + rows("SELECT COUNT(*) FROM ledger") +
                  rows("SELECT COUNT(*) FROM gl_entry") + rows("SELECT COUNT(*) FROM audit"),
              before);
    // Without a balance the date is not a document date: a closed day does not matter.
    party("C", "No balance", 0, "2026-03-01");
    // The day after the lock date is the first one that takes an opening balance.
    party("C", "Open day", 5, "2026-04-01");
}

TEST_F(Shop, GeneratedCodesCountThePartiesOfTheType) {
    // The walk-in customer is the first C; a taken number is stepped over.
    party("C", "Hand-coded", 0, "", "C-0003");
    storage::WriteTx tx(c());
    // Two C parties exist, the walk-in customer and C-0003, so counting suggests number 3. That
    // code is taken, and the next one is C-0004.
    EXPECT_EQ(trade::next_party_code(c(), 'C'), "C-0004");
    EXPECT_EQ(trade::next_party_code(c(), 'S'), "S-0001");
    EXPECT_EQ(trade::next_party_code(c(), 'B'), "B-0001");
    // The letter comes from the calling code and not from a user, so a type without codes is an
    // exception and not a refusal with a status.
    EXPECT_THROW(trade::next_party_code(c(), 'X'), std::invalid_argument);
    tx.commit();
    EXPECT_EQ(c().scalar_text("SELECT code FROM party WHERE id = ?", party("S", "S1")), "S-0001");
    EXPECT_EQ(c().scalar_text("SELECT code FROM party WHERE id = ?", party("S", "S2")), "S-0002");
    // C-0004 is still free although next_party_code named it above: asking for a code does not
    // reserve it. It has to be asked for in the same write transaction that inserts the party, or
    // two callers could get the same one.
    EXPECT_EQ(c().scalar_text("SELECT code FROM party WHERE id = ?", party("C", "C4")), "C-0004");
}

// ---- edits, (de)activation, delete ---------------------------------------------------------

TEST_F(Shop, EditsKeepTheCodeAndTheOpeningPairsOnTheirSide) {
    const int64_t p = party("C", "Old name", 100, "2026-04-30");
    // The ledger row keeps its id through all the edits below, so pairs() can follow the opening
    // pairs as they are rewritten under it.
    const int64_t row = *c().scalar_i64("SELECT id FROM ledger WHERE party_id = ?", p);
    auto save = [&](trade::PartyEdit e, int64_t id) {
        storage::WriteTx tx(c());
        trade::save_party_in_tx(c(), 1, id, e);
        tx.commit();
    };
    // The fields are name, phone, address, type and credit limit. Text is trimmed, and an address
    // of blanks is stored as NULL. The code is not among the fields, so it stays C-0002 even when
    // the type no longer fits its letter.
    save({"  New name ", " 993 ", "  ", "B", 250}, p);
    EXPECT_EQ(rows("SELECT code, name, phone, address, type, credit_limit_tmt FROM party WHERE "
                   "id = " +
                   std::to_string(p)),
              "C-0002|New name|993|NULL|B|250.0|\n");
    EXPECT_EQ(pairs("open_bal", row), "1200|9999|100.0|Opening AR|\n");  // same side
    // To the supplier side: what the party owes the shop is now a prepayment to a supplier.
    save({"New name", "", "", "S", 0}, p);
    // The ledger row is still a debit of 100. Only the accounts follow the type: for a supplier a
    // debit is a prepayment, so 1200 gives way to 2000, and changing back restores the first pair
    // exactly.
    EXPECT_EQ(pairs("open_bal", row), "2000|9999|100.0|Opening prepayment|\n");
    save({"New name", "", "", "C", 0}, p);
    EXPECT_EQ(pairs("open_bal", row), "1200|9999|100.0|Opening AR|\n");
    EXPECT_EQ(rows("SELECT notes FROM audit WHERE action = 'edit' ORDER BY id LIMIT 1"),
              "C-0002 → New name|\n");

    const int64_t walk_in = *c().scalar_i64("SELECT id FROM party WHERE code = 'WALK-IN'");
    // Closes the day the opening balance is dated. Moving the pairs to other accounts would then
    // change a closed day, which is why the type change to S in the table is refused with 422.
    lock("2026-04-30");
    struct Case {
        const char* name;
        int64_t id;
        trade::PartyEdit in;
        int status;
        std::string detail;
    } cases[] = {
        {"blank name", p, {" ", "", "", "C"}, 400, "Name required"},
        {"type", p, {"N", "", "", "customer"}, 400, "type must be C, S or B"},
        {"limit", p, {"N", "", "", "C", -3}, 400, "credit_limit_tmt cannot be negative"},
        {"missing", p + 50, {"N", "", "", "C"}, 404, "Party not found"},
        {"walk-in", walk_in, {"Walk", "", "", "C"}, 400, "Walk-in customer is reserved."},
        {"closed side change", p, {"N", "", "", "S"}, 422, ""},
    };
    for (const auto& k : cases) {
        storage::WriteTx tx(c());
        auto r = refusal([&] { trade::save_party_in_tx(c(), 1, k.id, k.in); });
        EXPECT_EQ(r.first, k.status) << k.name;
        // An empty detail in the table means that only the status is checked.
        if (!k.detail.empty()) {
            EXPECT_EQ(r.second, k.detail) << k.name;
        }
    }
    // C and B use the same accounts for the opening balance, so no pair has to move, and the edit
    // is accepted even though the opening day is closed.
    save({"Closed but same side", "", "", "B", 0}, p);
}

TEST_F(Shop, ActivationHidesAndRestoresAParty) {
    const int64_t p = party("S", "Un");
    auto set = [&](int64_t id, bool on) {
        storage::WriteTx tx(c());
        trade::set_party_active_in_tx(c(), 1, id, on);
        tx.commit();
    };
    // The last argument adds the inactive parties to the active ones; it does not select them
    // alone. That is why the count is 0 without it and 1 with it for the same hidden party.
    auto listed = [&](bool inactive) { return trade::list_parties(c(), "S", "", inactive).size(); };
    set(p, false);
    EXPECT_EQ(listed(false), 0u);
    EXPECT_EQ(listed(true), 1u);
    set(p, true);
    EXPECT_EQ(listed(false), 1u);
    // The pattern '%activate' catches both "deactivate" and "reactivate", so one query gives the
    // two steps in order.
    EXPECT_EQ(rows("SELECT action, notes FROM audit WHERE table_name = 'party' AND action LIKE "
                   "'%activate' ORDER BY id"),
              "deactivate|S-0001|\nreactivate|S-0001|\n");
    const int64_t walk_in = *c().scalar_i64("SELECT id FROM party WHERE code = 'WALK-IN'");
    storage::WriteTx tx(c());
    // An unknown id is refused in both directions, so switching a party on cannot pass for success
    // when there is no such party.
    EXPECT_EQ(refusal([&] { trade::set_party_active_in_tx(c(), 1, p + 9, false); }).first, 404);
    EXPECT_EQ(refusal([&] { trade::set_party_active_in_tx(c(), 1, p + 9, true); }).first, 404);
    EXPECT_EQ(refusal([&] { trade::set_party_active_in_tx(c(), 1, walk_in, false); }),
              std::make_pair(400, std::string("Walk-in customer is reserved.")));
}

TEST_F(Shop, DeleteTakesTheOpeningBalanceAndItsPairsAlong) {
    const int64_t p = party("C", "Gone", 40, "2026-04-30");
    // Read before the delete: the pairs are filed under this id, and once the ledger row is gone
    // there is no other way to ask for them.
    const int64_t row = *c().scalar_i64("SELECT id FROM ledger WHERE party_id = ?", p);
    {
        storage::WriteTx tx(c());
        // The call returns the party it has just deleted, so its type can still be read when the
        // row no longer exists.
        EXPECT_EQ(trade::delete_party_in_tx(c(), 1, p).type, "C");
        tx.commit();
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM party WHERE id = " + std::to_string(p)), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM ledger"), 0);
    EXPECT_EQ(pairs("open_bal", row), "");
    // The note keeps the code and the name, because the audit's row id no longer leads to a party.
    EXPECT_EQ(rows("SELECT notes FROM audit WHERE action = 'delete'"), "C-0002 Gone|\n");
}

TEST_F(Shop, DeleteIsRefusedWhileAnythingButTheOpeningRefersToTheParty) {
    const int64_t used = party("B", "Used", 10, "2026-04-30");
    const int64_t cash = *c().scalar_i64("SELECT id FROM account WHERE code = 'CASH'");
    // The sale and the payment below are both reversed, and both still block the delete: what
    // counts is the reference, not the status.
    c().run(
        "INSERT INTO sale(doc_no, doc_date, customer_id, status) VALUES('S-20260501-0001', "
        "'2026-05-01', ?, 'reversed')",
        used);
    c().run(
        "INSERT INTO purchase(doc_no, doc_date, supplier_id) VALUES('P-20260501-0001', "
        "'2026-05-01', ?), ('P-20260501-0002', '2026-05-01', ?)",
        used, used);
    c().run(
        "INSERT INTO payment(doc_no, party_id, account_id, direction, doc_date, amount_tmt, "
        "method, status) VALUES('PAY-20260501-0001', ?, ?, 'out', '2026-05-01', 1, 'cash', "
        "'reversed')",
        used, cash);
    {
        storage::WriteTx tx(c());
        // A row of zero leaves the balance and the books as they were, so no rule has to be
        // tolerated, yet it counts as a reference.
        money::add_ledger_row_in_tx(c(), used, "2026-05-01", "purchase", 1, 0, 0, "P-1");
        tx.commit();
    }
    // Created before the lock is set, as its opening balance could not be entered afterwards.
    // Deleting the party would take pairs out of a closed day, hence the 422.
    const int64_t closed = party("S", "Closed", -20, "2026-03-01");
    lock("2026-03-31");
    const int64_t walk_in = *c().scalar_i64("SELECT id FROM party WHERE code = 'WALK-IN'");
    struct Case {
        int64_t id;
        int status;
        std::string detail;
    } cases[] = {
        {used, 400,
         "Can't delete — references exist: 2 purchase(s), 1 sale(s), 1 payment(s), 1 "
         "transaction ledger entry(ies). Delete those documents first, or deactivate this party "
         "instead."},
        {walk_in, 400, "Walk-in customer is reserved."},
        {used + 100, 404, "Party not found"},
        {closed, 422, ""},
    };
    for (const auto& k : cases) {
        storage::WriteTx tx(c());
        auto r = refusal([&] { trade::delete_party_in_tx(c(), 1, k.id); });
        EXPECT_EQ(r.first, k.status) << k.id;
        if (!k.detail.empty()) {
            EXPECT_EQ(r.second, k.detail);
        }
    }
    // Both openings are still complete, one ledger row and two gl_entry rows for each of the two
    // parties, so a refusal takes nothing away before it is raised.
    EXPECT_EQ(count("SELECT COUNT(*) FROM ledger WHERE source_table = 'open_bal'"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM gl_entry WHERE source_table = 'open_bal'"), 4);
}

// ---- lists and the quick-add ---------------------------------------------------------------

TEST_F(Shop, ListsSearchNameCodeAndPhoneInAnyAlphabet) {
    party("C", "Çaýhana Öý");
    party("B", "бакалея Мир");
    party("S", "Zeta supplies");
    c().run("UPDATE party SET phone = '+993 65 123456' WHERE name = 'Zeta supplies'");
    auto names = [&](std::string_view types, std::string_view q) {
        std::vector<std::string> out;
        for (const auto& r : trade::list_parties(c(), types, q, false))
            out.push_back(r.name);
        return out;
    };
    using V = std::vector<std::string>;
    // The expected order follows the characters' code points and not any one alphabet: Latin W,
    // then Ç, then Cyrillic. A new name in these lists has to be placed the same way.
    EXPECT_EQ(names("CB", ""), (V{"Walk-in customer", "Çaýhana Öý", "бакалея Мир"}));
    EXPECT_EQ(names("SB", ""), (V{"Zeta supplies", "бакалея Мир"}));
    // Case is folded beyond ASCII: the capitals Ç and Ý find their small forms, and "мир" with
    // blanks around it finds "Мир" in the next check.
    EXPECT_EQ(names("CB", "ÇAÝ"), V{"Çaýhana Öý"});
    EXPECT_EQ(names("CB", "  мир "), V{"бакалея Мир"});
    // Matches the code C-0002 in lower case. The walk-in customer is also of type C, but its code
    // is WALK-IN, so it is not found.
    EXPECT_EQ(names("CB", "c-000"), V{"Çaýhana Öý"});
    EXPECT_EQ(names("CB", "b-0001"), V{"бакалея Мир"});
    EXPECT_EQ(names("SB", "65 123"), V{"Zeta supplies"});
    // The percent sign is searched for as an ordinary character. Read as a wildcard it would match
    // the whole list.
    EXPECT_EQ(names("CB", "%"), V{});
}

TEST_F(Shop, ListPagesAddUpToTheWholeListAndSearchesPageToo) {
    // Odd numbers give six names with Ý, 101 to 111, and even ones give five Rose names, 102 to
    // 110. Only 103 gets a balance, which shows whether a page puts balances with the right
    // parties.
    for (int i = 1; i <= 11; ++i)
        party("C", (i % 2 ? "Ýyldyz " : "Rose ") + std::to_string(100 + i), i == 3 ? 40 : 0);
    auto page = [&](const trade::PartyFilter& f, int64_t limit, int64_t offset) {
        std::string out;
        for (const auto& r : trade::list_parties(c(), f, limit, offset))
            out += r.name + (r.balance_tmt != 0 ? "=" + util::fmt_money(r.balance_tmt) : "") + ";";
        return out;
    };
    const trade::PartyFilter all{"CB"};
    EXPECT_EQ(trade::count_parties(c(), all), 12);  // the walk-in customer too
    // Pages in the back half are read from the end backwards; they join up all the same,
    // in either order.
    for (const trade::PartyFilter& f : {all, trade::PartyFilter{"CB", "", false, "code"}}) {
        std::string joined;
        // Twelve parties in pages of five give 5, 5 and 2. A limit of -1 returns the whole list
        // for comparison. A page read from the end and not turned back round, or cut off by one,
        // would make the joined text differ.
        for (int64_t off = 0; off < 15; off += 5)
            joined += page(f, 5, off);
        EXPECT_EQ(joined, page(f, -1, 0)) << f.sort;
    }
    EXPECT_EQ(page(all, 5, 0), "Rose 102;Rose 104;Rose 106;Rose 108;Rose 110;");
    EXPECT_EQ(page(all, 5, 10), "Ýyldyz 109;Ýyldyz 111;");
    // An offset past the last party gives an empty page and not an error.
    EXPECT_EQ(page(all, 5, 15), "");
    EXPECT_EQ(page({"CB", "", false, "code"}, 2, 0), "Ýyldyz 101;Rose 102;");  // C-0001, C-0002
    // By code, the walk-in customer comes last because WALK-IN sorts after the C- codes, while by
    // name it stands between Rose and Ýyldyz. Offset 10 of 12 leaves the last two.
    EXPECT_EQ(page({"CB", "", false, "code"}, 2, 10), "Ýyldyz 111;Walk-in customer;");

    // A search in another letter case pages over its own matches, with their balances.
    const trade::PartyFilter stars{"CB", "ÝYLDYZ"};
    EXPECT_EQ(trade::count_parties(c(), stars), 6);
    // Offset and limit apply to the six matches and not to the whole list, so the first page holds
    // 101 and 103, and offset 4 gives the last two.
    EXPECT_EQ(page(stars, 2, 0), "Ýyldyz 101;Ýyldyz 103=40.00;");
    EXPECT_EQ(page(stars, 2, 4), "Ýyldyz 109;Ýyldyz 111;");
    EXPECT_EQ(page(stars, 2, 6), "");

    // The counts of every kind of list, inactive parties and the other kinds among them.
    party("B", "Both ways");
    party("S", "Seller");
    party("S", "Gone seller");
    c().run("UPDATE party SET active = 0 WHERE name IN ('Rose 104', 'Gone seller', 'Both ways')");
    // The filter is a set of single letters. A party whose type is the text 'CB' must not match
    // the filter "CB", nor may an X party show up in any list.
    c().run(
        "INSERT INTO party(code, type, name) VALUES('X-1', 'X', 'Odd'), ('Y-1', 'CB', 'Odder')");
    struct Case {
        const char* types;
        bool inactive;
        int64_t n;
    } cases[] = {{"CB", false, 11}, {"CB", true, 13}, {"SB", false, 1}, {"SB", true, 3},
                 {"S", false, 1},   {"C", true, 12},  {"", true, 0}};
    for (const auto& k : cases) {
        const trade::PartyFilter f{k.types, "", k.inactive};
        EXPECT_EQ(trade::count_parties(c(), f), k.n) << k.types << k.inactive;
        // The count and the list are separate calls, and a pager that trusts the count needs the
        // two to agree for every filter.
        EXPECT_EQ(trade::count_parties(c(), f),
                  static_cast<int64_t>(trade::list_parties(c(), f).size()))
            << k.types << k.inactive;
    }
}

TEST_F(Shop, QuickAddTakesNoMoneyAndChecksItsFields) {
    struct Case {
        const char* name;
        trade::QuickPartyInput in;
        int status;
        std::string detail;
        char type = 'C';
    } cases[] = {
        {"customer", {"customer", "", "A"}, 0, "", 'C'},
        {"supplier word", {" supplier ", "", "A"}, 0, "", 'S'},
        {"both", {"b", "", "A"}, 0, "", 'B'},
        {"unknown kind", {"vendor", "", "A"}, 400, "type must be C, S or B"},
        {"no name", {"C", "X", "  "}, 400, "name required"},
        {"long name", {"C", "", std::string(201, 'n')}, 400, "party fields are too long"},
        {"long code", {"C", std::string(65, 'k'), "A"}, 400, "party fields are too long"},
        {"limit 0", {"C", "", "A", "", "", std::nullopt, std::nullopt, "0"}, 0, ""},
        {"limit 0.0", {"C", "", "A", "", "", "0.0", " ", ""}, 0, ""},
        {"limit 5",
         {"C", "", "A", "", "", std::nullopt, std::nullopt, "5"},
         400,
         "financial fields are not accepted by quick-add"},
        {"opening date",
         {"C", "", "A", "", "", std::nullopt, "2026-01-01", std::nullopt},
         400,
         "financial fields are not accepted by quick-add"},
        {"opening text",
         {"C", "", "A", "", "", "lots", std::nullopt, std::nullopt},
         400,
         "financial fields are not accepted by quick-add"},
    };
    for (const auto& k : cases) {
        // The inner check runs only if the input is accepted, as a refusal leaves the lambda
        // first. For refused cases the type column keeps its default and is not looked at.
        auto r = refusal([&] { EXPECT_EQ(trade::check_quick_party(k.in).type, k.type) << k.name; });
        EXPECT_EQ(r, std::make_pair(k.status, k.detail)) << k.name;
    }
    // Two hundred letters of any alphabet fit.
    std::string name(100, 'a');
    // Each ý takes two bytes in UTF-8, so the name is 200 letters but 300 bytes long. It passes
    // where 201 plain letters were refused above, which shows that the limit counts letters.
    for (int i = 0; i < 100; ++i)
        name += "ý";
    trade::QuickParty q = trade::check_quick_party({"S", "", name});
    storage::WriteTx tx(c());
    const auto made = trade::quick_add_party_in_tx(c(), 1, q);
    EXPECT_EQ(made.code, "S-0001");
    // A duplicate code can be found only against the database, so it is refused here in the
    // transaction and not by check_quick_party.
    q.code = "S-0001";
    EXPECT_EQ(refusal([&] { trade::quick_add_party_in_tx(c(), 1, q); }),
              std::make_pair(400, std::string("Code already exists: S-0001")));
    q.code = "";
    // The lengths are checked again when the party is added, so a QuickParty changed after
    // check_quick_party, as q is here, does not get past them: 81 characters of phone and 501 of
    // address are refused.
    q.phone = std::string(81, '9');
    EXPECT_EQ(refusal([&] { trade::quick_add_party_in_tx(c(), 1, q); }).second,
              "party fields are too long");
    q.phone = "";
    q.address = std::string(501, 'a');
    EXPECT_EQ(refusal([&] { trade::quick_add_party_in_tx(c(), 1, q); }).second,
              "party fields are too long");
    // The refusals were caught inside this transaction, and the party made before them is still
    // committed with it.
    tx.commit();
    EXPECT_EQ(rows("SELECT type, credit_limit_tmt, phone, active FROM party WHERE id = " +
                   std::to_string(made.id)),
              "S|0.0|NULL|1|\n");
    // The quick-add leaves a single audit row under its own action, unlike create_party_in_tx,
    // whose rows say insert. A party added this way can thus be told apart later.
    EXPECT_EQ(rows("SELECT action, notes FROM audit WHERE row_id = " + std::to_string(made.id)),
              "party_create_api|S S-0001|\n");
}

// ---- the routes ----------------------------------------------------------------------------

namespace {

using test::form;

// The real server: the administrator "boss" from the setup wizard, a manager, two cashiers
// with different sections and a viewer, each signed in, all reading English.
struct Site : test::SiteTest {
    std::vector<test::SiteUser> users() const override {
        // The fields are name, role and sections. In the tests below mara and view, with no
        // section given, open the parties pages, while till and store are each held to the section
        // named for them.
        return {{"mara", "manager", ""},
                {"till", "cashier", "sales"},
                {"store", "cashier", "warehouse"},
                {"wh_mgr", "manager", "warehouse"},
                {"view", "viewer", ""}};
    }
    void TearDown() override {
        auto c = shop();
        // Nothing is tolerated here, as the scenarios reach the books through the routes, which
        // have to write documents and pairs together.
        EXPECT_EQ(books_problems(c), std::vector<std::string>{});
    }
};

}  // namespace

TEST_F(Site, ManagersCreateEditAndDeletePartiesOthersOnlyLook) {
    // Access: everyone signed in sees the lists; only management changes them.
    for (const char* who : {"view", "mara", "boss"})
        EXPECT_EQ(html(who, "/customers")->status, 200) << who;
    for (const char* who : {"till", "store"})  // the parties section is not theirs
        EXPECT_EQ(html(who, "/customers")->status, 403) << who;
    const std::string new_party = form({{"type", "C"},
                                        {"name", "Aýna"},
                                        {"phone", "+993 61"},
                                        {"opening_balance_tmt", "120.5"},
                                        {"opening_balance_date", "2026-04-30"}});
    for (const char* who : {"view", "till"})
        EXPECT_EQ(b(who).post_form("/parties/new", new_party)->status, 403) << who;
    auto made = b("mara").post_form("/parties/new", new_party);
    ASSERT_EQ(made->status, 303);
    // The redirect follows the type of the new party: a customer leads to the customers list, and
    // the supplier below to the suppliers list.
    EXPECT_EQ(made->get_header_value("Location"), "/customers");
    auto sup = b("mara").post_form("/parties/new", form({{"type", "S"}, {"name", "Bugdaý"}}));
    EXPECT_EQ(sup->get_header_value("Location"), "/suppliers");

    // A connection of the test's own to the same database, used to look behind the answers of the
    // server.
    auto c = shop();
    const int64_t id = *c.scalar_i64("SELECT id FROM party WHERE name = 'Aýna'");
    const std::string page = "/parties/" + std::to_string(id);
    // The letters of the search have to be URL-encoded, as Ý is not ASCII. The match ignores case,
    // so AÝN finds Aýna.
    auto list = html("view", "/customers?q=" + util::url_encode("AÝN"));
    EXPECT_NE(list->body.find("Aýna"), std::string::npos);
    EXPECT_NE(list->body.find("120.50"), std::string::npos);
    EXPECT_EQ(html("view", "/suppliers")->body.find("Aýna"), std::string::npos);
    auto detail_page = html("view", page);
    EXPECT_EQ(detail_page->status, 200);
    EXPECT_NE(detail_page->body.find("Opening AR balance"), std::string::npos);
    EXPECT_EQ(detail_page->body.find("/parties/" + std::to_string(id) + "/save"),
              std::string::npos);  // no forms for a viewer
    EXPECT_NE(html("mara", page)->body.find("/save"), std::string::npos);
    EXPECT_EQ(html("view", "/parties/99999")->status, 404);

    // Refusals answer with their text and keep nothing.
    struct Case {
        const char* path;
        std::string body;
        int status;
        std::string detail;
    } cases[] = {
        {"/parties/new", form({{"type", "Q"}, {"name", "N"}}), 400, "type must be C,S,B"},
        {"/parties/new", form({{"type", "C"}, {"name", "N"}, {"opening_balance_tmt", "nan"}}), 400,
         "opening_balance_tmt must be a number"},
        {"/parties/new", form({{"type", "C"}, {"name", "N"}, {"opening_balance_tmt", "1e13"}}), 400,
         "opening_balance_tmt is too large"},
        {"/parties/new",
         form({{"type", "C"},
               {"name", "N"},
               {"opening_balance_tmt", "5"},
               {"opening_balance_date", "30.04.2026"}}),
         400, "document date must be YYYY-MM-DD"},
        {"/parties/new", form({{"type", "C"}, {"name", "N"}, {"code", "C-0002"}}), 400,
         "Code already exists: C-0002"},
        {"/parties/99999/save", form({{"type", "C"}, {"name", "N"}}), 404, "Party not found"},
        {"/parties/99999/deactivate", "", 404, "Party not found"},
        {"/parties/99999/reactivate", "", 404, "Party not found"},
        {"/parties/99999/delete", "", 404, "Party not found"},
        {"/parties/1/delete", "", 400, "Walk-in customer is reserved."},
        {"/parties/1/save", form({{"type", "C"}, {"name", "N"}}), 400,
         "Walk-in customer is reserved."},
    };
    const int64_t parties = *c.scalar_i64("SELECT COUNT(*) FROM party");
    for (const auto& k : cases) {
        // Sent as the manager, so that each refusal comes from the data and not from the role.
        auto r = b("mara").post_form(k.path, k.body);
        EXPECT_EQ(r->status, k.status) << k.path << " " << k.body;
        EXPECT_EQ(detail(r), k.detail) << k.path << " " << k.body;
    }
    EXPECT_EQ(*c.scalar_i64("SELECT COUNT(*) FROM party"), parties);

    // Edit, (de)activate, delete: each answers with its flash on the next page.
    struct Step {
        std::string path, body, location, flash;
    } steps[] = {
        {page + "/save", form({{"type", "B"}, {"name", "Aýna Gurban"}, {"credit_limit_tmt", ""}}),
         page, "Party saved"},
        {page + "/deactivate", "", page, "Deactivated"},
        {page + "/reactivate", "", page, "Reactivated"},
        {page + "/delete", "", "/customers", "Party deleted"},
    };
    for (const auto& s : steps) {
        // The viewer tries each step first. If a refusal let the action through, the manager's own
        // attempt would meet a changed party, most plainly at the delete.
        EXPECT_EQ(b("view").post_form(s.path, s.body)->status, 403) << s.path;
        auto r = b("mara").post_form(s.path, s.body);
        EXPECT_EQ(r->status, 303) << s.path << " " << r->body;
        EXPECT_EQ(r->get_header_value("Location"), s.location);
        // The flash waits for the next page that the same user opens, whichever it is, so
        // /customers will do for each step, even after the party's own page is gone.
        EXPECT_NE(html("mara", "/customers")->body.find(s.flash), std::string::npos) << s.flash;
    }
    const int64_t mara = user_id("mara");
    EXPECT_EQ(c.scalar_i64("SELECT COUNT(*) FROM party WHERE id = ?", id), 0);
    auto st = c.prepare(
        "SELECT action FROM audit WHERE table_name = 'party' AND row_id = ? AND user_id = ? "
        "ORDER BY id");
    st.bind_all(id, mara);
    std::vector<std::string> actions;
    while (st.step())
        actions.push_back(st.text(0));
    // Creating a party with an opening balance writes two rows, insert and open_bal. Filtering by
    // mara's id also shows that the viewer's refused attempts are not recorded as hers.
    EXPECT_EQ(actions, (std::vector<std::string>{"insert", "open_bal", "edit", "deactivate",
                                                 "reactivate", "delete"}));
    // Aýna's opening of 120.50 had the only pairs in this shop, as Bugdaý was created without a
    // balance, so the delete has to leave the table empty.
    EXPECT_EQ(c.scalar_i64("SELECT COUNT(*) FROM gl_entry"), 0);
}

TEST_F(Site, QuickAddFollowsRolesAndSections) {
    auto post = [&](const std::string& who, const std::string& body) {
        return b(who).post("/api/parties/create", body, "application/json");
    };
    struct Case {
        const char* who;
        std::string body;
        int status;
        std::string detail;  // or the created type
    } cases[] = {
        {"till", R"({"name": "Walk-up", "phone": " 61 "})", 200, "C"},
        {"till", R"({"kind": "customer", "name": "By kind", "credit_limit_tmt": 0})", 200, "C"},
        {"till", R"({"type": "", "kind": "both", "name": "X"})", 403,
         "Dual-role party creation requires management access"},
        {"till", R"({"type": "supplier", "name": "Farm"})", 403,
         "Supplier creation requires management access"},
        {"till", R"({"name": "Limit", "credit_limit_tmt": 5})", 400,
         "financial fields are not accepted by quick-add"},
        {"till", R"({"name": "Limit", "opening_balance_tmt": "0.0"})", 200, "C"},
        {"store", R"({"name": "Needs sales"})", 403,
         "Your access level doesn't include this section"},
        {"wh_mgr", R"({"type": "S", "name": "Farm"})", 200, "S"},
        {"wh_mgr", R"({"type": "B", "name": "Both ways"})", 403,
         "Your access level doesn't include this section"},
        {"mara", R"({"type": "BOTH", "name": "Both ways", "code": "BW-1"})", 200, "B"},
        {"mara", R"({"type": "B", "name": "Again", "code": "BW-1"})", 400,
         "Code already exists: BW-1"},
        {"mara", R"({"type": 1, "name": "N"})", 400, "type must be C, S or B"},
        {"mara", R"({"name": 42})", 400, "party fields must be text"},
        {"mara", R"(["name"])", 400, "JSON object required"},
        {"mara", R"({"name": )", 400, "JSON object required"},
        {"view", R"({"name": "N"})", 403, "Forbidden — your role can't do this"},
    };
    for (const auto& k : cases) {
        auto r = post(k.who, k.body);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, k.status) << k.who << " " << k.body;
        // Parsing without exceptions gives a discarded value when an answer is not JSON, so the
        // case fails on its status with its message and does not end the whole test.
        auto j = json::parse(r->body, nullptr, false);
        if (k.status == 200) {
            EXPECT_EQ(j.value("type", ""), k.detail) << k.body;
        } else {
            EXPECT_EQ(detail(r), k.detail) << k.who << " " << k.body;
        }
    }
    auto r = post("mara", R"({"type": "C", "name": "  Täze  "})");
    auto j = json::parse(r->body);
    EXPECT_EQ(j["name"], "Täze");
    // The cashier's three accepted requests, Walk-up, By kind and Limit, took C-0002 to C-0004
    // after the walk-in customer. BW-1 is of type B and does not count, so the next customer is
    // C-0005. Another accepted customer in the table above would shift this number.
    EXPECT_EQ(j["code"], "C-0005");
    auto c = shop();
    EXPECT_EQ(c.scalar_i64("SELECT COUNT(*) FROM audit WHERE action = 'party_create_api' AND "
                           "user_id = ? AND notes = 'C C-0005' AND row_id = ?",
                           user_id("mara"), j["id"].get<int64_t>()),
              1);
    // Sent as " 61 " in the first case and trimmed before it was stored.
    EXPECT_EQ(c.scalar_text("SELECT phone FROM party WHERE name = 'Walk-up'"), "61");
}
