// The opening stock import: the goods on the shelves of a shop that starts using the
// system, each row a lot valued at quantity × cost, booked to inventory against opening
// equity by the ledger rebuild. A check of the upload gives the plan the preview shows
// (rows with problems listed and left out, the others kept); the confirmation trusts none
// of the posted plan that it can check again: every item, warehouse, quantity, cost, unit
// and the as-of date are looked at once more inside the import's transaction.
#pragma once

#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "imports/workbook_read.h"
#include "storage/db.h"

namespace qm::imports {

// A translated message: the key of the imports' tables and its {placeholders}.
using Tr =
    std::function<std::string(const std::string&, const std::map<std::string, std::string>&)>;

// At most this many data rows a file (rows 2 to 5001).
inline constexpr size_t kMaxImportRows = 5000;

// The template's column keys and their headers in the three languages, in sheet order.
struct ImportColumn {
    const char* key;
    const char* en;
    const char* ru;
    const char* tk;
    bool required;
};
extern const std::vector<ImportColumn> kOpeningColumns;

// The header cell's column key, or "" when it names none (any of the three languages;
// "★" and "*" removed, blanks trimmed, letter case ignored).
std::string column_key(const std::vector<ImportColumn>& columns, const CellValue& header);

// The sheet an import reads: the first whose name is one of `names`, else the first sheet.
const SheetGrid& import_sheet(const Workbook& book, const std::vector<std::string>& names);

struct OpeningCheck {
    // Problems that leave nothing to import (the plan is then null).
    std::vector<std::string> fatal;
    // Row problems and warnings shown beside the plan.
    std::vector<std::string> notes;
    std::string plan_json;  // {"cutover", "rows": [...]}; empty when fatal
    double total = 0;
    int new_n = 0, exist_n = 0;
};

// The check of an upload for the as-of date `cutover` (already a checked open date).
OpeningCheck check_opening_stock(storage::Db& c, const Workbook& book, const std::string& cutover,
                                 const Tr& t);

// The as-of date typed on the page: a real day outside the closed period, else the message.
std::optional<std::string> cutover_problem(storage::Db& c, const std::string& cutover, const Tr& t);

struct OpeningDone {
    int64_t created_items = 0, lots = 0;
    double total = 0;
    std::string cutover;
};

// Creates the plan's items and lots, rebuilds the ledger and checks it reconciles, with
// the audit row; inside the caller's write transaction. Throws HttpError (400) with a
// translated message for a plan that no longer holds; the rebuild's own refusal passes on.
OpeningDone confirm_opening_stock_in_tx(storage::Db& c, std::optional<int64_t> user_id,
                                        const std::string& plan_json, const Tr& t);

}  // namespace qm::imports
