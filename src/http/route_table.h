// The route table: every route with its method, path pattern, typed path parameters and
// the fields it takes. The same table routes requests and describes the API (/openapi.json).
//
// Patterns are paths with parameters in braces: "/items/{item_id:int}", "/g/{slug}".
// A parameter matches one non-empty segment; ":int" asks for an integer, checked after
// matching, so "/items/abc" finds the route and answers the validation error.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qm::http {

struct FieldSpec {
    std::string name;
    std::string type = "string";  // "string" | "integer" | "number" | "boolean" | "file"
    bool required = false;
    std::string default_value;
    std::string description;
};

struct RouteDef {
    std::string method;  // "GET", "POST", ...
    std::string path;    // the pattern
    std::string summary;
    std::string tag;
    std::vector<FieldSpec> form;   // form fields (urlencoded or multipart)
    std::vector<FieldSpec> json;   // JSON body members
    std::vector<FieldSpec> query;  // query parameters
    bool html = false;             // answers a page (for the API description)
    // A document route (sale, purchase, payment...). Its failures answer like any route's:
    // a refusal (HttpError) with its own text, anything else with the generic message and
    // a line in errors.log, never a library's internal text.
    bool document = false;
    // Uploaded files are written to temporary files instead of memory (large uploads such as
    // a restore; the path's body cap applies).
    bool spool_uploads = false;
};

struct PathParam {
    std::string name;
    bool is_int = false;
};

struct CompiledPattern {
    std::vector<std::string> segments;  // literal text, or "" for a parameter
    std::vector<std::optional<PathParam>> params;
};

CompiledPattern compile_pattern(const std::string& pattern);
// Matches a request path against a pattern; fills raw parameter values by name.
bool match_pattern(const CompiledPattern& p, const std::string& path,
                   std::map<std::string, std::string>& values);
// The same over a path already split at its slashes (path_segments), for a look-up that
// tries many patterns against one path.
std::vector<std::string> path_segments(const std::string& path);
bool match_segments(const CompiledPattern& p, const std::vector<std::string>& segments,
                    std::map<std::string, std::string>& values);

template <typename Handler>
class RouteTable {
  public:
    struct Route {
        RouteDef def;
        CompiledPattern pattern;
        Handler handler;
    };

    void add(RouteDef def, Handler handler) {
        CompiledPattern p = compile_pattern(def.path);
        routes_.push_back(Route{std::move(def), std::move(p), std::move(handler)});
    }

    struct Lookup {
        const Route* route = nullptr;
        bool path_known = false;  // some route has this path with another method
        std::map<std::string, std::string> values;
    };

    // The first route registered for this method and path, as the framework orders them.
    Lookup find(const std::string& method, const std::string& path) const {
        Lookup out;
        std::string m = method == "HEAD" ? "GET" : method;
        // Split once, not once per route tried.
        const std::vector<std::string> segments = path_segments(path);
        for (const auto& r : routes_) {
            std::map<std::string, std::string> values;
            if (!match_segments(r.pattern, segments, values)) continue;
            if (r.def.method == m) {
                out.route = &r;
                out.values = std::move(values);
                return out;
            }
            out.path_known = true;
        }
        return out;
    }

    const std::vector<Route>& routes() const { return routes_; }

  private:
    std::vector<Route> routes_;
};

}  // namespace qm::http
