// The application frame: configuration, translations, templates and the route table,
// plus the request pipeline that every request passes (body cap, session, same-site
// check, routing, input parsing, error answers). Built once at load; read-only while
// serving.
#pragma once

#include <httplib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "app/background.h"
#include "app/client_address.h"
#include "app/config.h"
#include "app/context.h"
#include "app/i18n.h"
#include "app/module.h"
#include "app/rate_limit.h"
#include "app/templates.h"
#include "http/route_table.h"

namespace qm::app {

using Handler = std::function<void(Ctx&)>;

class App {
  public:
    explicit App(Config config);

    const Config& config() const { return config_; }
    const Translations& tr() const { return tr_; }
    const Templates& templates() const { return templates_; }
    const http::RouteTable<Handler>& routes() const { return routes_; }

    // Registers a route; its RouteDef also describes it in /openapi.json.
    void route(http::RouteDef def, Handler handler);

    // Runs after the session is read and before the route: binds the signed-in user, the
    // tenant database and the acting store (the sign-in module sets it).
    std::function<void(Ctx&)> bind_request;

    // The sign-in check of routes that live in the frame (the settings routes); the sign-in
    // module installs the real one. Without it a signed-out request goes to "/login".
    std::function<void(Ctx&)> login_gate;
    // The fields later modules add to the company settings form, in module order.
    std::vector<CompanySettingsBlock> company_settings;
    // What the books module finds wrong in a database (app/module.h); unset, nothing.
    std::function<std::vector<std::string>(storage::Db&)> books_findings;
    // The globals other modules add to every page render (navigation, exchange rate).
    std::vector<std::function<void(Ctx&, nlohmann::json&)>> extra_globals;
    // Adds a module: its schema steps, page-chrome values, request hooks and routes.
    void add_module(Module module);
    // Every module's schema steps, in the order the modules were added.
    const std::vector<storage::SelfHealStep>& schema_steps() const { return schema_steps_; }

    // The client's address as believed through the trusted proxies, and the process-wide
    // rate limiter (thread-safe).
    const TrustedProxies& proxies() const { return proxies_; }
    bool throttle(std::string_view key, int limit, double window_seconds) const {
        return limiter_.throttle(key, limit, window_seconds);
    }
    RateLimiter& limiter() const { return limiter_; }
    // Work that must not hold up a request (app/background.h); it ends with the App.
    BackgroundJobs& background() const { return jobs_; }

    // A value that depends only on `key` and on what stays fixed while the App lives (the
    // translations, the templates, the tables in the code), made by `make` the first time
    // and kept for the process (thread-safe; at most a few thousand keys are kept). The key
    // must name everything the value depends on: never anything read from a database.
    std::shared_ptr<const nlohmann::json> memo(const std::string& key,
                                               const std::function<nlohmann::json()>& make) const;

    // Wires the pipeline into an HTTP server: caps, routing, static files, error answers.
    void install(httplib::Server& server) const;

    // The data every page render starts from: globals of the page chrome.
    nlohmann::json page_globals(Ctx& ctx) const;
    nlohmann::json chrome_values(Ctx& ctx) const;
    std::string render_page(Ctx& ctx, const std::string& name, nlohmann::json data,
                            bool layout) const;

    // The static assets' version the page links carry (looked up at most once a second).
    std::string cached_static_version() const;

    // The two error answers: a failure with a status, and an unexpected failure (500).
    void answer_http_error(Ctx& ctx, int status, const std::string& detail_text,
                           const nlohmann::json& detail) const;
    void answer_unexpected(Ctx& ctx, const std::string& type, const std::string& what,
                           const std::string& trace) const;

  private:
    // 413 for a body over the path's cap: the error page for a browser, JSON otherwise.
    void refuse_too_large(Ctx& ctx, uint64_t cap) const;
    void dispatch(const httplib::Request& req, httplib::Response& res,
                  const httplib::ContentReader* reader) const;
    void read_session(Ctx& ctx) const;
    void write_session(Ctx& ctx, const nlohmann::json& original, bool had_cookie) const;

    Config config_;
    Translations tr_;
    Templates templates_;
    http::RouteTable<Handler> routes_;
    std::vector<storage::SelfHealStep> schema_steps_;
    mutable std::mutex version_mu_;
    mutable std::string version_;
    mutable std::chrono::steady_clock::time_point version_checked_;
    TrustedProxies proxies_;
    mutable RateLimiter limiter_;
    mutable std::mutex memo_mu_;
    mutable std::unordered_map<std::string, std::shared_ptr<const nlohmann::json>> memo_;
    // Last: its worker stops before anything it could use goes.
    mutable BackgroundJobs jobs_;
};

// Whether `url` (a Referer or an Origin) names this same site, judged by the request's Host.
bool same_site(const httplib::Request& req, const std::string& url,
               const std::string& public_base_url);
// The latest whole-second modification time of the chrome's static assets, "0" when none.
std::string static_version(const std::string& base_dir);

}  // namespace qm::app
