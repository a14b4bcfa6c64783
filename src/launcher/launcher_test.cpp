/*
 * Checks the launcher's helpers against real temporary directories, loopback sockets and running
 * servers. The network tests rest on two socket helpers: one keeps a port occupied, the other asks
 * the system for a free port and releases it again. A released port is not reserved, so those
 * tests count on nothing else binding it in the meantime. The directory and window size rules are
 * checked from tables of cases.
 */
#include "launcher/launcher.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "launcher/data_dir.h"
#include "testing.h"

using namespace qm;
using namespace qm::launcher;
namespace fs = std::filesystem;

namespace {

// Holds a loopback port for the life of the object.
struct HeldPort {
    int fd = -1;
    // The socket listens and does not set SO_REUSEADDR, so the probe in find_free_port fails on it
    // even though the probe sets that option. A failed bind leaves `fd` at -1, which tests must
    // check before relying on the port.
    explicit HeldPort(int port) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            fd = -1;
        } else {
            ::listen(fd, 1);
        }
    }
    ~HeldPort() {
        if (fd >= 0) ::close(fd);
    }
};

int ephemeral_free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // `sin_port` stays 0, which makes the kernel pick a free port; getsockname then reads back
    // which one.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

}  // namespace

TEST(DataDir, PerPlatformRules) {
    test::TempDir dir;
    const std::string h = dir.path();
    using Env = std::map<std::string, std::string>;
    // An empty variable counts as unset, a leading "~" becomes the given home, and "freebsd"
    // follows the same XDG rule as "linux".
    struct Case {
        Env env;
        std::string platform, expected;
    } cases[] = {
        {{}, "win32", h + "/AppData/Local/Quillmar F&B"},
        {{{"LOCALAPPDATA", "~/custom"}}, "win32", h + "/custom/Quillmar F&B"},
        {{{"LOCALAPPDATA", ""}}, "win32", h + "/AppData/Local/Quillmar F&B"},
        {{}, "darwin", h + "/Library/Application Support/Quillmar F&B"},
        {{{"XDG_DATA_HOME", ""}}, "linux", h + "/.local/share/Quillmar F&B"},
        {{{"XDG_DATA_HOME", "~/xdg"}}, "linux", h + "/xdg/Quillmar F&B"},
        {{{"XDG_DATA_HOME", h + "/abs"}}, "freebsd", h + "/abs/Quillmar F&B"},
    };
    // The cases share one home, and the first and third expect the same folder, so a directory
    // that already exists must be accepted as well.
    for (const auto& c : cases) {
        EXPECT_EQ(resolve_data_dir(c.env, c.platform, h), c.expected) << c.platform;
        EXPECT_TRUE(fs::is_directory(c.expected));
    }
    // The sibling folder of the bare product word belongs to another product.
    EXPECT_FALSE(fs::exists(h + "/.local/share/Quillmar"));
    // A regular file cannot be a parent directory, so creating the folder beneath it has to fail.
    std::ofstream(h + "/blocker") << "x";
    EXPECT_THROW(resolve_data_dir(Env{{"XDG_DATA_HOME", h + "/blocker"}}, "linux", h),
                 fs::filesystem_error);
}

TEST(Ports, ScanSkipsTakenPortsAndFailsWhenAllAreTaken) {
    int base = ephemeral_free_port();
    HeldPort first(base);
    ASSERT_GE(first.fd, 0);
    // The scan covers base to base + 4 with base held, so one of the four ports after it must be
    // free.
    int found = find_free_port(base, 5);
    EXPECT_GT(found, base);
    EXPECT_LT(found, base + 5);
    try {
        // A count of 1 leaves only the held port in the range. The message is checked because the
        // program shows it in its error window.
        find_free_port(base, 1);
        FAIL() << "a taken port was reported free";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "no local Quillmar port is available");
    }
}

TEST(WaitForHttp, ReadyServerAnswersAndDeadPortTimesOut) {
    test::TestServer server;
    EXPECT_TRUE(wait_for_http(server.url("/"), 5.0));
    EXPECT_TRUE(wait_for_http(server.url("/missing"), 5.0));  // 404 still means "up"
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(
        wait_for_http("http://127.0.0.1:" + std::to_string(ephemeral_free_port()) + "/", 0.6));
    auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The wait gives up only once its deadline has passed, hence the lower bound. The upper one
    // leaves room for a last attempt begun just before the deadline, with its one-second timeouts
    // and the 0.15 s pause.
    EXPECT_GE(took, 0.6);
    EXPECT_LT(took, 3.0);
}

TEST(DesktopServer, ServesUntilStopped) {
    // Locals are destroyed in reverse order, so the server goes before the application it serves,
    // and the directory goes last.
    test::TempDir dir;
    auto app = server::build_application(
        app::load_config(test::test_env(dir.path()), test::resources_dir()));
    int port = ephemeral_free_port();
    DesktopServer s(*app, port);
    EXPECT_FALSE(wait_for_http("http://127.0.0.1:" + std::to_string(port) + "/",
                               0.3));  // built, not started
    s.start();
    ASSERT_TRUE(wait_for_http("http://127.0.0.1:" + std::to_string(port) + "/", 10.0));
    // Joins the thread if it ends in time. The destructor then calls stop() again, which must be
    // harmless on a thread already joined.
    s.stop(5.0);
    EXPECT_FALSE(wait_for_http("http://127.0.0.1:" + std::to_string(port) + "/", 0.3));
}

TEST(ErrorWindow, MessageIsShownAsText) {
    std::string html = error_page_html("<script>alert('x')</script> & <b>");
    EXPECT_EQ(html.find("<script>"), std::string::npos);
    // Also pins the order of replacement: with "&" escaped last, "<" would come out as "&amp;lt;".
    // Quotes stay as they are, since the message is placed in element text, not in an attribute.
    EXPECT_NE(html.find("&lt;script&gt;alert('x')&lt;/script&gt; &amp; &lt;b&gt;"),
              std::string::npos);
    EXPECT_NE(html.find("Quillmar could not start"), std::string::npos);
    EXPECT_NE(
        html.find("Restart the application. If this repeats, contact your Quillmar administrator."),
        std::string::npos);
}

TEST(WindowSize, FitsTheScreenAndRemembersTheLastRun) {
    // Limits are nine tenths in integer arithmetic: 1366 x 728 gives 1229 x 655. On 800 x 600 the
    // limit of 720 x 540 is below the usual minimum, so the minimum shrinks with it.
    struct Case {
        std::optional<WindowSize> saved;
        WindowSize area, size, minimum;
    } cases[] = {
        {std::nullopt, {2560, 1400}, {1440, 900}, {960, 640}},  // a large screen: the default
        {std::nullopt, {1366, 728}, {1229, 655}, {960, 640}},   // a laptop less its panel
        {WindowSize{1100, 700}, {1920, 1040}, {1100, 700}, {960, 640}},  // the last run's
        {WindowSize{3000, 2000}, {1366, 728}, {1229, 655}, {960, 640}},  // a bigger screen's
        {WindowSize{400, 300}, {1920, 1040}, {960, 640}, {960, 640}},    // below the minimum
        {std::nullopt, {800, 600}, {720, 540}, {720, 540}},  // a screen below the minimum
    };
    for (const auto& c : cases) {
        const auto [size, minimum] = fit_window(c.saved, c.area);
        EXPECT_EQ(size.width, c.size.width) << c.area.width << "x" << c.area.height;
        EXPECT_EQ(size.height, c.size.height) << c.area.width << "x" << c.area.height;
        EXPECT_EQ(minimum.width, c.minimum.width);
        EXPECT_EQ(minimum.height, c.minimum.height);
    }
    EXPECT_TRUE(fit_window(WindowSize{1000, 700, true}, {1920, 1040}).first.maximized);

    test::TempDir dir;
    const std::string file = dir.file("window-size");
    EXPECT_FALSE(read_window_size(file));  // the first run
    write_window_size(file, {1234, 777, true});
    auto back = read_window_size(file);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, 1234);
    EXPECT_EQ(back->height, 777);
    EXPECT_TRUE(back->maximized);
    // In turn: no line to read, no number, a missing height, two sizes under 100, and a negative
    // height that parses but is under 100.
    for (const char* damaged : {"", "abc", "1200", "50 50", "1200 -3"}) {
        // The temporary stream closes at the end of the statement, so the text is on file before
        // it is read back.
        std::ofstream(file, std::ios::trunc) << damaged;
        EXPECT_FALSE(read_window_size(file)) << damaged;
    }
}
