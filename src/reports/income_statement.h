// The income statement of a period, optionally of one store: what the documents of the
// period earned and spent. One function computes it for the page and the exports alike.
//
// Revenue, cost of goods and expenses come from the posted documents (their own totals),
// as the balance sheet's retained earnings do, so the statement and the balance sheet
// agree on what a period earned; two figures only the ledger holds come from it: the part
// of revenue earned by service lines (4500) and the stock-count and lot-cost adjustments
// (5100). The backorder cost variance of purchases is disclosed by the profitability
// report, not here.
//
// Thread-safety: a plain function over the connection it is given; it only reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/db.h"

namespace qm::reports {

struct ExpenseRow {
    std::string coa_code, coa_name;
    double total = 0;
};

struct ProfitAndLoss {
    std::string start, end;
    std::optional<int64_t> store_id;  // one store's documents, or every store's
    double sales = 0;                 // posted sales' totals (after their discounts)
    double discount = 0;              // the sales' own discounts, shown beside them
    double returns_rev = 0, returns_cogs = 0;
    double sales_cogs = 0;
    double direct_bills = 0;  // bills booked straight to cost of goods or direct cost
    double rev = 0, svc_rev = 0, goods_rev = 0;
    double cogs = 0;
    double inv_adj = 0;  // credits − debits of 5100: negative is a loss
    double gp = 0, margin = 0;
    std::vector<ExpenseRow> expenses;  // largest total first
    double total_exp = 0;
    double net = 0, net_margin = 0;
    double div_total = 0;  // dividends of the period: shown, not deducted
};

// [`start`, `end`], both "YYYY-MM-DD" (checked by the caller) and both days included.
ProfitAndLoss profit_and_loss(storage::Db& c, std::string_view start, std::string_view end,
                              std::optional<int64_t> store_id = std::nullopt);

}  // namespace qm::reports
