#include "access/audit_log.h"

#include <algorithm>

#include "storage/catalog.h"
#include "util/text.h"

namespace qm::access {

using storage::Db;

namespace {

// ?1 and ?2 the days, ?3 the user, ?4 the action, ?5 the lower-cased text; only the filters
// in use are in the statement, so an unfiltered count reads the stamps' index alone. The
// stamps are "YYYY-MM-DD HH:MM:SS", so a day's rows lie from the day to the next one.
std::string audit_where(const AuditFilter& f) {
    std::string w = "WHERE a.at >= ?1 AND a.at < date(?2, '+1 day') ";
    if (f.user_id) w += "AND a.user_id = ?3 ";
    if (!util::trim(f.action).empty()) w += "AND a.action = ?4 ";
    if (!util::trim(f.q).empty())
        w +=
            "AND instr(lower(COALESCE(a.notes, '') || ' ' || COALESCE(a.table_name, '')), ?5) > 0 ";
    return w;
}

void bind_filter(storage::Stmt& st, const AuditFilter& f) {
    st.bind(1, f.start).bind(2, f.end);
    if (f.user_id) st.bind(3, *f.user_id);
    if (!util::trim(f.action).empty()) st.bind(4, util::trim(f.action));
    if (!util::trim(f.q).empty()) st.bind(5, util::to_lower_ascii(util::trim(f.q)));
}

}  // namespace

int64_t count_audit(Db& c, const AuditFilter& f, int64_t at_most) {
    // Stops at `at_most` rows, whichever they are: a bounded count of a long period reads
    // only that many entries of the stamps' index.
    auto st =
        c.prepare("SELECT COUNT(*) FROM (SELECT 1 FROM audit a " + audit_where(f) + "LIMIT ?6)");
    bind_filter(st, f);
    st.bind(6, at_most);
    return st.step() ? st.i64(0) : 0;
}

std::vector<AuditRow> list_audit(Db& c, const AuditFilter& f, int64_t limit, int64_t offset) {
    auto st = c.prepare(std::string("SELECT a.id, a.at, a.user_id, a.action, a.table_name, "
                                    "a.row_id, a.notes, u.username, u.full_name ") +
                        "FROM audit a LEFT JOIN app_user u ON u.id = a.user_id " + audit_where(f) +
                        "ORDER BY a.at DESC, a.id DESC LIMIT ?6 OFFSET ?7");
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
    // A few dozen actions among any number of rows: hop from one action to the next through
    // the (action, stamp) index and ask each whether it has a row in the period, rather
    // than reading every row of the period.
    auto st = c.prepare(
        "WITH RECURSIVE k(action) AS (SELECT MIN(action) FROM audit UNION ALL "
        "  SELECT (SELECT MIN(a.action) FROM audit a WHERE a.action > k.action) FROM k "
        "  WHERE k.action IS NOT NULL) "
        "SELECT action FROM k WHERE action IS NOT NULL AND EXISTS (SELECT 1 FROM audit a "
        "  WHERE a.action = k.action AND a.at >= ?1 AND a.at < date(?2, '+1 day')) "
        "ORDER BY action");
    st.bind_all(start, end);
    std::vector<std::string> out;
    while (st.step())
        out.push_back(st.text(0));
    return out;
}

}  // namespace qm::access

namespace qm::access {

void ensure_audit_list_index(Db& c) {
    if (storage::table_exists(c, "audit"))
        c.exec("CREATE INDEX IF NOT EXISTS ix_audit_action ON audit(action, at)");
}

}  // namespace qm::access
