/*
 * Builds a party's statement from the balances the ledger rows already store: it looks up the
 * opening, collects the period's rows with their sums, then takes the closing from the last row.
 */
#include "reports/party_statement.h"

namespace qm::reports {

Statement party_statement(storage::Db& c, int64_t party_id, std::string_view start,
                          std::string_view end) {
    Statement s;
    auto before = c.prepare(
        "SELECT balance_tmt FROM ledger WHERE party_id = ?1 AND dated_at < ?2 "
        "ORDER BY dated_at DESC, id DESC LIMIT 1");
    before.bind_all(party_id, std::string(start));
    if (before.step()) s.opening = before.f64(0);
    // The upper bound is the day after the end, exclusive, so a row stamped 2026-03-31 18:00 still
    // falls in a period ending 2026-03-31. Date then id puts the row with the closing balance
    // last.
    auto st = c.prepare(
        "SELECT id, dated_at, COALESCE(source_table, ''), COALESCE(source_id, 0), debit_tmt, "
        "credit_tmt, balance_tmt, COALESCE(notes, '') FROM ledger WHERE party_id = ?1 "
        "AND dated_at >= ?2 AND dated_at < date(?3, '+1 day') ORDER BY dated_at, id");
    st.bind_all(party_id, std::string(start), std::string(end));
    while (st.step()) {
        money::LedgerRow r;
        r.id = st.i64(0);
        r.dated_at = st.text(1);
        r.source_table = st.text(2);
        r.source_id = st.i64(3);
        r.debit_tmt = st.f64(4);
        r.credit_tmt = st.f64(5);
        r.balance_tmt = st.f64(6);
        r.notes = st.text(7);
        s.debits += r.debit_tmt;
        s.credits += r.credit_tmt;
        s.rows.push_back(std::move(r));
    }
    s.closing = s.rows.empty() ? s.opening : s.rows.back().balance_tmt;
    return s;
}

}  // namespace qm::reports
