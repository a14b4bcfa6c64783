// The desktop launcher's pieces that do not touch the window: resources, the port probe,
// the readiness wait and the local server thread.
#pragma once

#include <memory>
#include <string>
#include <thread>

namespace qm::app {
class App;
}
namespace qm::server {
class HttpServer;
}

namespace qm::launcher {

inline constexpr const char* kAppTitle = "Quillmar F&B";
inline constexpr const char* kLocalHost = "127.0.0.1";
inline constexpr int kDefaultPort = 8765;
inline constexpr int kPortScanCount = 40;

// The folder of read-only resources (templates, static assets, schema.sql), found from
// the executable's own location.
std::string bundle_root();

// The first port in [start, start + count) that can be bound on 127.0.0.1; each probe is
// closed at once. Throws std::runtime_error("no local Quillmar port is available").
int find_free_port(int start = kDefaultPort, int count = kPortScanCount);

// True as soon as a GET of `url` answers 200..499 (redirects followed); false when the
// deadline passes. One second per attempt, 0.15 s between attempts, monotonic clock.
bool wait_for_http(const std::string& url, double timeout_seconds = 20.0);

// Prepares the process for desktop mode before the application is built: the data
// directory exported (a value already set is kept), cloud mode removed, the working
// directory moved to the resources.
void prepare_process();

// The one local HTTP server of the desktop program and the thread that runs it. Built
// without starting; start() binds inside the thread; stop() raises the exit flag and
// waits at most the given time, after which the thread is left to end with the process.
class DesktopServer {
  public:
    DesktopServer(const app::App& app, int port);
    ~DesktopServer();
    DesktopServer(const DesktopServer&) = delete;
    DesktopServer& operator=(const DesktopServer&) = delete;

    int port() const { return port_; }
    void start();
    void stop(double timeout_seconds = 5.0);

  private:
    struct State;
    int port_;
    std::shared_ptr<State> state_;
};

// The inline page of the startup error window; the message is escaped ("&" first).
std::string error_page_html(const std::string& message);

}  // namespace qm::launcher
