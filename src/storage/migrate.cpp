#include "storage/migrate.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <vector>

#include "storage/catalog.h"
#include "storage/chart.h"
#include "storage/ddl.h"
#include "storage/migrate_detail.h"
#include "storage/settings.h"
#include "util/crypto.h"
#include "util/password.h"
#include "util/text.h"

namespace qm::storage {

using chart::ensure_accounts;
using detail::log_line;

namespace {

bool contains(const std::vector<std::string>& v, std::string_view s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

// Runs `fn` as one write transaction: a failure leaves the step undone as a whole, and the
// next start does it again.
template <typename F>
void in_tx(Db& c, F&& fn) {
    WriteTx tx(c);
    fn();
    tx.commit();
}

// Tries an insert that only a table in its current form accepts. The savepoint is always
// rolled back, so a probe leaves no row, no id and no trace behind. A constraint failure
// means the table is old; any other failure is a real one and propagates.
template <typename... A>
bool probe_accepts(Db& c, const char* savepoint, std::string_view sql, const A&... args) {
    Savepoint sp(c, savepoint);
    try {
        c.run(sql, args...);
    } catch (const DbError& e) {
        if (e.is_constraint()) return false;
        throw;
    }
    return true;
}

std::set<std::string> fk_violations(Db& c) {
    std::set<std::string> out;
    auto s = c.prepare("PRAGMA foreign_key_check");
    while (s.step()) {
        out.insert(s.text(0) + " row " + s.text(1) + " -> " + s.text(2) + " (fk " + s.text(3) +
                   ")");
    }
    return out;
}

// A table rebuild that keeps every row and id. Foreign keys are off while the old table is
// dropped, so that dropping it neither cascades into nor is refused by the rows that refer
// to it; the rows keep pointing at the same ids in the new table. Violations that existed
// before are not the rebuild's doing and do not stop it; a new one rolls everything back.
struct Rebuild {
    std::string table;  // fixed identifiers only
    std::string scratch;
    std::string create_scratch;
    std::vector<std::string> copy_columns;
    std::string after;  // what dropping the old table took away (indexes)
};

void rebuild_table(Db& c, const Rebuild& r) {
    if (c.in_transaction()) c.exec("COMMIT");
    c.exec("PRAGMA foreign_keys=OFF");
    try {
        WriteTx tx(c);
        auto before = fk_violations(c);
        c.exec("DROP TABLE IF EXISTS " + r.scratch);
        c.exec(r.create_scratch);
        // A NULL that an older, laxer column let in becomes the new column's default, as if
        // the value had been left out; without a default the copy fails as it should.
        std::vector<std::string> values;
        for (const auto& col : r.copy_columns) {
            auto s = c.prepare(
                "SELECT \"notnull\", dflt_value FROM pragma_table_info(?) WHERE name = ?");
            s.bind_all(r.scratch, col);
            bool with_default = s.step() && s.i64(0) == 1 && !s.is_null(1);
            values.push_back(with_default ? "COALESCE(" + col + ", " + s.text(1) + ")" : col);
        }
        c.exec("INSERT INTO " + r.scratch + " (" + util::join(r.copy_columns, ", ") + ") SELECT " +
               util::join(values, ", ") + " FROM " + r.table);
        c.exec("DROP TABLE " + r.table);
        c.exec("ALTER TABLE " + r.scratch + " RENAME TO " + r.table);
        if (!r.after.empty()) c.exec(r.after);
        std::vector<std::string> broken;
        for (const auto& v : fk_violations(c)) {
            if (!before.count(v)) broken.push_back(v);
        }
        if (!broken.empty()) {
            throw std::runtime_error(r.table +
                                     " rebuild broke FK integrity: " + util::join(broken, "; "));
        }
        tx.commit();
    } catch (...) {
        c.exec("PRAGMA foreign_keys=ON");
        throw;
    }
    c.exec("PRAGMA foreign_keys=ON");
}

// `payment` rebuilt into its current form under the scratch name, keeping the later
// columns the old table already has, so that no value is lost.
void rebuild_payment(Db& c, const char* scratch) {
    auto old_cols = column_names(c, "payment");
    std::vector<std::string> later;
    for (const auto& l : ddl::kPaymentLaterColumns) {
        if (contains(old_cols, l.name)) later.emplace_back(l.name);
    }
    std::vector<std::string> copy;
    for (const auto& col : old_cols) {
        if (contains(ddl::kPaymentColumns, col) || contains(later, col)) copy.push_back(col);
    }
    rebuild_table(
        c, {"payment", scratch, ddl::payment_table(scratch, later), copy, ddl::kPaymentIndexes});
}

// ---- the steps, in order -------------------------------------------------------------

void step_settings_units_flags(Db& c) {
    c.exec(ddl::kAppSetting);  // 1; schema_version only informs, nothing here reads it
    c.exec(ddl::kEmployee);    // 2
    c.exec(ddl::kUom);
    insert_standard_uoms(c);
    add_column(c, "item", "is_service", "INTEGER NOT NULL DEFAULT 0");  // 3
    add_column(c, "app_user", "sections", "TEXT");
}

// 4. The oldest `payment` lacks the columns of the non-bill kinds. It is rebuilt straight
// into the current form: a narrower kind check would refuse advances and bonuses until a
// later start found a money account to probe with.
void step_payment_first_rebuild(Db& c) {
    auto cols = column_names(c, "payment");
    if (cols.empty()) return;
    for (const char* col : {"kind", "coa_code", "employee_id", "shareholder_code"}) {
        if (!contains(cols, col)) {
            rebuild_payment(c, "payment_new");
            return;
        }
    }
}

void step_expense_chart(Db& c) {  // 5
    using namespace chart;
    ensure_accounts(c,
                    {kServiceRevenue, kSalaries, kRent, kUtilities, kTransport, kServicesPurchased,
                     kOfficeSupplies, kMarketing, kBankFees, kOtherExpenses});
}

bool admin_exists(Db& c) {
    return c.scalar_i64("SELECT 1 FROM app_user WHERE role = 'admin' LIMIT 1").has_value();
}

// 6. Default staff logins of a company that has been set up. The check runs at every start,
// so a renamed default login comes back under its default name. A name that differs only in
// letter case counts as present: sign-in does not tell such names apart, and the unique key
// would refuse the insert.
void step_default_logins(Db& c, const MigrateOptions& o) {
    if (!admin_exists(c)) return;
    struct Login {
        const char* username;
        const char* full_name;
        const char* role;
        const std::string& password;
    };
    for (const Login& l : {Login{"manager", "Manager", "manager", o.mgr_pw},
                           Login{"cashier", "Cashier", "cashier", o.pos_pw}}) {
        if (c.scalar_i64("SELECT 1 FROM app_user WHERE username = ? COLLATE NOCASE", l.username)) {
            continue;
        }
        // Hashed before the insert takes the write lock (bcrypt is slow on purpose).
        std::string hash = util::hash_pw(l.password.empty() ? util::random_hex(32) : l.password);
        c.run(
            "INSERT INTO app_user(username, full_name, role, password_hash, active) "
            "VALUES(?, ?, ?, ?, 1)",
            l.username, l.full_name, l.role, hash);
        log_line(std::string("created default login ") + l.username + " (role " + l.role + ")");
    }
}

void step_equity_currency_advances(Db& c) {
    ensure_accounts(c, {chart::kPriorPeriodAdjustment, chart::kFxGainLoss});  // 7
    c.run("UPDATE coa SET name = ? WHERE code = ? AND name = 'FX translation reserve'",
          chart::find(chart::kPriorPeriodAdjustment)->name, chart::kPriorPeriodAdjustment);
    set_setting_default(c, "prior_period_retained_adj_tmt", "0");
    if (admin_exists(c) && !has_setting(c, "cur_primary")) {  // 8
        set_setting_default(c, "cur_primary", "TMT");
        set_setting_default(c, "cur_secondary", "USD");
    }
    ensure_accounts(c, {chart::kEmployeeAdvances, chart::kBonuses});  // 9
}

// 10. A `payment` whose kind check predates advances and bonuses. Only a probe tells, and it
// needs a money account to refer to; without one the table waits for a later start.
void step_payment_kind_widening(Db& c) {
    if (!table_exists(c, "payment")) return;
    auto account = c.scalar_i64("SELECT id FROM account ORDER BY id LIMIT 1");
    if (!account) return;
    if (probe_accepts(
            c, "_kind_probe",
            "INSERT INTO payment(doc_no, account_id, direction, kind, doc_date, amount_tmt, "
            "method) VALUES('__PROBE__', ?, 'out', 'advance', '1970-01-01', 0, 'cash')",
            *account)) {
        return;
    }
    rebuild_payment(c, "payment_v07");
    log_line("payment.kind now accepts 'advance' and 'bonus'");
}

void step_columns_views_guards(Db& c) {
    add_column(c, "employee", "terminated_at", "TEXT");  // 11
    add_column(c, "employee", "termination_notes", "TEXT");
    add_column(c, "payment", "settled_advance_tmt", "REAL NOT NULL DEFAULT 0");
    set_setting_default(c, "shop_phone1", "");  // 12
    set_setting_default(c, "shop_phone2", "");
    c.exec("DROP VIEW IF EXISTS v_stock_on_hand");  // 13
    c.exec(ddl::kStockOnHandView);
    ensure_backorder_triggers(c);  // 14
}

// 15. Blank barcodes become empty, and a barcode held by several items stays with the
// oldest; then the unique key older files lacked holds.
void step_barcodes(Db& c) {
    if (!table_exists(c, "item")) return;
    c.run(
        "UPDATE item SET barcode = NULL "
        "WHERE barcode IS NOT NULL AND trim(barcode, ' ' || char(9, 10, 11, 12, 13)) = ''");
    c.run(
        "UPDATE item SET barcode = NULL WHERE barcode IS NOT NULL AND id NOT IN "
        "(SELECT MIN(id) FROM item WHERE barcode IS NOT NULL GROUP BY barcode)");
    c.exec("CREATE UNIQUE INDEX IF NOT EXISTS ux_item_barcode ON item(barcode)");
}

void step_return_tables(Db& c) {  // 16
    c.exec(ddl::kSalesReturn);
    add_column(c, "sales_return", "cash_session_id", "INTEGER");
    add_column(c, "sales_return_line", "sale_line_id", "INTEGER REFERENCES sale_line(id)");
    c.exec(ddl::kSalesReturnIndexes);
    c.exec(ddl::kPurchaseReturn);
    c.exec(ddl::kPurchaseReturnIndexes);
}

// 17. An empty return table whose status check predates drafts is made again in the current
// form. A table that holds rows is never touched here.
void step_return_widening(Db& c) {
    struct Family {
        const char* header;
        const char* probe;
        const char* drop;
        const char* create;
        const char* indexes;
        const char* log;
    };
    static const Family families[] = {
        {"sales_return",
         "INSERT INTO sales_return(doc_no, customer_id, doc_date, status) "
         "VALUES('__PROBE__', ?, '1970-01-01', 'draft')",
         "DROP TABLE IF EXISTS sales_return_line; DROP TABLE IF EXISTS sales_return;",
         ddl::kSalesReturn, ddl::kSalesReturnIndexes,
         "sales_return CHECK constraint widened to allow 'draft'"},
        {"purchase_return",
         "INSERT INTO purchase_return(doc_no, supplier_id, doc_date, refund_method, status) "
         "VALUES('__PROBE__', ?, '1970-01-01', 'ap', 'draft')",
         "DROP TABLE IF EXISTS purchase_return_lot_alloc; DROP TABLE IF EXISTS "
         "purchase_return_line; DROP TABLE IF EXISTS purchase_return;",
         ddl::kPurchaseReturn, ddl::kPurchaseReturnIndexes,
         "purchase_return CHECK constraint widened to allow 'draft'"},
    };
    for (const auto& f : families) {
        auto cols = column_names(c, f.header);
        if (cols.empty()) continue;
        if (c.scalar_i64(std::string("SELECT 1 FROM ") + f.header + " LIMIT 1")) continue;
        auto party = c.scalar_i64("SELECT id FROM party ORDER BY id LIMIT 1");
        if (!party) continue;
        if (contains(cols, "status") && probe_accepts(c, "_ret_probe", f.probe, *party)) continue;
        in_tx(c, [&] {
            c.exec(f.drop);
            c.exec(f.create);
            c.exec(f.indexes);
        });
        log_line(f.log);
    }
}

void step_orders_usd_counts(Db& c) {
    ensure_accounts(c, {chart::kCustomerAdvances});  // 18
    c.exec(ddl::kCustomerOrder);
    add_column(c, "payment", "order_id", "INTEGER REFERENCES customer_order(id)");
    add_column(c, "sale", "order_id", "INTEGER REFERENCES customer_order(id)");
    add_column(c, "gl_entry", "debit_usd", "REAL NOT NULL DEFAULT 0");
    add_column(c, "gl_entry", "credit_usd", "REAL NOT NULL DEFAULT 0");
    if (has_column(c, "item", "min_price_tmt")) {  // 19
        c.exec("ALTER TABLE item DROP COLUMN min_price_tmt");
    }
    ensure_accounts(c, {chart::kInventoryAdjustment});  // 20
    if (!table_exists(c, "stock_count")) c.exec(ddl::stock_count_table("stock_count"));
    c.exec(ddl::kStockCountIndex);
    c.exec(ddl::kStockCountLines);
}

// 21. A `stock_count` whose status check predates drafts, rebuilt with its rows; its lines
// and their allocations keep pointing at the same ids.
void step_stock_count_widening(Db& c) {
    auto sql = stored_sql(c, "table", "stock_count");
    if (!sql) return;
    bool current = sql->find("'draft'") != std::string::npos;
    if (current) {
        if (auto wh = c.scalar_i64("SELECT id FROM warehouse ORDER BY id LIMIT 1")) {
            current =
                probe_accepts(c, "_sc_probe",
                              "INSERT INTO stock_count(doc_no, warehouse_id, doc_date, status) "
                              "VALUES('__PROBE__', ?, '1970-01-01', 'draft')",
                              *wh);
        }
    }
    if (current) return;
    static const std::vector<std::string> columns = {
        "id",         "doc_no",      "warehouse_id", "doc_date", "status",
        "shrink_tmt", "surplus_tmt", "notes",        "user_id",  "created_at"};
    std::vector<std::string> copy;
    for (const auto& col : column_names(c, "stock_count")) {
        if (contains(columns, col)) copy.push_back(col);
    }
    rebuild_table(c, {"stock_count", "stock_count__rebuild",
                      ddl::stock_count_table("stock_count__rebuild"), copy, ddl::kStockCountIndex});
    log_line(
        "stock_count CHECK constraint widened to allow 'draft' (existing counts + lines + allocs "
        "preserved)");
}

}  // namespace

void insert_standard_uoms(Db& c) {
    struct Uom {
        const char* code;
        const char* name;
        const char* category;
        int sort;
    };
    static const Uom units[] = {
        {"pcs", "Pieces", "count", 10},     {"pair", "Pair", "count", 11},
        {"set", "Set", "count", 12},        {"dozen", "Dozen", "count", 13},
        {"kg", "Kilogram", "mass", 20},     {"g", "Gram", "mass", 21},
        {"ton", "Ton", "mass", 22},         {"l", "Liter", "volume", 30},
        {"ml", "Milliliter", "volume", 31}, {"m", "Meter", "length", 40},
        {"cm", "Centimeter", "length", 41}, {"mm", "Millimeter", "length", 42},
        {"m2", "Square meter", "area", 50}, {"m3", "Cubic meter", "volume", 51},
        {"sack", "Sack", "pack", 60},       {"bag", "Bag", "pack", 61},
        {"bundle", "Bundle", "pack", 62},   {"box", "Box", "pack", 63},
        {"pack", "Pack", "pack", 64},       {"carton", "Carton", "pack", 65},
        {"roll", "Roll", "pack", 66},       {"can", "Can", "pack", 67},
        {"bottle", "Bottle", "pack", 68},   {"tube", "Tube", "pack", 69},
        {"sheet", "Sheet", "pack", 70},
    };
    auto s = c.prepare(
        "INSERT OR IGNORE INTO uom(code, name, category, sort_order, active) VALUES(?, ?, ?, ?, "
        "1)");
    for (const auto& u : units) {
        s.bind_all(u.code, u.name, u.category, u.sort);
        s.run();
        s.reset();
    }
}

void ensure_backorder_triggers(Db& c) {
    if (!has_column(c, "lot", "id")) return;
    add_column(c, "lot", "is_backorder", "INTEGER NOT NULL DEFAULT 0");
    auto sql = stored_sql(c, "trigger", "trg_lot_no_negative_update");
    if (sql && sql->find("is_backorder") != std::string::npos &&
        stored_sql(c, "trigger", "trg_lot_no_negative_insert")) {
        return;
    }
    c.exec("DROP TRIGGER IF EXISTS trg_lot_no_negative_insert");
    c.exec("DROP TRIGGER IF EXISTS trg_lot_no_negative_update");
    c.exec(ddl::kLotGuardTriggers);
}

void migrate(Db& c, const MigrateOptions& o) {
    in_tx(c, [&] { step_settings_units_flags(c); });      // 1-3
    step_payment_first_rebuild(c);                        // 4
    in_tx(c, [&] { step_expense_chart(c); });             // 5
    step_default_logins(c, o);                            // 6
    in_tx(c, [&] { step_equity_currency_advances(c); });  // 7-9
    step_payment_kind_widening(c);                        // 10
    in_tx(c, [&] {                                        // 11-16
        step_columns_views_guards(c);
        step_barcodes(c);
        step_return_tables(c);
    });
    step_return_widening(c);                       // 17
    in_tx(c, [&] { step_orders_usd_counts(c); });  // 18-20
    step_stock_count_widening(c);                  // 21
    migrate_multistore(c);  // 22; outside a transaction, so that its snapshot is taken
    in_tx(c, [&] { migrate_phase_b(c); });
    for (const auto& step : o.module_steps)
        if (step.run) step.run(c);
    in_tx(c, [&] { ensure_integration_schema(c); });
    set_setting(c, "schema_version", "1.0");  // 23
}

}  // namespace qm::storage
