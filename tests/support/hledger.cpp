/*
 * Writes ledger rows from the database as an hledger journal, runs the hledger program on such a
 * journal and reads its CSV reports back as numbers per account code. run_hledger passes the text
 * through a temporary file, hledger_accounts filters the output into a map, and
 * hledger_trial_balance combines three such maps. A failed run marks the test as failed and gives
 * empty text, so the maps come out empty.
 */
#include "hledger.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "testing.h"

namespace qm::test {

namespace {

// The chart's types as hledger names them.
std::string hledger_type(const std::string& ours) {
    if (ours == "Income") return "Revenue";
    return ours;  // Asset, Liability, Equity, Expense
}

std::string shell_quote(const std::string& s) {
    std::string out = "'";
    for (char ch : s) {
        // Nothing can be escaped inside single quotes, so the string is closed, an escaped quote
        // added and the string reopened: it's becomes 'it'\''s'.
        if (ch == '\'')
            out += "'\\''";
        else
            out += ch;
    }
    return out + "'";
}

// "1,234.5000000000 TMT" or "-3 TMT" or "0" → the number.
double amount_of(const std::string& cell) {
    // Thousands commas and the commodity fall away. A commodity must not contain digits, dots or
    // hyphens, as these would join the number.
    std::string digits;
    for (char ch : cell)
        if ((ch >= '0' && ch <= '9') || ch == '.' || ch == '-') digits += ch;
    return digits.empty() || digits == "-" ? 0.0 : std::stod(digits);
}

std::vector<std::string> csv_cells(const std::string& line) {
    std::vector<std::string> cells;
    std::string cur;
    // Commas between quotes belong to the cell, so "1,234.50 TMT" stays whole.
    bool quoted = false;
    for (char ch : line) {
        if (ch == '"')
            quoted = !quoted;
        else if (ch == ',' && !quoted) {
            cells.push_back(cur);
            cur.clear();
        } else
            cur += ch;
    }
    cells.push_back(cur);
    return cells;
}

}  // namespace

std::string hledger_journal(storage::Db& c, const std::string& start, const std::string& end,
                            JournalCurrency which, const std::string& commodity) {
    std::ostringstream j;
    j << "; the general ledger, one transaction per document\n";
    auto coa = c.prepare("SELECT code, type FROM coa ORDER BY code");
    while (coa.step())
        j << "account " << coa.text(0) << "  ; type: " << hledger_type(coa.text(1)) << "\n";
    const bool usd = which == JournalCurrency::secondary;
    // A line without a secondary amount takes its base amount unchanged. Comparing with the day
    // after `end` keeps lines that carry a time: for 2024-03-31 the bound is below 2024-04-01, so
    // 18:00 on the 31st is in.
    auto st = c.prepare(std::string("SELECT substr(dated_at, 1, 10), COALESCE(source_table, ''), "
                                    "COALESCE(source_id, 0), coa_code, ") +
                        (usd ? "COALESCE(debit_usd, debit_tmt) - COALESCE(credit_usd, credit_tmt)"
                             : "debit_tmt - credit_tmt") +
                        " FROM gl_entry WHERE dated_at >= ?1 AND dated_at < date(?2, '+1 day') "
                        "ORDER BY substr(dated_at, 1, 10), source_table, source_id, id");
    st.bind_all(start, end);
    std::string current;
    char amount[64];
    while (st.step()) {
        // A new transaction starts when the key changes, which relies on the query's order;
        // unsorted rows would split one document into several unbalanced transactions.
        const std::string key = st.text(0) + " " + st.text(1) + " #" + std::to_string(st.i64(2));
        if (key != current) {
            j << "\n" << key << "\n";
            current = key;
        }
        std::snprintf(amount, sizeof amount, "%.10f", st.f64(4));
        // hledger allows single spaces in account names, so at least two must stand between the
        // account and the amount.
        j << "    " << st.text(3) << "    " << amount << " " << commodity << "\n";
    }
    return j.str();
}

std::string run_hledger(const std::string& journal, const std::vector<std::string>& args) {
    TempDir dir;
    const std::string path = dir.file("books.journal");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before hledger opens it.
    std::ofstream(path) << journal;
    std::string cmd = "hledger -f " + shell_quote(path);
    for (const auto& a : args)
        cmd += " " + shell_quote(a);
    // Error output joins the normal output, so hledger's complaint appears in the test's failure
    // message.
    cmd += " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) {
        ADD_FAILURE() << "cannot run " << cmd;
        return "";
    }
    std::string out;
    std::array<char, 4096> buf{};
    size_t n = 0;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
        out.append(buf.data(), n);
    const int rc = pclose(p);
    // pclose gives a wait status, not the bare exit code: an exit with 1 is usually shown as 256.
    if (rc != 0) {
        ADD_FAILURE() << cmd << " failed (" << rc << "):\n" << out.substr(0, 2000);
        return "";
    }
    return out;
}

std::map<std::string, double> hledger_accounts(const std::string& journal,
                                               std::vector<std::string> args) {
    args.push_back("-O");
    args.push_back("csv");
    std::map<std::string, double> out;
    std::istringstream in(run_hledger(journal, args));
    std::string line;
    while (std::getline(in, line)) {
        const auto cells = csv_cells(line);
        // Account codes have exactly four digits; this and the digit check below drop headings and
        // total lines.
        if (cells.size() < 2 || cells[0].size() != 4) continue;
        bool code = true;
        for (char ch : cells[0])
            code = code && ch >= '0' && ch <= '9';
        if (code) out[cells[0]] = amount_of(cells[1]);
    }
    return out;
}

std::map<std::string, JudgedAccount> hledger_trial_balance(const std::string& journal) {
    std::map<std::string, JudgedAccount> out;
    // Positive postings are the debits. An account without them gets its entry from a later pass
    // and keeps a debit of 0.
    for (const auto& [code, v] : hledger_accounts(journal, {"balance", "--empty", "amt:>0"}))
        out[code].debit = v;
    // Credits are negative in the journal, so the sign is turned: postings of 150 and -50 give
    // debit 150, credit 50 and net 100.
    for (const auto& [code, v] : hledger_accounts(journal, {"balance", "--empty", "amt:<0"}))
        out[code].credit = -v;
    for (const auto& [code, v] : hledger_accounts(journal, {"balance", "--empty"}))
        out[code].net = v;
    return out;
}

}  // namespace qm::test
