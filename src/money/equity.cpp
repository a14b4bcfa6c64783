/*
 * Keeps the ownership split between shareholders, books the capital they put in or take back, and
 * pays their dividends. Functions ending in `_in_tx` work inside the caller's transaction, and
 * their `_tx` twins open one around them. An injection is divided by the shares of that moment
 * into capital_split rows; the ledger pair and a later reversal read those rows, so a new split
 * does not alter old injections. A dividend is stored as a payment and an outgoing movement, and
 * its ledger pair is built from the stored payment. Saving a split never changes the capital an
 * existing partner holds.
 */
#include "money/equity.h"

#include <cmath>
#include <cstdio>
#include <set>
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

[[noreturn]] void refuse(const std::string& text) {
    throw HttpError(400, text);
}

constexpr const char* kInjectionNotFound = "Maýa goýum tapylmady / capital injection not found.";
// A partner's capital below this is rounding left by earlier splits, not a stake.
constexpr double kCapitalHeld = 0.005;

// For the exchange rate in the audit note, where the two decimals used for amounts would lose
// digits.
std::string four_decimals(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.4f", v);
    return buf;
}

// A typed document date: blank is the shop's today; anything else must be a real day.
std::string doc_day(Db& c, std::string_view raw) {
    std::string date = util::trim(raw);
    if (date.empty()) return storage::shop_today(c).iso();
    if (!util::parse_iso_date(date)) refuse(kBadDocDate);
    return date;
}

// The account money moves through: it must exist and be in use.
void require_active_account(Db& c, int64_t account_id) {
    // No row and an inactive row are told apart so that each gets its own message.
    auto active = c.scalar_i64("SELECT active FROM account WHERE id = ?", account_id);
    if (!active) refuse("Account not found");
    if (*active != 1) refuse("Cannot use a deactivated account");
}

// The finite test catches NaN, which compares false with both bounds. The lower bound is the
// posting tolerance and not 0, so an amount too small to be posted is refused as well.
void check_amount(double amount) {
    if (!std::isfinite(amount) || amount < util::kPostingTolerance)
        refuse("Amount must be positive");
    if (amount > kMaxAmount) refuse("Amount is too large");
}

// "A 600.00 USD; B 400.00 USD", the partners' parts in an audit row.
std::string parts_note(const std::vector<std::pair<std::string, double>>& parts) {
    std::vector<std::string> out;
    for (const auto& [code, usd] : parts)
        out.push_back(code + " " + util::two_decimals(usd) + " USD");
    return util::join(out, "; ");
}

}  // namespace

// The largest share comes first, with the code deciding ties. share_pct holds a fraction despite
// its name: 60% is stored as 0.6.
std::vector<ShareholderRow> list_shareholders(Db& c) {
    std::vector<ShareholderRow> out;
    auto st = c.prepare(
        "SELECT code, name, COALESCE(currency, 'USD'), COALESCE(share_pct, 0), "
        "COALESCE(capital_invested, 0) FROM shareholder ORDER BY share_pct DESC, code");
    while (st.step())
        out.push_back({st.text(0), st.text(1), st.text(2), st.f64(3), st.f64(4)});
    return out;
}

// ---- the ownership split ----------------------------------------------------------------

std::vector<SplitEntry> parse_split(const SplitForm& form) {
    // Works on the form alone and reads no database, which lets save_split_tx run it ahead of the
    // transaction. The form is three parallel lists led by the codes; a percentage or name missing
    // at the end of its list counts as blank.
    std::vector<SplitEntry> out;
    std::set<std::string> seen;
    double total = 0;
    for (size_t i = 0; i < form.code.size(); ++i) {
        SplitEntry e;
        // Brought to its stored form before the duplicate check, so "a" and " A" are one partner,
        // as are two long codes that agree once cut.
        e.code = util::utf8_prefix(util::to_upper_ascii(util::trim(form.code[i])), 12);
        const std::string raw_pct = i < form.share_pct.size() ? form.share_pct[i] : "";
        // A decimal comma is accepted: "33,5" is read as 33.5. A blank percentage counts as 0.
        std::string pct = util::replace_all(util::trim(raw_pct), ",", ".");
        double value = 0;
        if (!pct.empty()) {
            auto v = util::parse_number(pct);
            if (!v) refuse("Nädogry göterim / not a number: '" + raw_pct + "'");
            value = *v;
        }
        // A row without a code is skipped, but only after its percentage was read, so text that
        // isn't a number is refused even there.
        if (e.code.empty()) continue;
        if (!seen.insert(e.code).second)
            refuse("Kod gaýtalanýar / duplicate code: " + e.code + ".");
        if (value < 0) refuse("Göterim otrisatel bolup bilmez / percentage cannot be negative.");
        e.name = util::utf8_prefix(util::trim(i < form.name.size() ? form.name[i] : ""), 120);
        if (e.name.empty()) e.name = e.code;
        e.fraction = value / 100.0;
        total += e.fraction;
        out.push_back(std::move(e));
    }
    if (out.empty()) refuse("Azyndan bir paýdar gerek / at least one shareholder is required.");
    // Within 0.0001 of the whole, the bound itself outside (99.99% is short of it): the
    // float noise of the sum must not tip a typed 99.99 in.
    if (!(std::fabs(total - 1.0) < 0.0001 - 1e-9))
        refuse("Paýlar jemi 100% bolmaly / shares must total 100%, got " +
               util::two_decimals(total * 100) + "%.");
    return out;
}

// Makes the table match the form: partners not listed are removed first, then the listed ones are
// added or updated. The form is parsed again here, since callers may come with a transaction of
// their own.
void save_split_in_tx(Db& c, std::optional<int64_t> user_id, const SplitForm& form) {
    const auto entries = parse_split(form);
    storage::require_transaction(c, "save_split_in_tx");
    std::set<std::string> listed;
    for (const auto& e : entries)
        listed.insert(e.code);
    for (const auto& s : list_shareholders(c)) {
        if (listed.count(s.code)) continue;
        const std::string who = s.name.empty() ? s.code : s.name;
        // The absolute value also keeps a partner whose capital is below zero; a remainder of up
        // to 0.005 either way does not prevent removal.
        if (std::fabs(s.capital_invested) > kCapitalHeld)
            refuse(who +
                   ": maýa goýlan paýdary aýryp bolmaýar / holds capital that is already in "
                   "GL 3000 — buy them out first.");
        // Dividends name their shareholder; the history keeps the partner.
        if (c.scalar_i64("SELECT 1 FROM payment WHERE shareholder_code = ? LIMIT 1", s.code))
            refuse(who +
                   ": diwidend tölenen paýdary aýryp bolmaýar / has dividends on file and "
                   "cannot be removed.");
        // A partner later in the loop may still be refused after this delete, so undoing it rests
        // on the caller abandoning the transaction when the exception passes.
        c.run("DELETE FROM shareholder WHERE code = ?", s.code);
    }
    std::vector<std::string> note;
    for (const auto& e : entries) {
        // The code decides between insert and update. An existing partner gets a new name and
        // share while capital and currency stay as they are; the 0 and 'USD' apply to a new
        // partner only.
        c.run(
            "INSERT INTO shareholder(code, name, share_pct, capital_invested, currency) "
            "VALUES(?, ?, ?, 0, 'USD') ON CONFLICT(code) DO UPDATE SET name = excluded.name, "
            "share_pct = excluded.share_pct",
            e.code, e.name, e.fraction);
        note.push_back(e.code + " " + util::two_decimals(e.fraction * 100) + "%");
    }
    storage::write_audit(c, user_id, "shareholder_split", "shareholder", 0, util::join(note, "; "));
}

void save_split_tx(Db& c, std::optional<int64_t> user_id, const SplitForm& form) {
    parse_split(form);  // refused before the write lock is taken
    storage::document_tx(c, [&] { save_split_in_tx(c, user_id, form); });
}

// ---- capital injections ----------------------------------------------------------------

void post_capital_injection_gl(Db& c, int64_t cash_move_id) {
    // Builds the pair from stored rows and takes nothing but the movement's id, so it can be run
    // again for an injection already on file. The account is joined loosely, so a movement whose
    // account is missing is still found.
    auto st = c.prepare(
        "SELECT m.amount_tmt, m.dated_at, COALESCE(m.notes, ''), a.kind, m.source_table, "
        "(SELECT COUNT(*) FROM capital_split s WHERE s.cash_move_id = m.id), "
        "(SELECT SUM(s.amount_usd) FROM capital_split s WHERE s.cash_move_id = m.id) "
        "FROM cash_move m LEFT JOIN account a ON a.id = m.account_id WHERE m.id = ?");
    st.bind(1, cash_move_id);
    // An id that isn't an injection is a mistake in the calling code, not in what somebody typed,
    // hence not an HttpError.
    if (!st.step() || st.text(4) != "capital")
        throw std::invalid_argument("post_capital_injection_gl: movement #" +
                                    std::to_string(cash_move_id) + " is not a capital injection");
    const double amount = st.f64(0);
    const std::string date = st.text(1);
    const std::string notes = util::trim(st.text(2));
    const std::string memo = notes.empty() ? "Capital injection" : notes;
    const std::string coa = account_coa(st.is_null(3) ? "" : st.text(3));
    // With split rows on file, the USD side is their recorded sum and is posted as given; without
    // them the pair is posted from the TMT amount alone. The money account stands first and
    // capital second, the reverse of a dividend, where money goes out.
    if (st.i64(5) > 0)
        post_gl_frozen(c, date, "capital", cash_move_id, coa, chart::kCapital, amount, st.f64(6),
                       memo);
    else
        post_gl(c, date, "capital", cash_move_id, coa, chart::kCapital, amount, memo);
}

// An injection, in one write transaction:
//   1. Everything typed is checked first: a finite amount above 0, the currency, the date
//      and its period.
//   2. The shareholders and their shares, the account.
//   3. The rate of the day (what the pair is posted at): the typed side is exact, the
//      other derived; each partner's part is total × share ÷ the sum of shares.
//   4. The movement, the split rows, the pair from them, the partners' capital, the audit.
CreatedInjection inject_capital_in_tx(Db& c, std::optional<int64_t> user_id,
                                      const NewInjection& in) {
    check_amount(in.amount);
    const std::string currency = util::to_upper_ascii(util::trim(in.currency));
    if (currency != "USD" && currency != "TMT") refuse("Currency must be USD or TMT");
    const std::string date = doc_day(c, in.doc_date);
    storage::require_transaction(c, "inject_capital_in_tx");
    assert_period_open(c, date);
    const auto partners = list_shareholders(c);
    if (partners.empty()) refuse("No shareholders on file");
    // The parts are divided by this sum and not by 1, so they add up to the whole injection even
    // when the stored shares are slightly off 100%.
    double shares = 0;
    for (const auto& p : partners)
        shares += p.share_pct;
    // Guards the division below, and the negated form also catches a sum that is not a number.
    if (!(shares > 0)) refuse("Shareholder share percentages are not set");
    require_active_account(c, in.account_id);

    CreatedInjection made;
    made.rate = gl_day(c, date).rate();
    // At a rate of 3.5, 1000 USD typed gives 3500 TMT, and 3500 TMT typed gives 1000 USD.
    if (currency == "USD") {
        made.amount_usd = in.amount;
        made.amount_tmt = in.amount * made.rate;
    } else {
        made.amount_tmt = in.amount;
        made.amount_usd = in.amount / made.rate;
    }
    // A typed USD amount within the limits can still become a TMT amount beyond them, so the
    // converted figure is checked before anything is written.
    check_amount(made.amount_tmt);
    const std::string notes = util::trim(in.notes);
    // The source id is 0 because an injection has no document besides this movement; its split
    // rows and ledger pair are filed under the movement's own id.
    made.cash_move_id = cash_move_in_tx(c, in.account_id, "in", made.amount_tmt, "capital", 0, date,
                                        notes.empty() ? std::string("Capital injection") : notes);
    std::vector<std::pair<std::string, double>> parts;
    for (const auto& p : partners) {
        // With shares of 0.6 and 0.4, 1000 USD divides into 600 and 400, which at 3.5 are stored
        // as 2100 and 1400 TMT.
        const double part = made.amount_usd * p.share_pct / shares;
        c.run(
            "INSERT INTO capital_split(cash_move_id, shareholder_code, amount_tmt, "
            "amount_usd) VALUES(?, ?, ?, ?)",
            made.cash_move_id, p.code, part * made.rate, part);
        // Partners' capital is kept in USD, the same figure the split row holds, so a reversal can
        // take off exactly what was added.
        c.run(
            "UPDATE shareholder SET capital_invested = COALESCE(capital_invested, 0) + ? "
            "WHERE code = ?",
            part, p.code);
        parts.emplace_back(p.code, part);
    }
    // Has to follow the loop: the function sums the split rows, and before they exist it would
    // take its branch for injections without a split.
    post_capital_injection_gl(c, made.cash_move_id);
    storage::write_audit(c, user_id, "capital_inject", "shareholder", 0,
                         util::two_decimals(made.amount_tmt) +
                             " TMT = " + util::two_decimals(made.amount_usd) + " USD @ " +
                             four_decimals(made.rate) + " → " + parts_note(parts));
    return made;
}

CreatedInjection inject_capital_tx(Db& c, std::optional<int64_t> user_id, const NewInjection& in) {
    return storage::document_tx(c, [&] { return inject_capital_in_tx(c, user_id, in); });
}

// Removes the injection outright instead of posting a counter-entry, and returns its TMT amount.
// The checks run before the first change.
double reverse_capital_in_tx(Db& c, std::optional<int64_t> user_id, int64_t cash_move_id) {
    storage::require_transaction(c, "reverse_capital_in_tx");
    auto st = c.prepare(
        "SELECT account_id, amount_tmt, dated_at FROM cash_move WHERE id = ? "
        "AND source_table = 'capital'");
    st.bind(1, cash_move_id);
    if (!st.step()) throw HttpError(404, kInjectionNotFound);
    const int64_t account = st.i64(0);
    const double amount = st.f64(1);
    const std::string date = st.text(2);
    // Ends the read on cash_move before the statements below change that table; the values needed
    // were copied out above.
    st.reset();
    // The money goes back out of the account, so the account must still be able to pay it.
    ensure_can_pay(c, account, amount);
    // The injection's own date is tested, since its entries are taken out of that period.
    assert_period_open(c, date);
    // The recorded parts are used and not today's shares: if a 60/40 split has since become 50/50,
    // reversing 1000 USD still takes 600 from one partner and 400 from the other.
    std::vector<std::pair<std::string, double>> parts;
    {
        auto sp = c.prepare(
            "SELECT shareholder_code, amount_usd FROM capital_split WHERE cash_move_id = ? "
            "ORDER BY id");
        sp.bind(1, cash_move_id);
        while (sp.step())
            parts.emplace_back(sp.text(0), sp.f64(1));
    }
    // Without recorded parts there is no telling whose capital to reduce, so it stops while
    // nothing has changed yet.
    if (parts.empty())
        refuse(
            "Bu goýumyň paýlanyşy ýazylmandyr / this injection has no recorded per-partner "
            "split, so it cannot be reversed automatically.");
    for (const auto& [code, usd] : parts)
        c.run(
            "UPDATE shareholder SET capital_invested = COALESCE(capital_invested, 0) - ? "
            "WHERE code = ?",
            usd, code);
    // The ledger entries and the split rows go before the movement, because both are found by its
    // id. The audit note is written from the parts read earlier.
    clear_gl_for(c, "capital", cash_move_id);
    c.run("DELETE FROM capital_split WHERE cash_move_id = ?", cash_move_id);
    c.run("DELETE FROM cash_move WHERE id = ?", cash_move_id);
    storage::write_audit(c, user_id, "capital_reverse", "cash_move", cash_move_id,
                         util::two_decimals(amount) + " reversed -> " + parts_note(parts));
    return amount;
}

double reverse_capital_tx(Db& c, std::optional<int64_t> user_id, int64_t cash_move_id) {
    return storage::document_tx(c, [&] { return reverse_capital_in_tx(c, user_id, cash_move_id); });
}

// ---- dividends -------------------------------------------------------------------------

void replay_dividend_gl(Db& c, int64_t payment_id) {
    // Like the injection's posting, this reads the stored row so that it can be repeated from the
    // id alone. The partner's code stands in when the shareholder's name can't be found.
    auto st = c.prepare(
        "SELECT p.doc_no, p.doc_date, p.amount_tmt, p.kind, p.status, a.kind, "
        "COALESCE(sh.name, p.shareholder_code, '') FROM payment p "
        "LEFT JOIN account a ON a.id = p.account_id "
        "LEFT JOIN shareholder sh ON sh.code = p.shareholder_code WHERE p.id = ?");
    st.bind(1, payment_id);
    if (!st.step() || st.text(3) != "dividend")
        throw std::invalid_argument("replay_dividend_gl: payment #" + std::to_string(payment_id) +
                                    " is not a dividend");
    // A voided dividend is no error; it just gets no pair.
    if (st.text(4) != "posted") return;
    const double amount = st.f64(2);
    if (amount < util::kPostingTolerance) return;
    // Retained earnings come first and the money account second, as money leaves. rtrim drops the
    // space left at the end when there is no partner to name.
    post_gl(c, st.text(1), "payment", payment_id, chart::kRetainedEarnings,
            account_coa(st.is_null(5) ? "" : st.text(5)), amount,
            util::rtrim(st.text(0) + " dividend " + st.text(6)));
}

CreatedPayment pay_dividend_in_tx(Db& c, std::optional<int64_t> user_id, const NewDividend& in) {
    check_amount(in.amount_tmt);
    const std::string method = payment_method(in.method);
    const std::string date = doc_day(c, in.doc_date);
    // Trimmed and upper-cased as parse_split does, so a code typed in lower case finds its
    // partner.
    const std::string code = util::to_upper_ascii(util::trim(in.shareholder_code));
    storage::require_transaction(c, "pay_dividend_in_tx");
    auto name = c.scalar_text("SELECT name FROM shareholder WHERE code = ?", code);
    if (code.empty() || !name) refuse("Shareholder not found");
    require_active_account(c, in.account_id);
    ensure_can_pay(c, in.account_id, in.amount_tmt);
    // Drawn after the refusals above, so a dividend they turn down doesn't get as far as asking
    // for a number.
    const std::string doc_no = next_doc_no(c, "payment", "DIV", date);
    const std::string notes = util::trim(in.notes);
    c.run(
        "INSERT INTO payment(doc_no, shareholder_code, account_id, direction, kind, doc_date, "
        "amount_tmt, method, notes, user_id, status) VALUES(?, ?, ?, 'out', 'dividend', ?, ?, "
        "?, ?, ?, 'posted')",
        doc_no, code, in.account_id, date, in.amount_tmt, method,
        notes.empty() ? "Dividend " + *name : notes, user_id);
    // Taken before the movement is booked, as a further insert would replace the last id.
    const int64_t id = c.last_insert_id();
    cash_move_in_tx(c, in.account_id, "out", in.amount_tmt, "payment", id, date, doc_no);
    // Needs the payment row in place, because it reads the amount, date, account and partner back
    // from it.
    replay_dividend_gl(c, id);
    storage::write_audit(c, user_id, "dividend", "payment", id, doc_no);
    return CreatedPayment{id, doc_no};
}

CreatedPayment pay_dividend_tx(Db& c, std::optional<int64_t> user_id, const NewDividend& in) {
    return storage::document_tx(c, [&] { return pay_dividend_in_tx(c, user_id, in); });
}

}  // namespace qm::money
