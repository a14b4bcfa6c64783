// Connections against the real server on loopback: clients that send their request head
// slowly hold no worker beyond the header deadline and do not stop the server answering
// everyone else.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "server/application.h"
#include "testing.h"

using namespace qm;

namespace {

// Whether the server has ended the connection (its answer, if any, is read and dropped).
bool ended_by_server(int fd) {
    char buf[4096];
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0) return true;
        if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
    }
}

}  // namespace

TEST(ConnectionServer, SlowRequestHeadsDoNotStopTheServerAnsweringOthers) {
    test::TempDir dir;
    auto application = server::build_application(
        app::load_config(test::test_env(dir.path()), test::resources_dir()));
    server::ConnectionLimits limits;
    limits.header_deadline = std::chrono::seconds(4);
    server::HttpServer http(*application, limits);
    const int port = http.bind_any("127.0.0.1");
    ASSERT_GT(port, 0);
    http.start_thread();

    // 64 clients, twice the old worker pool, that send their head one line every 2 s.
    std::vector<int> slow;
    for (int i = 0; i < 64; ++i) {
        int fd = test::connect_loopback(port);
        ASSERT_GE(fd, 0);
        const std::string first = "GET /setup HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        ASSERT_EQ(::send(fd, first.data(), first.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(first.size()));
        slow.push_back(fd);
    }
    auto pace = [&] {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        for (int fd : slow)
            ::send(fd, "X-Slow: 1\r\n", 11, MSG_NOSIGNAL);
    };
    pace();

    // Everyone else is answered while all of them hold a connection; a busy server asks
    // its clients not to keep idle connections.
    for (int i = 0; i < 5; ++i) {
        httplib::Client other("127.0.0.1", port);
        other.set_keep_alive(true);
        auto r = other.Get("/setup");
        ASSERT_TRUE(r) << "request " << i << " went unanswered";
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(r->get_header_value("Connection"), "close");
    }

    // However they pace their lines, the header deadline ends every one of them.
    size_t ended = 0;
    std::vector<bool> done(slow.size(), false);
    for (int round = 0; round < 8 && ended < slow.size(); ++round) {
        pace();
        for (size_t i = 0; i < slow.size(); ++i)
            if (!done[i] && ended_by_server(slow[i])) {
                done[i] = true;
                ++ended;
            }
    }
    EXPECT_EQ(ended, slow.size());
    for (int fd : slow)
        ::close(fd);

    // Quiet again: connections are kept between requests.
    httplib::Client calm("127.0.0.1", port);
    calm.set_keep_alive(true);
    auto r = calm.Get("/setup");
    ASSERT_TRUE(r);
    EXPECT_NE(r->get_header_value("Connection"), "close");
    http.stop();
    http.join();
}
