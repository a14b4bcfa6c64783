#include "reports/ledger_report.h"

#include "storage/catalog.h"

namespace qm::reports {

using storage::Db;

namespace {

// ?1, ?2 the days, ?3 the account, ?4 the source; only the filters in use are in the text.
std::string gl_where(const GlFilter& f) {
    std::string w = "WHERE g.dated_at >= ?1 AND g.dated_at < date(?2, '+1 day') ";
    if (!f.coa_code.empty()) w += "AND g.coa_code = ?3 ";
    if (!f.source.empty()) w += "AND g.source_table = ?4 ";
    return w;
}

void bind_filter(storage::Stmt& st, const GlFilter& f) {
    st.bind(1, f.start).bind(2, f.end);
    if (!f.coa_code.empty()) st.bind(3, f.coa_code);
    if (!f.source.empty()) st.bind(4, f.source);
}

}  // namespace

GlReport gl_report(Db& c, const GlFilter& f, int64_t limit) {
    GlReport r;
    // The trial balance is the aggregate; the totals are its sums, so both cover every
    // matching line however many the page lists.
    // The sums are taken over the period's index alone; the accounts' names join the few
    // sums, not the lines.
    auto tb = c.prepare(
        "SELECT t.coa_code, COALESCE(a.name, ''), COALESCE(a.type, ''), t.dr, t.cr, t.dr_usd, "
        "t.cr_usd, t.n FROM (SELECT g.coa_code, SUM(g.debit_tmt) AS dr, SUM(g.credit_tmt) AS cr, "
        "SUM(COALESCE(g.debit_usd, g.debit_tmt)) AS dr_usd, "
        "SUM(COALESCE(g.credit_usd, g.credit_tmt)) AS cr_usd, COUNT(*) AS n FROM gl_entry g " +
        gl_where(f) +
        "GROUP BY g.coa_code) t LEFT JOIN coa a ON a.code = t.coa_code "
        "ORDER BY t.coa_code");
    bind_filter(tb, f);
    while (tb.step()) {
        TbRow t{tb.text(0), tb.text(1), tb.text(2), tb.f64(3), tb.f64(4), tb.f64(5), tb.f64(6)};
        r.debit += t.debit;
        r.credit += t.credit;
        r.debit_usd += t.debit_usd;
        r.credit_usd += t.credit_usd;
        r.matching += tb.i64(7);
        r.tb.push_back(std::move(t));
    }
    auto st = c.prepare(
        "SELECT g.id, g.dated_at, g.coa_code, COALESCE(a.name, ''), "
        "COALESCE(g.source_table, ''), COALESCE(g.source_id, 0), COALESCE(g.memo, ''), "
        "g.debit_tmt, g.credit_tmt, COALESCE(g.debit_usd, g.debit_tmt), "
        "COALESCE(g.credit_usd, g.credit_tmt) FROM gl_entry g "
        "LEFT JOIN coa a ON a.code = g.coa_code " +
        gl_where(f) + "ORDER BY g.dated_at, g.id LIMIT ?5");
    bind_filter(st, f);
    st.bind(5, limit);
    while (st.step()) {
        GlLine l;
        l.id = st.i64(0);
        l.dated_at = st.text(1);
        l.coa_code = st.text(2);
        l.coa_name = st.text(3);
        l.source_table = st.text(4);
        l.source_id = st.i64(5);
        l.memo = st.text(6);
        l.debit = st.f64(7);
        l.credit = st.f64(8);
        l.debit_usd = st.f64(9);
        l.credit_usd = st.f64(10);
        r.lines.push_back(std::move(l));
    }
    return r;
}

std::vector<CoaRow> chart_accounts(Db& c) {
    std::vector<CoaRow> out;
    auto st = c.prepare("SELECT code, name, type FROM coa ORDER BY code");
    while (st.step())
        out.push_back({st.text(0), st.text(1), st.text(2)});
    return out;
}

std::vector<std::string> gl_source_tables(Db& c) {
    // A handful of owners among any number of lines: hop through the source index.
    std::vector<std::string> out;
    auto st = c.prepare(
        "WITH RECURSIVE k(s) AS (SELECT MIN(source_table) FROM gl_entry UNION ALL "
        "  SELECT (SELECT MIN(g.source_table) FROM gl_entry g WHERE g.source_table > k.s) "
        "  FROM k WHERE k.s IS NOT NULL) SELECT s FROM k WHERE s IS NOT NULL ORDER BY s");
    while (st.step())
        out.push_back(st.text(0));
    return out;
}

void ensure_report_indexes(Db& c) {
    if (storage::has_column(c, "gl_entry", "debit_usd") &&
        storage::has_column(c, "gl_entry", "credit_usd")) {
        c.exec(
            "CREATE INDEX IF NOT EXISTS ix_gl_period ON gl_entry(dated_at, coa_code, debit_tmt, "
            "credit_tmt, debit_usd, credit_usd)");
        // The accounts' balances at a date (the balance sheet's ledger side) read this index
        // alone, in account order, without sorting the year's lines: 215 to 70 ms on 610,000
        // lines. It serves every lookup of one account by date the two-column index served,
        // so that one goes and the postings keep one index of the ledger by account.
        c.exec(
            "CREATE INDEX IF NOT EXISTS ix_gl_coa_amounts ON gl_entry(coa_code, dated_at, "
            "debit_tmt, credit_tmt, debit_usd, credit_usd)");
        c.exec("DROP INDEX IF EXISTS ix_gl_coa");
    }
    // The money accounts' balances at a date, likewise from the index alone (21 to 9 ms on
    // 150,000 movements); it replaces the two-column index it begins with.
    if (storage::has_column(c, "cash_move", "direction")) {
        c.exec(
            "CREATE INDEX IF NOT EXISTS ix_cm_balance ON cash_move(account_id, dated_at, "
            "direction, amount_tmt)");
        c.exec("DROP INDEX IF EXISTS ix_cm_account");
    }
    if (storage::table_exists(c, "sale_line"))
        c.exec(
            "CREATE INDEX IF NOT EXISTS ix_sale_line_profit ON sale_line(sale_id, item_id, qty, "
            "line_total_tmt, line_cogs_tmt)");
}

}  // namespace qm::reports
