// The activity log: the company's `audit` rows read back for administrators, one page at a
// time, filtered by period, user, action and a text in the notes or table name.
//
// Thread-safety: plain functions over the connection they are given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "storage/db.h"

namespace qm::access {

struct AuditFilter {
    std::string start, end;          // "YYYY-MM-DD", both days included (the rows' UTC stamps)
    std::optional<int64_t> user_id;  // none: every user, and rows without one
    std::string action;              // exact; blank for any
    std::string q;                   // part of the notes or table name, ASCII letters in any case
};

struct AuditRow {
    int64_t id = 0;
    std::string at, action, table_name, notes, username, full_name;
    std::optional<int64_t> user_id, row_id;
};

// The rows passing `f`, newest first: one page of at most `limit` after skipping `offset`,
// read backwards through the index on the stamp, so a page costs the same however long
// the log is.
std::vector<AuditRow> list_audit(storage::Db& c, const AuditFilter& f, int64_t limit,
                                 int64_t offset);
// How many rows pass the filter, counting no further than `at_most`.
int64_t count_audit(storage::Db& c, const AuditFilter& f, int64_t at_most = INT64_MAX);
// The distinct actions of the period, whatever the other filters, sorted.
std::vector<std::string> audit_actions(storage::Db& c, const std::string& start,
                                       const std::string& end);

// The access schema step of the log: the (action, stamp) index audit_actions() hops along.
void ensure_audit_list_index(storage::Db& c);

}  // namespace qm::access
