/*
 * Works out a per-user parent folder from the platform, environment and home directory, appends
 * the product folder, creates it and returns its absolute path. Values passed in replace those of
 * the running process, which lets one machine exercise the rules of every platform.
 */
#include "launcher/data_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "app/config.h"

namespace qm::launcher {

namespace fs = std::filesystem;

namespace {

std::string current_platform() {
#if defined(_WIN32)
    return "win32";
#elif defined(__APPLE__)
    return "darwin";
#else
    return "linux";
#endif
}

std::string current_home() {
    // An empty HOME counts as unset; the password database comes next, then the working directory.
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return fs::current_path().string();
}

std::string expand_tilde(const std::string& p, const std::string& home) {
    if (p == "~") return home;
    // Only a leading "~" followed by a separator is replaced: with home "/h", "~/custom" becomes
    // "/h/custom", while "~bob/x" is returned unchanged.
    if (p.starts_with("~/") || p.starts_with("~\\")) return home + p.substr(1);
    return p;
}

std::string non_empty(const std::map<std::string, std::string>& env, const char* name) {
    auto it = env.find(name);
    return it == env.end() ? "" : it->second;
}

}  // namespace

std::string resolve_data_dir(const std::optional<std::map<std::string, std::string>>& environ,
                             const std::optional<std::string>& platform,
                             const std::optional<std::string>& home) {
    const auto env = environ ? *environ : app::process_env();
    const std::string plat = platform ? *platform : current_platform();
    const std::string h = home ? *home : current_home();
    fs::path parent;
    if (plat == "win32") {
        std::string local = non_empty(env, "LOCALAPPDATA");
        parent =
            !local.empty() ? fs::path(expand_tilde(local, h)) : fs::path(h) / "AppData" / "Local";
    } else if (plat == "darwin") {
        parent = fs::path(h) / "Library" / "Application Support";
    } else {
        std::string xdg = non_empty(env, "XDG_DATA_HOME");
        parent = !xdg.empty() ? fs::path(expand_tilde(xdg, h)) : fs::path(h) / ".local" / "share";
    }
    // Made absolute now, because prepare_process changes the working directory afterwards and a
    // relative path would then point elsewhere.
    fs::path dir = fs::absolute(parent / kProductDataDirName);
    fs::create_directories(dir);
    return dir.string();
}

}  // namespace qm::launcher
