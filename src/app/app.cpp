#include "app/app.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "app/input_guard.h"
#include "http/body_limit.h"
#include "http/cookies.h"
#include "http/host_check.h"
#include "http/signed_session.h"
#include "storage/settings.h"
#include "util/errors.h"
#include "util/stacktrace.h"
#include "util/strict.h"
#include "util/text.h"

namespace qm::app {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* kFriendly =
    "Something went wrong while processing this request. Nothing was saved. Please try again — "
    "if it keeps happening, note what you were doing and tell the administrator.";

int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A new empty file for a spooled upload under the data directory (beside the databases,
// so a restore's copy stays on one disk); null when none can be made.
std::shared_ptr<http::SpooledFile> spool_file(const std::string& data_dir) {
    std::error_code ec;
    const std::string dir = data_dir + "/uploads";
    std::filesystem::create_directories(dir, ec);
    std::string name = dir + "/upload-XXXXXX";
    int fd = ::mkstemp(name.data());
    if (fd < 0) return nullptr;
    ::close(fd);
    return std::make_shared<http::SpooledFile>(name);
}

// The Accept-Encoding list without brotli. The packaged HTTP library compresses with brotli
// at its slowest quality whenever a client offers it (a quarter of a second for the till's
// script), while its gzip takes a few milliseconds for about a tenth more bytes.
std::string without_brotli(std::string_view offered) {
    std::string kept;
    size_t at = 0;
    while (at <= offered.size()) {
        size_t end = offered.find(',', at);
        if (end == std::string_view::npos) end = offered.size();
        const std::string token = util::trim(offered.substr(at, end - at));
        const std::string name = util::trim(std::string_view(token).substr(0, token.find(';')));
        if (!token.empty() && !util::iequals(name, "br")) {
            if (!kept.empty()) kept += ", ";
            kept += token;
        }
        at = end + 1;
    }
    return kept;
}

void send_body_too_large(httplib::Response& res) {
    res.status = 413;
    res.headers.erase("Location");
    res.set_header("Connection", "close");
    res.set_content(R"({"error": "Request body too large"})", "application/json");
}

// "scheme://host[:port]/..." -> "host[:port]" in lower case; "" when not a URL.
std::string authority_of(const std::string& url) {
    auto scheme = url.find("://");
    if (scheme == std::string::npos || scheme == 0) return "";
    size_t start = scheme + 3;
    size_t end = url.find_first_of("/?#", start);
    std::string auth =
        url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (auth.find('@') != std::string::npos) return "";  // credentials in a URL: not ours
    return util::to_lower_ascii(auth);
}

bool is_unsafe_method(const std::string& m) {
    return m == "POST" || m == "PUT" || m == "PATCH" || m == "DELETE";
}

}  // namespace

bool same_site(const httplib::Request& req, const std::string& url,
               const std::string& public_base_url) {
    // A bare path is this site's own ("//host" is another site's).
    if (url.size() >= 1 && url[0] == '/' && !(url.size() > 1 && (url[1] == '/' || url[1] == '\\')))
        return true;
    std::string auth = authority_of(url);
    if (auth.empty()) return false;
    std::string host = util::to_lower_ascii(util::trim(req.get_header_value("Host")));
    if (!host.empty() && auth == host) return true;
    if (!public_base_url.empty() && auth == authority_of(public_base_url)) return true;
    return false;
}

std::string static_version(const std::string& base_dir) {
    // Every file under static/ counts: browsers keep versioned assets for a year, so a changed
    // script must change the version its link carries.
    long best = -1;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(base_dir + "/static", ec), end; !ec && it != end;
         it.increment(ec)) {
        struct stat st {};
        if (::stat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
            best = std::max(best, static_cast<long>(st.st_mtime));
    }
    return best < 0 ? "0" : std::to_string(best);
}

App::App(Config config)
    : config_(std::move(config)),
      tr_(Translations::load(config_.base)),
      templates_(Templates::load(config_.base)),
      proxies_(TrustedProxies::parse(config_.trusted_proxies)) {}

void App::add_module(Module module) {
    for (auto& step : module.schema_steps)
        schema_steps_.push_back(std::move(step));
    if (module.chrome) extra_globals.push_back(std::move(module.chrome));
    if (module.bind_request) bind_request = std::move(module.bind_request);
    if (module.login_gate) login_gate = std::move(module.login_gate);
    if (module.books_findings) books_findings = std::move(module.books_findings);
    if (module.routes) module.routes(*this);
}

void App::route(http::RouteDef def, Handler handler) {
    routes_.add(std::move(def), std::move(handler));
}

void App::install(httplib::Server& server) const {
    server.set_payload_max_length(http::kCapLargest);
    if (!config_.data.empty()) {
        // Spooled uploads live only as long as their request: what is there now was left
        // by a process that was killed mid-request.
        std::error_code ec;
        std::filesystem::remove_all(config_.data + "/uploads", ec);
    }
    // The body cap runs before anything else, the session included: a declared length
    // over the cap is refused before a byte of the body is read.
    http::HostAllowList hosts(
        config_.cloud,
        {config_.public_base_url, config_.guest_public_base_url, config_.allowed_hosts});
    server.set_pre_routing_handler(
        [this, hosts](const httplib::Request& req, httplib::Response& res) {
            // Which node answered: a deployment checks that the proxy routed to the owner.
            if (!config_.node_name.empty()) res.set_header("X-Quillmar-Node", config_.node_name);
            std::vector<std::string> lengths;
            for (auto [it, end] = req.headers.equal_range("Content-Length"); it != end; ++it)
                lengths.push_back(it->second);
            auto verdict = http::check_declared_lengths(
                lengths, util::icontains(req.get_header_value("Transfer-Encoding"), "chunked"),
                http::body_cap(req.path));
            if (verdict == http::DeclaredLength::Invalid) {
                res.status = 400;
                res.set_header("Connection", "close");
                res.set_content(R"({"error": "Invalid Content-Length"})", "application/json");
                return httplib::Server::HandlerResponse::Handled;
            }
            if (verdict == http::DeclaredLength::TooLarge) {
                Ctx ctx(*this, req, res);
                ctx.lang = tr_.request_lang("", req.get_header_value("Accept-Language"));
                refuse_too_large(ctx, http::body_cap(req.path));
                return httplib::Server::HandlerResponse::Handled;
            }
            // The request is the server's own mutable object, lent to this hook as const;
            // what it offers decides how the answer is compressed.
            auto& headers = const_cast<httplib::Headers&>(req.headers);
            for (auto [it, end] = headers.equal_range("Accept-Encoding"); it != end; ++it)
                it->second = without_brotli(it->second);
            if (!hosts.allows(req.get_header_value("Host"))) {
                // Not a name of this server: the shape of a DNS-rebinding attack.
                res.status = 400;
                res.set_header("Connection", "close");
                res.set_content(R"({"detail": "Unknown host name"})", "application/json");
                return httplib::Server::HandlerResponse::Handled;
            }
            return httplib::Server::HandlerResponse::Unhandled;
        });
    server.set_mount_point("/static", config_.base + "/static");
    // Pages link their stylesheet and scripts with the assets' version (`v`): such an answer
    // never changes, so a browser keeps it instead of asking again on every page.
    server.set_file_request_handler([](const httplib::Request& req, httplib::Response& res) {
        if (req.has_param("v"))
            res.set_header("Cache-Control", "public, max-age=31536000, immutable");
    });
    server.set_file_extension_and_mimetype_mapping("webmanifest", "application/manifest+json");
    server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
        dispatch(req, res, nullptr);
    });
    auto with_body = [this](const httplib::Request& req, httplib::Response& res,
                            const httplib::ContentReader& rd) { dispatch(req, res, &rd); };
    server.Post(".*", with_body);
    server.Put(".*", with_body);
    server.Patch(".*", with_body);
    server.Delete(".*", with_body);
    // The library's own refusals (malformed requests) answer JSON; ours already have a body.
    server.set_error_handler(
        httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
            if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
            json body = {{"detail", res.status == 413
                                        ? "Request body too large"
                                        : (res.status == 404 ? "Not Found" : "Bad Request")}};
            res.set_content(body.dump(), "application/json");
            return httplib::Server::HandlerResponse::Handled;
        }));
    server.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
            res.status = 500;
            res.set_content(json{{"detail", kFriendly}}.dump(), "application/json");
        });
}

void App::refuse_too_large(Ctx& ctx, uint64_t cap) const {
    send_body_too_large(ctx.res);
    if (!ctx.wants_page()) return;
    try {
        const std::string text = ctx.t("err.upload_too_large", {{"mb", std::to_string(cap >> 20)}});
        // (The plain answer's "Connection: close" stays: the rest of the body is not read.)
        answer_http_error(ctx, 413, text, text);
    } catch (const std::exception&) {
        send_body_too_large(ctx.res);  // the plain answer stands
    }
}

void App::read_session(Ctx& ctx) const {
    auto cookies = http::parse_cookies(ctx.req.get_header_value("Cookie"));
    auto it = cookies.find(kSessionCookie);
    if (it == cookies.end()) return;
    ctx.session = http::decode_session(config_.secret, it->second, now_seconds(), kSessionMaxAge);
    if (!ctx.session.empty()) ctx.session_issued = http::session_issued_at(it->second).value_or(0);
}

void App::write_session(Ctx& ctx, const json& original, bool had_cookie) const {
    http::CookieOptions o;
    o.secure = config_.cloud;
    if (!ctx.session.is_object() || ctx.session.empty()) {
        (void)original;
        if (had_cookie) {
            o.max_age = 0;
            ctx.res.set_header("Set-Cookie", http::set_cookie_header(kSessionCookie, "", o));
        }
        return;
    }
    // Re-issued on answers, so the 8 hours count from the last request; an unchanged session
    // whose cookie is less than a minute old keeps it (the lifetime then counts from at most
    // a minute before the last request), which spares a till's every sale a signature.
    const int64_t now = now_seconds();
    if (ctx.session_issued > 0 && now >= ctx.session_issued &&
        now - ctx.session_issued < kSessionRefreshSeconds && ctx.session == original)
        return;
    o.max_age = kSessionMaxAge;
    ctx.res.set_header(
        "Set-Cookie",
        http::set_cookie_header(kSessionCookie,
                                http::encode_session(config_.secret, ctx.session, now), o));
}

void App::dispatch(const httplib::Request& req, httplib::Response& res,
                   const httplib::ContentReader* reader) const {
    Ctx ctx(*this, req, res);
    bool had_cookie = http::parse_cookies(req.get_header_value("Cookie")).count(kSessionCookie) > 0;
    read_session(ctx);
    const json original = ctx.session;
    std::string session_lang = ctx.session.contains("lang") && ctx.session["lang"].is_string()
                                   ? ctx.session["lang"].get<std::string>()
                                   : "";
    ctx.lang = tr_.request_lang(session_lang, req.get_header_value("Accept-Language"));
    for (const auto& [k, v] : req.params)
        ctx.query.add(k, v);

    const uint64_t cap = http::body_cap(req.path);
    bool too_large = false;
    try {
        refuse_bad_path_or_query(ctx);
        if (is_unsafe_method(req.method) && !req.path.starts_with("/internal/")) {
            // Refuse state changes that another site's page sent (cross-site request
            // forgery); our own pages and clients that send neither header pass.
            std::string origin = req.get_header_value("Origin");
            std::string source = !origin.empty() ? origin : req.get_header_value("Referer");
            if (!source.empty() && !same_site(req, source, config_.public_base_url))
                throw HttpError(403, "Cross-site request refused");
        }
        auto found = routes_.find(req.method, req.path);
        if (!found.route)
            throw HttpError(found.path_known ? 405 : 404,
                            found.path_known ? "Method Not Allowed" : "Not Found");
        ctx.path = found.values;
        for (const auto& p : found.route->pattern.params)
            if (p && p->is_int) ctx.path_int(p->name);

        if (reader) {
            // Past the cap the rest of the body is read and dropped, up to a bound, so the
            // client gets to read our 413 instead of a connection reset mid-upload.
            uint64_t count = 0;
            auto counted = [&](size_t n) {
                count += n;
                if (count > cap) too_large = true;
                return count <= cap + http::kDrainPastCap;
            };
            bool ok;
            if (req.is_multipart_form_data()) {
                std::vector<http::UploadedFile> parts;
                const bool spool = found.route->def.spool_uploads;
                std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(nullptr, std::fclose);
                bool write_failed = false;
                ok = (*reader)(
                    [&](const httplib::MultipartFormData& f) {
                        out.reset();
                        if (too_large) return true;
                        parts.push_back({f.name, f.filename, f.content_type, ""});
                        if (spool && !f.filename.empty()) {
                            auto file = spool_file(config_.data);
                            if (file) out.reset(std::fopen(file->path.c_str(), "wb"));
                            if (!out) return !(write_failed = true);
                            parts.back().spooled = std::move(file);
                        }
                        return true;
                    },
                    [&](const char* data, size_t n) {
                        if (!counted(n)) return false;
                        if (too_large || parts.empty()) return true;
                        auto& part = parts.back();
                        part.size += n;
                        if (part.spooled) {
                            if (std::fwrite(data, 1, n, out.get()) != n)
                                return !(write_failed = true);
                        } else if (spool && part.size > http::kCapDefault) {
                            // Only files go to disk; a field stays within the usual cap.
                            too_large = true;
                            return false;
                        } else {
                            part.content.append(data, n);
                        }
                        return true;
                    });
                if (out && std::fclose(out.release()) != 0) write_failed = true;
                if (write_failed)
                    throw HttpError(507,
                                    "The upload could not be stored: the disk is full or "
                                    "not writable");
                for (auto& p : parts) {
                    if (p.filename.empty())
                        ctx.form.add(p.field, std::move(p.content));
                    else
                        ctx.form.files.push_back(std::move(p));
                }
            } else {
                ok = (*reader)([&](const char* data, size_t n) {
                    if (!counted(n)) return false;
                    if (!too_large) ctx.body.append(data, n);
                    return true;
                });
                if (util::icontains(req.get_header_value("Content-Type"),
                                    "application/x-www-form-urlencoded")) {
                    ctx.form = http::parse_urlencoded(ctx.body);
                    ctx.body.clear();
                }
            }
            if (too_large) return refuse_too_large(ctx, cap);
            if (!ok) throw HttpError(400, "There was an error parsing the body");
        } else if (req.body.size() > cap) {
            send_body_too_large(res);
            return;
        }
        // The gateway's calls check who is calling before they look at the body (a body from
        // someone without the token is refused as such, whatever it holds).
        if (!req.path.starts_with("/internal/")) refuse_bad_fields(ctx);

        // The user of the signed session; the sign-in gate, when installed, re-reads and
        // replaces it.
        if (ctx.session.contains("user") && ctx.session["user"].is_object())
            ctx.user = ctx.session["user"];
        if (bind_request) bind_request(ctx);
        found.route->handler(ctx);
        write_session(ctx, original, had_cookie);
    } catch (const HttpError& e) {
        if (too_large) return send_body_too_large(res);
        for (const auto& [k, v] : e.headers())
            res.set_header(k, v);
        if (e.status() == 303 && !e.header("Location").empty()) {
            res.status = 303;
            write_session(ctx, original, had_cookie);
            return;
        }
        json detail =
            e.detail_is_json() ? json::parse(e.detail(), nullptr, false) : json(e.detail());
        if (detail.is_discarded()) detail = e.detail();
        answer_http_error(ctx, e.status(), e.detail_is_json() ? detail.dump() : e.detail(), detail);
        write_session(ctx, original, had_cookie);
    } catch (const std::exception& e) {
        if (too_large) return send_body_too_large(res);
        // Not a refusal (those are HttpError), so its text belongs to a library or a bug:
        // the user gets the generic answer and the log gets the trace, on every route.
        answer_unexpected(ctx, util::current_exception_type(), e.what(), util::last_throw_trace());
    } catch (...) {
        answer_unexpected(ctx, util::current_exception_type(), "", util::last_throw_trace());
    }
}

void App::answer_http_error(Ctx& ctx, int status, const std::string& detail_text,
                            const json& detail) const {
    ctx.res.status = status;
    if (ctx.wants_page()) {
        try {
            json data = {{"code", status}, {"detail", detail_text}, {"back_url", ctx.back_url()}};
            ctx.res.set_content(render_page(ctx, "error.html", data, true),
                                "text/html; charset=utf-8");
            return;
        } catch (const std::exception&) {
            // A broken error page must not hide the error itself: fall back to JSON.
        }
    }
    ctx.send_json({{"detail", detail}}, status);
}

void App::answer_unexpected(Ctx& ctx, const std::string& type, const std::string& what,
                            const std::string& trace) const {
    const std::string head = ctx.req.method + " " + ctx.req.path;
    std::cout << "[ERROR] " << head << "\n" << type << ": " << what << "\n" << trace << std::flush;
    {
        std::ofstream log(config_.errors_log(), std::ios::app);
        if (log) log << "--- " << head << "\n" << type << ": " << what << "\n" << trace << "\n";
    }
    const std::string technical = type + ": " + what;
    const bool admin = ctx.user_role() == "admin";
    ctx.res.status = 500;
    if (ctx.wants_page()) {
        std::string detail = kFriendly;
        if (admin) {
            std::string tail = trace.size() > 2000 ? trace.substr(trace.size() - 2000) : trace;
            detail += "\n\n" + technical + "\n\n" + tail;
        }
        try {
            json data = {{"code", 500}, {"detail", detail}, {"back_url", ctx.back_url()}};
            ctx.res.set_content(render_page(ctx, "error.html", data, true),
                                "text/html; charset=utf-8");
            return;
        } catch (const std::exception&) {
            // fall through to the JSON answer
        }
    }
    json body = {{"detail", kFriendly}};
    if (admin) body["technical"] = technical;
    ctx.send_json(body, 500);
}

// The page chrome's values from the database and the modules, read once per request; each
// answers quietly when nothing is bound yet.
json App::chrome_values(Ctx& ctx) const {
    // The chrome's queries (the modules' included) read one state of the file under one
    // lock instead of a lock per query.
    std::optional<storage::ReadTx> read;
    json g = json::object();
    g["shop_name"] = "";
    g["store_label"] = "";
    g["multistore"] = false;
    g["cur_primary"] = "USD";
    g["cur_secondary"] = "";
    if (ctx.has_db()) {
        try {
            auto& c = ctx.db();
            read.emplace(c);
            // The shop's own values change only with the file: kept on the connection until
            // it does, per acting store.
            const auto sid = ctx.binding.store_id;
            auto kept = c.kept<json>("chrome\n" + (sid ? std::to_string(*sid) : ""), [&] {
                json v = json::object();
                auto values =
                    storage::settings_of(c, {"shop_name", "cur_primary", "cur_secondary"});
                for (const char* k : {"shop_name", "cur_primary", "cur_secondary"})
                    if (auto it = values.find(k); it != values.end()) v[k] = it->second;
                if (storage::store_count(c) > 1) {
                    v["multistore"] = true;
                    v["store_label"] =
                        sid ? c.scalar_text("SELECT name FROM store WHERE id=?", *sid).value_or("")
                            : c.scalar_text(
                                   "SELECT name FROM store WHERE active=1 AND "
                                   "COALESCE(is_shared,0)=0 ORDER BY id LIMIT 1")
                                  .value_or("");
                }
                return v;
            });
            for (const auto& [k, v] : kept->items())
                g[k] = v;
        } catch (const std::exception&) {
            // no database yet, or an older one: the chrome shows nothing for these
        }
    }
    for (const auto& add : extra_globals)
        add(ctx, g);
    return g;
}

json App::page_globals(Ctx& ctx) const {
    json g = json::object();
    g["lang"] = ctx.lang;
    g["default_lang"] = kDefaultLang;
    // The language switcher depends only on the language: made once per language.
    auto switcher = memo("languages\n" + ctx.lang, [&] {
        json langs = json::array();
        bool rtl = false;
        for (const auto& l : tr_.languages()) {
            bool active = l.code == ctx.lang;
            if (active) rtl = l.rtl;
            langs.push_back({{"code", l.code},
                             {"name", l.name},
                             {"short", l.short_label},
                             {"active", active},
                             {"rtl", l.rtl}});
        }
        return json{{"languages", std::move(langs)}, {"rtl", rtl}, {"dir", rtl ? "rtl" : "ltr"}};
    });
    for (const auto& [k, v] : switcher->items())
        g[k] = v;
    // consume_flashes(): each message is shown once, on the next page rendered.
    json flashes = json::array();
    if (ctx.session.is_object() && ctx.session.contains("_flash")) {
        if (ctx.session["_flash"].is_array()) flashes = ctx.session["_flash"];
        ctx.session.erase("_flash");
    }
    g["flashes"] = flashes;
    g["has_flashes"] = !flashes.empty();
    g["static_version"] = cached_static_version();
    g["app_version"] = kAppVersion;
    g["app_title"] = kAppTitle;
    g["docs_enabled"] = !config_.cloud;
    g["request"] = {{"path", ctx.req.path}};
    g["user"] = ctx.user.is_object() ? ctx.user : json(false);
    g["signed_in"] = ctx.user.is_object();
    g["display_ccy"] = ctx.session.value("display_ccy", std::string("USD"));

    g["request"]["is_dashboard"] = ctx.req.path == "/dashboard";
    if (!ctx.chrome) ctx.chrome = chrome_values(ctx);
    for (const auto& [k, v] : ctx.chrome->items())
        g[k] = v;
    return g;
}

std::shared_ptr<const json> App::memo(const std::string& key,
                                      const std::function<json()>& make) const {
    {
        std::lock_guard lock(memo_mu_);
        if (auto it = memo_.find(key); it != memo_.end()) return it->second;
    }
    // Made outside the lock: two requests may both make a new key's value, and they make the
    // same value.
    auto value = std::make_shared<const json>(make());
    std::lock_guard lock(memo_mu_);
    // The keys are bounded by the tables they come from; the cap only guards against a key
    // that was not.
    if (memo_.size() >= 4096) memo_.clear();
    return memo_.try_emplace(key, std::move(value)).first->second;
}

// The asset version of the page links, looked up at most once a second: an edited
// stylesheet still reaches browsers at once, without a look at the disk per page.
std::string App::cached_static_version() const {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(version_mu_);
    if (version_.empty() || now - version_checked_ > std::chrono::seconds(1)) {
        version_ = static_version(config_.base);
        version_checked_ = now;
    }
    return version_;
}

std::string App::render_page(Ctx& ctx, const std::string& name, json data, bool layout) const {
    // A page may speak its own language (guest pages pass `lang`); otherwise the request's.
    std::string lang = ctx.lang;
    if (data.is_object() && data.contains("lang") && data["lang"].is_string() &&
        tr_.is_language(data["lang"].get<std::string>()))
        lang = data["lang"].get<std::string>();
    json merged = page_globals(ctx);
    // The layout sees the chrome and the page's single values (its title, say), never the
    // page's lists. Where a page list takes a chrome value's name, the layout gets the
    // chrome's value back.
    json layout_values = json::object();
    if (data.is_object())
        for (auto& [k, v] : data.items()) {
            if (layout && v.is_array()) {
                auto global = merged.find(k);
                layout_values[k] = global != merged.end() ? *global : json();
            }
            merged[k] = std::move(v);
        }
    RenderHelpers h;
    h.t = [this, lang](const std::string& key, const std::map<std::string, std::string>& args) {
        return tr_.t(key, lang, args);
    };
    if (!layout) return templates_.render(name, merged, h);
    return templates_.render_in_layout(name, "base.html", merged, layout_values, h);
}

}  // namespace qm::app
