// The boundary check of the text a request brings: every path, query parameter, form
// field (multipart text parts and file names included) and JSON string passes here once,
// before any route reads it, so nothing behind it has to guard against malformed text.
//
// Rules, for every piece of text:
//  - well-formed UTF-8;
//  - no control characters: C0 (NUL included), DEL and C1. Tab, line feed and carriage
//    return are allowed only in multi-line fields (notes, addresses, reasons...);
//  - at most a number of characters chosen by the field's name: names 200, codes and
//    phone numbers 100, multi-line texts 2000, an import's plan up to the body cap,
//    anything else 1000. Field names mean the same thing on every route, so one table
//    serves them all; a domain may set a tighter limit of its own.
#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "http/form.h"

namespace qm::http {

struct FieldRule {
    size_t max_chars;
    bool multiline;
};
// The rule of a field by its name.
FieldRule field_rule(std::string_view name);

struct InputProblem {
    enum class Kind { Encoding, Control, TooLong } kind;
    std::string field;  // the field's name, cut short; "URL" for the path
    size_t max_chars = 0;
};

// The first problem of one piece of text, judged by `rule`.
std::optional<InputProblem::Kind> text_problem(std::string_view text, FieldRule rule);

// The path (already percent-decoded) and the query parameters.
std::optional<InputProblem> check_path_and_query(std::string_view path, const Form& query);
// Form fields (names and values) and the names of uploaded files.
std::optional<InputProblem> check_form(const Form& form);
// A JSON body: the raw text must be UTF-8; when it parses, every key and string value is
// judged by the rule of the member it belongs to. A body that does not parse is left to
// the route, which answers its own refusal.
std::optional<InputProblem> check_json_body(std::string_view body);
// The same, leaving the body's parsed value in `parsed` when it passes (null otherwise), so
// the route need not parse it again.
std::optional<InputProblem> check_json_body(std::string_view body, nlohmann::json& parsed);

}  // namespace qm::http
