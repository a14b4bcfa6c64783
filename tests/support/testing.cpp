/*
 * Runs an application in a throwaway setting, serves it on loopback and talks to it as an HTTP
 * client or with raw socket bytes. The TestServer constructors settle the environment and hand it
 * to start(), which builds the application, runs the setup hook, binds a port and only then starts
 * the serving thread. Browser's get() and post() add stored cookies to the request and store those
 * from the answer, so its cookies map carries a session from one call to the next.
 */
#include "testing.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "http/cookies.h"
#include "util/crypto.h"

namespace qm::test {

namespace fs = std::filesystem;

std::string resources_dir() {
    return std::string(QM_SOURCE_DIR) + "/resources";
}

const std::string& schema_sql() {
    // The lambda runs on the first call only, and the returned reference stays valid until the
    // program exits.
    static const std::string text = [] {
        std::ifstream in(resources_dir() + "/schema.sql", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    return text;
}

TempDir::TempDir() {
    // mkdtemp writes the final name over the X's in place, so it needs a mutable buffer, and path_
    // is set afterwards.
    std::string tmpl = (fs::temp_directory_path() / "qm-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    // With an error_code, a failed removal is ignored instead of throwing out of a destructor,
    // which would end the process.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

app::Env test_env(const std::string& data_dir, bool cloud) {
    app::Env env;
    env["QUILLMAR_DATA_DIR"] = data_dir;
    std::string secret = "test-secret-";
    secret += util::random_hex(8);
    env["QUILLMAR_SECRET"] = secret;
    if (cloud) env["QUILLMAR_CLOUD"] = "1";
    return env;
}

TestServer::TestServer(app::Env env, const std::string& base_dir, Setup setup) {
    start(std::move(env), base_dir, setup);
}

// own_dir_ is declared before app_ and server_, so it is destroyed after them and the directory
// outlasts the application using it.
TestServer::TestServer(bool cloud, Setup setup) : own_dir_(std::in_place) {
    start(test_env(own_dir_->path(), cloud), resources_dir(), setup);
}

TestServer::TestServer(bool cloud, Setup setup, const app::Env& extra) : own_dir_(std::in_place) {
    app::Env env = test_env(own_dir_->path(), cloud);
    // Extras overwrite the defaults, and start() reads data_dir_ from the merged result, so
    // data_dir() follows an overridden QUILLMAR_DATA_DIR.
    for (const auto& [k, v] : extra)
        env[k] = v;
    start(std::move(env), resources_dir(), setup);
}

void TestServer::start(app::Env env, const std::string& base_dir, const Setup& setup) {
    data_dir_ = env["QUILLMAR_DATA_DIR"];
    app_ = server::build_application(app::load_config(env, base_dir));
    if (setup) setup(*app_);
    server_ = std::make_unique<server::HttpServer>(*app_);
    // Binding before the thread starts means port() and url() are usable once the constructor
    // returns.
    port_ = server_->bind_any("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind a test port");
    server_->start_thread();
}

TestServer::~TestServer() {
    // The thread must have ended before the server object goes, and that object holds on to *app_,
    // so it goes first.
    server_->stop();
    server_->join();
    server_.reset();
}

std::string TestServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

Browser::Browser(int port) : client_("127.0.0.1", port) {
    client_.set_read_timeout(30, 0);
    // Redirects come back as they are, so a test can check them and keep_cookies() sees their
    // cookies.
    client_.set_follow_location(false);
}

httplib::Headers Browser::with_cookies(httplib::Headers h) const {
    // A Cookie header given by the caller replaces the stored cookies for that request; otherwise
    // a=1 and b=2 are sent as "a=1; b=2".
    if (!cookies.empty() && !h.count("Cookie")) {
        std::string c;
        for (const auto& [k, v] : cookies)
            c += (c.empty() ? "" : "; ") + k + "=" + v;
        h.emplace("Cookie", c);
    }
    return h;
}

void Browser::keep_cookies(const httplib::Result& r) {
    if (!r) return;
    for (const auto& [k, v] : r->headers) {
        if (k != "Set-Cookie") continue;
        // "sid=abc; Path=/" is cut to "sid=abc", then split at the first '=', so a value may
        // itself contain '='.
        auto first = v.substr(0, v.find(';'));
        auto eq = first.find('=');
        if (eq == std::string::npos) continue;
        std::string name = first.substr(0, eq), value = first.substr(eq + 1);
        if (v.find("Max-Age=0") != std::string::npos)
            cookies.erase(name);
        else
            cookies[name] = value;
    }
}

httplib::Result Browser::get(const std::string& path, httplib::Headers headers) {
    auto r = client_.Get(path, with_cookies(std::move(headers)));
    keep_cookies(r);
    return r;
}

httplib::Result Browser::post_form(const std::string& path, const std::string& body,
                                   httplib::Headers headers) {
    return post(path, body, "application/x-www-form-urlencoded", std::move(headers));
}

httplib::Result Browser::post(const std::string& path, const std::string& body,
                              const std::string& content_type, httplib::Headers headers) {
    auto r = client_.Post(path, with_cookies(std::move(headers)), body, content_type);
    keep_cookies(r);
    return r;
}

int connect_loopback(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string raw_request(int port, const std::string& bytes, int timeout_ms) {
    int fd = connect_loopback(port);
    if (fd < 0) throw std::runtime_error("connect failed");
    size_t sent = 0;
    while (sent < bytes.size()) {
        // send() may take only part of the bytes, hence the loop; MSG_NOSIGNAL turns a closed peer
        // into an error return instead of a SIGPIPE.
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;  // the server may close early (a refused body)
        sent += static_cast<size_t>(n);
    }
    std::string out;
    char buf[8192];
    pollfd p{fd, POLLIN, 0};
    // The timeout applies to each wait, not to the whole answer; when it expires, whatever has
    // arrived is returned.
    while (::poll(&p, 1, timeout_ms) > 0) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
        // Stop at the end of the first answer (the server may keep the connection open).
        auto end = out.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        auto cl = out.find("Content-Length: ");
        if (cl == std::string::npos || cl > end) break;
        // The 16 is the length of "Content-Length: ". With `end` at 100 and a length of 25, the
        // answer is complete at 129 bytes, 4 being the blank-line separator.
        size_t len = std::stoul(out.substr(cl + 16, out.find("\r\n", cl) - cl - 16));
        if (out.size() >= end + 4 + len) break;
    }
    ::close(fd);
    return out;
}

}  // namespace qm::test
