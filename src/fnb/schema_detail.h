// Pieces shared by the F&B schema's source files; not for use outside src/fnb/schema*.
//
// The tables are described as data, so that a table created on a new file and a column
// added to an older table get the same declaration. Every name here is a fixed identifier.
#pragma once

#include <string>
#include <vector>

#include "storage/db.h"

namespace qm::fnb::detail {

struct Column {
    const char* name;
    const char* decl;
};

struct Table {
    const char* name;
    std::vector<Column> columns;
    const char* constraints;  // table constraints after the columns, or nullptr
};

struct Index {
    const char* name;
    const char* table;
    std::vector<const char*> columns;
    bool unique;
    const char* where;  // partial index predicate, or nullptr
};

// A column that older tables lack, added when missing.
struct AddedColumn {
    const char* table;
    const char* column;
    const char* decl;
};

// The F&B tables in creation order, each without the columns that were added to it later
// (those come from kLaterFnbColumns, so that a new file has them last, like an old one).
const std::vector<Table>& fnb_tables();
// The indexes made with the tables.
const std::vector<Index>& table_indexes();
// The indexes that need a column older tables lack; made once the column is there.
extern const Index kGuestOrderCustomerIndex;
extern const Index kGuestReservationCustomerIndex;
extern const Index kOpenCheckPerTableIndex;
extern const Index kPlaceholderLotIndex;
extern const Index kReturnLineSaleLineIndex;
// The till's recent sales are the open day's: read by session, newest first.
extern const Index kSaleSessionIndex;
// The indexes the menu pages cannot do without.
const std::vector<const char*>& menu_studio_indexes();

// Added columns, each list in the order it is applied.
const std::vector<AddedColumn>& first_core_columns();      // item, sale, modifier
const std::vector<AddedColumn>& guest_columns();           // guest_order, guest_reservation
const std::vector<AddedColumn>& stock_and_till_columns();  // sale, purchase, returns
extern const AddedColumn kCheckTableColumn;                // menu_check.table_id

std::string create_table_sql(const Table& t);
std::string create_index_sql(const Index& i);

// guest_reservation under `table` (for its rebuild), its columns and its status index.
std::string guest_reservation_sql(const std::string& table);
std::vector<std::string> guest_reservation_columns();
const Index& guest_reservation_status_index();

// The widened sale_payment under `table`, and its index.
std::string sale_payment_sql(const std::string& table);
extern const char* const kSalePaymentIndex;
extern const std::vector<const char*> kSalePaymentColumns;

// ---- Backfills (schema_backfill.cpp) --------------------------------------------------

// Lists every active, priced item that has no listing yet, visible to till and guests.
void publish_legacy_items_in_tx(storage::Db& c);

}  // namespace qm::fnb::detail
