/*
 * Reads the dashboard's figures and the daily takings straight from the tables with SQL. One
 * statement of scalar subqueries fetches the day's sales, open checks, counts and checklist facts
 * in a single row; accounts, stock value and recent sales follow as separate reads. The scope
 * decides which optional figures are filled, and the others keep their defaults. The takings query
 * generates its own calendar, so days without sales appear too.
 */
#include "reports/dashboard.h"

#include "reports/statements.h"
#include "storage/settings.h"

namespace qm::reports {

namespace {}  // namespace

void ensure_dashboard_indexes(storage::Db& c) {
    // With the date first, a period is one range of the index, and status and total are read from
    // it without visiting the sale rows. IF NOT EXISTS goes by the name alone: changing the
    // columns under the same name leaves an existing index as it was.
    c.exec("CREATE INDEX IF NOT EXISTS ix_sale_day_total ON sale(doc_date, status, total_tmt)");
    // The stock's value reads only the lots not at zero, warehouse by warehouse: a year of
    // trading leaves thousands of used-up lots behind, and the grouping needs no sort.
    c.exec(
        "CREATE INDEX IF NOT EXISTS ix_lot_held ON lot(warehouse_id, qty_remaining, "
        "unit_cost_tmt, unit_cost_usd, is_backorder) WHERE qty_remaining != 0");
}

DashboardFigures dashboard_figures(storage::Db& c, const std::string& today,
                                   const DashboardScope& scope) {
    DashboardFigures f;
    f.today = today;
    {
        // The day's sales and the open checks, the masters' counts and the checklist's facts
        // in one read.
        auto st = c.prepare(
            "SELECT (SELECT COUNT(*) FROM sale WHERE status = 'posted' AND doc_date >= ?1 AND "
            "doc_date < date(?1, '+1 day')), "
            "(SELECT COALESCE(SUM(total_tmt), 0) FROM sale WHERE status = 'posted' AND "
            "doc_date >= ?1 AND doc_date < date(?1, '+1 day')), "
            "(SELECT COALESCE(SUM(cogs_tmt), 0) FROM sale WHERE status = 'posted' AND "
            "doc_date >= ?1 AND doc_date < date(?1, '+1 day')), "
            "(SELECT COUNT(*) FROM menu_check WHERE status = 'open'), "
            "(SELECT COALESCE(SUM(l.qty * l.computed_unit_price_tmt), 0) FROM menu_check m JOIN "
            "check_line l ON l.check_id = m.id WHERE m.status = 'open' AND l.voided = 0), "
            "(SELECT COUNT(*) FROM item WHERE active = 1), "
            // Sums of cases rather than IN lists, which would open a temporary table apiece on
            // every run.
            "(SELECT COALESCE(SUM(CASE WHEN type = 'C' OR type = 'B' THEN 1 ELSE 0 END), 0) FROM "
            "party WHERE active = 1), "
            "(SELECT COALESCE(SUM(CASE WHEN type = 'S' OR type = 'B' THEN 1 ELSE 0 END), 0) FROM "
            "party WHERE active = 1), "
            "EXISTS (SELECT 1 FROM lot WHERE qty_remaining > 0), "
            "(SELECT COALESCE(SUM(CASE WHEN (type = 'C' OR type = 'B') AND code != 'WALK-IN' THEN "
            "1 ELSE 0 END), 0) > 0 FROM party WHERE active = 1), "
            "(SELECT COUNT(*) FROM app_user WHERE active = 1), "
            // Guest requests still waiting for staff: awaiting, neither expired nor cancelled.
            "(SELECT COUNT(*) FROM guest_order WHERE status = 'awaiting' AND resolution_code IS "
            "NULL), "
            "(SELECT COUNT(*) FROM guest_reservation WHERE status = 'awaiting' AND "
            "resolution_code IS NULL)");
        // Every date bound in the statement is the same ?1, so one bind serves them all. The
        // ranges run from the day up to, not including, the next, which keeps sales stamped with a
        // time.
        st.bind(1, today);
        // A SELECT of scalar subqueries without a FROM yields exactly one row, and COALESCE turns
        // the sum of a day without sales into 0. The reads below go by column position, so a new
        // subquery must be added at the end or the numbers shifted.
        st.step();
        f.sales_n = st.i64(0);
        f.sales_rev = st.f64(1);
        f.sales_cogs = st.f64(2);
        f.open_checks_n = st.i64(3);
        f.open_checks_total = st.f64(4);
        f.item_count = st.i64(5);
        f.cust_count = st.i64(6);
        f.sup_count = st.i64(7);
        // Without the sales section both counts stay 0.
        if (scope.sales) {
            f.pending_guest_orders = st.i64(11);
            f.pending_guest_reservations = st.i64(12);
        }
        // The customers step ignores the WALK-IN party, so it can be open while cust_count is 1.
        // The staff step needs a second active user, as one account gives 1 > 1, which is false.
        if (scope.admin && storage::setting_text(c, "onboarding_done") != "1")
            f.onboarding = {
                {"logo", storage::has_setting(c, "logo_etag"), "/settings/company"},
                {"items", f.item_count > 0, "/items"},
                {"stock", st.i64(8) != 0, "/inventory/opening"},
                {"customers", st.i64(9) != 0, "/customers"},
                {"suppliers", f.sup_count > 0, "/suppliers"},
                {"staff", st.i64(10) > 1, "/settings/users"},
            };
    }
    if (scope.money) {
        // The running balance each account keeps is the cash position's figure.
        auto st = c.prepare(
            "SELECT id, code, name, kind, COALESCE(currency, ''), COALESCE(balance_tmt, 0) FROM "
            "account WHERE active = 1 ORDER BY kind = 'cash' DESC, code");
        // Assigned to the optional after the loop even when there is no cash account: 0 means no
        // cash, an empty optional means the money section is not held.
        double on_hand = 0;
        while (st.step()) {
            f.cash.push_back(
                {st.i64(0), st.text(1), st.text(2), st.text(3), st.text(4), st.f64(5)});
            // Accounts of other kinds are listed but not added: a cash account of 500 beside a
            // bank account of 2000 gives 500.
            if (f.cash.back().kind == "cash") on_hand += f.cash.back().balance_tmt;
        }
        f.cash_on_hand = on_hand;
    }
    if (scope.warehouse) f.inv_value = inventory_valuation(c).asset_tmt;
    {
        // Newest goes by id, so a back-dated sale entered last comes first. The LEFT JOIN keeps
        // sales without a customer, and the line figures are subqueries so that several lines do
        // not repeat a sale.
        auto st = c.prepare(
            "SELECT s.id, s.doc_no, s.doc_date, s.total_tmt, s.paid_tmt, COALESCE(p.name, ''), "
            "(SELECT COALESCE(SUM(qty), 0) FROM sale_line WHERE sale_id = s.id), "
            "(SELECT COUNT(*) FROM sale_line WHERE sale_id = s.id) FROM sale s LEFT JOIN party "
            "p ON p.id = s.customer_id WHERE s.status = 'posted' ORDER BY s.id DESC LIMIT 8");
        while (st.step())
            f.recent_sales.push_back({st.i64(0), st.text(1), st.text(2).substr(0, 10), st.text(5),
                                      st.f64(3), st.f64(4), st.f64(6), st.i64(7)});
    }
    return f;
}

std::vector<DayTakings> takings_by_day(storage::Db& c, const std::string& start,
                                       const std::string& end) {
    std::vector<DayTakings> out;
    // The recursive part lists the days and the LEFT JOIN gives 0 to those without sales: three
    // days with one sale of 80 on the second give 0, 80, 0. The start day is emitted before the
    // end is checked, so an end before the start still yields one row, at 0. Cutting doc_date to
    // ten characters makes a sale with a time match its day.
    auto st = c.prepare(
        "WITH RECURSIVE d(day) AS (SELECT date(?1) UNION ALL SELECT date(day, '+1 day') FROM d "
        "WHERE day < date(?2)), t(day, v) AS (SELECT substr(doc_date, 1, 10), SUM(total_tmt) "
        "FROM sale WHERE doc_date >= ?1 AND doc_date < date(?2, '+1 day') AND status = "
        "'posted' GROUP BY 1) SELECT d.day, COALESCE(t.v, 0) FROM d LEFT JOIN t ON t.day = d.day "
        "ORDER BY d.day");
    st.bind_all(start, end);
    while (st.step())
        out.push_back({st.text(0), st.f64(1)});
    return out;
}

}  // namespace qm::reports
