// Configuration: read once from the environment when the application is built, then
// only read. Also the data layout and the files it holds (session key, legacy rename).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "storage/connection.h"

namespace qm::app {

inline constexpr const char* kAppVersion = "1.2.5";
inline constexpr const char* kAppTitle = "Quillmar";
inline constexpr const char* kSessionCookie = "quillmar_sess";
inline constexpr int64_t kSessionMaxAge = 28800;
// How old an unchanged session's cookie may grow before an answer signs it again.
inline constexpr int64_t kSessionRefreshSeconds = 60;

using Env = std::map<std::string, std::string>;
Env process_env();

// The value of the first variable among `names` that is set and not empty, else `fallback`.
std::string env_value(const Env& env, std::initializer_list<const char*> names,
                      std::string fallback = "");

struct Config {
    std::string base;           // read-only resources: schema.sql, templates, static, i18n
    std::string data;           // data directory
    std::string db_path;        // data/quillmar.db
    std::string companies_dir;  // data/companies
    bool cloud = false;
    std::string secret;  // session signing key
    int max_tenants = 2000;
    bool seed_demo = false;
    std::string mgr_pw, pos_pw;  // empty: random at migration
    std::string trusted_proxies;
    // This server's name among the nodes behind a proxy that routes by company ("" = the
    // only one). Set, every response names it, and a sign-in or signup whose URL does not
    // name its company is sent on to the URL that does, so the proxy reaches its owner.
    std::string node_name;
    std::string public_base_url;  // "" = the request's own
    std::string guest_public_base_url;
    std::string allowed_hosts;  // extra host names answered, comma-separated
    std::string google_maps_browser_key;
    // Guest accounts and the SMS gateway, as set (the guest identity module judges them:
    // a development code counts only outside cloud mode, a token only when long enough).
    bool guest_accounts = false;
    bool guest_account_required = false;
    std::string tm_mobile_prefixes = "6,71,72";
    std::string guest_otp_test_code;
    std::string sms_gateway_token;
    std::string guest_identity_secret;
    std::string schema;  // text of schema.sql

    storage::Layout layout() const { return {cloud, db_path, companies_dir}; }
    std::string errors_log() const;
    std::string backups_dir() const;
};

// Reads the configuration and prepares the data layout: creates the data directory (and
// the companies folder in cloud mode), renames a legacy database, reads schema.sql, and
// settles the session key. Throws std::runtime_error with a clear message when the data
// directory cannot be created or schema.sql cannot be read.
Config load_config(const Env& env, const std::string& base_dir);

// The session signing key: the variable, else data/.session_secret, else a new key written
// there with mode 0600, else a key that lives only in this process.
std::string session_secret(const Env& env, const std::string& data_dir);

// Renames data/ovek.db and its -wal/-shm files to quillmar.db when only the legacy name
// exists. All files move together or none do: a database is never separated from its
// write-ahead log. Returns true when the rename happened.
using RenameFn = std::function<bool(const std::string& from, const std::string& to)>;
bool rename_legacy_db(const std::string& data_dir, const RenameFn& rename_fn = {});

// The directory of the running executable.
std::string executable_dir();
// The resource directory for a program in `exe_dir`: the first of exe_dir/resources,
// exe_dir/../share/quillmar, exe_dir/../../resources (a build tree) that holds schema.sql,
// else exe_dir/resources.
std::string resource_dir_for(const std::string& exe_dir);

}  // namespace qm::app
