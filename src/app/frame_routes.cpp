/*
 * Registers the routes that store a display currency or a language in the session and, in desktop
 * mode, those that serve the API description. Both settings handlers check the value first, then
 * write it to the session and redirect to the page the user came from.
 */
#include "app/frame_routes.h"

#include "app/app.h"
#include "app/openapi_view.h"
#include "util/errors.h"
#include "util/text.h"

namespace qm::app {

using nlohmann::json;

namespace {

// When a login gate is installed, it alone decides and the plain check below is skipped. Returning
// normally means the handler may go on.
void require_signed_in(Ctx& ctx) {
    if (ctx.app.login_gate) return ctx.app.login_gate(ctx);
    if (!ctx.user.is_object()) throw HttpError::redirect("/login");
}

// Builds the list for the error message, such as ['tk', 'ru', 'en'], from the loaded languages, so
// overlay languages appear too.
std::string language_list(const App& app) {
    std::vector<std::string> codes;
    for (const auto& l : app.tr().languages())
        codes.push_back("'" + l.code + "'");
    return "[" + util::join(codes, ", ") + "]";
}

void set_ccy(Ctx& ctx) {
    require_signed_in(ctx);
    std::string ccy = ctx.required("ccy");
    if (ccy != "USD" && ccy != "TMT") throw HttpError(400, "ccy must be USD or TMT");
    ctx.session["display_ccy"] = ccy;
    ctx.redirect(ctx.back_url());
}

// Needs no sign-in, unlike set_ccy, so the language can be changed before logging in.
void set_lang(Ctx& ctx) {
    std::string lang = ctx.required("lang");
    if (!ctx.app.tr().is_language(lang))
        throw HttpError(400, "lang must be one of " + language_list(ctx.app));
    ctx.session["lang"] = lang;
    // The session serves later requests; this makes the rest of the current one use the new
    // language as well.
    ctx.lang = lang;
    ctx.redirect(ctx.back_url());
}

void docs_page(Ctx& ctx, const char* name) {
    ctx.page(name, {{"title", "Quillmar API"}}, 200, false);
}

}  // namespace

// The settings routes must stay above the cloud check, which returns early and would otherwise
// leave them out.
void register_frame_routes(App& app) {
    using http::FieldSpec;
    app.route({"POST",
               "/settings/ccy",
               "Choose the display currency",
               "settings",
               {FieldSpec{"ccy", "string", true, "", "USD or TMT"}}},
              set_ccy);
    app.route({"POST",
               "/settings/lang",
               "Choose the interface language",
               "settings",
               {FieldSpec{"lang", "string", true, "", "a language code"}}},
              set_lang);
    // The API description exists in desktop mode only; in cloud mode these paths are unknown.
    if (app.config().cloud) return;
    app.route({"GET", "/openapi.json", "This API description", "docs"},
              [](Ctx& ctx) { ctx.send_json(openapi_document(ctx.app)); });
    app.route({"GET", "/docs", "Interactive API documentation", "docs", {}, {}, {}, true},
              [](Ctx& ctx) { docs_page(ctx, "docs.html"); });
    app.route({"GET", "/redoc", "API reference", "docs", {}, {}, {}, true},
              [](Ctx& ctx) { docs_page(ctx, "redoc.html"); });
}

}  // namespace qm::app
