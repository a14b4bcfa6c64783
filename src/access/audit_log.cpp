#include "access/audit_log.h"

#include <algorithm>

#include "util/text.h"

namespace qm::access {

using storage::Db;

namespace {

// ?1 and ?2 the days, ?3 the user (null for any), ?4 the action, ?5 the lower-cased text.
// The stamps are "YYYY-MM-DD HH:MM:SS", so a day's rows lie from the day to the next one.
constexpr const char* kAuditFilter =
    "FROM audit a LEFT JOIN app_user u ON u.id = a.user_id "
    "WHERE a.at >= ?1 AND a.at < date(?2, '+1 day') AND (?3 IS NULL OR a.user_id = ?3) "
    "AND (?4 = '' OR a.action = ?4) "
    "AND (?5 = '' OR instr(lower(COALESCE(a.notes, '') || ' ' || COALESCE(a.table_name, '')), "
    "?5) > 0) ";

void bind_filter(storage::Stmt& st, const AuditFilter& f) {
    st.bind_all(f.start, f.end, f.user_id, util::trim(f.action),
                util::to_lower_ascii(util::trim(f.q)));
}

}  // namespace

int64_t count_audit(Db& c, const AuditFilter& f) {
    auto st = c.prepare(std::string("SELECT COUNT(*) ") + kAuditFilter);
    bind_filter(st, f);
    return st.step() ? st.i64(0) : 0;
}

std::vector<AuditRow> list_audit(Db& c, const AuditFilter& f, int64_t limit, int64_t offset) {
    auto st = c.prepare(std::string("SELECT a.id, a.at, a.user_id, a.action, a.table_name, "
                                    "a.row_id, a.notes, u.username, u.full_name ") +
                        kAuditFilter + "ORDER BY a.at DESC, a.id DESC LIMIT ?6 OFFSET ?7");
    bind_filter(st, f);
    st.bind(6, limit).bind(7, std::max<int64_t>(offset, 0));
    std::vector<AuditRow> out;
    while (st.step()) {
        AuditRow r;
        r.id = st.i64(0);
        r.at = st.text(1);
        r.user_id = st.opt_i64(2);
        r.action = st.text(3);
        r.table_name = st.opt_text(4).value_or("");
        r.row_id = st.opt_i64(5);
        r.notes = st.opt_text(6).value_or("");
        r.username = st.opt_text(7).value_or("");
        r.full_name = st.opt_text(8).value_or("");
        out.push_back(std::move(r));
    }
    return out;
}

std::vector<std::string> audit_actions(Db& c, const std::string& start, const std::string& end) {
    auto st = c.prepare(
        "SELECT DISTINCT action FROM audit WHERE at >= ?1 AND at < date(?2, '+1 day') "
        "ORDER BY action");
    st.bind_all(start, end);
    std::vector<std::string> out;
    while (st.step())
        out.push_back(st.text(0));
    return out;
}

}  // namespace qm::access
