#include "server/connection_server.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace qm::server {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Waits are cut into slices so a stopping server is noticed within one slice.
constexpr milliseconds kSlice{200};

// Workers from `min` up to `max`: a job that finds no idle worker starts a new one while
// the bound allows. Workers never retire; the bound is what limits them.
class ElasticPool : public httplib::TaskQueue {
  public:
    ElasticPool(size_t min, size_t max) : max_(std::max(max, min)) {
        std::lock_guard<std::mutex> lk(m_);
        for (size_t i = 0; i < min; ++i)
            spawn_locked();
    }
    ~ElasticPool() override = default;

    void enqueue(std::function<void()> fn) override {
        {
            std::lock_guard<std::mutex> lk(m_);
            jobs_.push_back(std::move(fn));
            if (idle_ < jobs_.size() && threads_.size() < max_) spawn_locked();
        }
        cv_.notify_one();
    }

    void shutdown() override {
        {
            std::lock_guard<std::mutex> lk(m_);
            shutdown_ = true;
        }
        cv_.notify_all();
        for (auto& t : threads_)
            t.join();
    }

  private:
    void spawn_locked() {
        threads_.emplace_back([this] { work(); });
    }

    void work() {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock<std::mutex> lk(m_);
                ++idle_;
                cv_.wait(lk, [this] { return !jobs_.empty() || shutdown_; });
                --idle_;
                if (jobs_.empty()) return;  // shutting down with nothing left to do
                fn = std::move(jobs_.front());
                jobs_.pop_front();
            }
            fn();
        }
    }

    const size_t max_;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    size_t idle_ = 0;
    bool shutdown_ = false;
};

// The library's view of one connection, with a deadline for the request head: while it
// is set, no read waits past it, however the client paces its bytes.
class DeadlineStream : public httplib::Stream {
  public:
    DeadlineStream(socket_t sock, const std::atomic<socket_t>& listener, milliseconds read_timeout,
                   milliseconds write_timeout)
        : sock_(sock),
          listener_(listener),
          read_timeout_(read_timeout),
          write_timeout_(write_timeout) {}

    void start_head(Clock::time_point deadline) { deadline_ = deadline; }
    void end_head() { deadline_.reset(); }
    bool in_head() const { return deadline_.has_value(); }
    bool has_buffered() const { return off_ < size_; }

    // Waits until the client sends something (true) or `wait` passes, the client leaves
    // or the server stops (false).
    bool wait_readable(milliseconds wait) const {
        if (has_buffered()) return true;
        return poll_for(POLLIN, Clock::now() + wait);
    }

    bool is_readable() const override { return has_buffered() || poll_for(POLLIN, read_until()); }
    bool is_writable() const override { return poll_for(POLLOUT, Clock::now() + write_timeout_); }

    ssize_t read(char* ptr, size_t size) override {
        if (!has_buffered()) {
            if (!poll_for(POLLIN, read_until())) return -1;
            ssize_t n;
            do {
                n = ::recv(sock_, buf_, sizeof buf_, 0);
            } while (n < 0 && errno == EINTR);
            if (n <= 0) return n;
            off_ = 0;
            size_ = static_cast<size_t>(n);
        }
        size_t take = std::min(size, size_ - off_);
        std::copy_n(buf_ + off_, take, ptr);
        off_ += take;
        return static_cast<ssize_t>(take);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (!is_writable()) return -1;
        ssize_t n;
        do {
            n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        return n;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        if (::getpeername(sock_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            numeric(addr, len, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        if (::getsockname(sock_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            numeric(addr, len, ip, port);
    }
    socket_t socket() const override { return sock_; }

  private:
    static void numeric(const sockaddr_storage& addr, socklen_t len, std::string& ip, int& port) {
        char host[NI_MAXHOST];
        if (::getnameinfo(reinterpret_cast<const sockaddr*>(&addr), len, host, sizeof host, nullptr,
                          0, NI_NUMERICHOST) == 0)
            ip = host;
        if (addr.ss_family == AF_INET)
            port = ntohs(reinterpret_cast<const sockaddr_in*>(&addr)->sin_port);
        else if (addr.ss_family == AF_INET6)
            port = ntohs(reinterpret_cast<const sockaddr_in6*>(&addr)->sin6_port);
    }

    Clock::time_point read_until() const {
        auto until = Clock::now() + read_timeout_;
        return deadline_ ? std::min(until, *deadline_) : until;
    }

    bool poll_for(short events, Clock::time_point until) const {
        for (;;) {
            if (listener_ == INVALID_SOCKET) return false;  // the server is stopping
            auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now());
            if (left.count() <= 0) return false;
            pollfd p{sock_, events, 0};
            int r = ::poll(&p, 1, static_cast<int>(std::min(left, kSlice).count()));
            if (r > 0) return (p.revents & (events | POLLHUP | POLLERR)) != 0;
            if (r < 0 && errno != EINTR) return false;
        }
    }

    socket_t sock_;
    const std::atomic<socket_t>& listener_;
    milliseconds read_timeout_, write_timeout_;
    std::optional<Clock::time_point> deadline_;
    char buf_[4096];
    size_t off_ = 0, size_ = 0;
};

struct Count {
    explicit Count(std::atomic<size_t>& c) : c_(c) { ++c_; }
    ~Count() { --c_; }
    std::atomic<size_t>& c_;
};

}  // namespace

ConnectionServer::ConnectionServer(ConnectionLimits limits) : limits_(limits) {
    new_task_queue = [min = limits.min_threads, max = limits.max_threads] {
        return new ElasticPool(min, max);
    };
}

void ConnectionServer::widen_backlog() {
    // Listening again on a listening socket only changes its backlog.
    if (svr_sock_ != INVALID_SOCKET) ::listen(svr_sock_, SOMAXCONN);
}

bool ConnectionServer::process_and_close_socket(socket_t sock) {
    Count open(open_);
    auto ms = [](time_t sec, time_t usec) { return milliseconds(sec * 1000 + usec / 1000); };
    DeadlineStream strm(sock, svr_sock_, ms(read_timeout_sec_, read_timeout_usec_),
                        ms(write_timeout_sec_, write_timeout_usec_));
    bool ret = false;
    for (size_t served = 0; served < keep_alive_max_count_ && svr_sock_ != INVALID_SOCKET;
         ++served) {
        if (served > 0 && !strm.has_buffered()) {
            // Waiting for the next request of a kept connection: only a bounded number of
            // connections may do so at once.
            if (idle_.load() >= limits_.max_idle) break;
            Count idle(idle_);
            if (!strm.wait_readable(std::chrono::seconds(keep_alive_timeout_sec_))) break;
        }
        strm.start_head(Clock::now() + limits_.header_deadline);
        bool close = served + 1 == keep_alive_max_count_ || open_.load() > limits_.keep_alive_below;
        bool closed = false;
        ret = process_request(strm, close, closed, [&strm](httplib::Request&) { strm.end_head(); });
        // A head that never completed (its deadline passed, or it was malformed) ends the
        // connection: what the client sends next is no request.
        if (!ret || closed || close || strm.in_head()) break;
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ret;
}

}  // namespace qm::server
