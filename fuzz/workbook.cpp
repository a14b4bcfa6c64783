// The imports' workbook reader: an upload walked as a zip by the guard, then read into
// grids by the spreadsheet library, then each cell read as an import reads it. Input that
// is not a zip is also read as one cell's text, so the cell readers (numbers with commas
// or blanks, dates checked against the calendar) are fuzzed without a workbook around them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "imports/workbook_read.h"
#include "imports/zip_guard.h"

namespace {
void read_cells(const qm::imports::CellValue& v) {
    (void)qm::imports::cell_text(v);
    bool given = false;
    (void)qm::imports::cell_number(v, &given);
    (void)qm::imports::cell_date(v);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (!bytes.starts_with("PK")) {
        read_cells(qm::imports::CellValue{std::string(bytes)});
        if (size == sizeof(double)) {
            double d;
            __builtin_memcpy(&d, data, sizeof d);
            read_cells(qm::imports::CellValue{d});
        }
        return 0;
    }
    // Tight limits, so a bomb is refused quickly rather than inflated in the loop.
    qm::imports::ZipLimits limits;
    limits.max_total = 4 << 20;
    limits.max_entry = 2 << 20;
    (void)qm::imports::check_zip(bytes, limits);
    const auto got = qm::imports::read_workbook(bytes, 200, 16);
    if (const auto* book = std::get_if<qm::imports::Workbook>(&got)) {
        for (const auto& sheet : book->sheets) {
            if (sheet.rows.size() > 200) std::abort();
            for (const auto& row : sheet.rows)
                for (const auto& cell : row)
                    read_cells(cell);
        }
    }
    return 0;
}
