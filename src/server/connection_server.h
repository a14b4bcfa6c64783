// The HTTP server's handling of connections, in front of the library's request parsing.
//
// The library serves each connection on a worker thread from the first byte to the last,
// so a client that sends its request head slowly (a line every few seconds, each within
// the read timeout) or keeps an idle connection open holds a thread all the while; a few
// dozen such clients used to stop the server answering anyone. Here:
//  - the request line and headers must arrive within `header_deadline` of the first wait
//    for them, however the client paces its bytes; then the connection is closed;
//  - the worker pool grows from `min_threads` up to `max_threads` when every worker is
//    busy, so slow clients within that bound do not queue everyone else behind them;
//  - a connection may wait for a next request (keep-alive) only while fewer than
//    `max_idle` connections are waiting, and is asked to close after its answer while
//    more than `keep_alive_below` connections are open, so a busy server holds no thread
//    for an idle client.
// What stays beyond reach of a thread-per-connection library: more simultaneous slow
// clients than `max_threads` still delay others by up to the header deadline, and a body
// sent slowly is bounded only by the read timeout between bytes. A proxy that buffers
// request heads and bodies (nginx in cloud deployments) removes both.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>

namespace qm::server {

struct ConnectionLimits {
    std::chrono::milliseconds header_deadline{10000};
    size_t min_threads = 32;
    size_t max_threads = 256;
    size_t max_idle = 64;
    size_t keep_alive_below = 32;
};

class ConnectionServer : public httplib::Server {
  public:
    explicit ConnectionServer(ConnectionLimits limits = {});

    // Call after binding: the library listens with a backlog of 5, so a burst of clients
    // (a browser opens six connections at once) waits for the kernel to retry their
    // handshakes, seconds later.
    void widen_backlog();

    // Connections being served, for tests.
    size_t open_connections() const { return open_.load(); }

  private:
    bool process_and_close_socket(socket_t sock) override;

    ConnectionLimits limits_;
    std::atomic<size_t> open_{0};
    std::atomic<size_t> idle_{0};
};

}  // namespace qm::server
