// The form reader: urlencoded bodies and query strings as browsers send them, and what a
// single-valued read makes of a name sent more than once.
#include "http/form.h"

#include <gtest/gtest.h>

#include "refusal.h"

using namespace qm;

TEST(HttpForm, DecodesFieldsInTheOrderSent) {
    const http::Form f = http::parse_urlencoded("a=1&b=x+y%21&&empty=&bare&%C3%BC=%E2%82%AC");
    const std::vector<std::pair<std::string, std::string>> want = {
        {"a", "1"}, {"b", "x y!"}, {"empty", ""}, {"bare", ""}, {"ü", "€"}};
    EXPECT_EQ(f.fields(), want);
    EXPECT_EQ(f.get("b"), "x y!");
    EXPECT_EQ(f.get("empty"), "");  // sent blank is not absent
    EXPECT_TRUE(f.has("bare"));
    EXPECT_EQ(f.get("missing"), std::nullopt);
    EXPECT_EQ(f.get_or("missing", "dflt"), "dflt");
    EXPECT_EQ(f.get_or("empty", "dflt"), "");
    EXPECT_TRUE(http::parse_urlencoded("").fields().empty());
}

TEST(HttpForm, ARepeatedNameIsAListOrARefusalNeverItsFirstValue) {
    const http::Form body = http::parse_urlencoded("sections=sales&sections=money&qty=1&qty=2");
    EXPECT_EQ(body.get_all("sections"), (std::vector<std::string>{"sales", "money"}));
    EXPECT_TRUE(test::refuses([&] { (void)body.get("qty"); }, 400, "qty was sent more than once"));
    EXPECT_TRUE(
        test::refuses([&] { (void)body.get_or("qty", ""); }, 400, "qty was sent more than once"));
    // Even two equal values: the form is not the one the page drew.
    const http::Form same = http::parse_urlencoded("qty=1&qty=1");
    EXPECT_TRUE(test::refuses([&] { (void)same.get("qty"); }, 400, "qty was sent more than once"));
    // A query string takes the first value.
    const http::Form query =
        http::parse_urlencoded("page=2&page=3", http::Form::Repeats::first_value);
    EXPECT_EQ(query.get("page"), "2");
}

TEST(HttpForm, FilesAreFoundByTheirField) {
    http::Form f;
    f.files.push_back({"logo", "a.png", "image/png", "PNG", nullptr, 3});
    ASSERT_NE(f.file("logo"), nullptr);
    EXPECT_EQ(f.file("logo")->filename, "a.png");
    EXPECT_EQ(f.file("photo"), nullptr);
}
