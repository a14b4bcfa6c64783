/*
 * Gives a handler its checked input, its ways to answer, and its access to the database and the
 * signed-in user. Bad input leaves by exception: the path, form and json_body readers end in
 * validation_error, which throws a 422, while json_object throws a 400, so the code after them can
 * use the value directly. The output methods only fill in the response and return, so the handler
 * keeps running after a redirect or a page. db() works out the connection from the current binding
 * at each call, which lets the binding change in the middle of a request.
 */
#include "app/context.h"

#include "app/app.h"
#include "app/return_path.h"
#include "util/errors.h"
#include "util/strict.h"
#include "util/text.h"

namespace qm::app {

using nlohmann::json;

// Builds a list with one entry whose loc is a pair: a bad path parameter "id" gives ["path",
// "id"]. Only the list, not the object around it, is dumped and passed to HttpError::json.
void validation_error(const std::string& type, const std::string& where, const std::string& name,
                      const std::string& msg, const json& input) {
    json item = {
        {"type", type}, {"loc", json::array({where, name})}, {"msg", msg}, {"input", input}};
    throw HttpError::json(422, json{{"detail", json::array({item})}}["detail"].dump());
}

namespace {
// Callers dereference the parsed value right after this call, which works only because it does not
// return.
[[noreturn]] void int_error(const std::string& where, const std::string& name,
                            const std::string& raw) {
    validation_error("int_parsing", where, name,
                     "Input should be a valid integer, unable to parse string as an integer", raw);
}
}  // namespace

int64_t int_or(const http::Form& f, const std::string& where, const std::string& name,
               int64_t fallback) {
    const std::string raw = f.get_or(name, "");
    // get_or supplies "" for an absent field, so absent and blank take the same path. "  " gives
    // the fallback, while "12abc" is refused.
    if (util::trim(raw).empty()) return fallback;
    auto v = util::parse_int(raw);
    if (!v) int_error(where, name, raw);
    return *v;
}

int64_t Ctx::path_int(const std::string& name) const {
    // path_str runs first, so an absent parameter is reported as "missing" and a malformed one as
    // "int_parsing".
    std::string raw = path_str(name);
    auto v = util::parse_int(raw);
    if (!v) int_error("path", name, raw);
    return *v;
}

std::string Ctx::path_str(const std::string& name) const {
    auto it = path.find(name);
    if (it == path.end()) validation_error("missing", "path", name, "Field required", nullptr);
    return it->second;
}

std::string Ctx::required(const std::string& field) const {
    auto v = form.get(field);
    if (!v) validation_error("missing", "body", field, "Field required", nullptr);
    return *v;
}

std::string Ctx::optional(const std::string& field, const std::string& fallback) const {
    return form.get_or(field, fallback);
}

// Unlike in int_or, the fallback covers only an absent field; one sent blank goes on to parse_int.
// Passing nullopt as the fallback makes the field required.
int64_t Ctx::form_int(const std::string& field, std::optional<int64_t> fallback) const {
    auto raw = form.get(field);
    if (!raw) {
        if (fallback) return *fallback;
        validation_error("missing", "body", field, "Field required", nullptr);
    }
    auto v = util::parse_int(*raw);
    if (!v) int_error("body", field, *raw);
    return *v;
}

json Ctx::json_body() const {
    // The last argument turns parse exceptions off, so broken JSON comes back as a discarded
    // value. An array or a bare number passes here, unlike in json_object.
    json j = json::parse(body, nullptr, false);
    if (j.is_discarded())
        validation_error("json_invalid", "body", "0", "JSON decode error",
                         util::utf8_prefix(body, 200));
    return j;
}

json Ctx::json_object(EmptyBody empty) const {
    if (empty == EmptyBody::empty_object && util::trim(body).empty()) return json::object();
    // The guard's value is moved out and the member reset, so a second call parses the body text
    // again. A checked value that is not an object is ignored, and the body itself is judged.
    json j = checked_json.is_object() ? std::move(checked_json) : json::parse(body, nullptr, false);
    checked_json = nullptr;
    if (j.is_discarded() || !j.is_object()) throw HttpError(400, "JSON object required");
    return j;
}

std::string Ctx::t(const std::string& key, const std::map<std::string, std::string>& args) const {
    return app.tr().t(key, lang, args);
}

void Ctx::flash(const std::string& message, const std::string& level) {
    if (!session.is_object()) return;  // a session that cannot be written is ignored
    // Indexing creates "_flash" as null on first use; anything there that is not a list is
    // replaced by an empty one.
    json& list = session["_flash"];
    if (!list.is_array()) list = json::array();
    // The list lives in the session cookie: a client that keeps saving without opening
    // the page that shows the messages must not grow it past what a browser sends back.
    constexpr size_t kKept = 5, kChars = 200;
    list.push_back({{"msg", util::utf8_prefix(message, kChars)},
                    {"level", level.empty() ? "success" : level}});
    // The oldest messages go first: a sixth one pushes out the first and leaves five.
    if (list.size() > kKept) list.erase(list.begin(), list.end() - kKept);
}

void Ctx::redirect(const std::string& location, int status) {
    res.status = status;
    res.set_header("Location", location);
}

namespace {

// What set_content does, with the body moved in instead of copied (a page is tens of KB).
void set_body(httplib::Response& res, std::string body, const char* type) {
    // httplib's set_header adds a field and does not replace one of the same name, so without the
    // erase the answer could carry two Content-Type headers.
    res.body = std::move(body);
    res.headers.erase("Content-Type");
    res.set_header("Content-Type", type);
}

}  // namespace

void Ctx::send_json(const json& body_json, int status) {
    res.status = status;
    // Bytes that are not valid UTF-8 are written as U+FFFD; the default handler would throw
    // instead.
    set_body(res, body_json.dump(-1, ' ', false, json::error_handler_t::replace),
             "application/json");
}

void Ctx::page(const std::string& name, json data, int status, bool layout) {
    res.status = status;
    set_body(res, app.render_page(*this, name, std::move(data), layout),
             "text/html; charset=utf-8");
}

std::string Ctx::back_url() const {
    const std::string ref = req.get_header_value("Referer");
    std::string path = ref;
    if (!ref.empty() && ref[0] != '/') {
        if (!same_site(req, ref, app.config().public_base_url)) return "/dashboard";
        const auto slash = ref.find('/', ref.find("://") + 3);
        if (slash == std::string::npos) return "/";
        path = ref.substr(slash);
    }
    return safe_return_path(path, "/", "/dashboard");
}

storage::Db& Ctx::db() const {
    const auto& layout = app.config().layout();
    const std::string path = storage::active_db_path(layout, binding);
    // The old lease goes back before a new one is taken, so the request holds one connection at a
    // time. A Db reference from an earlier call must not be used once the binding names another
    // file.
    if (lease_ && lease_.path() != path) lease_.release();
    if (!lease_) lease_ = storage::lease_connection(path);
    // Set at every call, because the acting store can change while the file, and with it the
    // lease, stays the same.
    lease_.db().set_store(binding.store_id);
    return lease_.db();
}

bool Ctx::has_db() const {
    return !app.config().cloud || (binding.db_path && !binding.db_path->empty());
}

std::optional<int64_t> Ctx::user_id() const {
    // An id of another type, such as the text "7", counts as no user.
    if (user.is_object() && user.contains("id") && user["id"].is_number_integer())
        return user["id"].get<int64_t>();
    return std::nullopt;
}

std::string Ctx::client_ip() const {
    // The prefix is needed because inside the class the bare name client_ip means this method.
    return app::client_ip(req, app.proxies());
}
bool Ctx::is_https() const {
    return request_is_https(req, app.proxies());
}

bool Ctx::wants_page() const {
    return util::icontains(req.get_header_value("Accept"), "text/html");
}

std::string Ctx::user_role() const {
    if (user.is_object() && user.contains("role") && user["role"].is_string())
        return user["role"].get<std::string>();
    return "";
}

}  // namespace qm::app
