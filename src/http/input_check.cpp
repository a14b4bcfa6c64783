/*
 * Searches the text of a request for the first piece that breaks its rule and returns nullopt when
 * none does. The URL, form and JSON entry points break their input into names and values and pass
 * these to check_named, which picks the limit with field_rule and tests the text with
 * text_problem. Failures go through problem(), which decides how much of the offending field's
 * name may be repeated in the answer. Nothing is kept between calls.
 */
#include "http/input_check.h"

#include <nlohmann/json.hpp>

#include "util/text.h"

namespace qm::http {

namespace {

constexpr size_t kFieldNameShown = 40;

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
    for (auto n : names)
        if (n == name) return true;
    return false;
}

// A clean name of up to 160 characters is cut to its first 40 for display; a longer or unclean one
// becomes "?".
InputProblem problem(InputProblem::Kind kind, std::string_view field, size_t max_chars = 0) {
    // The field's name is shown back only when it is itself clean text.
    std::string shown =
        util::valid_utf8(field) && !text_problem(field, {kFieldNameShown * 4, false}).has_value()
            ? util::utf8_prefix(field, kFieldNameShown)
            : std::string("?");
    return InputProblem{kind, shown, max_chars};
}

// The name is judged before the value, so a bad name is reported with its own limit of 200 even
// when the value is bad as well.
std::optional<InputProblem> check_named(std::string_view name, std::string_view value) {
    if (auto k = text_problem(name, {200, false})) return problem(*k, name, 200);
    FieldRule rule = field_rule(name);
    if (auto k = text_problem(value, rule)) return problem(*k, name, rule.max_chars);
    return std::nullopt;
}

// Array elements keep the name of the member that holds the array, so {"notes": ["a\nb"]} passes
// under the multi-line rule. Inside an object each key takes over as the name. Numbers, booleans
// and null carry no text and pass, but their keys are still judged.
std::optional<InputProblem> walk_json(const nlohmann::json& v, std::string_view member) {
    if (v.is_string()) return check_named(member, v.get_ref<const std::string&>());
    if (v.is_array()) {
        for (const auto& e : v)
            if (auto p = walk_json(e, member)) return p;
    } else if (v.is_object()) {
        for (const auto& [k, e] : v.items()) {
            if (auto kind = text_problem(k, {200, false})) return problem(*kind, k, 200);
            if (auto p = walk_json(e, k)) return p;
        }
    }
    return std::nullopt;
}

}  // namespace

// Names match whole and case-sensitively: "Notes" or "item_name" gets the single-line default of
// 1000.
FieldRule field_rule(std::string_view name) {
    if (one_of(name, {"notes", "note", "address", "reason", "memo", "description", "comment"}))
        return {2000, true};
    if (one_of(name, {"name", "full_name", "company", "shop_name", "brand", "category", "supplier",
                      "customer", "title", "label"}))
        return {200, false};
    if (one_of(name, {"code", "barcode", "sku", "username", "phone", "tax_id", "uom", "uom_entered",
                      "currency", "ccy", "lang", "doc_no", "prefix", "ref", "external_ref"}))
        return {100, false};
    // An import's previewed plan travels back whole (5000 rows are about a megabyte); the
    // body cap bounds it, and the import checks it against the digest it issued.
    if (name == "plan_json") return {12u << 20, false};
    return {1000, false};
}

// Encoding is tested first because the character count relies on well-formed UTF-8. Length comes
// last, so text that is both too long and holds a control character is reported as Control.
std::optional<InputProblem::Kind> text_problem(std::string_view text, FieldRule rule) {
    if (!util::valid_utf8(text)) return InputProblem::Kind::Encoding;
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // Continuation bytes (10xxxxxx) are not counted: "ý" is 0xC3 0xBD and adds one.
        if ((c & 0xC0) != 0x80) ++chars;
        if (c < 0x20 || c == 0x7F) {
            bool line_space = c == '\t' || c == '\n' || c == '\r';
            if (!(line_space && rule.multiline)) return InputProblem::Kind::Control;
        }
        // C1 controls, U+0080..U+009F, are 0xC2 0x80..0x9F in UTF-8.
        if (c == 0xC2 && i + 1 < text.size()) {
            unsigned char n = static_cast<unsigned char>(text[i + 1]);
            if (n >= 0x80 && n <= 0x9F) return InputProblem::Kind::Control;
        }
    }
    if (chars > rule.max_chars) return InputProblem::Kind::TooLong;
    return std::nullopt;
}

std::optional<InputProblem> check_path_and_query(std::string_view path, const Form& query) {
    if (auto k = text_problem(path, {8192, false})) return InputProblem{*k, "URL", 8192};
    for (const auto& [k, v] : query.fields())
        if (auto p = check_named(k, v)) return p;
    return std::nullopt;
}

std::optional<InputProblem> check_form(const Form& form) {
    for (const auto& [k, v] : form.fields())
        if (auto p = check_named(k, v)) return p;
    for (const auto& f : form.files) {
        if (auto k = text_problem(f.field, {200, false})) return problem(*k, f.field, 200);
        // A bad file name is reported under its form field, so the unclean file name itself is not
        // repeated.
        if (auto k = text_problem(f.filename, {255, false})) return problem(*k, f.field, 255);
    }
    return std::nullopt;
}

std::optional<InputProblem> check_json_body(std::string_view body) {
    nlohmann::json parsed;
    return check_json_body(body, parsed);
}

std::optional<InputProblem> check_json_body(std::string_view body, nlohmann::json& parsed) {
    // Cleared up front so that no early return leaves the caller an older value.
    parsed = nlohmann::json();
    if (!util::valid_utf8(body)) return InputProblem{InputProblem::Kind::Encoding, "JSON", 0};
    nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    auto problem = walk_json(j, "");
    // A body that is the literal null also leaves parsed null, so that value alone does not tell a
    // caller that parsing failed.
    if (!problem) parsed = std::move(j);
    return problem;
}

}  // namespace qm::http
