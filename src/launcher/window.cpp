/*
 * Opens the program's native GTK windows, each holding one WebKit view, and blocks the calling
 * thread in gtk_main until the window is destroyed. For the main window the order matters: the web
 * context gets its cookie store and download handler first, then the window gets its size and
 * handlers, and only then is the view created on that context and the page loaded. One SizeMemory
 * links two handlers: on_configure records the size while the window is in use, and on_delete
 * writes it to disk for the next run.
 */
#include "launcher/window.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "launcher/launcher.h"

namespace qm::launcher {

namespace {

// The flag is a plain static that a later call finds set, so GTK is initialised once even when
// both windows are opened in one run.
void ensure_gtk() {
    static bool done = false;
    if (!done) {
        gtk_init(nullptr, nullptr);
        done = true;
    }
}

// SIGTERM and SIGINT close the window as a user would, so the program ends normally.
gboolean on_signal(gpointer window) {
    // A close request goes through delete-event, which destroying the widget directly would skip,
    // so on_delete still saves the size when a signal ends the main window.
    gtk_window_close(GTK_WINDOW(window));
    return G_SOURCE_CONTINUE;
}

void watch_signals(GtkWidget* window) {
    // GLib runs these callbacks from the main loop and not inside the signal handler itself, which
    // is why on_signal may call GTK.
    g_unix_signal_add(SIGTERM, on_signal, window);
    g_unix_signal_add(SIGINT, on_signal, window);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_FINISHED) {
        std::fprintf(stderr, "quillmar: page loaded %s\n", webkit_web_view_get_uri(view));
        std::fflush(stderr);
    }
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
    // A navigation that became a download, or a cancelled one, is not an error to show.
    if (g_error_matches(error, WEBKIT_POLICY_ERROR,
                        WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
        g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
        return TRUE;
    // FALSE lets WebKit show its own error page; the TRUE above leaves the current page in place.
    std::fprintf(stderr, "quillmar: load failed %s: %s\n", uri, error->message);
    return FALSE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
    // Only a response has headers and a MIME type to judge; navigations and new windows fall
    // through to WebKit's default policy.
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* rd = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(rd);
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    // Headers can be null, as a response need not come from HTTP.
    const char* disposition =
        headers ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
    // Only the first 10 characters are compared, ignoring case, so "Attachment; filename=a.pdf"
    // counts and "inline" does not.
    bool attachment = disposition && g_ascii_strncasecmp(disposition, "attachment", 10) == 0;
    if (attachment || !webkit_response_policy_decision_is_mime_type_supported(rd)) {
        webkit_policy_decision_download(decision);
        return TRUE;
    }
    return FALSE;
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
    const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    // GLib returns null when the user has no download directory configured, so the folder then
    // falls back to Downloads under the home directory.
    std::string folder = dir ? dir : (std::string(g_get_home_dir()) + "/Downloads");
    std::error_code ec;
    // The error_code overload reports failure without throwing, so no exception crosses the GLib
    // frames that called this handler.
    std::filesystem::create_directories(folder, ec);
    std::string name =
        std::filesystem::path(suggested && *suggested ? suggested : "download").filename().string();
    // The destination is passed as a URI, so the path is escaped: a space becomes %20. GLib
    // allocates the string, hence the g_free below.
    gchar* uri =
        g_filename_to_uri((std::filesystem::path(folder) / name).c_str(), nullptr, nullptr);
    // Overwrite must be allowed before the destination is set, or a second download of
    // the same name fails and removes the first file.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, uri);
    g_free(uri);
    return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
}

// The work area of the monitor the window opens on (the screen less panels and docks).
WindowSize work_area() {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    // The primary monitor can be null, for example when none is configured, so the first monitor
    // stands in; without a display or monitor the preferred size is used.
    if (!monitor && display) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return kPreferredWindow;
    GdkRectangle r{};
    gdk_monitor_get_workarea(monitor, &r);
    return {r.width, r.height};
}

// Lives on the stack of run_main_window and reaches the handlers by pointer, which holds because
// gtk_main blocks there while they run.
struct SizeMemory {
    std::string file;
    WindowSize normal;  // the last size that was not maximized
};

// Keeps the size the user gives the window; a maximized window keeps the size it had before.
gboolean on_configure(GtkWidget* window, GdkEvent*, gpointer data) {
    auto* memory = static_cast<SizeMemory*>(data);
    if (!gtk_window_is_maximized(GTK_WINDOW(window)))
        gtk_window_get_size(GTK_WINDOW(window), &memory->normal.width, &memory->normal.height);
    // FALSE passes the event on, so GTK's own handling of the resize still runs.
    return FALSE;
}

gboolean on_delete(GtkWidget* window, GdkEvent*, gpointer data) {
    auto* memory = static_cast<SizeMemory*>(data);
    WindowSize s = memory->normal;
    // The flag is saved beside the unmaximized size: a window of 1200 x 800 that is then maximized
    // is written as 1200 x 800 with the flag set.
    s.maximized = gtk_window_is_maximized(GTK_WINDOW(window));
    write_window_size(memory->file, s);
    // FALSE lets GTK destroy the window, which fires "destroy" and so ends gtk_main.
    return FALSE;
}

}  // namespace

void run_main_window(const std::string& url, const std::string& data_dir) {
    ensure_gtk();
    WebKitWebContext* context = webkit_web_context_get_default();
    // Cookies (the staff session) persist between runs in the data directory.
    std::string cookie_dir = data_dir + "/webview";
    std::error_code ec;
    // SQLite does not create missing directories, so this must come before the cookie store is
    // set; the window-size file lives here too.
    std::filesystem::create_directories(cookie_dir, ec);
    WebKitCookieManager* cookies = webkit_web_context_get_cookie_manager(context);
    webkit_cookie_manager_set_persistent_storage(cookies, (cookie_dir + "/cookies.sqlite").c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), kAppTitle);
    // The size of the last run, or 1440 x 900, made to fit this screen: a laptop of
    // 1366 x 768 must see the whole window, title bar included.
    SizeMemory memory{cookie_dir + "/window-size", {}};
    const auto [size, minimum] = fit_window(read_window_size(memory.file), work_area());
    // Seeds the memory so that closing before the first configure-event still saves a real size.
    memory.normal = size;
    gtk_window_set_default_size(GTK_WINDOW(window), size.width, size.height);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    if (size.maximized) gtk_window_maximize(GTK_WINDOW(window));
    GdkGeometry hints{};
    hints.min_width = minimum.width;
    hints.min_height = minimum.height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), &memory);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), &memory);

    // The view must use the context prepared above, or the cookie store and the download handler
    // would not be tied to its pages.
    GtkWidget* view = webkit_web_view_new_with_context(context);
    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    watch_signals(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
    gtk_widget_show_all(window);
    std::fprintf(stderr, "quillmar: window open at %s size %dx%d\n", url.c_str(), size.width,
                 size.height);
    std::fflush(stderr);
    gtk_main();
}

void run_error_window(const std::string& message) {
    ensure_gtk();
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), (std::string(kAppTitle) + " — Error").c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), 560, 310);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    GtkWidget* view = webkit_web_view_new();
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    // The message passes through error_page_html first and the page is loaded from memory, so this
    // window needs no server.
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), error_page_html(message).c_str(),
                              "about:blank");
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    watch_signals(window);
    gtk_widget_show_all(window);
    std::fprintf(stderr, "quillmar: error window: %s\n", message.c_str());
    std::fflush(stderr);
    gtk_main();
}

}  // namespace qm::launcher
