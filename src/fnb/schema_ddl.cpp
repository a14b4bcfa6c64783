// The definitions of the F&B tables and of the columns the F&B features add to older
// tables, as data: the same declaration serves a new table and an added column.
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "fnb/schema_detail.h"
#include "util/text.h"

namespace qm::fnb::detail {

namespace {

// A parenthesised expression is not a constant default, and SQLite refuses to add a column with
// one to a table that already holds rows. So this fragment suits columns made with their table.
// None of the lists of added columns below uses it, and a timestamp added later has to be
// nullable, as resolved_at is.
constexpr const char* kNow = "NOT NULL DEFAULT (datetime('now'))";

// The guest tables' columns: needed both for the table and for older tables that lack them.
const Table& guest_order_table() {
    // Built on the first call and shared from then on. The UNIQUE check_id allows one guest order
    // per check, and deleting the check deletes the order with it. Columns that are also added to
    // older tables are either nullable or, like order_channel, carry a default, because rows
    // written before the column existed must still satisfy the declaration.
    static const Table t{
        "guest_order",
        {{"id", "INTEGER PRIMARY KEY"},
         {"check_id", "INTEGER NOT NULL UNIQUE REFERENCES menu_check(id) ON DELETE CASCADE"},
         {"public_token_hash", "TEXT NOT NULL UNIQUE"},
         {"fulfillment_type", "TEXT NOT NULL CHECK (fulfillment_type IN ('pickup','delivery'))"},
         {"service_mode",
          "TEXT CHECK (service_mode IS NULL OR service_mode IN ('pickup','delivery','dine_in'))"},
         {"order_channel",
          "TEXT NOT NULL DEFAULT 'guest' CHECK (order_channel IN ('guest','qr_menu'))"},
         {"requested_table_id", "INTEGER REFERENCES fnb_table(id)"},
         {"status",
          "TEXT NOT NULL DEFAULT 'awaiting' CHECK (status IN ('awaiting','accepted','rejected'))"},
         {"customer_name", "TEXT NOT NULL"},
         {"phone", "TEXT NOT NULL"},
         {"delivery_address", "TEXT"},
         {"delivery_latitude",
          "REAL CHECK (delivery_latitude IS NULL OR delivery_latitude BETWEEN -90 AND 90)"},
         {"delivery_longitude",
          "REAL CHECK (delivery_longitude IS NULL OR delivery_longitude BETWEEN -180 AND 180)"},
         {"fulfillment_stage",
          "TEXT CHECK (fulfillment_stage IS NULL OR "
          "fulfillment_stage IN ('preparing','ready','dispatched'))"},
         {"stage_updated_at", "TEXT"},
         {"stage_updated_by", "INTEGER REFERENCES app_user(id)"},
         {"submitted_at", kNow},
         {"accepted_at", "TEXT"},
         {"accepted_by", "INTEGER REFERENCES app_user(id)"},
         {"rejected_at", "TEXT"},
         {"rejected_by", "INTEGER REFERENCES app_user(id)"},
         {"resolution_code", "TEXT CHECK (resolution_code IS NULL OR resolution_code = 'expired')"},
         {"resolved_at", "TEXT"},
         {"guest_customer_id", "TEXT"}},
        nullptr};
    // Callers get a reference to the shared definition, so one that needs a variation must copy it
    // first, as guest_reservation_sql() does.
    return t;
}

const Table& guest_reservation_table() {
    // check_id is UNIQUE but nullable: SQLite treats NULLs as distinct, so many reservations may
    // wait without a check while two can never share one. The resolution_code list here includes
    // 'expired'. SQLite cannot alter a CHECK in place, so a table made with a shorter list has to
    // be rebuilt through guest_reservation_sql() to accept it.
    static const Table t{
        "guest_reservation",
        {{"id", "INTEGER PRIMARY KEY"},
         {"public_token_hash", "TEXT NOT NULL UNIQUE"},
         {"status",
          "TEXT NOT NULL DEFAULT 'awaiting' "
          "CHECK (status IN ('awaiting','confirmed','rejected','seated'))"},
         {"customer_name", "TEXT NOT NULL"},
         {"phone", "TEXT NOT NULL"},
         {"party_size", "INTEGER NOT NULL CHECK (party_size BETWEEN 1 AND 20)"},
         {"requested_for", "TEXT NOT NULL"},
         {"duration_minutes",
          "INTEGER NOT NULL DEFAULT 120 CHECK (duration_minutes BETWEEN 30 AND 360)"},
         {"table_id", "INTEGER REFERENCES fnb_table(id)"},
         {"check_id", "INTEGER UNIQUE REFERENCES menu_check(id)"},
         {"submitted_at", kNow},
         {"confirmed_at", "TEXT"},
         {"confirmed_by", "INTEGER REFERENCES app_user(id)"},
         {"rejected_at", "TEXT"},
         {"rejected_by", "INTEGER REFERENCES app_user(id)"},
         {"resolution_code",
          "TEXT CHECK (resolution_code IS NULL OR "
          "resolution_code IN ('cancelled','no_show','expired'))"},
         {"resolved_at", "TEXT"},
         {"resolved_by", "INTEGER REFERENCES app_user(id)"},
         {"guest_customer_id", "TEXT"}},
        nullptr};
    return t;
}

// Compares the text of the names, not the pointers, since equal literals in different places need
// not share an address. A misspelt column in guest_columns() would come back as nullptr and end up
// in AddedColumn::decl, so the names there must match the table definitions letter for letter.
const char* decl_of(const Table& t, const char* column) {
    for (const auto& c : t.columns) {
        if (std::string_view(c.name) == column) return c.decl;
    }
    return nullptr;  // unreachable: the lists below name columns of these tables
}

// Takes the declaration from the table definition instead of repeating it, so a changed CHECK or
// default reaches new tables and added columns together. The result keeps the order of `columns`,
// not that of the table.
std::vector<AddedColumn> added_from(const Table& t, std::initializer_list<const char*> columns) {
    std::vector<AddedColumn> out;
    for (const char* col : columns)
        out.push_back({t.name, col, decl_of(t, col)});
    return out;
}

}  // namespace

// Editing a table here affects only databases that do not have it yet, because create_table_sql()
// writes IF NOT EXISTS. A new column therefore also needs an AddedColumn entry for existing files.
// The guest tables differ from the rest: they list their later columns in place, and
// guest_columns() picks them out again.
const std::vector<Table>& fnb_tables() {
    // References may point forwards, as check_line_modifier does to modifier, because SQLite does
    // not look for the parent table when it creates the child. NOCASE on menu_category.name folds
    // ASCII letters only: 'Tea' and 'TEA' collide, while 'Кофе' and 'кофе' do not, so code that
    // adds categories has to compare menu_category_key() values. The RESTRICT on
    // menu_listing.category_id keeps a category from being deleted while a listing uses it.
    static const std::vector<Table> tables = {
        {"item_image",
         {{"item_id", "INTEGER PRIMARY KEY REFERENCES item(id) ON DELETE CASCADE"},
          {"webp", "BLOB NOT NULL"},
          {"width", "INTEGER NOT NULL CHECK (width > 0)"},
          {"height", "INTEGER NOT NULL CHECK (height > 0)"},
          {"etag", "TEXT NOT NULL"},
          {"updated_at", kNow}},
         nullptr},
        {"menu_category",
         {{"id", "INTEGER PRIMARY KEY"},
          {"name", "TEXT NOT NULL COLLATE NOCASE UNIQUE CHECK (length(trim(name)) > 0)"},
          {"sort_order", "INTEGER NOT NULL DEFAULT 0 CHECK (sort_order >= 0)"},
          {"active", "INTEGER NOT NULL DEFAULT 1 CHECK (active IN (0, 1))"},
          {"created_at", kNow}},
         nullptr},
        {"menu_listing",
         {{"item_id", "INTEGER PRIMARY KEY REFERENCES item(id) ON DELETE CASCADE"},
          {"category_id", "INTEGER NOT NULL REFERENCES menu_category(id) ON DELETE RESTRICT"},
          {"description", "TEXT NOT NULL DEFAULT ''"},
          {"sort_order", "INTEGER NOT NULL DEFAULT 0 CHECK (sort_order >= 0)"},
          {"visible_till", "INTEGER NOT NULL DEFAULT 0 CHECK (visible_till IN (0, 1))"},
          {"visible_guest", "INTEGER NOT NULL DEFAULT 0 CHECK (visible_guest IN (0, 1))"},
          {"updated_at", kNow}},
         nullptr},
        {"menu_category_translation",
         {{"category_id", "INTEGER NOT NULL REFERENCES menu_category(id) ON DELETE CASCADE"},
          {"lang", "TEXT NOT NULL CHECK (length(lang) BETWEEN 2 AND 12 AND lang = lower(lang))"},
          {"name", "TEXT NOT NULL CHECK (length(trim(name)) BETWEEN 1 AND 80)"}},
         "PRIMARY KEY (category_id, lang)"},
        {"menu_item_translation",
         {{"item_id", "INTEGER NOT NULL REFERENCES item(id) ON DELETE CASCADE"},
          {"lang", "TEXT NOT NULL CHECK (length(lang) BETWEEN 2 AND 12 AND lang = lower(lang))"},
          {"name", "TEXT NOT NULL CHECK (length(trim(name)) BETWEEN 1 AND 160)"},
          {"description", "TEXT NOT NULL DEFAULT '' CHECK (length(description) <= 1000)"}},
         "PRIMARY KEY (item_id, lang)"},
        {"menu_check",
         {{"id", "INTEGER PRIMARY KEY"},
          {"label", "TEXT"},
          {"order_type",
           "TEXT NOT NULL DEFAULT 'takeaway' CHECK (order_type IN ('dine_in','takeaway'))"},
          {"table_label", "TEXT"},
          {"status", "TEXT NOT NULL DEFAULT 'open' CHECK (status IN ('open','closed','voided'))"},
          {"opened_by", "INTEGER REFERENCES app_user(id)"},
          {"opened_at", kNow},
          {"closed_sale_id", "INTEGER REFERENCES sale(id)"},
          {"notes", "TEXT"}},
         nullptr},
        {"check_line",
         {{"id", "INTEGER PRIMARY KEY"},
          {"check_id", "INTEGER NOT NULL REFERENCES menu_check(id) ON DELETE CASCADE"},
          {"item_id", "INTEGER NOT NULL REFERENCES item(id)"},
          {"qty", "REAL NOT NULL CHECK (qty > 0)"},
          {"base_unit_price_tmt", "REAL NOT NULL DEFAULT 0"},
          {"computed_unit_price_tmt", "REAL NOT NULL DEFAULT 0"},
          {"notes", "TEXT"},
          {"prep_status",
           "TEXT NOT NULL DEFAULT 'queued' CHECK (prep_status IN ('queued','making','done'))"},
          {"fired_at", "TEXT"},
          {"voided", "INTEGER NOT NULL DEFAULT 0"},
          {"void_reason", "TEXT"}},
         nullptr},
        {"check_line_modifier",
         {{"id", "INTEGER PRIMARY KEY"},
          {"check_line_id", "INTEGER NOT NULL REFERENCES check_line(id) ON DELETE CASCADE"},
          {"modifier_id", "INTEGER REFERENCES modifier(id)"},
          {"label_snapshot", "TEXT NOT NULL"},
          {"price_delta_tmt", "REAL NOT NULL DEFAULT 0"},
          {"pricing_mode_snapshot", "TEXT NOT NULL DEFAULT 'delta'"}},
         nullptr},
        {"modifier_group",
         {{"id", "INTEGER PRIMARY KEY"},
          {"name", "TEXT NOT NULL"},
          {"min_select", "INTEGER NOT NULL DEFAULT 0"},
          {"max_select", "INTEGER NOT NULL DEFAULT 1"},
          {"required", "INTEGER NOT NULL DEFAULT 0"},
          {"sort_order", "INTEGER NOT NULL DEFAULT 0"},
          {"active", "INTEGER NOT NULL DEFAULT 1"}},
         nullptr},
        {"modifier",
         {{"id", "INTEGER PRIMARY KEY"},
          {"group_id", "INTEGER NOT NULL REFERENCES modifier_group(id) ON DELETE CASCADE"},
          {"label", "TEXT NOT NULL"},
          {"pricing_mode",
           "TEXT NOT NULL DEFAULT 'delta' CHECK (pricing_mode IN ('delta','absolute'))"},
          {"price_tmt", "REAL NOT NULL DEFAULT 0"},
          {"inventory_item_id", "INTEGER REFERENCES item(id)"},
          {"inventory_qty", "REAL"},
          {"active", "INTEGER NOT NULL DEFAULT 1"},
          {"sort_order", "INTEGER NOT NULL DEFAULT 0"}},
         nullptr},
        {"item_modifier_group",
         {{"item_id", "INTEGER NOT NULL REFERENCES item(id) ON DELETE CASCADE"},
          {"group_id", "INTEGER NOT NULL REFERENCES modifier_group(id) ON DELETE CASCADE"},
          {"sort_order", "INTEGER NOT NULL DEFAULT 0"}},
         "PRIMARY KEY (item_id, group_id)"},
        {"sale_line_modifier",
         {{"id", "INTEGER PRIMARY KEY"},
          {"sale_line_id", "INTEGER NOT NULL REFERENCES sale_line(id) ON DELETE CASCADE"},
          {"label_snapshot", "TEXT NOT NULL"},
          {"price_delta_tmt", "REAL NOT NULL DEFAULT 0"}},
         nullptr},
        {"recipe_line",
         {{"id", "INTEGER PRIMARY KEY"},
          {"item_id", "INTEGER NOT NULL REFERENCES item(id) ON DELETE CASCADE"},
          {"ingredient_item_id", "INTEGER NOT NULL REFERENCES item(id)"},
          {"qty", "REAL NOT NULL CHECK (qty > 0)"},
          {"qty_entered", "REAL"},
          {"uom_entered", "TEXT"},
          {"sort_order", "INTEGER NOT NULL DEFAULT 0"}},
         "CHECK (ingredient_item_id <> item_id)"},
        {"cash_session",
         {{"id", "INTEGER PRIMARY KEY"},
          {"cashier_id", "INTEGER NOT NULL REFERENCES app_user(id)"},
          {"opened_at", kNow},
          {"opening_float_tmt", "REAL NOT NULL DEFAULT 0"},
          {"closed_at", "TEXT"},
          {"counted_cash_tmt", "REAL"},
          {"expected_cash_tmt", "REAL"},
          {"over_short_tmt", "REAL"},
          {"status", "TEXT NOT NULL DEFAULT 'open' CHECK (status IN ('open','closed'))"},
          {"notes", "TEXT"}},
         nullptr},
        {"void_comp_log",
         {{"id", "INTEGER PRIMARY KEY"},
          {"action",
           "TEXT NOT NULL CHECK (action IN ('void','comp','refund','discount_override'))"},
          {"target_table", "TEXT NOT NULL"},
          {"target_id", "INTEGER NOT NULL"},
          {"reason_code", "TEXT"},
          {"authorized_by", "INTEGER REFERENCES app_user(id)"},
          {"at", kNow},
          {"amount_tmt", "REAL NOT NULL DEFAULT 0"}},
         nullptr},
        {"fnb_area",
         {{"id", "INTEGER PRIMARY KEY"},
          {"name", "TEXT NOT NULL"},
          {"sort_order", "INTEGER NOT NULL DEFAULT 0"},
          {"active", "INTEGER NOT NULL DEFAULT 1"}},
         nullptr},
        {"fnb_table",
         {{"id", "INTEGER PRIMARY KEY"},
          {"area_id", "INTEGER NOT NULL REFERENCES fnb_area(id)"},
          {"label", "TEXT NOT NULL"},
          {"x", "REAL NOT NULL DEFAULT 50"},
          {"y", "REAL NOT NULL DEFAULT 50"},
          {"shape", "TEXT NOT NULL DEFAULT 'square' CHECK (shape IN ('square','round'))"},
          {"seats", "INTEGER NOT NULL DEFAULT 4 CHECK (seats > 0)"},
          {"active", "INTEGER NOT NULL DEFAULT 1"},
          {"sort_order", "INTEGER NOT NULL DEFAULT 0"}},
         nullptr},
        guest_order_table(),
        guest_reservation_table(),
    };
    return tables;
}

// These may name only columns that fnb_tables() declares and that older tables have too. An index
// on a column added later belongs with the separate constants below, since CREATE INDEX fails on
// an unknown column.
const std::vector<Index>& table_indexes() {
    // The column order follows the reads: the columns compared for equality come first, then the
    // sort order, then the id that breaks ties. With ix_menu_listing_till, for example, the rows
    // with visible_till = 1 lie together by category and already in menu order. ux_recipe_line is
    // also a rule: an ingredient appears at most once in a recipe, so a larger amount means a
    // larger qty, not a second line.
    static const std::vector<Index> indexes = {
        {"ix_menu_category_active_order",
         "menu_category",
         {"active", "sort_order", "id"},
         false,
         nullptr},
        {"ix_menu_listing_category_order",
         "menu_listing",
         {"category_id", "sort_order", "item_id"},
         false,
         nullptr},
        {"ix_menu_listing_till",
         "menu_listing",
         {"visible_till", "category_id", "sort_order", "item_id"},
         false,
         nullptr},
        {"ix_menu_listing_guest",
         "menu_listing",
         {"visible_guest", "category_id", "sort_order", "item_id"},
         false,
         nullptr},
        {"ix_menu_check_status", "menu_check", {"status", "opened_at"}, false, nullptr},
        {"ix_check_line_check", "check_line", {"check_id"}, false, nullptr},
        {"ix_check_line_modifier", "check_line_modifier", {"check_line_id"}, false, nullptr},
        {"ix_modifier_group", "modifier", {"group_id", "active"}, false, nullptr},
        {"ix_sale_line_modifier", "sale_line_modifier", {"sale_line_id"}, false, nullptr},
        {"ix_recipe_line_item", "recipe_line", {"item_id"}, false, nullptr},
        {"ux_recipe_line", "recipe_line", {"item_id", "ingredient_item_id"}, true, nullptr},
        {"ix_cash_session_status", "cash_session", {"status", "opened_at"}, false, nullptr},
        {"ix_void_comp_log_action_at", "void_comp_log", {"action", "at"}, false, nullptr},
        {"ix_fnb_table_area", "fnb_table", {"area_id", "active"}, false, nullptr},
        {"ix_guest_order_status_submitted",
         "guest_order",
         {"status", "submitted_at"},
         false,
         nullptr},
        {"ix_guest_reservation_status_time",
         "guest_reservation",
         {"status", "requested_for"},
         false,
         nullptr},
    };
    return indexes;
}

// The customer comes first and the time second, so one customer's orders can be read in time order
// without a sort. The Index constants hold a vector and are set up when the program starts, unlike
// the function-local lists, which are built on first use. Another source file's static initialiser
// must not rely on them.
const Index kGuestOrderCustomerIndex{"ix_guest_order_customer_submitted",
                                     "guest_order",
                                     {"guest_customer_id", "submitted_at"},
                                     false,
                                     nullptr};
// Sorted by requested_for, the time of the visit, and not by submitted_at as for orders. It needs
// guest_customer_id, so guest_columns() has to be applied first.
const Index kGuestReservationCustomerIndex{"ix_guest_reservation_customer_time",
                                           "guest_reservation",
                                           {"guest_customer_id", "requested_for"},
                                           false,
                                           nullptr};
// At most one open check per floor table.
const Index kOpenCheckPerTableIndex{"ux_menu_check_open_table",
                                    "menu_check",
                                    {"table_id"},
                                    true,
                                    "table_id IS NOT NULL AND status = 'open'"};
// An item's one backorder placeholder, found without walking every lot it ever had: the
// ingredient draw looks it up whenever a recipe sale runs short.
const Index kPlaceholderLotIndex{
    "ix_lot_placeholder", "lot", {"item_id", "warehouse_id"}, false, "is_backorder = 1"};
// Leads from a sale line to the return lines that point at it. sale_line_id comes from
// stock_and_till_columns(), so that list must be applied before this index is made.
const Index kReturnLineSaleLineIndex{
    "ix_sretl_sale_line", "sales_return_line", {"sale_line_id"}, false, nullptr};
// With id second, the sales of one session lie in id order and can be read backwards from the
// newest. cash_session_id is added to sale by first_core_columns(), which therefore has to run
// first.
const Index kSaleSessionIndex{
    "ix_sale_cash_session", "sale", {"cash_session_id", "id"}, false, nullptr};

// Names only, and each must match an entry of table_indexes() exactly. Nothing here checks that,
// so renaming one of these indexes means changing both lists.
const std::vector<const char*>& menu_studio_indexes() {
    static const std::vector<const char*> names = {"ix_menu_category_active_order",
                                                   "ix_menu_listing_category_order",
                                                   "ix_menu_listing_till", "ix_menu_listing_guest"};
    return names;
}

// SQLite sets the limits for these declarations: a NOT NULL column can be added only with a
// non-null default, and with foreign keys enforced a REFERENCES column must default to NULL.
// Existing rows take the default, so an old sale reads tip_tmt 0 and order_type NULL.
const std::vector<AddedColumn>& first_core_columns() {
    static const std::vector<AddedColumn> cols = {
        {"item", "menu_image_key", "TEXT"},
        {"sale", "tip_tmt", "REAL NOT NULL DEFAULT 0"},
        {"sale", "cash_session_id", "INTEGER"},
        {"sale", "order_type", "TEXT"},
        {"modifier", "replaces_item_id", "INTEGER REFERENCES item(id)"},
    };
    return cols;
}

// The added columns end up last, so an upgraded table orders its columns differently from a new
// one: service_mode stands in the middle of a new guest_order but after rejected_by in an upgraded
// one. SQL on these tables must name its columns and not count on their position.
const std::vector<AddedColumn>& guest_columns() {
    static const std::vector<AddedColumn> cols = [] {
        // order_channel is the one NOT NULL column in this list, and its default 'guest' is what
        // lets it be added to a table with rows. The others leave NULL in the old rows.
        auto out =
            added_from(guest_order_table(),
                       {"resolution_code", "resolved_at", "delivery_latitude", "delivery_longitude",
                        "fulfillment_stage", "stage_updated_at", "stage_updated_by", "service_mode",
                        "order_channel", "requested_table_id", "guest_customer_id"});
        // This helps only a table that has no resolution_code at all. Where the column exists with
        // a narrower CHECK, adding columns changes nothing and the table has to be rebuilt.
        auto res = added_from(guest_reservation_table(), {"resolution_code", "resolved_at",
                                                          "resolved_by", "guest_customer_id"});
        out.insert(out.end(), res.begin(), res.end());
        return out;
    }();
    return cols;
}

// `sales_return.cash_session_id` carries no reference: cash_session may be missing when the
// return table is made.
const std::vector<AddedColumn>& stock_and_till_columns() {
    // original_sale_id has no reference either, so the database does not stop it from naming a
    // sale that is gone. sale_line_id does have one and starts as NULL, which leaves older return
    // lines without a link to what was sold.
    static const std::vector<AddedColumn> cols = {
        {"sale", "shortfall_cogs_tmt", "REAL NOT NULL DEFAULT 0"},
        {"sale", "shortfall_cogs_usd", "REAL NOT NULL DEFAULT 0"},
        {"purchase", "absorb_liab_tmt", "REAL NOT NULL DEFAULT 0"},
        {"purchase", "absorb_cost_tmt", "REAL NOT NULL DEFAULT 0"},
        {"sale", "cash_received_tmt", "REAL NOT NULL DEFAULT 0"},
        {"sales_return", "cash_session_id", "INTEGER"},
        {"sales_return", "original_sale_id", "INTEGER"},
        {"sales_return_line", "sale_line_id", "INTEGER REFERENCES sale_line(id)"},
    };
    return cols;
}

// Kept apart from the lists because kOpenCheckPerTableIndex is built on it: the column has to be
// there before the index. Existing checks get NULL and so fall outside that index, whatever their
// status.
const AddedColumn kCheckTableColumn{"menu_check", "table_id", "INTEGER REFERENCES fnb_table(id)"};

// Each column becomes one indented line "name decl", joined by commas, and the text ends without a
// semicolon. For modifier_group, the first part is "    id INTEGER PRIMARY KEY". With IF NOT
// EXISTS, a table that is already there is left exactly as it is, even if its columns differ.
std::string create_table_sql(const Table& t) {
    std::vector<std::string> parts;
    for (const auto& c : t.columns)
        parts.push_back(std::string("    ") + c.name + " " + c.decl);
    // SQLite's grammar wants table constraints after the last column, so this part must be
    // appended last. It counts as one more part of the join, which puts the comma in front of it.
    if (t.constraints) parts.push_back(std::string("    ") + t.constraints);
    return std::string("CREATE TABLE IF NOT EXISTS ") + t.name + " (\n" + util::join(parts, ",\n") +
           "\n)";
}

// For kOpenCheckPerTableIndex this gives "CREATE UNIQUE INDEX IF NOT EXISTS
// ux_menu_check_open_table ON menu_check(table_id) WHERE table_id IS NOT NULL AND status =
// 'open'". IF NOT EXISTS looks at the name alone, so changing the columns of an index under its
// old name has no effect on files that already have it.
std::string create_index_sql(const Index& i) {
    std::vector<std::string> cols(i.columns.begin(), i.columns.end());
    std::string sql = std::string("CREATE ") + (i.unique ? "UNIQUE " : "") +
                      "INDEX IF NOT EXISTS " + i.name + " ON " + i.table + "(" +
                      util::join(cols, ", ") + ")";
    // With a predicate, rows that do not match it are left out of the index. For a unique index
    // that also exempts them from the uniqueness rule.
    if (i.where) sql += std::string(" WHERE ") + i.where;
    return sql;
}

std::string guest_reservation_sql(const std::string& table) {
    // A copy, because the shared definition must keep its own name for all other callers.
    Table t = guest_reservation_table();
    // Borrows the characters of `table`. That is sound because the SQL is put together before this
    // function returns and `t` does not outlive it.
    t.name = table.c_str();
    // The text keeps its IF NOT EXISTS, so if a table of that name is already there, the statement
    // does nothing instead of failing.
    return create_table_sql(t);
}

// The names in declared order, which an upgraded table need not share. A copy from the old table
// to the new one must therefore list the names on both sides.
std::vector<std::string> guest_reservation_columns() {
    std::vector<std::string> out;
    for (const auto& c : guest_reservation_table().columns)
        out.emplace_back(c.name);
    return out;
}

// Dropping a table drops its indexes too, so a rebuild has to make this one again. The first entry
// for the table wins: a second guest_reservation index in table_indexes() must come after the
// status index or it would be returned instead.
const Index& guest_reservation_status_index() {
    for (const auto& i : table_indexes())
        if (std::string_view(i.table) == "guest_reservation") return i;
    // Reached only if the entry is removed from table_indexes(), which is a programming error and
    // not a state of the database.
    throw std::logic_error("guest_reservation has a status index");
}

// Unlike create_table_sql(), this omits IF NOT EXISTS: a table left under that name makes the
// statement fail, so rows are never copied into an unknown shape. 'tip' in the CHECK is what the
// rebuild is for. `table` goes into the SQL unquoted and must be a plain identifier.
std::string sale_payment_sql(const std::string& table) {
    return "CREATE TABLE " + table + R"sql( (
    id         INTEGER PRIMARY KEY,
    sale_id    INTEGER NOT NULL REFERENCES sale(id) ON DELETE CASCADE,
    account_id INTEGER REFERENCES account(id),
    method     TEXT NOT NULL CHECK (method IN ('cash','bank','card','credit','tip')),
    amount_tmt REAL NOT NULL
))sql";
}

// Names sale_payment itself, not the name given to sale_payment_sql(), so it has to run once the
// rebuilt table carries its final name. While the old table still exists its index holds this
// name, and IF NOT EXISTS would skip the new one.
const char* const kSalePaymentIndex =
    "CREATE INDEX IF NOT EXISTS ix_sale_payment_sale ON sale_payment(sale_id)";
// Has to match the columns in sale_payment_sql(). With id in the list, a copy keeps the payment
// ids instead of numbering the rows afresh.
const std::vector<const char*> kSalePaymentColumns = {"id", "sale_id", "account_id", "method",
                                                      "amount_tmt"};

}  // namespace qm::fnb::detail
