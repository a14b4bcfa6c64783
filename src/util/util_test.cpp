/*
 * Pins the behaviour of the text, number, date, money, password and crypto helpers by feeding them
 * fixed inputs and comparing the exact results. Most tests walk a table of cases or a list of
 * inputs to refuse and stream the input into the failure message, so a broken case names itself.
 * The tests share no state and can run in any order. The expected strings are the contract: a
 * changed rounding rule, length cap or refusal shows up here first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "util/crypto.h"
#include "util/money.h"
#include "util/numbers.h"
#include "util/password.h"
#include "util/strict.h"
#include "util/text.h"

using namespace qm::util;

// The slug is capped at 40 characters and loses a hyphen left at the cut. In the "-xyz" case the
// 40th character is the hyphen, so 39 characters remain; the case after it has 41 characters and
// simply loses its final "e".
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
    // 9223372036854775808 is 2^63, one more than a signed 64-bit integer holds, so overflow must
    // be refused rather than wrapped or clamped. Blanks around digits are accepted above, but
    // blanks alone are not a number.
    for (const char* bad : {"", "abc", "4x", "1.0", "9223372036854775808", "--1", "+", " "})
        EXPECT_FALSE(parse_int(bad)) << bad;

    EXPECT_DOUBLE_EQ(*parse_number("1234.5"), 1234.5);
    EXPECT_DOUBLE_EQ(*parse_number("-0.25"), -0.25);
    EXPECT_DOUBLE_EQ(*parse_number("1e3"), 1000);
    EXPECT_DOUBLE_EQ(*parse_number(".5"), 0.5);
    // "1e999" is well formed but too large for a double, so it is refused along with the
    // spelled-out infinities. "1e" and "e5" each lack one half of the exponent form.
    for (const char* bad :
         {"nan", "NaN", "inf", "-Infinity", "1e999", "1,5", "1.2.3", "12abc", "", ".", "e5", "1e"})
        EXPECT_FALSE(parse_number(bad)) << bad;
}

TEST(StrictParse, DatesMustBeRealIsoDays) {
    EXPECT_EQ(parse_iso_date("2024-02-29")->iso(), "2024-02-29");
    EXPECT_EQ(parse_iso_date("2026-12-31")->iso(), "2026-12-31");
    // Each entry breaks one rule: digit counts, separators, month or day range, or the leap year.
    // 1900 divides by 100 but not by 400, so it has no 29 February. Unlike parse_int, a leading
    // blank is refused.
    for (const char* bad :
         {"2026-3-5", "2023-02-29", "2026-13-01", "2026-00-10", "2026-04-31", "26-01-01",
          "2026/01/01", "2026-01-01T00:00", " 2026-01-01", "0000-01-01", "1900-02-29"})
        EXPECT_FALSE(parse_iso_date(bad)) << bad;
}

TEST(Money, FormatsWithThousandsAndTwoDecimals) {
    EXPECT_EQ(fmt_money(1234.5), "1,234.50");
    EXPECT_EQ(fmt_money(-1234), "-1,234.00");
    // The double nearest 0.005 lies slightly above it, so it rounds up to a whole cent.
    EXPECT_EQ(fmt_money(0.005), "0.01");
    EXPECT_EQ(fmt_money(1234567.891), "1,234,567.89");
    // Rounding has to come before grouping: 999.999 carries into a fourth digit, which then needs
    // a comma.
    EXPECT_EQ(fmt_money(999.999), "1,000.00");
    EXPECT_EQ(fmt_money(0), "0.00");
    EXPECT_EQ(fmt_money_text(""), "0.00");
    EXPECT_EQ(fmt_money_text("12"), "12.00");
    // Text that is no number passes through unchanged, while empty text above counts as zero.
    EXPECT_EQ(fmt_money_text("n/a"), "n/a");
}

TEST(Crypto, HmacKnownAnswerAndBase64UrlRoundTrip) {
    // RFC 4231 test case 2
    EXPECT_EQ(to_hex(hmac_sha256("Jefe", "what do ya want for nothing?")),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    // Lengths 0 to 4 cover every remainder modulo 3, and so each possible size of the last base64
    // group. The binary string passes its length because the NUL would otherwise end it at once.
    for (std::string s :
         std::vector<std::string>{"", "a", "ab", "abc", "abcd", std::string("\0\xff\x10", 3)}) {
        std::string back;
        ASSERT_TRUE(base64url_decode(base64url_encode(s), back));
        EXPECT_EQ(back, s);
    }
    std::string out;
    // "+" belongs to the standard base64 alphabet, not the URL one. The lone "a" below carries 6
    // bits, too few for a byte.
    EXPECT_FALSE(base64url_decode("ab+c", out));
    EXPECT_FALSE(base64url_decode("a", out));
    EXPECT_FALSE(base64url_decode("aB", out));  // non-zero leftover bits: not canonical
    // "a" is 26 (011010) and "A" is 0, so the first eight bits are 01101000, which is "h", and the
    // four left over are zero. With "B" they would be 0001, which is why "aB" is refused.
    ASSERT_TRUE(base64url_decode("aA", out));
    EXPECT_EQ(out, "h");
    EXPECT_EQ(random_hex(32).size(), 64u);
    EXPECT_NE(random_hex(16), random_hex(16));
}

TEST(Text, EscapingAndDecoding) {
    EXPECT_EQ(html_escape("<a href=\"x\">&'"), "&lt;a href=&quot;x&quot;&gt;&amp;&#39;");
    // The flag decides whether "+" means a blank. A cut-off escape such as the final "%2" stays as
    // written.
    EXPECT_EQ(url_decode("a+b%20c%2", true), "a b c%2");
    EXPECT_EQ(url_decode("a+b", false), "a+b");
    // A bad escape is kept literally and decoding resumes after it, so "%41" still becomes "A".
    EXPECT_EQ(url_decode("%zz%41", true), "%zzA");
}

TEST(Password, HashesVerifyAcrossBcryptVariants) {
    // Cost 4 is the lowest bcrypt allows and keeps the test quick; without a cost the default is
    // 12, as the "$2b$12$" check shows.
    std::string h = hash_pw("correct horse", 4);
    EXPECT_TRUE(h.starts_with("$2b$04$"));
    EXPECT_TRUE(check_pw("correct horse", h));
    EXPECT_FALSE(check_pw("correct horsf", h));
    EXPECT_NE(hash_pw("correct horse", 4), h);  // a fresh salt every time
    EXPECT_TRUE(hash_pw("x").starts_with("$2b$12$"));
    // Hashes made elsewhere: the $2a$ and $2y$ spellings of bcrypt verify too.
    const std::string known = "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW";
    EXPECT_TRUE(check_pw("U*U", known));
    // substr(4) drops the "$2a$" prefix, so only the variant letter changes while cost, salt and
    // digest stay the same.
    EXPECT_TRUE(check_pw("U*U", "$2y$" + known.substr(4)));
    EXPECT_TRUE(check_pw("U*U", "$2b$" + known.substr(4)));
    EXPECT_FALSE(check_pw("U*V", known));
    // Malformed hashes must give false, not an exception. The last one differs from the known hash
    // only in its "$2x$" prefix, which is not an accepted variant.
    for (std::string bad :
         {std::string(""), std::string("plain"), std::string("$1$abc$def"),
          std::string("$2b$04$short"),
          std::string("$2x$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW")})
        EXPECT_FALSE(check_pw("U*U", bad)) << bad;
    // bcrypt works on NUL-terminated keys in many implementations; a password with an embedded NUL
    // must not match on the part before it.
    EXPECT_FALSE(check_pw(std::string("U*U\0x", 5), known));
}

TEST(Utf8, ValidityLengthAndPrefix) {
    struct Case {
        // A std::string rather than a char pointer, so that the case with a NUL inside keeps all
        // three bytes.
        std::string text;
        bool valid;
    } cases[] = {
        {"", true},
        {"Çaý ☕ 𝄞", true},
        {"\xff", false},
        {"abc\xc3", false},           // cut short
        {"\xc0\xaf", false},          // overlong "/"
        {"\xe0\x80\xaf", false},      // overlong, three bytes
        {"\xed\xa0\x80", false},      // a surrogate
        {"\xf4\x90\x80\x80", false},  // past U+10FFFF
        {"\x80", false},              // a lone continuation byte
        {std::string("a\0b", 3), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(valid_utf8(c.text), c.valid) << c.text;
    // Length and prefix count code points, not bytes: this text is 9 bytes long but has 5
    // characters. A prefix therefore cannot split a character, and one longer than the text
    // returns it whole.
    EXPECT_EQ(utf8_length("Çaý ☕"), 5u);
    EXPECT_EQ(utf8_prefix("Çaý ☕", 4), "Çaý ");
    EXPECT_EQ(utf8_prefix("Çaý", 1), "Ç");
    EXPECT_EQ(utf8_prefix("ab", 5), "ab");
}

TEST(Numbers, QuantitiesForReadingAndExactForTypingBack) {
    // Quantities show at most three decimals, without trailing zeros or a minus on zero. 1.2345 is
    // stored just below the half and gives 1.234; 1.2355 is stored just above and gives 1.236.
    struct Case {
        double qty;
        const char* text;
    } cases[] = {{0.7999999999999998, "0.8"},
                 {2.0, "2"},
                 {0, "0"},
                 {-0.0001, "0"},
                 {0.0004, "0"},
                 {1.2345, "1.234"},
                 {1.2355, "1.236"},
                 {-1.5, "-1.5"},
                 {1000.0, "1000"},
                 {12.010, "12.01"}};
    for (const auto& k : cases)
        EXPECT_EQ(fmt_qty(k.qty), k.text) << k.qty;
    // A field typed back must hold the stored number exactly.
    struct Exact {
        double v;
        const char* text;
    } exact[] = {{0.018, "0.018"},
                 {1234567.5, "1234567.5"},
                 {-0.0, "0"},
                 {0.7999999999999998, "0.7999999999999998"},
                 {1e21, "1000000000000000000000"},
                 {-2.5, "-2.5"}};
    for (const auto& k : exact)
        EXPECT_EQ(fmt_exact(k.v), k.text) << k.v;
}

TEST(Text, FoldingForSearchesAndBlanks) {
    struct Case {
        const char* text;
        const char* folded;
    } cases[] = {
        {"ÇAÝ", "çaý"},  // Turkmen letters fold like ASCII ones
        {"ЧАЙ", "чай"},  // so do Cyrillic ones
        {"Straße", "strasse"},
        {"ＣＯＦＦＥＥ", "coffee"},  // full-width forms read as their plain letters (NFKC)
        {"ﬁle", "file"},
        {"AB\xff", "ab\xff"},  // not UTF-8: ASCII lower case only
    };
    for (const auto& k : cases)
        EXPECT_EQ(fold(k.text), k.folded) << k.text;
    // blank_to_null trims both ends and turns what is then empty into no value; rtrim leaves
    // leading blanks alone.
    EXPECT_EQ(blank_to_null(" \t "), std::nullopt);
    EXPECT_EQ(blank_to_null(" Drinks "), "Drinks");
    EXPECT_EQ(rtrim(" memo \n"), " memo");
    EXPECT_DOUBLE_EQ(round_cents(-1.005), -1.0);   // -1.005 is stored just above -1.005
    EXPECT_DOUBLE_EQ(round_cents(10.125), 10.13);  // exact halves go away from zero
    EXPECT_DOUBLE_EQ(round_cents(-10.125), -10.13);
    // Unlike fmt_money, two_decimals puts in no thousands separators.
    EXPECT_EQ(two_decimals(1234.5), "1234.50");
}

TEST(MoneyFormat, EveryFiniteAmountFormats) {
    // The largest doubles have hundreds of digits; none may break the formatting.
    std::string huge = fmt_money(1e308);
    // 1e308 has 309 digits, a multiple of three, so the first group is a full "100".
    EXPECT_TRUE(huge.starts_with("100,000,")) << huge;
    EXPECT_TRUE(huge.ends_with(".00")) << huge;
    EXPECT_TRUE(fmt_money(-std::numeric_limits<double>::max()).starts_with("-179,769,"));
}
