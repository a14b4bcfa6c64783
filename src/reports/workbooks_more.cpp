// The stock, owners', ledger and activity sheets, and the consolidated workbook.
#include <cmath>
#include <nlohmann/json.hpp>

#include "access/audit_log.h"
#include "money/currency.h"
#include "money/equity_view.h"
#include "reports/ledger_report.h"
#include "reports/stock_reports.h"
#include "reports/workbook_sheets.h"
#include "reports/workbooks.h"
#include "storage/settings.h"

namespace qm::reports {

namespace xlsx = util::xlsx;
using xlsx::Cell;
using xlsx::Num;

namespace sheets {

// Gives back the report's `backorder_tmt`, which the sheet itself does not show, so that a caller
// can use it elsewhere; the consolidated workbook ignores it. Rows and totals come from one
// `stock_report` call, and the totals are the report's own rather than sums made here.
double inventory(Env& e, std::string_view title) {
    const StockReport r = stock_report(e.c, std::nullopt);
    auto& s = e.book.add_sheet(title);
    // The last banner argument equals the number of columns in the table below, here 8, as on the
    // other sheets of this file; change both together when a column is added or removed.
    s.banner("Inventory Valuation (FIFO) — " + e.today, "Quillmar", 8);
    const std::string &b = e.base(), &u = e.secondary();
    xlsx::Table t(s, 3,
                  {{"Item code", 12},
                   {"Name", 36},
                   {"UoM", 8},
                   {"Qty on hand", 12, Num::quantity},
                   {"Avg cost " + u, 14, Num::secondary_money},
                   {"Avg cost " + b, 14, Num::base_money},
                   {"Value (" + b + ")", 16, Num::base_money},
                   {"Value (" + u + ")", 16, Num::secondary_money}});
    for (const auto& x : r.rows) {
        // Guards the divisions below: with nothing on hand the average cost is shown as 0. The
        // test is on the absolute quantity, so a negative stock still gets an average: -2 on hand
        // worth -25 gives 12.5.
        const bool held = std::abs(x.qty) > 1e-9;
        // Cells are matched to headers by position, and the two pairs run in opposite order:
        // average cost is secondary currency then base, value is base then secondary.
        t.row({x.item_code, x.item_name, x.uom, x.qty, held ? x.value_usd / x.qty : 0.0,
               held ? x.value_tmt / x.qty : 0.0, x.value_tmt, x.value_usd});
    }
    t.totals(
        {Cell{}, std::string("Total"), Cell{}, Cell{}, Cell{}, Cell{}, r.total_tmt, r.total_usd});
    return r.backorder_tmt;
}

// The report function has the same name as this one, so the call needs its `reports::` prefix;
// unqualified, the name would find this function in `sheets` instead.
void aged_inventory(Env& e, std::string_view title, int64_t threshold_days) {
    const AgedInventory a = reports::aged_inventory(e.c, e.today, threshold_days);
    auto& s = e.book.add_sheet(title);
    s.banner("Aged Inventory — " + e.today, "Quillmar", 7);
    const std::string& b = e.base();
    xlsx::Table t(s, 3,
                  {{"Item", 36},
                   {"Lot received", 14},
                   {"Days held", 10, Num::whole},
                   {"Qty remaining", 12, Num::quantity},
                   {"Unit cost " + b, 14, Num::base_money},
                   {"Lot value " + b, 16, Num::base_money},
                   {"Warehouse", 18}});
    // The first ten characters of the timestamp are its "YYYY-MM-DD" part; a shorter or empty
    // value passes through as it is.
    for (const auto& x : a.rows)
        t.row({x.item_code + " — " + x.item_name, x.received_at.substr(0, 10),
               static_cast<double>(x.age_days), x.qty, x.unit_cost_tmt, x.value_tmt,
               x.warehouse_name});
}

void to_buy(Env& e, std::string_view title, int64_t days, int64_t horizon, int64_t cover) {
    const ToBuy r = compute_to_buy(e.c, e.today, days, horizon, cover);
    auto& s = e.book.add_sheet(title);
    s.banner("What to buy (reorder) — " + e.today, "Quillmar", 11);
    xlsx::Table t(s, 3,
                  {{"#", 5},
                   {"Item code", 14},
                   {"Name", 34},
                   {"Sold", 10, Num::whole},
                   {"Per day", 10, Num::dec2},
                   {"On hand", 10, Num::whole},
                   {"Days left", 10, Num::dec1},
                   {"Buy", 10, Num::whole},
                   {"Last sold", 12},
                   {"Supplier", 22},
                   {"Last cost " + e.base(), 14, Num::base_money}});
    // Numbers the rows from 1 in the order the report returns them; the pre-increment makes the
    // first row 1.
    int n = 0;
    for (const auto& x : r.rows)
        t.row({static_cast<double>(++n), x.code, x.name, x.sold, x.per_day, x.on_hand, x.days_left,
               static_cast<double>(x.suggest), x.last_sold, x.supplier, x.last_cost});
}

void shareholders(Env& e, std::string_view title) {
    // The shareholder page's own figures.
    const nlohmann::json v = money::shareholders_view(e.c);
    auto& s = e.book.add_sheet(title);
    s.banner("Shareholders — " + e.today, "Quillmar", 8);
    const std::string &b = e.base(), &u = e.secondary();
    xlsx::Table t(s, 3,
                  {{"Code", 10},
                   {"Name", 26},
                   {"Share %", 10, Num::percent},
                   {"Capital " + u, 16, Num::secondary_money},
                   {"Capital " + b, 16, Num::base_money},
                   {"Share of RE+prior " + b, 22, Num::base_money},
                   {"Dividends paid " + b, 18, Num::base_money},
                   {"Equity " + b, 18, Num::base_money}});
    double pct = 0, cap_u = 0, cap = 0, re = 0, div = 0, eq = 0;
    // The `at` lookups throw when a key is missing, and converting a null to a number throws too,
    // so a change in the view's field names stops the export instead of writing zeros.
    for (const auto& r : v.at("rows")) {
        const double rp = r.at("share_pct"), ru = r.at("capital_usd"), rc = r.at("capital_tmt"),
                     rr = r.at("share_of_re_tmt"), rd = r.at("div_paid_tmt"),
                     re_ = r.at("equity_tmt");
        t.row({r.at("code").get<std::string>(), r.at("name").get<std::string>(), rp, ru, rc, rr, rd,
               re_});
        // `re` sums the shares of retained earnings, while `re_` is this row's equity and goes
        // into `eq`. These sums are the only source of the TOTAL row, so a new money column needs
        // its own accumulator here.
        pct += rp, cap_u += ru, cap += rc, re += rr, div += rd, eq += re_;
    }
    t.totals({Cell{}, std::string("TOTAL"), pct, cap_u, cap, re, div, eq});
    // Counted from the end of the table, so the two lines move down as shareholders are added: a
    // last row of 10 puts them on rows 14 and 15.
    const int row = t.last_row() + 4;
    s.write(row, 0, std::string("POS-era retained earnings"), xlsx::Look::label);
    s.write(row, 1, v.at("re_tmt").get<double>(), xlsx::Look::body, Num::base_money);
    s.write(row + 1, 0, std::string("Total accumulated P/L (incl. prior)"), xlsx::Look::label);
    s.write(row + 1, 1, v.at("total_re_combined").get<double>(), xlsx::Look::body, Num::base_money);
}

// Writes two sheets, the ledger under the given title and a Trial Balance, both from a single
// `gl_report` call, so they cover the same period and filter.
void general_ledger(Env& e, std::string_view title, std::string_view start, std::string_view end) {
    GlFilter f;
    f.start = std::string(start);
    f.end = std::string(end);
    const GlReport r = gl_report(e.c, f, kGlSheetLines);
    const std::string period = f.start + " to " + f.end;
    const std::string& b = e.base();
    auto& s = e.book.add_sheet(title);
    s.banner("General Ledger — " + period, "Quillmar", 6);
    xlsx::Table t(s, 3,
                  {{"Date", 12},
                   {"Account", 38},
                   {"Debit " + b, 14, Num::base_money},
                   {"Credit " + b, 14, Num::base_money},
                   {"Source", 16},
                   {"Memo", 36}});
    // An entry without a source id shows the table name alone; otherwise the id is appended, so
    // table "sale" with id 12 reads "sale#12".
    for (const auto& l : r.lines)
        t.row({l.dated_at.substr(0, 10), l.coa_code + " — " + l.coa_name, l.debit, l.credit,
               l.source_id ? l.source_table + "#" + std::to_string(l.source_id) : l.source_table,
               l.memo});
    // Over every line of the period, like the page's, also when the sheet stops at its cap.
    t.totals({Cell{}, std::string("TOTAL"), r.debit, r.credit, Cell{}, Cell{}});
    // `matching` counts the period's lines before the cap. With 62000 matching and 50000 listed
    // the note appears; when all are listed it is left out.
    if (r.matching > static_cast<int64_t>(r.lines.size()))
        s.write(t.last_row() + 2, 0,
                "The first " + std::to_string(r.lines.size()) + " of " +
                    std::to_string(r.matching) + " lines are listed; the totals are of all.",
                xlsx::Look::note);
    auto& tb = e.book.add_sheet("Trial Balance");
    tb.banner("Trial Balance — " + period, "Per CoA totals", 6);
    xlsx::Table tt(tb, 3,
                   {{"CoA", 10},
                    {"Account", 36},
                    {"Type", 12},
                    {"Debit " + b, 14, Num::base_money},
                    {"Credit " + b, 14, Num::base_money},
                    {"Net " + b, 14, Num::base_money}});
    // Net is debit minus credit, so an account with 300 debit and 500 credit shows -200.
    for (const auto& x : r.tb)
        tt.row({x.code, x.name, x.type, x.debit, x.credit, x.debit - x.credit});
}

// Lists at most `kActivitySheetRows` entries, starting from offset 0, in the order `list_audit`
// returns them.
void activity_log(Env& e, std::string_view title, std::string_view start, std::string_view end) {
    access::AuditFilter f;
    f.start = std::string(start);
    f.end = std::string(end);
    const auto rows = access::list_audit(e.c, f, kActivitySheetRows, 0);
    auto& s = e.book.add_sheet(title);
    s.banner("Activity log — " + f.start + " to " + f.end, "Quillmar", 5);
    xlsx::Table t(s, 3,
                  {{"When", 22}, {"User", 18}, {"Action", 22}, {"Target", 24}, {"Notes", 48}});
    for (const auto& r : rows) {
        std::string who = r.username.empty() ? "—" : r.username;
        // The full name is added only when it says something new: "till1" with full name "Front
        // desk" becomes "till1 (Front desk)", while a full name equal to the username is not
        // repeated.
        if (!r.full_name.empty() && r.full_name != r.username) who += " (" + r.full_name + ")";
        std::string target = r.table_name;
        // Tests whether an id is present, not its value; an entry with no row id shows just the
        // table name.
        if (r.row_id) target += " #" + std::to_string(*r.row_id);
        t.row({r.at, who, r.action, target, r.notes});
    }
}

}  // namespace sheets

std::string consolidated_workbook(storage::Db& c, std::string_view start, std::string_view end,
                                  std::string_view as_of, const ExportProgress& progress,
                                  std::optional<bool> streamed) {
    // A long period of a busy shop makes sheets of a hundred thousand rows and more; those
    // are streamed to disk as they are written (the sales of a café's year alone would hold
    // some 150 MB of cells otherwise). Such a workbook is for people: its text is inline.
    xlsx::Options options = sheets::book_options(c);
    // A lambda, so the count query runs only when the caller has not chosen a mode. The end day is
    // included whole by comparing with the day after: an end of 2024-03-31 counts a sale dated
    // "2024-03-31 18:00" and leaves out one on 2024-04-01.
    auto sales_in_period = [&] {
        return c
            .scalar_i64(
                "SELECT COUNT(*) FROM sale WHERE status = 'posted' AND doc_date >= ?1 "
                "AND doc_date < date(?2, '+1 day')",
                std::string(start), std::string(end))
            .value_or(0);
    };
    // Must be settled before the book is constructed from these options. Exactly 20000 sales still
    // stays in memory; 20001 is streamed.
    options.constant_memory = streamed ? *streamed : sales_in_period() > kStreamedSheetRows;
    xlsx::Workbook book(options);
    // The shop's date is read once here, so every sheet that prints `e.today` shows the same day
    // even if the export runs past midnight.
    sheets::Env e{book, c, storage::shop_today(c).iso()};
    const double rate = money::secondary_rate(c, end);
    const std::string period = std::string(start) + " to " + std::string(end);
    // Added first so that it leads the book, then filled in as the parts are written. The
    // reference is used after many more `add_sheet` calls, so it has to stay valid across them.
    auto& cover = book.add_sheet("Cover");
    cover.banner("Quillmar — Consolidated reports", period, 2);
    cover.section_label(3, "Sheets in this workbook", 2);
    cover.set_width(0, 36);
    cover.set_width(1, 60);
    int cover_row = 4, done = 0;
    // Writes one part and lists the sheets it added on the Cover.
    auto part = [&](const std::string& label, const auto& write) {
        // Comparing the sheet names before and after the write finds whatever the part added,
        // however many: General Ledger gets two Cover rows, one for each of its sheets, with the
        // same label.
        const size_t before = book.sheet_names().size();
        write(label);
        const auto names = book.sheet_names();
        for (size_t i = before; i < names.size(); ++i) {
            cover.write(cover_row, 0, names[i]);
            cover.write(cover_row, 1, label, xlsx::Look::note);
            ++cover_row;
        }
        // Runs after the part's sheets are written and listed. `kConsolidatedParts` must equal the
        // number of `part` calls below, 13 now, or the last call would not report done equal to
        // total.
        if (progress) progress(++done, kConsolidatedParts, label);
    };
    // The order of these calls sets the order of the sheets, of the Cover rows and of the progress
    // reports.
    part("Balance Sheet", [&](const std::string& t) { sheets::balance_sheet(e, t, as_of); });
    part("Income Statement", [&](const std::string& t) {
        sheets::income_statement(e, t, start, end, std::nullopt, rate);
    });
    part("Sales", [&](const std::string& t) { sheets::sales(e, t, start, end); });
    // Takes no period: this sheet, To buy, Aged Inventory and Shareholders carry today's date in
    // their banners, whatever range was asked for.
    part("Inventory", [&](const std::string& t) { sheets::inventory(e, t); });
    // The numbers are days, horizon and cover, in that order.
    part("To buy", [&](const std::string& t) { sheets::to_buy(e, t, 30, 10, 30); });
    part("Aged Inventory", [&](const std::string& t) { sheets::aged_inventory(e, t, 90); });
    part("Aged Receivables", [&](const std::string& t) { sheets::aged(e, t, true, as_of); });
    part("Aged Payables", [&](const std::string& t) { sheets::aged(e, t, false, as_of); });
    // The largest int64 as the limit means that no row is cut off here, unlike the standalone
    // workbook, where the caller passes a limit.
    part("Profitability", [&](const std::string& t) {
        sheets::profitability(e, t, start, end, std::numeric_limits<int64_t>::max(), false);
    });
    part("Expenses by category", [&](const std::string& t) { sheets::expenses(e, t, start, end); });
    part("Shareholders", [&](const std::string& t) { sheets::shareholders(e, t); });
    part("General Ledger", [&](const std::string& t) { sheets::general_ledger(e, t, start, end); });
    part("Activity log", [&](const std::string& t) { sheets::activity_log(e, t, start, end); });
    // Comes after the last part, so Notes is neither listed on the Cover nor counted in the
    // progress. A rate of zero or less is given to Notes as 1.0, while the income statement
    // receives the rate as read.
    book.add_notes({sheets::generated_at(c), rate > 0 ? rate : 1.0, std::nullopt, period, {}});
    return book.finish();
}

}  // namespace qm::reports
