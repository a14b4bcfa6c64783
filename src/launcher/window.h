// The native windows of the desktop program (GTK + WebKitGTK). Must run on the main
// thread; gtk_init is called by the first of them.
#pragma once

#include <string>

namespace qm::launcher {

// The main window on `url`: title, the size of the last run or 1440 x 900 fitted to the
// screen (at least 960 x 640 where the screen allows), downloads saved to the
// user's download folder, cookies kept in `data_dir`. Blocks until the window is closed
// (or SIGTERM/SIGINT closes it).
void run_main_window(const std::string& url, const std::string& data_dir);

// The startup error window with `message` shown as text; blocks until it is closed.
void run_error_window(const std::string& message);

}  // namespace qm::launcher
