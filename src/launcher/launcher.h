// The desktop launcher's pieces that do not touch the window: resources, the port probe,
// the readiness wait and the local server thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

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

// The main window's size, remembered between runs in the data directory.
struct WindowSize {
    int width = 0, height = 0;
    bool maximized = false;
};
inline constexpr WindowSize kPreferredWindow{1440, 900};
inline constexpr WindowSize kMinimumWindow{960, 640};

// The size the main window opens at on a screen whose work area (the screen less panels)
// is `area`: the saved size when there is one, else 1440 x 900, never larger than nine
// tenths of the area (the title bar and the frame must fit too), and the minimum never
// larger than that either. The second member is the minimum to apply.
std::pair<WindowSize, WindowSize> fit_window(std::optional<WindowSize> saved, WindowSize area);

// The remembered size ("WIDTH HEIGHT" and "maximized" when it was), or none when the file
// is missing or does not hold two sizes of at least 100 pixels.
std::optional<WindowSize> read_window_size(const std::string& file);
// Best effort: a size that cannot be written is simply not remembered.
void write_window_size(const std::string& file, const WindowSize& size);

// The inline page of the startup error window; the message is escaped ("&" first).
std::string error_page_html(const std::string& message);

}  // namespace qm::launcher
