#include "imports/workbook_read.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>

#include "imports/zip_guard.h"
#include "util/xlsx.h"

namespace qm::imports {
namespace {

void put(std::string& out, uint64_t v, int n) {
    for (int i = 0; i < n; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

struct ZipPart {
    std::string name, data;
    bool deflate = true;
    // The inflated size the central directory declares (the real one when not set).
    std::optional<uint64_t> declared;
};

// A zip written by hand, so the tests can make files a real writer never would.
std::string make_zip(const std::vector<ZipPart>& parts) {
    std::string out, central;
    for (const auto& p : parts) {
        std::string packed = p.data;
        if (p.deflate) {
            z_stream z{};
            deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
            packed.assign(deflateBound(&z, p.data.size()), '\0');
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(p.data.data()));
            z.avail_in = static_cast<uInt>(p.data.size());
            z.next_out = reinterpret_cast<Bytef*>(packed.data());
            z.avail_out = static_cast<uInt>(packed.size());
            deflate(&z, Z_FINISH);
            packed.resize(z.total_out);
            deflateEnd(&z);
        }
        uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(p.data.data()),
                                                   static_cast<uInt>(p.data.size())));
        uint64_t usize = p.declared.value_or(p.data.size());
        uint64_t offset = out.size();
        put(out, 0x04034b50, 4), put(out, 20, 2), put(out, 0, 2), put(out, p.deflate ? 8 : 0, 2);
        put(out, 0, 4), put(out, crc, 4), put(out, packed.size(), 4), put(out, usize, 4);
        put(out, p.name.size(), 2), put(out, 0, 2);
        out += p.name + packed;
        put(central, 0x02014b50, 4), put(central, 20, 2), put(central, 20, 2), put(central, 0, 2);
        put(central, p.deflate ? 8 : 0, 2), put(central, 0, 4), put(central, crc, 4);
        put(central, packed.size(), 4), put(central, usize, 4), put(central, p.name.size(), 2);
        put(central, 0, 2), put(central, 0, 2), put(central, 0, 2), put(central, 0, 2);
        put(central, 0, 4), put(central, offset, 4);
        central += p.name;
    }
    uint64_t cd_off = out.size();
    out += central;
    put(out, 0x06054b50, 4), put(out, 0, 2), put(out, 0, 2), put(out, parts.size(), 2);
    put(out, parts.size(), 2), put(out, central.size(), 4), put(out, cd_off, 4), put(out, 0, 2);
    return out;
}

std::string small_book() {
    util::xlsx::Workbook wb;
    auto& s = wb.add_sheet("Data");
    s.write(0, 0, std::string("name"));
    s.write(0, 1, std::string("qty"));
    s.write(1, 0, std::string("  Cement  "));
    s.write(1, 1, 120.0);
    s.write(3, 0, 1234.0);  // a code typed as a number, after a blank row
    s.write(3, 1, std::string("38,5"));
    return wb.finish();
}

TEST(ZipGuard, RefusesWhatIsNotAWorkbookOrInflatesTooFar) {
    EXPECT_EQ(check_zip("name,qty\nCement,1\n").verdict, ZipVerdict::not_zip);
    EXPECT_EQ(check_zip("").verdict, ZipVerdict::not_zip);
    std::string good = small_book();
    ZipCheck ok = check_zip(good);
    EXPECT_EQ(ok.verdict, ZipVerdict::ok) << ok.detail;
    EXPECT_GT(ok.entries, 3);
    // Cut short: the central directory is gone.
    EXPECT_NE(check_zip(good.substr(0, good.size() / 2)).verdict, ZipVerdict::ok);
    // The end record counts fewer entries than the directory holds: the spreadsheet library
    // reads them all, so the ones past the count (here a 3 GB one) would go unchecked.
    std::string undercounted = make_zip({{"a.xml", "<a/>"}, {"b.xml", "<b/>"}});
    const size_t eocd = undercounted.size() - 22, second = undercounted.find("PK\x01\x02", 1) + 4;
    undercounted[undercounted.find("PK\x01\x02", second) + 23] = '\x7f';  // csize 2 GB+
    undercounted[eocd + 8] = undercounted[eocd + 10] = 1;
    EXPECT_EQ(check_zip(undercounted).verdict, ZipVerdict::damaged);
    undercounted[eocd + 8] = undercounted[eocd + 10] = 0;
    EXPECT_EQ(check_zip(undercounted).verdict, ZipVerdict::damaged);
    EXPECT_TRUE(std::holds_alternative<ReadError>(read_workbook(undercounted, 10)));
    // A part cut inside a tag: the spreadsheet library's parser ran past its end and asserted.
    EXPECT_EQ(check_zip(make_zip({{"xl/workbook.xml", "<?xml veriis"}})).verdict,
              ZipVerdict::damaged);
    EXPECT_EQ(check_zip(make_zip({{"xl/workbook.xml", "<a>text</a", false}})).verdict,
              ZipVerdict::damaged);
    EXPECT_EQ(check_zip(make_zip({{"xl/workbook.xml", "<a>text</a>\r\n"}})).verdict,
              ZipVerdict::ok);
    // An element left open after stray text: the parser ran past the end here too.
    EXPECT_EQ(check_zip(make_zip({{"xl/worksheets/sheet1.xml", "<w><v>4\" enco>"}})).verdict,
              ZipVerdict::damaged);
    EXPECT_EQ(check_zip(make_zip({{"xl/workbook.xml", "<a x=\"1>"}})).verdict, ZipVerdict::damaged);
    EXPECT_EQ(check_zip(make_zip({{"xl/workbook.xml",
                                   "<?xml version=\"1.0\"?><a><!-- <b --><![CDATA[<c]]>"
                                   "<d x='>'/></a>"}}))
                  .verdict,
              ZipVerdict::ok);

    // 300 MB of zeros in a file of a few hundred KB, declared honestly: refused from the
    // central directory, before anything is inflated.
    std::string zeros(300u << 20, '\0');
    std::string bomb = make_zip({{"xl/worksheets/sheet1.xml", zeros}});
    EXPECT_LT(bomb.size(), 1u << 20);
    EXPECT_EQ(check_zip(bomb).verdict, ZipVerdict::too_large);
    // The same with the directory lying (a small size declared): the inflating finds it.
    std::string liar = make_zip({{"xl/worksheets/sheet1.xml", zeros, true, 1000}});
    ZipCheck lied = check_zip(liar);
    EXPECT_TRUE(lied.verdict == ZipVerdict::too_large || lied.verdict == ZipVerdict::bomb)
        << lied.detail;
    // A high ratio within the size limits is still a bomb.
    std::string dense = make_zip({{"xl/sharedStrings.xml", std::string(50u << 20, 'a')}});
    EXPECT_EQ(check_zip(dense).verdict, ZipVerdict::bomb);

    std::vector<ZipPart> many;
    for (int i = 0; i < 2500; ++i)
        many.push_back({"p" + std::to_string(i), "x", false});
    EXPECT_EQ(check_zip(make_zip(many)).verdict, ZipVerdict::too_many_entries);

    // Entity expansion: a DTD in any XML part, even split across inflate chunks.
    std::string lol = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">]><a>&lol;</a>";
    EXPECT_EQ(check_zip(make_zip({{"[Content_Types].xml", lol}})).verdict, ZipVerdict::dtd);
    std::string padded = std::string(64 * 1024 - 4, ' ') + lol;
    EXPECT_EQ(check_zip(make_zip({{"xl/workbook.xml", padded}})).verdict, ZipVerdict::dtd);
    EXPECT_EQ(check_zip(make_zip({{"xl/workbook.xml", padded, false}})).verdict, ZipVerdict::dtd);
}

TEST(WorkbookRead, CellsAsAnImportReadsThem) {
    auto got = read_workbook(small_book(), 100);
    ASSERT_TRUE(std::holds_alternative<Workbook>(got)) << std::get<ReadError>(got).detail;
    const auto& book = std::get<Workbook>(got);
    const SheetGrid* s = book.sheet("Data");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(cell_text(s->at(1, 0)), "Cement");
    EXPECT_EQ(cell_number(s->at(1, 1)), 120.0);
    EXPECT_TRUE(s->row_blank(2));
    EXPECT_EQ(cell_text(s->at(3, 0)), "1234");
    EXPECT_EQ(cell_number(s->at(3, 1)), 38.5);
    EXPECT_FALSE(s->cut);

    auto junk = read_workbook("PK\x03\x04 not really", 100);
    ASSERT_TRUE(std::holds_alternative<ReadError>(junk));
    EXPECT_EQ(std::get<ReadError>(junk).why, ReadFailure::not_workbook);
    // A zip that holds no workbook.
    auto empty = read_workbook(make_zip({{"hello.txt", "hi"}}), 100);
    ASSERT_TRUE(std::holds_alternative<ReadError>(empty));
}

// A string cell naming a shared string that does not exist (an index past the table, or a
// table the workbook does not link) made the spreadsheet library assert, aborting the server.
TEST(WorkbookRead, StringCellWithoutItsSharedStringIsRefused) {
    const std::string ns = "http://schemas.openxmlformats.org/";
    const std::string rel = ns + "officeDocument/2006/relationships/";
    const auto book = [&](const std::string& cell, bool link_strings) {
        std::string rels = "<Relationships xmlns=\"" + ns +
                           "package/2006/relationships\"><Relationship Id=\"rId1\" Type=\"" + rel +
                           "worksheet\" Target=\"worksheets/sheet1.xml\"/>";
        if (link_strings)
            rels += "<Relationship Id=\"rId2\" Type=\"" + rel +
                    "sharedStrings\" Target=\"sharedStrings.xml\"/>";
        rels += "</Relationships>";
        return make_zip({
            {"[Content_Types].xml",
             "<Types xmlns=\"" + ns +
                 "package/2006/content-types\"><Default Extension=\"xml\" "
                 "ContentType=\"application/xml\"/><Override PartName=\"/xl/workbook.xml\" "
                 "ContentType=\"application/"
                 "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/></Types>"},
            {"_rels/.rels", "<Relationships xmlns=\"" + ns +
                                "package/2006/relationships\"><Relationship Id=\"rId1\" Type=\"" +
                                rel +
                                "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
            {"xl/workbook.xml", "<workbook xmlns=\"" + ns + "spreadsheetml/2006/main\" xmlns:r=\"" +
                                    rel.substr(0, rel.size() - 1) +
                                    "\"><sheets><sheet name=\"Items\" sheetId=\"1\" "
                                    "r:id=\"rId1\"/></sheets></workbook>"},
            {"xl/_rels/workbook.xml.rels", rels},
            {"xl/sharedStrings.xml", "<sst xmlns=\"" + ns +
                                         "spreadsheetml/2006/main\" count=\"1\" "
                                         "uniqueCount=\"1\"><si><t>Latte</t></si></sst>"},
            {"xl/worksheets/sheet1.xml", "<worksheet xmlns=\"" + ns +
                                             "spreadsheetml/2006/main\"><sheetData><row r=\"1\">" +
                                             cell + "</row></sheetData></worksheet>"},
        });
    };
    auto fine = read_workbook(book("<c r=\"A1\" t=\"s\"><v>0</v></c>", true), 100);
    ASSERT_TRUE(std::holds_alternative<Workbook>(fine)) << std::get<ReadError>(fine).detail;
    EXPECT_EQ(cell_text(std::get<Workbook>(fine).sheets.at(0).at(0, 0)), "Latte");

    for (const auto& [cell, linked] : {std::pair{"<c r=\"A1\" t=\"s\"><v>5</v></c>", true},
                                       std::pair{"<c r=\"A1\" t=\"s\"><v>0</v></c>", false}}) {
        auto got = read_workbook(book(cell, linked), 100);
        ASSERT_TRUE(std::holds_alternative<ReadError>(got)) << cell << linked;
        EXPECT_EQ(std::get<ReadError>(got).why, ReadFailure::not_workbook);
    }
}

TEST(WorkbookRead, NumbersAndDates) {
    bool given = false;
    EXPECT_EQ(cell_number(CellValue{std::string(" 1 234,50 ")}, &given), 1234.5);
    EXPECT_TRUE(given);
    EXPECT_EQ(cell_number(CellValue{std::string("ten")}, &given), std::nullopt);
    EXPECT_TRUE(given);  // junk is given, unlike a blank
    EXPECT_EQ(cell_number(CellValue{std::string("  ")}, &given), std::nullopt);
    EXPECT_FALSE(given);
    EXPECT_EQ(cell_number(CellValue{std::string("1e400")}), std::nullopt);
    EXPECT_EQ(cell_text(CellValue{0.1 + 0.2}), "0.3");

    EXPECT_EQ(cell_date(CellValue{45352.0}), "2024-03-01");
    EXPECT_EQ(cell_date(CellValue{61.0}), "1900-03-01");
    EXPECT_EQ(cell_date(CellValue{46142.75}), "2026-04-30");  // a time of day is dropped
    EXPECT_EQ(cell_date(CellValue{std::string("2026-04-30")}), "2026-04-30");
    EXPECT_EQ(cell_date(CellValue{std::string("30.04.2026")}), "2026-04-30");
    EXPECT_EQ(cell_date(CellValue{std::string("29/02/2024")}), "2024-02-29");
    EXPECT_EQ(cell_date(CellValue{std::string("2025-02-29")}), std::nullopt);
    EXPECT_EQ(cell_date(CellValue{std::string("tomorrow")}), std::nullopt);
    EXPECT_EQ(cell_date(CellValue{-5.0}), std::nullopt);
}

// The process's peak resident memory since the last reset_peak(), in KB (Linux keeps it as
// VmHWM and resets it on "5" written to clear_refs).
void reset_peak() {
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

// A "<key>: <n> kB" line of /proc/self/status (VmHWM the peak, VmRSS the present).
long status_kb(const char* key) {
    long kb = 0;
    std::string pattern = std::string(key) + ": %ld kB";
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, pattern.c_str(), &kb) == 1) break;
        std::fclose(f);
    }
    return kb;
}

// 20,000 rows of eight columns: the rows past the limit are seen (the sheet is marked cut)
// but not kept, and the peak memory stays bounded.
TEST(WorkbookRead, TwentyThousandRowsStayBounded) {
    std::string bytes;
    {
        util::xlsx::Workbook wb;
        auto& s = wb.add_sheet("Opening inventory");
        for (int r = 0; r <= 20000; ++r)
            for (int c = 0; c < 8; ++c)
                s.write(r, c,
                        c % 2 ? util::xlsx::Cell{r * 1.5}
                              : util::xlsx::Cell{"item " + std::to_string(r)});
        bytes = wb.finish();
    }
    reset_peak();
    long before = status_kb("VmRSS");
    auto got = read_workbook(bytes, 5002);
    long grown_mb = (status_kb("VmHWM") - before) / 1024;
    ASSERT_TRUE(std::holds_alternative<Workbook>(got)) << std::get<ReadError>(got).detail;
    const auto& s = std::get<Workbook>(got).sheets.at(0);
    EXPECT_TRUE(s.cut);
    EXPECT_EQ(s.rows.size(), 5002u);
    EXPECT_EQ(cell_text(s.at(5001, 0)), "item 5001");
    std::printf("20,000-row file: %zu KB, peak grew by %ld MB\n", bytes.size() / 1024, grown_mb);
    // The sanitizer's shadow memory and quarantine roughly double what a release build uses.
    EXPECT_LT(grown_mb, 300);
}

}  // namespace
}  // namespace qm::imports
