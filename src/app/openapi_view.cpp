/*
 * Builds an OpenAPI document by walking the route table and turning each route definition into one
 * operation, filed under its path and method. Path parameters come from the parsed pattern, while
 * query, form and JSON fields come from the declared field lists and share one schema builder. The
 * result is built anew on each call, so it follows the routes registered at that moment.
 */
#include "app/openapi_view.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "util/text.h"

namespace qm::app {

using nlohmann::json;

namespace {

json field_schema(const http::FieldSpec& f) {
    // OpenAPI has no "file" type; an upload is a string with the format "binary".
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

}  // namespace

json openapi_document(const App& app) {
    json paths = json::object();
    for (const auto& r : app.routes().routes()) {
        const auto& s = r.def;
        // "{item_id:int}" is written "{item_id}" in the description.
        std::string path;
        json params = json::array();
        // Slashes go only between segments, so the leading one comes from an empty first segment:
        // "", "things", "{item_id}" give "/things/{item_id}". params runs parallel to segments,
        // and an unset entry marks literal text.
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
        // The operationId joins method and path without braces: GET "/things/{item_id}" becomes
        // "get_things_item_id".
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
            // One file field switches the whole form to multipart, since URL encoding has no way
            // to carry a file part. A route that declares both form and JSON fields is described
            // by its form alone.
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
        // Methods on the same path gather under one entry; a repeated path and method would
        // overwrite the earlier operation.
        paths[path][util::to_lower_ascii(s.method)] = op;
    }
    return {{"openapi", "3.1.0"},
            {"info", {{"title", kAppTitle}, {"version", kAppVersion}}},
            {"paths", paths}};
}

}  // namespace qm::app
