// The per-request context every handler receives: the request and response, the session,
// the language, the form, the path parameters, the signed-in user, the database binding
// (tenant file and acting store) and the request's one database connection. It lives on
// the stack of one request; nothing of it is kept in globals or thread-locals, so no value
// leaks between requests. The connection is leased from the pool on first use and handed
// back when the context ends.
#pragma once

#include <httplib.h>

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "http/form.h"
#include "storage/connection.h"

namespace qm::app {

class App;

struct Ctx {
    Ctx(const App& a, const httplib::Request& rq, httplib::Response& rs)
        : app(a), req(rq), res(rs) {}

    const App& app;
    const httplib::Request& req;
    httplib::Response& res;

    nlohmann::json session = nlohmann::json::object();
    int64_t session_issued = 0;  // when the valid session cookie sent was signed, 0 without one
    std::string lang = "tk";
    std::map<std::string, std::string> path;             // raw path parameters
    http::Form form;                                     // urlencoded or multipart fields and files
    http::Form query{http::Form::Repeats::first_value};  // query-string parameters
    std::string body;                                    // the raw body of other content types
    // The JSON body as the input guard parsed it (null when it did not), taken by the first
    // json_object() so a call parses its body once.
    mutable nlohmann::json checked_json;
    nlohmann::json user;       // the signed-in user record, or null
    storage::Binding binding;  // tenant database and acting store
    // The page chrome's values read from the database, once per request.
    std::optional<nlohmann::json> chrome;

    // -- input, validated: failures answer 422 in the framework's shape ----------------
    int64_t path_int(const std::string& name) const;
    std::string path_str(const std::string& name) const;
    std::string required(const std::string& field) const;  // form field
    std::string optional(const std::string& field, const std::string& fallback = "") const;
    int64_t form_int(const std::string& field, std::optional<int64_t> fallback) const;
    nlohmann::json json_body() const;  // 422 when the body is not a JSON value
    // The body of a JSON call as an object: anything else is refused with 400 "JSON object
    // required". An empty (or blank) body is an empty object when `empty` says so (calls
    // whose members are all optional), else refused like any other non-object.
    enum class EmptyBody { refused, empty_object };
    nlohmann::json json_object(EmptyBody empty = EmptyBody::refused) const;

    // -- output ----------------------------------------------------------------------
    std::string t(const std::string& key,
                  const std::map<std::string, std::string>& args = {}) const;
    void flash(const std::string& message, const std::string& level = "success");
    void redirect(const std::string& location, int status = 303);
    void send_json(const nlohmann::json& body, int status = 200);
    // Renders a page inside the base layout (or alone when `layout` is false).
    void page(const std::string& name, nlohmann::json data, int status = 200, bool layout = true);
    // "Back": the Referer's path when it is a page of this same site that passes the return
    // test of app/return_path.h, otherwise "/dashboard".
    std::string back_url() const;

    // -- database ----------------------------------------------------------------------
    // The request's connection to the bound database: the same one for the sign-in gate,
    // the page chrome and the route, with the binding's acting store. A change of binding
    // (a public route's tenant) hands the old one back and leases one for the new file.
    storage::Db& db() const;
    bool has_db() const;  // whether a database is bound (always in desktop mode)
    // Hands the request's connection back now (before the file is replaced); the next
    // db() leases a new one.
    void release_db() const { lease_.release(); }
    std::optional<int64_t> user_id() const;
    // The client's address (forwarding headers believed only from trusted proxies).
    std::string client_ip() const;
    bool is_https() const;
    std::string user_role() const;
    // Whether a browser asks for a page (Accept names text/html): refusals of a form then
    // come back as the page with the message, while a script gets the refusal itself.
    bool wants_page() const;

  private:
    mutable storage::Lease lease_;
};

// The framework's validation failure: 422 with {"detail": [{type, loc, msg, input}]}.
[[noreturn]] void validation_error(const std::string& type, const std::string& where,
                                   const std::string& name, const std::string& msg,
                                   const nlohmann::json& input);

// An optional integer field of a form or query (`where` is "body" or "query"): absent or
// blank is `fallback`; anything but an integer is the framework's validation answer.
int64_t int_or(const http::Form& f, const std::string& where, const std::string& name,
               int64_t fallback);

}  // namespace qm::app
