#include "storage/restore.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>

#include "storage/backup.h"
#include "storage/connection.h"
#include "storage/pool.h"
#include "storage/schema.h"
#include "storage/settings.h"
#include "util/strict.h"
#include "util/text.h"

namespace qm::storage {

namespace fs = std::filesystem;

namespace {

// The schema generation this program writes; a copy that claims a later one was made by
// a newer program, whose tables this one may misread.
constexpr int kSchemaMajor = 1, kSchemaMinor = 0;

struct SchemaObject {
    std::string sql;
    std::set<std::string> columns;  // tables only
};
// (type, name) -> object; SQLite's own objects left out.
using SchemaMap = std::map<std::pair<std::string, std::string>, SchemaObject>;

SchemaMap read_schema(Db& c) {
    SchemaMap out;
    auto st = c.prepare(
        "SELECT type, name, sql FROM sqlite_schema WHERE name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
        "ORDER BY type, name");
    while (st.step()) {
        SchemaObject o;
        o.sql = st.opt_text(2).value_or("");
        out[{st.text(0), st.text(1)}] = std::move(o);
    }
    for (auto& [key, o] : out) {
        if (key.first != "table") continue;
        auto cols = c.prepare("SELECT name FROM pragma_table_xinfo(?)");
        cols.bind_all(key.second);
        while (cols.step())
            o.columns.insert(cols.text(0));
    }
    return out;
}

std::vector<std::string> differences(const SchemaMap& have, const SchemaMap& want) {
    std::vector<std::string> out;
    for (const auto& [key, o] : have) {
        auto it = want.find(key);
        if (it == want.end())
            out.push_back("unknown " + key.first + " " + key.second);
        else if (key.first == "table" ? o.columns != it->second.columns : o.sql != it->second.sql)
            out.push_back("changed " + key.first + " " + key.second);
    }
    for (const auto& [key, o] : want)
        if (!have.count(key)) out.push_back("missing " + key.first + " " + key.second);
    return out;
}

std::string joined(const std::vector<std::string>& lines, size_t most = 5) {
    std::string s;
    for (size_t i = 0; i < lines.size() && i < most; ++i)
        s += (i ? "; " : "") + lines[i];
    if (lines.size() > most) s += "; and " + std::to_string(lines.size() - most) + " more";
    return s;
}

// The schema a new shop database gets from this program, built once per process (the
// schema script and the modules' steps do not change while it runs).
const SchemaMap& reference_schema(const RestorePlan& plan) {
    static std::mutex mu;
    static std::map<std::string, SchemaMap> built;
    std::lock_guard lock(mu);
    const std::string key =
        plan.schema_sql + '\n' + std::to_string(plan.options.module_steps.size());
    if (auto it = built.find(key); it != built.end()) return it->second;
    fs::create_directories(plan.scratch_dir);
    std::random_device rd;
    const std::string path =
        (fs::path(plan.scratch_dir) /
         ("reference-" + std::to_string(::getpid()) + "-" + std::to_string(rd()) + ".db"))
            .string();
    auto remove_all = [&] {
        std::error_code ec;
        for (const char* extra : {"", "-wal", "-shm", "-journal"})
            fs::remove(path + extra, ec);
    };
    try {
        init_shop_database(path, plan.schema_sql, plan.options);
        SchemaMap m;
        {
            Db c = connect(path);
            m = read_schema(c);
        }
        forget_database(path);
        remove_all();
        return built.emplace(key, std::move(m)).first->second;
    } catch (...) {
        forget_database(path);
        remove_all();
        throw;
    }
}

// Refuses what an uploaded file could use to run code or to corrupt through the schema:
// functions called from its views and triggers (only those we mark harmless run), and
// writes to sqlite_schema.
void harden(Db& c) {
    sqlite3_db_config(c.handle(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(c.handle(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(c.handle(), SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
}

bool has_sqlite_header(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    char head[16] = {};
    in.read(head, sizeof head);
    return in.gcount() == 16 && std::memcmp(head, "SQLite format 3", 16) == 0;
}

// "1.0" -> (1, 0); nullopt for anything else.
std::optional<std::pair<int, int>> parse_version(const std::string& v) {
    auto dot = v.find('.');
    if (dot == std::string::npos) return std::nullopt;
    auto major = util::parse_int(util::trim(v.substr(0, dot)));
    auto minor = util::parse_int(util::trim(v.substr(dot + 1)));
    if (!major || !minor) return std::nullopt;
    return std::make_pair(static_cast<int>(*major), static_cast<int>(*minor));
}

std::string quoted(const std::string& name) {
    std::string q = "\"";
    for (char ch : name)
        q += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    return q + "\"";
}

// The checks that need nothing written: integrity, the core tables, the version, and the
// file's own triggers. Triggers of names this program uses but with other SQL are dropped
// (an older version's, or a tampered one: either way the migration makes ours anew);
// triggers and views of other names refuse the file before anything could fire them.
RestoreCheck inspect_untouched(const std::string& file, const SchemaMap& reference) {
    Db c(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
    harden(c);
    std::string verdict;
    {
        auto st = c.prepare("PRAGMA integrity_check(1)");
        if (st.step()) verdict = st.text(0);
    }
    if (verdict != "ok")
        return {RestoreRefusal::Damaged, "integrity check: " + verdict.substr(0, 200)};
    for (const auto& table : core_tables()) {
        if (!c.scalar_i64("SELECT 1 FROM sqlite_schema WHERE type='table' AND name=?", table))
            return {RestoreRefusal::NotShop, "no table " + table};
        try {
            c.prepare("SELECT count(*) FROM " + quoted(table)).step();
        } catch (const DbError&) {
            return {RestoreRefusal::NotShop, "table " + table + " cannot be read"};
        }
    }
    if (auto v = get_setting(c, "schema_version")) {
        auto parsed = parse_version(*v);
        if (parsed && *parsed > std::make_pair(kSchemaMajor, kSchemaMinor))
            return {RestoreRefusal::Newer, "made by a newer version (" + *v + ")"};
    }
    std::vector<std::string> foreign, stale;
    for (const auto& [key, o] : read_schema(c)) {
        if (key.first != "trigger" && key.first != "view") continue;
        auto it = reference.find(key);
        if (it == reference.end())
            foreign.push_back("unknown " + key.first + " " + key.second);
        else if (key.first == "trigger" && it->second.sql != o.sql)
            stale.push_back(key.second);
    }
    if (!foreign.empty()) return {RestoreRefusal::NotOurs, joined(foreign)};
    for (const auto& name : stale)
        c.exec("DROP TRIGGER " + quoted(name));
    return {};
}

}  // namespace

const std::vector<std::string>& core_tables() {
    static const std::vector<std::string> tables = {
        "app_setting", "app_user", "audit", "warehouse", "item",      "party",    "account", "coa",
        "sale",        "purchase", "lot",   "payment",   "cash_move", "gl_entry", "ledger"};
    return tables;
}

std::vector<std::string> schema_differences(Db& c, Db& reference) {
    return differences(read_schema(c), read_schema(reference));
}

int page_size_of(const std::string& path) {
    try {
        Db c(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
        return static_cast<int>(c.scalar_i64("PRAGMA page_size").value_or(0));
    } catch (const std::exception&) {
        return 0;
    }
}

RestoreCheck prepare_restore(const std::string& file, const RestorePlan& plan,
                             const std::function<void(Db&)>& finish) {
    std::error_code ec;
    auto size = fs::file_size(file, ec);
    if (ec || size == 0) return {RestoreRefusal::Empty, "the file is empty"};
    if (!has_sqlite_header(file)) return {RestoreRefusal::NotDatabase, "not a database file"};
    try {
        const SchemaMap& reference = reference_schema(plan);
        if (auto check = inspect_untouched(file, reference); check.refusal != RestoreRefusal::None)
            return check;
        // The file is this program's in every way that could run code: bring it up to
        // date as any older shop database, then it must match the program's schema.
        init_shop_database(file, plan.schema_sql, plan.options);
        {
            Db c = connect(file);
            harden(c);
            if (auto diff = differences(read_schema(c), reference); !diff.empty())
                return {RestoreRefusal::NotOurs, joined(diff)};
            if (!c.scalar_i64("SELECT 1 FROM app_user WHERE role='admin' AND active=1 "
                              "AND length(password_hash) > 0 LIMIT 1"))
                return {RestoreRefusal::NoAdmin, "no active administrator"};
            {
                WriteTx tx(c);
                finish(c);
                tx.commit();
            }
            c.exec("PRAGMA wal_checkpoint(TRUNCATE)");
            c.exec("PRAGMA journal_mode=DELETE");
            if (plan.page_size > 0 && c.scalar_i64("PRAGMA page_size") != plan.page_size) {
                c.exec("PRAGMA page_size=" + std::to_string(plan.page_size));
                c.exec("VACUUM");
            }
        }
        forget_database(file);
        return {};
    } catch (const DbError& e) {
        forget_database(file);
        if ((e.code() & 0xff) == SQLITE_NOTADB || (e.code() & 0xff) == SQLITE_CORRUPT)
            return {RestoreRefusal::Damaged, e.what()};
        return {RestoreRefusal::Failed, e.what()};
    } catch (const std::exception& e) {
        forget_database(file);
        return {RestoreRefusal::Failed, e.what()};
    }
}

void restore_database(const std::string& target, const std::string& prepared) {
    {
        Db live = connect(target);
        copy_database(live, target + ".pre-restore");
    }
    replace_database(target, prepared);
}

}  // namespace qm::storage
