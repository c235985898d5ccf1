// Our window shell over GTK 3 and WebKitGTK: one held application with a single instance, windows
// by label with one web view each, the page served from our own "kesra://app/" scheme, invoke calls
// from the page and events to it. This header is the whole interface; only the shell's sources
// include GTK or WebKit. Every GTK and WebKit call runs on the main thread: the functions here may
// be called from any thread and carry their work over to it.
//
// What the page sees (injected at document start in the top frame of every view):
//   window.__kesraLabel                  the window's label
//   window.__kesraInvoke(cmd, args)      a promise of the command's value; rejected with the
//                                        command's error object or the shell's text; the
//                                        secret fields (ShellOptions::secret_fields) and secret
//                                        answers cross sealed (sealed_fields.hpp)
//   window.__kesraEvents.listen(event, handler) -> promise of an id; .unlisten(id)
// Events arrive through window.__kesraEvents.dispatch; file drops on a window whose entry allows
// them arrive as "drag://enter", "drag://over", "drag://leave" and "drag://drop" with {paths,
// position: {x, y}} in physical pixels.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "kesra/clipboard.hpp"
#include "kesra/result.hpp"
#include "kesra/secret.hpp"
#include "shell/asset_source.hpp"
#include "shell/sealed_fields.hpp"
#include "shell/window_entry.hpp"

namespace kesra::shell {

using Json = nlohmann::json;

// The answer channel of one invoke call. It answers once, from any thread; a reply dropped
// unanswered answers INTERNAL, so that no page waits for ever.
class Reply {
public:
    // The payload as JSON text; it may hold a secret (a revealed password), so it goes wiped. It is
    // the sender's: a receiver that needs it later copies it into a wiping buffer of its own.
    using Send = std::function<void(bool ok, const SecretString& payload)>;

    Reply() = default;
    // `send_secret` takes the answers that carry a secret, when it is given.
    explicit Reply(Send send, Send send_secret = nullptr)
        : send_(std::move(send)), send_secret_(std::move(send_secret)) {}
    Reply(Reply&& other) noexcept
        : send_(std::exchange(other.send_, nullptr)), send_secret_(std::exchange(other.send_secret_, nullptr)) {}
    Reply& operator=(Reply&& other) noexcept;
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    ~Reply();

    void resolve(Json value);
    // A value already written as JSON text (keys in the writer's order), sent as it is.
    void resolve_text(std::string json);
    void resolve_text(const SecretString& json);
    // A value that is a secret (a revealed password): it goes back to a view sealed.
    void resolve_secret_text(SecretString json);
    // An error object, as the command's ErrorDto value.
    void reject(Json error);
    // The shell's own text (argument errors, unknown commands).
    void reject_text(std::string text);
    bool pending() const { return static_cast<bool>(send_); }

private:
    Send send_;
    Send send_secret_;
};

struct InvokeCall {
    std::string command;
    Json args = Json::object();
    std::string label; // the calling window, from our side
    Reply reply;
    CallSeal seal;
};

// The shell's texts for calls that no command serves.
std::string unknown_command_text(std::string_view command);
std::string not_allowed_text(std::string_view command);

struct ExitRequest {
    std::optional<int> code; // none: the last window closed
    bool prevented = false;
};

struct RunEvent {
    enum class Kind { exit_requested, exit };
    Kind kind;
    ExitRequest* request = nullptr; // for exit_requested; prevent through request->prevented
};

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Rect&) const = default;
};

struct Point {
    int x = 0;
    int y = 0;
};

struct Monitor {
    std::string name;
    Rect geometry;  // physical pixels
    Rect work_area; // physical pixels
    double scale = 1;
};

struct WindowEvent {
    enum class Kind { resized, moved, state_changed, destroyed };
    Kind kind;
    std::string label;
    Rect outer;  // physical pixels, for resized and moved
    bool minimized = false;
    bool maximized = false;
};

// A second start's argument bytes (its program name first) and working directory.
struct SecondStart {
    std::vector<std::string> argv;
    std::string cwd;
};

// How long a second start waits for the running instance to answer before it gives up (GLib
// itself would wait D-Bus's 25 s and then fail).
inline constexpr int kPrimaryReplyMs = 5000;

// Who may call the shell's own commands ("plugin:<plugin>|<command>"): nothing when the command may
// run from the window with that label, else the refusal text.
using CommandCheck = std::function<std::optional<std::string>(std::string_view command, std::string_view label)>;

struct ShellOptions {
    // The instance's bus name; a data folder of its own takes an id of its own.
    std::string app_id = "com.kesrazip.app";
    // The launcher entry's name without ".desktop", whatever the instance: the taskbar progress
    // names it, and it is the windows' app id on Wayland, where docks look for "<app id>.desktop".
    std::string desktop_id = "com.kesrazip.app";
    std::shared_ptr<const AssetSource> assets;
    // The secret fields of each command, as JSON text {command: [[key, ...], ...]} (a path of keys
    // to each): the views' pages send them sealed.
    std::string secret_fields = "{}";
    // The policy the pages are served with; the shell adds the script hashes.
    std::string csp;
    // Where window sizes and positions are kept; none keeps nothing.
    std::optional<std::filesystem::path> window_state_file;
    // The web views' data folder; none keeps WebKit's default.
    std::optional<std::filesystem::path> webview_data_dir;
    // Lets WebKitWebDriver drive the views (builds with KESRA_AUTOMATION only); the driver's new
    // browsing context is the window this hook brings up.
    bool automation = false;
    std::function<std::string()> open_automation_window;
    // Under automation the file dialogs answer from this file, a JSON array taken from the front
    // (WebDriver cannot drive native dialogs); an empty or missing queue answers "cancelled".
    std::optional<std::filesystem::path> automation_dialog_answers;

    // The windows' icon: this name from the desktop's icon theme, or these PNG bytes (kept by the
    // caller for the program's life) where the theme has none.
    std::string icon_name;
    std::span<const std::uint8_t> icon_png;

    // All hooks run on the main thread.
    // The check of the shell's own commands, from the program's permission tables; without one,
    // every such call is refused.
    CommandCheck command_check;
    std::function<void(SecondStart)> on_second_instance;
    // True when the call is a command of the program's; false leaves it to the shell's
    // unknown-command answer.
    std::function<bool(InvokeCall&)> on_invoke;
    std::function<void(const WindowEvent&)> on_window_event;
    std::function<void(RunEvent&)> on_run_event;
    // Told SIGTERM, SIGINT or SIGHUP (its number) when the first of them arrives; a second one
    // ends the process at once, as the signal would. None leaves the signals as they are; a
    // signal ignored at start (nohup) stays ignored.
    std::function<void(int signal)> on_stop_signal;
    // Told when a window's web process ended (its label, "crashed", "memory" or "ended"), how
    // many calls in flight were answered INTERNAL, and whether its page is loaded again.
    std::function<void(std::string_view label, std::string_view reason, std::size_t answered, bool reloaded)>
        on_page_process_ended;
    // Runs once before the loop; an error ends the start with its text.
    std::function<Result<void>()> setup;
    // Told, with this start's arguments, when another process holds the id but does not answer:
    // the start ends with 1 without handing anything over.
    std::function<void(std::span<const std::string> argv)> on_primary_silent;
};

// Builds the application and runs its loop until the program ends; answers the exit code. A
// second start hands its arguments to the running instance and answers 0 without a window, or 1
// when that instance does not answer within kPrimaryReplyMs.
int run(ShellOptions options, std::span<const std::string> argv);

// The default config folder of window state: $XDG_CONFIG_HOME/<app id>/.window-state.json.
std::filesystem::path default_window_state_file(std::string_view app_id);

// ---- Threads ----

bool on_main_thread();
// Queues the work on the main thread.
void run_on_main(std::function<void()> work);
// Runs the work on the main thread and waits for it (inline there). False when the loop has
// ended and the work did not run.
bool run_on_main_wait(const std::function<void()>& work);

// Ends the loop with the code (after the run event, which cannot refuse a code).
void exit(int code);

// Gives up the single-instance name while the program ends, so that a later start becomes an
// instance of its own instead of handing its request to one that is going away. True when given up.
bool instance_name_release();

// ---- Windows by label ----

struct WindowSpec {
    WindowEntry entry;
    std::string title;   // replaces the entry's title
    bool hidden = false; // made hidden whatever the entry says
};

// Makes the window with its web view loading the entry's page; an error when the label is taken
// or the window cannot be made.
Status window_create(const WindowSpec& spec);
bool window_exists(std::string_view label);
std::vector<std::string> window_labels();

Status window_show(std::string_view label);
Status window_hide(std::string_view label);
Status window_focus(std::string_view label);
Status window_unminimize(std::string_view label);
Status window_minimize(std::string_view label);
Status window_close(std::string_view label);
Status window_set_title(std::string_view label, std::string_view title);
Status window_set_size(std::string_view label, int width, int height);  // physical pixels
Status window_set_position(std::string_view label, int x, int y);       // physical pixels
Result<bool> window_visible(std::string_view label);
Result<bool> window_minimized(std::string_view label);
Result<bool> window_focused(std::string_view label);
Result<std::string> window_title(std::string_view label);
Result<Rect> window_outer_geometry(std::string_view label);
Result<Rect> window_inner_geometry(std::string_view label);
Result<double> window_scale(std::string_view label);
Result<std::optional<Monitor>> window_monitor(std::string_view label);

Result<Point> cursor_position();
std::vector<Monitor> monitors();
std::optional<Monitor> monitor_at(Point point);
std::optional<Monitor> primary_monitor();

// ---- Events ----

// To every view and to the program's listeners, in the order of the calls. Never blocks: the
// event is queued for the main thread.
void emit(std::string_view event, Json payload);
// To the views of one label only.
void emit_to(std::string_view label, std::string_view event, Json payload);
// The same with a payload already written as JSON text, for payloads whose keys keep their order.
void emit_text(std::string_view event, std::string payload);
void emit_text_to(std::string_view label, std::string_view event, std::string payload);

// Told every event as it is queued: its target label (empty for every view and the listeners),
// its name and its payload text. For the in-process command rig of the tests; none by default.
using EventObserver = std::function<void(std::string_view label, std::string_view event, const std::string& payload)>;
void observe_events(EventObserver observer);

using ListenerId = std::uint64_t;
// The listener gets the payload as JSON text, on the shell's listener thread, in event order.
ListenerId listen(std::string event, std::function<void(const std::string& payload)> listener);
void unlisten(ListenerId id);

// ---- Services ----

// The progress on the taskbar entry of the window with this label: none clears it, otherwise a
// percentage 0 to 100. Nothing happens while no such window is open. Never blocks; the launcher
// signal goes out on a session bus connection of its own.
void set_progress(std::string_view label, std::optional<unsigned> percent);

// The regular clipboard through GTK, for the core's ClipboardService.
std::unique_ptr<ClipboardBackend> clipboard_backend();
// Opens a path or a link with the system's application.
Status open_uri(std::string_view uri);

} // namespace kesra::shell
