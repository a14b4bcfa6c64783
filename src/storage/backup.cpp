/*
 * Makes, names, prunes and lists copies of a shop's SQLite database and keeps the settings that
 * steer them. An automatic run goes from the due check to the local backup, which copies the
 * database into the primary folder, prunes there, does the same in the off-device folder if one is
 * set, and records the outcome. The next due check reads the recorded time, so it is written only
 * once the primary copy exists. File names carry a shop prefix and a fixed-width local timestamp,
 * and pruning and listing rely on nothing else to select and order copies.
 */
#include "storage/backup.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "storage/connection.h"
#include "storage/pool.h"
#include "storage/settings.h"
#include "util/dates.h"
#include "util/strict.h"
#include "util/text.h"

namespace qm::storage {

namespace fs = std::filesystem;

namespace {

std::string now_local(Db& c) {
    // Floored to whole seconds, so no fraction of a second goes into the file name or the stored
    // time.
    auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    return util::local_datetime(shop_zone(c), now);
}

// "2026-12-15T10:20:30" -> "20261215-102030".
std::string stamp_of(const std::string& local) {
    std::string s;
    // Characters 0 to 9 are the date and 11 to 18 the time; index 10, the "T", is skipped and a
    // "-" takes its place.
    for (char ch : local.substr(0, 10))
        if (ch != '-') s += ch;
    s += '-';
    for (char ch : local.substr(11, 8))
        if (ch != ':') s += ch;
    return s;
}

void remove_quietly(const std::string& path) {
    std::error_code ec;
    // The empty suffix removes the file itself, the others what SQLite may have left beside it. A
    // file that does not exist is no error here.
    for (const char* extra : {"", "-wal", "-shm", "-journal"})
        fs::remove(path + extra, ec);
}

}  // namespace

void copy_database(Db& src, const std::string& dest) {
    const std::string part = dest + ".part";
    remove_quietly(part);
    try {
        {
            // The inner block closes this connection before the file is reopened for the sync and
            // then renamed.
            Db dst(part);
            // The new file is private until renamed: no journal is needed while it is
            // written; the one sync at the end makes it durable before it gets its name.
            dst.exec("PRAGMA journal_mode=OFF");
            dst.exec("PRAGMA synchronous=OFF");
            sqlite3_backup* b = sqlite3_backup_init(dst.handle(), "main", src.handle(), "main");
            // SQLite reports a failed init on the destination connection, so the code is read from
            // there and not from the source.
            if (!b) dst.fail(sqlite3_errcode(dst.handle()), "backup");
            int rc;
            do {
                // One step copies a consistent snapshot: the source's read transaction
                // lasts the whole copy, which WAL allows beside writers.
                rc = sqlite3_backup_step(b, -1);
                // Busy and locked are passing states: wait 5 ms and step again with the same
                // backup handle.
                if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) sqlite3_sleep(5);
            } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
            // Finish comes before either check so that the handle is released on the failure path
            // too. The step's code is tested first because it names the original cause.
            int fin = sqlite3_backup_finish(b);
            if (rc != SQLITE_DONE) dst.fail(rc, "backup");
            if (fin != SQLITE_OK) dst.fail(fin, "backup");
            // A copy of a WAL database says WAL in its header; the copy is a plain file.
            dst.exec("PRAGMA journal_mode=DELETE");
        }
        {
            // Make the bytes durable before the name appears.
            std::FILE* f = std::fopen(part.c_str(), "rb+");
            if (!f) throw std::runtime_error("cannot reopen " + part);
            std::fflush(f);
            ::fsync(fileno(f));
            std::fclose(f);
        }
        // Source and target lie in the same folder, so this is a plain rename that replaces an
        // older `dest` in one step.
        fs::rename(part, dest);
    } catch (...) {
        remove_quietly(part);
        throw;
    }
}

std::string backup_prefix(Db& c) {
    // The prefix follows the current shop name. After a rename that changes the slug, earlier
    // copies no longer match and are neither listed nor pruned.
    std::string name = util::trim(setting_text(c, "shop_name"));
    return "quillmar-" + util::slugify(name.empty() ? "Quillmar" : name) + "-";
}

bool is_backup_name(const std::string& name, const std::string& prefix) {
    if (!name.starts_with(prefix)) return false;
    std::string_view rest(name);
    rest.remove_prefix(prefix.size());
    // What follows the prefix must be exactly 18 characters, as in "20261215-102030.db". The fixed
    // length also keeps shops apart when one prefix begins another: with "quillmar-cafe-", a file
    // of "quillmar-cafe-nur-" leaves a rest that is too long.
    if (rest.size() != 8 + 1 + 6 + 3 || !rest.ends_with(".db") || rest[8] != '-') return false;
    for (size_t i = 0; i < 15; ++i)
        if (i != 8 && (rest[i] < '0' || rest[i] > '9')) return false;
    return true;
}

std::vector<std::string> prune_backups(const std::string& folder, const std::string& prefix,
                                       int keep) {
    std::vector<std::string> names, deleted;
    std::error_code ec;
    // A folder that is missing or unreadable sets `ec`, which ends the loop and leaves nothing to
    // delete.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string n = it->path().filename().string();
        if (it->is_regular_file(ec) && is_backup_name(n, prefix)) names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    // At least one copy survives, even for a `keep` of zero or less.
    const size_t kept = static_cast<size_t>(std::max(keep, 1));
    // The oldest names come first. With 5 names and 3 kept, i = 0 and 1 satisfy i + 3 < 5, so the
    // two oldest go. Adding on the left avoids an unsigned subtraction that would wrap when there
    // are fewer names than `kept`.
    for (size_t i = 0; i + kept < names.size(); ++i) {
        std::error_code rm;
        if (fs::remove(fs::path(folder) / names[i], rm)) deleted.push_back(names[i]);
    }
    return deleted;
}

BackupSettings backup_settings(Db& c) {
    auto s = settings_of(
        c, {"backup_enabled", "backup_keep", "backup_dir", "backup_last_at", "backup_last_status"});
    BackupSettings b;
    // A missing key leaves the struct's default in place; a stored value other than "1" turns the
    // copies off.
    if (auto it = s.find("backup_enabled"); it != s.end()) b.enabled = it->second == "1";
    if (auto it = s.find("backup_keep"); it != s.end())
        if (auto k = util::parse_int(util::trim(it->second)))
            b.keep = static_cast<int>(std::clamp<int64_t>(*k, 1, 365));
    b.dir = util::trim(s.count("backup_dir") ? s["backup_dir"] : "");
    b.last_at = s.count("backup_last_at") ? s["backup_last_at"] : "";
    b.last_status = s.count("backup_last_status") ? s["backup_last_status"] : "";
    return b;
}

bool backup_enabled_value(const std::string& field) {
    return field == "on" || field == "1" || field == "true";
}

void save_backup_settings(Db& c, std::optional<int64_t> user_id, const std::string& keep,
                          bool enabled, const std::string& dir) {
    int64_t k = 14;
    if (auto parsed = util::parse_int(util::trim(keep))) k = std::clamp<int64_t>(*parsed, 1, 365);
    const std::string folder = util::trim(dir);
    // The three settings and the audit row are stored together or not at all; leaving before the
    // commit rolls them back.
    WriteTx tx(c);
    set_setting(c, "backup_keep", std::to_string(k));
    set_setting(c, "backup_enabled", enabled ? "1" : "0");
    set_setting(c, "backup_dir", folder);
    write_audit(
        c, user_id, "backup_settings", "app_setting", std::nullopt,
        "keep=" + std::to_string(k) + " enabled=" + (enabled ? "1" : "0") + " dir=" + folder);
    tx.commit();
}

BackupOutcome do_local_backup(Db& c, const std::string& primary_dir) {
    try {
        const BackupSettings settings = backup_settings(c);
        const std::string prefix = backup_prefix(c);
        // One reading of the clock serves both the file name and backup_last_at, so the two agree.
        const std::string at = now_local(c);
        const std::string name = prefix + stamp_of(at) + ".db";
        fs::create_directories(primary_dir);
        const fs::path made = fs::path(primary_dir) / name;
        copy_database(c, made.string());
        // Pruning follows the copy: if the copy throws, no older backup has been deleted.
        prune_backups(primary_dir, prefix, settings.keep);

        std::string warning;
        if (!settings.dir.empty()) {
            std::error_code same;
            // Compares the folders themselves, not their spelling, so a link to the primary folder
            // counts as the same. A folder that does not exist yet gives an error and false, and
            // is then created below.
            bool is_primary = fs::equivalent(settings.dir, primary_dir, same);
            if (!is_primary) {
                try {
                    fs::create_directories(settings.dir);
                    const fs::path off = fs::path(settings.dir) / name;
                    const fs::path part = off.string() + ".part";
                    // Copies the finished backup file, not the live database, so both folders get
                    // the same snapshot. Overwriting clears a partial file left by an interrupted
                    // run.
                    fs::copy_file(made, part, fs::copy_options::overwrite_existing);
                    fs::last_write_time(part, fs::last_write_time(made));
                    fs::rename(part, off);
                    prune_backups(settings.dir, prefix, settings.keep);
                } catch (const std::exception& e) {
                    warning = std::string(" — off-device copy failed (") + e.what() + ")";
                }
            }
        }
        // Reached also when only the off-device copy failed, so that case still counts as a good
        // copy. The database was copied earlier, so the backup itself holds the previous run's
        // time and status.
        set_setting(c, "backup_last_at", at);
        set_setting(c, "backup_last_status", "ok: " + name + warning);
        return {true, name + warning};
    } catch (const std::exception& e) {
        try {
            // backup_last_at stays as it was, so the next due check measures from the last good
            // copy and tries again.
            set_setting(c, "backup_last_status", std::string("error: ") + e.what());
        } catch (const std::exception&) {
            // the status cannot be stored either (a read-only or full disk): the caller
            // still gets the reason
        }
        return {false, e.what()};
    }
}

void auto_backup_if_due(Db& c, const std::string& primary_dir) {
    try {
        auto enabled = get_setting(c, "backup_enabled");
        // A missing setting counts as on, in line with the default in BackupSettings.
        if (enabled && *enabled != "1") return;
        const std::string last = setting_text(c, "backup_last_at");
        if (!last.empty()) {
            // Both stamps are the shop's wall clock: compare them as such.
            auto parse = [](const std::string& s) -> std::optional<int64_t> {
                auto d = util::parse_day_prefix(s);
                if (!d || s.size() < 19) return std::nullopt;
                auto h = util::parse_int(s.substr(11, 2)), m = util::parse_int(s.substr(14, 2)),
                     sec = util::parse_int(s.substr(17, 2));
                if (!h || !m || !sec) return std::nullopt;
                using namespace std::chrono;
                // Turns the date into days since 1970 and adds the time of day: "10:20:30" gives
                // 36000 + 1200 + 30 = 37230 seconds. No time zone is applied, so only differences
                // between two such values have a meaning.
                const int64_t days =
                    sys_days{year{d->year} / month{unsigned(d->month)} / day{unsigned(d->day)}}
                        .time_since_epoch()
                        .count();
                return days * 86400 + *h * 3600 + *m * 60 + *sec;
            };
            auto then = parse(last), now = parse(now_local(c));
            // Skips only when both stamps parse; a missing or malformed last time leads to a
            // backup.
            if (then && now && *now - *then < kAutoBackupInterval) return;
        }
        do_local_backup(c, primary_dir);
    } catch (const std::exception&) {
        // An automatic copy never disturbs the page that triggered it; its failure is in
        // backup_last_status when it could be stored.
    }
}

std::vector<BackupFile> recent_backups(Db& c, const std::string& folder, size_t limit) {
    const std::string prefix = backup_prefix(c);
    std::vector<BackupFile> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string n = it->path().filename().string();
        if (!is_backup_name(n, prefix)) continue;
        std::error_code sz;
        auto size = fs::file_size(it->path(), sz);
        // Rounds to the nearest KiB: 1535 bytes give 1 and 1536 give 2. A file whose size cannot
        // be read is still listed, with 0.
        out.push_back({n, sz ? 0 : static_cast<int64_t>((size + 512) / 1024)});
    }
    std::sort(out.begin(), out.end(),
              [](const BackupFile& a, const BackupFile& b) { return a.name > b.name; });
    // Cut only after sorting, because the directory is read in no particular order and the newest
    // must be the ones kept.
    if (out.size() > limit) out.resize(limit);
    return out;
}

}  // namespace qm::storage
