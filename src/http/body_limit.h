// Request body caps, chosen by path, and the check of a declared Content-Length.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qm::http {

inline constexpr uint64_t kCapCloudBackup = 63963136;       // 60 MiB snapshot + 1 MiB
inline constexpr uint64_t kCapGuestAvatar = 6291456;        // 6 MiB
inline constexpr uint64_t kCapApi = 262144;                 // 256 KiB
inline constexpr uint64_t kCapDefault = 12582912;           // 12 MiB
inline constexpr uint64_t kCapRestore = uint64_t{1} << 30;  // 1 GiB, spooled to disk
inline constexpr uint64_t kCapLargest = kCapRestore;
// How much of a body past its cap is still read (and dropped) so the refusal reaches the client.
inline constexpr uint64_t kDrainPastCap = 16u << 20;

uint64_t body_cap(std::string_view path);

enum class DeclaredLength { Absent, Ok, Invalid, TooLarge };
// Classifies a request's Content-Length header against the cap of its path.
DeclaredLength check_declared_length(bool present, std::string_view value, uint64_t cap);
// The same for every Content-Length header of a request: several that disagree, or one
// beside a chunked Transfer-Encoding, are Invalid, since a proxy in front may have read
// the body by another of them.
DeclaredLength check_declared_lengths(const std::vector<std::string>& values, bool chunked,
                                      uint64_t cap);

}  // namespace qm::http
