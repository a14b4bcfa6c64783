#include "app/rate_limit.h"

#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <numeric>
#include <stdexcept>

#include "util/crypto.h"

namespace qm::app {

namespace {

enum Namespace : size_t { kAuth = 0, kGuest, kInstall, kPublic, kOther };

static_assert(std::string_view(kRateLimitNamespaces[kAuth].name) == "auth");
static_assert(std::string_view(kRateLimitNamespaces[kOther].name) == "other");
static_assert([] {
    size_t sum = 0;
    for (const auto& ns : kRateLimitNamespaces)
        sum += ns.max_keys;
    return sum == kRateLimitMaxKeys;
}());

void ensure_sodium() {
    // sodium_init is safe to call from several threads; the static makes it run once.
    static const int ready = sodium_init();
    if (ready < 0) throw std::runtime_error("libsodium could not be initialised");
}

size_t namespace_index(std::string_view key) {
    std::string_view prefix = key.substr(0, key.find(':'));
    if (prefix == "login" || prefix == "owner" || prefix == "start") return kAuth;
    if (prefix.starts_with("guest-")) return kGuest;
    if (prefix == "backup" || prefix == "checkin") return kInstall;
    if (prefix == "lead") return kPublic;
    return kOther;
}

std::string digest_key(std::string_view ns, std::string_view key) {
    ensure_sodium();
    unsigned char personal[crypto_generichash_blake2b_PERSONALBYTES] = {};
    static_assert(std::char_traits<char>::length(kRateLimitPersonal) <= sizeof personal);
    std::memcpy(personal, kRateLimitPersonal, std::strlen(kRateLimitPersonal));
    unsigned char out[kRateLimitDigestBytes];
    crypto_generichash_blake2b_salt_personal(out, sizeof out,
                                             reinterpret_cast<const unsigned char*>(key.data()),
                                             key.size(), nullptr, 0, nullptr, personal);
    std::string bk(ns);
    bk += ':';
    bk += util::to_hex(std::string_view(reinterpret_cast<const char*>(out), sizeof out));
    return bk;
}

double steady_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

RateLimiter::RateLimiter() {
    ensure_sodium();
}

std::string_view RateLimiter::namespace_of(std::string_view key) {
    return kRateLimitNamespaces[namespace_index(key)].name;
}

std::string RateLimiter::bucket_key(std::string_view key) {
    return digest_key(namespace_of(key), key);
}

bool RateLimiter::throttle(std::string_view key, int limit, double window_seconds) {
    std::lock_guard lock(mutex_);
    // The clock is read under the lock, so hits reach every bucket in ascending order.
    return throttle_locked(key, limit, window_seconds, steady_seconds());
}

bool RateLimiter::throttle_at(std::string_view key, int limit, double window_seconds,
                              double now_seconds) {
    std::lock_guard lock(mutex_);
    return throttle_locked(key, limit, window_seconds, now_seconds);
}

bool RateLimiter::rate_ok(const std::string& client_address, int limit, double window_seconds) {
    return throttle("lead:" + client_address, limit, window_seconds);
}

size_t RateLimiter::bucket_count() const {
    std::lock_guard lock(mutex_);
    return buckets_.size();
}

// One call of the limiter, with the lock held.
//
// Invariants: a bucket exists only while it holds at least one hit; counts_[ns] is the number
// of buckets of namespace ns (repaired here if it ever is not); no namespace holds more
// buckets than its share and the map never more than kRateLimitMaxKeys. A live bucket is
// never evicted to make room: when a share is full, new keys are refused (fail closed).
//
// 1. A limit or window below 1 is a programming error.
// 2. Derive the namespace and the bucket key; recount the namespaces if their counts do not
//    add up to the number of buckets.
// 3. Keep the bucket's hits strictly newer than now - window. If some remain, the bucket keeps
//    the larger of its stored window and this one; if none remain, the bucket goes.
// 4. With `limit` hits or more remaining, refuse. The refused call is not recorded, so a client
//    that keeps calling passes again as soon as its oldest counted hit leaves the window.
// 5. A new bucket needs room in its namespace and in the map. When either is full, prune stale
//    buckets (at most once per kRateLimitPruneInterval); if still full, refuse.
// 6. Record now as a hit, keep the larger window, allow.
bool RateLimiter::throttle_locked(std::string_view key, int limit, double window, double now) {
    // 1. (NaN is refused too: it would make every hit stale and the limit void.)
    if (limit < 1 || !(window >= 1))
        throw std::invalid_argument("rate-limit limit and window must be positive");

    // 2.
    const size_t ns = namespace_index(key);
    const std::string bk = digest_key(kRateLimitNamespaces[ns].name, key);
    recount_if_inconsistent();

    // 3.
    const double cutoff = now - window;
    double stored_window = window;
    auto it = buckets_.find(bk);
    if (it != buckets_.end()) {
        stored_window = std::max(it->second.window, window);
        auto& hits = it->second.hits;
        while (!hits.empty() && hits.front() <= cutoff)
            hits.pop_front();
        if (!hits.empty()) {
            it->second.window = stored_window;
        } else {
            buckets_.erase(it);
            it = buckets_.end();
            if (counts_[ns] > 0) --counts_[ns];
        }
    }

    // 4.
    const size_t remaining = it == buckets_.end() ? 0 : it->second.hits.size();
    if (remaining >= static_cast<size_t>(limit)) return false;

    // 5.
    if (it == buckets_.end()) {
        const size_t cap =
            std::clamp<size_t>(kRateLimitNamespaces[ns].max_keys, 1, kRateLimitMaxKeys);
        auto full = [&] { return counts_[ns] >= cap || buckets_.size() >= kRateLimitMaxKeys; };
        if (full()) {
            if (!last_prune_ || now - *last_prune_ >= kRateLimitPruneInterval) {
                prune(now);
                last_prune_ = now;
            }
            if (full()) return false;
        }
        ++counts_[ns];
        it = buckets_.emplace(bk, Bucket{stored_window, {}, ns}).first;
    }

    // 6. Hits stay ascending even if a caller's clock steps back.
    auto& hits = it->second.hits;
    if (hits.empty() || hits.back() <= now)
        hits.push_back(now);
    else
        hits.insert(std::upper_bound(hits.begin(), hits.end(), now), now);
    it->second.window = std::max(it->second.window, window);
    return true;
}

void RateLimiter::recount_if_inconsistent() {
    const size_t sum = std::accumulate(counts_.begin(), counts_.end(), size_t{0});
    if (sum == buckets_.size()) return;
    counts_.fill(0);
    for (const auto& [bk, bucket] : buckets_)
        ++counts_[bucket.ns];
}

// Removes every bucket with no hit newer than now - its stored window. Walks the whole map,
// which is why it runs only when a share is full, and at most once per prune interval.
void RateLimiter::prune(double now) {
    for (auto it = buckets_.begin(); it != buckets_.end();) {
        const Bucket& b = it->second;
        if (b.hits.empty() || b.hits.back() <= now - b.window) {
            if (counts_[b.ns] > 0) --counts_[b.ns];
            it = buckets_.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace qm::app
