/*
 * Gathers inconsistencies in a shop's books as readable strings, so that an empty result means
 * nothing was found. The findings of the books checker come first; after them, stored and computed
 * balances are compared with sums taken directly from the underlying rows. It only reads, through
 * the connection the caller passes in.
 */
#include "books.h"

#include <cmath>
#include <set>

#include "money/accounts.h"
#include "money/books_check.h"
#include "money/chart.h"
#include "money/ledger.h"

namespace qm::test {

namespace chart = money::chart;

std::vector<std::string> books_problems(storage::Db& c) {
    std::vector<std::string> out;
    for (const auto& v : money::check_books(c))
        out.push_back(v.rule + ": " + v.detail);
    {
        // The window sum rebuilds each party's balance row by row, with id settling rows of equal
        // dated_at. A debit of 100 followed by a credit of 30 must have stored 100, then 70.
        auto st = c.prepare(
            "SELECT id, balance_tmt, SUM(debit_tmt - credit_tmt) OVER (PARTITION BY party_id "
            "ORDER BY dated_at, id ROWS UNBOUNDED PRECEDING) FROM ledger");
        while (st.step())
            if (std::fabs(st.f64(1) - st.f64(2)) > 1e-6)
                out.push_back("running balance of ledger #" + st.text(0));
    }
    {
        // The newest ledger row holds the party's closing balance. A party without rows counts as
        // 0, so the view must say 0 too.
        auto st = c.prepare(
            "SELECT v.id, v.balance_tmt, COALESCE((SELECT l.balance_tmt FROM ledger l "
            "WHERE l.party_id = v.id ORDER BY l.dated_at DESC, l.id DESC LIMIT 1), 0) "
            "FROM v_party_balance v");
        while (st.step())
            if (std::fabs(st.f64(1) - st.f64(2)) > 1e-6)
                out.push_back("balance of party #" + st.text(0));
    }
    double cash = 0, bank = 0;
    {
        auto st = c.prepare("SELECT id, kind FROM account");
        while (st.step()) {
            const double b = money::account_balance(c, st.i64(0));
            // Any direction other than 'in' is subtracted, and an account without movements sums
            // to 0.
            auto s = c.prepare(
                "SELECT COALESCE(SUM(CASE direction WHEN 'in' THEN amount_tmt "
                "ELSE -amount_tmt END), 0) FROM cash_move WHERE account_id = ?");
            s.bind(1, st.i64(0));
            s.step();
            if (std::fabs(b - s.f64(0)) > 1e-6) out.push_back("account #" + st.text(0));
            (money::account_coa(st.text(1)) == chart::kCash ? cash : bank) += b;
        }
    }
    auto gl = [&](std::string_view coa) {
        auto s = c.prepare(
            "SELECT COALESCE(SUM(debit_tmt - credit_tmt), 0) FROM gl_entry WHERE coa_code = ?");
        s.bind(1, coa);
        s.step();
        return s.f64(0);
    };
    const std::pair<double, double> cash_vs_gl{cash, gl(chart::kCash)};
    const std::pair<double, double> bank_vs_gl{bank, gl(chart::kBank)};
    // These totals may differ by up to half a cent, against 1e-6 in the checks above.
    for (const auto& [what, pair] :
         {std::pair{std::string_view("cash accounts vs 1000"), cash_vs_gl},
          std::pair{std::string_view("bank and card accounts vs 1100"), bank_vs_gl}})
        if (std::fabs(pair.first - pair.second) > 0.005) out.emplace_back(what);
    return out;
}

std::string ledger_shape_violations(storage::Db& c) {
    static const std::set<std::string> kShape = {"unbalanced", "row_sides", "unknown_account",
                                                 "unknown_source", "store_missing"};
    std::string out;
    // Findings under other rules are dropped, so an empty string does not mean the whole check
    // passed.
    for (const auto& v : money::check_books(c))
        if (kShape.count(v.rule)) out += v.rule + ": " + v.detail + "\n";
    return out;
}

}  // namespace qm::test
