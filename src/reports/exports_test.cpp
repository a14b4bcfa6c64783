// The report workbooks as downloaded: their figures read back are the pages' own (the same
// functions), the dates of a link are checked before they reach a file name, and
// LibreOffice opens every one.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "books.h"
#include "money/equity.h"
#include "money/equity_view.h"
#include "money/payroll.h"
#include "reports/ageing.h"
#include "reports/expenses_report.h"
#include "reports/income_statement.h"
#include "reports/ledger_report.h"
#include "reports/sales_reports.h"
#include "reports/statements.h"
#include "reports/stock_reports.h"
#include "reports/workbooks.h"
#include "shop.h"
#include "site.h"
#include "soffice.h"
#include "storage/settings.h"
#include "trade/parties.h"
#include "trade/purchases.h"
#include "trade/returns.h"
#include "trade/sales.h"
#include "xlsx_read.h"

namespace qm::reports {
namespace {

// Runs the export routes over HTTP as users of different roles and compares the cells read back
// with the figures that the report functions give for the same shop. SetUp leaves one item, BEANS,
// with no trade, so a test that needs figures calls trade_with_a_refund first and then opens its
// own connection. Tests fetch through download, which also checks status and media type, and find
// cells by row label or fixed position. TearDown then checks the books, so a test fails on unsound
// postings even when its figures agree.
struct Exports : test::SiteTest {
    std::string today, month;
    int64_t boss = 0, wh = 0, cash = 0, beans = 0, walk_in = 0, sale_id = 0;

    std::vector<test::SiteUser> users() const override {
        return {{"mara", "manager", ""}, {"till", "cashier", ""}, {"vera", "viewer", ""}};
    }
    void SetUp() override {
        // The base set-up goes first, because the lines below open the shop and look up its users.
        SiteTest::SetUp();
        auto c = shop();
        today = storage::shop_today(c).iso();
        // The first eight characters keep the year, the month and both dashes: 2026-03-17 gives
        // "2026-03-" and so 2026-03-01.
        month = today.substr(0, 8) + "01";
        boss = user_id("boss");
        wh = test::id_of(c, "warehouse", "MAIN");
        cash = test::id_of(c, "account", "CASH");
        walk_in = test::id_of(c, "party", "WALK-IN");
        c.run("INSERT INTO item(code, name, uom, retail_tmt) VALUES('BEANS', 'Beans', 'kg', 30)");
        // Read at once on the same connection, since another insert would replace the id.
        beans = c.last_insert_id();
    }
    void TearDown() override {
        auto c = shop();
        EXPECT_EQ(test::books_problems(c), std::vector<std::string>{});
    }
    // A purchase, a discounted sale and a refund of part of it.
    void trade_with_a_refund() {
        // The figures that the tests trace: 10 bought at 12 is 120 owed to the supplier. 4 sold at
        // 30 less 10 brings 110 in cash, and 1 refunded at 27.50 leaves revenue of 82.50. Stock
        // ends at 10 - 4 + 1 = 7 units, worth 84.
        auto c = shop();
        // The supplier and the purchase share one transaction, and the stock has to be in before
        // the sale can draw on it.
        test::in_tx(c, [&] {
            trade::NewParty p;
            p.type = "S";
            p.name = "Roastery";
            const int64_t sup = trade::create_party_in_tx(c, boss, p);
            trade::NewPurchase pu;
            pu.supplier_id = sup;
            pu.doc_date = today;
            pu.lines.push_back({beans, wh, 10, 12});
            trade::create_purchase_in_tx(c, pu, boss);
        });
        trade::NewSale s;
        s.customer_id = walk_in;
        s.default_wh_id = wh;
        s.doc_date = today;
        s.lines.push_back({beans, 4, 30});
        s.discount_total = 10;
        // 4 x 30 - 10 = 110, so the sale is paid in full and leaves nothing receivable.
        s.payments.push_back({"cash", 110, cash});
        sale_id = trade::create_sale_tx(c, s, boss).id;
        test::in_tx(c, [&] {
            trade::NewReturn r;
            r.customer_id = walk_in;
            r.default_wh_id = wh;
            r.doc_date = today;
            r.refund_account_id = cash;
            // 27.50 is the price after the discount, 110 / 4, not the list price of 30.
            r.lines.push_back({beans, 1, 27.5});
            trade::create_sales_return_in_tx(c, r, boss);
        });
    }
    // The workbook at `path`, downloaded by `who`, checked to be a workbook download.
    test::XlsxBook download(const std::string& path, std::string* bytes = nullptr,
                            const std::string& who = "mara") {
        auto r = b(who).get(path);
        EXPECT_TRUE(r);
        // The checks here are EXPECT because ASSERT cannot be used in a function that returns a
        // value; without a response the caller gets an empty book instead of a null dereference.
        if (!r) return {};
        EXPECT_EQ(r->status, 200) << path << " " << r->body.substr(0, 300);
        EXPECT_EQ(r->get_header_value("Content-Type"), util_media());
        // The raw file is handed out as well for tests that pass it on to LibreOffice, which needs
        // the bytes rather than the parsed book.
        if (bytes) *bytes = r->body;
        return test::read_xlsx(r->body);
    }
    static std::string util_media() {
        return "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
    }
    // The amount beside `label` in column A.
    static double amount(const test::XlsxSheet& s, const std::string& label, size_t col = 1) {
        auto row = s.find_row(0, label);
        EXPECT_TRUE(row) << "no row " << label;
        // A missing row or number becomes NaN, which is near nothing, so the caller's EXPECT_NEAR
        // fails too instead of matching a zero.
        if (!row) return std::nan("");
        return s.number(*row, col).value_or(std::nan(""));
    }
};

TEST_F(Exports, TheIncomeStatementAfterARefundIsThePagesStatement) {
    trade_with_a_refund();
    auto c = shop();
    const ProfitAndLoss p = profit_and_loss(c, month, today);
    // Without a refund in the period the returns line would be compared as zero with zero and
    // prove nothing.
    ASSERT_GT(p.returns_rev, 0);
    auto book = download("/reports/pl/export.xlsx?start=" + month + "&end=" + today);
    ASSERT_EQ(book.names(), (std::vector<std::string>{"Income Statement", "Notes"}));
    const auto& s = book.sheets[0];
    EXPECT_EQ(s.text(0, 0), "Income Statement — " + month + " to " + today);
    EXPECT_NEAR(amount(s, "Sales (net of discounts)"), p.sales, 1e-9);
    // The figure is kept positive in ProfitAndLoss and shown negative on the sheet, hence the
    // sign.
    EXPECT_NEAR(amount(s, "Less: returns"), -p.returns_rev, 1e-9);
    EXPECT_NEAR(amount(s, "Net revenue"), p.rev, 1e-9);
    EXPECT_NEAR(amount(s, "Gross profit"), p.gp, 1e-9);
    EXPECT_NEAR(amount(s, "Total operating expenses"), p.total_exp, 1e-9);
    EXPECT_NEAR(amount(s, "Net income"), p.net, 1e-9);
    // 110 sold after the discount, 27.50 refunded; three of the four beans' cost remain.
    EXPECT_NEAR(p.rev, 82.5, 1e-9);
    // The returned unit takes its cost back out: 3 x 12 = 36, so gross profit is 46.50.
    EXPECT_NEAR(p.gp, 82.5 - 36, 1e-9);
}

TEST_F(Exports, TheBalanceSheetAndTheSalesAreThePagesFigures) {
    trade_with_a_refund();
    auto c = shop();
    const BalanceSheetFigures f = balance_sheet_figures(c, today);
    auto bs = download("/reports/balance-sheet/export.xlsx");
    // at() throws on a book without sheets, which fails the test cleanly where an index would read
    // past the end.
    const auto& s = bs.sheets.at(0);
    EXPECT_EQ(s.name, "Balance Sheet");
    EXPECT_NEAR(amount(s, "Cash on hand"), f.cash_tmt, 1e-9);
    EXPECT_NEAR(amount(s, "Inventory at FIFO cost"), f.inv_tmt, 1e-9);
    EXPECT_NEAR(amount(s, "Total Assets"), f.assets, 1e-9);
    EXPECT_NEAR(amount(s, "Total Liabilities"), f.liabilities, 1e-9);
    EXPECT_NEAR(amount(s, "Total Equity"), f.equity, 1e-9);
    // Column 2 holds the same total in USD, converted by the figures' own usd().
    EXPECT_NEAR(amount(s, "Total Assets", 2), f.usd(f.assets), 1e-6);
    // Each section's lines add up to its total, as on the page.
    for (const char* total : {"Total Assets", "Total Liabilities", "Total Equity"}) {
        const size_t end = *s.find_row(0, total);
        size_t r = end;
        double sum = 0;
        // Climbs from the total to the section's "Account" header, stepping before it reads, so
        // neither the total nor the header is added. With the header in row 4 and the total in row
        // 8, rows 7, 6 and 5 are summed; a row without a number counts as zero.
        while (r > 0 && s.text(r - 1, 0) != "Account")
            sum += s.number(--r, 1).value_or(0);
        EXPECT_NEAR(sum, *s.number(end, 1), 1e-6) << total;
    }

    // The link below names no dates; the one sale is dated today, so a one-day report holds the
    // same ticket.
    const SalesReport r = sales_report(c, today, today, 1000);
    auto sales = download("/reports/sales/export.xlsx");
    const auto& t = sales.sheets.at(0);
    // The label of the totals row carries the ticket count, so finding the row already checks the
    // count.
    auto row = t.find_row(0, "Tickets: " + std::to_string(r.count));
    ASSERT_TRUE(row);
    // A missing cell reads as -1, which cannot match a figure that is zero or more.
    EXPECT_NEAR(t.number(*row, 3).value_or(-1), r.revenue, 1e-9);
    EXPECT_NEAR(t.number(*row, 4).value_or(-1), r.cogs, 1e-9);
    ASSERT_EQ(r.sales.size(), 1u);
    // Row 3 holds the column headings, so the first ticket is in row 4.
    EXPECT_EQ(t.text(4, 0), r.sales[0].doc_no);
    EXPECT_NEAR(t.number(4, 3).value_or(-1), r.sales[0].total_tmt, 1e-9);
}

TEST_F(Exports, FileNamesCarryCheckedDatesOnly) {
    auto r = b("vera").get("/reports/sales/export.xlsx?start=2026-01-02&end=2026-01-31");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    // Compared whole, so that both the plain name and its UTF-8 form must carry the dates exactly
    // as given.
    EXPECT_EQ(r->get_header_value("Content-Disposition"),
              "attachment; filename=\"Quillmar_Sales_2026-01-02_to_2026-01-31.xlsx\"; "
              "filename*=UTF-8''Quillmar_Sales_2026-01-02_to_2026-01-31.xlsx");
    // In turn: a quote that would end the quoted file name, a line break that would start a header
    // of its own, a day February does not have, an end before its start, a word in place of a
    // date, and a store id that does not exist.
    const char* bad[] = {
        "/reports/sales/export.xlsx?start=2026-01-01%22&end=2026-01-31",
        "/reports/sales/export.xlsx?start=2026-01-01%0D%0ASet-Cookie:%20x=1",
        "/reports/pl/export.xlsx?end=2026-02-30",
        "/reports/pl/export.xlsx?start=2026-02-01&end=2026-01-01",
        "/reports/balance-sheet/export.xlsx?as_of=yesterday",
        "/reports/pl/export.xlsx?store=9999",
    };
    for (const char* path : bad) {
        auto x = b("mara").get(path);
        ASSERT_TRUE(x) << path;
        EXPECT_TRUE(x->status == 400 || x->status == 404) << path << " " << x->status;
        EXPECT_FALSE(x->has_header("Content-Disposition")) << path;
        // A refusal may still set a cookie of the site's own; what must not appear is the x=1
        // carried in the link.
        EXPECT_FALSE(x->has_header("Set-Cookie") &&
                     x->get_header_value("Set-Cookie").find("x=1") != std::string::npos);
    }
    // The viewer above may download, but a cashier is refused, and no file name goes out with the
    // refusal.
    auto cashier = b("till").get("/reports/pl/export.xlsx");
    ASSERT_TRUE(cashier);
    EXPECT_EQ(cashier->status, 403);
    EXPECT_FALSE(cashier->has_header("Content-Disposition"));
}

TEST_F(Exports, EveryOtherWorkbookShowsItsPagesFigures) {
    trade_with_a_refund();
    auto c = shop();
    const StockReport stock = stock_report(c, std::nullopt);
    auto inv = download("/reports/stock/export.xlsx");
    const auto& is = inv.sheets.at(0);
    auto total = is.find_row(1, "Total");
    ASSERT_TRUE(total);
    EXPECT_NEAR(is.number(*total, 6).value_or(-1), stock.total_tmt, 1e-9);
    EXPECT_NEAR(is.number(*total, 7).value_or(-1), stock.total_usd, 1e-9);
    // Ties the report to the trade itself, since two equal but wrong figures would pass the
    // comparisons above: 7 units left at a cost of 12 make 84.
    EXPECT_NEAR(stock.total_tmt, 7 * 12, 1e-9);

    // The purchase is owed: the payables' total is the ageing's.
    const auto ap = aged_totals(aged_report(c, AgeKind::payable, today));
    // An unknown kind is not refused but falls back to payables, as the title shows.
    auto aged = download("/reports/aged/export.xlsx?kind=anything");
    EXPECT_EQ(aged.sheets.at(0).text(0, 0), "Aged Payables (AP) — as of " + today);
    auto at = aged.sheets.at(0).find_row(1, "Total");
    ASSERT_TRUE(at);
    EXPECT_NEAR(aged.sheets.at(0).number(*at, 6).value_or(-1), ap.total, 1e-9);
    EXPECT_NEAR(ap.total, 120, 1e-9);

    const auto items = profitability(c, month, today, 1000);
    ASSERT_EQ(items.size(), 1u);
    auto prof = download("/reports/profitability/export.xlsx");
    const auto& ps = prof.sheets.at(0);
    EXPECT_EQ(ps.text(4, 0), "BEANS");
    EXPECT_NEAR(ps.number(4, 3).value_or(-1), items[0].revenue, 1e-9);
    EXPECT_NEAR(ps.number(4, 5).value_or(-1), items[0].gross, 1e-9);

    GlFilter f{month, today, "", ""};
    // Uses the sheet's own line limit, so that both sides would be cut at the same place.
    const GlReport gl = gl_report(c, f, kGlSheetLines);
    auto all = download("/reports/all/export.xlsx");
    const auto names = all.names();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "Cover");
    EXPECT_EQ(names.back(), "Notes");
    // The separate workbooks bring a Notes sheet of their own; the consolidated one must hold a
    // single one, at the end.
    EXPECT_EQ(std::count(names.begin(), names.end(), "Notes"), 1);
    const auto& cover = *all.sheet("Cover");
    // Each name must be both listed on the cover and present as a sheet, so the list cannot drift
    // from the contents.
    for (const char* listed : {"Balance Sheet", "Income Statement", "Expenses by category",
                               "Detail", "General Ledger", "Trial Balance", "Activity log"}) {
        EXPECT_TRUE(cover.find_row(0, listed)) << listed;
        EXPECT_TRUE(all.sheet(listed)) << listed;
    }
    const auto& gs = *all.sheet("General Ledger");
    auto gt = gs.find_row(1, "TOTAL");
    ASSERT_TRUE(gt);
    EXPECT_NEAR(gs.number(*gt, 2).value_or(-1), gl.debit, 1e-9);
    EXPECT_NEAR(gs.number(*gt, 3).value_or(-1), gl.credit, 1e-9);
    // Ledger lines start in row 4 and the total follows the last: 12 lines fill rows 4 to 15 and
    // put TOTAL in row 16.
    EXPECT_EQ(*gt - 4, gl.lines.size());
    const ProfitAndLoss p = profit_and_loss(c, month, today);
    EXPECT_NEAR(amount(*all.sheet("Income Statement"), "Net income"), p.net, 1e-9);
    const auto& act = *all.sheet("Activity log");
    EXPECT_GE(act.rows.size(), 5u);  // the purchase, the sale, the return and the rest
}

// Follows one user's export from idle through running to ready, and back to nothing once it is
// downloaded.
TEST_F(Exports, TheConsolidatedWorkbookIsBuiltInTheBackgroundAndHandedOverOnce) {
    trade_with_a_refund();
    auto status = [&](const std::string& who) {
        auto r = b(who).get("/reports/all/export/status", {{"Accept", "application/json"}});
        EXPECT_EQ(r->status, 200);
        return nlohmann::json::parse(r->body);
    };
    EXPECT_EQ(status("mara")["state"], "idle");
    auto nothing = b("mara").get("/reports/all/export/download");
    EXPECT_EQ(nothing->status, 404);
    // A refused period must not start a build, so the state is still idle afterwards.
    auto bad = site->post_form("mara", "/reports/all/export", "start=2026-01-01%0D%0A");
    EXPECT_EQ(bad->status, 400);
    EXPECT_EQ(status("mara")["state"], "idle");
    auto go = site->post_form("mara", "/reports/all/export",
                              "start=" + month + "&end=" + today + "&as_of=" + today);
    ASSERT_EQ(go->status, 303);
    nlohmann::json s;
    // Waits at most 1500 x 20 ms, about 30 seconds plus the requests, and stops at the first state
    // other than running. A build that fails therefore ends the loop early and is reported by the
    // check below.
    for (int i = 0; i < 1500; ++i) {
        s = status("mara");
        if (s["state"] != "running") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(s["state"], "ready") << s.dump();
    EXPECT_EQ(s["done"], s["total"]);
    // Another user's page knows nothing of it.
    EXPECT_EQ(status("vera")["state"], "idle");
    auto page = html("mara", "/reports/all");
    EXPECT_NE(page->body.find("data-role=\"export-download\""), std::string::npos);
    auto dl = b("mara").get("/reports/all/export/download");
    ASSERT_EQ(dl->status, 200);
    // "attachment; " is 12 characters long, so the file name must follow it directly.
    EXPECT_EQ(dl->get_header_value("Content-Disposition")
                  .find("filename=\"Quillmar_AllReports_" + month + "_to_" + today + ".xlsx\""),
              size_t{12});
    auto book = test::read_xlsx(dl->body);
    EXPECT_EQ(book.names().front(), "Cover");
    // The first download used the file up; a second finds nothing.
    EXPECT_EQ(b("mara").get("/reports/all/export/download")->status, 404);
    auto cashier = site->post_form("till", "/reports/all/export", "");
    EXPECT_EQ(cashier->status, 403);
}

TEST_F(Exports, ExpensesAndShareholdersAreTheirPagesFigures) {
    {
        // The block closes this connection before trade_with_a_refund opens another.
        auto c = shop();
        c.run(
            "INSERT INTO shareholder(code, name, share_pct, capital_invested) "
            "VALUES('OWN', 'Owner', 1, 0)");
        money::NewInjection in;
        in.account_id = cash;
        in.amount = 500;
        in.currency = "TMT";
        in.doc_date = today;
        money::inject_capital_tx(c, boss, in);
        money::NewExpense rent;
        rent.coa_code = "6200";
        rent.account_id = cash;
        rent.amount_tmt = 80;
        rent.doc_date = today;
        // Text that holds a formula must come back from the sheet as the same text, which the
        // Detail check below reads.
        rent.notes = "January =HYPERLINK(\"x\")";
        money::save_expense_tx(c, rent, boss);
    }
    trade_with_a_refund();
    auto c = shop();
    const Expenses x = expenses_query(c, month, today);
    ASSERT_EQ(x.lines.size(), 1u);
    auto book = download("/reports/expenses/export.xlsx");
    ASSERT_EQ(book.names(), (std::vector<std::string>{"By category", "Detail", "Notes"}));
    const auto& cat = book.sheets[0];
    EXPECT_EQ(cat.text(4, 0), x.by_cat.at(0).code);
    auto total = cat.find_row(1, "TOTAL");
    ASSERT_TRUE(total);
    EXPECT_NEAR(cat.number(*total, 3).value_or(-1), x.total, 1e-9);
    const auto& detail = book.sheets[1];
    EXPECT_EQ(detail.text(4, 5), "January =HYPERLINK(\"x\")");
    EXPECT_NEAR(detail.number(4, 6).value_or(-1), 80, 1e-9);

    // The shareholder page's own figures, in the consolidated workbook's sheet.
    const nlohmann::json v = money::shareholders_view(c);
    auto all = download("/reports/all/export.xlsx");
    const auto& sh = *all.sheet("Shareholders");
    EXPECT_EQ(sh.text(4, 0), "OWN");
    EXPECT_NEAR(sh.number(4, 4).value_or(-1), v["rows"][0]["capital_tmt"].get<double>(), 1e-9);
    EXPECT_NEAR(sh.number(4, 5).value_or(-1), v["rows"][0]["share_of_re_tmt"].get<double>(), 1e-9);
    EXPECT_NEAR(sh.number(4, 7).value_or(-1), v["rows"][0]["equity_tmt"].get<double>(), 1e-9);
    EXPECT_NEAR(amount(sh, "Total accumulated P/L (incl. prior)"),
                v["total_re_combined"].get<double>(), 1e-9);
}

TEST_F(Exports, APeriodWithoutSalesStillHasItsHeaderAndZeroTotals) {
    auto book = download("/reports/sales/export.xlsx?start=2026-01-01&end=2026-01-31");
    const auto& s = book.sheets.at(0);
    EXPECT_EQ(s.text(3, 0), "Doc no");
    EXPECT_EQ(s.text(4, 0), "Tickets: 0");
    // Compared as an optional, so an empty cell fails here: the totals must be written as zeros,
    // not left out.
    EXPECT_EQ(s.number(4, 3), 0.0);
    EXPECT_EQ(s.number(4, 6), 0.0);
    // Three rows of heading, the column headings and the totals: nothing stands between the last
    // two.
    EXPECT_EQ(s.rows.size(), 5u);
}

TEST_F(Exports, AStreamedConsolidatedWorkbookOpensInLibreOffice) {
    auto soffice = test::soffice_path();
    if (!soffice) GTEST_SKIP() << "LibreOffice (soffice) is not installed";
    trade_with_a_refund();
    auto c = shop();
    // Calls the builder directly, without a route, to get the streamed form through its last
    // argument.
    const std::string bytes = consolidated_workbook(c, month, today, today, {}, true);
    auto csv = test::soffice_to_csv(*soffice, bytes);
    ASSERT_TRUE(csv.ok) << csv.log;
    EXPECT_EQ(csv.sheets.size(), 17u);
    ASSERT_TRUE(csv.sheets.count("Cover"));
    EXPECT_NE(csv.sheets["Cover"].find("Trial Balance,General Ledger"), std::string::npos)
        << csv.sheets["Cover"];
    ASSERT_TRUE(csv.sheets.count("Sales"));
    const SalesReport r = sales_report(c, month, today, 10);
    // The number and the ISO day must be neighbours in the CSV, so LibreOffice has to show the
    // date cell as year-month-day.
    EXPECT_NE(csv.sheets["Sales"].find(r.sales.at(0).doc_no + "," + today + ","), std::string::npos)
        << csv.sheets["Sales"];
}

TEST(Disposition, NamesOutsideAsciiGetAFallback) {
    // The plain name gets one underscore for each character outside ASCII, not for each byte: the
    // two letters become two underscores, while the UTF-8 form encodes their four bytes.
    EXPECT_EQ(attachment_disposition("Quillmar_IncomeStatement_ÝÇ-1_2026-01-01.xlsx"),
              "attachment; filename=\"Quillmar_IncomeStatement___-1_2026-01-01.xlsx\"; "
              "filename*=UTF-8''Quillmar_IncomeStatement_%C3%9D%C3%87-1_2026-01-01.xlsx");
    // The quote, the backslash, both line-break characters and the percent sign each become an
    // underscore in the plain name; the other form keeps them percent-encoded.
    EXPECT_EQ(attachment_disposition("a\"b\\c\r\n%.xlsx"),
              "attachment; filename=\"a_b_c___.xlsx\"; filename*=UTF-8''a%22b%5Cc%0D%0A%25.xlsx");
}

TEST_F(Exports, LibreOfficeOpensEveryWorkbook) {
    auto soffice = test::soffice_path();
    if (!soffice) GTEST_SKIP() << "LibreOffice (soffice) is not installed";
    trade_with_a_refund();
    // Apart from the ageing's kind, the links carry no parameters, so each route's defaults are
    // exercised as well.
    for (const char* path :
         {"/reports/pl/export.xlsx", "/reports/balance-sheet/export.xlsx",
          "/reports/sales/export.xlsx", "/reports/stock/export.xlsx",
          "/reports/aged-inventory/export.xlsx", "/reports/aged/export.xlsx?kind=AP",
          "/reports/expenses/export.xlsx", "/reports/profitability/export.xlsx",
          "/reports/to-buy/export.xlsx", "/reports/all/export.xlsx"}) {
        std::string bytes;
        download(path, &bytes);
        auto csv = test::soffice_to_csv(*soffice, bytes);
        EXPECT_TRUE(csv.ok) << path << ": " << csv.log;
        EXPECT_GE(csv.sheets.size(), 2u) << path;
    }
}

}  // namespace
}  // namespace qm::reports
