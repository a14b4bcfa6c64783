// What was sold and what it earned: the sales of a period, the scorecard of each store, and
// the profit of each item. Figures come from the posted documents, as the ledger's revenue
// and cost lines do.
//
// Every `start`/`end` is "YYYY-MM-DD" (checked by the caller), both days included.
// Thread-safety: plain functions over the connection they are given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/db.h"

namespace qm::reports {

// ---- the sales list ---------------------------------------------------------------------

struct SaleRow {
    int64_t id = 0;
    std::string doc_no, doc_date, customer;
    double total_tmt = 0, cogs_tmt = 0, paid_tmt = 0;
};
struct SalesReport {
    std::vector<SaleRow> sales;  // newest date first, then highest id; at most `limit`
    double revenue = 0, cogs = 0;
    int64_t count = 0;  // over every sale of the period, not only those listed
};
// The posted sales of the period.
SalesReport sales_report(storage::Db& c, std::string_view start, std::string_view end,
                         int64_t limit);

// ---- the store scorecard ----------------------------------------------------------------

struct StoreLine {
    int64_t id = 0;
    std::string code, name;
    bool active = true;
    int64_t n = 0;
    double revenue = 0, cost = 0, gross = 0, margin = 0, expenses = 0, net = 0;
};
struct StoreScorecard {
    std::vector<StoreLine> rows;   // every branch, largest revenue first
    std::optional<double> shared;  // expenses of the shared cost centre, when not zero
    StoreLine totals;              // the branches plus the shared expenses
};
// Revenue and cost net of posted returns, expenses (payments of kinds expense, salary and
// bonus) by the documents' store.
StoreScorecard store_scorecard(storage::Db& c, std::string_view start, std::string_view end);

// ---- item profitability -----------------------------------------------------------------

struct ItemProfit {
    int64_t item_id = 0;
    std::string code, name;
    double qty = 0, revenue = 0, cost = 0, gross = 0;
};
// The posted sale lines of the period by item, largest gross profit first, at most `limit`.
std::vector<ItemProfit> profitability(storage::Db& c, std::string_view start, std::string_view end,
                                      int64_t limit);
// The period's backorder cost variance no sale carries (the purchases' absorbed cost above
// or below what the placeholders froze), rounded to cents: positive is extra cost.
double absorption_variance(storage::Db& c, std::string_view start, std::string_view end);

// Gross profit over revenue in percent, 0 without revenue.
double margin_pct(double gross, double revenue);

}  // namespace qm::reports
