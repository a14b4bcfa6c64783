// The opening stock import through the real server: template, upload, preview and
// confirmation, the refusals of a bad file, a bad row and a bad confirmation, and the
// books after each.
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>

#include "books.h"
#include "site.h"
#include "soffice.h"
#include "util/xlsx.h"
#include "xlsx_read.h"

using namespace qm;
using nlohmann::json;

namespace {

using Cells = std::vector<util::xlsx::Cell>;

// Each row is written at its own index, so rows[0] is spreadsheet row 1 and an empty Cells stays
// as a blank row. The row numbers in the expected messages count on this.
std::string book(const std::string& sheet_name, const std::vector<Cells>& rows) {
    util::xlsx::Workbook wb;
    auto& s = wb.add_sheet(sheet_name);
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t c = 0; c < rows[r].size(); ++c)
            s.write(static_cast<int>(r), static_cast<int>(c), rows[r][c]);
    return wb.finish();
}

// Test rows give their cells in this order and may stop early; the columns left out read as blank.
// header_form drops the stars before labels are compared.
const Cells kHeader = {
    std::string("★ name"),          std::string("barcode"),       std::string("unit"),
    std::string("★ quantity"),      std::string("★ unit_cost"),   std::string("sell_price"),
    std::string("wholesale_price"), std::string("warehouse_code")};

struct Multipart {
    std::string body, type;
};

// Builds a form post by hand: the fields in order, then the file part if there are bytes, then the
// closing boundary with its two extra dashes. Nothing is escaped, so neither values nor file may
// contain the boundary text.
Multipart multipart(const std::vector<std::pair<std::string, std::string>>& fields,
                    const std::string& file_bytes = {}) {
    const std::string b = "qmtestboundary7c1f";
    Multipart m{"", "multipart/form-data; boundary=" + b};
    for (const auto& [k, v] : fields)
        m.body += "--" + b + "\r\nContent-Disposition: form-data; name=\"" + k + "\"\r\n\r\n" + v +
                  "\r\n";
    if (!file_bytes.empty())
        m.body += "--" + b +
                  "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"stock.xlsx\"\r\n"
                  "Content-Type: application/octet-stream\r\n\r\n" +
                  file_bytes + "\r\n";
    m.body += "--" + b + "--\r\n";
    return m;
}

// Undoes the HTML escaping of a form value, as a browser does before posting it. The ampersand
// goes last: undone first, it would turn an escaped &lt; into a bare less-than sign.
std::string unescape(std::string s) {
    for (auto [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"&quot;", "\""}, {"&#39;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}}) {
        size_t p = 0;
        while ((p = s.find(from, p)) != std::string::npos) {
            s.replace(p, from.size(), to);
            // Moving past the replacement keeps it from being read again: &amp;amp; gives &amp;
            // and not a single ampersand.
            p += to.size();
        }
    }
    return s;
}

// Finds the field by its literal attributes, so name and value must stand side by side in the
// page. The value ends at the first bare double quote, so quotes inside the JSON must arrive as
// entities. A page without the field gives an empty string.
std::string hidden(const std::string& html, const std::string& name) {
    const std::string key = "name=\"" + name + "\" value=\"";
    size_t p = html.find(key);
    if (p == std::string::npos) return {};
    p += key.size();
    return unescape(html.substr(p, html.find('"', p) - p));
}

// Posts as boss and reads the shop's database directly for what was left behind. As in the
// browser, the plan and token for confirm have to be taken from the preview page.
struct OpeningImport : test::SiteTest {
    httplib::Result upload(const std::string& bytes, const std::string& cutover = "2026-05-01") {
        auto m = multipart({{"cutover", cutover}}, bytes);
        return b("boss").post("/inventory/opening/upload", m.body, m.type,
                              {{"Accept", "text/html"}});
    }
    httplib::Result confirm(const std::string& plan, const std::string& token) {
        auto m = multipart({{"plan_json", plan}, {"token", token}});
        return b("boss").post("/inventory/opening/confirm", m.body, m.type,
                              {{"Accept", "text/html"}});
    }
    // The SQL must yield a value, since the result is dereferenced; COUNT(*) does so even over an
    // empty table.
    int64_t count(const std::string& sql) { return *shop().scalar_i64(sql); }
    void books_clean() {
        auto c = shop();
        EXPECT_EQ(test::books_problems(c), std::vector<std::string>{});
    }
};

// Rows 2 and 3 of the workbook are accepted, row 4 is blank and passed over, and rows 5 to 9 are
// refused, each with its own note.
TEST_F(OpeningImport, TemplateUploadPreviewConfirmOnce) {
    auto tpl = b("boss").get("/inventory/opening/template.xlsx");
    ASSERT_EQ(tpl->status, 200);
    EXPECT_NE(tpl->get_header_value("Content-Disposition")
                  .find("Quillmar_Opening_Inventory_template.xlsx"),
              std::string::npos);
    auto read = test::read_xlsx(tpl->body);
    ASSERT_NE(read.sheet("Opening inventory"), nullptr);
    EXPECT_EQ(read.sheet("Opening inventory")->text(0, 0), "★ name");
    EXPECT_NE(read.sheet("Warehouses"), nullptr);

    shop().run(
        "INSERT INTO item(code, name, barcode, uom) VALUES ('OLD-1', 'Green Tea', 'GT1', 'pcs')");
    const int64_t items_before = count("SELECT COUNT(*) FROM item");
    // Row 3 has no barcode, so it can meet the stored Green Tea only through its folded name. Its
    // unknown warehouse costs a note and falls back to the default one. Row 9 is a repeat because
    // it has the barcode of row 2.
    auto r = upload(
        book("Opening inventory", {kHeader,
                                   {std::string("Cement"), std::string("460001"),
                                    std::string("pcs"), 120.0, 38.0, 55.0, 50.0, std::string("")},
                                   {std::string("green tea"),
                                    std::string(""),
                                    std::string(""),
                                    std::string("2,5"),
                                    std::string("10,5"),
                                    {},
                                    {},
                                    std::string("NOPE")},
                                   {},
                                   {std::string("Rice"), 1234.0, {}, 0.0, 3.0},
                                   {std::string("Sugar"), {}, {}, std::string("ten"), 3.0},
                                   {std::string("Salt"), {}, std::string("barrel"), 1.0, 3.0},
                                   {std::string("Oil"), {}, {}, 4.0, -1.0},
                                   {std::string("cement"), std::string("460001"), {}, 1.0, 1.0}}));
    // Refused rows do not fail the upload: while one row is good the answer is 200, with the
    // faults listed beside the preview.
    ASSERT_EQ(r->status, 200) << r->body;
    for (const char* note :
         {"Row 5: quantity must be greater than 0.", "Row 6: quantity must be a number only",
          "Row 7: there is no unit «barrel».", "Row 8: unit cost must be 0 or more.",
          "Row 9: «460001» repeats row 2", "Row 3: warehouse «NOPE» not found"})
        EXPECT_NE(r->body.find(note), std::string::npos) << note;
    const std::string plan = hidden(r->body, "plan_json"), token = hidden(r->body, "token");
    ASSERT_EQ(token.size(), 32u);
    json p = json::parse(plan);
    ASSERT_EQ(p["rows"].size(), 2u);
    EXPECT_EQ(p["rows"][1]["qty"], 2.5);
    EXPECT_FALSE(p["rows"][1]["existing_id"].is_null());  // matched by name, letter case aside
    EXPECT_EQ(count("SELECT COUNT(*) FROM lot"), 0);      // a preview writes nothing

    // A double click: two confirmations at once make one import.
    auto first = std::async(std::launch::async, [&] { return confirm(plan, token); });
    // Runs on this thread while the async call runs on its own; launch::async is what lets the two
    // overlap instead of waiting for get().
    auto again = confirm(plan, token);
    auto one = first.get();
    std::vector<int> statuses = {one->status, again->status};
    // Either call may win, so the statuses are sorted and the pages are picked by status, not by
    // order of sending.
    std::sort(statuses.begin(), statuses.end());
    EXPECT_EQ(statuses, (std::vector<int>{200, 409}));
    const std::string& done = one->status == 200 ? one->body : again->body;
    const std::string& refused = one->status == 200 ? again->body : one->body;
    EXPECT_NE(done.find("2 stock lots and 1 new items"), std::string::npos) << done;
    EXPECT_NE(refused.find("already submitted or expired"), std::string::npos);
    EXPECT_EQ(count("SELECT COUNT(*) FROM lot WHERE is_seed = 1"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM item"), items_before + 1);
    EXPECT_EQ(*shop().scalar_text("SELECT barcode FROM item WHERE name = 'Cement'"), "460001");
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit WHERE action = 'opening_import'"), 1);
    // Inventory 120 × 38 + 2.5 × 10.5 = 4586.25, posted.
    EXPECT_EQ(
        count("SELECT CAST(ROUND(SUM(debit_tmt - credit_tmt) * 100) AS INTEGER) FROM gl_entry "
              "WHERE coa_code = '1300'"),
        458625);
    books_clean();
    // A retry later is refused too.
    EXPECT_EQ(confirm(plan, token)->status, 409);
    EXPECT_EQ(count("SELECT COUNT(*) FROM lot"), 2);
}

// The third case has a sheet name that no language lists, so import_sheet takes the first sheet.
// Its header mixes a star, a capital letter and the inner key qty.
TEST_F(OpeningImport, HeadersInEachLanguageAndARenamedSheet) {
    const std::vector<std::pair<std::string, Cells>> cases = {
        {"Начальные остатки",
         {std::string("★ название"), std::string("количество"), std::string("себестоимость")}},
        {"Başlangyç haryt", {std::string("ADY"), std::string("mukdar"), std::string("öz_baha")}},
        {"My stock", {std::string("*Name"), std::string("qty"), std::string("unit_cost")}},
    };
    int n = 0;
    for (const auto& [sheet, header] : cases) {
        const std::string name = "Item " + std::to_string(++n);
        // Three columns are enough: the unit falls back to pcs and the warehouse to the default
        // one. Each case adds one lot, hence three at the end.
        auto r = upload(book(sheet, {header, {name, 2.0, 5.0}}));
        ASSERT_EQ(r->status, 200) << sheet << r->body;
        auto done = confirm(hidden(r->body, "plan_json"), hidden(r->body, "token"));
        EXPECT_EQ(done->status, 200) << sheet << done->body;
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM lot"), 3);
    // The label item is not among those of the name column, and without a name column the sheet is
    // refused before its rows are read.
    auto r = upload(book("Opening inventory",
                         {{std::string("item"), std::string("qty")}, {std::string("Tea"), 1.0}}));
    EXPECT_EQ(r->status, 400);
    EXPECT_NE(r->body.find("Header row not recognized"), std::string::npos);
    books_clean();
}

// The token issued here outlives the refusals and is accepted at the end, which shows that a
// refused confirmation does not use it up.
TEST_F(OpeningImport, RefusedConfirmationsWriteNothing) {
    auto r =
        upload(book("Opening inventory", {kHeader, {std::string("Flour"), {}, {}, 10.0, 2.0}}));
    ASSERT_EQ(r->status, 200) << r->body;
    const std::string plan = hidden(r->body, "plan_json"), token = hidden(r->body, "token");
    json edited = json::parse(plan);
    // Both edits keep the plan well formed, so what stops them is the comparison with the text the
    // token was issued for.
    edited["rows"][0]["qty"] = 1000;
    json foreign = json::parse(plan);
    foreign["rows"][0]["wh_id"] = 999;
    struct Case {
        const char* what;
        std::string plan, token;
        int status;
        const char* message;
    };
    // These stop at the token claim with 409, before any plan is parsed, even the junk one. The
    // 400 answers further down come from confirm_opening_stock_in_tx.
    const std::vector<Case> cases = {
        {"no token", plan, "", 409, "Missing confirmation token"},
        {"a token never issued", plan, std::string(32, 'a'), 409, "already submitted or expired"},
        {"a plan edited in the browser", edited.dump(), token, 409, "changed after the check"},
        {"a warehouse that is not the shop's", foreign.dump(), token, 409,
         "changed after the check"},
        {"junk", "{", token, 409, "changed after the check"},
    };
    for (const auto& k : cases) {
        auto res = confirm(k.plan, k.token);
        EXPECT_EQ(res->status, k.status) << k.what;
        EXPECT_NE(res->body.find(k.message), std::string::npos) << k.what << res->body;
    }
    // The books closed through the as-of date after the preview: refused at confirmation,
    // and the token still good for when the lock is moved back.
    shop().run("INSERT INTO app_setting(key, value) VALUES('books_locked_before', '2026-05-31')");
    // The claim succeeds here and the date check then throws, so the transaction is dropped and
    // the claim with it. The as-of date 2026-05-01 lies before the lock.
    auto locked = confirm(plan, token);
    EXPECT_EQ(locked->status, 400);
    EXPECT_NE(locked->body.find("closed through 2026-05-31"), std::string::npos) << locked->body;
    EXPECT_EQ(
        upload(book("Opening inventory", {kHeader, {std::string("Flour"), {}, {}, 10.0, 2.0}}))
            ->status,
        400);
    shop().run("DELETE FROM app_setting WHERE key = 'books_locked_before'");
    // The warehouse closed after the preview.
    shop().run("UPDATE warehouse SET active = 0");
    // Row 2 is the spreadsheet row carried in the plan, not an index into its rows.
    auto stale = confirm(plan, token);
    EXPECT_EQ(stale->status, 400);
    EXPECT_NE(stale->body.find("Row 2: warehouse is no longer valid"), std::string::npos)
        << stale->body;
    EXPECT_EQ(count("SELECT COUNT(*) FROM lot"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM item WHERE name = 'Flour'"), 0);
    shop().run("UPDATE warehouse SET active = 1");
    EXPECT_EQ(confirm(plan, token)->status, 200);
    EXPECT_EQ(count("SELECT COUNT(*) FROM lot"), 1);
    books_clean();
}

// Covers plain text, bytes that open like a zip archive but are none, and a real workbook with a
// header and no data.
TEST_F(OpeningImport, HostileFilesAreRefusedWithAMessage) {
    std::string dtd = book("Opening inventory", {kHeader});
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"name,qty\nTea,1\n", "Could not read the file"},
        {std::string("PK\x03\x04", 4) + std::string(100, 'x'), "Could not read the file"},
        {book("Opening inventory", {kHeader}), "The sheet is empty"},
    };
    for (const auto& [bytes, message] : cases) {
        auto r = upload(bytes);
        EXPECT_EQ(r->status, 400);
        EXPECT_NE(r->body.find(message), std::string::npos) << message << r->body;
    }
    // The date has the right shape, but February has no 30th day, so checking the pattern alone
    // would let it pass.
    auto bad_date = upload(
        book("Opening inventory", {kHeader, {std::string("Tea"), {}, {}, 1.0, 1.0}}), "2026-02-30");
    EXPECT_EQ(bad_date->status, 400);
    EXPECT_NE(bad_date->body.find("must be a real date"), std::string::npos);
    // A token is issued after the checks have passed, so none of these uploads may leave one in
    // the table.
    EXPECT_EQ(count("SELECT COUNT(*) FROM import_token"), 0);
}

}  // namespace

namespace {

// Derives from the opening stock fixture for count and books_clean; the tests registered on that
// fixture do not run again here.
struct ContactsImport : OpeningImport {
    httplib::Result upload_contacts(const std::string& bytes) {
        auto m = multipart({}, bytes);
        return b("boss").post("/contacts/import/upload", m.body, m.type, {{"Accept", "text/html"}});
    }
    httplib::Result confirm_contacts(const std::string& plan, const std::string& token) {
        auto m = multipart({{"plan_json", plan}, {"token", token}});
        return b("boss").post("/contacts/import/confirm", m.body, m.type,
                              {{"Accept", "text/html"}});
    }
};

// Rows 2, 3 and 5 become contacts, row 4 is skipped as already known, and rows 6 and 7 are
// refused. Two of the three created have a balance, as the message says.
TEST_F(ContactsImport, BalancesPostOnceAndExistingNamesAreSkipped) {
    auto tpl = b("boss").get("/contacts/import/template.xlsx");
    ASSERT_EQ(tpl->status, 200);
    ASSERT_NE(test::read_xlsx(tpl->body).sheet("Contacts"), nullptr);
    // A customer: row 4 (C, AMAN) meets it whatever the letter case, while row 5 is a supplier of
    // that name and counts as another contact.
    shop().run("INSERT INTO party(code, type, name) VALUES ('C-OLD', 'C', 'Aman')");
    auto r = upload_contacts(
        book("Contacts",
             {{std::string("★ type (C/S)"), std::string("★ name"), std::string("phone"),
               std::string("address"), std::string("tax_id"), std::string("opening_balance")},
              {std::string("C"), std::string("Bahar"), {}, {}, {}, 1200.0},
              {std::string("supplier"), std::string("Mill"), {}, {}, {}, -500.0},
              {std::string("c"), std::string("AMAN"), {}, {}, {}, 50.0},
              {std::string("S"), std::string("Aman"), {}, {}, {}, {}},
              {std::string("C"), std::string("Jeren"), {}, {}, {}, std::string("lots")},
              {std::string("C"), std::string("bahar"), {}, {}, {}, 1.0}}));
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_NE(r->body.find("Row 6: opening balance must be a number"), std::string::npos);
    EXPECT_NE(r->body.find("Row 7: «bahar» repeats row 2"), std::string::npos);
    const std::string plan = hidden(r->body, "plan_json"), token = hidden(r->body, "token");
    auto done = confirm_contacts(plan, token);
    ASSERT_EQ(done->status, 200) << done->body;
    EXPECT_NE(done->body.find("3 contacts created, 2 with an opening balance"), std::string::npos)
        << done->body;
    EXPECT_EQ(confirm_contacts(plan, token)->status, 409);
    EXPECT_EQ(count("SELECT COUNT(*) FROM party WHERE name = 'Aman'"), 2);  // the supplier added
    // A negative opening balance lands on the credit side as a positive amount: −500 for Mill
    // gives a credit of 500, while 1200 for Bahar is a debit.
    EXPECT_EQ(count("SELECT CAST(credit_tmt AS INTEGER) FROM ledger l JOIN party p ON p.id = "
                    "l.party_id WHERE p.name = 'Mill'"),
              500);
    EXPECT_EQ(count("SELECT CAST(debit_tmt AS INTEGER) FROM ledger l JOIN party p ON p.id = "
                    "l.party_id WHERE p.name = 'Bahar'"),
              1200);
    books_clean();
}

}  // namespace

namespace {

// The template as LibreOffice reads it, filled with 200 rows by a script and saved again by
// LibreOffice (its sheet then named after the file), imports whole.
TEST_F(OpeningImport, TemplateFilledThroughLibreOfficeImports) {
    auto soffice = test::soffice_path();
    if (!soffice) GTEST_SKIP() << "LibreOffice is not installed";
    auto tpl = b("boss").get("/inventory/opening/template.xlsx");
    ASSERT_EQ(tpl->status, 200);
    auto csv = test::soffice_to_csv(*soffice, tpl->body);
    ASSERT_TRUE(csv.ok) << csv.log;
    std::string sheet = csv.sheets.at("Opening inventory");
    // The header line as LibreOffice wrote it; the example row goes, as the guide says.
    std::string filled = sheet.substr(0, sheet.find('\n') + 1);
    // The cost is quoted because its decimal comma would otherwise split it into two cells. The
    // last two columns, wholesale price and warehouse, stay blank.
    for (int i = 1; i <= 200; ++i)
        filled += "Item " + std::to_string(i) + ",BC" + std::to_string(1000 + i) + ",pcs," +
                  std::to_string(i) + ",\"2,5\",4,,\n";
    std::string xlsx = test::soffice_csv_to_xlsx(*soffice, filled);
    ASSERT_FALSE(xlsx.empty());
    auto r = upload(xlsx);
    ASSERT_EQ(r->status, 200) << r->body;
    auto done = confirm(hidden(r->body, "plan_json"), hidden(r->body, "token"));
    ASSERT_EQ(done->status, 200) << done->body;
    EXPECT_EQ(count("SELECT COUNT(*) FROM lot"), 200);
    // The quantities 1 to 200 add up to 20100, so a row lost and another doubled would show even
    // with the right count.
    EXPECT_EQ(count("SELECT CAST(SUM(qty_received) AS INTEGER) FROM lot"), 200 * 201 / 2);
    books_clean();
}

}  // namespace
