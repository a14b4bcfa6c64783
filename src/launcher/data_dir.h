// Where the desktop program keeps the shop database and every other writable file.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace qm::launcher {

inline constexpr const char* kProductDataDirName = "Quillmar F&B";

// The per-user data directory, created with its missing parents. Each argument defaults
// to the running process's own (environment, platform "linux"/"darwin"/"win32", home).
// Throws std::filesystem::filesystem_error when the directory cannot be created.
std::string resolve_data_dir(
    const std::optional<std::map<std::string, std::string>>& environ = std::nullopt,
    const std::optional<std::string>& platform = std::nullopt,
    const std::optional<std::string>& home = std::nullopt);

}  // namespace qm::launcher
