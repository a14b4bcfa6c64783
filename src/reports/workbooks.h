// The report workbooks: each report's sheets lay out the figures of its report page, read
// from the same function the page reads (never a second query of a figure), in the house
// style of util/xlsx. A report's `*_workbook` function gives a download of its own (its
// sheets and a Notes sheet); the consolidated workbook writes every report's sheets into one
// book behind a Cover index, through the same sheet writers.
//
// Dates are "YYYY-MM-DD", checked where they enter. Thread-safety: plain functions over the
// connection they are given; they only read.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "storage/db.h"

namespace qm::reports {

std::string income_statement_workbook(storage::Db& c, std::string_view start, std::string_view end,
                                      std::optional<int64_t> store_id);
std::string balance_sheet_workbook(storage::Db& c, std::string_view as_of);
std::string sales_workbook(storage::Db& c, std::string_view start, std::string_view end);
std::string inventory_workbook(storage::Db& c);
std::string aged_inventory_workbook(storage::Db& c, int64_t threshold_days);
// `receivable` false: payables.
std::string aged_workbook(storage::Db& c, bool receivable, std::string_view as_of);
std::string expenses_workbook(storage::Db& c, std::string_view start, std::string_view end);
std::string profitability_workbook(storage::Db& c, std::string_view start, std::string_view end,
                                   int64_t limit);
std::string to_buy_workbook(storage::Db& c, int64_t days, int64_t horizon, int64_t cover);

// Called after each part of the consolidated workbook: parts done, parts in all, the label
// of the part just written.
using ExportProgress = std::function<void(int done, int total, const std::string& label)>;
// Every report on its own sheets behind a Cover listing them, and one Notes sheet.
// `streamed` forces the constant-memory mode on or off; by default a period of more than
// kStreamedSheetRows sales is streamed.
std::string consolidated_workbook(storage::Db& c, std::string_view start, std::string_view end,
                                  std::string_view as_of, const ExportProgress& progress = {},
                                  std::optional<bool> streamed = std::nullopt);
// The number of parts the consolidated workbook reports progress over.
inline constexpr int kConsolidatedParts = 13;

// Above this many sales in the period, the consolidated workbook is streamed (constant
// memory, text inline).
inline constexpr int64_t kStreamedSheetRows = 20000;
// The general-ledger sheet's and the activity log's caps.
inline constexpr int64_t kGlSheetLines = 50000;
inline constexpr int64_t kActivitySheetRows = 20000;

// `attachment` with the name twice: an ASCII fallback (anything else, quotes, backslashes
// and control characters become "_") and the exact name in RFC 5987 form.
std::string attachment_disposition(std::string_view filename);

}  // namespace qm::reports
