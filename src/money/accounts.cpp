/*
 * Keeps the shop's money accounts, their cash movements and the running balance on each account
 * row. A movement inserted by cash_move_in_tx fires triggers that adjust account.balance_tmt, and
 * ensure_can_pay and the account lists read that figure instead of summing;
 * ensure_running_balances must have installed the column and triggers first. Manual adjustments go
 * through the journal, while opening balances and older adjustments get their ledger pair from
 * post_against_suspense. The functions ending in _in_tx demand an open transaction and leave the
 * commit to the caller. Listing and counting movements share one filter builder, so both apply the
 * same conditions.
 */
#include "money/accounts.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "money/chart.h"
#include "money/currency.h"
#include "money/journal.h"
#include "money/ledger.h"
#include "money/period.h"
#include "storage/catalog.h"
#include "storage/connection.h"
#include "storage/settings.h"
#include "util/errors.h"
#include "util/money.h"
#include "util/strict.h"
#include "util/text.h"

namespace qm::money {

using storage::Db;
using storage::require_transaction;

namespace {

constexpr std::string_view kKinds[] = {"cash", "bank", "card"};

constexpr std::string_view kCashSources[] = {"sale_payment", "purchase", "payment", "sales_return",
                                             "journal",      "capital",  "open_bal"};

// Returns the list's own entry and not the name passed in, so the result stays valid after the
// caller's string is gone.
template <size_t N>
std::optional<std::string_view> from_list(const std::string_view (&list)[N],
                                          std::string_view name) {
    auto it = std::find(std::begin(list), std::end(list), name);
    if (it == std::end(list)) return std::nullopt;
    return *it;
}

// Reads columns by name, so every query that feeds it must alias its COALESCE expressions AS kind
// and AS currency.
AccountRow account_row(storage::Stmt& st) {
    return {st.i64("id"),        st.text("code"),       st.text("name"),      st.text("kind"),
            st.text("currency"), st.i64("active") == 1, st.f64("balance_tmt")};
}

// The running figure of an account; the trigger bodies below keep it equal to the view's
// sum, whose CASE counts a movement of another direction as nothing.
constexpr const char* kSignedAmount =
    "CASE %1.direction WHEN 'in' THEN COALESCE(%1.amount_tmt, 0) "
    "WHEN 'out' THEN -COALESCE(%1.amount_tmt, 0) ELSE 0 END";

// Puts a row name in place of each %1: "NEW" gives "CASE NEW.direction WHEN 'in' ...". The search
// restarts from the front each time and ends because no row name used here contains %1.
std::string signed_amount(const char* row) {
    std::string s = kSignedAmount;
    for (size_t at; (at = s.find("%1")) != std::string::npos;)
        s.replace(at, 2, row);
    return s;
}

// ensure_running_balances looks for these names only and does not compare bodies, so a changed
// body under an old name would not reach a database that already has all three. A name added here
// also needs its CREATE TRIGGER there, or the check would never find the set complete.
constexpr const char* kBalanceTriggers[] = {
    "trg_cash_move_balance_ins", "trg_cash_move_balance_del", "trg_cash_move_balance_upd"};

// The condition is pasted into the SQL as it stands, so it must be a constant, as it is in both
// callers, and never user text.
std::vector<AccountRow> accounts_where(Db& c, const char* where) {
    std::vector<AccountRow> out;
    auto st = c.prepare(std::string("SELECT id, code, name, COALESCE(kind, '') AS kind, "
                                    "COALESCE(currency, '') AS currency, active, balance_tmt "
                                    "FROM account ") +
                        where + " ORDER BY kind, code");
    while (st.step())
        out.push_back(account_row(st));
    return out;
}

// Spaces are trimmed but case counts: " bank " gives "bank", while "Bank" is refused.
std::string check_kind(std::string_view raw) {
    auto k = from_list(kKinds, util::trim(raw));
    if (!k) throw HttpError(400, "kind must be cash, bank or card");
    return std::string(*k);
}

}  // namespace

// The limit is on magnitude, so exactly 1e12 passes and a negative number is returned as typed; a
// caller that needs a positive amount must test the sign itself.
double parse_amount_field(std::string_view field, std::string_view raw, double blank_value) {
    if (util::trim(raw).empty()) return blank_value;
    auto v = util::parse_number(raw);
    if (!v) throw HttpError(400, std::string(field) + " must be a number");
    if (std::fabs(*v) > kMaxAmount) throw HttpError(400, std::string(field) + " is too large");
    return *v;
}

std::span<const std::string_view> account_kinds() {
    return kKinds;
}

std::span<const std::string_view> cash_move_sources() {
    return kCashSources;
}

double account_balance(Db& c, int64_t account_id) {
    auto st = c.prepare("SELECT balance_tmt FROM account WHERE id = ?");
    st.bind(1, account_id);
    if (!st.step() || st.is_null(0)) return 0;
    return st.f64(0);
}

void ensure_running_balances(Db& c) {
    // The column is tested first, then each trigger by name; one missing piece makes the whole set
    // count as incomplete.
    auto complete = [&] {
        if (!storage::has_column(c, "account", "balance_tmt")) return false;
        for (const char* name : kBalanceTriggers)
            if (!c.scalar_i64("SELECT 1 FROM sqlite_master WHERE type = 'trigger' AND name = ?",
                              name))
                return false;
        return true;
    };
    // This first check takes no write lock, so a database that is already complete costs only a
    // few reads. Without both tables there is nothing to build.
    if (!storage::table_exists(c, "account") || !storage::table_exists(c, "cash_move") ||
        complete())
        return;
    storage::WriteTx tx(c);
    if (complete()) return;  // another connection did it while this one waited
    // SQLite accepts a new NOT NULL column on an existing table only with a non-null default,
    // hence DEFAULT 0; the real sums are filled in at the end.
    if (!storage::has_column(c, "account", "balance_tmt"))
        c.exec("ALTER TABLE account ADD COLUMN balance_tmt REAL NOT NULL DEFAULT 0");
    // Some of the triggers may already exist, and CREATE TRIGGER fails on a taken name, so all are
    // dropped before being made again.
    for (const char* name : kBalanceTriggers)
        c.exec(std::string("DROP TRIGGER IF EXISTS ") + name);
    c.exec(std::string("CREATE TRIGGER trg_cash_move_balance_ins AFTER INSERT ON cash_move "
                       "BEGIN UPDATE account SET balance_tmt = balance_tmt + ") +
           signed_amount("NEW") + " WHERE id = NEW.account_id; END");
    // Subtracting the signed amount undoes the insert: deleting an "in" of 50 lowers the balance
    // by 50, and deleting an "out" of 50 raises it by 50.
    c.exec(std::string("CREATE TRIGGER trg_cash_move_balance_del AFTER DELETE ON cash_move "
                       "BEGIN UPDATE account SET balance_tmt = balance_tmt - ") +
           signed_amount("OLD") + " WHERE id = OLD.account_id; END");
    // Takes the old amount off the old account, then adds the new one to the new account, so a
    // movement may change account, direction and amount at once. An "in" of 100 changed to 70
    // gives -100 + 70 = -30. Updates that set none of the three listed columns, such as an edit of
    // the notes, do not fire it.
    c.exec(std::string("CREATE TRIGGER trg_cash_move_balance_upd AFTER UPDATE OF account_id, "
                       "direction, amount_tmt ON cash_move BEGIN "
                       "UPDATE account SET balance_tmt = balance_tmt - ") +
           signed_amount("OLD") +
           " WHERE id = OLD.account_id; UPDATE account SET balance_tmt = balance_tmt + " +
           signed_amount("NEW") + " WHERE id = NEW.account_id; END");
    // Sets the balance instead of adding to it, so whatever the column held before does not
    // matter; accounts without movements get 0. It shares the transaction with the triggers, so no
    // movement can slip in between the sum and the moment they take over.
    c.exec(std::string("UPDATE account SET balance_tmt = (SELECT COALESCE(SUM(") +
           signed_amount("m") + "), 0) FROM cash_move m WHERE m.account_id = account.id)");
    tx.commit();
}

// Returns without a result when the money is there. With a balance of 70.00, paying 70.01 passes
// within the one-cent tolerance and 70.02 is refused.
void ensure_can_pay(Db& c, int64_t account_id, double amount) {
    // NaN would slip through every comparison below.
    if (!std::isfinite(amount)) throw HttpError(400, "amount must be positive");
    if (amount > kMaxAmount) throw HttpError(400, "amount is too large");
    // A missing account reads as 0 here, so paying 5.00 from it is refused like any shortfall, and
    // the message then names it by its id.
    const double balance = account_balance(c, account_id);
    // The tolerance is a cent; the extra 1e-9 keeps a shortfall of exactly one cent (70.00
    // against 70.01) from failing on the binary value of the difference.
    if (!(balance - amount < -(util::kMoneyTolerance + util::kPostingTolerance))) return;
    std::string label = std::to_string(account_id);
    label.insert(label.begin(), '#');
    {
        auto st = c.prepare("SELECT name, code FROM account WHERE id = ?");
        st.bind(1, account_id);
        if (st.step()) label = st.text(0) + " (" + st.text(1) + ")";
    }
    throw HttpError(400, "Cannot pay " + util::fmt_money(amount) + " TMT from " + label +
                             " — current balance is only " + util::fmt_money(balance) +
                             " TMT. Receive money first or pick another account.");
}

int64_t cash_move_in_tx(Db& c, int64_t account_id, std::string_view direction, double amount,
                        std::string_view source_table, int64_t source_id, std::string_view dated_at,
                        std::string_view notes) {
    // A wrong direction or source is a caller's bug, so these throw invalid_argument, unlike the
    // HttpError refusals for input below.
    if (direction != "in" && direction != "out")
        throw std::invalid_argument("cash_move_in_tx: direction must be in or out, not '" +
                                    std::string(direction) + "'");
    auto source = from_list(kCashSources, source_table);
    if (!source)
        throw std::invalid_argument("cash_move_in_tx: unknown source '" +
                                    std::string(source_table) + "'");
    require_transaction(c, "cash_move_in_tx");
    // NaN must be caught by isfinite, since it compares false against both limits.
    if (!std::isfinite(amount) || amount <= 0) throw HttpError(400, "amount must be positive");
    if (amount > kMaxAmount) throw HttpError(400, "amount is too large");
    if (!util::parse_iso_date(dated_at)) throw HttpError(400, kBadDocDate);
    if (!c.scalar_i64("SELECT 1 FROM account WHERE id = ?", account_id))
        throw HttpError(404, "Account not found");
    // The insert fires the balance trigger, so account_balance already includes this movement when
    // the call returns.
    c.run(
        "INSERT INTO cash_move(account_id, direction, amount_tmt, source_table, source_id, "
        "dated_at, notes) VALUES(?, ?, ?, ?, ?, ?, ?)",
        account_id, direction == "in" ? "in" : "out", amount, *source, source_id, dated_at, notes);
    // The trigger only updates account rows, so the last inserted id is still that of the
    // movement.
    return c.last_insert_id();
}

namespace {

void post_against_suspense(Db& c, int64_t cash_move_id, std::string_view source,
                           std::string_view gl_source, std::string_view fallback_memo) {
    // The LEFT JOIN keeps a movement whose account row is gone; its kind is then null and is
    // passed to account_coa as an empty string.
    auto st = c.prepare(
        "SELECT m.direction, m.amount_tmt, m.dated_at, COALESCE(m.notes, ''), a.kind, "
        "m.source_table FROM cash_move m LEFT JOIN account a ON a.id = m.account_id "
        "WHERE m.id = ?");
    st.bind(1, cash_move_id);
    // Column 5 is the movement's own source. Comparing it with the expected one stops an id of
    // another document's movement from being posted against suspense.
    if (!st.step() || st.is_null(5) || st.text(5) != source)
        throw std::invalid_argument("no " + std::string(source) + " movement #" +
                                    std::to_string(cash_move_id));
    const bool in = st.text(0) == "in";
    const double amount = st.f64(1);
    std::string date = st.text(2);
    // Keeps the day alone: "2024-03-05 14:20:00" becomes "2024-03-05".
    if (date.size() > 10) date.resize(10);
    const std::string memo =
        util::trim(st.text(3)).empty() ? std::string(fallback_memo) : util::trim(st.text(3));
    const std::string coa = account_coa(st.is_null(4) ? "" : st.text(4));
    // Must stay alive until post_gl returns, because the scope it sets is what puts the pair at
    // company level.
    StoreScope company_level(c, std::nullopt);
    // The debit account comes before the credit account. For 100 in, the account's ledger account
    // is debited and suspense credited; for 100 out the two change places.
    post_gl(c, date, gl_source, cash_move_id, in ? std::string_view(coa) : chart::kSuspense,
            in ? chart::kSuspense : std::string_view(coa), amount, memo);
}

}  // namespace

void post_opening_cash_gl(Db& c, int64_t cash_move_id) {
    post_against_suspense(c, cash_move_id, "open_bal", "open_bal_cash", "Opening cash");
}

void post_legacy_adjustment_gl(Db& c, int64_t cash_move_id) {
    post_against_suspense(c, cash_move_id, "adjustment", "adjustment", "Cash adjustment");
}

std::vector<AccountRow> accounts_for_picker(Db& c) {
    return accounts_where(c, "WHERE active = 1");
}

std::vector<AccountRow> list_accounts(Db& c) {
    return accounts_where(c, "");
}

std::optional<AccountRow> find_account(Db& c, int64_t account_id) {
    auto st = c.prepare(
        "SELECT id, code, name, COALESCE(kind, '') AS kind, COALESCE(currency, '') AS currency, "
        "active, balance_tmt FROM account WHERE id = ?");
    st.bind(1, account_id);
    if (!st.step()) return std::nullopt;
    return account_row(st);
}

// All refusals come before the first write, so a rejected form changes nothing.
int64_t save_account_in_tx(Db& c, std::optional<int64_t> user_id, const AccountInput& in) {
    require_transaction(c, "save_account_in_tx");
    const std::string code = util::trim(in.code), name = util::trim(in.name);
    if (code.empty() || name.empty()) throw HttpError(400, "Code and name are required");
    const std::string kind = check_kind(in.kind);
    std::string currency = util::trim(in.currency);
    if (currency.empty()) currency = cur_primary(c);
    if (in.id && !c.scalar_i64("SELECT 1 FROM account WHERE id = ?", *in.id))
        throw HttpError(404, "Account not found");
    // An update leaves its own row out of the search, or saving an account with its code unchanged
    // would be refused as a duplicate.
    auto taken =
        in.id ? c.scalar_i64("SELECT 1 FROM account WHERE code = ? AND id != ?", code, *in.id)
              : c.scalar_i64("SELECT 1 FROM account WHERE code = ?", code);
    if (taken) throw HttpError(400, "Code already exists: " + code);
    int64_t id;
    if (in.id) {
        id = *in.id;
        // The balance is left out of both statements because it belongs to the triggers; a new
        // account starts from the column's default of 0.
        c.run(
            "UPDATE account SET code = ?, name = ?, kind = ?, currency = ?, active = ? "
            "WHERE id = ?",
            code, name, kind, currency, in.active ? 1 : 0, id);
    } else {
        c.run("INSERT INTO account(code, name, kind, currency, active) VALUES(?, ?, ?, ?, ?)", code,
              name, kind, currency, in.active ? 1 : 0);
        id = c.last_insert_id();
    }
    storage::write_audit(c, user_id, "account_save", "account", id, code);
    return id;
}

std::vector<CoaChoice> adjustment_contra_coas(Db& c) {
    std::vector<CoaChoice> out;
    auto st = c.prepare(
        "SELECT code, name FROM coa WHERE active = 1 AND type IN ('Income', 'Expense', 'Equity') "
        "ORDER BY code");
    while (st.step()) {
        std::string code = st.text(0);
        // The query already limits the type; this drops the control, money, salary and bonus
        // accounts that remain. It shapes the suggested list only, and adjust_account_in_tx does
        // its own check of the contra.
        if (chart::is_control_account(code) || chart::is_money_account(code) ||
            code == chart::kSalaries || code == chart::kBonuses)
            continue;
        out.push_back({std::move(code), st.text(1)});
    }
    return out;
}

// A manual adjustment: a two-line journal entry, so the journal's rules are the one home of
// the invariant — the account's movement and the pair on its ledger account carry the same
// amount, date and direction, and the other side lands on an account no subledger
// reconciles against (suspense by default), never on a control or money account.
//   1. The adjustment's own input (amount, direction, the account, a contra that is not a
//      money account) is checked here.
//   2. "in" debits the account's ledger account, naming the account, and credits the
//      contra; "out" the reverse. The journal checks the contra, numbers the entry (period
//      lock), applies the overdraft rule, writes the movement, the pair and the audit row.
AdjustmentResult adjust_account_in_tx(Db& c, std::optional<int64_t> user_id, int64_t account_id,
                                      const Adjustment& in) {
    require_transaction(c, "adjust_account_in_tx");
    if (!std::isfinite(in.amount_tmt)) throw HttpError(400, "amount must be positive");
    // Rounding comes before the tests, so the amount judged is the amount booked: 0.004 becomes
    // 0.00 and is refused, while 0.006 becomes 0.01 and passes.
    const double amount = util::round_cents(in.amount_tmt);
    if (amount < 0.01) throw HttpError(400, "amount must be positive");
    if (amount > kMaxAmount) throw HttpError(400, "amount is too large");
    if (in.direction != "in" && in.direction != "out")
        throw HttpError(400, "direction must be in or out");
    const bool in_dir = in.direction == "in";
    std::string date = util::trim(in.dated_at);
    if (date.empty()) date = storage::shop_today(c).iso();
    if (!util::parse_iso_date(date)) throw HttpError(400, kBadDocDate);
    std::string contra = util::trim(in.contra_coa);
    if (contra.empty()) contra = chart::kSuspense;

    auto account = find_account(c, account_id);
    if (!account) throw HttpError(404, "Account not found");
    // The contra line carries no money account, so a contra of this sort would move a cash or bank
    // ledger balance with no movement to match it.
    if (chart::is_money_account(contra))
        throw HttpError(422, "account " + contra +
                                 " is a money account — book the other side of an adjustment "
                                 "to an income, expense or equity account");

    std::string memo = util::trim(in.reason);
    if (memo.empty()) memo = std::string("Manual ") + (in_dir ? "in" : "out") + " adjustment";
    // The fields are ledger account, debit, credit and money account. For 50 in, this line is 50
    // debit and 0 credit and the other is 0 debit and 50 credit. Only this one names the money
    // account.
    const JournalLineInput money{account_coa(account->kind), in_dir ? amount : 0,
                                 in_dir ? 0 : amount, account_id};
    const JournalLineInput other{contra, in_dir ? 0 : amount, in_dir ? amount : 0, std::nullopt};
    JournalInput entry{date, memo, {}, std::nullopt};
    // Puts the debit line first in both directions.
    entry.lines = in_dir ? std::vector{money, other} : std::vector{other, money};
    const auto made = create_journal_tx(c, user_id, entry);
    return {made.id, made.doc_no};
}

namespace {

// The movements' filter as SQL with only the conditions in use, so the unfiltered list walks
// the table's own order and its count reads the table's pages alone; ?1 the account, ?2 the
// direction, ?3 and ?4 the days. The text search is not here: its folding must know every
// alphabet, so it is applied to the rows read.
struct CashWhere {
    std::string sql;
    std::optional<int64_t> account;
    std::string dir, start, end, needle;
    // Binds just the parameters whose condition is in the SQL. The numbers are fixed, so a filter
    // by direction alone binds ?2 and leaves ?1 unused; a new condition must be added both here
    // and in cash_where.
    void bind(storage::Stmt& st) const {
        if (account) st.bind(1, *account);
        if (!dir.empty()) st.bind(2, dir);
        if (!start.empty()) st.bind(3, start);
        if (!end.empty()) st.bind(4, end);
    }
    // The needle was folded when the filter was built, so each field is folded the same way before
    // the substring test; an empty needle matches every row.
    bool matches(const CashMoveRow& r) const {
        return needle.empty() || util::fold(r.account_name).find(needle) != std::string::npos ||
               util::fold(r.source_table).find(needle) != std::string::npos ||
               util::fold(r.notes).find(needle) != std::string::npos;
    }
};

CashWhere cash_where(const CashFilter& f) {
    // Both bounds are checked before any SQL is built, and comparing addresses tells which of the
    // two the message must name.
    for (const auto* bound : {&f.start, &f.end}) {
        const std::string v = util::trim(*bound);
        if (!v.empty() && !util::parse_iso_date(v))
            throw HttpError(
                400, std::string(bound == &f.start ? "start" : "end") + " must be YYYY-MM-DD");
    }
    CashWhere w;
    w.account = f.account_id;
    w.dir = f.direction == "in" || f.direction == "out" ? f.direction : "";
    w.start = util::trim(f.start);
    w.end = util::trim(f.end);
    w.needle = util::fold(util::trim(f.q));
    std::vector<std::string> terms;
    if (w.account) terms.push_back("m.account_id = ?1");
    if (!w.dir.empty()) terms.push_back("m.direction = ?2");
    if (!w.start.empty()) terms.push_back("date(m.dated_at) >= ?3");
    // date() drops the time, so the end day counts in full: a movement at "2024-03-05 14:20:00"
    // passes an end of 2024-03-05.
    if (!w.end.empty()) terms.push_back("date(m.dated_at) <= ?4");
    // Account and start together give "WHERE m.account_id = ?1 AND date(m.dated_at) >= ?3". Only
    // fixed text is joined; the user's values are bound.
    for (size_t i = 0; i < terms.size(); ++i)
        w.sql += (i ? " AND " : "WHERE ") + terms[i];
    // The trailing space lets callers append ORDER BY or LIMIT directly, even when there are no
    // conditions.
    w.sql += ' ';
    return w;
}

// Reads by position, so its order must stay in step with kCashMoveColumns below.
CashMoveRow cash_move_row(storage::Stmt& st) {
    return {st.i64(0),  st.i64(1), st.text(2), st.text(3), st.f64(4),
            st.text(5), st.i64(6), st.text(7), st.text(8)};
}

constexpr const char* kCashMoveColumns =
    "SELECT m.id, m.account_id, COALESCE(a.name, ''), m.direction, m.amount_tmt, "
    "COALESCE(m.source_table, ''), COALESCE(m.source_id, 0), m.dated_at, "
    "COALESCE(m.notes, '') FROM cash_move m LEFT JOIN account a ON a.id = m.account_id ";

}  // namespace

std::vector<CashMoveRow> list_cash_moves(Db& c, const CashFilter& f, int64_t limit,
                                         int64_t offset) {
    const CashWhere w = cash_where(f);
    offset = std::max<int64_t>(offset, 0);
    std::vector<CashMoveRow> out;
    if (w.needle.empty()) {
        // Paging takes ?5 and ?6 because the filter owns ?1 to ?4.
        auto st = c.prepare(std::string(kCashMoveColumns) + w.sql +
                            "ORDER BY m.id DESC LIMIT ?5 OFFSET ?6");
        w.bind(st);
        st.bind(5, limit).bind(6, offset);
        while (st.step())
            out.push_back(cash_move_row(st));
        return out;
    }
    // With a text search SQL cannot page, since it does not know which rows match, so the rows are
    // read newest first and counted here.
    auto st = c.prepare(std::string(kCashMoveColumns) + w.sql + "ORDER BY m.id DESC");
    w.bind(st);
    // The size is tested before stepping, so reading stops once the page is full. Only matching
    // rows count toward the offset: with offset 2 and limit 3, the third to fifth matches are
    // returned.
    for (int64_t skipped = 0; static_cast<int64_t>(out.size()) < limit && st.step();) {
        CashMoveRow r = cash_move_row(st);
        if (!w.matches(r)) continue;
        if (skipped < offset) {
            ++skipped;
            continue;
        }
        out.push_back(std::move(r));
    }
    return out;
}

int64_t count_cash_moves(Db& c, const CashFilter& f, int64_t at_most) {
    const CashWhere w = cash_where(f);
    // Needs no join, as the SQL conditions use only the movement's own columns; the LIMIT inside
    // the subquery is what bounds the work.
    if (w.needle.empty()) {
        // Stops at `at_most` rows, whichever they are.
        auto st =
            c.prepare("SELECT COUNT(*) FROM (SELECT 1 FROM cash_move m " + w.sql + "LIMIT ?5)");
        w.bind(st);
        st.bind(5, at_most);
        return st.step() ? st.i64(0) : 0;
    }
    auto st = c.prepare(std::string(kCashMoveColumns) + w.sql);
    w.bind(st);
    int64_t n = 0;
    // A match adds 1 and any other row 0, and the loop ends as soon as the cap is reached.
    while (n < at_most && st.step())
        n += w.matches(cash_move_row(st));
    return n;
}

}  // namespace qm::money
