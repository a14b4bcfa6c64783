#include "app/rate_limit.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/client_address.h"

using namespace qm;
using namespace qm::app;

namespace {

httplib::Request request(const std::string& peer, const char* header = nullptr,
                         const std::vector<std::string>& values = {}) {
    httplib::Request req;
    req.remote_addr = peer;
    req.remote_port = 40000;
    for (const std::string& v : values)
        req.headers.emplace(header, v);
    return req;
}

std::string repeat(const std::string& part, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i)
        out += part;
    return out;
}

// Fills the install namespace with one-second buckets at `now`. The next new install key,
// a second or more later, finds the namespace full and prunes the whole map.
void fill_install(RateLimiter& rl, double now, size_t n, const std::string& tag) {
    for (size_t i = 0; i < n; ++i)
        ASSERT_TRUE(rl.throttle_at("backup:" + tag + std::to_string(i), 20, 1, now)) << i;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Addresses

TEST(ClientAddress, NormalizesAddresses) {
    struct Case {
        const char* text;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"10.0.0.7", "10.0.0.7"},
        {"  10.0.0.7\t", "10.0.0.7"},
        {"::ffff:10.0.0.7", "10.0.0.7"},  // IPv4-mapped IPv6 is the IPv4 address
        {"::FFFF:0a00:0007", "10.0.0.7"},
        {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
        {"::1", "::1"},
        {"::", "::"},
        {"fe80::1%eth0", "fe80::1%eth0"},  // a link-local address keeps its zone
        {"::ffff:1.2.3.4%eth0", "1.2.3.4"},
        {"", std::nullopt},
        {"garbage", std::nullopt},
        {"unknown", std::nullopt},
        {"1.2.3", std::nullopt},
        {"256.1.1.1", std::nullopt},
        {"01.2.3.4", std::nullopt},
        {"1.2.3.4/32", std::nullopt},
        {"1.2.3.4%eth0", std::nullopt},
        {"fe80::1%", std::nullopt},
        {"1.2.3.4 5", std::nullopt},
        {"2001:db8::g", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(normalize_ip(c.text), c.expected) << "'" << c.text << "'";
    EXPECT_EQ(normalize_ip(std::string("1.2.3.4\0junk", 12)), std::nullopt);
}

TEST(ClientAddress, ParsesTrustedProxies) {
    struct Case {
        const char* config;
        size_t networks;
        std::vector<std::string> trusted, untrusted;
    };
    const Case cases[] = {
        {"127.0.0.1/32,::1/128", 2, {"127.0.0.1", "::1", "::ffff:127.0.0.1"}, {"127.0.0.2", "::2"}},
        // Host bits are allowed; a bare address is one host; junk and empty entries go.
        {" 10.1.2.3/8 , junk, ,fd00::1/8,192.168.1.1,,",
         3,
         {"10.0.0.1", "10.255.255.255", "fd12::5", "192.168.1.1"},
         {"11.0.0.1", "fe00::1", "192.168.1.2", "garbage", ""}},
        {"2001:db8::/32", 1, {"2001:db8::1", "2001:db8:ffff::1"}, {"2001:db9::1", "32.1.13.184"}},
        {"10.0.0.0/31", 1, {"10.0.0.0", "10.0.0.1"}, {"10.0.0.2"}},
        {"fd00::/127", 1, {"fd00::", "fd00::1"}, {"fd00::2"}},
        // Each network holds addresses of its own IP version only.
        {"0.0.0.0/0", 1, {"1.2.3.4", "::ffff:1.2.3.4"}, {"::1", "2001:db8::1"}},
        {"::/0", 1, {"::1", "2001:db8::1"}, {"1.2.3.4", "::ffff:1.2.3.4"}},
        {"::ffff:10.0.0.0/104", 1, {}, {"10.0.0.1"}},
        // Dotted netmasks and host masks; leading zeros in a length.
        {"172.16.0.0/255.240.0.0", 1, {"172.31.0.1"}, {"172.32.0.1"}},
        {"172.16.0.0/0.15.255.255", 1, {"172.31.0.1"}, {"172.32.0.1"}},
        {"10.0.0.0/008", 1, {"10.9.9.9"}, {"11.0.0.0"}},
        {"10.0.0.0/33,10.0.0.0/,::/129,10.0.0.0/8/8,10.0.0.0/+8,1.2.3.4/255.0.255.0,10.0.0.0/ 8,"
         "fe80::%eth0/64,1.2.3.4/x",
         0,
         {},
         {"10.0.0.1", "1.2.3.4", "::1", "fe80::1"}},
        {"", 0, {}, {"127.0.0.1"}},
    };
    for (const auto& c : cases) {
        auto proxies = TrustedProxies::parse(c.config);
        EXPECT_EQ(proxies.size(), c.networks) << c.config;
        for (const auto& ip : c.trusted)
            EXPECT_TRUE(proxies.trusts(ip)) << c.config << " " << ip;
        for (const auto& ip : c.untrusted)
            EXPECT_FALSE(proxies.trusts(ip)) << c.config << " " << ip;
    }
}

TEST(ClientAddress, BelievesForwardingOnlyFromTrustedProxies) {
    const std::string loopback = "127.0.0.1/32,::1/128";
    // 4096 characters: "5.6.7.8," + blanks + "10.0.0.1"; one blank more and the first
    // address is cut to ".6.7.8", which is no address.
    const std::string fits = "5.6.7.8," + std::string(4080, ' ') + "10.0.0.1";
    const std::string cut = "5.6.7.8," + std::string(4081, ' ') + "10.0.0.1";
    struct Case {
        std::string proxies, peer;
        std::vector<std::string> forwarded;
        std::string expected;
    };
    const Case cases[] = {
        // A direct client cannot name another address.
        {loopback, "203.0.113.5", {"9.9.9.9"}, "203.0.113.5"},
        {loopback, "203.0.113.5", {}, "203.0.113.5"},
        // Behind the proxy, the address it appended at the right is the client.
        {loopback, "127.0.0.1", {"9.9.9.9, 5.6.7.8"}, "5.6.7.8"},
        {loopback, "127.0.0.1", {"garbage, 5.6.7.8"}, "5.6.7.8"},
        {loopback, "127.0.0.1", {"5.6.7.8, garbage"}, "127.0.0.1"},
        {loopback, "127.0.0.1", {}, "127.0.0.1"},
        {loopback, "127.0.0.1", {""}, "127.0.0.1"},
        {loopback, "127.0.0.1", {"5.6.7.8,"}, "127.0.0.1"},
        {loopback, "127.0.0.1", {" 5.6.7.8 "}, "5.6.7.8"},
        {loopback, "127.0.0.1", {"::ffff:5.6.7.8"}, "5.6.7.8"},
        {loopback, "127.0.0.1", {"9.9.9.9", "5.6.7.8"}, "5.6.7.8"},  // two fields read as one
        {loopback, "127.0.0.1", {"2001:DB8::7"}, "2001:db8::7"},
        // A chain of trusted proxies is walked through.
        {"127.0.0.1,10.0.0.0/8", "127.0.0.1", {"9.9.9.9, 5.6.7.8, 10.0.0.2, 10.0.0.3"}, "5.6.7.8"},
        {"127.0.0.1,10.0.0.0/8", "127.0.0.1", {"10.0.0.2, 10.0.0.3"}, "127.0.0.1"},
        // IPv4-mapped peers are IPv4 peers, trusted or not.
        {loopback, "::ffff:10.0.0.7", {"9.9.9.9"}, "10.0.0.7"},
        {loopback, "::ffff:127.0.0.1", {"5.6.7.8"}, "5.6.7.8"},
        // IPv6 proxies and networks.
        {loopback, "::1", {"5.6.7.8"}, "5.6.7.8"},
        {"fd00::/8", "fd00::5", {"2001:db8::7, fd00::9"}, "2001:db8::7"},
        {"fd00::/8", "fd00::5", {"fd00::8, fd00::9"}, "fd00::5"},
        {"fd00::/8", "fe80::5", {"2001:db8::7"}, "fe80::5"},
        // No proxies configured: nobody's header is believed.
        {"", "127.0.0.1", {"5.6.7.8"}, "127.0.0.1"},
        // No peer address at all.
        {loopback, "", {"5.6.7.8"}, "unknown"},
        {loopback, "not-an-address", {"5.6.7.8"}, "unknown"},
        // At most the last 32 parts are examined.
        {"127.0.0.1,10.0.0.0/8", "127.0.0.1", {"5.6.7.8" + repeat(",10.0.0.1", 31)}, "5.6.7.8"},
        {"127.0.0.1,10.0.0.0/8", "127.0.0.1", {"5.6.7.8" + repeat(",10.0.0.1", 32)}, "127.0.0.1"},
        // At most the last 4096 characters are examined.
        {"127.0.0.1,10.0.0.0/8", "127.0.0.1", {fits}, "5.6.7.8"},
        {"127.0.0.1,10.0.0.0/8", "127.0.0.1", {cut}, "127.0.0.1"},
    };
    for (const auto& c : cases) {
        auto req = request(c.peer, "X-Forwarded-For", c.forwarded);
        EXPECT_EQ(client_ip(req, TrustedProxies::parse(c.proxies)), c.expected)
            << c.proxies << " | " << c.peer << " | "
            << (c.forwarded.empty() ? "(none)" : c.forwarded[0].substr(0, 60));
    }
}

TEST(ClientAddress, KnowsHttpsFromTrustedProxiesOnly) {
    const auto proxies = TrustedProxies::parse("127.0.0.1/32,::1/128");
    struct Case {
        std::string peer;
        std::vector<std::string> proto;
        bool https;
    };
    const Case cases[] = {
        {"127.0.0.1", {"https"}, true},
        {"::1", {" HTTPS "}, true},
        {"::ffff:127.0.0.1", {"https"}, true},
        {"127.0.0.1", {"http"}, false},
        {"127.0.0.1", {}, false},
        {"127.0.0.1", {""}, false},
        {"127.0.0.1", {"http, https"}, true},  // the last proxy's word counts
        {"127.0.0.1", {"https, http"}, false},
        {"127.0.0.1", {"http", "https"}, true},
        {"127.0.0.1", {std::string(100, 'x') + ",https"}, true},
        {"127.0.0.1", {"https" + std::string(64, ' ')}, false},  // only the last 64 count
        {"127.0.0.1", {"https x"}, false},
        {"203.0.113.5", {"https"}, false},  // a direct client's word is not believed
        {"", {"https"}, false},
    };
    for (const auto& c : cases) {
        auto req = request(c.peer, "X-Forwarded-Proto", c.proto);
        EXPECT_EQ(request_is_https(req, proxies), c.https)
            << c.peer << " | " << (c.proto.empty() ? "(none)" : c.proto[0].substr(0, 40));
    }
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
    // A TLS connection is HTTPS whoever the peer is. The handle is only tested for null.
    auto req = request("203.0.113.5");
    int tls_marker = 0;
    req.ssl = reinterpret_cast<const SSL*>(&tls_marker);
    EXPECT_TRUE(request_is_https(req, proxies));
#endif
}

// ---------------------------------------------------------------------------------------------
// Limiter

TEST(RateLimit, ChoosesNamespaceAndHashesKeys) {
    const std::pair<const char*, const char*> cases[] = {
        {"login:1.2.3.4", "auth"},
        {"owner:1.2.3.4", "auth"},
        {"start:1.2.3.4", "auth"},
        {"login", "auth"},
        {"guest-auth-start:1.2.3.4", "guest"},
        {"guest-profile:avatar:ip:1.2.3.4", "guest"},
        {"guest-:x", "guest"},
        {"guest:x", "other"},
        {"guestx-:x", "other"},
        {"backup:1.2.3.4", "install"},
        {"checkin:1.2.3.4", "install"},
        {"lead:1.2.3.4", "public"},
        {"public-order:qr:cafe:1.2.3.4", "other"},
        {"qr-status-ip:cafe:1.2.3.4", "other"},
        {"Login:1.2.3.4", "other"},
        {":login", "other"},
        {"", "other"},
    };
    for (auto [key, ns] : cases) {
        EXPECT_EQ(RateLimiter::namespace_of(key), ns) << key;
        const std::string bk = RateLimiter::bucket_key(key);
        ASSERT_EQ(bk.size(), std::string(ns).size() + 1 + 2 * kRateLimitDigestBytes) << key;
        EXPECT_EQ(bk.substr(0, bk.find(':')), ns) << key;
        EXPECT_EQ(bk.find_first_not_of("0123456789abcdef", bk.find(':') + 1), std::string::npos);
    }
    // BLAKE2b-128 personalised with "quillmar-rate"; the key itself is not kept.
    EXPECT_EQ(RateLimiter::bucket_key("login:203.0.113.5"),
              "auth:4ed971f69dcc4bcc44a9f71de79309cf");
    EXPECT_EQ(RateLimiter::bucket_key(""), "other:9f7a28465ac4d70f943215f0ead03e1f");
    EXPECT_NE(RateLimiter::bucket_key("login:1.2.3.4"), RateLimiter::bucket_key("login:1.2.3.5"));
}

TEST(RateLimit, SlidingWindow) {
    RateLimiter rl;
    struct Step {
        double t;
        const char* key;
        bool allowed;
    };
    // limit 10, window 300.
    const Step steps[] = {
        {0, "login:a", true},      {1, "login:a", true},      {2, "login:a", true},
        {3, "login:a", true},      {4, "login:a", true},      {5, "login:a", true},
        {6, "login:a", true},      {7, "login:a", true},      {8, "login:a", true},
        {9, "login:a", true},      {10, "login:a", false},    {10, "login:b", true},  // keys apart
        {150, "login:a", false},   {299.9, "login:a", false},  // refusals are not counted...
        {300, "login:a", true},  // ...so the first hit leaving the window lets one through
        {300.5, "login:a", false}, {301, "login:a", true},    {301, "login:a", false},
        {900, "login:a", true},
    };
    for (const auto& s : steps)
        EXPECT_EQ(rl.throttle_at(s.key, 10, 300, s.t), s.allowed) << s.key << " at " << s.t;
    EXPECT_EQ(rl.bucket_count(), 2u);
}

TEST(RateLimit, RefusesLimitOrWindowBelowOne) {
    RateLimiter rl;
    const std::pair<int, double> cases[] = {
        {0, 300}, {-1, 300}, {10, 0}, {10, 0.5}, {10, -300}, {10, std::nan("")},
    };
    for (auto [limit, window] : cases) {
        try {
            rl.throttle_at("login:x", limit, window, 0);
            ADD_FAILURE() << limit << " " << window;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "rate-limit limit and window must be positive");
        }
    }
    EXPECT_THROW(rl.throttle("login:x", 0, 300), std::invalid_argument);
    EXPECT_THROW(rl.rate_ok("1.2.3.4", 6, 0), std::invalid_argument);
    EXPECT_EQ(rl.bucket_count(), 0u);
    EXPECT_TRUE(rl.throttle_at("login:x", 1, 1, 0));
}

TEST(RateLimit, FullNamespaceRefusesNewKeysOnly) {
    RateLimiter rl;
    for (int i = 0; i < 8000; ++i)
        ASSERT_TRUE(rl.throttle_at("login:10.0." + std::to_string(i), 10, 300, 0)) << i;
    EXPECT_EQ(rl.bucket_count(), 8000u);

    struct Step {
        double t;
        const char* key;
        bool allowed;
    };
    const Step steps[] = {
        {10, "login:203.0.113.5", false},  // a new sign-in address: the auth share is full
        {10, "owner:203.0.113.5", false},
        {10, "start:203.0.113.5", false},
        {10, "login:10.0.7", true},                  // known addresses keep their own count
        {10, "guest-auth-start:203.0.113.5", true},  // other shares are untouched
        {10, "lead:203.0.113.5", true},
        {10, "checkin:203.0.113.5", true},
        {10, "public-order:web:cafe:203.0.113.5", true},
        {299, "login:203.0.113.5", false},   // still live
        {300.5, "login:203.0.113.5", true},  // the 7999 stale buckets are pruned
    };
    for (const auto& s : steps)
        EXPECT_EQ(rl.throttle_at(s.key, 10, 300, s.t), s.allowed) << s.key << " at " << s.t;
    // Left: login:10.0.7, the four other namespaces' keys, and the new sign-in address.
    EXPECT_EQ(rl.bucket_count(), 6u);
}

TEST(RateLimit, PrunesAtMostOncePerInterval) {
    RateLimiter rl;
    fill_install(rl, 0, 6000, "a");  // window 1: stale from t = 1 on
    EXPECT_EQ(rl.bucket_count(), 6000u);
    struct Step {
        double t;
        bool allowed;
        size_t buckets;
    };
    const Step steps[] = {
        {0.5, false, 6000},  // prunes, but nothing is stale yet
        {1.2, false, 6000},  // all stale, but the last prune was 0.7 s ago
        {1.5, true, 1},      // a second later: pruned, room again
    };
    for (const auto& s : steps) {
        EXPECT_EQ(rl.throttle_at("checkin:new", 20, 86400, s.t), s.allowed) << s.t;
        EXPECT_EQ(rl.bucket_count(), s.buckets) << s.t;
    }
}

TEST(RateLimit, BucketKeepsItsLargestWindow) {
    RateLimiter rl;
    EXPECT_TRUE(rl.throttle_at("guest-auth-start:k", 10, 3600, 0));
    EXPECT_TRUE(rl.throttle_at("guest-auth-start:k", 10, 300, 10));  // last hit at 10

    // 3605 is within 3600 s of the last hit: a forced prune keeps the bucket.
    fill_install(rl, 10, 6000, "a");
    EXPECT_TRUE(rl.throttle_at("backup:x", 20, 86400, 3605));
    EXPECT_EQ(rl.bucket_count(), 2u);  // the guest key and backup:x

    // 3611 is more than 3600 s after it: the next prune removes it.
    fill_install(rl, 3605, 5999, "b");
    EXPECT_TRUE(rl.throttle_at("backup:y", 20, 86400, 3611));
    EXPECT_EQ(rl.bucket_count(), 2u);  // backup:x and backup:y

    // A bucket emptied by a shorter window still remembers the longer one.
    EXPECT_TRUE(rl.throttle_at("lead:z", 6, 3600, 4000));
    EXPECT_TRUE(rl.throttle_at("lead:z", 6, 300, 4500));  // the 4000 hit leaves; 3600 stays
    fill_install(rl, 4500, 5998, "c");
    EXPECT_TRUE(rl.throttle_at("backup:w", 20, 86400, 8000));
    EXPECT_EQ(rl.bucket_count(), 4u);  // backup:x, backup:y, lead:z, backup:w
}

TEST(RateLimit, RateOkLimitsLeadCapturePerAddress) {
    RateLimiter rl;
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(rl.rate_ok("203.0.113.5")) << i;
    EXPECT_FALSE(rl.rate_ok("203.0.113.5"));
    EXPECT_FALSE(rl.throttle("lead:203.0.113.5", 6, 600));  // the same bucket
    EXPECT_TRUE(rl.rate_ok("203.0.113.6"));
    EXPECT_TRUE(rl.rate_ok("203.0.113.5", 60, 600));  // event reports allow more
    EXPECT_EQ(rl.bucket_count(), 2u);
}

TEST(RateLimit, ManyThreadsShareOneLimiter) {
    RateLimiter rl;
    constexpr int kThreads = 8, kCalls = 3000, kLimit = 1000;
    std::atomic<int> shared_passes{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i) {
                if (rl.throttle("login:shared", kLimit, 3600)) ++shared_passes;
                // Distinct keys grow the map and fill the auth share while others prune.
                rl.throttle("guest-status-ip:" + std::to_string(t) + ":" + std::to_string(i), 5, 1);
                rl.throttle("owner:" + std::to_string(t * kCalls + i), 10, 300);
                if (i % 500 == 0) (void)rl.bucket_count();
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(shared_passes.load(), kLimit);
    EXPECT_LE(rl.bucket_count(), kRateLimitMaxKeys);
}
