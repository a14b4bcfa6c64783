/*
 * Loads a workbook through orcus and turns its text dump into plain grids that tests can query.
 * read_xlsx() first makes one entry per sheet, then walks the dump with a single cursor, `pos`,
 * which every parsing step moves forward. Rows grow only as far as the cells seen, so lookups go
 * through at(), which also answers for positions outside the grid.
 */
#include "xlsx_read.h"

#include <orcus/orcus_xlsx.hpp>
#include <orcus/spreadsheet/document.hpp>
#include <orcus/spreadsheet/factory.hpp>
#include <sstream>
#include <stdexcept>

namespace qm::test {

const XlsxCell& XlsxSheet::at(size_t r, size_t c) const {
    // One shared empty cell lets at() return a reference for any position; text() then gives ""
    // and number() gives nullopt.
    static const XlsxCell empty;
    if (r >= rows.size() || c >= rows[r].size()) return empty;
    return rows[r][c];
}

std::string XlsxSheet::text(size_t r, size_t c) const {
    auto* s = std::get_if<std::string>(&at(r, c));
    return s ? *s : std::string();
}

std::optional<double> XlsxSheet::number(size_t r, size_t c) const {
    auto* d = std::get_if<double>(&at(r, c));
    return d ? std::optional<double>(*d) : std::nullopt;
}

std::optional<size_t> XlsxSheet::find_row(size_t c, std::string_view label) const {
    // Since text() is "" for numbers and missing cells, a numeric cell never matches a non-empty
    // label, while an empty label matches the first row without text there.
    for (size_t r = 0; r < rows.size(); ++r)
        if (text(r, c) == label) return r;
    return std::nullopt;
}

// The pointer refers into `sheets`, so it lasts only while the book lives and that vector is
// unchanged.
const XlsxSheet* XlsxBook::sheet(std::string_view name) const {
    for (const auto& s : sheets)
        if (s.name == name) return &s;
    return nullptr;
}

std::vector<std::string> XlsxBook::names() const {
    std::vector<std::string> out;
    for (const auto& s : sheets)
        out.push_back(s.name);
    return out;
}

// The cells come through the document's check dump ("sheet/row/col:type:value" lines):
// the cell-access API lives in ixion headers that need Boost, which the build does not have.
XlsxBook read_xlsx(std::string_view bytes) {
    // These are the xlsx format's limits of rows and columns per sheet.
    orcus::spreadsheet::document doc{{1048576, 16384}};
    orcus::spreadsheet::import_factory factory{doc};
    orcus::orcus_xlsx app{&factory};
    try {
        app.read_stream(bytes);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("not a readable workbook: ") + e.what());
    }
    XlsxBook book;
    // Taking the names from the document keeps sheets without cells in the book and gives the
    // dump's lines something to match against.
    for (size_t i = 0; i < doc.get_sheet_count(); ++i)
        book.sheets.push_back({std::string(doc.get_sheet_name(static_cast<int>(i))), {}});
    std::ostringstream dump_out;
    doc.dump_check(dump_out);
    const std::string dump = std::move(dump_out).str();
    size_t pos = 0;
    auto fail = [](const char* what) { throw std::runtime_error(std::string("dump: ") + what); };
    while (pos < dump.size()) {
        // The longest sheet name that prefixes the line (names may hold "/").
        XlsxSheet* sheet = nullptr;
        // With sheets "a" and "a/1", the line "a/1/0/2:numeric:5" fits both; the longer name wins,
        // leaving row 0, column 2.
        for (auto& s : book.sheets)
            if (dump.compare(pos, s.name.size() + 1, s.name + "/") == 0 &&
                (!sheet || s.name.size() > sheet->name.size()))
                sheet = &s;
        if (!sheet) fail("unknown sheet");
        pos += sheet->name.size() + 1;
        // Reads digits up to `stop` and leaves `pos` just after it, so calls must follow the order
        // of the fields.
        auto number_until = [&](char stop) {
            size_t end = dump.find(stop, pos);
            if (end == std::string::npos) fail("truncated");
            size_t v = std::stoul(dump.substr(pos, end - pos));
            pos = end + 1;
            return v;
        };
        size_t r = number_until('/'), c = number_until(':');
        size_t colon = dump.find(':', pos);
        if (colon == std::string::npos) fail("no type");
        std::string type = dump.substr(pos, colon - pos);
        pos = colon + 1;
        XlsxCell v;
        if (type == "string") {
            if (dump[pos] != '"') fail("string without quote");
            std::string text;
            // A backslash makes the next character literal, so an escaped quote does not end the
            // text. The line end is looked for only afterwards, so a newline inside the quotes is
            // kept.
            for (++pos; pos < dump.size() && dump[pos] != '"'; ++pos) {
                if (dump[pos] == '\\' && pos + 1 < dump.size()) ++pos;
                text += dump[pos];
            }
            ++pos;  // the closing quote
            v = std::move(text);
        }
        size_t eol = dump.find('\n', pos);
        std::string rest =
            dump.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
        // `pos` moves to the next line before the merge check below, so its `continue` still makes
        // progress.
        pos = eol == std::string::npos ? dump.size() : eol + 1;
        if (type == "numeric" || type == "formula") {
            try {
                // A value that does not start with a number, such as "abc", makes stod throw and
                // is kept as text.
                v = std::stod(rest);
            } catch (const std::exception&) {
                v = rest;
            }
        } else if (type == "boolean") {
            // Booleans are stored as 1 or 0, so tests read them with number().
            v = rest == "true" ? 1.0 : 0.0;
        }
        // Merged ranges come as extra lines about the top-left cell, which keeps the value.
        if (type.rfind("merge", 0) == 0) continue;
        // A first cell at row 4, column 2 gives five rows, four of them empty, and a last row of
        // three cells.
        if (sheet->rows.size() <= r) sheet->rows.resize(r + 1);
        if (sheet->rows[r].size() <= c) sheet->rows[r].resize(c + 1);
        sheet->rows[r][c] = std::move(v);
    }
    return book;
}

}  // namespace qm::test
