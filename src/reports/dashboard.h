// The figures of the dashboard, the first page after sign-in: today's takings and open till
// checks, guest requests waiting for staff, money and stock positions, the counts of the
// masters, the set-up checklist of a new company and the newest sales; and the takings of
// each day of a period, which the dashboard and the sales report draw as a chart.
//
// What a user may see is decided by the caller from the user's sections (Part of the
// access rules): a figure of a section the user does not hold is not even read. Read-only;
// the inventory value is the balance sheet's (inventory_valuation). Thread-safety: plain
// functions over the connection they are given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "storage/db.h"

namespace qm::reports {

// The sections (and the administrator's checklist) a dashboard shows.
struct DashboardScope {
    bool sales = false, money = false, warehouse = false, reports = false, admin = false;
};

struct AccountPosition {
    int64_t id = 0;
    std::string code, name, kind, currency;
    double balance_tmt = 0;
};
struct OnboardingStep {
    const char* key;
    bool done = false;
    const char* href;
};
struct RecentSale {
    int64_t id = 0;
    std::string doc_no, doc_date, customer_name;
    double total_tmt = 0, paid_tmt = 0, total_qty = 0;
    int64_t line_count = 0;
};

struct DashboardFigures {
    std::string today;
    int64_t sales_n = 0;
    double sales_rev = 0, sales_cogs = 0;
    int64_t open_checks_n = 0;
    double open_checks_total = 0;
    int64_t pending_guest_orders = 0, pending_guest_reservations = 0;  // with sales only
    std::vector<AccountPosition> cash;                                 // with money only
    std::optional<double> cash_on_hand;                                // with money only
    std::optional<double> inv_value;                                   // with warehouse only
    int64_t item_count = 0, cust_count = 0, sup_count = 0;
    std::vector<OnboardingStep> onboarding;  // an administrator's, until dismissed
    std::vector<RecentSale> recent_sales;    // the 8 newest posted
};
DashboardFigures dashboard_figures(storage::Db& c, const std::string& today,
                                   const DashboardScope& scope);

// The posted sales' takings of every day from `start` to `end` (both "YYYY-MM-DD"), a day
// without sales included at 0, in date order.
struct DayTakings {
    std::string day;
    double total_tmt = 0;
};
std::vector<DayTakings> takings_by_day(storage::Db& c, const std::string& start,
                                       const std::string& end);

// The indexes the dashboard reads: the takings of a period (the dates, statuses and totals
// of the sales alone) and the lots that still hold or owe stock.
void ensure_dashboard_indexes(storage::Db& c);

}  // namespace qm::reports
