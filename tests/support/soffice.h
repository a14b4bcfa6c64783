// LibreOffice headless for tests: whether it is installed, and a workbook converted by it to
// one CSV per sheet (what a person opening the file in Calc would see).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qm::test {

// The soffice program on PATH (or QM_SOFFICE), none when LibreOffice is missing.
std::optional<std::string> soffice_path();

struct SofficeCsv {
    bool ok = false;
    std::string log;                            // what soffice printed
    std::map<std::string, std::string> sheets;  // sheet name → CSV text
};

// Converts the workbook bytes; `ok` when soffice exited cleanly and wrote every sheet.
SofficeCsv soffice_to_csv(const std::string& soffice, std::string_view xlsx_bytes);

}  // namespace qm::test

namespace qm::test {

// A workbook that LibreOffice makes from CSV text (UTF-8, comma-separated; numbers become
// number cells), as a person saving a sheet from Calc would; empty when it failed.
std::string soffice_csv_to_xlsx(const std::string& soffice, std::string_view csv);

}  // namespace qm::test
