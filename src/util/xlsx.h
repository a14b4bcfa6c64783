// Workbooks in the house style, written with libxlsxwriter: a navy banner with the logo
// tile, styled tables (bold header, zebra rows, a highlighted totals row), money in the base
// and the secondary currency, and the closing "Notes" sheet.
//
// Use: a Workbook, its sheets by add_sheet (names made safe and unique), on each sheet a
// banner and tables written row by row (nothing is kept per row here, so a table of fifty
// thousand lines costs only what the library keeps), then finish() for the file's bytes.
// Not thread-safe; one workbook per request.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct lxw_workbook;
struct lxw_worksheet;
struct lxw_format;

namespace qm::util::xlsx {

// Number formats of a column. Money columns hold numbers, never formatted text.
enum class Num { none, base_money, secondary_money, percent, whole, quantity, dec2, dec1 };

// The look of a cell besides its number format.
enum class Look { body, zebra, totals, header, title, subtitle, section, note, label };

struct Column {
    std::string header;
    double width = 12;
    Num num = Num::none;
};

// A cell's value: nothing, a number or text.
using Cell = std::variant<std::monostate, double, std::string>;
using Row = std::vector<Cell>;

// Text as a cell may hold it: well-formed UTF-8 (bad bytes dropped), no control characters
// but tab and line feed (XML 1.0 cannot carry them), at most 32767 UTF-16 units (the cell's
// limit), never cut inside a character.
std::string bounded_text(std::string_view s);

// A sheet name that a spreadsheet accepts: \ / ? * [ ] : become "-", at most 31 characters,
// trimmed, not blank and not starting or ending with an apostrophe; while the name is taken
// (in any letter case) the base is shortened to make room for " (2)", " (3)" and so on. The
// name chosen is added to `taken`.
std::string safe_sheet_name(std::string_view wanted, std::set<std::string>& taken);

struct Options {
    // Currency codes shown in the two money formats.
    std::string base_code = "TMT";
    std::string secondary_code = "USD";
    // The logo tile drawn at the banner's left (PNG bytes); none leaves the banner without it.
    std::string logo_png;
    // Each row goes to disk once the next one starts, so memory stays flat however large the
    // sheets (about 140 bytes a cell otherwise). Rows of a sheet must then be written in
    // order, and text is stored inline: spreadsheet programs read it, but orcus 0.17 reads
    // such cells as empty, so only workbooks meant for people should use it.
    bool constant_memory = false;
};

class Workbook;

class Sheet {
  public:
    const std::string& name() const { return name_; }
    // Rows 1 to 3: the title (row 1) and the subtitle (row 2) merged over `columns`, navy.
    void banner(std::string_view title, std::string_view subtitle, int columns);
    // A gold label row merged over `columns` (20 points high).
    void section_label(int row, std::string_view text, int columns);
    void write(int row, int col, const Cell& value, Look look = Look::body, Num num = Num::none);
    void set_width(int col, double width);

  private:
    friend class Workbook;
    friend class Table;
    Sheet(Workbook& book, lxw_worksheet* ws, std::string name)
        : book_(book), ws_(ws), name_(std::move(name)) {}
    Workbook& book_;
    lxw_worksheet* ws_;
    std::string name_;
};

// One styled table: the header row at `first_row` (0-based), then rows as they come.
// Column widths are set from the columns, and the pane is frozen below the header.
class Table {
  public:
    Table(Sheet& sheet, int first_row, std::vector<Column> columns, bool zebra = true);
    void row(const Row& cells);
    // The totals row: bold on the totals fill, the columns' formats.
    void totals(const Row& cells);
    // The last row written (0-based).
    int last_row() const { return next_row_ - 1; }
    int rows_written() const { return data_rows_; }

  private:
    void put(const Row& cells, Look look);
    Sheet& sheet_;
    std::vector<Column> columns_;
    bool zebra_;
    int next_row_;
    int data_rows_ = 0;
};

struct Notes {
    std::string generated_at;  // local "YYYY-MM-DD HH:MM:SS"
    double rate = 1.0;         // secondary → base; 0 or less is shown as 1
    std::optional<std::string> rate_date;
    std::optional<std::string> period;
    std::vector<std::pair<std::string, std::string>> extra;
};

class Workbook {
  public:
    explicit Workbook(Options options = {});
    ~Workbook();
    Workbook(const Workbook&) = delete;
    Workbook& operator=(const Workbook&) = delete;

    Sheet& add_sheet(std::string_view wanted_name);
    // The "Notes" sheet: generation time, the rate, its date, the period, the extra lines.
    void add_notes(const Notes& notes);
    // Closes the workbook and gives the file's bytes; the workbook cannot be used after.
    std::string finish();

    const Options& options() const { return options_; }
    // The sheets' names in order.
    std::vector<std::string> sheet_names() const;
    lxw_format* format(Look look, Num num);

  private:
    Options options_;
    std::string path_;
    lxw_workbook* wb_ = nullptr;
    std::set<std::string> taken_;
    std::vector<std::unique_ptr<Sheet>> sheets_;
    std::vector<std::pair<int, lxw_format*>> formats_;
};

// The media type of a workbook download.
inline constexpr const char* kMediaType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

}  // namespace qm::util::xlsx
