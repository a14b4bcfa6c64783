// The report workbooks: each builder lays out the figures of its report page, read from the
// same function the page reads (never a second query of a figure), in the house style of
// util/xlsx, and gives the file's bytes.
//
// Dates are "YYYY-MM-DD", checked where they enter. Thread-safety: plain functions over the
// connection they are given; they only read.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "storage/db.h"

namespace qm::reports {

std::string income_statement_workbook(storage::Db& c, std::string_view start, std::string_view end,
                                      std::optional<int64_t> store_id);
std::string balance_sheet_workbook(storage::Db& c, std::string_view as_of);
std::string sales_workbook(storage::Db& c, std::string_view start, std::string_view end);

// `attachment` with the name twice: an ASCII fallback (anything else, quotes, backslashes
// and control characters become "_") and the exact name in RFC 5987 form.
std::string attachment_disposition(std::string_view filename);

}  // namespace qm::reports
