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

#include "shell/desktop_services.hpp"
#include "shell/shell.hpp"

namespace kesra::shell::internal {

// An invoke call the page waits for; answered once, on the main thread.
struct PendingReply {
    WebKitScriptMessageReply* reply = nullptr;
    JSCContext* context = nullptr;
    std::string label;
    bool answered = false;
    // For sealing a secret answer: the call's command and number, and its page load's key.
    std::string command;
    std::uint64_t number = 0;
    std::shared_ptr<const SealKey> key;
};

struct Window {
    std::string label;
    WindowEntry entry;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    std::string token; // what the bridge script sends with each call
    // The current page load's sealing key (none until its page sent one) and its calls' numbers.
    std::shared_ptr<const SealKey> seal_key;
    CallNumbers call_numbers;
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
    // Decided once at start: without a GPU the views paint without compositing.
    bool gpu_composition = true;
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

// The page's origin; only our page there holds the invoke bridge.
inline constexpr std::string_view kOrigin = "kesra://app/";

// The web context with our scheme, and each window's view with all it needs (web_view.cpp).
void web_context_create();
WebKitWebView* web_view_create(Window& window);
// Serves our scheme from the asset source (page_scheme.cpp).
void page_scheme_register(WebKitWebContext* context);
// Keeps the view on our page, and the context from downloading (navigation.cpp).
void navigation_policy_connect(WebKitWebView* view);
void downloads_refuse(WebKitWebContext* context);
// The window's content manager with the bridge script and its token (invoke.cpp).
void invoke_bridge_install(Window& window);
// The bridge script over the page's message handler (a script expression), for the view's token
// and label and the table of secret fields (JSON text).
std::string bridge_script(std::string_view handler, std::string_view token, std::string_view label,
                          std::string_view secret_fields);
// Answers the call once with the JSON text of its answer; later answers are dropped.
void settle(PendingReply& pending, const SecretString& text);
// Serves the call when it is one of the shell's own commands (shell_commands.cpp).
bool shell_command(InvokeCall& call, Window& window);
// The page's file dialogs, answered through the reply (native_dialog.cpp).
void page_file_dialog(Window& window, const Json& args, bool save, Reply reply);
// Queues an event for the views of the target (empty: every view and the program's listeners) from
// any thread; an id for a page's listener (events.cpp).
void enqueue(std::string target, std::string_view name, std::string payload);
std::uint64_t page_listener_id();
// Answers the calls of a view whose web process ended and loads its page again (page_process.cpp).
void page_process_watch(Window& window);
// File drops on the view, when its entry allows them (drops.cpp).
void drops_setup(Window& window);
#ifdef KESRA_AUTOMATION
// Lets WebKitWebDriver drive the context's views (automation.cpp).
void automation_allow(WebKitWebContext* context);
#endif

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
