// The headless server: the whole application without a window, for cloud mode and for
// machines without a display. Serves until SIGINT or SIGTERM, then stops cleanly.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "app/config.h"
#include "money/books_check.h"
#include "server/application.h"
#include "storage/db.h"
#include "util/strict.h"

namespace {

int usage() {
    std::cerr << "usage: quillmar-server [--host HOST] [--port PORT]\n"
                 "       quillmar-server --check-books DATABASE\n";
    return 2;
}

// Examines a shop database without changing it; exit 1 when the books break a rule.
int check_books(const std::string& path) {
    try {
        qm::storage::Db c(path, SQLITE_OPEN_READONLY);
        auto found = qm::money::check_books(c);
        for (const auto& v : found)
            std::cout << v.rule << ": " << v.detail << "\n";
        if (found.empty()) {
            std::cout << "books check: no violations in " << path << std::endl;
            return 0;
        }
        std::cout << "books check: " << found.size() << " violation"
                  << (found.size() == 1 ? "" : "s") << " in " << path << std::endl;
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "quillmar-server: cannot check " << path << ": " << e.what() << "\n";
        return 2;
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string host = "127.0.0.1";
    int port = 8765;
    if (argc == 3 && std::string(argv[1]) == "--check-books") return check_books(argv[2]);
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if ((a == "--host" || a == "--port") && i + 1 < argc) {
            std::string v = argv[++i];
            if (a == "--host") {
                host = v;
            } else {
                auto p = qm::util::parse_int(v);
                if (!p || *p < 0 || *p > 65535) return usage();
                port = static_cast<int>(*p);
            }
        } else if (a == "--help" || a == "-h") {
            usage();
            return 0;
        } else {
            return usage();
        }
    }

    // SIGINT/SIGTERM are waited for on a thread of their own, so the stop is an ordinary
    // call and not work done inside a signal handler.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    std::unique_ptr<qm::app::App> app;
    try {
        auto config = qm::app::load_config(qm::app::process_env(),
                                           qm::app::resource_dir_for(qm::app::executable_dir()));
        app = qm::server::build_application(std::move(config));
    } catch (const std::exception& e) {
        std::cerr << "quillmar-server: cannot start: " << e.what() << "\n";
        return 1;
    }
    qm::server::HttpServer server(*app);
    if (port == 0) {
        port = server.bind_any(host);
        if (port < 0) {
            std::cerr << "quillmar-server: cannot bind " << host << "\n";
            return 1;
        }
    } else if (!server.bind(host, port)) {
        std::cerr << "quillmar-server: cannot bind " << host << ":" << port << "\n";
        return 1;
    }
    std::atomic<bool> signalled{false};
    std::thread waiter([&] {
        int sig = 0;
        sigwait(&signals, &sig);
        signalled = true;
        server.stop();
    });
    std::string shown_host = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    std::cout << "Quillmar " << qm::app::kAppVersion << " serving http://" << shown_host << ":"
              << port << "/" << (app->config().cloud ? " (cloud mode)" : "") << std::endl;
    server.listen();
    // listen() also ends when the server fails; wake the waiter in that case (the signal is
    // blocked in every thread, so only its sigwait takes it).
    if (!signalled) kill(getpid(), SIGTERM);
    waiter.join();
    std::cout << "Quillmar stopped" << std::endl;
    return 0;
}
