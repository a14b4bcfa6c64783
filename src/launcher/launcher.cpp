#include "launcher/launcher.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "app/config.h"
#include "launcher/data_dir.h"
#include "server/application.h"
#include "util/text.h"

namespace qm::launcher {

std::string bundle_root() {
    return app::resource_dir_for(app::executable_dir());
}

int find_free_port(int start, int count) {
    for (int port = start; port < start + count; ++port) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) continue;
        // As the server's own bind does: connections of a previous run that linger in
        // TIME_WAIT do not make the port busy, so a restart keeps its address.
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, kLocalHost, &addr.sin_addr);
        bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        if (ok) return port;
    }
    throw std::runtime_error("no local Quillmar port is available");
}

bool wait_for_http(const std::string& url, double timeout_seconds) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::duration<double>(timeout_seconds);
    // "http://host:port/path" -> client on host:port, GET path
    auto scheme_end = url.find("://");
    auto path_start = url.find('/', scheme_end == std::string::npos ? 0 : scheme_end + 3);
    std::string origin = url.substr(0, path_start);
    std::string path = path_start == std::string::npos ? "/" : url.substr(path_start);
    while (clock::now() < deadline) {
        httplib::Client client(origin);
        client.set_connection_timeout(1, 0);
        client.set_read_timeout(1, 0);
        client.set_write_timeout(1, 0);
        client.set_follow_location(true);
        auto res = client.Get(path);
        if (res && res->status >= 200 && res->status < 500) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    return false;
}

void prepare_process() {
    const char* data = std::getenv("QUILLMAR_DATA_DIR");
    if (!data || !*data) setenv("QUILLMAR_DATA_DIR", resolve_data_dir().c_str(), 1);
    unsetenv("QUILLMAR_CLOUD");
    // The resources are found from the executable, not the working directory; moving there
    // keeps relative paths of the program's own files stable. A failure changes nothing
    // that matters, so it is not fatal.
    if (chdir(bundle_root().c_str()) != 0) {
    }
}

struct DesktopServer::State {
    explicit State(const app::App& a) : server(a) {}
    server::HttpServer server;
    std::mutex mu;
    std::condition_variable cv;
    bool finished = false;
    std::thread thread;
};

DesktopServer::DesktopServer(const app::App& app, int port)
    : port_(port), state_(std::make_shared<State>(app)) {}

DesktopServer::~DesktopServer() {
    stop();
    if (state_->thread.joinable()) state_->thread.detach();
}

void DesktopServer::start() {
    auto st = state_;
    int port = port_;
    st->thread = std::thread([st, port] {
        pthread_setname_np(pthread_self(), "quillmar-local");  // the kernel keeps 15 characters
        if (st->server.bind(kLocalHost, port)) st->server.listen();
        std::lock_guard lock(st->mu);
        st->finished = true;
        st->cv.notify_all();
    });
}

void DesktopServer::stop(double timeout_seconds) {
    state_->server.stop();
    if (!state_->thread.joinable()) return;
    std::unique_lock lock(state_->mu);
    bool done = state_->cv.wait_for(lock, std::chrono::duration<double>(timeout_seconds),
                                    [&] { return state_->finished; });
    lock.unlock();
    // A thread that did not finish in time is left behind, like a daemon thread: the
    // shared state keeps what it uses alive.
    if (done)
        state_->thread.join();
    else
        state_->thread.detach();
}

std::pair<WindowSize, WindowSize> fit_window(std::optional<WindowSize> saved, WindowSize area) {
    // What fits: nine tenths of the work area, and never below a usable 320 x 240 even on
    // a screen that reports nothing sensible.
    const int fit_w = std::max(320, area.width * 9 / 10);
    const int fit_h = std::max(240, area.height * 9 / 10);
    WindowSize want = saved.value_or(kPreferredWindow);
    WindowSize size{std::min(want.width, fit_w), std::min(want.height, fit_h), want.maximized};
    WindowSize minimum{std::min(kMinimumWindow.width, fit_w),
                       std::min(kMinimumWindow.height, fit_h)};
    size.width = std::max(size.width, minimum.width);
    size.height = std::max(size.height, minimum.height);
    return {size, minimum};
}

std::optional<WindowSize> read_window_size(const std::string& file) {
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    std::istringstream words(line);
    WindowSize s;
    std::string flag;
    if (!(words >> s.width >> s.height) || s.width < 100 || s.height < 100 || s.width > 100000 ||
        s.height > 100000)
        return std::nullopt;
    s.maximized = (words >> flag) && flag == "maximized";
    return s;
}

void write_window_size(const std::string& file, const WindowSize& size) {
    std::ofstream out(file, std::ios::trunc);
    out << size.width << ' ' << size.height << (size.maximized ? " maximized" : "") << '\n';
}

std::string error_page_html(const std::string& message) {
    std::string escaped = util::replace_all(message, "&", "&amp;");
    escaped = util::replace_all(escaped, "<", "&lt;");
    escaped = util::replace_all(escaped, ">", "&gt;");
    return "<!doctype html><html><head><meta charset=\"utf-8\"><style>"
           "body{font:16px system-ui,sans-serif;padding:28px;color:#17231d;margin:0}"
           "h1{color:#1b5739;font-size:22px;margin:0 0 12px}</style></head><body>"
           "<h1>Quillmar could not start</h1><p>" +
           escaped +
           "</p><p>Restart the application. If this repeats, contact your Quillmar "
           "administrator.</p>"
           "</body></html>";
}

}  // namespace qm::launcher
