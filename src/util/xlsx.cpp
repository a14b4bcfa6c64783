/*
 * Builds a styled spreadsheet with libxlsxwriter and hands back the file as bytes. A Workbook
 * reserves a temporary file, opens the library's workbook on it and owns the Sheets; Sheets and
 * Tables write cells, taking their styles from its format() cache and passing text through
 * bounded_text. finish() closes the library workbook, which writes the file, then reads it back
 * and removes it. Sheets keep a reference to their Workbook and Tables to their Sheet, so the
 * Workbook must outlive both. With constant_memory on, rows must go out from top to bottom: banner
 * first, then the table.
 */
#include "util/xlsx.h"

#include <unistd.h>
#include <xlsxwriter.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "util/text.h"

namespace qm::util::xlsx {

namespace {

constexpr lxw_color_t kNavy = 0x0B2545;
constexpr lxw_color_t kGold = 0xC8AA3D;
constexpr lxw_color_t kZebra = 0xEEF1F5;
constexpr lxw_color_t kTotals = 0xF2E9C2;
constexpr lxw_color_t kBorder = 0xC8CDD3;
constexpr lxw_color_t kNoteGrey = 0x555555;

// Decodes one UTF-8 character at `i`; none for a malformed one (then one byte is skipped).
std::optional<std::pair<char32_t, size_t>> next_char(std::string_view s, size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The top bits of the lead byte give the length: 0xC3 starts with 110, so 2. A stray
    // continuation byte such as 0xA9 matches no pattern and gives 0.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return std::nullopt;
    if (!valid_utf8(s.substr(i, len))) return std::nullopt;
    // The mask removes the length bits: for len 2 it is 0x7F >> 2 = 0x1F, so 0xC3 leaves 3. The
    // loop then adds six bits a byte: with 0xA9 that is (3 << 6) | 0x29 = 0xE9.
    char32_t cp = len == 1 ? c : c & (0x7F >> len);
    for (size_t k = 1; k < len; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return std::make_pair(cp, len);
}

// A currency code as it may stand inside a number format's quotes.
std::string code_for_format(std::string_view code) {
    std::string out;
    // Keeping ASCII letters and digits alone means that a quote in the code cannot end the quoted
    // literal early and corrupt the number format.
    for (char c : code)
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
    return out;
}

// Turns a library error code into an exception that names the step and carries the library's own
// message.
void check(lxw_error err, const char* what) {
    if (err != LXW_NO_ERROR)
        throw std::runtime_error(std::string("workbook: ") + what + ": " + lxw_strerror(err));
}

}  // namespace

std::string bounded_text(std::string_view s) {
    constexpr size_t kMaxUnits = 32767;
    std::string out;
    // Four bytes a unit is more than UTF-8 can need (three for one unit, four for a pair), and the
    // minimum keeps a huge input from reserving its full size.
    out.reserve(std::min(s.size(), size_t{4 * kMaxUnits}));
    size_t units = 0;
    for (size_t i = 0; i < s.size();) {
        auto ch = next_char(s, i);
        if (!ch) {
            // One byte is skipped, not the length that the lead byte promised, so a good character
            // right after a broken one is still found.
            ++i;
            continue;
        }
        auto [cp, len] = *ch;
        // Carriage return counts as a control character here, so a CR LF line end keeps just its
        // line feed.
        bool control =
            (cp < 0x20 && cp != '\t' && cp != '\n') || cp == 0x7F || cp == 0xFFFE || cp == 0xFFFF;
        if (!control) {
            // Characters above U+FFFF take a surrogate pair in UTF-16. With 32766 units used, an
            // emoji no longer fits, and the text ends there even if a shorter character follows.
            size_t need = cp > 0xFFFF ? 2 : 1;
            if (units + need > kMaxUnits) break;
            units += need;
            out.append(s.substr(i, len));
        }
        i += len;
    }
    return out;
}

std::string safe_sheet_name(std::string_view wanted, std::set<std::string>& taken) {
    std::string name;
    for (char c : bounded_text(wanted)) {
        // Looking at single bytes works on UTF-8 because the bytes of longer characters are 0x80
        // or above. Tab and line feed are replaced here since bounded_text lets them through.
        bool bad = c == '\\' || c == '/' || c == '?' || c == '*' || c == '[' || c == ']' ||
                   c == ':' || c == '\n' || c == '\t';
        name += bad ? '-' : c;
    }
    auto tidy = [](std::string s) {
        s = trim(s);
        while (!s.empty() && s.front() == '\'')
            s.erase(s.begin());
        while (!s.empty() && s.back() == '\'')
            s.pop_back();
        return trim(s);
    };
    // The cut comes before the tidying, because shortening can leave a blank or an apostrophe at
    // the new end.
    std::string base = tidy(utf8_prefix(name, 31));
    if (base.empty()) base = "Sheet";
    // The set holds folded keys, not the names as spelled, so a caller that fills it beforehand
    // must put folded names in.
    auto key = [](const std::string& s) { return fold(s); };
    std::string chosen = base;
    // The suffix goes onto the original base, not onto the last try, so suffixes do not pile up.
    // The base is cut to 27 for " (2)" and to 26 for " (10)".
    for (int n = 2; taken.count(key(chosen)); ++n) {
        std::string suffix = " (" + std::to_string(n) + ")";
        chosen = tidy(utf8_prefix(base, 31 - suffix.size())) + suffix;
    }
    taken.insert(key(chosen));
    return chosen;
}

// ---- workbook --------------------------------------------------------------------------

Workbook::Workbook(Options options) : options_(std::move(options)) {
    const char* dir = std::getenv("TMPDIR");
    std::string tmpl = std::string(dir && *dir ? dir : "/tmp") + "/qm-xlsx-XXXXXX";
    // mkstemp fills in the X's in place and creates the file, so tmpl then holds the real name.
    // The descriptor is not needed, as the library is given the path.
    int fd = mkstemp(tmpl.data());
    if (fd < 0) throw std::runtime_error("workbook: no temporary file");
    close(fd);
    path_ = tmpl;
    lxw_workbook_options opts{};
    opts.constant_memory = options_.constant_memory ? LXW_TRUE : LXW_FALSE;
    opts.use_zip64 = LXW_TRUE;
    wb_ = workbook_new_opt(path_.c_str(), &opts);
    // The destructor does not run when a constructor throws, so the file has to be removed here.
    if (!wb_) {
        unlink(path_.c_str());
        throw std::runtime_error("workbook: cannot start");
    }
}

// Closing also frees the library's memory, which is why an abandoned workbook is closed before its
// file is deleted. After a successful finish() both members are empty and nothing is left to do.
Workbook::~Workbook() {
    if (wb_) {
        // Closing writes the file; an unfinished workbook is thrown away.
        workbook_close(wb_);
    }
    if (!path_.empty()) unlink(path_.c_str());
}

Sheet& Workbook::add_sheet(std::string_view wanted_name) {
    std::string name = safe_sheet_name(wanted_name, taken_);
    lxw_worksheet* ws = workbook_add_worksheet(wb_, name.c_str());
    if (!ws) throw std::runtime_error("workbook: sheet refused: " + name);
    // Held by pointer so that the reference returned stays valid when later sheets make the vector
    // grow. The constructor is private, which rules out make_unique.
    sheets_.emplace_back(new Sheet(*this, ws, name));
    return *sheets_.back();
}

std::vector<std::string> Workbook::sheet_names() const {
    std::vector<std::string> out;
    for (const auto& s : sheets_)
        out.push_back(s->name());
    return out;
}

// Gives one shared library format for each pair of look and number format, made on first use. The
// library's workbook owns the formats, so the pointers end with it.
lxw_format* Workbook::format(Look look, Num num) {
    // Sixteen slots a look leave room for the eight Num values: zebra with percent is 1 * 16 + 3 =
    // 19. More than sixteen Num values would make keys collide.
    int key = static_cast<int>(look) * 16 + static_cast<int>(num);
    // Nine looks by eight number formats cap the list at 72 entries, so a linear search will do.
    for (auto& [k, f] : formats_)
        if (k == key) return f;
    lxw_format* f = workbook_add_format(wb_);
    format_set_font_name(f, "Calibri");
    format_set_font_size(f, 11);
    bool boxed =
        look == Look::body || look == Look::zebra || look == Look::totals || look == Look::header;
    if (boxed) {
        format_set_border(f, LXW_BORDER_THIN);
        format_set_border_color(f, kBorder);
    }
    switch (look) {
        case Look::body:
            break;
        case Look::zebra:
            format_set_bg_color(f, kZebra);
            break;
        case Look::totals:
            format_set_bold(f);
            format_set_bg_color(f, kTotals);
            break;
        case Look::header:
            format_set_bold(f);
            format_set_font_color(f, LXW_COLOR_WHITE);
            format_set_bg_color(f, kNavy);
            format_set_align(f, LXW_ALIGN_VERTICAL_CENTER);
            break;
        case Look::title:
            format_set_bold(f);
            format_set_font_size(f, 20);
            format_set_font_color(f, LXW_COLOR_WHITE);
            format_set_bg_color(f, kNavy);
            format_set_align(f, LXW_ALIGN_VERTICAL_CENTER);
            // banner() puts the logo tile at the left edge of this row, and the indent moves the
            // text to the right of it.
            format_set_indent(f, 4);
            break;
        case Look::subtitle:
            format_set_italic(f);
            format_set_font_color(f, LXW_COLOR_WHITE);
            format_set_bg_color(f, kNavy);
            format_set_indent(f, 4);
            break;
        case Look::section:
            format_set_bold(f);
            format_set_font_color(f, LXW_COLOR_WHITE);
            format_set_bg_color(f, kGold);
            format_set_align(f, LXW_ALIGN_VERTICAL_CENTER);
            break;
        case Look::note:
            format_set_italic(f);
            format_set_font_size(f, 9);
            format_set_font_color(f, kNoteGrey);
            break;
        case Look::label:
            format_set_bold(f);
            break;
    }
    std::string code;
    switch (num) {
        case Num::none:
            break;
        case Num::base_money:
            // The currency code is a quoted literal, so the cell stays a number: 1234.5 shows as
            // 1,234.50 TMT with the default code.
            code = "#,##0.00\" " + code_for_format(options_.base_code) + "\"";
            break;
        case Num::secondary_money:
            code = "#,##0.0000\" " + code_for_format(options_.secondary_code) + "\"";
            break;
        case Num::percent:
            // A percent format multiplies by 100 for display, so cells must hold fractions: 0.125
            // shows as 12.50%.
            code = "0.00%";
            break;
        case Num::whole:
            code = "#,##0";
            break;
        case Num::quantity:
            code = "#,##0.000";
            break;
        case Num::dec2:
            code = "#,##0.00";
            break;
        case Num::dec1:
            code = "#,##0.0";
            break;
    }
    if (!code.empty()) format_set_num_format(f, code.c_str());
    formats_.emplace_back(key, f);
    return f;
}

void Workbook::add_notes(const Notes& notes) {
    // The name goes through the same uniqueness check as the others, so a workbook that already
    // has a "Notes" sheet gets "Notes (2)".
    Sheet& s = add_sheet("Notes");
    s.set_width(0, 28);
    s.set_width(1, 50);
    int row = 0;
    // Writes one label and value pair and moves `row` on, so an optional line that is left out
    // leaves no gap.
    auto line = [&](std::string_view label, std::string_view value) {
        s.write(row, 0, std::string(label), Look::label);
        s.write(row, 1, std::string(value), Look::body);
        ++row;
    };
    line("Report generated", notes.generated_at);
    // Written as a test for a positive rate so that NaN falls back to 1 as well.
    double rate = notes.rate > 0 ? notes.rate : 1.0;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.4f", rate);
    line("FX rate (" + code_for_format(options_.secondary_code) + " → " +
             code_for_format(options_.base_code) + ")",
         "1 " + code_for_format(options_.secondary_code) + " = " + buf + " " +
             code_for_format(options_.base_code));
    if (notes.rate_date) line("FX rate as of", *notes.rate_date);
    if (notes.period) line("Period", *notes.period);
    for (const auto& [label, value] : notes.extra)
        line(label, value);
    // `row` is already the next free row; one more leaves an empty row above the closing line.
    s.write(row + 1, 0, std::string("Generated by Quillmar"), Look::note);
}

std::string Workbook::finish() {
    if (!wb_) throw std::logic_error("workbook finished twice");
    lxw_error err = workbook_close(wb_);
    // Cleared before the check because the library frees the workbook even when closing fails; the
    // destructor would otherwise close it again. If the check throws, path_ is still set and the
    // destructor removes the file.
    wb_ = nullptr;
    check(err, "close");
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    unlink(path_.c_str());
    path_.clear();
    return std::move(bytes).str();
}

// ---- sheets and tables -----------------------------------------------------------------

void Sheet::banner(std::string_view title, std::string_view subtitle, int columns) {
    // Zero-based last column: 3 columns give 2, while 0 or a negative count gives 0, a single
    // cell.
    int last = std::max(columns, 1) - 1;
    auto merged = [&](int row, std::string_view text, Look look) {
        std::string t = bounded_text(text);
        lxw_format* f = book_.format(look, Num::none);
        // The library refuses to merge a range of one cell, so a single column is written as a
        // plain string.
        if (last == 0)
            worksheet_write_string(ws_, row, 0, t.c_str(), f);
        else
            worksheet_merge_range(ws_, row, 0, row, last, t.c_str(), f);
    };
    // Row by row, each row's height before its cells: a streamed sheet keeps one row open.
    worksheet_set_row(ws_, 0, 34, nullptr);
    merged(0, title, Look::title);
    worksheet_set_row(ws_, 1, 18, nullptr);
    merged(1, subtitle, Look::subtitle);
    const std::string& logo = book_.options().logo_png;
    if (!logo.empty()) {
        // The tile is 256 px square; scaled to the two banner rows (about 52 px).
        lxw_image_options io{};
        io.x_offset = 4;
        io.y_offset = 3;
        io.x_scale = 0.18;
        io.y_scale = 0.18;
        io.object_position = LXW_OBJECT_DONT_MOVE_DONT_SIZE;
        // A tile the library cannot read only leaves the banner without it.
        worksheet_insert_image_buffer_opt(
            ws_, 0, 0, reinterpret_cast<const unsigned char*>(logo.data()), logo.size(), &io);
    }
}

void Sheet::section_label(int row, std::string_view text, int columns) {
    std::string t = bounded_text(text);
    lxw_format* f = book_.format(Look::section, Num::none);
    worksheet_set_row(ws_, row, 20, nullptr);
    if (columns <= 1)
        worksheet_write_string(ws_, row, 0, t.c_str(), f);
    else
        worksheet_merge_range(ws_, row, 0, row, columns - 1, t.c_str(), f);
}

void Sheet::write(int row, int col, const Cell& value, Look look, Num num) {
    lxw_format* f = book_.format(look, num);
    if (auto* d = std::get_if<double>(&value)) {
        worksheet_write_number(ws_, row, col, *d, f);
    } else if (auto* s = std::get_if<std::string>(&value)) {
        std::string t = bounded_text(*s);
        // Text can become empty in bounded_text, for example when it held nothing but control
        // characters. A formatted blank keeps the cell's fill and border.
        if (t.empty())
            worksheet_write_blank(ws_, row, col, f);
        else
            worksheet_write_string(ws_, row, col, t.c_str(), f);
    } else {
        // An empty value still writes a styled cell, so a gap in a row does not break its stripe
        // or its borders.
        worksheet_write_blank(ws_, row, col, f);
    }
}

void Sheet::set_width(int col, double width) {
    worksheet_set_column(ws_, col, col, width, nullptr);
}

Table::Table(Sheet& sheet, int first_row, std::vector<Column> columns, bool zebra)
    : sheet_(sheet), columns_(std::move(columns)), zebra_(zebra), next_row_(first_row + 1) {
    // Tables start at column 0, and widths belong to the whole sheet, so a second table on the
    // same sheet replaces the widths set by the first.
    for (size_t c = 0; c < columns_.size(); ++c) {
        sheet_.set_width(static_cast<int>(c), columns_[c].width);
        sheet_.write(first_row, static_cast<int>(c), columns_[c].header, Look::header);
    }
    // The split is at the first data row, so everything above it, a banner included, stays in view
    // while the data scrolls.
    worksheet_freeze_panes(sheet_.ws_, first_row + 1, 0);
}

// The columns decide how many cells are written: two values under four columns are followed by two
// styled blanks, and values beyond the last column are dropped.
void Table::put(const Row& cells, Look look) {
    for (size_t c = 0; c < columns_.size(); ++c) {
        const Cell& v = c < cells.size() ? cells[c] : Cell{};
        sheet_.write(next_row_, static_cast<int>(c), v, look, columns_[c].num);
    }
    ++next_row_;
}

void Table::row(const Row& cells) {
    // The count is taken before it goes up, so the first data row is plain and the second is
    // striped.
    put(cells, zebra_ && data_rows_ % 2 == 1 ? Look::zebra : Look::body);
    ++data_rows_;
}

// Does not count as a data row: rows_written() leaves it out, while last_row() includes it.
void Table::totals(const Row& cells) {
    put(cells, Look::totals);
}

}  // namespace qm::util::xlsx
