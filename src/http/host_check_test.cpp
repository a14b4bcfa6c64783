// The host names the server answers to (the guard against DNS rebinding).
#include "http/host_check.h"

#include <gtest/gtest.h>

using namespace qm;

// An IPv6 literal keeps its brackets, so its own colons are not taken for a port. An unclosed
// bracket, text after the closing one or a port that is not a number makes the whole header
// malformed.
TEST(HttpHostCheck, HostHeadersAreReadWithoutPortCaseOrFinalDot) {
    struct Case {
        const char* header;
        const char* name;
    } cases[] = {
        {"Shop.Example.com:8443", "shop.example.com"},
        {"localhost.", "localhost"},
        {" 127.0.0.1:8765 ", "127.0.0.1"},
        {"[::1]:8765", "[::1]"},
        {"[::1]", "[::1]"},
        {"[::1", ""},
        {"[::1]x", ""},
        {"host:port", ""},
    };
    for (const auto& k : cases)
        EXPECT_EQ(http::host_name_of(k.header), k.name) << k.header;
}

// A configured name is answered in desktop mode too, as "shop.example.com" shows. The refused
// names begin with an allowed name or address, so a prefix match would let them in.
TEST(HttpHostCheck, DesktopAnswersOnlyLoopbackNamesAndAddresses) {
    const http::HostAllowList desktop(false, {"shop.example.com"});
    for (const char* ok : {"", "localhost:8765", "LOCALHOST", "127.0.0.1:8765", "[::1]:8765",
                           "192.168.1.20", "shop.example.com"})
        EXPECT_TRUE(desktop.allows(ok)) << ok;
    for (const char* no : {"evil.example", "localhost.evil.example", "127.0.0.1.nip.io", "[::1",
                           "shop.example.com.evil"})
        EXPECT_FALSE(desktop.allows(no)) << no;
    // Unlike cloud mode, an empty list does not open desktop mode to every name.
    EXPECT_FALSE(http::HostAllowList(false, {}).allows("shop.example.com"));
}

TEST(HttpHostCheck, CloudAnswersItsConfiguredNamesOrAnyWhenNoneIsSet) {
    // Entries are reduced to the bare host, and one string may hold several names separated by
    // commas.
    const http::HostAllowList named(
        true, {"https://user@Shop.Example.com:443/path?q", " other.example , third.example "});
    for (const char* ok : {"shop.example.com", "other.example:80", "third.example.", "localhost"})
        EXPECT_TRUE(named.allows(ok)) << ok;
    EXPECT_FALSE(named.allows("evil.example"));
    // Blank entries do not count as configured names.
    EXPECT_TRUE(http::HostAllowList(true, {" ", ""}).allows("anything.example"));
}
