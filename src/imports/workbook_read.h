// An uploaded workbook read for an import: the zip bounds checked first (zip_guard), then
// the cells read with orcus into plain grids, at most `max_rows` rows a sheet (the reader
// drops what lies below, so a file of a million rows costs what its XML costs, not what a
// million rows of cells would). Cells are what a spreadsheet shows: formula cells their
// cached result, merged ranges their top-left value, dates the serial number they are
// stored as (date columns read them with cell_date).
//
// Thread-safety: plain functions over the bytes they are given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qm::imports {

using CellValue = std::variant<std::monostate, double, std::string>;

struct SheetGrid {
    std::string name;
    std::vector<std::vector<CellValue>> rows;  // rows[r][c], 0-based, ragged
    // Whether the sheet holds a cell below the rows kept.
    bool cut = false;
    const CellValue& at(size_t r, size_t c) const;
    bool row_blank(size_t r) const;
};

struct Workbook {
    std::vector<SheetGrid> sheets;
    const SheetGrid* sheet(std::string_view name) const;
};

// A refused upload: the reason in the words of the import's message table.
enum class ReadFailure { not_workbook, too_large, hostile };

struct ReadError {
    ReadFailure why;
    std::string detail;
};

// The workbook, or why it was refused. `max_rows` counts the header too.
std::variant<Workbook, ReadError> read_workbook(std::string_view bytes, size_t max_rows,
                                                size_t max_cols = 64);

// Cell text as an import reads it: text trimmed, a whole number without ".0" (a code typed
// as a number), other numbers as written, empty for nothing.
std::string cell_text(const CellValue& v);

// A number: a number cell, or text that parses as one after blanks are removed and a
// comma taken as the decimal point; nothing for an empty cell or junk. `given` tells an
// empty cell from junk.
std::optional<double> cell_number(const CellValue& v, bool* given = nullptr);

// A date "YYYY-MM-DD": a number cell as a spreadsheet date serial (1900 system), text as
// "YYYY-MM-DD", "DD.MM.YYYY" or "DD/MM/YYYY"; nothing when it is none of these or not a
// real calendar day.
std::optional<std::string> cell_date(const CellValue& v);

}  // namespace qm::imports
