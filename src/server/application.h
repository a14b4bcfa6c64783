// The composition root: builds the whole HTTP application (frame + every module's
// routes) and serves it. Used by the headless server, the desktop launcher and the tests.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "app/app.h"
#include "server/connection_server.h"

namespace httplib {
class Server;
}

namespace qm::server {

// Builds the application from a configuration: registers every route and, in desktop
// mode, creates or updates the shop database before the first request.
std::unique_ptr<app::App> build_application(app::Config config);

// One HTTP server serving one application. Thread-safety: start/stop from any thread.
class HttpServer {
  public:
    explicit HttpServer(const app::App& app, ConnectionLimits limits = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    bool bind(const std::string& host, int port);  // false when the port is taken
    int bind_any(const std::string& host);         // an ephemeral port, or -1
    bool listen();                                 // blocks until stop()
    void stop();
    bool is_running() const;

    // Starts listen() on a thread of its own (tests and the launcher).
    void start_thread();
    void join();

  private:
    std::unique_ptr<ConnectionServer> server_;
    std::thread thread_;
};

}  // namespace qm::server
