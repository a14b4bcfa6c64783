// The general ledger as the administrator reads it: the lines of a period (optionally of one
// account and one source document table) with their account names, the totals of every
// matching line, and the trial balance by account over the same lines.
//
// Thread-safety: plain functions over the connection they are given.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "storage/db.h"

namespace qm::reports {

// The most lines the page lists; the totals and the trial balance cover every matching line.
inline constexpr int64_t kGlLinesShown = 2000;

struct GlFilter {
    std::string start, end;  // "YYYY-MM-DD", both days included
    std::string coa_code;    // blank: every account
    std::string source;      // blank: every source table
};

struct GlLine {
    int64_t id = 0;
    std::string dated_at, coa_code, coa_name, source_table, memo;
    int64_t source_id = 0;
    double debit = 0, credit = 0, debit_usd = 0, credit_usd = 0;
};
struct TbRow {
    std::string code, name, type;
    double debit = 0, credit = 0, debit_usd = 0, credit_usd = 0;
};
struct GlReport {
    std::vector<GlLine> lines;  // by date then id, at most kGlLinesShown
    int64_t matching = 0;       // every matching line
    double debit = 0, credit = 0, debit_usd = 0, credit_usd = 0;  // over every matching line
    std::vector<TbRow> tb;                                        // by code
};
GlReport gl_report(storage::Db& c, const GlFilter& f, int64_t limit = kGlLinesShown);

struct CoaRow {
    std::string code, name, type;
};
// Every account of the chart, by code, for the filter.
std::vector<CoaRow> chart_accounts(storage::Db& c);
// The source tables the ledger holds lines of, sorted.
std::vector<std::string> gl_source_tables(storage::Db& c);

// The reports module's schema step: the indexes the report aggregates read. The ledger's
// lines of a period by date with their amounts (the trial balance and its totals read the
// index alone, however many accounts), the same by account (the balances at a date), the
// money movements by account with their amounts, and the sale lines with what
// profitability sums.
void ensure_report_indexes(storage::Db& c);

}  // namespace qm::reports
