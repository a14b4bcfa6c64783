#include "app/frame_routes.h"

#include <algorithm>

#include "app/app.h"
#include "util/errors.h"
#include "util/text.h"

namespace qm::app {

using nlohmann::json;

namespace {

void require_signed_in(Ctx& ctx) {
    if (ctx.app.login_gate) return ctx.app.login_gate(ctx);
    if (!ctx.user.is_object()) throw HttpError::redirect("/login");
}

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

void set_lang(Ctx& ctx) {
    std::string lang = ctx.required("lang");
    if (!ctx.app.tr().is_language(lang))
        throw HttpError(400, "lang must be one of " + language_list(ctx.app));
    ctx.session["lang"] = lang;
    ctx.lang = lang;
    ctx.redirect(ctx.back_url());
}

void set_replenish(Ctx& ctx) {
    require_signed_in(ctx);
    std::string role = ctx.user_role();
    if (role != "admin" && role != "manager") throw HttpError(403, ctx.t("err.access_denied"));
    auto clamp = [](int64_t v) { return std::clamp<int64_t>(v, 1, 365); };
    int64_t velocity = clamp(ctx.form_int("velocity_days", 90));
    int64_t cover = clamp(ctx.form_int("cover_days", 15));
    auto c = ctx.db();
    storage::WriteTx tx(c);
    c.run("INSERT OR REPLACE INTO app_setting(key, value) VALUES('replenish_velocity_days', ?)",
          std::to_string(velocity));
    c.run("INSERT OR REPLACE INTO app_setting(key, value) VALUES('replenish_cover_days', ?)",
          std::to_string(cover));
    storage::write_audit(c, ctx.user_id(), "update", "app_setting", std::nullopt,
                         "replenish " + std::to_string(velocity) + "/" + std::to_string(cover));
    tx.commit();
    ctx.flash(ctx.t("set.saved"));
    ctx.redirect(ctx.back_url());
}

json field_schema(const http::FieldSpec& f) {
    json s = {{"type", f.type == "file" ? "string" : f.type}};
    if (f.type == "file") s["format"] = "binary";
    if (!f.default_value.empty()) s["default"] = f.default_value;
    if (!f.description.empty()) s["description"] = f.description;
    return s;
}

json object_schema(const std::vector<http::FieldSpec>& fields) {
    json props = json::object();
    json required = json::array();
    for (const auto& f : fields) {
        props[f.name] = field_schema(f);
        if (f.required) required.push_back(f.name);
    }
    json s = {{"type", "object"}, {"properties", props}};
    if (!required.empty()) s["required"] = required;
    return s;
}

void docs_page(Ctx& ctx, const char* name) {
    ctx.page(name, {{"title", "Quillmar API"}}, 200, false);
}

}  // namespace

json openapi_document(const App& app) {
    json paths = json::object();
    for (const auto& r : app.routes().routes()) {
        const auto& s = r.def;
        // "{item_id:int}" is written "{item_id}" in the description.
        std::string path;
        json params = json::array();
        for (size_t i = 0; i < r.pattern.segments.size(); ++i) {
            if (i) path += "/";
            if (const auto& p = r.pattern.params[i]) {
                path += "{" + p->name + "}";
                params.push_back({{"name", p->name},
                                  {"in", "path"},
                                  {"required", true},
                                  {"schema", {{"type", p->is_int ? "integer" : "string"}}}});
            } else {
                path += r.pattern.segments[i];
            }
        }
        for (const auto& q : s.query)
            params.push_back({{"name", q.name},
                              {"in", "query"},
                              {"required", q.required},
                              {"schema", field_schema(q)}});
        json op = {
            {"summary", s.summary.empty() ? s.method + " " + s.path : s.summary},
            {"operationId",
             util::to_lower_ascii(s.method) +
                 util::replace_all(util::replace_all(util::replace_all(path, "/", "_"), "{", ""),
                                   "}", "")},
            {"responses",
             {{"200", {{"description", s.html ? "HTML page" : "Successful response"}}},
              {"422", {{"description", "Validation error"}}}}}};
        if (!s.tag.empty()) op["tags"] = json::array({s.tag});
        if (!params.empty()) op["parameters"] = params;
        if (!s.form.empty()) {
            bool has_file = std::any_of(s.form.begin(), s.form.end(),
                                        [](const auto& f) { return f.type == "file"; });
            op["requestBody"] = {
                {"content",
                 {{has_file ? "multipart/form-data" : "application/x-www-form-urlencoded",
                   {{"schema", object_schema(s.form)}}}}}};
        } else if (!s.json.empty()) {
            op["requestBody"] = {
                {"content", {{"application/json", {{"schema", object_schema(s.json)}}}}}};
        }
        paths[path][util::to_lower_ascii(s.method)] = op;
    }
    return {{"openapi", "3.1.0"},
            {"info", {{"title", kAppTitle}, {"version", kAppVersion}}},
            {"paths", paths}};
}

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
    app.route({"POST",
               "/settings/replenish",
               "Save the replenishment parameters",
               "settings",
               {FieldSpec{"velocity_days", "integer", false, "90"},
                FieldSpec{"cover_days", "integer", false, "15"}}},
              set_replenish);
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
