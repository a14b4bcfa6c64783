// The client's address as the server believes it, and whether a request came over HTTPS.
// Forwarding headers (X-Forwarded-For, X-Forwarded-Proto) are believed only when the peer of
// the connection is one of the configured proxies; a direct client can send anything it likes
// in them and is still judged by its own address.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace httplib {
struct Request;
}

namespace qm::app {

// At most this many forwarded addresses are examined, taken from the end of the header.
inline constexpr size_t kMaxForwardedHops = 32;
// At most this many characters of the forwarding header are examined (its end).
inline constexpr size_t kMaxForwardedSuffix = 4096;
// At most this many characters of X-Forwarded-Proto are examined (its end).
inline constexpr size_t kMaxForwardedProtoSuffix = 64;

// The canonical text of an IPv4 or IPv6 address given as `text` (surrounding white space
// ignored): "10.0.0.7", "2001:db8::1". An IPv6 address that maps an IPv4 address
// (::ffff:a.b.c.d) becomes that IPv4 address. A link-local IPv6 address may carry a zone
// ("fe80::1%eth0"), which is kept. nullopt when the text is no address.
std::optional<std::string> normalize_ip(std::string_view text);

// The configured proxies: a list of IPv4 and IPv6 networks. Immutable once parsed, so one
// instance may be shared by every request thread.
class TrustedProxies {
  public:
    // `config` is a comma-separated list of addresses ("127.0.0.1", a /32 or /128) and
    // networks ("10.0.0.0/8", "fd00::/8"; an IPv4 network may also give a dotted netmask).
    // Entries are trimmed; host bits in a network are allowed ("10.1.2.3/8" is 10.0.0.0/8);
    // empty and unparsable entries are dropped.
    static TrustedProxies parse(const std::string& config);

    // Whether a configured network of the same IP version contains the address. The address
    // is normalised first, so "::ffff:127.0.0.1" is judged as 127.0.0.1; no address, false.
    bool trusts(std::string_view normalized_ip) const;

    size_t size() const { return networks_.size(); }

  private:
    struct Network {
        int family = 0;  // AF_INET or AF_INET6
        std::array<unsigned char, 16> bytes{};
        int prefix = 0;
    };
    std::vector<Network> networks_;
};

// The client's address: the connection's peer, or, when the peer is a trusted proxy, the
// rightmost address of X-Forwarded-For that is not itself a trusted proxy. The walk goes from
// the right over at most the last kMaxForwardedHops parts of the header's last
// kMaxForwardedSuffix characters and stops at the first part that is no address; when it
// finds no untrusted address the result is the peer. "unknown" when the peer has no address.
// Several X-Forwarded-For fields count as one, joined in order by commas.
std::string client_ip(const httplib::Request& req, const TrustedProxies& proxies);

// Whether the request came over HTTPS: the connection itself is TLS, or the peer is a trusted
// proxy and the last value of X-Forwarded-Proto (its last 64 characters, after the last comma,
// trimmed, any case) is "https".
bool request_is_https(const httplib::Request& req, const TrustedProxies& proxies);

}  // namespace qm::app
