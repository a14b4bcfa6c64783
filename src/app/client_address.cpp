#include "app/client_address.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>

#include <bit>
#include <cstdint>
#include <cstring>

#include "util/text.h"

namespace qm::app {

namespace {

struct Address {
    int family = 0;
    std::array<unsigned char, 16> bytes{};  // IPv4 uses the first 4
    std::string zone;                       // IPv6 only, without the "%"
};

// inet_pton reads a C string: text holding a NUL would be cut short and read as something
// it is not, so such text is no address.
bool pton(int family, std::string_view text, unsigned char* out) {
    if (text.find('\0') != std::string_view::npos) return false;
    std::string z(text);
    return inet_pton(family, z.c_str(), out) == 1;
}

// An address exactly as written (no trimming, no IPv4 mapping).
std::optional<Address> parse_address(std::string_view text) {
    Address a;
    if (pton(AF_INET, text, a.bytes.data())) {
        a.family = AF_INET;
        return a;
    }
    std::string_view host = text;
    size_t percent = text.find('%');
    if (percent != std::string_view::npos) {
        host = text.substr(0, percent);
        a.zone = std::string(text.substr(percent + 1));
        if (a.zone.empty() || a.zone.find('%') != std::string::npos) return std::nullopt;
    }
    if (!pton(AF_INET6, host, a.bytes.data())) return std::nullopt;
    a.family = AF_INET6;
    return a;
}

// ::ffff:a.b.c.d becomes a.b.c.d (the zone, meaningless for IPv4, is dropped).
void unmap_ipv4(Address& a) {
    static const unsigned char prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (a.family != AF_INET6 || std::memcmp(a.bytes.data(), prefix, 12) != 0) return;
    std::array<unsigned char, 16> v4{};
    std::memcpy(v4.data(), a.bytes.data() + 12, 4);
    a = Address{AF_INET, v4, {}};
}

std::string canonical_text(const Address& a) {
    char buf[INET6_ADDRSTRLEN];
    if (!inet_ntop(a.family, a.bytes.data(), buf, sizeof buf)) return {};
    std::string out(buf);
    if (!a.zone.empty()) out += "%" + a.zone;
    return out;
}

std::optional<Address> normalized(std::string_view text) {
    auto a = parse_address(util::trim(text));
    if (a) unmap_ipv4(*a);
    return a;
}

// A prefix length: ASCII digits only (leading zeros allowed), at most `max_bits`.
std::optional<int> parse_prefix_length(std::string_view text, int max_bits) {
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    size_t first = text.find_first_not_of('0');
    if (first == std::string_view::npos) return 0;
    text.remove_prefix(first);
    if (text.size() > 3) return std::nullopt;
    int value = 0;
    for (char c : text)
        value = value * 10 + (c - '0');
    if (value > max_bits) return std::nullopt;
    return value;
}

// An IPv4 netmask ("255.255.0.0") or host mask ("0.0.255.255") given in place of a length.
std::optional<int> parse_ipv4_mask(std::string_view text) {
    unsigned char b[4];
    if (!pton(AF_INET, text, b)) return std::nullopt;
    uint32_t mask = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
    for (uint32_t m : {mask, ~mask}) {
        // Contiguous ones from the top: the inverse plus one is a power of two (or zero).
        uint32_t inverse = ~m;
        if ((inverse & (inverse + 1)) == 0) return 32 - std::popcount(inverse);
    }
    return std::nullopt;
}

bool contains(const std::array<unsigned char, 16>& net, int prefix,
              const std::array<unsigned char, 16>& addr) {
    int whole = prefix / 8;
    if (std::memcmp(net.data(), addr.data(), static_cast<size_t>(whole)) != 0) return false;
    int rest = prefix % 8;
    if (rest == 0) return true;
    auto mask = static_cast<unsigned char>(0xff << (8 - rest));
    return (net[static_cast<size_t>(whole)] & mask) == (addr[static_cast<size_t>(whole)] & mask);
}

// All fields of a header, in order, joined by commas: several fields of one name say the
// same as one field listing their values.
std::string joined_header(const httplib::Request& req, const char* name) {
    std::string out;
    auto [begin, end] = req.headers.equal_range(name);
    for (auto it = begin; it != end; ++it) {
        if (it != begin) out += ',';
        out += it->second;
    }
    return out;
}

std::string_view last_chars(std::string_view s, size_t n) {
    return s.size() > n ? s.substr(s.size() - n) : s;
}

}  // namespace

std::optional<std::string> normalize_ip(std::string_view text) {
    auto a = normalized(text);
    if (!a) return std::nullopt;
    return canonical_text(*a);
}

TrustedProxies TrustedProxies::parse(const std::string& config) {
    TrustedProxies out;
    for (const std::string& raw : util::split(config, ',')) {
        std::string entry = util::trim(raw);
        if (entry.empty()) continue;
        size_t slash = entry.find('/');
        std::string_view host = std::string_view(entry).substr(0, slash);
        Address a;
        if (pton(AF_INET, host, a.bytes.data())) {
            a.family = AF_INET;
        } else if (pton(AF_INET6, host, a.bytes.data())) {
            a.family = AF_INET6;
        } else {
            continue;
        }
        int max_bits = a.family == AF_INET ? 32 : 128;
        std::optional<int> prefix = max_bits;
        if (slash != std::string::npos) {
            std::string_view length = std::string_view(entry).substr(slash + 1);
            prefix = parse_prefix_length(length, max_bits);
            if (!prefix && a.family == AF_INET) prefix = parse_ipv4_mask(length);
        }
        if (!prefix) continue;
        out.networks_.push_back({a.family, a.bytes, *prefix});
    }
    return out;
}

bool TrustedProxies::trusts(std::string_view normalized_ip) const {
    auto a = normalized(normalized_ip);
    if (!a) return false;
    for (const Network& n : networks_)
        if (n.family == a->family && contains(n.bytes, n.prefix, a->bytes)) return true;
    return false;
}

std::string client_ip(const httplib::Request& req, const TrustedProxies& proxies) {
    auto peer = normalize_ip(req.remote_addr);
    if (!peer) return "unknown";
    if (!proxies.trusts(*peer)) return *peer;

    // Each proxy appends the address it received the request from, so the header reads
    // left to right from the (unverifiable) origin to the last proxy. Walking from the
    // right, the first address that is not one of our proxies is the one a trusted proxy
    // saw; anything left of it was written by the client. A part that is no address means
    // the chain can no longer be followed, and the peer is all we know.
    const std::string header = joined_header(req, "X-Forwarded-For");
    const std::string_view tail = last_chars(header, kMaxForwardedSuffix);
    size_t end = tail.size();
    for (size_t hop = 0; hop < kMaxForwardedHops; ++hop) {
        size_t comma = end == 0 ? std::string_view::npos : tail.rfind(',', end - 1);
        size_t start = comma == std::string_view::npos ? 0 : comma + 1;
        auto hop_ip = normalize_ip(tail.substr(start, end - start));
        if (!hop_ip) break;
        if (!proxies.trusts(*hop_ip)) return *hop_ip;
        if (comma == std::string_view::npos) break;
        end = comma;
    }
    return *peer;
}

bool request_is_https(const httplib::Request& req, const TrustedProxies& proxies) {
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
    if (req.ssl != nullptr) return true;
#endif
    auto peer = normalize_ip(req.remote_addr);
    if (!peer || !proxies.trusts(*peer)) return false;
    const std::string header = joined_header(req, "X-Forwarded-Proto");
    std::string_view tail = last_chars(header, kMaxForwardedProtoSuffix);
    size_t comma = tail.rfind(',');
    if (comma != std::string_view::npos) tail.remove_prefix(comma + 1);
    return util::to_lower_ascii(util::trim(tail)) == "https";
}

}  // namespace qm::app
