// Shared test support: temporary data directories, an application built on them, and a
// real server on an ephemeral loopback port with a cookie-keeping HTTP client.
#pragma once

#include <httplib.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/app.h"
#include "app/config.h"
#include "server/application.h"

namespace qm::test {

// The source tree's resources folder.
std::string resources_dir();
// The text of the base schema script, read once.
const std::string& schema_sql();

// A fresh empty directory under the system's temp folder, removed at destruction.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// The environment of a test application: a data directory of its own, a fixed secret.
app::Env test_env(const std::string& data_dir, bool cloud = false);

// A real server on 127.0.0.1 with an ephemeral port, serving a freshly built application.
class TestServer {
  public:
    using Setup = std::function<void(app::App&)>;
    // `setup` may add routes before the server starts serving.
    explicit TestServer(app::Env env, const std::string& base_dir = resources_dir(),
                        Setup setup = {});
    explicit TestServer(bool cloud = false, Setup setup = {});
    // The same with `extra` variables added to the test environment.
    TestServer(bool cloud, Setup setup, const app::Env& extra);
    ~TestServer();
    int port() const { return port_; }
    std::string url(const std::string& path = "/") const;
    app::App& app() { return *app_; }
    const std::string& data_dir() const { return data_dir_; }

  private:
    void start(app::Env env, const std::string& base_dir, const Setup& setup);
    std::optional<TempDir> own_dir_;
    std::string data_dir_;
    std::unique_ptr<app::App> app_;
    std::unique_ptr<server::HttpServer> server_;
    int port_ = -1;
};

// An HTTP client that keeps cookies between requests, like a browser.
class Browser {
  public:
    explicit Browser(int port);
    httplib::Result get(const std::string& path, httplib::Headers headers = {});
    httplib::Result post_form(const std::string& path, const std::string& body,
                              httplib::Headers headers = {});
    httplib::Result post(const std::string& path, const std::string& body,
                         const std::string& content_type, httplib::Headers headers = {});
    std::map<std::string, std::string> cookies;
    httplib::Client& client() { return client_; }

  private:
    void keep_cookies(const httplib::Result& r);
    httplib::Headers with_cookies(httplib::Headers h) const;
    httplib::Client client_;
};

// Sends raw bytes to the port and returns the whole answer (status line, headers, body).
std::string raw_request(int port, const std::string& bytes, int timeout_ms = 3000);
// A TCP connection to 127.0.0.1:port: its descriptor, or -1 when refused.
int connect_loopback(int port);

}  // namespace qm::test
