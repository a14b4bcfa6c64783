/*
 * Builds the report downloads as xlsx workbooks and the header that names the file. The functions
 * in `sheets` each run a report and write its sheets into the workbook held by an Env; the
 * functions after them make that workbook, call one writer, add the Notes sheet and return the
 * finished bytes. Most go through single(), which fixes that order: sheets, then notes, then
 * finish. The inventory download does the same steps itself, because its notes depend on what its
 * writer returns.
 */
#include "reports/workbooks.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "money/currency.h"
#include "reports/ageing.h"
#include "reports/expenses_report.h"
#include "reports/income_statement.h"
#include "reports/sales_reports.h"
#include "reports/statements.h"
#include "reports/workbook_sheets.h"
#include "storage/settings.h"
#include "util/dates.h"
#include "util/money.h"

namespace qm::reports {

namespace xlsx = util::xlsx;
using xlsx::Cell;
using xlsx::Num;

namespace sheets {

namespace {

// The logo tile beside the program; a missing one only leaves the banner without it.
const std::string& logo_tile() {
    // The lambda runs once, on the first call, and the result is kept for the life of the process.
    // A tile added or replaced later is not seen until a restart, and an empty result is kept just
    // the same.
    static const std::string tile = [] {
        std::error_code ec;
        // /proc/self/exe is Linux's link to the running program. With the error code passed in, a
        // failure gives an empty path and does not throw; the loop below then has nothing to walk
        // and the tile stays empty.
        auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        // Climbs from the program's directory towards the root and takes the first match. For
        // /opt/shop/bin/app it tries /opt/shop/bin, /opt/shop and /opt, then stops without trying
        // the root itself.
        for (auto dir = exe.parent_path(); !dir.empty() && dir != dir.root_path();
             dir = dir.parent_path()) {
            auto p = dir / "resources" / "static" / "workbook_tile.png";
            if (std::filesystem::exists(p, ec)) {
                std::ifstream f(p, std::ios::binary);
                std::stringstream ss;
                ss << f.rdbuf();
                return ss.str();
            }
        }
        return std::string();
    }();
    return tile;
}

// Money tables of (label, base, secondary) lines, each under a gold section label, one
// below the other.
struct MoneySections {
    // The sheet and the Env are held by reference, so both must outlive this object. The writers
    // keep it as a local, next to the sheet it fills.
    xlsx::Sheet& sheet;
    const Env& env;
    double rate;
    // The row where the next section label goes. It starts at 3, the row where the other sheets
    // start their tables, and write() moves it down after each section.
    int row = 3;
    // The rate is base units for one secondary unit, so at a rate of 4 an amount of 100 becomes
    // 25. A rate of 0 gives 0 and not a division by zero, which would put infinity into the cells.
    double usd(double v) const { return rate != 0 ? v / rate : 0.0; }
    void write(const std::string& label, const char* first_header,
               const std::vector<std::pair<std::string, double>>& lines,
               const std::string& total_label, double total, const char* money_word) {
        sheet.section_label(row, label, 3);
        xlsx::Table t(
            sheet, row + 1,
            {{first_header, 44},
             {std::string(money_word) + " (" + env.base() + ")", 18, Num::base_money},
             {std::string(money_word) + " (" + env.secondary() + ")", 18, Num::secondary_money}});
        for (const auto& [text, v] : lines)
            t.row({text, v, usd(v)});
        // The total is the caller's figure and is not added up from the lines. With an empty list
        // the table holds just this total, which is how the net result is written.
        t.totals({total_label, total, usd(total)});
        // Leaves two empty rows between sections: a table that ends on row 10 puts the next label
        // on row 13.
        row = t.last_row() + 3;
    }
};

std::string period_of(std::string_view start, std::string_view end) {
    return std::string(start) + " to " + std::string(end);
}

}  // namespace

// A shop without a second currency gets its base code in both places, so the headings of the
// secondary column still have a code to print.
xlsx::Options book_options(storage::Db& c) {
    xlsx::Options o;
    o.base_code = money::cur_primary(c);
    o.secondary_code = money::cur_secondary(c).value_or(o.base_code);
    o.logo_png = logo_tile();
    return o;
}

std::string generated_at(storage::Db& c) {
    auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    std::string t = util::local_datetime(storage::shop_zone(c), now);
    // Swaps the "T" of the ISO form for a space, turning 2024-05-01T09:30:00 into 2024-05-01
    // 09:30:00. The length test keeps the index inside shorter text.
    if (t.size() > 10 && t[10] == 'T') t[10] = ' ';
    return t;
}

// Four sections from one profit_and_loss result, written top to bottom. The rate is the caller's,
// so that the secondary column uses the same one as the Notes sheet.
void income_statement(Env& e, std::string_view title, std::string_view start, std::string_view end,
                      std::optional<int64_t> store_id, double rate) {
    const ProfitAndLoss p = profit_and_loss(e.c, start, end, store_id);
    auto& s = e.book.add_sheet(title);
    s.banner("Income Statement — " + period_of(start, end), "Quillmar", 3);
    MoneySections m{s, e, rate};
    // The lines are the page's: sales are after their own discounts, so a discount is never
    // taken off a second time; returns, direct-cost bills and stock adjustments are in.
    std::vector<std::pair<std::string, double>> rev = {{"Sales (net of discounts)", p.sales}};
    // Returns are kept as a positive amount and listed as a negative one, so 50 of returns reads
    // as -50 under the sales. The line is left out when there were none.
    if (p.returns_rev != 0) rev.push_back({"Less: returns", -p.returns_rev});
    m.write("REVENUE", "Line", rev, "Net revenue", p.rev, "Amount");
    std::vector<std::pair<std::string, double>> cost = {{"COGS (FIFO)", p.sales_cogs}};
    if (p.returns_cogs != 0) cost.push_back({"Less: cost of returned goods", -p.returns_cogs});
    if (p.direct_bills != 0) cost.push_back({"Direct-cost bills", p.direct_bills});
    // The sign is turned because this section lists costs: a stock loss of 20 is held as -20 and
    // shows as 20, while a gain shows as a negative cost.
    if (p.inv_adj != 0) cost.push_back({"Stock adjustments (loss +, gain −)", -p.inv_adj});
    m.write("COST OF GOODS SOLD", "Line", cost, "Gross profit", p.gp, "Amount");
    std::vector<std::pair<std::string, double>> exp;
    // A category is shown by its name, by its code if the name is empty, and as "Uncategorised" if
    // both are, so no amount stands without a label.
    for (const auto& x : p.expenses)
        exp.push_back({!x.coa_name.empty()   ? x.coa_name
                       : !x.coa_code.empty() ? x.coa_code
                                             : "Uncategorised",
                       x.total});
    m.write("OPERATING EXPENSES", "Line", exp, "Total operating expenses", p.total_exp, "Amount");
    m.write("NET RESULT", "Line", {}, "Net income", p.net, "Amount");
}

// The secondary column uses the rate that came with the figures, not one passed in, so this writer
// needs no rate from its caller.
void balance_sheet(Env& e, std::string_view title, std::string_view as_of) {
    const BalanceSheetFigures f = balance_sheet_figures(e.c, as_of);
    auto& s = e.book.add_sheet(title);
    s.banner("Balance Sheet — as of " + std::string(as_of), "Quillmar", 3);
    MoneySections m{s, e, f.cur_fx};
    // Compares the size without the sign, so an optional asset line with a balance of -5 is still
    // listed. One within 0.01 of zero is left out.
    auto big = [](double v) { return std::abs(v) > 0.01; };
    std::vector<std::pair<std::string, double>> a = {{"Cash on hand", f.cash_tmt},
                                                     {"Bank & card", f.bank_tmt},
                                                     {"Accounts receivable", f.ar_tmt},
                                                     {"Inventory at FIFO cost", f.inv_tmt}};
    if (big(f.emp_advance_tmt)) a.push_back({"Employee advances", f.emp_advance_tmt});
    if (big(f.sup_prepay_tmt)) a.push_back({"Supplier prepayments", f.sup_prepay_tmt});
    m.write("ASSETS", "Account", a, "Total Assets", f.assets, "Value");
    std::vector<std::pair<std::string, double>> l = {{"Accounts payable", f.ap_tmt}};
    // Unlike the optional assets, these three lines are listed when the amount is above 0.01, so a
    // negative amount gets no line of its own.
    if (f.cust_advance_tmt > 0.01) l.push_back({"Customer advances", f.cust_advance_tmt});
    if (f.tips_payable_tmt > 0.01) l.push_back({"Tips payable", f.tips_payable_tmt});
    if (f.backorder_tmt > 0.01) l.push_back({"Backorder cost owed", f.backorder_tmt});
    m.write("LIABILITIES", "Account", l, "Total Liabilities", f.liabilities, "Value");
    std::vector<std::pair<std::string, double>> q = {{"Capital invested", f.capital_tmt},
                                                     {"Retained earnings", f.retained_tmt}};
    // Retained earnings already hold a reclassified prior-period amount, as on the page.
    q.push_back({"Prior-period equity adjustment", f.opening_adj_tmt});
    m.write("EQUITY", "Account", q, "Total Equity", f.equity, "Value");
}

void sales(Env& e, std::string_view title, std::string_view start, std::string_view end) {
    // The largest limit there is, so the workbook lists the period's sales without a cut.
    const SalesReport r = sales_report(e.c, start, end, std::numeric_limits<int64_t>::max());
    auto& s = e.book.add_sheet(title);
    s.banner("Sales — " + period_of(start, end), "Quillmar", 7);
    const std::string& b = e.base();
    xlsx::Table t(s, 3,
                  {{"Doc no", 14},
                   {"Date", 12},
                   {"Customer", 30},
                   {"Total " + b, 16, Num::base_money},
                   {"COGS " + b, 16, Num::base_money},
                   {"Gross profit " + b, 16, Num::base_money},
                   {"GP %", 10, Num::percent}});
    // margin_pct returns a percentage, while a percent cell in a spreadsheet holds a fraction.
    // With a total of 100 and a cost of 60 the margin is 40, and the cell gets 0.40, shown as 40%.
    for (const auto& x : r.sales)
        t.row({x.doc_no, x.doc_date, x.customer, x.total_tmt, x.cogs_tmt, x.total_tmt - x.cogs_tmt,
               margin_pct(x.total_tmt - x.cogs_tmt, x.total_tmt) / 100.0});
    t.totals({"Tickets: " + std::to_string(r.count), Cell{}, std::string("Total"), r.revenue,
              r.cogs, r.revenue - r.cogs, margin_pct(r.revenue - r.cogs, r.revenue) / 100.0});
}

void profitability(Env& e, std::string_view title, std::string_view start, std::string_view end,
                   int64_t limit, bool with_variance) {
    // The reports:: prefix is needed: inside this namespace the bare name finds the sheet writer
    // itself, not the query.
    const auto items = reports::profitability(e.c, start, end, limit);
    auto& s = e.book.add_sheet(title);
    s.banner("Item Profitability — " + period_of(start, end), "Quillmar", 7);
    const std::string& b = e.base();
    xlsx::Table t(s, 3,
                  {{"Item code", 12},
                   {"Name", 36},
                   {"Qty sold", 12, Num::quantity},
                   {"Revenue " + b, 16, Num::base_money},
                   {"COGS " + b, 16, Num::base_money},
                   {"Gross profit " + b, 16, Num::base_money},
                   {"GP %", 10, Num::percent}});
    // The totals are added up from the rows written, so when `limit` cuts the list they cover the
    // listed items and not the whole period.
    double rev = 0, cost = 0;
    for (const auto& x : items) {
        t.row({x.code, x.name, x.qty, x.revenue, x.cost, x.gross,
               margin_pct(x.gross, x.revenue) / 100.0});
        rev += x.revenue;
        cost += x.cost;
    }
    t.totals({Cell{}, std::string("Total"), Cell{}, rev, cost, rev - cost,
              margin_pct(rev - cost, rev) / 100.0});
    // Without the variance the sheet ends at its totals, and the query for it is not run.
    if (!with_variance) return;
    const double variance = absorption_variance(e.c, start, end);
    // Taken without its sign, since the later cost may be lower or higher than the one booked at
    // the sale. Anything within 0.005 of zero writes no note.
    if (std::abs(variance) > 0.005) {
        const int row = t.last_row() + 3;
        s.write(row, 0,
                std::string("Note: when an item is sold short, its true cost is only known when "
                            "the replenishing purchase arrives. That difference belongs to no "
                            "single sale, so it is NOT included in the COGS or Gross profit "
                            "above (including the Total row)."),
                xlsx::Look::note);
        s.write(row + 1, 0, "Unattributed cost for this period " + b + ":", xlsx::Look::label);
        // Columns count from 0, so 3 is the Revenue column, the first of the money columns. It
        // leaves the three columns before it free for the label to run across.
        s.write(row + 1, 3, variance, xlsx::Look::body, Num::base_money);
    }
}

// Writes the roll-up by category first and then the single lines. The first sheet takes the
// caller's title, but "Detail" is fixed, and sheet names within one workbook must differ, so
// another writer sharing the book must not use it.
void expenses(Env& e, std::string_view title, std::string_view start, std::string_view end) {
    const Expenses x = expenses_query(e.c, start, end);
    const std::string& b = e.base();
    auto& s = e.book.add_sheet(title);
    s.banner("Expenses by category — " + period_of(start, end), "Quillmar", 4);
    xlsx::Table t(s, 3,
                  {{"CoA code", 12},
                   {"Category", 40},
                   {"Count", 10, Num::whole},
                   {"Total " + b, 18, Num::base_money}});
    int64_t n = 0;
    for (const auto& a : x.by_cat) {
        t.row({a.code, a.name, static_cast<double>(a.count), a.total});
        n += a.count;
    }
    // The count is added up from the rows, while the amount is the query's own total. The detail
    // sheet below adds up its own lines instead.
    t.totals({Cell{}, std::string("TOTAL"), static_cast<double>(n), x.total});
    auto& d = e.book.add_sheet("Detail");
    d.banner("Expense detail — " + period_of(start, end), "Every line for the period", 7);
    xlsx::Table l(d, 3,
                  {{"Doc no", 16},
                   {"Date", 12},
                   {"Kind", 10},
                   {"Category", 30},
                   {"Account", 22},
                   {"Notes", 30},
                   {"Amount " + b, 16, Num::base_money}});
    double sum = 0;
    // The category shows its code when it has no name, so the column is not left blank for a line
    // that has either.
    for (const auto& line : x.lines) {
        l.row({line.doc_no, line.doc_date, line.kind,
               line.coa_name.empty() ? line.coa_code : line.coa_name, line.money_account,
               line.notes, line.amount});
        sum += line.amount;
    }
    l.totals({Cell{}, Cell{}, Cell{}, Cell{}, Cell{}, std::string("TOTAL"), sum});
}

// One writer serves both sides: `receivable` chooses the query and the banner, and the columns are
// the same for customers and suppliers.
void aged(Env& e, std::string_view title, bool receivable, std::string_view as_of) {
    const auto rows = aged_report(e.c, receivable ? AgeKind::receivable : AgeKind::payable, as_of);
    // The totals are made from the very rows listed below, so each column's total belongs to what
    // the sheet shows.
    const AgedTotals tot = aged_totals(rows);
    auto& s = e.book.add_sheet(title);
    s.banner(std::string(receivable ? "Aged Receivables (AR)" : "Aged Payables (AP)") +
                 " — as of " + std::string(as_of),
             "Quillmar", 7);
    xlsx::Table t(s, 3,
                  {{"Code", 10},
                   {"Name", 36},
                   {"0–30 days", 14, Num::base_money},
                   {"31–60 days", 14, Num::base_money},
                   {"61–90 days", 14, Num::base_money},
                   {"91+ days", 14, Num::base_money},
                   {"Total", 16, Num::base_money}});
    // The buckets are placed by index, so their order must be that of the headings: index 1 is
    // 31–60 days and index 3 is 91 days and more.
    for (const auto& r : rows)
        t.row({r.code, r.name, r.ageing.buckets[0], r.ageing.buckets[1], r.ageing.buckets[2],
               r.ageing.buckets[3], r.ageing.total});
    t.totals({Cell{}, std::string("Total"), tot.buckets[0], tot.buckets[1], tot.buckets[2],
              tot.buckets[3], tot.total});
}

}  // namespace sheets

namespace {

using sheets::Env;

// One report's own download: its sheets, then the Notes.
template <typename Write>
std::string single(storage::Db& c, const Write& write, xlsx::Notes notes) {
    // The workbook is made before the Env, which refers to it, and lives until finish() has
    // returned its bytes. The writer runs before the notes are added, which puts the Notes sheet
    // last.
    xlsx::Workbook book(sheets::book_options(c));
    Env e{book, c, storage::shop_today(c).iso()};
    write(e);
    // Fills in the field that the callers pass as an empty string, so the time is taken after the
    // sheets are written.
    notes.generated_at = sheets::generated_at(c);
    book.add_notes(notes);
    return book.finish();
}

// Needed again here because the first one sits inside `sheets`, where an unqualified call from
// this namespace does not reach it.
std::string period_of(std::string_view start, std::string_view end) {
    return std::string(start) + " to " + std::string(end);
}

}  // namespace

std::string income_statement_workbook(storage::Db& c, std::string_view start, std::string_view end,
                                      std::optional<int64_t> store_id) {
    // Read once, for the last day of the period, and used for both the sheet's secondary column
    // and the notes, so the rate stated is the one applied.
    const double rate = money::secondary_rate(c, end);
    return single(c,
                  [&](Env& e) {
                      // The lambda captures by reference, which holds because single() calls it
                      // before returning. It must not be stored for later use.
                      sheets::income_statement(e, "Income Statement", start, end, store_id, rate);
                  },
                  {"", rate, std::string(end), period_of(start, end), {}});
}

std::string balance_sheet_workbook(storage::Db& c, std::string_view as_of) {
    return single(c, [&](Env& e) { sheets::balance_sheet(e, "Balance Sheet", as_of); },
                  {"",
                   money::secondary_rate(c, as_of),
                   std::string(as_of),
                   "As of " + std::string(as_of),
                   {}});
}

std::string sales_workbook(storage::Db& c, std::string_view start, std::string_view end) {
    return single(c, [&](Env& e) { sheets::sales(e, "Sales", start, end); },
                  {"", money::secondary_rate(c, end), std::string(end), period_of(start, end), {}});
}

std::string profitability_workbook(storage::Db& c, std::string_view start, std::string_view end,
                                   int64_t limit) {
    // The final true asks for the note on unattributed cost, which the consolidated workbook's
    // call may choose to leave out.
    return single(
        c, [&](Env& e) { sheets::profitability(e, "Profitability", start, end, limit, true); },
        {"", money::secondary_rate(c, end), std::string(end), period_of(start, end), {}});
}

std::string expenses_workbook(storage::Db& c, std::string_view start, std::string_view end) {
    return single(c, [&](Env& e) { sheets::expenses(e, "By category", start, end); },
                  {"", money::secondary_rate(c, end), std::string(end), period_of(start, end), {}});
}

// The extra note states how the ages come about, since payments matched to the oldest bills first
// decide which bucket an open amount falls into.
std::string aged_workbook(storage::Db& c, bool receivable, std::string_view as_of) {
    return single(c,
                  [&](Env& e) {
                      sheets::aged(e, receivable ? "Aged Receivables" : "Aged Payables", receivable,
                                   as_of);
                  },
                  {"",
                   money::secondary_rate(c, as_of),
                   std::string(as_of),
                   "As of " + std::string(as_of),
                   {{"Bucket policy", "Per-party FIFO match of payments against bills"}}});
}

// Does not use single(), which takes its notes before the writer runs. Here the backorder amount
// is known only after the inventory sheet is written, and the notes have to mention it.
std::string inventory_workbook(storage::Db& c) {
    const std::string today = storage::shop_today(c).iso();
    double backorder = 0;
    xlsx::Workbook book(sheets::book_options(c));
    Env e{book, c, today};
    backorder = sheets::inventory(e, "Inventory");
    xlsx::Notes n{sheets::generated_at(c),
                  money::secondary_rate(c, today),
                  today,
                  "As of " + today,
                  {{"Method", "FIFO (first-in, first-out, lot-based)"}}};
    // The amount comes back positive and is written with a minus in front, as it is not part of
    // the stock's value. At 0.01 or less the line is left out.
    if (backorder > 0.01) {
        n.extra.push_back({"Backorders (oversold, excluded from asset)",
                           std::string("-").append(util::fmt_money(backorder)) + " " + e.base()});
    }
    book.add_notes(n);
    return book.finish();
}

std::string aged_inventory_workbook(storage::Db& c, int64_t threshold_days) {
    const std::string today = storage::shop_today(c).iso();
    return single(c, [&](Env& e) { sheets::aged_inventory(e, "Aged Inventory", threshold_days); },
                  {"", money::secondary_rate(c, today), today, "As of " + today, {}});
}

std::string to_buy_workbook(storage::Db& c, int64_t days, int64_t horizon, int64_t cover) {
    const std::string today = storage::shop_today(c).iso();
    // The three parameters are written into the notes, so a saved file still tells which window,
    // horizon and cover its suggestions came from. They are taken as given; no bounds are applied
    // here.
    return single(c, [&](Env& e) { sheets::to_buy(e, "To buy", days, horizon, cover); },
                  {"",
                   money::secondary_rate(c, today),
                   today,
                   "As of " + today,
                   {{"Sales window", std::to_string(days) + " days"},
                    {"Alert within", std::to_string(horizon) + " days"},
                    {"Restock to cover", std::to_string(cover) + " days"},
                    {"Logic",
                     "avg daily sales over the window; flag if on-hand runs out within the alert "
                     "horizon"}}});
}

// Writes the name twice: a plain ASCII form for clients that read nothing else, and the
// percent-encoded UTF-8 form, which clients that know it prefer. "é.xlsx" becomes
// filename="_.xlsx" and filename*=UTF-8''%C3%A9.xlsx.
std::string attachment_disposition(std::string_view filename) {
    std::string ascii, encoded;
    static const char* hex = "0123456789ABCDEF";
    // The bytes must be unsigned: where char is signed, a byte such as 0xC3 would be negative, and
    // the shift below would index before the start of the hex table.
    for (unsigned char ch : filename) {
        // A quote would end the quoted name and a backslash would escape what follows it, so both
        // are replaced. So are control characters, which keeps a line break in the name from
        // starting a new header line.
        bool plain = ch >= 0x20 && ch < 0x7F && ch != '"' && ch != '\\' && ch != '%';
        // One "_" per character: the continuation bytes of a UTF-8 character add none.
        if (plain)
            ascii += static_cast<char>(ch);
        else if ((ch & 0xC0) != 0x80)
            ascii += '_';
        // These are the characters the encoded form may carry as they are. Anything else is
        // escaped, including a space, which stays a space in the plain form and becomes %20 here.
        bool attr =
            (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
            std::string_view("!#$&+-.^_`|~").find(static_cast<char>(ch)) != std::string_view::npos;
        if (attr) {
            encoded += static_cast<char>(ch);
        } else {
            encoded += '%';
            // The high four bits give the first digit and the low four the second: 0xC3 is 12 and
            // 3, written as C3.
            encoded += hex[ch >> 4];
            encoded += hex[ch & 15];
        }
    }
    return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + encoded;
}

}  // namespace qm::reports
