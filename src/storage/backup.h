// Copies of a shop database: the daily local copies with their retention, a second copy
// in a folder the owner names, and downloads (storage/restore.h restores an uploaded copy).
//
// Every copy goes through SQLite's online backup, never by copying or moving files under
// a live database: a copy holds every committed transaction (those still in the write-ahead
// log too) and never a half-written one, while other requests go on writing. A copy is
// written under a temporary name and renamed when complete, so a file with a backup's name
// is always a whole backup.
//
// Thread-safety: plain functions over the caller's connection and files; two copies at
// the same second write distinct temporary files and the later rename wins.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "storage/db.h"
#include "storage/migrate.h"

namespace qm::storage {

// Automatic copies are at least this far apart.
inline constexpr int64_t kAutoBackupInterval = 72000;
// The largest restore upload accepted.
inline constexpr uint64_t kRestoreUploadCap = uint64_t{1} << 30;

// A consistent copy of the database of `src` into the file `dest` (replaced when it
// exists), written beside it first and renamed when complete. Throws DbError or
// std::runtime_error on failure, leaving no file at `dest` that was not there before.
void copy_database(Db& src, const std::string& dest);

// "quillmar-" + the slug of the shop name ("Quillmar" when unset) + "-".
std::string backup_prefix(Db& c);
// Whether `name` is one of this shop's copies: prefix + 8 digits + "-" + 6 digits + ".db".
bool is_backup_name(const std::string& name, const std::string& prefix);
// Deletes all but the `keep` newest copies of the prefix in `folder` (names sort by time).
// Files of other shops and other files are never touched; a file that cannot be deleted is
// skipped. Returns the names deleted.
std::vector<std::string> prune_backups(const std::string& folder, const std::string& prefix,
                                       int keep);

struct BackupSettings {
    bool enabled = true;
    int keep = 14;
    std::string dir;      // the off-device folder, "" for none
    std::string last_at;  // local time of the last good copy, "" when none
    std::string last_status;
};
BackupSettings backup_settings(Db& c);
// The settings form's checkbox: on for "on", "1" or "true", off for anything else.
bool backup_enabled_value(const std::string& field);
// Stores the settings page's values: keep clamped to 1..365 ("abc" gives 14), the folder
// trimmed. One transaction with its audit row.
void save_backup_settings(Db& c, std::optional<int64_t> user_id, const std::string& keep,
                          bool enabled, const std::string& dir);

struct BackupOutcome {
    bool ok = false;
    std::string message;  // the file name (+ a warning) or the reason of the failure
};
// A copy into `primary_dir` named by the shop's local time, pruned to the kept number,
// and the same into the off-device folder when one is set (a failure there is a warning).
// Records backup_last_at / backup_last_status. Never throws.
BackupOutcome do_local_backup(Db& c, const std::string& primary_dir);
// A local copy when the automatic copies are on and the last one is 20 hours old or more.
// Never throws; failures show in backup_last_status.
void auto_backup_if_due(Db& c, const std::string& primary_dir);

// The copies of this shop in `folder`, newest first, at most `limit`, with sizes in KiB.
struct BackupFile {
    std::string name;
    int64_t kb = 0;
};
std::vector<BackupFile> recent_backups(Db& c, const std::string& folder, size_t limit);

}  // namespace qm::storage
