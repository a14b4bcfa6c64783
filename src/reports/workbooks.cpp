#include "reports/workbooks.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "money/currency.h"
#include "reports/income_statement.h"
#include "reports/sales_reports.h"
#include "reports/statements.h"
#include "storage/settings.h"
#include "util/dates.h"
#include "util/xlsx.h"

namespace qm::reports {

namespace xlsx = util::xlsx;
using xlsx::Cell;
using xlsx::Num;

namespace {

// The logo tile beside the program; a missing one only leaves the banner without it.
const std::string& logo_tile() {
    static const std::string tile = [] {
        std::error_code ec;
        auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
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
    if (t.size() > 10 && t[10] == 'T') t[10] = ' ';
    return t;
}

// A money table of (label, base, secondary) lines under a gold section label.
struct MoneySection {
    xlsx::Sheet& sheet;
    const std::string& base;
    const std::string& secondary;
    double rate;
    int row;
    double usd(double v) const { return rate != 0 ? v / rate : 0.0; }
    int write(const std::string& label, const char* first_header,
              const std::vector<std::pair<std::string, double>>& lines,
              const std::string& total_label, double total) {
        sheet.section_label(row, label, 3);
        xlsx::Table t(sheet, row + 1,
                      {{first_header, 44},
                       {"Amount (" + base + ")", 18, Num::base_money},
                       {"Amount (" + secondary + ")", 18, Num::secondary_money}});
        for (const auto& [text, v] : lines)
            t.row({text, v, usd(v)});
        t.totals({total_label, total, usd(total)});
        row = t.last_row() + 3;
        return t.last_row();
    }
};

}  // namespace

std::string income_statement_workbook(storage::Db& c, std::string_view start, std::string_view end,
                                      std::optional<int64_t> store_id) {
    const ProfitAndLoss p = profit_and_loss(c, start, end, store_id);
    const double rate = money::secondary_rate(c, end);
    xlsx::Workbook book(book_options(c));
    const std::string base = book.options().base_code, sec = book.options().secondary_code;
    auto& s = book.add_sheet("Income Statement");
    const std::string period = std::string(start) + " to " + std::string(end);
    s.banner("Income Statement — " + period, "Quillmar", 3);
    MoneySection m{s, base, sec, rate, 3};
    // The lines are the page's: sales are after their own discounts, so a discount is never
    // taken off a second time; returns, direct-cost bills and stock adjustments are in.
    std::vector<std::pair<std::string, double>> rev = {{"Sales (net of discounts)", p.sales}};
    if (p.returns_rev != 0) rev.push_back({"Less: returns", -p.returns_rev});
    m.write("REVENUE", "Line", rev, "Net revenue", p.rev);
    std::vector<std::pair<std::string, double>> cost = {{"COGS (FIFO)", p.sales_cogs}};
    if (p.returns_cogs != 0) cost.push_back({"Less: cost of returned goods", -p.returns_cogs});
    if (p.direct_bills != 0) cost.push_back({"Direct-cost bills", p.direct_bills});
    if (p.inv_adj != 0) cost.push_back({"Stock adjustments (loss +, gain −)", -p.inv_adj});
    m.write("COST OF GOODS SOLD", "Line", cost, "Gross profit", p.gp);
    std::vector<std::pair<std::string, double>> exp;
    for (const auto& e : p.expenses)
        exp.push_back({!e.coa_name.empty()   ? e.coa_name
                       : !e.coa_code.empty() ? e.coa_code
                                             : "Uncategorised",
                       e.total});
    m.write("OPERATING EXPENSES", "Line", exp, "Total operating expenses", p.total_exp);
    m.write("NET RESULT", "Line", {}, "Net income", p.net);
    book.add_notes({generated_at(c), rate, std::string(end), period, {}});
    return book.finish();
}

std::string balance_sheet_workbook(storage::Db& c, std::string_view as_of) {
    const BalanceSheetFigures f = balance_sheet_figures(c, as_of);
    xlsx::Workbook book(book_options(c));
    const std::string base = book.options().base_code, sec = book.options().secondary_code;
    auto& s = book.add_sheet("Balance Sheet");
    s.banner("Balance Sheet — as of " + std::string(as_of), "Quillmar", 3);
    MoneySection m{s, base, sec, f.cur_fx, 3};
    auto big = [](double v) { return std::abs(v) > 0.01; };
    std::vector<std::pair<std::string, double>> a = {{"Cash on hand", f.cash_tmt},
                                                     {"Bank & card", f.bank_tmt},
                                                     {"Accounts receivable", f.ar_tmt},
                                                     {"Inventory at FIFO cost", f.inv_tmt}};
    if (big(f.emp_advance_tmt)) a.push_back({"Employee advances", f.emp_advance_tmt});
    if (big(f.sup_prepay_tmt)) a.push_back({"Supplier prepayments", f.sup_prepay_tmt});
    m.write("ASSETS", "Account", a, "Total Assets", f.assets);
    std::vector<std::pair<std::string, double>> l = {{"Accounts payable", f.ap_tmt}};
    if (f.cust_advance_tmt > 0.01) l.push_back({"Customer advances", f.cust_advance_tmt});
    if (f.tips_payable_tmt > 0.01) l.push_back({"Tips payable", f.tips_payable_tmt});
    if (f.backorder_gl_tmt > 0.01) l.push_back({"Backorder cost owed", f.backorder_gl_tmt});
    m.write("LIABILITIES", "Account", l, "Total Liabilities", f.liabilities);
    std::vector<std::pair<std::string, double>> e = {{"Capital invested", f.capital_tmt},
                                                     {"Retained earnings", f.retained_tmt}};
    if (big(f.prior_period_adj)) e.push_back({"Prior-period adjustment", f.prior_period_adj});
    e.push_back({"Prior-period equity adjustment", f.opening_adj_tmt});
    m.write("EQUITY", "Account", e, "Total Equity", f.equity);
    book.add_notes(
        {generated_at(c), f.cur_fx, std::string(as_of), "As of " + std::string(as_of), {}});
    return book.finish();
}

std::string sales_workbook(storage::Db& c, std::string_view start, std::string_view end) {
    const SalesReport r = sales_report(c, start, end, std::numeric_limits<int64_t>::max());
    xlsx::Workbook book(book_options(c));
    const std::string base = book.options().base_code;
    auto& s = book.add_sheet("Sales");
    const std::string period = std::string(start) + " to " + std::string(end);
    s.banner("Sales — " + period, "Quillmar", 7);
    xlsx::Table t(s, 3,
                  {{"Doc no", 14},
                   {"Date", 12},
                   {"Customer", 30},
                   {"Total " + base, 16, Num::base_money},
                   {"COGS " + base, 16, Num::base_money},
                   {"Gross profit " + base, 16, Num::base_money},
                   {"GP %", 10, Num::percent}});
    for (const auto& x : r.sales)
        t.row({x.doc_no, x.doc_date, x.customer, x.total_tmt, x.cogs_tmt, x.total_tmt - x.cogs_tmt,
               margin_pct(x.total_tmt - x.cogs_tmt, x.total_tmt) / 100.0});
    t.totals({"Tickets: " + std::to_string(r.count), Cell{}, std::string("Total"), r.revenue,
              r.cogs, r.revenue - r.cogs, margin_pct(r.revenue - r.cogs, r.revenue) / 100.0});
    book.add_notes({generated_at(c), money::secondary_rate(c, end), std::string(end), period, {}});
    return book.finish();
}

std::string attachment_disposition(std::string_view filename) {
    std::string ascii, encoded;
    static const char* hex = "0123456789ABCDEF";
    for (unsigned char ch : filename) {
        bool plain = ch >= 0x20 && ch < 0x7F && ch != '"' && ch != '\\' && ch != '%';
        // One "_" per character: the continuation bytes of a UTF-8 character add none.
        if (plain)
            ascii += static_cast<char>(ch);
        else if ((ch & 0xC0) != 0x80)
            ascii += '_';
        bool attr = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') ||
                    (ch >= '0' && ch <= '9') ||
                    std::string_view("!#$&+-.^_`|~").find(ch) != std::string_view::npos;
        if (attr) {
            encoded += static_cast<char>(ch);
        } else {
            encoded += '%';
            encoded += hex[ch >> 4];
            encoded += hex[ch & 15];
        }
    }
    return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + encoded;
}

}  // namespace qm::reports
