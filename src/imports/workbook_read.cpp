/*
 * Turns the bytes of an uploaded xlsx file into plain grids of cells, and cells into text, numbers
 * or dates. read_workbook checks the zip container, lets orcus load the document through wrappers
 * that watch string indexes, then has the document written out as text and parses that into the
 * grids. The order matters: the index check has to come before the dump, and the sheet names have
 * to be listed before the dump is parsed. The cell_ functions work on single values and need no
 * workbook.
 */
#include "imports/workbook_read.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <orcus/orcus_xlsx.hpp>
#include <orcus/spreadsheet/document.hpp>
#include <orcus/spreadsheet/factory.hpp>
#include <sstream>

#include "imports/zip_guard.h"
#include "util/text.h"

namespace qm::imports {

// Rows are ragged, as long as their last stored cell, so callers may ask for any position and get
// a shared empty value outside the grid. The reference into the grid lasts until its rows change.
const CellValue& SheetGrid::at(size_t r, size_t c) const {
    static const CellValue empty;
    if (r >= rows.size() || c >= rows[r].size()) return empty;
    return rows[r][c];
}

// Judged by cell_text, so a row holding nothing but blanks in its text cells counts as blank, as
// does one past the end.
bool SheetGrid::row_blank(size_t r) const {
    if (r >= rows.size()) return true;
    for (const auto& v : rows[r])
        if (!cell_text(v).empty()) return false;
    return true;
}

const SheetGrid* Workbook::sheet(std::string_view name) const {
    for (const auto& s : sheets)
        if (s.name == name) return &s;
    return nullptr;
}

namespace {

// Thrown when a dump line does not have the expected shape. It does not derive from
// std::exception, so read_workbook needs a separate catch for it.
struct DumpError {};

namespace iface = orcus::spreadsheet::iface;
using orcus::spreadsheet::col_t;
using orcus::spreadsheet::row_t;

// The library's check dump asserts (aborting the whole process) on a string cell whose
// shared string does not exist: a cell of type "s" naming an index past the table, or a
// workbook whose table is not linked at all. The import is passed through this factory,
// which notes the highest string index a cell names and the highest the table handed out,
// so such a file is refused before the dump.
class StringIndexWatch {
  public:
    // Empty until the first index is seen, which keeps "no strings at all" apart from index 0.
    std::optional<size_t> named, issued;
    void name(size_t i) { named = std::max(named.value_or(0), i); }
    size_t issue(size_t i) {
        issued = std::max(issued.value_or(0), i);
        return i;
    }
    // A file that names no string passes. With indexes 0 to 4 issued, naming 4 passes and naming 5
    // is dangling; naming any index when none was issued is dangling too.
    bool dangling() const { return named && (!issued || *named > *issued); }
};

// Forwards everything to the library's string table and records the index returned by append, add
// and commit_segments, the three calls here that hand one out. The inner table is not owned.
class WatchedStrings final : public iface::import_shared_strings {
  public:
    WatchedStrings(iface::import_shared_strings* inner, StringIndexWatch& watch)
        : inner_(inner), watch_(watch) {}
    size_t append(std::string_view s) override { return watch_.issue(inner_->append(s)); }
    size_t add(std::string_view s) override { return watch_.issue(inner_->add(s)); }
    void set_segment_font(size_t i) override { inner_->set_segment_font(i); }
    void set_segment_bold(bool b) override { inner_->set_segment_bold(b); }
    void set_segment_italic(bool b) override { inner_->set_segment_italic(b); }
    void set_segment_font_name(std::string_view s) override { inner_->set_segment_font_name(s); }
    void set_segment_font_size(double p) override { inner_->set_segment_font_size(p); }
    void set_segment_font_color(orcus::spreadsheet::color_elem_t a,
                                orcus::spreadsheet::color_elem_t r,
                                orcus::spreadsheet::color_elem_t g,
                                orcus::spreadsheet::color_elem_t b) override {
        inner_->set_segment_font_color(a, r, g, b);
    }
    void append_segment(std::string_view s) override { inner_->append_segment(s); }
    size_t commit_segments() override { return watch_.issue(inner_->commit_segments()); }

  private:
    iface::import_shared_strings* inner_;
    StringIndexWatch& watch_;
};

// Forwards everything to the library's sheet; set_string is the one call whose argument is
// recorded, since it refers to a shared string by index. The inner sheet is not owned.
class WatchedSheet final : public iface::import_sheet {
  public:
    WatchedSheet(iface::import_sheet* inner, StringIndexWatch& watch)
        : inner_(inner), watch_(watch) {}
    iface::import_sheet_view* get_sheet_view() override { return inner_->get_sheet_view(); }
    iface::import_sheet_properties* get_sheet_properties() override {
        return inner_->get_sheet_properties();
    }
    iface::import_data_table* get_data_table() override { return inner_->get_data_table(); }
    iface::import_auto_filter* get_auto_filter() override { return inner_->get_auto_filter(); }
    iface::import_table* get_table() override { return inner_->get_table(); }
    iface::import_conditional_format* get_conditional_format() override {
        return inner_->get_conditional_format();
    }
    iface::import_named_expression* get_named_expression() override {
        return inner_->get_named_expression();
    }
    iface::import_array_formula* get_array_formula() override {
        return inner_->get_array_formula();
    }
    iface::import_formula* get_formula() override { return inner_->get_formula(); }
    void set_auto(row_t r, col_t c, std::string_view s) override { inner_->set_auto(r, c, s); }
    void set_string(row_t r, col_t c, orcus::spreadsheet::string_id_t i) override {
        watch_.name(i);
        inner_->set_string(r, c, i);
    }
    void set_value(row_t r, col_t c, double v) override { inner_->set_value(r, c, v); }
    void set_bool(row_t r, col_t c, bool v) override { inner_->set_bool(r, c, v); }
    void set_date_time(row_t r, col_t c, int y, int mo, int d, int h, int mi, double s) override {
        inner_->set_date_time(r, c, y, mo, d, h, mi, s);
    }
    void set_format(row_t r, col_t c, size_t xf) override { inner_->set_format(r, c, xf); }
    void set_format(row_t r0, col_t c0, row_t r1, col_t c1, size_t xf) override {
        inner_->set_format(r0, c0, r1, c1, xf);
    }
    void fill_down_cells(row_t r, col_t c, row_t n) override { inner_->fill_down_cells(r, c, n); }
    orcus::spreadsheet::range_size_t get_sheet_size() const override {
        return inner_->get_sheet_size();
    }

  private:
    iface::import_sheet* inner_;
    StringIndexWatch& watch_;
};

// Stands between the orcus reader and the real factory. Both the string table and the sheets must
// be handed out wrapped, by every route that returns them, or the watch would miss indexes. It
// owns the wrappers, so it must outlive the reader that uses them.
class WatchedFactory final : public iface::import_factory {
  public:
    explicit WatchedFactory(iface::import_factory& inner) : inner_(inner) {}
    StringIndexWatch watch;

    iface::import_global_settings* get_global_settings() override {
        return inner_.get_global_settings();
    }
    iface::import_shared_strings* get_shared_strings() override {
        iface::import_shared_strings* s = inner_.get_shared_strings();
        if (!s) return nullptr;
        // Made on the first request and reused, so a pointer handed out earlier stays valid.
        if (!strings_) strings_ = std::make_unique<WatchedStrings>(s, watch);
        return strings_.get();
    }
    iface::import_named_expression* get_named_expression() override {
        return inner_.get_named_expression();
    }
    iface::import_styles* get_styles() override { return inner_.get_styles(); }
    iface::import_reference_resolver* get_reference_resolver(
        orcus::spreadsheet::formula_ref_context_t cxt) override {
        return inner_.get_reference_resolver(cxt);
    }
    iface::import_pivot_cache_definition* create_pivot_cache_definition(
        orcus::spreadsheet::pivot_cache_id_t id) override {
        return inner_.create_pivot_cache_definition(id);
    }
    iface::import_pivot_cache_records* create_pivot_cache_records(
        orcus::spreadsheet::pivot_cache_id_t id) override {
        return inner_.create_pivot_cache_records(id);
    }
    iface::import_sheet* append_sheet(orcus::spreadsheet::sheet_t i,
                                      std::string_view name) override {
        return wrap(inner_.append_sheet(i, name));
    }
    iface::import_sheet* get_sheet(std::string_view name) override {
        return wrap(inner_.get_sheet(name));
    }
    iface::import_sheet* get_sheet(orcus::spreadsheet::sheet_t i) override {
        return wrap(inner_.get_sheet(i));
    }
    void finalize() override { inner_.finalize(); }

  private:
    // Gives one wrapper per inner sheet, however the sheet was asked for: by append, by name or by
    // index. Null is passed on as null, so the reader still learns that there is no such sheet.
    iface::import_sheet* wrap(iface::import_sheet* s) {
        if (!s) return nullptr;
        auto& w = sheets_[s];
        if (!w) w = std::make_unique<WatchedSheet>(s, watch);
        return w.get();
    }
    iface::import_factory& inner_;
    std::unique_ptr<WatchedStrings> strings_;
    std::map<iface::import_sheet*, std::unique_ptr<WatchedSheet>> sheets_;
};

// The cells come through the document's check dump ("sheet/row/col:type:value" lines): the
// cell-access API lives in ixion headers that need Boost, which the build does not have.
void fill_from_dump(const std::string& dump, Workbook& book, size_t max_rows, size_t max_cols) {
    // Each pass consumes one cell's record, with pos moving over the sheet name, row, column, type
    // and value in turn. A record that breaks the shape refuses the whole file instead of being
    // skipped, because the position of what follows would be uncertain.
    size_t pos = 0;
    while (pos < dump.size()) {
        // The longest sheet name that prefixes the line (names may hold "/").
        SheetGrid* sheet = nullptr;
        for (auto& s : book.sheets)
            if (dump.compare(pos, s.name.size() + 1, s.name + "/") == 0 &&
                (!sheet || s.name.size() > sheet->name.size()))
                sheet = &s;
        if (!sheet) throw DumpError{};
        pos += sheet->name.size() + 1;
        // Reads the digits up to the stop character and moves pos past it. The whole span must be
        // a number: "12/" gives 12, while an empty span or "1x/" throws.
        auto number_until = [&](char stop) {
            size_t end = dump.find(stop, pos);
            if (end == std::string::npos) throw DumpError{};
            size_t v = 0;
            auto [p, ec] = std::from_chars(dump.data() + pos, dump.data() + end, v);
            if (ec != std::errc() || p != dump.data() + end) throw DumpError{};
            pos = end + 1;
            return v;
        };
        size_t r = number_until('/'), c = number_until(':');
        size_t colon = dump.find(':', pos);
        if (colon == std::string::npos) throw DumpError{};
        std::string type = dump.substr(pos, colon - pos);
        pos = colon + 1;
        CellValue v;
        // Quoted text is read before the end of the line is looked for, so a line break inside the
        // quotes does not cut the record. A backslash makes the next character literal, so an
        // escaped quote does not end the text.
        if (type == "string") {
            if (pos >= dump.size() || dump[pos] != '"') throw DumpError{};
            std::string text;
            for (++pos; pos < dump.size() && dump[pos] != '"'; ++pos) {
                if (dump[pos] == '\\' && pos + 1 < dump.size()) ++pos;
                text += dump[pos];
            }
            ++pos;
            v = std::move(text);
        }
        size_t eol = dump.find('\n', pos);
        std::string rest =
            dump.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
        // Moved to the next record before the value is judged, so the continue statements below
        // can drop a cell without losing their place.
        pos = eol == std::string::npos ? dump.size() : eol + 1;
        if (type == "numeric") {
            double d = 0;
            auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), d);
            // A number that cannot be parsed leaves the cell empty and does not fail the file.
            if (ec == std::errc()) v = d;
        } else if (type == "formula") {
            // "<formula>:<cached result>": the result is what a spreadsheet shows.
            size_t sep = rest.rfind(':');
            // The last colon is the separator, since a formula may hold colons of its own:
            // "SUM(A1:B2):7" gives the result "7".
            std::string result = sep == std::string::npos ? std::string() : rest.substr(sep + 1);
            double d = 0;
            // The result counts as a number only when all of it parses, so "12 pcs" stays text.
            // Text loses its surrounding quotes and outer blanks; an empty result leaves the cell
            // empty.
            auto [p, ec] = std::from_chars(result.data(), result.data() + result.size(), d);
            if (!result.empty() && ec == std::errc() && p == result.data() + result.size())
                v = d;
            else if (!result.empty())
                v = util::trim(result.front() == '"' && result.size() >= 2
                                   ? result.substr(1, result.size() - 2)
                                   : result);
        } else if (type == "boolean") {
            // Booleans become numbers, so cell_text later shows them as "1" or "0".
            v = rest == "true" ? 1.0 : 0.0;
        } else if (type.rfind("merge", 0) == 0) {
            continue;
        }
        // With max_rows 10, rows 0 to 9 are kept and a cell in row 10 sets cut, which tells the
        // caller that data was dropped. Columns past max_cols are dropped without a mark.
        if (r >= max_rows) {
            sheet->cut = true;
            continue;
        }
        if (c >= max_cols) continue;
        // Grown on demand: rows skipped on the way stay empty vectors, which at() and row_blank()
        // allow for.
        if (sheet->rows.size() <= r) sheet->rows.resize(r + 1);
        if (sheet->rows[r].size() <= c) sheet->rows[r].resize(c + 1);
        sheet->rows[r][c] = std::move(v);
    }
}

}  // namespace

std::variant<Workbook, ReadError> read_workbook(std::string_view bytes, size_t max_rows,
                                                size_t max_cols) {
    // Comes before orcus sees the bytes, so an archive that is oversized or carries a DTD is
    // turned away without being loaded.
    ZipCheck zc = check_zip(bytes);
    switch (zc.verdict) {
        case ZipVerdict::ok:
            break;
        case ZipVerdict::not_zip:
        case ZipVerdict::damaged:
            return ReadError{ReadFailure::not_workbook, zc.detail};
        case ZipVerdict::too_many_entries:
        case ZipVerdict::too_large:
            return ReadError{ReadFailure::too_large, zc.detail};
        case ZipVerdict::bomb:
        case ZipVerdict::dtd:
            return ReadError{ReadFailure::hostile, zc.detail};
    }
    // The sheet is as large as a spreadsheet's (a cell outside it makes the reader throw),
    // but narrower: each column costs its store on every sheet. The zip bound keeps the
    // cells few; the rows past `max_rows` are dropped below.
    orcus::spreadsheet::document doc{{1048576, 1024}};
    // Each object here refers to the one declared before it, so the order of declaration also
    // gives the right order of destruction.
    orcus::spreadsheet::import_factory factory{doc};
    WatchedFactory watched{factory};
    orcus::orcus_xlsx app{&watched};
    Workbook book;
    try {
        app.read_stream(bytes);
        // An assert in the dump would end the process and could not be caught below, so this
        // return must stay ahead of dump_check.
        if (watched.watch.dangling()) return ReadError{ReadFailure::not_workbook, "strings"};
        // The dump parser finds a line's sheet by name, so all sheets are entered first. A sheet
        // without cells keeps its place with an empty grid.
        for (size_t i = 0; i < doc.get_sheet_count(); ++i)
            book.sheets.push_back(
                {std::string(doc.get_sheet_name(static_cast<int>(i))), {}, false});
        std::ostringstream out;
        doc.dump_check(out);
        fill_from_dump(std::move(out).str(), book, max_rows, max_cols);
    } catch (const DumpError&) {
        return ReadError{ReadFailure::not_workbook, "cells"};
    } catch (const std::exception& e) {
        return ReadError{ReadFailure::not_workbook, e.what()};
    }
    if (book.sheets.empty()) return ReadError{ReadFailure::not_workbook, "no sheet"};
    return book;
}

// Gives the text a person would expect to see: trimmed strings, numbers without needless decimals,
// and "" for an empty or non-finite value.
std::string cell_text(const CellValue& v) {
    if (auto* s = std::get_if<std::string>(&v)) return util::trim(*s);
    if (auto* d = std::get_if<double>(&v)) {
        if (!std::isfinite(*d)) return {};
        // Whole numbers below 1e15 are printed in full, so a barcode stored as the number
        // 4600000000017 comes back with all its digits and no exponent.
        if (std::fabs(*d) < 1e15 && *d == std::floor(*d)) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.0f", *d);
            return buf;
        }
        // Fifteen significant digits hide binary rounding: 0.1 + 0.2 prints as "0.3".
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.15g", *d);
        return buf;
    }
    return {};
}

// The flag given separates a blank cell from an unreadable one: both return nullopt, but "abc"
// sets it to true and a cell of spaces leaves it false.
std::optional<double> cell_number(const CellValue& v, bool* given) {
    if (given) *given = false;
    if (auto* d = std::get_if<double>(&v)) {
        if (given) *given = true;
        return std::isfinite(*d) ? std::optional<double>(*d) : std::nullopt;
    }
    auto* s = std::get_if<std::string>(&v);
    if (!s) return std::nullopt;
    std::string t;
    // Blanks are dropped anywhere and a comma is taken as the decimal point, so "1 234,5" reads as
    // 1234.5. "1,234.5" ends up with two points and is refused by the full-length test below.
    for (char ch : *s)
        if (ch != ' ' && ch != '\t' && ch != '\n' && ch != '\r') t += ch == ',' ? '.' : ch;
    if (t.empty()) return std::nullopt;
    if (given) *given = true;
    double d = 0;
    const char* b = t.data();
    // std::from_chars does not accept a leading plus sign.
    if (*b == '+') ++b;
    auto [p, ec] = std::from_chars(b, t.data() + t.size(), d);
    // The finite test is needed as well, because from_chars also accepts words such as "inf" and
    // "nan".
    if (ec != std::errc() || p != t.data() + t.size() || !std::isfinite(d)) return std::nullopt;
    return d;
}

namespace {

// The month is checked before it indexes the table. The century rule makes 29 February valid in
// 2000 but not in 1900.
bool real_day(int y, int m, int d) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1900 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= days[m - 1] + (m == 2 && leap ? 1 : 0);
}

std::string iso(int y, int m, int d) {
    char buf[40];  // room for any int, though the callers pass real dates
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
    return buf;
}

}  // namespace

// Returns the date as YYYY-MM-DD from either a spreadsheet serial number or text in a few fixed
// layouts, and nullopt for the rest, blank cells included.
std::optional<std::string> cell_date(const CellValue& v) {
    if (auto* d = std::get_if<double>(&v)) {
        // Serial 1 is 1900-01-01 and the system counts a 29 February 1900 that never was, so
        // from serial 61 on the days are counted from 1899-12-30.
        if (!std::isfinite(*d) || *d < 61 || *d >= 2958466) return std::nullopt;
        // Floor drops the time of day. Serial 25569 is 1970-01-01, which lies 719468 days after
        // 0000-03-01; serial 45292 gives z = 739191.
        int64_t z = static_cast<int64_t>(std::floor(*d)) - 25569 + 719468;  // days from 0000-03-01
        // A Gregorian cycle of 400 years has 146097 days. Years are counted from March, so a leap
        // day falls at the end of its year. For z = 739191: era 5, doe 8706, yoe 23 and doy 306.
        int64_t era = z / 146097, doe = z - era * 146097;
        int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
        int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
        // Months count from March as 0, so 10 and 11 are January and February of the next calendar
        // year. With doy 306, mp is 10, the day 1 and the month 1, and the year is 23 + 2000 + 1:
        // 2024-01-01.
        int64_t mp = (5 * doy + 2) / 153;
        int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
        int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
        int year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
        return iso(year, month, day);
    }
    std::string t = cell_text(v);
    int y = 0, m = 0, d = 0;
    char a = 0, b = 0;
    // Also checks the length, so it can be asked about any position. Checking digits first matters
    // because sscanf alone would accept signs and blanks.
    auto digits = [&](size_t from, size_t n) {
        for (size_t i = from; i < from + n; ++i)
            if (i >= t.size() || t[i] < '0' || t[i] > '9') return false;
        return true;
    };
    if (t.size() == 10 && digits(0, 4) && t[4] == '-' && digits(5, 2) && t[7] == '-' &&
        digits(8, 2)) {
        std::sscanf(t.c_str(), "%4d-%2d-%2d", &y, &m, &d);
    } else if (t.size() == 10 && digits(0, 2) && (t[2] == '.' || t[2] == '/') && digits(3, 2) &&
               t[5] == t[2] && digits(6, 4)) {
        // Day comes first here: "31.12.2024" and "31/12/2024" both give 2024-12-31. The variables
        // a and b just take up the separators, already known to be equal.
        std::sscanf(t.c_str(), "%2d%c%2d%c%4d", &d, &a, &m, &b, &y);
    } else {
        return std::nullopt;
    }
    // The layout tests look at digits alone, so "30.02.2024" gets this far and is refused here.
    if (!real_day(y, m, d)) return std::nullopt;
    return iso(y, m, d);
}

}  // namespace qm::imports
