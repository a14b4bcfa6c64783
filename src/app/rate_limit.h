// An in-memory sliding-window rate limiter with bounded memory, shared by the public and
// sign-in endpoints.
//
// A flood of distinct keys can neither grow memory without bound nor reset another client's
// count: keys are hashed to a fixed size, every family of callers (a namespace, chosen by the
// key's prefix) has its own reserved share of the key space, and a full share refuses new keys
// instead of evicting live ones. Nothing is persisted; a restart empties every bucket.
//
// Thread safety: one RateLimiter is meant to live for the whole process and be shared by all
// request threads. Every public member may be called concurrently; all limiter state is
// guarded by one mutex, held for the whole of a call (including pruning and recounting).
#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qm::app {

inline constexpr size_t kRateLimitMaxKeys = 50000;      // buckets in all
inline constexpr size_t kRateLimitDigestBytes = 16;     // size of the hashed bucket key
inline constexpr double kRateLimitPruneInterval = 1.0;  // least seconds between two prunes
inline constexpr const char* kRateLimitPersonal = "quillmar-rate";

struct RateLimitNamespace {
    const char* name;
    size_t max_keys;
};
// The namespaces and the buckets each may hold. Their shares add up to the total, so one
// family of callers can never take the key space of another.
inline constexpr std::array<RateLimitNamespace, 5> kRateLimitNamespaces{{
    {"auth", 8000},     // "login", "owner", "start"
    {"guest", 28000},   // any prefix beginning with "guest-"
    {"install", 6000},  // "backup", "checkin"
    {"public", 4000},   // "lead"
    {"other", 4000},    // everything else
}};

class RateLimiter {
  public:
    RateLimiter();
    RateLimiter(const RateLimiter&) = delete;
    RateLimiter& operator=(const RateLimiter&) = delete;

    // True when the call is allowed (and counted): fewer than `limit` calls with this key
    // were counted in the last `window_seconds`. False when it is over the limit, or when
    // the key is new and its namespace (or the whole map) is full. A refused call is not
    // counted. Throws std::invalid_argument when `limit` or `window_seconds` is below 1 (a
    // programming error). Times come from std::chrono::steady_clock.
    bool throttle(std::string_view key, int limit, double window_seconds);

    // The same at an explicit time in seconds on any monotonic scale; for tests, which move
    // time without sleeping. Do not mix with throttle() on one instance.
    bool throttle_at(std::string_view key, int limit, double window_seconds, double now_seconds);

    // The public lead-capture limit of one client address: throttle("lead:" + address).
    bool rate_ok(const std::string& client_address, int limit = 6, double window_seconds = 600);

    // Buckets currently held, stale ones included until a prune removes them.
    size_t bucket_count() const;

    // The namespace of a key, chosen by its text before the first ":".
    static std::string_view namespace_of(std::string_view key);
    // What is stored for a key: its namespace, ":" and the lower-case hex of a 16-byte
    // BLAKE2b digest of the key personalised with kRateLimitPersonal. The key itself is
    // never stored.
    static std::string bucket_key(std::string_view key);

  private:
    struct Bucket {
        double window = 0;        // the largest window ever used with the key
        std::deque<double> hits;  // ascending
        size_t ns = 0;            // index into kRateLimitNamespaces
    };

    bool throttle_locked(std::string_view key, int limit, double window, double now);
    void recount_if_inconsistent();
    void prune(double now);

    mutable std::mutex mutex_;
    std::unordered_map<std::string, Bucket> buckets_;
    std::array<size_t, kRateLimitNamespaces.size()> counts_{};
    std::optional<double> last_prune_;
};

}  // namespace qm::app
