// The web side of the shell: one WebKitWebContext with our "kesra://app/" scheme, a view per window
// with its own content manager (so the calling label is ours, never the page's), the invoke bridge,
// the event queue, and the policy that keeps every view on our page.
#include <cstring>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>

#include "kesra/secret.hpp"
#include "shell/command_check.hpp"
#include "shell/dialog_queue.hpp"
#include "shell/internal.hpp"
#include "shell/wiping_json.hpp"

namespace kesra::shell {
namespace internal {
namespace {

constexpr std::string_view kOrigin = "kesra://app/";

// The page's side of the bridge, run at document start in the top frame. The label is written in
// by us when the view is made.
constexpr std::string_view kBridgeScript = R"JS(
(() => {
  const handler = window.webkit.messageHandlers.kesra;
  // Answers come as JSON text: a text crosses to the page far faster than the object it holds.
  const parse = JSON.parse;
  // The arguments become plain JSON here, so that a value the message cannot carry (a function, a
  // cycle, a DOM node, a lone surrogate, nesting without end) is refused at once instead of
  // leaving a call that never settles.
  const maxDepth = 256;
  const loneSurrogate = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?:^|[^\uD800-\uDBFF])[\uDC00-\uDFFF]/;
  const refuse = (what) => { throw new TypeError('arguments cannot be sent: ' + what); };
  const plain = (v, depth, above) => {
    switch (typeof v) {
      case 'string':
        if (loneSurrogate.test(v)) refuse('a text with a lone surrogate');
        return v;
      case 'number':
      case 'boolean':
        return v;
      case 'undefined':
        return undefined;
      case 'object':
        break;
      default:
        refuse('a ' + typeof v);
    }
    if (v === null) return null;
    if (depth >= maxDepth) refuse('nested deeper than ' + maxDepth);
    if (above.has(v)) refuse('a cycle');
    above.add(v);
    let out;
    if (Array.isArray(v)) {
      out = [];
      for (let i = 0; i < v.length; i++) {
        const item = plain(v[i], depth + 1, above);
        out.push(item === undefined ? null : item);
      }
    } else if (typeof v.toJSON === 'function') {
      out = plain(v.toJSON(), depth + 1, above);
    } else {
      if (typeof Node === 'function' && v instanceof Node) refuse('a DOM node');
      // Other objects go as JSON takes them: their own enumerable members.
      out = {};
      for (const key of Object.keys(v)) {
        if (loneSurrogate.test(key)) refuse('a key with a lone surrogate');
        const item = plain(v[key], depth + 1, above);
        if (item !== undefined) out[key] = item;
      }
    }
    above.delete(v);
    return out;
  };
  const invoke = (cmd, args) => {
    let message;
    try {
      message = {cmd: String(cmd), args: args === undefined ? {} : plain(args, 0, new Set()), token: TOKEN};
    } catch (e) {
      const text = e instanceof TypeError && String(e.message).startsWith('arguments cannot be sent: ')
        ? e.message : 'arguments cannot be sent: ' + String(e && e.message);
      return Promise.reject(text);
    }
    return handler.postMessage(message).then((answer) => {
      const r = parse(answer);
      return r.ok ? r.value : Promise.reject(r.error);
    });
  };
  const listeners = new Map();
  const events = {
    listen(event, fn) {
      return invoke('plugin:event|listen', {event}).then((id) => {
        listeners.set(id, {event, fn});
        return id;
      });
    },
    unlisten(id) {
      listeners.delete(id);
      return invoke('plugin:event|unlisten', {id});
    },
    dispatch(batch) {
      for (const [event, payload] of batch) {
        for (const l of [...listeners.values()]) {
          if (l.event === event) {
            try { l.fn({event, payload}); } catch (e) { console.error(e); }
          }
        }
      }
    },
  };
  Object.defineProperty(window, '__kesraLabel', {value: LABEL, enumerable: true});
  Object.defineProperty(window, '__kesraInvoke', {value: invoke, enumerable: true});
  Object.defineProperty(window, '__kesraEvents', {value: events, enumerable: true});
})();
)JS";

// Compares the ending exactly, case included, so "/a.PNG" is sent as plain bytes. The result also
// decides whether on_scheme_request adds a content policy.
std::string_view mime_of(std::string_view key) {
    struct Kind {
        std::string_view ext;
        std::string_view mime;
    };
    // The order is free: every ending starts with its only dot, so none is the tail of another and
    // "/x.json" cannot match ".js".
    static constexpr Kind kKinds[] = {
        {".html", "text/html"},       {".js", "text/javascript"},  {".mjs", "text/javascript"},
        {".css", "text/css"},         {".png", "image/png"},       {".svg", "image/svg+xml"},
        {".json", "application/json"}, {".woff2", "font/woff2"},   {".ico", "image/x-icon"},
        {".webp", "image/webp"},      {".jpg", "image/jpeg"},      {".txt", "text/plain"},
    };
    for (const auto& k : kKinds) {
        if (key.ends_with(k.ext))
            return k.mime;
    }
    return "application/octet-stream";
}

// The configured policy with the page's script hashes; frames are never ours to load.
std::string page_policy(std::string_view page_key) {
    // Built anew for each page request, because the hashes depend on the page's key.
    const auto& s = shell();
    std::string policy = s.options.csp;
    std::string hashes;
    if (s.options.assets) {
        for (const auto& h : s.options.assets->csp_hashes(page_key))
            hashes += " " + h;
    }
    // The hashes go in just before the semicolon that ends the directive, or at the end of the
    // text. With one hash H, "script-src 'self'; img-src *" becomes "script-src 'self' H; img-src
    // *".
    const auto at = policy.find("script-src");
    if (at != std::string::npos) {
        const auto end = policy.find(';', at);
        policy.insert(end == std::string::npos ? policy.size() : end, hashes);
    } else {
        // A script-src replaces default-src for scripts, so 'self' has to be named here or the
        // page's own script files would stop loading.
        policy += "; script-src 'self'" + hashes;
    }
    // A frame-src already in the configured policy is kept as it is.
    if (policy.find("frame-src") == std::string::npos)
        policy += "; frame-src 'none'";
    return policy;
}

// Takes over the caller's reference to body and drops it at the end; the stream holds its own. A
// null policy sends no policy header.
void finish(WebKitURISchemeRequest* request, int status, std::string_view reason, GBytes* body,
            std::string_view mime, const std::string* policy) {
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
    // The view need not end in a null byte, so a string is made for the call; it lives until the
    // statement ends.
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), std::string(reason).c_str());
    webkit_uri_scheme_response_set_content_type(response, std::string(mime).c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (policy)
        soup_message_headers_append(headers, "Content-Security-Policy", policy->c_str());
    // Keeps WebKit from storing answers, so each load asks the asset source again and gets the
    // policy that belongs to it.
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    // The response takes the headers over, which is why they are the one object not released
    // below.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(body);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    std::string key;
    // For an address outside our origin the key stays empty and the request ends as 404 without
    // asking the assets.
    if (uri.starts_with(kOrigin)) {
        const char* path = webkit_uri_scheme_request_get_path(request);
        key = path ? path : "/";
        // The bare origin stands for the start page; the asset table knows only full keys.
        if (key.empty() || key == "/")
            key = "/index.html";
    }
    const auto& assets = shell().options.assets;
    std::optional<std::vector<std::uint8_t>> bytes;
    if (!key.empty() && assets)
        bytes = assets->get(key);
    // An unknown key, an empty key and a shell without assets all end here, with an empty body.
    if (!bytes) {
        finish(request, 404, "Not Found", g_bytes_new_static("", 0), "text/plain", nullptr);
        return;
    }
    const std::string_view mime = mime_of(key);
    // A policy acts on documents, so scripts, styles and pictures go without one.
    const std::optional<std::string> policy =
        mime == "text/html" ? std::optional<std::string>(page_policy(key)) : std::nullopt;
    // g_bytes_new copies the bytes, so the vector may go when this function returns while WebKit
    // is still reading.
    finish(request, 200, "OK", g_bytes_new(bytes->data(), bytes->size()), mime, policy ? &*policy : nullptr);
}

// Only our own page loads; every other navigation, window, download and frame is refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    // Returning TRUE tells WebKit that the decision has been made here; each handled case must
    // therefore call use or ignore.
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // Frames ask through this same case, so the origin test holds for them as well as for the
        // top page. A missing address is refused.
        if (uri && std::string_view(uri).starts_with(kOrigin))
            webkit_policy_decision_use(decision);
        else
            webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    // Refuses links with a target and similar requests; on_create gives the same answer to a
    // script that opens a window.
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        // Content that WebKit cannot display is dropped here instead of being taken up in another
        // way.
        if (webkit_response_policy_decision_is_mime_type_supported(response))
            webkit_policy_decision_use(decision);
        else
            webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    default:
        // Leaves any other kind of decision to WebKit's own default.
        return FALSE;
    }
}

// Without a view to return, WebKit opens nothing.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Connected on the context that the views share, so one handler covers every window.
void on_download(WebKitWebContext*, WebKitDownload* download, gpointer) { webkit_download_cancel(download); }

// ---- Events ----

struct Event {
    std::string target; // empty: every view and the listeners
    std::string name;
    // Pasted unparsed into the script that drain builds, so it must be valid JSON: a broken
    // payload spoils the whole batch for that view.
    std::string payload; // JSON text
};

// The function gets the payload as JSON text and runs on the listener thread, never on the thread
// that emitted.
struct Listener {
    ListenerId id;
    std::string event;
    std::function<void(const std::string&)> fn;
};

// Two locks keep two halves apart: mutex guards queue and drain_due, listeners_mutex guards the
// listeners, their ids, their queue and the thread flag. The page ids have no lock because only
// the main thread hands them out.
struct Events {
    std::mutex mutex;
    std::deque<Event> queue;
    // True from the first queued event until drain takes the queue, so a burst of events costs one
    // main-loop turn.
    bool drain_due = false;

    // The program's listeners and their own thread.
    std::mutex listeners_mutex;
    std::vector<Listener> listeners;
    ListenerId next_id = 1;
    std::deque<Event> listener_queue;
    std::condition_variable listener_wake;
    // Set with the first event sent to everyone; the thread then runs for the rest of the process.
    bool listener_thread = false;

    // Page listeners: ids handed to pages.
    std::uint64_t next_page_id = 1;
};

Events& events() {
    // Never freed: the detached listener thread may still be waiting on these members while the
    // process shuts down.
    static Events* e = new Events;
    return *e;
}

// One thread runs all listeners in the order of the events, so a slow listener delays every later
// event.
void listener_loop() {
    auto& e = events();
    std::unique_lock lock(e.listeners_mutex);
    for (;;) {
        // The condition is tested before the first sleep too, so events queued before the thread
        // got here are not left lying.
        e.listener_wake.wait(lock, [&] { return !e.listener_queue.empty(); });
        Event event = std::move(e.listener_queue.front());
        e.listener_queue.pop_front();
        // The functions are copied under the lock and called without it. A listener may therefore
        // call listen, unlisten or emit, none of which could get the lock otherwise.
        std::vector<std::function<void(const std::string&)>> due;
        for (const auto& l : e.listeners) {
            if (l.event == event.name)
                due.push_back(l.fn);
        }
        lock.unlock();
        for (const auto& fn : due)
            fn(event.payload);
        lock.lock();
    }
}

void to_listeners(Event event) {
    auto& e = events();
    const std::lock_guard lock(e.listeners_mutex);
    // Tested and set under the lock, so two emitting threads cannot start two loops. The new
    // thread waits for this lock and then finds the event already queued.
    if (!e.listener_thread) {
        std::thread(listener_loop).detach();
        e.listener_thread = true;
    }
    e.listener_queue.push_back(std::move(event));
    e.listener_wake.notify_one();
}

// Main thread: hands every queued event to its views in one script per view, in order.
void drain() {
    auto& e = events();
    std::deque<Event> batch;
    {
        const std::lock_guard lock(e.mutex);
        // Taking the queue and clearing the flag must happen under one lock: an event that comes
        // after it sees the flag down and asks for another drain, instead of waiting for one that
        // has already passed.
        batch.swap(e.queue);
        e.drain_due = false;
    }
    for (const auto& [label, w] : shell().windows) {
        // The guard skips a page that has no bridge yet; its events are then lost, not kept. A
        // finished script ends like dispatch([["a",1],["b",null]]).
        std::string script = "window.__kesraEvents&&window.__kesraEvents.dispatch([";
        bool any = false;
        for (const auto& event : batch) {
            // An event for a label without a window matches no view and disappears.
            if (!event.target.empty() && event.target != label)
                continue;
            if (any)
                script += ',';
            // The name goes through Json for its quotes and escapes, while the payload is JSON
            // already.
            script += "[" + Json(event.name).dump() + "," + event.payload + "]";
            any = true;
        }
        if (!any)
            continue;
        script += "])";
        // No callback is given, so nothing waits for the page, and an error in the script is not
        // reported back.
        webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    }
    // Comes after the loop over the views, because moving an event out empties it. Events for a
    // single view never reach the program's listeners.
    for (auto& event : batch) {
        if (event.target.empty())
            to_listeners(std::move(event));
    }
}

std::mutex& observer_mutex() {
    static std::mutex m;
    return m;
}
// Read and replaced only with observer_mutex held.
EventObserver& observer() {
    static EventObserver o;
    return o;
}

void enqueue(std::string target, std::string_view name, std::string payload) {
    {
        // The observer runs on the emitting thread with this lock held, before the event is
        // queued. It must not emit or set another observer, since either would wait for the same
        // lock.
        const std::lock_guard lock(observer_mutex());
        if (observer())
            observer()(target, name, payload);
    }
    auto& e = events();
    Event event{std::move(target), std::string(name), std::move(payload)};
    const std::lock_guard lock(e.mutex);
    e.queue.push_back(std::move(event));
    // Only the event that raises the flag asks for a drain. Asking under the lock cannot block,
    // since run_on_main just queues the work, even on the main thread.
    if (!e.drain_due) {
        e.drain_due = true;
        run_on_main(drain);
    }
}

// ---- Dialogs ----

struct DialogCall {
    // Kept from the showing of the dialog until its response, when the page's promise gets settled
    // through it.
    Reply reply;
    bool save = false;
    // Decides the shape of the answer: an array of paths or a single path.
    bool multiple = false;
};

// Entries of the wrong type are passed over one by one, so a malformed filter does not keep the
// dialog from opening.
void add_filters(GtkFileChooser* chooser, const Json& options) {
    const auto it = options.find("filters");
    if (it == options.end() || !it->is_array())
        return;
    for (const auto& f : *it) {
        if (!f.is_object())
            continue;
        GtkFileFilter* filter = gtk_file_filter_new();
        if (auto name = f.find("name"); name != f.end() && name->is_string())
            gtk_file_filter_set_name(filter, name->get<std::string>().c_str());
        // The extension is expected without its dot: "zip" gives the pattern "*.zip".
        if (auto exts = f.find("extensions"); exts != f.end() && exts->is_array()) {
            for (const auto& ext : *exts) {
                if (ext.is_string())
                    gtk_file_filter_add_pattern(filter, ("*." + ext.get<std::string>()).c_str());
            }
        }
        // The chooser takes over the new filter's floating reference, so there is nothing to
        // release here.
        gtk_file_chooser_add_filter(chooser, filter);
    }
}

void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    // Takes back the object that open_dialog let go, so it is freed however this function ends.
    std::unique_ptr<DialogCall> call(static_cast<DialogCall*>(data));
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    // Stays null for cancel and for a closed dialog, which is how the page learns that nothing was
    // chosen.
    Json answer = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
        if (call->multiple) {
            // An array even for a single choice. The names are freed in the loop, as g_slist_free
            // releases only the list's nodes.
            answer = Json::array();
            GSList* files = gtk_file_chooser_get_filenames(chooser);
            for (GSList* f = files; f; f = f->next) {
                answer.push_back(static_cast<const char*>(f->data));
                g_free(f->data);
            }
            g_slist_free(files);
        } else if (gchar* name = gtk_file_chooser_get_filename(chooser)) {
            answer = name;
            g_free(name);
        }
    }
    call->reply.resolve(std::move(answer));
    // A native dialog belongs to whoever made it, not to its parent window, so this drops the
    // reference from open_dialog.
    g_object_unref(dialog);
}

#ifdef KESRA_AUTOMATION
// Lets an automated run answer dialogs from a prepared queue. No value means that the real dialog
// opens.
std::optional<Json> automation_dialog_answer() {
    const auto& o = shell().options;
    if (!o.automation || !o.automation_dialog_answers)
        return std::nullopt;
    return dialog_queue_take(*o.automation_dialog_answers);
}
#endif

// Never a nested loop: the dialog answers through its response signal.
void open_dialog(Window& w, const Json& args, bool save, Reply reply) {
#ifdef KESRA_AUTOMATION
    if (auto answer = automation_dialog_answer()) {
        reply.resolve(std::move(*answer));
        return;
    }
#endif
    // Missing options, or options of another type, count as an empty object and give a plain
    // dialog for opening one file.
    const Json options = args.contains("options") && args["options"].is_object() ? args["options"] : Json::object();
    const bool directory = options.value("directory", false);
    // A save dialog yields one name, so a request for several is ignored there.
    const bool multiple = !save && options.value("multiple", false);
    // Saving is looked at first and wins over a directory option.
    const GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                        : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(nullptr, w.window, action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    if (save)
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (auto path = options.find("defaultPath"); path != options.end() && path->is_string()) {
        const std::filesystem::path p = path->get<std::string>();
        // For saving, a path that is no folder is split: "/home/u/out.zip" opens "/home/u" with
        // "out.zip" as the proposed name. An existing folder is opened as it is, without a name.
        if (save && !std::filesystem::is_directory(p)) {
            gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
            gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
        } else {
            gtk_file_chooser_set_current_folder(chooser, p.c_str());
        }
    }
    add_filters(chooser, options);
    // Ownership passes to the response handler through the signal's user data; nothing here may
    // free or touch it after the connect.
    auto* call = new DialogCall{std::move(reply), save, multiple};
    g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), call);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    // Returns at once. The command stays unanswered while the main loop goes on serving the other
    // windows and calls.
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// ---- Commands of the shell itself ----

CommandCheck& command_check() {
    // Empty until command_check_set is called, and an empty check refuses every command of the
    // shell.
    static CommandCheck check;
    return check;
}

// True means the command is settled or will be, refusals included; false hands it on to the
// program's own handler. So no name that begins with "plugin:" reaches that handler.
bool shell_command(InvokeCall& call, Window& w) {
    const std::string& name = call.command;
    if (!name.starts_with("plugin:"))
        return false;
    const auto& check = command_check();
    // The decision rests on the command and the label from our side, before any argument is looked
    // at.
    if (const auto refusal = check ? check(name, call.label) : std::optional<std::string>(not_allowed_text(name))) {
        call.reply.reject_text(*refusal);
        return true;
    }
    const Json& args = call.args;
    if (name == "plugin:event|listen") {
        if (!args.contains("event") || !args["event"].is_string()) {
            call.reply.reject_text("invalid args `event` for command `listen`: expected a string");
            return true;
        }
        // The id only serves the page's own listener table. The shell does not record who listens:
        // drain sends events to the views, and each page picks out those it knows.
        call.reply.resolve(events().next_page_id++);
    } else if (name == "plugin:event|unlisten") {
        // Nothing is stored on this side, and the bridge script has already deleted its entry
        // before calling.
        call.reply.resolve(nullptr);
    } else if (name == "plugin:window|set_theme") {
        // A missing value counts as null, the request to return to the user's own setting.
        const Json theme = args.value("value", Json(nullptr));
        if (!theme.is_null() && !(theme == "light" || theme == "dark")) {
            call.reply.reject_text("invalid args `value` for command `set_theme`: expected \"light\", \"dark\" or null");
            return true;
        }
        // GTK 3 has one theme choice for the whole application. No theme hands it back to what the
        // user's GTK settings said before the page first chose one, which may well be dark.
        GtkSettings* gtk = gtk_settings_get_default();
        // Read once, at the first valid set_theme call and before the first write below. Read any
        // later, it would return the page's own choice instead of the user's.
        static const gboolean system_dark = [gtk] {
            gboolean dark = FALSE;
            g_object_get(gtk, "gtk-application-prefer-dark-theme", &dark, nullptr);
            return dark;
        }();
        const gboolean dark = theme.is_null() ? system_dark : (theme == "dark" ? TRUE : FALSE);
        g_object_set(gtk, "gtk-application-prefer-dark-theme", dark, nullptr);
        call.reply.resolve(nullptr);
    } else if (name == "plugin:window|set_focus") {
        gtk_window_present(w.window);
        call.reply.resolve(nullptr);
    } else if (name == "plugin:window|hide") {
        gtk_widget_hide(GTK_WIDGET(w.window));
        call.reply.resolve(nullptr);
    } else if (name == "plugin:window|close") {
        // The answer is queued before the window closes and holds its own references, so it does
        // not depend on the window living on.
        call.reply.resolve(nullptr);
        gtk_window_close(w.window);
    } else if (name == "plugin:dialog|open" || name == "plugin:dialog|save") {
        // The reply moves into the dialog and is answered later; it must not be used here again.
        open_dialog(w, args, name == "plugin:dialog|save", std::move(call.reply));
    } else {
        // Granted by the tables, but not a command of this shell.
        call.reply.reject_text(unknown_command_text(name));
    }
    return true;
}

// ---- Invoke ----

// The page's answer: the JSON text of {ok, value} or {ok: false, error}, made in the sender's own
// context; the bridge script parses it.
// Answers the call once; later answers (after the page's process ended) are dropped. The text goes
// wiped (SecretString) once WebKit holds its own copy.
void settle(PendingReply& pending, const SecretString& text) {
    // The flag has no lock, because both callers run on the main thread: the work queued by
    // make_reply and the handler for an ended page process.
    if (pending.answered)
        return;
    pending.answered = true;
    JSCValue* value = jsc_value_new_string(pending.context, text.c_str());
    webkit_script_message_reply_return_value(pending.reply, value);
    if (value)
        g_object_unref(value);
    // Gives back the two references taken in make_reply. Both pointers are dead from here on, and
    // only the answered flag keeps a second call away from them.
    webkit_script_message_reply_unref(pending.reply);
    g_object_unref(pending.context);
    // Looked up by label, since the window may have closed in the meantime. The caller still holds
    // a shared pointer, so erasing this entry does not free pending under our feet.
    if (Window* w = find_window(pending.label))
        std::erase_if(w->in_flight, [&](const auto& p) { return p.get() == &pending; });
}

Reply make_reply(Window& w, WebKitScriptMessageReply* reply, JSCContext* context) {
    // The reply and the context outlive the signal handler that supplied them, so each gets a
    // reference of its own for settle to drop.
    auto pending = std::make_shared<PendingReply>(
        PendingReply{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(context)), w.label});
    // Listed with the window so that the end of the page's process can find every call still open.
    w.in_flight.push_back(pending);
    // The text is put together on the thread that answers; only the queued part touches WebKit, on
    // the main thread.
    return Reply([pending](bool ok, SecretString payload) {
        const std::string_view head = ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)";
        // Shared, so that copies of the queued function do not copy the text, which may be secret.
        auto text = std::make_shared<SecretString>();
        // Room for head, payload and the closing brace: a payload of 42 needs 19 + 2 + 1 = 22
        // bytes for {"ok":true,"value":42}. Growing step by step would move the text about in
        // memory.
        text->reserve(head.size() + payload.size() + 1);
        text->append(head);
        text->append(payload.view());
        text->append("}");
        run_on_main([pending, text] { settle(*pending, *text); });
    });
}

// Only our page in the view's top frame holds the view's token: the bridge script keeps it in its
// closure, and no other frame gets the script.
bool from_our_top_frame(Window& w, const Json& message) {
    // This is the address of the view's top page and says nothing about which frame sent the
    // message, so the token has to match as well.
    const char* uri = webkit_web_view_get_uri(w.view);
    if (!uri || !std::string_view(uri).starts_with(kOrigin))
        return false;
    const auto token = message.find("token");
    return token != message.end() && token->is_string() && token->get<std::string>() == w.token;
}

gboolean on_invoke(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
    // The label comes from the handler's user data, fixed when the view was made, and not from the
    // message.
    const std::string label = static_cast<const char*>(data);
    Window* w = find_window(label);
    JSCContext* context = jsc_value_get_context(message);
    // Null when the message has no JSON form; it is then read as an empty text.
    gchar* text = jsc_value_to_json(message, 0);
    Json parsed = json_parse_wiping(text ? text : "");
    // The message may carry a password: its text goes wiped.
    if (text)
        secure_wipe(text, std::strlen(text));
    g_free(text);
    if (!w || !parsed.is_object() || !from_our_top_frame(*w, parsed)) {
        json_wipe(parsed);
        // Rejects the page's promise directly, as no PendingReply exists yet.
        webkit_script_message_reply_return_error_message(reply, "invoke is refused outside our page");
        return TRUE;
    }
    InvokeCall call;
    call.label = label;
    // From here on each way out answers through this reply, since the page's promise would
    // otherwise stay open.
    call.reply = make_reply(*w, reply, context);
    if (!parsed.contains("cmd") || !parsed["cmd"].is_string()) {
        call.reply.reject_text("an invoke call needs a command name");
        return TRUE;
    }
    call.command = parsed["cmd"].get<std::string>();
    if (parsed.contains("args"))
        call.args = std::move(parsed["args"]);
    // Handlers may rely on an object: a list, a text or a number is refused before any command
    // sees it.
    if (!call.args.is_object()) {
        call.reply.reject_text("the arguments of command " + call.command + " must be an object");
        return TRUE;
    }
    if (shell_command(call, *w))
        return TRUE;
    const auto& handler = shell().options.on_invoke;
    // A handler that returns false must not have used the reply, because the call is rejected
    // here. One that returns true may answer later and from another thread.
    if (!handler || !handler(call))
        call.reply.reject_text(unknown_command_text(call.command));
    // What no command took (a call of no command, keys no field names) may still hold a secret.
    json_wipe(call.args);
    return TRUE;
}

// ---- A page whose process ended ----

constexpr std::size_t kReloadsPerMinute = 3;

// The words go to the program's on_page_process_ended hook; any reason without a word of its own
// becomes "ended".
std::string_view termination_word(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
        return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
        return "memory";
    default:
        return "ended";
    }
}

// The page's calls can no longer be answered: they get INTERNAL, and the page is loaded again in a
// new process. A page that keeps ending its process is left alone after a few tries a minute.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto& w = *static_cast<Window*>(data);
    // The list is taken out of the window first, because settle erases from w.in_flight and would
    // disturb a loop over it. The taken list also keeps the calls alive until they are answered.
    const auto calls = std::exchange(w.in_flight, {});
    for (const auto& call : calls)
        settle(*call, SecretString(std::string_view(R"({"ok":false,"error":{"code":"INTERNAL","message":"the page's process ended"}})")));
    const auto now = std::chrono::steady_clock::now();
    // A steady clock, so that setting the system time neither drops nor keeps entries wrongly.
    std::erase_if(w.page_ends, [&](auto t) { return now - t > std::chrono::minutes(1); });
    w.page_ends.push_back(now);
    // The current end is already counted. Ends at 0, 10 and 20 s reload, while one at 30 s makes
    // four and does not; at 65 s instead, the entry of 0 s has gone and the page reloads.
    const bool reload = !shell().quitting && w.page_ends.size() <= kReloadsPerMinute;
    // Told before the reload starts, with the number of calls that were cut off.
    if (const auto& told = shell().options.on_page_process_ended)
        told(w.label, termination_word(reason), calls.size(), reload);
    if (reload)
        webkit_web_view_reload(w.view);
}

// ---- File drops ----

void drop_event(Window& w, std::string_view name, const Json& paths, int x, int y) {
    // GTK counts in logical pixels and the page gets physical ones: at scale 2, a point at 100, 40
    // is sent as 200, 80.
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w.view));
    Json payload{{"paths", paths}, {"position", {{"x", x * scale}, {"y", y * scale}}}};
    // Goes only to the window under the pointer. A file name need not be UTF-8; replacing the bad
    // bytes keeps dump from throwing.
    enqueue(w.label, name, payload.dump(-1, ' ', false, Json::error_handler_t::replace));
}

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    auto& w = *static_cast<Window*>(data);
    // No GTK defaults are set for this target, so the source learns only from this call that a
    // copy would be accepted.
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    // The mark on the widget tells the first motion of a drag from the later ones. The paths stay
    // empty until the drop, when the data is asked for.
    if (!g_object_get_data(G_OBJECT(widget), "kesra-drag-in")) {
        g_object_set_data(G_OBJECT(widget), "kesra-drag-in", GINT_TO_POINTER(1));
        drop_event(w, "drag://enter", Json::array(), x, y);
    } else {
        drop_event(w, "drag://over", Json::array(), x, y);
    }
    return TRUE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
    // While a drop waits for its data no leave is passed on; on_drag_data clears both marks
    // afterwards.
    if (g_object_get_data(G_OBJECT(widget), "kesra-drag-dropping"))
        return;
    g_object_set_data(G_OBJECT(widget), "kesra-drag-in", nullptr);
    drop_event(*static_cast<Window*>(data), "drag://leave", Json::array(), 0, 0);
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
    g_object_set_data(G_OBJECT(widget), "kesra-drag-dropping", GINT_TO_POINTER(1));
    // The data comes later, in on_drag_data, which also finishes the drag. TRUE only says that the
    // drop is taken here.
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
    return TRUE;
}

void on_drag_data(GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* selection, guint,
                  guint time, gpointer data) {
    // Stops the signal before the view's own handler, which would otherwise take in the dropped
    // data as well.
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    // Both marks go, so that the next drag starts again with an enter event.
    g_object_set_data(G_OBJECT(widget), "kesra-drag-in", nullptr);
    g_object_set_data(G_OBJECT(widget), "kesra-drag-dropping", nullptr);
    Json paths = Json::array();
    // Null when the source gave no list of addresses; the page still gets a drop event, with no
    // paths.
    if (gchar** uris = gtk_selection_data_get_uris(selection)) {
        for (gchar** u = uris; *u; ++u) {
            if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
                paths.push_back(path);
                g_free(path);
            }
        }
        g_strfreev(uris);
    }
    drop_event(*static_cast<Window*>(data), "drag://drop", paths, x, y);
    // Success without deletion: the source must keep its files, as this was a copy.
    gtk_drag_finish(context, TRUE, FALSE, time);
}

void drops_setup(Window& w) {
    GtkWidget* view = GTK_WIDGET(w.view);
    // Where drops are switched off the view stops being a target at all, so WebKit does not open a
    // dropped file either.
    if (!w.entry.drag_drop_enabled) {
        gtk_drag_dest_unset(view);
        return;
    }
    // Our handlers run before the view's own, which never sees the drop.
    gtk_drag_dest_set(view, static_cast<GtkDestDefaults>(0), nullptr, 0, GDK_ACTION_COPY);
    gtk_drag_dest_add_uri_targets(view);
    // With no defaults set, these four handlers do the whole exchange: accept, leave, request the
    // data, finish. They hold the window's address, so it must stay in place as long as the view
    // can signal.
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), &w);
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), &w);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), &w);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data), &w);
}

#ifdef KESRA_AUTOMATION
// The hook opens a window and returns its label. Without a hook, or with a label nobody holds, the
// driver gets no view.
WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer) {
    const auto& open = shell().options.open_automation_window;
    if (!open)
        return nullptr;
    Window* w = find_window(open());
    return w ? w->view : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Kesra-ZIP");
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // Connected for each session, since every session asks for its own first view.
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), nullptr);
}
#endif

} // namespace

// Runs once from run(), after the options are stored and before the setup hook, so that windows
// opened there find the context with its scheme.
void web_context_create() {
    auto& s = shell();
    // With a folder given, the page's stored data and cache both stay below it; otherwise WebKit's
    // default places are used.
    if (s.options.webview_data_dir) {
        const std::string base = s.options.webview_data_dir->string();
        const std::string cache = (*s.options.webview_data_dir / "cache").string();
        WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", base.c_str(),
                                                                         "base-cache-directory", cache.c_str(),
                                                                         nullptr);
        s.context = webkit_web_context_new_with_website_data_manager(data);
        // The context keeps its own reference to the data manager.
        g_object_unref(data);
    } else {
        s.context = webkit_web_context_new();
    }
    // Has to come before the first page load, as WebKit knows no "kesra" scheme by itself.
    webkit_web_context_register_uri_scheme(s.context, "kesra", on_scheme_request, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(s.context);
    // Lets the page count as a secure origin, which some web interfaces demand; a custom scheme
    // does not count as one by itself.
    webkit_security_manager_register_uri_scheme_as_secure(security, "kesra");
    // Lets requests that follow the cross-origin rules, such as those for module scripts, use the
    // scheme.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "kesra");
    g_signal_connect(s.context, "download-started", G_CALLBACK(on_download), nullptr);
#ifdef KESRA_AUTOMATION
    // The build alone does not switch automation on; the option must ask for it at run time too.
    if (s.options.automation) {
        webkit_web_context_set_automation_allowed(s.context, TRUE);
        g_signal_connect(s.context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
    }
#endif
}

WebKitWebView* web_view_create(Window& w) {
    auto& s = shell();
    w.content = webkit_user_content_manager_new();
    // The name is what the bridge script finds as window.webkit.messageHandlers.kesra, and the
    // reply form is what makes its postMessage return a promise.
    webkit_user_content_manager_register_script_message_handler_with_reply(w.content, "kesra", nullptr);
    // The label as user data is ours: the page cannot change which window it speaks for.
    g_signal_connect_data(w.content, "script-message-with-reply-received::kesra", G_CALLBACK(on_invoke),
                          g_strdup(w.label.c_str()), [](gpointer data, GClosure*) { g_free(data); },
                          static_cast<GConnectFlags>(0));
    std::string script(kBridgeScript);
    // A fresh random value for each view. It stays the same over a reload, because the same script
    // is injected again at each document start.
    gchar* token = g_uuid_string_random();
    w.token = token;
    g_free(token);
    // Replaces the first place where the word stands, so the script must not use TOKEN, or LABEL
    // below, any earlier. The dump adds the quotes: the label main becomes "main".
    script.replace(script.find("TOKEN"), 5, Json(w.token).dump());
    script.replace(script.find("LABEL"), 5, Json(w.label).dump());
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(w.content, user_script);
    webkit_user_script_unref(user_script);

    gboolean automated = FALSE;
#ifdef KESRA_AUTOMATION
    automated = s.options.automation ? TRUE : FALSE;
#endif
    // A window opened while another is up shares its page process: starting a process of its own
    // is most of the wait before a small window (the quick panel) can show. Each view keeps its own
    // content manager, so the calling label still comes from our side; a related view takes the
    // automation state of the other.
    WebKitWebView* related = nullptr;
    // Any other window that already has a view will do; the first one found is taken.
    for (const auto& [label, other] : s.windows) {
        if (other && other.get() != &w && other->view) {
            related = other->view;
            break;
        }
    }
    // A related view takes its context from the other view, so only the content manager is passed.
    // The first view gets the context and its automation state explicitly.
    auto* view = related ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                        "user-content-manager", w.content, nullptr))
                         : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", s.context,
                                                        "user-content-manager", w.content,
                                                        "is-controlled-by-automation", automated, nullptr));
    // The view holds its own reference, so w.content stays usable only as long as the view lives.
    g_object_unref(w.content);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    // Switched on by the mere presence of the variable, whatever its value.
    if (g_getenv("KESRA_SHELL_CONSOLE"))
        webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    // An opacity of zero lets what lies behind the page show through wherever the page paints
    // nothing.
    if (w.entry.transparent) {
        const GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view, &clear);
    }
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &w);
    // Must be set before drops_setup, which reads the view from the window.
    w.view = view;
    drops_setup(w);
    return view;
}

void bridge_forget(std::string_view) {}

} // namespace internal

// Waits for an observer that is just running, so the old one is not called any more once this
// returns. An empty function ends the observing.
void observe_events(EventObserver o) {
    const std::lock_guard lock(internal::observer_mutex());
    internal::observer() = std::move(o);
}

// Reaches every view and the program's listeners, from any thread. Text that is not UTF-8 is sent
// with replacement characters instead of throwing.
void emit(std::string_view event, Json payload) {
    internal::enqueue({}, event, payload.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Only the view with this label gets the event; the program's listeners do not.
void emit_to(std::string_view label, std::string_view event, Json payload) {
    internal::enqueue(std::string(label), event, payload.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Saves parsing and dumping for callers that already hold JSON text, but nothing checks it: the
// text must be valid JSON.
void emit_text(std::string_view event, std::string payload) { internal::enqueue({}, event, std::move(payload)); }

void emit_text_to(std::string_view label, std::string_view event, std::string payload) {
    internal::enqueue(std::string(label), event, std::move(payload));
}

// Ids start at 1 and are not used again. The function runs on the listener thread, so it must
// guard whatever it shares with others.
ListenerId listen(std::string event, std::function<void(const std::string&)> listener) {
    auto& e = internal::events();
    const std::lock_guard lock(e.listeners_mutex);
    const ListenerId id = e.next_id++;
    e.listeners.push_back({id, std::move(event), std::move(listener)});
    return id;
}

// An unknown id changes nothing. A call that listener_loop has already picked out can still run
// after this returns, so what the listener uses must live beyond it.
void unlisten(ListenerId id) {
    auto& e = internal::events();
    const std::lock_guard lock(e.listeners_mutex);
    std::erase_if(e.listeners, [id](const internal::Listener& l) { return l.id == id; });
}

// Takes no lock, and shell_command reads the check on the main thread, so it should be set before
// pages can call.
void command_check_set(CommandCheck check) { internal::command_check() = std::move(check); }

} // namespace kesra::shell
