#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "util/crypto.h"
#include "util/money.h"
#include "util/password.h"
#include "util/strict.h"
#include "util/text.h"

using namespace qm::util;

TEST(Slugify, FollowsTheSlugRule) {
    struct Case {
        const char* name;
        const char* slug;
    } cases[] = {
        {"Çaýhana Ýyldyz", "cayhana-yyldyz"},
        {"Şöhrat ŽAŇ – 2024!!", "sohrat-zan-2024"},
        {"  --Café  Nur--  ", "cafe-nur"},
        {"Кафе", "company"},  // nothing ASCII survives: no transliteration
        {"", "company"},
        {"!!!", "company"},
        {"ﬁne Ｃoffee", "fine-coffee"},  // compatibility forms decompose
        {"a123456789b123456789c123456789d12345678-xyz", "a123456789b123456789c123456789d12345678"},
        {"a123456789b123456789c123456789d123456789e", "a123456789b123456789c123456789d123456789"},
        {"\xff\xfe bad utf8 \xc3", "bad-utf8"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(slugify(c.name), c.slug) << c.name;
}

TEST(StrictParse, NumbersRefuseJunkAndNonFinite) {
    EXPECT_EQ(parse_int("42"), 42);
    EXPECT_EQ(parse_int(" -7 "), -7);
    EXPECT_EQ(parse_int("+3"), 3);
    for (const char* bad : {"", "abc", "4x", "1.0", "9223372036854775808", "--1", "+", " "})
        EXPECT_FALSE(parse_int(bad)) << bad;

    EXPECT_DOUBLE_EQ(*parse_number("1234.5"), 1234.5);
    EXPECT_DOUBLE_EQ(*parse_number("-0.25"), -0.25);
    EXPECT_DOUBLE_EQ(*parse_number("1e3"), 1000);
    EXPECT_DOUBLE_EQ(*parse_number(".5"), 0.5);
    for (const char* bad :
         {"nan", "NaN", "inf", "-Infinity", "1e999", "1,5", "1.2.3", "12abc", "", ".", "e5", "1e"})
        EXPECT_FALSE(parse_number(bad)) << bad;
}

TEST(StrictParse, DatesMustBeRealIsoDays) {
    EXPECT_EQ(parse_iso_date("2024-02-29")->iso(), "2024-02-29");
    EXPECT_EQ(parse_iso_date("2026-12-31")->iso(), "2026-12-31");
    for (const char* bad :
         {"2026-3-5", "2023-02-29", "2026-13-01", "2026-00-10", "2026-04-31", "26-01-01",
          "2026/01/01", "2026-01-01T00:00", " 2026-01-01", "0000-01-01", "1900-02-29"})
        EXPECT_FALSE(parse_iso_date(bad)) << bad;
}

TEST(Money, FormatsWithThousandsAndTwoDecimals) {
    EXPECT_EQ(fmt_money(1234.5), "1,234.50");
    EXPECT_EQ(fmt_money(-1234), "-1,234.00");
    EXPECT_EQ(fmt_money(0.005), "0.01");
    EXPECT_EQ(fmt_money(1234567.891), "1,234,567.89");
    EXPECT_EQ(fmt_money(999.999), "1,000.00");
    EXPECT_EQ(fmt_money(0), "0.00");
    EXPECT_EQ(fmt_money_text(""), "0.00");
    EXPECT_EQ(fmt_money_text("12"), "12.00");
    EXPECT_EQ(fmt_money_text("n/a"), "n/a");
}

TEST(Crypto, HmacKnownAnswerAndBase64UrlRoundTrip) {
    // RFC 4231 test case 2
    EXPECT_EQ(to_hex(hmac_sha256("Jefe", "what do ya want for nothing?")),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    for (std::string s :
         std::vector<std::string>{"", "a", "ab", "abc", "abcd", std::string("\0\xff\x10", 3)}) {
        std::string back;
        ASSERT_TRUE(base64url_decode(base64url_encode(s), back));
        EXPECT_EQ(back, s);
    }
    std::string out;
    EXPECT_FALSE(base64url_decode("ab+c", out));
    EXPECT_FALSE(base64url_decode("a", out));
    EXPECT_FALSE(base64url_decode("aB", out));  // non-zero leftover bits: not canonical
    ASSERT_TRUE(base64url_decode("aA", out));
    EXPECT_EQ(out, "h");
    EXPECT_EQ(random_hex(32).size(), 64u);
    EXPECT_NE(random_hex(16), random_hex(16));
}

TEST(Text, EscapingAndDecoding) {
    EXPECT_EQ(html_escape("<a href=\"x\">&'"), "&lt;a href=&quot;x&quot;&gt;&amp;&#39;");
    EXPECT_EQ(url_decode("a+b%20c%2", true), "a b c%2");
    EXPECT_EQ(url_decode("a+b", false), "a+b");
    EXPECT_EQ(url_decode("%zz%41", true), "%zzA");
}

TEST(Password, HashesVerifyAcrossBcryptVariants) {
    std::string h = hash_pw("correct horse", 4);
    EXPECT_TRUE(h.starts_with("$2b$04$"));
    EXPECT_TRUE(check_pw("correct horse", h));
    EXPECT_FALSE(check_pw("correct horsf", h));
    EXPECT_NE(hash_pw("correct horse", 4), h);  // a fresh salt every time
    EXPECT_TRUE(hash_pw("x").starts_with("$2b$12$"));
    // Hashes made elsewhere: the $2a$ and $2y$ spellings of bcrypt verify too.
    const std::string known = "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW";
    EXPECT_TRUE(check_pw("U*U", known));
    EXPECT_TRUE(check_pw("U*U", "$2y$" + known.substr(4)));
    EXPECT_TRUE(check_pw("U*U", "$2b$" + known.substr(4)));
    EXPECT_FALSE(check_pw("U*V", known));
    for (std::string bad :
         {std::string(""), std::string("plain"), std::string("$1$abc$def"),
          std::string("$2b$04$short"),
          std::string("$2x$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW")})
        EXPECT_FALSE(check_pw("U*U", bad)) << bad;
    EXPECT_FALSE(check_pw(std::string("U*U\0x", 5), known));
}
