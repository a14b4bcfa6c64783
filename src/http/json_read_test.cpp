// The JSON member readers: numbers as JSON numbers or text, through the one strict parser;
// absent and null are "not given"; text where text belongs.
#include "http/json_read.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "refusal.h"

using namespace qm;
using nlohmann::json;

TEST(HttpJsonRead, NumbersReadAlikeAsNumbersOrTextAndNeverAsJunk) {
    const json body = json::parse(R"({
        "n": 12.5, "t": " 12.5 ", "blank": "  ", "null": null, "junk": "12abc",
        "nan": "NaN", "inf": "Infinity", "flag": true, "list": [1],
        "tiny": 1e-320, "tiny_text": "-1e-10", "small": 0.000000001, "exp": "1e3"
    })");
    struct Case {
        const char* name;
        bool present;
        std::optional<double> value;
    } cases[] = {
        {"n", true, 12.5},
        {"t", true, 12.5},
        {"blank", false, std::nullopt},
        {"null", false, std::nullopt},
        {"absent", false, std::nullopt},
        {"junk", true, std::nullopt},
        {"nan", true, std::nullopt},
        {"inf", true, std::nullopt},
        {"flag", true, std::nullopt},
        {"list", true, std::nullopt},
        // Below 1e-9 a number is zero: it must not pass a "more than zero" check.
        {"tiny", true, 0.0},
        {"tiny_text", true, 0.0},
        {"small", true, 1e-9},
        {"exp", true, 1000.0},
    };
    for (const auto& k : cases) {
        const auto m = http::number_member(body, k.name);
        EXPECT_EQ(m.present, k.present) << k.name;
        EXPECT_EQ(m.value, k.value) << k.name;
    }
}

TEST(HttpJsonRead, IntegersAreWholeNumbersOnly) {
    const json body =
        json::parse(R"({"i": 7, "t": "7", "f": 7.5, "ft": "7.5", "e": "7e0", "neg": "-3"})");
    EXPECT_EQ(http::int_member(body, "i").value, 7);
    EXPECT_EQ(http::int_member(body, "t").value, 7);
    EXPECT_EQ(http::int_member(body, "neg").value, -3);
    for (const char* bad : {"f", "ft", "e"}) {
        EXPECT_TRUE(http::int_member(body, bad).present) << bad;
        EXPECT_EQ(http::int_member(body, bad).value, std::nullopt) << bad;
    }
    EXPECT_FALSE(http::int_member(json::array(), "i").present);  // not an object: nothing given
}

TEST(HttpJsonRead, TextMembersAndTextForOtherParsers) {
    const json body = json::parse(R"({"name": " Tea ", "n": 5, "null": null, "flag": false})");
    EXPECT_EQ(http::text_member(body, "name"), " Tea ");  // as sent: trimming is the domain's
    EXPECT_EQ(http::text_member(body, "absent", "dflt"), "dflt");
    EXPECT_EQ(http::text_member(body, "null", "dflt"), "dflt");
    EXPECT_TRUE(test::refuses([&] { http::text_member(body, "n"); }, 400, "n must be text"));
    EXPECT_TRUE(test::refuses([&] { http::text_member(body, "flag", "", "Say it in words"); }, 400,
                              "Say it in words"));
    EXPECT_EQ(http::member_text(body, "n"), "5");
    EXPECT_EQ(http::member_text(body, "null"), std::nullopt);
    // A value no parser should read as an amount is handed on as text none accepts.
    const auto flag = http::member_text(body, "flag");
    ASSERT_TRUE(flag.has_value());
    EXPECT_NE(*flag, "");
    EXPECT_NE(*flag, "0");
}
