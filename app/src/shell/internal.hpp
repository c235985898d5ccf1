// The shell's own state and the pieces its sources share. Main thread only, unless said otherwise.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include <vector>

#include "shell/desktop_services.hpp"
#include "shell/shell.hpp"

namespace kesra::shell::internal {

// An invoke call the page waits for; answered once, on the main thread.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    std::string label;
    bool answered = false;
};

struct Window {
    std::string label;
    WindowEntry entry;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    std::string token; // what the bridge script sends with each call
    Rect last_outer{};
    bool last_minimized = false;
    bool mapped = false; // the server has mapped it (GTK's own flag is set at the request)
    bool focus_when_mapped = false;
    // The calls of the current page still waiting for their answer.
    std::vector<std::shared_ptr<PendingReply>> in_flight;
    // When the page's process ended lately, for the reload limit.
    std::vector<std::chrono::steady_clock::time_point> page_ends;
};

struct Shell {
    ShellOptions options;
    GtkApplication* app = nullptr;
    WebKitWebContext* context = nullptr;
    std::thread::id main_thread;
    std::atomic<bool> loop_ended{false};
    bool quitting = false;
    int exit_code = 0;
    std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;
};

Shell& shell();

Window* find_window(std::string_view label);
Status no_window(std::string_view label);

// Window state persistence (no file: nothing kept).
void window_state_load();
void window_state_restore(Window& window);
void window_state_remember(Window& window);
void window_state_save();

// The web side: context with our scheme, views with the bridge, the event queue.
void web_context_create();
WebKitWebView* web_view_create(Window& window);
void bridge_forget(std::string_view label);

// Quits the loop with the code, once.
void quit(int code);
// Hands the stop signals to options.on_stop_signal on the main loop, when that hook is set.
void stop_signals_install();
// Called when a window went; asks the program whether the last one may end it.
void window_gone();

// The physical size of a logical length in the window's scale.
int physical(GtkWidget* widget, int logical);

// The file manager shows the item (a file URI) in its folder; empty when it answered, else why not.
// Any thread; returns within the time.
std::optional<std::string> file_manager_show_item(const std::string& address, const std::string& uri,
                                                  std::chrono::milliseconds timeout);

// GTK's native file dialog, brought up on the main thread and awaited on the calling one.
Result<std::vector<std::filesystem::path>> native_file_dialog(const DialogRequest& request,
                                                              std::chrono::milliseconds start_timeout,
                                                              std::chrono::milliseconds answer_timeout);

} // namespace kesra::shell::internal
