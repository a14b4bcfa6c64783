// Body caps by path and the declared Content-Length of a request.
#include "http/body_limit.h"

#include <gtest/gtest.h>

using namespace qm;
using http::DeclaredLength;

// The pairs sit on the edges of the path rules. One more segment after /cloud/backup drops to the
// 12 MiB default, so that cap needs the exact path, and "/apix" shows that the API cap needs the
// slash after "/api".
TEST(HttpBodyLimit, TheCapFollowsThePath) {
    struct Case {
        const char* path;
        uint64_t cap;
    } cases[] = {
        {"/cloud/backup", 63963136},
        {"/cloud/backup/x", 12582912},
        {"/settings/backup/restore", uint64_t{1} << 30},
        {"/g/cafe/profile/avatar", 6291456},
        {"/g/cafe/order", 262144},
        {"/api/items/search", 262144},
        {"/fnb/menu/cafe", 262144},
        {"/internal/guest-sms/poll", 262144},
        {"/items/save", 12582912},
        {"/apix", 12582912},
    };
    for (const auto& k : cases)
        EXPECT_EQ(http::body_cap(k.path), k.cap) << k.path;
}

// With a cap of 100, " 100 " proves both that the cap itself is still accepted and that outer
// spaces are ignored. The long run of nines does not fit in a uint64_t and must count as TooLarge,
// not wrap to a small number. "1e2" would equal 100, yet only plain digits are a length.
TEST(HttpBodyLimit, DeclaredLengthsAreWholeNumbersWithinTheCap) {
    struct Case {
        bool present;
        const char* value;
        DeclaredLength want;
    } cases[] = {
        {false, "", DeclaredLength::Absent},
        {true, "0", DeclaredLength::Ok},
        {true, " 100 ", DeclaredLength::Ok},
        {true, "101", DeclaredLength::TooLarge},
        {true, "99999999999999999999999", DeclaredLength::TooLarge},
        {true, "abc", DeclaredLength::Invalid},
        {true, "-1", DeclaredLength::Invalid},
        {true, "+5", DeclaredLength::Invalid},
        {true, "1e2", DeclaredLength::Invalid},
        {true, "", DeclaredLength::Invalid},
    };
    for (const auto& k : cases)
        EXPECT_EQ(http::check_declared_length(k.present, k.value, 100), k.want) << k.value;
}

TEST(HttpBodyLimit, SeveralLengthsMustAgreeAndNeverSitBesideChunking) {
    // Chunking without a declared length is no conflict, so it reads as Absent.
    EXPECT_EQ(http::check_declared_lengths({}, true, 100), DeclaredLength::Absent);
    // The values agree once trimmed, so a repeated header is not refused for its spacing.
    EXPECT_EQ(http::check_declared_lengths({"10", " 10"}, false, 100), DeclaredLength::Ok);
    EXPECT_EQ(http::check_declared_lengths({"10", "11"}, false, 100), DeclaredLength::Invalid);
    EXPECT_EQ(http::check_declared_lengths({"10"}, true, 100), DeclaredLength::Invalid);
    EXPECT_EQ(http::check_declared_lengths({"200"}, false, 100), DeclaredLength::TooLarge);
}
