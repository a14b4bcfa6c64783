/*
 * Turns environment variables into one Config and prepares the directory the program keeps its
 * data in. load_config drives the rest: it settles the data directory first, because the database
 * path, the companies folder, the legacy rename and the key file all depend on it, then takes the
 * plain settings, then the schema, and only then touches existing data. Settings are looked up
 * through env_value, where an earlier name wins over a later one, so a QUILLMAR_ name outranks its
 * OVEK_ counterpart. resource_dir_for finds a directory of the kind load_config expects as
 * base_dir.
 */
#include "app/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "storage/pool.h"
#include "util/crypto.h"
#include "util/strict.h"
#include "util/text.h"

extern char** environ;

namespace qm::app {

namespace fs = std::filesystem;

// Each entry is split at its first '=', so a value may contain more of them: "A=b=c" gives A the
// value "b=c". An entry without '=' is dropped, and emplace keeps the first of two entries with
// the same name.
Env process_env() {
    Env env;
    for (char** e = environ; e && *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        if (eq != std::string::npos) env.emplace(kv.substr(0, eq), kv.substr(eq + 1));
    }
    return env;
}

std::string env_value(const Env& env, std::initializer_list<const char*> names,
                      std::string fallback) {
    for (const char* n : names) {
        auto it = env.find(n);
        if (it != env.end() && !it->second.empty()) return it->second;
    }
    return fallback;
}

std::string Config::errors_log() const {
    return (fs::path(data) / "errors.log").string();
}
std::string Config::backups_dir() const {
    return (fs::path(data) / "backups").string();
}

namespace {

// An empty file yields the empty string, not nullopt. session_secret relies on the difference: it
// replaces a blank key file but leaves alone one that it cannot read.
std::optional<std::string> read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return ss.str();
}

bool default_rename(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace

// Failures to read or write the key file are thrown only to reach the handler at the end, so the
// caller gets a key either way.
std::string session_secret(const Env& env, const std::string& data_dir) {
    std::string v = env_value(env, {"QUILLMAR_SECRET", "OVEK_SECRET"});
    if (!v.empty()) return v;
    fs::path file = fs::path(data_dir) / ".session_secret";
    try {
        std::error_code ec;
        if (fs::exists(file, ec)) {
            auto content = read_file(file);
            if (!content) throw std::runtime_error("unreadable");
            // Trimmed so that a newline at the end of a hand-edited file does not become part of
            // the key.
            std::string key = util::trim(*content);
            if (!key.empty()) return key;
        }
        std::string key = util::random_hex(32);
        // Created with 0600 from the start, so the key is never readable by others.
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) throw std::runtime_error("cannot write");
        bool ok = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size());
        ::fchmod(fd, 0600);
        ::close(fd);
        if (!ok) throw std::runtime_error("cannot write");
        return key;
    } catch (const std::exception&) {
        // Sessions then end with the process; better than refusing to start.
        return "quillmar-process-" + util::random_hex(16);
    }
}

// Moves the files one at a time and records each success in `done`, so that a later failure can be
// undone.
bool rename_legacy_db(const std::string& data_dir, const RenameFn& rename_fn) {
    // An empty rename_fn selects default_rename. The reference is bound to a temporary, whose life
    // is extended to that of mv.
    const RenameFn& mv = rename_fn ? rename_fn : RenameFn(default_rename);
    fs::path dir(data_dir);
    std::error_code ec;
    // An existing quillmar.db ends the matter at once, because a POSIX rename would silently
    // replace it.
    if (fs::exists(dir / "quillmar.db", ec) || !fs::exists(dir / "ovek.db", ec)) return false;
    std::vector<std::pair<std::string, std::string>> done;
    for (const char* suffix : {"", "-wal", "-shm"}) {
        fs::path from = dir / (std::string("ovek.db") + suffix);
        fs::path to = dir / (std::string("quillmar.db") + suffix);
        // The companion files need not exist, so a missing one is skipped and not counted as a
        // failure.
        if (!fs::exists(from, ec)) continue;
        // A leftover companion under the new name would be taken for this database's own.
        if (fs::exists(to, ec) || !mv(from.string(), to.string())) {
            // Undone in reverse order with source and target swapped: if "-wal" cannot move,
            // quillmar.db is renamed back to ovek.db.
            for (auto it = done.rbegin(); it != done.rend(); ++it)
                mv(it->second, it->first);
            return false;
        }
        done.emplace_back(from.string(), to.string());
    }
    // Nothing kept may serve either name as it was before the move.
    storage::forget_database((dir / "ovek.db").string());
    storage::forget_database((dir / "quillmar.db").string());
    return true;
}

std::string executable_dir() {
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    // Where the Linux /proc link cannot be read, the current directory stands in.
    if (ec) return fs::current_path().string();
    return p.parent_path().string();
}

std::string resource_dir_for(const std::string& exe_dir) {
    fs::path e(exe_dir);
    for (const fs::path& cand :
         {e / "resources", e / ".." / "share" / "quillmar", e / ".." / ".." / "resources"}) {
        std::error_code ec;
        // schema.sql marks a usable directory, being the file load_config insists on. For
        // /opt/q/bin with the schema in /opt/q/share/quillmar, the second candidate matches and
        // weakly_canonical removes the "..", giving /opt/q/share/quillmar.
        if (fs::exists(cand / "schema.sql", ec)) return fs::weakly_canonical(cand, ec).string();
    }
    return (e / "resources").string();
}

Config load_config(const Env& env, const std::string& base_dir) {
    Config c;
    c.base = base_dir;
    c.data = env_value(env, {"QUILLMAR_DATA_DIR", "OVEK_DATA_DIR"},
                       (fs::path(base_dir) / "data").string());
    std::error_code ec;
    fs::create_directories(c.data, ec);
    if (ec || !fs::is_directory(c.data))
        throw std::runtime_error("cannot create the data directory " + c.data + ": " +
                                 ec.message());
    // An absolute path still points to the same place if the working directory changes later.
    // Normalising keeps a final slash, which the next line removes except for the root:
    // "/srv/q/../data/" becomes "/srv/data".
    c.data = fs::absolute(c.data).lexically_normal().string();
    if (c.data.size() > 1 && c.data.back() == '/') c.data.pop_back();
    c.db_path = (fs::path(c.data) / "quillmar.db").string();
    c.companies_dir = (fs::path(c.data) / "companies").string();
    // Only the exact text "1" turns this on; "true" or "yes" leaves it off.
    c.cloud = env_value(env, {"QUILLMAR_CLOUD"}) == "1";
    auto max_tenants = env_value(env, {"QUILLMAR_MAX_TENANTS"}, "2000");
    // A value that is not a whole number ("12abc" too) leaves the default.
    auto parsed = util::parse_int(util::trim(max_tenants));
    // The range is checked before the cast to int, so 3000000000 gives 2000 and not a wrapped
    // number.
    c.max_tenants =
        parsed && *parsed >= INT32_MIN && *parsed <= INT32_MAX ? static_cast<int>(*parsed) : 2000;
    c.seed_demo = env_value(env, {"QUILLMAR_SEED_DEMO"}) == "1";
    c.mgr_pw = env_value(env, {"QUILLMAR_MGR_PW", "OVEK_MGR_PW"});
    c.pos_pw = env_value(env, {"QUILLMAR_POS_PW", "OVEK_POS_PW"});
    // Setting the variable to an empty string does not clear the list: env_value treats it as
    // unset and the two loopback networks apply.
    c.trusted_proxies = env_value(env, {"QUILLMAR_TRUSTED_PROXIES"}, "127.0.0.1/32,::1/128");
    c.node_name = util::trim(env_value(env, {"QUILLMAR_NODE"}));
    c.public_base_url = env_value(env, {"PUBLIC_BASE_URL"});
    // A whole run of slashes is removed, and a value made only of slashes ends up empty, which
    // Config takes to mean the request's own address.
    while (!c.public_base_url.empty() && c.public_base_url.back() == '/')
        c.public_base_url.pop_back();
    c.guest_public_base_url = env_value(env, {"QUILLMAR_GUEST_PUBLIC_BASE_URL"});
    c.allowed_hosts = env_value(env, {"QUILLMAR_ALLOWED_HOSTS"});
    c.google_maps_browser_key = env_value(env, {"QUILLMAR_GOOGLE_MAPS_BROWSER_KEY"});
    c.guest_accounts = util::trim(env_value(env, {"QUILLMAR_GUEST_ACCOUNTS"})) == "1";
    c.guest_account_required =
        util::trim(env_value(env, {"QUILLMAR_GUEST_ACCOUNT_REQUIRED"})) == "1";
    c.tm_mobile_prefixes = env_value(env, {"QUILLMAR_TM_MOBILE_PREFIXES"}, "6,71,72");
    c.guest_otp_test_code = env_value(env, {"QUILLMAR_GUEST_OTP_TEST_CODE"});
    c.sms_gateway_token = env_value(env, {"QUILLMAR_SMS_GATEWAY_TOKEN"});
    c.guest_identity_secret = env_value(env, {"QUILLMAR_GUEST_IDENTITY_SECRET"});

    // Read before the legacy rename, so a start that fails for want of the schema leaves the old
    // database under its old name.
    auto schema = read_file(fs::path(base_dir) / "schema.sql");
    if (!schema)
        throw std::runtime_error("schema.sql is missing or unreadable in " + base_dir +
                                 "; the program's resources are not installed beside it");
    c.schema = std::move(*schema);

    // Before anything opens the database.
    rename_legacy_db(c.data);
    if (c.cloud) {
        fs::create_directories(c.companies_dir, ec);
        if (ec) throw std::runtime_error("cannot create " + c.companies_dir + ": " + ec.message());
    }
    // Must follow the creation of the data directory, since a new key is written into it.
    c.secret = session_secret(env, c.data);
    return c;
}

}  // namespace qm::app
