// The additive groups that both the full migration and the self-heal of db() run, their
// self-heal wrappers, and the small services they share (running balances, snapshots).
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <tuple>

#include "storage/catalog.h"
#include "storage/chart.h"
#include "storage/connection.h"
#include "storage/ddl.h"
#include "storage/migrate.h"
#include "storage/migrate_detail.h"
#include "storage/settings.h"

namespace qm::storage {

namespace fs = std::filesystem;

namespace detail {

void log_line(std::string_view line) {
    std::cout << line << std::endl;
}

}  // namespace detail

namespace {

// One window pass over one party (?1) or all (?1 NULL): each row's balance is the running sum
// of debit - credit over its party's rows in (dated_at, id) order, missing amounts read as 0.
// Only rows whose stored balance differs are written.
constexpr const char* kRunningBalance = R"sql(
UPDATE ledger SET balance_tmt = r.bal
FROM (SELECT id, SUM(COALESCE(debit_tmt, 0) - COALESCE(credit_tmt, 0))
                 OVER (PARTITION BY party_id ORDER BY dated_at, id ROWS UNBOUNDED PRECEDING) AS bal
      FROM ledger WHERE party_id = ?1 OR ?1 IS NULL) AS r
WHERE ledger.id = r.id AND ledger.balance_tmt IS NOT r.bal)sql";

// The tables whose rows belong to a store.
constexpr const char* kStoreTables[] = {"warehouse", "account",   "app_user",
                                        "sale",      "cash_move", "purchase",
                                        "gl_entry",  "payment",   "sales_return"};

// Runs one group in its own write transaction; any failure rolls it back and is reported
// as false, since a failed heal must never block the connection that asked for it.
bool heal(Db& c, bool (*done)(Db&), void (*group)(Db&)) {
    try {
        if (done(c)) return true;
        WriteTx tx(c);
        if (!done(c)) group(c);  // another process may have healed it while we waited
        tx.commit();
        return true;
    } catch (...) {
        return false;
    }
}

// Done includes store triggers whose fallback skips the shared cost centre: older files
// have triggers that could file a row (a new user, say) under it.
bool multistore_done(Db& c) {
    if (!table_exists(c, "app_user")) return true;
    if (!table_exists(c, "store") || !has_column(c, "app_user", "store_id")) return false;
    auto trigger = stored_sql(c, "trigger", "trg_app_user_store");
    return trigger && trigger->find("is_shared") != std::string::npos;
}

bool phase_b_done(Db& c) {
    return !table_exists(c, "warehouse") ||
           (has_column(c, "warehouse", "in_transit") && table_exists(c, "stock_snapshot") &&
            table_exists(c, "capital_split"));
}

}  // namespace

// Two units, each one transaction when the caller has none: the schema, then the backfill.
// The snapshot goes between them, where no transaction of ours is open.
void migrate_multistore(Db& c) {
    std::vector<std::string> present;
    {
        Savepoint unit(c, "multistore_schema");
        c.exec(ddl::kStore);
        add_column(c, "store", "is_shared", "INTEGER NOT NULL DEFAULT 0");
        for (const char* t : kStoreTables) {
            if (!table_exists(c, t)) continue;
            present.emplace_back(t);
            add_column(c, t, "store_id", "INTEGER");
        }
        add_column(c, "sales_return", "original_sale_id", "INTEGER");
        for (const auto& t : present) {
            c.exec("DROP TRIGGER IF EXISTS trg_" + t + "_store");
            c.exec(ddl::store_trigger(t));
        }
        c.exec(ddl::kAppSetting);
        unit.release();
    }
    if (has_setting(c, "multistore_backfilled")) return;
    if (table_exists(c, "app_user") && c.scalar_i64("SELECT 1 FROM app_user LIMIT 1")) {
        snapshot_db(c, ".pre-multistore");
    }
    Savepoint unit(c, "multistore_backfill");
    auto main_store = c.scalar_i64("SELECT id FROM store WHERE code = 'MAIN'");
    if (!main_store) {
        c.run("INSERT INTO store(code, name) VALUES('MAIN', 'Main store')");
        main_store = c.last_insert_id();
    }
    for (const auto& t : present) {
        c.run("UPDATE " + t + " SET store_id = ? WHERE store_id IS NULL", *main_store);
    }
    if (table_exists(c, "gl_entry")) {
        c.exec("CREATE INDEX IF NOT EXISTS ix_gl_store ON gl_entry(store_id, coa_code, dated_at)");
    }
    if (table_exists(c, "sale")) {
        c.exec("CREATE INDEX IF NOT EXISTS ix_sale_store ON sale(store_id, doc_date)");
    }
    if (table_exists(c, "cash_move")) {
        c.exec("CREATE INDEX IF NOT EXISTS ix_cm_store ON cash_move(store_id, dated_at)");
    }
    set_setting(c, "multistore_backfilled", "1");
    unit.release();
}

void migrate_phase_b(Db& c) {
    c.exec(ddl::kCapitalSplit);
    if (table_exists(c, "item")) {
        add_column(c, "item", "cover_days", "INTEGER");
        add_column(c, "item", "mver", "INTEGER");
        c.run("UPDATE item SET mver = id WHERE mver IS NULL");
        c.exec("DROP TRIGGER IF EXISTS trg_item_mver_i");
        c.exec("DROP TRIGGER IF EXISTS trg_item_mver_u");
        c.exec(ddl::kItemMverTriggers);
    }
    add_column(c, "warehouse", "in_transit", "INTEGER NOT NULL DEFAULT 0");
    if (table_exists(c, "gl_entry")) {
        add_column(c, "gl_entry", "sync_uid", "TEXT");
        c.exec(
            "CREATE UNIQUE INDEX IF NOT EXISTS ix_gl_sync_uid ON gl_entry(sync_uid) "
            "WHERE sync_uid IS NOT NULL");
    }
    c.exec(ddl::kStockSnapshot);
    add_column(c, "stock_snapshot", "store_name", "TEXT");
}

namespace {

// Runs `pass` in dry mode first: only catalogue reads, true when something is missing. Only
// then does it take the write lock and apply, looking again under the lock, so that two
// requests healing the same file one after the other do not both try the same change.
void apply_when_needed(Db& c, bool (*pass)(Db&, bool apply)) {
    if (!pass(c, false)) return;
    WriteUnit unit(c, "migrate_group");
    pass(c, true);
    unit.commit();
}

// The integration group; with apply=false it reports at the first missing piece.
bool integration_pass(Db& c, bool apply) {
    // The tables that carry an outside system's idempotency key.
    static const char* const ref_tables[] = {"sale",  "purchase", "payment",
                                             "party", "item",     "sales_return"};
    for (const char* t : ref_tables) {
        auto cols = column_names(c, t);
        if (cols.empty()) continue;
        auto has = [&](std::string_view col) {
            return std::find(cols.begin(), cols.end(), col) != cols.end();
        };
        if (!has("external_ref")) {
            if (!apply) return true;
            add_column(c, t, "external_ref", "TEXT");
        }
        const std::string table(t), index = "ix_" + table + "_external_ref";
        const auto stored = stored_sql(c, "index", index);
        bool present = stored.has_value();
        if (has("status")) {
            // A reversed document frees its key for a new one; an index from before that
            // rule would keep it taken.
            if (present && stored->find("reversed") == std::string::npos) {
                if (!apply) return true;
                c.exec("DROP INDEX " + index);
                present = false;
            }
            if (!present) {
                if (!apply) return true;
                c.exec("CREATE UNIQUE INDEX " + index + " ON " + table +
                       "(external_ref) WHERE external_ref IS NOT NULL AND status != 'reversed'");
            }
        } else if (!present) {
            if (!apply) return true;
            c.exec("CREATE UNIQUE INDEX " + index + " ON " + table +
                   "(external_ref) WHERE external_ref IS NOT NULL");
        }
    }
    for (const auto& [table, column, decl] :
         {std::tuple{"party", "email", "TEXT"},
          std::tuple{"purchase", "cost_coa", "TEXT REFERENCES coa(code)"}}) {
        if (table_exists(c, table) && !has_column(c, table, column)) {
            if (!apply) return true;
            add_column(c, table, column, decl);
        }
    }
    if (!table_exists(c, "journal_entry") || !table_exists(c, "journal_line") ||
        !stored_sql(c, "index", "ix_journal_line")) {
        if (!apply) return true;
        c.exec(ddl::kJournal);
    }
    if (table_exists(c, "coa") &&
        !c.scalar_i64("SELECT 1 FROM coa WHERE code = ?", chart::kDirectCost)) {
        if (!apply) return true;
        chart::ensure_accounts(c, {chart::kDirectCost});
    }
    if (table_exists(c, "app_setting") && !has_setting(c, "ledger_chain_repaired_v1")) {
        if (!apply) return true;
        if (table_exists(c, "ledger")) rebuild_party_running_balances(c);
        set_setting(c, "ledger_chain_repaired_v1", "1");
    }
    return false;
}

bool user_sections_pass(Db& c, bool apply) {
    if (!table_exists(c, "app_user") || has_column(c, "app_user", "sections")) return false;
    if (apply) add_column(c, "app_user", "sections", "TEXT");
    return true;
}

}  // namespace

// Pages call this on every request, so a database that has everything sees only catalogue
// reads.
void ensure_integration_schema(Db& c) {
    apply_when_needed(c, integration_pass);
}

void ensure_user_sections(Db& c) {
    apply_when_needed(c, user_sections_pass);
}

bool ensure_multistore(Db& c) {
    return heal(c, multistore_done, migrate_multistore);
}

bool ensure_phase_b(Db& c) {
    return heal(c, phase_b_done, migrate_phase_b);
}

void install_self_heal_steps(std::vector<SelfHealStep> module_steps) {
    SelfHealSteps steps;
    steps.push_back({"multistore", [](Db& c) {
                         if (!ensure_multistore(c))
                             throw std::runtime_error("multi-store self-heal failed");
                     }});
    steps.push_back({"phase_b", [](Db& c) {
                         if (!ensure_phase_b(c))
                             throw std::runtime_error("phase-B self-heal failed");
                     }});
    for (auto& step : module_steps)
        steps.push_back(std::move(step));
    set_self_heal_steps(std::move(steps));
}

void rebuild_party_running_balance(Db& c, int64_t party_id) {
    c.run(kRunningBalance, party_id);
}

void rebuild_party_running_balances(Db& c) {
    c.run(kRunningBalance, null);
}

void snapshot_db(Db& c, const std::string& suffix) {
    if (c.in_transaction()) return;
    const char* main_file = sqlite3_db_filename(c.handle(), "main");
    if (!main_file || !*main_file) return;
    std::string target = std::string(main_file) + suffix;
    // A snapshot is a courtesy before a risky change: whatever goes wrong here, the change
    // goes on, and a half-written copy is removed rather than left to mislead.
    try {
        std::error_code ec;
        for (const char* extra : {"", "-wal", "-shm", "-journal"})
            fs::remove(target + extra, ec);
        bool ok = false;
        {
            Db dst(target);
            if (sqlite3_backup* b = sqlite3_backup_init(dst.handle(), "main", c.handle(), "main")) {
                ok = sqlite3_backup_step(b, -1) == SQLITE_DONE;
                ok = sqlite3_backup_finish(b) == SQLITE_OK && ok;
            }
        }
        if (!ok) fs::remove(target, ec);
    } catch (...) {
        std::error_code ec;
        fs::remove(target, ec);
    }
}

}  // namespace qm::storage
