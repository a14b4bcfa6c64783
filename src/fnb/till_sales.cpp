/*
 * Builds one page of the open till day's sales as JSON. The open session is looked up first, and
 * without one the empty answer goes back before a sale is read. Otherwise a single statement walks
 * sale ids downward from the cursor, counting each sale's lines and its lines with a posted
 * return, and the loop copies rows until the page is full or the rows run out.
 */
#include "fnb/till_sales.h"

#include <nlohmann/json.hpp>

#include "storage/connection.h"
#include "trade/sales.h"

namespace qm::fnb {

using nlohmann::json;

json till_day_sales(storage::Db& c, const TillSalesQuery& q) {
    json out = {{"session_id", nullptr}, {"sales", json::array()}, {"next_before", nullptr}};
    const auto session = trade::open_cash_session_id(c);
    if (!session) return out;
    out["session_id"] = *session;
    // One row more than the page tells whether another page follows. The session index
    // bounds the walk to the day's sales, whatever the number search leaves of them.
    auto st = c.prepare(
        "SELECT s.id, s.doc_no, s.created_at, COALESCE(s.total_tmt, 0), s.status, "
        "(SELECT COUNT(*) FROM sale_line l WHERE l.sale_id = s.id), "
        "(SELECT COUNT(*) FROM sale_line l WHERE l.sale_id = s.id AND EXISTS (SELECT 1 FROM "
        "sales_return_line rl JOIN sales_return r ON r.id = rl.return_id WHERE "
        "rl.sale_line_id = l.id AND r.status = 'posted')) "
        "FROM sale s WHERE s.cash_session_id = ?1 AND s.id < ?2 "
        "AND (?3 = '' OR instr(upper(s.doc_no), upper(?3)) > 0) "
        "AND (?4 IS NULL OR s.store_id = ?4) ORDER BY s.id DESC LIMIT ?5");
    st.bind(1, *session);
    // Without a cursor the bound is the largest id, so the strict comparison starts at the newest
    // sale.
    st.bind(2, q.before.value_or(INT64_MAX));
    st.bind(3, q.number);
    // A NULL store switches the store condition off in the statement.
    st.bind(4, storage::current_store_id(c));
    st.bind(5, int64_t{q.limit} + 1);
    json& sales = out["sales"];
    while (st.step()) {
        // With a limit of 2, a third row is read but not listed: the cursor becomes the second
        // row's id, and the next page starts just below it.
        if (sales.size() == static_cast<size_t>(q.limit)) {
            out["next_before"] = sales.back()["id"];
            break;
        }
        const int64_t id = st.i64(0);
        sales.push_back({{"id", id},
                         {"doc_no", st.text(1)},
                         {"created_at", st.text(2)},
                         {"total_tmt", st.f64(3)},
                         {"status", st.text(4)},
                         {"n_lines", st.i64(5)},
                         {"refunded_lines", st.i64(6)},
                         {"receipt_url", "/receipt/" + std::to_string(id)}});
    }
    return out;
}

}  // namespace qm::fnb
