// The compiled templates give what the stack's Mustache engine (kainjow) gives for the same
// template and data, the JSON converted for it as the pages converted it before: every case
// is rendered by both and compared byte for byte, whitespace rules included.
#include "app/template_engine.h"

#include <gtest/gtest.h>

#include <charconv>
#include <kainjow/mustache.hpp>
#include <nlohmann/json.hpp>

#include "util/text.h"

namespace qm::app {
namespace {

namespace mu = kainjow::mustache;
using nlohmann::json;

// The conversion the pages used with kainjow.
mu::data to_data(const json& j) {
    switch (j.type()) {
        case json::value_t::object: {
            mu::data d{mu::data::type::object};
            for (const auto& [k, v] : j.items())
                d.set(k, to_data(v));
            return d;
        }
        case json::value_t::array: {
            mu::data d{mu::data::type::list};
            for (const auto& v : j)
                d.push_back(to_data(v));
            return d;
        }
        case json::value_t::string: {
            const auto& s = j.get_ref<const std::string&>();
            // An empty string is handed over as false, so {{^empty}}!e{{/empty}} prints "!e" and
            // {{#empty}} is skipped.
            return s.empty() ? mu::data{mu::data::type::bool_false} : mu::data{s};
        }
        case json::value_t::boolean:
            return j.get<bool>() ? mu::data{mu::data::type::bool_true}
                                 : mu::data{mu::data::type::bool_false};
        case json::value_t::null:
            return mu::data{mu::data::type::bool_false};
        case json::value_t::number_float: {
            char buf[64];
            // With no precision given, to_chars writes the shortest text that reads back as the
            // same double: 0.1 stays "0.1" and 12345.67 stays "12345.67". It adds no terminating
            // null, so r.ptr marks the end, and 64 bytes hold any double in this form.
            auto r = std::to_chars(buf, buf + sizeof buf, j.get<double>());
            return mu::data{std::string(buf, r.ptr)};
        }
        default:
            // Integers land here and become strings, so 0 turns into "0" and counts as true:
            // {{#zero}}z{{/zero}} prints "z".
            return mu::data{j.dump()};
    }
}

// nested pulls in row, which covers a partial inside a partial, and pager_nav has section tags
// alone on their lines, which covers the whitespace rule inside inlined text.
const std::map<std::string, std::string> kPartials = {
    {"row", "<li>{{name}}</li>\n"},
    {"pager_nav", "{{#pager}}\n  <nav>{{page}}/{{pages}}</nav>\n{{/pager}}\n"},
    {"nested", "[{{> row}}]"},
};

// Both lambdas as the pages define them, in a shape each engine takes.
std::string shout(const std::string& rendered) {
    return "<" + util::html_escape(rendered) + ">";
}

// Lambdas and partials become members of the root object beside the test data. A case's data must
// therefore not use the names up, raw, row, pager_nav or nested: here they would collide, while in
// ours() a data member is found before a lambda.
std::string reference(const std::string& src, const json& data) {
    mu::data d = to_data(data);
    d.set("up", mu::lambda2{
                    [](const std::string& text, const mu::renderer& r) { return shout(r(text)); }});
    d.set("raw", mu::lambda2{[](const std::string& text, const mu::renderer&) {
              return "(" + text + ")";
          }});
    for (const auto& [name, p] : kPartials) {
        // The lambda captures a plain pointer in place of the structured binding; it stays valid
        // because kPartials lives for the whole run.
        const std::string* s = &p;
        d.set(name, mu::partial{[s] { return *s; }});
    }
    mu::mustache t{src};
    // ASSERT_TRUE can't be used in a function that returns a value, so a parse error is recorded
    // and rendering still goes on.
    EXPECT_TRUE(t.is_valid()) << t.error_message();
    return t.render(d);
}

std::string ours(const std::string& src, const json& data) {
    SectionLambdas l;
    l.emplace("up", [](const std::string&, const std::function<std::string()>& render) {
        return shout(render());
    });
    // Ignores the render callback, so "as {{name}} is" comes out as "(as {{name}} is)" with its
    // tag untouched.
    l.emplace("raw", [](const std::string& text, const std::function<std::string()>&) {
        return "(" + text + ")";
    });
    return CompiledTemplate::compile(src, kPartials).render({&data}, l);
}

TEST(TemplateEngine, RendersWhatTheStacksEngineRenders) {
    // nlohmann turns a braced list into an object when every item is a pair starting with a
    // string, as in obj; otherwise it is an array, as in words.
    const json data = {
        {"name", "Tea & <Cake> \"x\" 'y'"},
        {"empty", ""},
        {"zero", 0},
        {"neg", -12},
        {"price", 12345.67},
        {"tiny", 0.1},
        {"yes", true},
        {"no", false},
        {"nothing", nullptr},
        {"obj", {{"inner", "in"}, {"deep", {{"x", "dx"}}}}},
        {"rows",
         {{{"name", "A"}, {"n", 1}}, {{"name", "B"}, {"n", 2}, {"obj", {{"inner", "row"}}}}}},
        {"none", json::array()},
        {"words", {"one", "two"}},
        {"pager", {{"page", 2}, {"pages", 9}}},
        {"lines", "a\nb"},
    };
    // Only the second row has its own obj, so the case with {{obj.inner}}/{{name}}/{{zero}} falls
    // back to the root for the first one: "in/A/0;row/B/0;". A new case needs no expected text,
    // but it must be valid in both engines.
    const std::vector<std::string> cases = {
        "plain text only",
        "{{name}}|{{{name}}}|{{& name}}|{{ name }}",
        "{{missing}}[{{empty}}][{{zero}}][{{neg}}][{{price}}][{{tiny}}][{{yes}}][{{no}}]"
        "[{{nothing}}][{{obj}}][{{rows}}]",
        "{{obj.inner}} {{obj.deep.x}} {{obj.missing}} {{name.x}}",
        "{{#rows}}{{name}}={{n}};{{/rows}}",
        "{{#rows}}{{obj.inner}}/{{name}}/{{zero}};{{/rows}}",
        "{{#words}}<{{.}}>{{/words}}",
        "{{#none}}never{{/none}}{{^none}}empty{{/none}}",
        "{{#empty}}e{{/empty}}{{^empty}}!e{{/empty}}{{#zero}}z{{/zero}}{{^nothing}}!n{{/nothing}}"
        "{{#missing}}m{{/missing}}{{^missing}}!m{{/missing}}{{#yes}}y{{/yes}}{{^no}}!no{{/no}}",
        "{{#obj}}{{inner}}{{#deep}}{{x}}{{name}}{{/deep}}{{/obj}}",
        "{{#obj.deep}}{{x}}{{/obj.deep}}",
        "<ul>\n  {{#rows}}\n  <li>{{name}}</li>\n  {{/rows}}\n</ul>\n",
        "<ul>\n  {{#none}}\n  <li>x</li>\n  {{/none}}\n</ul>\n",
        "<p>\n  {{^rows}}\n  nothing\n  {{/rows}}\n  {{^none}}\n  none\n  {{/none}}\n</p>",
        "a\r\n  {{#yes}}  \r\n b\r\n{{/yes}}\r\nc\rd",
        "  {{! a comment }}\nafter\n\t{{#yes}}\t\nin\n{{/yes}}",
        "{{#rows}}\n{{> row}}{{/rows}}\n{{> pager_nav}}{{> nested}}{{> unknown}}end",
        "{{#up}}{{name}} and {{#rows}}{{n}}{{/rows}}{{/up}}",
        "  {{#up}}\n{{name}}\n  {{/up}}\n",
        "{{#raw}}as {{name}} is{{/raw}}",
        "{{#rows}}{{#up}}{{name}}{{/up}}{{/rows}}",
        "{{lines}}\n{{#yes}}\n{{/yes}}",
        "{{{name}}}{{#rows}}{{{name}}}{{/rows}}",
        "trailing {{#yes}}{{/yes}}   ",
        "   {{#yes}}   {{/yes}}",
    };
    for (const auto& src : cases)
        EXPECT_EQ(ours(src, data), reference(src, data)) << "template: " << src;
}

TEST(TemplateEngine, LaterLayersHideEarlierOnes) {
    const json page = {{"title", "Page"}, {"rows", {1, 2}}, {"kept", "k"}};
    const json over = {{"rows", nullptr}, {"content", "<b>body</b>"}};
    const auto t = CompiledTemplate::compile(
        "{{title}}{{#rows}}r{{/rows}}{{^rows}}no rows{{/rows}}{{kept}}{{{content}}}", {});
    // The null rows in over hides [1, 2], so the inverted section prints "no rows"; title and kept
    // still come from page, and the triple braces leave the markup of content unescaped.
    EXPECT_EQ(t.render({&page, &over}, {}), "Pageno rowsk<b>body</b>");
}

TEST(TemplateEngine, RefusesMalformedTemplates) {
    for (const std::string src : {"{{#a}}x", "{{#a}}x{{/b}}", "x{{/a}}", "{{name", "{{=<% %>=}}"})
        EXPECT_THROW(CompiledTemplate::compile(src, {}), std::runtime_error) << src;
    // A partial that includes itself would be inlined without end, so the nesting limit has to
    // stop it.
    EXPECT_THROW(CompiledTemplate::compile("{{> loop}}", {{"loop", "{{> loop}}"}}),
                 std::runtime_error);
    const json data = json::object();
    SectionLambdas l;
    l.emplace("up", [](const std::string&, const std::function<std::string()>&) { return ""; });
    // compile is not given the lambdas, so it can't tell that up is one; the exception has to come
    // from render.
    EXPECT_THROW(CompiledTemplate::compile("{{up}}", {}).render({&data}, l), std::runtime_error);
}

}  // namespace
}  // namespace qm::app
