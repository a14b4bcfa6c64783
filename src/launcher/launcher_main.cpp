// The desktop program: prepares desktop mode, builds the application (which creates or
// updates the shop database), serves it on a free loopback port from a thread of its own,
// waits for the first answer and opens the window. Closing the window stops the server.
#include <cstdio>
#include <memory>
#include <string>

#include "app/config.h"
#include "launcher/launcher.h"
#include "launcher/window.h"
#include "server/application.h"

using namespace qm;

int main() {
    std::unique_ptr<app::App> application;
    try {
        launcher::prepare_process();
        application = server::build_application(
            app::load_config(app::process_env(), launcher::bundle_root()));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quillmar: cannot start: %s\n", e.what());
        launcher::run_error_window(e.what());
        return 1;
    }

    int port = 0;
    try {
        port = launcher::find_free_port();
    } catch (const std::exception& e) {
        launcher::run_error_window(e.what());
        return 1;
    }

    launcher::DesktopServer server(*application, port);
    server.start();
    const std::string url =
        std::string("http://") + launcher::kLocalHost + ":" + std::to_string(port) + "/";
    if (!launcher::wait_for_http(url, 20.0)) {
        server.stop();
        launcher::run_error_window("The private local server did not become ready.");
        return 1;
    }
    launcher::run_main_window(url, application->config().data);
    server.stop(5.0);
    return 0;
}
