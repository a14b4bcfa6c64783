// The sheet writers behind reports/workbooks.h, shared by the single-report downloads and
// the consolidated workbook. Each writes its report's sheets into `book`, its first sheet
// named `title`; none adds a Notes sheet.
#pragma once

#include <string>
#include <string_view>

#include "storage/db.h"
#include "util/xlsx.h"

namespace qm::reports::sheets {

struct Env {
    util::xlsx::Workbook& book;
    storage::Db& c;
    std::string today;
    const std::string& base() const { return book.options().base_code; }
    const std::string& secondary() const { return book.options().secondary_code; }
};

// The house options of this shop: its currency codes and the logo tile.
util::xlsx::Options book_options(storage::Db& c);
// The shop's wall clock now, "YYYY-MM-DD HH:MM:SS".
std::string generated_at(storage::Db& c);

void income_statement(Env& e, std::string_view title, std::string_view start, std::string_view end,
                      std::optional<int64_t> store_id, double rate);
void balance_sheet(Env& e, std::string_view title, std::string_view as_of);
void sales(Env& e, std::string_view title, std::string_view start, std::string_view end);
void profitability(Env& e, std::string_view title, std::string_view start, std::string_view end,
                   int64_t limit, bool with_variance);
// Two sheets: the roll-up and "Detail".
void expenses(Env& e, std::string_view title, std::string_view start, std::string_view end);
void aged(Env& e, std::string_view title, bool receivable, std::string_view as_of);
// The backorder amount the inventory's Notes mention (0 when none).
double inventory(Env& e, std::string_view title);
void aged_inventory(Env& e, std::string_view title, int64_t threshold_days);
void to_buy(Env& e, std::string_view title, int64_t days, int64_t horizon, int64_t cover);
void shareholders(Env& e, std::string_view title);
// Two sheets: the lines and "Trial Balance".
void general_ledger(Env& e, std::string_view title, std::string_view start, std::string_view end);
void activity_log(Env& e, std::string_view title, std::string_view start, std::string_view end);

}  // namespace qm::reports::sheets
