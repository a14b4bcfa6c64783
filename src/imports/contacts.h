// The contacts import: customers and suppliers of a shop that starts using the system,
// each with what it owes or is owed, created through the party functions (which post an
// opening balance against suspense as the ledger rebuild books it). As with the opening
// stock, the check lists problem rows and keeps the others, and the confirmation checks
// every row of the posted plan again.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "imports/opening_stock.h"
#include "imports/workbook_read.h"
#include "storage/db.h"

namespace qm::imports {

extern const std::vector<ImportColumn> kContactColumns;

// The party type of a cell: empty "C"; "s", "п", "ü" or "u" first "S"; "b" "B"; else "C".
std::string party_type(const CellValue& v);

struct ContactsCheck {
    std::vector<std::string> fatal, notes;
    std::string plan_json;  // {"rows": [...]}; empty when fatal
    int new_n = 0, exist_n = 0;
};

ContactsCheck check_contacts(storage::Db& c, const Workbook& book, const Tr& t);

struct ContactsDone {
    int64_t created = 0, with_bal = 0;
};

// Creates the plan's new parties with their opening balances, rebuilds the ledger and
// checks it, with the audit row; inside the caller's write transaction.
ContactsDone confirm_contacts_in_tx(storage::Db& c, std::optional<int64_t> user_id,
                                    const std::string& plan_json, const Tr& t);

}  // namespace qm::imports
