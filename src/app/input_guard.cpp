/*
 * Turns the first problem that the http checks report in a request's path, query, form or JSON
 * body into a thrown 400 with a translated message; a request without one passes through.
 */
#include "app/input_guard.h"

#include "http/input_check.h"
#include "util/errors.h"
#include "util/text.h"

namespace qm::app {

namespace {

[[noreturn]] void refuse(const Ctx& ctx, const http::InputProblem& p) {
    using Kind = http::InputProblem::Kind;
    std::map<std::string, std::string> args = {{"field", p.field},
                                               {"max", std::to_string(p.max_chars)}};
    // Any kind besides Encoding and Control takes the too-long text.
    const char* key = p.kind == Kind::Encoding  ? "err.input_encoding"
                      : p.kind == Kind::Control ? "err.input_control"
                                                : "err.input_too_long";
    throw HttpError(400, ctx.t(key, args));
}

}  // namespace

void refuse_bad_path_or_query(const Ctx& ctx) {
    if (auto p = http::check_path_and_query(ctx.req.path, ctx.query)) refuse(ctx, *p);
}

void refuse_bad_fields(const Ctx& ctx) {
    if (auto p = http::check_form(ctx.form)) refuse(ctx, *p);
    // The form is checked first, so its problem wins; an empty body skips the JSON check.
    if (!ctx.body.empty() && util::icontains(ctx.req.get_header_value("Content-Type"), "json"))
        if (auto p = http::check_json_body(ctx.body, ctx.checked_json)) refuse(ctx, *p);
}

}  // namespace qm::app
