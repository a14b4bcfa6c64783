// The boundary check of request text: UTF-8, control characters and lengths by field name,
// for paths, query strings, forms and JSON bodies alike.
#include "http/input_check.h"

#include <gtest/gtest.h>

using namespace qm;
using Kind = http::InputProblem::Kind;

TEST(HttpInputCheck, TextIsJudgedByTheRuleOfItsField) {
    const http::FieldRule line = http::field_rule("whatever"), notes = http::field_rule("notes");
    EXPECT_EQ(line.max_chars, 1000u);
    EXPECT_FALSE(line.multiline);
    EXPECT_TRUE(notes.multiline);
    EXPECT_EQ(http::field_rule("name").max_chars, 200u);
    EXPECT_EQ(http::field_rule("barcode").max_chars, 100u);
    struct Case {
        std::string text;
        http::FieldRule rule;
        std::optional<Kind> want;
    } cases[] = {
        {"Çaý üçin", line, std::nullopt},
        {"bad \xff byte", line, Kind::Encoding},
        {"\xc0\xaf", line, Kind::Encoding},  // an overlong "/"
        {std::string("nul\0here", 8), line, Kind::Control},
        {"tab\there", line, Kind::Control},
        {"two\nlines", notes, std::nullopt},
        {"del\x7f", notes, Kind::Control},
        {"c1 \xc2\x85", notes, Kind::Control},
        {std::string(200, 'a'), http::field_rule("name"), std::nullopt},
        {std::string(201, 'a'), http::field_rule("name"), Kind::TooLong},
        // Characters count, not bytes: 200 two-byte letters are a name.
        {[] {
             std::string s;
             for (int i = 0; i < 200; ++i)
                 s += "ý";
             return s;
         }(),
         http::field_rule("name"), std::nullopt},
    };
    for (const auto& k : cases)
        EXPECT_EQ(http::text_problem(k.text, k.rule), k.want) << k.text;
}

TEST(HttpInputCheck, EveryPartOfARequestIsChecked) {
    http::Form query;
    query.add("q", "ok");
    EXPECT_EQ(http::check_path_and_query("/items/1", query), std::nullopt);
    query.add("q2", "bad\x01");
    auto p = http::check_path_and_query("/items/1", query);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->kind, Kind::Control);
    EXPECT_EQ(p->field, "q2");
    EXPECT_EQ(http::check_path_and_query("/items/\xff", {})->field, "URL");

    http::Form form;
    form.add("name", std::string(201, 'x'));
    p = http::check_form(form);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->kind, Kind::TooLong);
    EXPECT_EQ(p->max_chars, 200u);
    // A field name that is itself not clean text is not shown back.
    http::Form named;
    named.add("\xff", "v");
    EXPECT_EQ(http::check_form(named)->field, "?");
    http::Form upload;
    upload.files.push_back({"file", "photo\n.png", "image/png", "", nullptr, 0});
    EXPECT_EQ(http::check_form(upload)->kind, Kind::Control);
}

TEST(HttpInputCheck, JsonStringsAreJudgedByTheirMember) {
    EXPECT_EQ(http::check_json_body(R"({"notes": "a\nb", "lines": [{"name": "Tea"}]})"),
              std::nullopt);
    auto p = http::check_json_body(R"({"lines": [{"name": "Tea\nGreen"}]})");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->kind, Kind::Control);
    EXPECT_EQ(p->field, "name");
    EXPECT_EQ(http::check_json_body("{\"a\": \"\xff\"}")->kind, Kind::Encoding);
    // A body that is not JSON is the route's to refuse.
    EXPECT_EQ(http::check_json_body("{not json"), std::nullopt);
}
