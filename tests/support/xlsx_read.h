// Reads a workbook back for tests (orcus): every sheet as a grid of cells, numbers as
// numbers and text as text, so a test compares what a spreadsheet program would show.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qm::test {

using XlsxCell = std::variant<std::monostate, double, std::string>;

struct XlsxSheet {
    std::string name;
    std::vector<std::vector<XlsxCell>> rows;  // rows[r][c], 0-based, ragged
    const XlsxCell& at(size_t r, size_t c) const;
    std::string text(size_t r, size_t c) const;  // "" unless text
    std::optional<double> number(size_t r, size_t c) const;
    // The first row (0-based) whose column `c` holds exactly `label`.
    std::optional<size_t> find_row(size_t c, std::string_view label) const;
};

struct XlsxBook {
    std::vector<XlsxSheet> sheets;
    const XlsxSheet* sheet(std::string_view name) const;
    std::vector<std::string> names() const;
};

// Throws std::runtime_error when orcus cannot read the bytes.
XlsxBook read_xlsx(std::string_view bytes);

}  // namespace qm::test
