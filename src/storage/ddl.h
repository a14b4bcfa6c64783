// The definitions of the tables, indexes, triggers and views that the migration owns, in
// one place, so that a table created on a new file and a table rebuilt on an old one get
// the same text. Every name here is a fixed identifier of the schema.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qm::storage::ddl {

// Whole scripts, each statement guarded by IF NOT EXISTS.
extern const char* const kAppSetting;
extern const char* const kEmployee;
extern const char* const kUom;
extern const char* const kStore;
extern const char* const kCustomerOrder;    // with its line table and their indexes
extern const char* const kStockCountLines;  // stock_count_line, stock_count_alloc, indexes
extern const char* const kJournal;          // journal_entry, journal_line, ix_journal_line
extern const char* const kCapitalSplit;
extern const char* const kStockSnapshot;    // without the later `store_name`
extern const char* const kStockOnHandView;  // CREATE VIEW v_stock_on_hand (no guard)

// `payment` in its current form under `table`; `later_columns` are the columns added since
// (see kPaymentLaterColumns) that the new table should carry too, in that list's order.
std::string payment_table(std::string_view table, const std::vector<std::string>& later_columns);
// The indexes of `payment`, guarded by IF NOT EXISTS.
extern const char* const kPaymentIndexes;
// Columns of the current form, and the columns added to it later with their declarations.
extern const std::vector<std::string> kPaymentColumns;
struct LaterColumn {
    const char* name;
    const char* decl;
};
extern const std::vector<LaterColumn> kPaymentLaterColumns;

// `stock_count` in its current form under `table` (no guard), and its date index.
std::string stock_count_table(std::string_view table);
extern const char* const kStockCountIndex;

// The return tables in their current form without the columns added to the header later
// (store_id, original_sale_id, external_ref), each script guarded by IF NOT EXISTS and
// followed by its indexes.
extern const char* const kSalesReturn;  // sales_return, sales_return_line
extern const char* const kSalesReturnIndexes;
extern const char* const kPurchaseReturn;  // purchase_return, _line, _lot_alloc
extern const char* const kPurchaseReturnIndexes;

// The negative-stock guard on `lot` (both triggers, no guard; drop them first).
extern const char* const kLotGuardTriggers;

// The item version stamp triggers (no guard; drop them first).
extern const char* const kItemMverTriggers;

// After an insert that leaves `store_id` empty, the row is attributed to the acting store
// of the connection, else to the first active branch (never the shared cost centre).
std::string store_trigger(std::string_view table);

}  // namespace qm::storage::ddl
