#include "money/journal.h"

#include <cmath>
#include <stdexcept>

#include "money/accounts.h"
#include "money/chart.h"
#include "money/ledger.h"
#include "money/period.h"
#include "storage/connection.h"
#include "storage/settings.h"
#include "util/errors.h"
#include "util/money.h"
#include "util/strict.h"
#include "util/text.h"

namespace qm::money {

using storage::Db;

namespace {

// Memos: the entry keeps 200 characters, a movement's notes 60 of them after the number, a
// ledger row 120 in all.
constexpr size_t kMemoChars = 200;
constexpr size_t kMoveMemoChars = 60;
constexpr size_t kPairMemoChars = 120;

[[noreturn]] void refuse(std::string text) {
    throw HttpError(422, std::move(text));
}

// An amount taken to the cent, as whole cents: the lines are kept in cents, so totals in
// cents compare exactly where sums of doubles would not.
int64_t cents(double amount) {
    return std::llround(util::round_cents(amount) * 100.0);
}

std::string fmt_cents(int64_t c) {
    return util::two_decimals(static_cast<double>(c) / 100.0);
}

struct KeptLine {
    std::string code;
    int64_t debit = 0, credit = 0;  // cents
    std::optional<int64_t> account_id;
};

// One typed line checked against the rules, or none when it is dropped (below half a cent
// on both sides).
std::optional<KeptLine> check_line(Db& c, const JournalLineInput& in) {
    KeptLine k;
    k.code = util::trim(in.coa_code);
    for (double v : {in.debit, in.credit}) {
        if (!std::isfinite(v)) refuse("line amounts must be numbers");
        if (std::fabs(v) > kMaxAmount) refuse("line amounts are too large");
    }
    k.debit = cents(in.debit);
    k.credit = cents(in.credit);
    if (k.debit < 0 || k.credit < 0) refuse("line amounts must be positive");
    if (k.debit == 0 && k.credit == 0) return std::nullopt;
    if (k.debit > 0 && k.credit > 0)
        refuse("a line must be debit OR credit, not both (" + k.code + ")");
    if (chart::is_control_account(k.code)) refuse(control_account_refusal(k.code));
    if (!c.scalar_i64("SELECT 1 FROM coa WHERE code = ? AND active = 1", k.code))
        refuse("unknown or inactive account: '" + k.code + "'");
    if (chart::is_money_account(k.code)) {
        std::optional<std::string> kind;
        if (in.account_id)
            kind = c.scalar_text("SELECT COALESCE(kind, '') FROM account WHERE id = ?",
                                 *in.account_id);
        if (!kind || account_coa(*kind) != k.code)
            refuse("a " + k.code + " line must name the cash/bank account it moves (account_id)");
        k.account_id = in.account_id;
    }
    return k;
}

}  // namespace

std::string control_account_refusal(std::string_view code) {
    return "account " + std::string(code) +
           " is a control/engine account — it moves only through its own documents (sales, "
           "purchases, payments, stock counts)";
}

// Creating an entry. The invariant: an entry's debits equal its credits to the cent, it
// touches no control account, and every line on 1000 or 1100 moves the money account it
// names by the same amount in the same direction, so the money accounts keep summing to
// their ledger accounts.
//   1. Every line is checked, in order, before anything is written; then the count and the
//      balance, compared in whole cents (no difference is posted silently).
//   2. Number ("JE", which refuses a closed period); the entry and its kept lines.
//   3. Per line naming a money account, in line order: a debit brings money in, a credit
//      takes it out and must pass the overdraft rule against the balance inside this
//      transaction; then the movement.
//   4. The pairs from the stored lines (replay_journal_gl, company level) and the audit row.
CreatedJournal create_journal_tx(Db& c, std::optional<int64_t> user_id, const JournalInput& in) {
    storage::require_transaction(c, "create_journal_tx");
    std::string date = util::trim(in.doc_date);
    if (date.empty()) date = storage::shop_today(c).iso();
    if (!util::parse_iso_date(date)) throw HttpError(400, kBadDocDate);

    std::vector<KeptLine> lines;
    for (const auto& l : in.lines)
        if (auto k = check_line(c, l)) lines.push_back(std::move(*k));
    if (lines.size() < 2) refuse("a journal entry needs at least two lines");
    int64_t debits = 0, credits = 0;
    for (const auto& l : lines) {
        debits += l.debit;
        credits += l.credit;
    }
    if (debits != credits || debits < 1)
        refuse("journal entry does not balance: debits " + fmt_cents(debits) + " != credits " +
               fmt_cents(credits));

    const std::string memo = util::rtrim(util::utf8_prefix(util::trim(in.memo), kMemoChars));
    std::optional<std::string> ref;
    if (in.external_ref) ref = util::blank_to_null(util::trim(*in.external_ref));
    const std::string doc_no = next_doc_no(c, "journal_entry", "JE", date);
    c.run(
        "INSERT INTO journal_entry(doc_no, doc_date, memo, user_id, external_ref, status) "
        "VALUES(?, ?, ?, ?, ?, 'posted')",
        doc_no, date, util::blank_to_null(memo), user_id, ref);
    const int64_t id = c.last_insert_id();
    auto insert = c.prepare(
        "INSERT INTO journal_line(journal_id, coa_code, account_id, debit_tmt, credit_tmt) "
        "VALUES(?, ?, ?, ?, ?)");
    for (const auto& l : lines) {
        insert.reset();
        insert.bind_all(id, l.code, l.account_id, l.debit / 100.0, l.credit / 100.0);
        insert.run();
    }

    const std::string notes = util::rtrim(doc_no + " " + util::utf8_prefix(memo, kMoveMemoChars));
    for (const auto& l : lines) {
        if (!l.account_id) continue;
        const bool in_dir = l.debit > 0;
        const double amount = (in_dir ? l.debit : l.credit) / 100.0;
        if (!in_dir) ensure_can_pay(c, *l.account_id, amount);
        cash_move_in_tx(c, *l.account_id, in_dir ? "in" : "out", amount, "journal", id, date,
                        notes);
    }
    replay_journal_gl(c, id);
    storage::write_audit(c, user_id, "journal", "journal_entry", id, doc_no);
    return {id, doc_no};
}

// The pairs of an entry: debit lines and credit lines, each in line order, matched
// greedily — each pair takes the smaller of what the current debit and the current credit
// have left, and a line whose remainder is spent gives way to the next. The same lines
// always give the same pairs, so a rebuild reproduces the live posting row for row.
// Journal entries belong to no store: the pairs are posted at company level and the
// connection's store is restored afterwards, by an exception too.
void replay_journal_gl(Db& c, int64_t entry_id) {
    auto head =
        c.prepare("SELECT doc_no, doc_date, COALESCE(memo, '') FROM journal_entry WHERE id = ?");
    head.bind(1, entry_id);
    if (!head.step())
        throw std::invalid_argument("replay_journal_gl: no journal entry #" +
                                    std::to_string(entry_id));
    const std::string doc_no = head.text(0), date = head.text(1);
    const std::string memo_text = util::trim(head.text(2));
    const std::string memo = util::utf8_prefix(
        doc_no + " " + (memo_text.empty() ? std::string("journal entry") : memo_text),
        kPairMemoChars);

    struct Side {
        std::string code;
        double left;
    };
    std::vector<Side> debits, credits;
    {
        auto st = c.prepare(
            "SELECT coa_code, COALESCE(debit_tmt, 0), COALESCE(credit_tmt, 0) FROM journal_line "
            "WHERE journal_id = ? ORDER BY id");
        st.bind(1, entry_id);
        while (st.step()) {
            if (st.f64(1) > util::kPostingTolerance) debits.push_back({st.text(0), st.f64(1)});
            if (st.f64(2) > util::kPostingTolerance) credits.push_back({st.text(0), st.f64(2)});
        }
    }
    StoreScope company_level(c, std::nullopt);
    GlDay day = gl_day(c, date);
    size_t d = 0, k = 0;
    while (d < debits.size() && k < credits.size()) {
        const double amount = std::min(debits[d].left, credits[k].left);
        if (amount > util::kPostingTolerance)
            post_gl(c, day, "journal", entry_id, debits[d].code, credits[k].code, amount, memo);
        debits[d].left -= amount;
        credits[k].left -= amount;
        if (debits[d].left <= util::kPostingTolerance) ++d;
        if (credits[k].left <= util::kPostingTolerance) ++k;
    }
}

void delete_journal_in_tx(Db& c, int64_t entry_id, std::optional<int64_t> user_id,
                          std::string_view action) {
    storage::require_transaction(c, "delete_journal_in_tx");
    auto st = c.prepare("SELECT doc_no, doc_date, status FROM journal_entry WHERE id = ?");
    st.bind(1, entry_id);
    if (!st.step()) throw HttpError(404, "Journal entry not found");
    const std::string doc_no = st.text(0), date = st.text(1), status = st.text(2);
    st.reset();
    if (status == "reversed") throw HttpError(400, doc_no + " is already voided.");
    assert_period_open(c, date);
    c.run("DELETE FROM cash_move WHERE source_table = 'journal' AND source_id = ?", entry_id);
    clear_gl_for(c, "journal", entry_id);
    c.run("UPDATE journal_entry SET status = 'reversed' WHERE id = ?", entry_id);
    storage::write_audit(c, user_id, action, "journal_entry", entry_id, doc_no);
}

std::vector<JournalRow> list_journal(Db& c, int limit) {
    std::vector<JournalRow> out;
    storage::ReadTx read(c);
    auto st = c.prepare(
        "SELECT id, doc_no, doc_date, COALESCE(memo, ''), status, created_at, user_id "
        "FROM journal_entry ORDER BY id DESC LIMIT ?");
    st.bind(1, limit);
    while (st.step())
        out.push_back({st.i64(0),
                       st.text(1),
                       st.text(2),
                       st.text(3),
                       st.text(4),
                       st.text(5),
                       st.opt_i64(6),
                       {}});
    if (out.empty()) return out;
    // One read for every shown entry's lines: the page holds up to 200 entries.
    auto lines = c.prepare(
        "SELECT l.journal_id, l.id, l.coa_code, COALESCE(k.name, ''), l.account_id, "
        "COALESCE(a.name, ''), COALESCE(l.debit_tmt, 0), COALESCE(l.credit_tmt, 0) "
        "FROM journal_line l LEFT JOIN coa k ON k.code = l.coa_code "
        "LEFT JOIN account a ON a.id = l.account_id "
        "WHERE l.journal_id BETWEEN ? AND ? ORDER BY l.journal_id DESC, l.id");
    lines.bind_all(out.back().id, out.front().id);
    size_t at = 0;
    while (lines.step()) {
        const int64_t je = lines.i64(0);
        while (at < out.size() && out[at].id > je)
            ++at;
        if (at == out.size()) break;
        if (out[at].id != je) continue;
        out[at].lines.push_back({lines.i64(1), lines.text(2), lines.text(3), lines.opt_i64(4),
                                 lines.text(5), lines.f64(6), lines.f64(7)});
    }
    return out;
}

std::vector<JournalCoa> journal_coas(Db& c) {
    std::vector<JournalCoa> out;
    auto st = c.prepare("SELECT code, name FROM coa WHERE active = 1 ORDER BY code");
    while (st.step()) {
        std::string code = st.text(0);
        if (chart::is_control_account(code) || code == chart::kSalaries || code == chart::kBonuses)
            continue;
        const bool money = chart::is_money_account(code);
        out.push_back({std::move(code), st.text(1), money});
    }
    return out;
}

}  // namespace qm::money
