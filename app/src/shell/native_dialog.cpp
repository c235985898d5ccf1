// The file dialogs: GTK's native file chooser, brought up on the main thread and answered through its
// response signal (never a nested loop). The back end's task waits for its answer; the page's answer
// goes to its invoke call.
#include <condition_variable>
#include <memory>
#include <mutex>

#include "shell/desktop_services.hpp"
#include "shell/dialog_queue.hpp"
#include "shell/internal.hpp"

namespace kesra::shell::internal {
namespace {

using Paths = std::vector<std::filesystem::path>;

// State shared by the waiting thread and the main thread through a shared_ptr, so either side may
// let go first. The mutex guards the flags and the chosen paths. started and abandoned exclude
// each other: whichever side sets its flag first under the lock decides whether the dialog comes
// up.
struct DialogWait {
    std::mutex mutex;
    std::condition_variable cv;
    bool started = false;
    bool answered = false;
    bool abandoned = false; // the waiter gave up before the dialog came up
    Paths chosen;
    // Holds the reference from chooser_new between bring_up and forget_dialog; null means there is
    // nothing to close.
    GtkFileChooserNative* dialog = nullptr; // main thread only
};

GtkFileChooserAction action_of(DialogRequest::Kind kind) {
    switch (kind) {
    case DialogRequest::Kind::open_folder:
        return GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    case DialogRequest::Kind::save_file:
        return GTK_FILE_CHOOSER_ACTION_SAVE;
    case DialogRequest::Kind::open_file:
    case DialogRequest::Kind::open_files:
        break;
    }
    return GTK_FILE_CHOOSER_ACTION_OPEN;
}

// GTK's native chooser for the request, not yet shown; modal over its parent when it has one.
GtkFileChooserNative* chooser_new(const DialogRequest& request, GtkWindow* parent) {
    // GTK does not own a native chooser, so the caller holds the returned reference and must drop
    // it. A null title or button label leaves GTK's default.
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        request.title.empty() ? nullptr : request.title.c_str(), parent, action_of(request.kind), nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, request.kind == DialogRequest::Kind::open_files);
    if (request.kind == DialogRequest::Kind::save_file)
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (request.start_folder)
        gtk_file_chooser_set_current_folder(chooser, request.start_folder->c_str());
    if (request.kind == DialogRequest::Kind::save_file && !request.suggested_name.empty())
        gtk_file_chooser_set_current_name(chooser, request.suggested_name.c_str());
    for (const auto& f : request.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        if (!f.name.empty())
            gtk_file_filter_set_name(filter, f.name.c_str());
        for (const auto& pattern : f.patterns)
            gtk_file_filter_add_pattern(filter, pattern.c_str());
        gtk_file_chooser_add_filter(chooser, filter);
    }
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), parent != nullptr);
    return dialog;
}

// Any response but ACCEPT, such as cancel or closing the dialog, gives an empty list, which
// callers read as no choice.
Paths chosen_paths(GtkNativeDialog* native, gint response) {
    Paths chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native));
        // GTK hands over both the list and its strings: each path is copied before its string is
        // freed, and the list cells go last.
        for (GSList* f = files; f; f = f->next) {
            chosen.emplace_back(static_cast<const char*>(f->data));
            g_free(f->data);
        }
        g_slist_free(files);
    }
    return chosen;
}

// Main thread only, as wait.dialog has no lock. The pointer is cleared first, so a second call
// returns at once; that happens when an answer and a timeout cross and both on_response and the
// posted cleanup get here.
void forget_dialog(DialogWait& wait) {
    if (!wait.dialog)
        return;
    GtkFileChooserNative* dialog = wait.dialog;
    wait.dialog = nullptr;
    g_signal_handlers_disconnect_matched(dialog, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &wait);
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog));
    g_object_unref(dialog);
}

// Reads the paths while the dialog still exists, publishes them under the lock, then wakes the
// waiter and closes the dialog. If the waiter has already timed out, the answer is stored but not
// read.
void on_response(GtkNativeDialog* native, gint response, gpointer data) {
    auto& wait = *static_cast<std::shared_ptr<DialogWait>*>(data);
    Paths chosen = chosen_paths(native, response);
    const auto keep = wait; // the signal's own reference goes with the handler
    {
        const std::lock_guard lock(keep->mutex);
        keep->chosen = std::move(chosen);
        keep->answered = true;
    }
    keep->cv.notify_all();
    forget_dialog(*keep);
}

// Runs in the task that native_file_dialog posts. A parent label without a window is no error: the
// dialog then comes up without a parent and is not modal.
void bring_up(const DialogRequest& request, const std::shared_ptr<DialogWait>& wait) {
    Window* parent = request.parent_label.empty() ? nullptr : find_window(request.parent_label);
    GtkFileChooserNative* dialog = chooser_new(request, parent ? parent->window : nullptr);
    wait->dialog = dialog;
    // The handler gets its own heap-allocated shared_ptr, deleted with the closure, so DialogWait
    // outlives a waiter that gave up while the dialog was open.
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(on_response), new std::shared_ptr<DialogWait>(wait),
        [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<DialogWait>*>(data); }, GConnectFlags{});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// The page's dialogs ("plugin:dialog|open" and "|save"): the page's options become a request, and
// the answer a path, a list of paths (with "multiple") or null.
struct PageDialogCall {
    Reply reply;
    bool multiple = false;
};

// The unique_ptr takes over the call made in page_file_dialog and frees it on return. Cancel
// resolves to null in both modes; with multiple, accepting one file still gives a list of one.
void on_page_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<PageDialogCall> call(static_cast<PageDialogCall*>(data));
    Paths chosen = chosen_paths(dialog, response);
    Json answer = nullptr;
    if (call->multiple && response == GTK_RESPONSE_ACCEPT) {
        answer = Json::array();
        for (const auto& p : chosen)
            answer.push_back(p.string());
    } else if (!chosen.empty()) {
        answer = chosen.front().string();
    }
    call->reply.resolve(std::move(answer));
    g_object_unref(dialog);
}

// Malformed parts are skipped rather than refused: {"name":"Archives","extensions":["zip",7]}
// gives a filter named Archives with the single pattern "*.zip".
std::vector<DialogFilter> page_filters(const Json& options) {
    std::vector<DialogFilter> filters;
    const auto it = options.find("filters");
    if (it == options.end() || !it->is_array())
        return filters;
    for (const auto& f : *it) {
        if (!f.is_object())
            continue;
        DialogFilter filter;
        if (auto name = f.find("name"); name != f.end() && name->is_string())
            filter.name = name->get<std::string>();
        if (auto exts = f.find("extensions"); exts != f.end() && exts->is_array()) {
            for (const auto& ext : *exts) {
                if (ext.is_string())
                    filter.patterns.push_back("*." + ext.get<std::string>());
            }
        }
        filters.push_back(std::move(filter));
    }
    return filters;
}

#ifdef KESRA_AUTOMATION
std::optional<Json> automation_dialog_answer() {
    const auto& o = shell().options;
    if (!o.automation || !o.automation_dialog_answers)
        return std::nullopt;
    return dialog_queue_take(*o.automation_dialog_answers);
}
#endif

} // namespace

// Blocks the calling thread until the main thread has taken up the request and the user has
// answered. Each phase has its own timeout, the second counted from when the waiter sees started.
// A cancelled dialog is a success with an empty list, not an error.
Result<Paths> native_file_dialog(const DialogRequest& request, std::chrono::milliseconds start_timeout,
                                 std::chrono::milliseconds answer_timeout) {
    // The dialog is built and answered on the main thread, so waiting there would block the very
    // loop that has to deliver the answer.
    if (on_main_thread())
        return CoreError::internal("a file dialog cannot be awaited on the main thread");
    if (shell().loop_ended)
        return CoreError::internal("the window shell has ended");
    auto wait = std::make_shared<DialogWait>();
    run_on_main([wait, request] {
        {
            // The check and the flag share one lock, so a waiter that has already returned an
            // error does not leave a late dialog on the screen.
            const std::lock_guard lock(wait->mutex);
            if (wait->abandoned)
                return;
            wait->started = true;
        }
        bring_up(request, wait);
        wait->cv.notify_all();
    });
    // Looks again every while: the loop may end while we wait.
    const auto slice = std::chrono::milliseconds(200);
    std::unique_lock lock(wait->mutex);
    const auto start_end = std::chrono::steady_clock::now() + start_timeout;
    while (!wait->started) {
        const bool ended = shell().loop_ended;
        if (ended || std::chrono::steady_clock::now() >= start_end)
            wait->abandoned = true;
        if (ended)
            return CoreError::internal("the window shell has ended");
        if (wait->abandoned)
            return CoreError::internal("the window shell did not bring up the file dialog within " +
                                       std::to_string(start_timeout.count()) + " ms");
        // Sleeping releases the lock, which the main thread needs to set started.
        wait->cv.wait_for(lock, slice);
    }
    const auto answer_end = std::chrono::steady_clock::now() + answer_timeout;
    while (!wait->answered) {
        const bool ended = shell().loop_ended;
        if (ended || std::chrono::steady_clock::now() >= answer_end) {
            // Only the main thread may close the dialog, so that is posted, and the lambda's copy
            // of wait keeps the state alive until it runs. If on_response got in first,
            // forget_dialog finds a null pointer and does nothing.
            lock.unlock();
            run_on_main([wait] { forget_dialog(*wait); });
            if (ended)
                return CoreError::internal("the window shell has ended");
            return CoreError::internal("the file dialog got no answer within " +
                                       std::to_string(answer_timeout.count() / 1000) + " s");
        }
        wait->cv.wait_for(lock, slice);
    }
    return std::move(wait->chosen);
}

// Never a nested loop: the dialog answers through its response signal.
void page_file_dialog(Window& w, const Json& args, bool save, Reply reply) {
#ifdef KESRA_AUTOMATION
    if (auto answer = automation_dialog_answer()) {
        reply.resolve(std::move(*answer));
        return;
    }
#endif
    const Json options = args.contains("options") && args["options"].is_object() ? args["options"] : Json::object();
    const bool directory = options.value("directory", false);
    const bool multiple = !save && options.value("multiple", false);
    DialogRequest request;
    // save wins over directory, and directory over multiple: {"directory":true,"multiple":true} is
    // open_folder, whose multiple choice is turned on separately below.
    request.kind = save        ? DialogRequest::Kind::save_file
                   : directory ? DialogRequest::Kind::open_folder
                   : multiple  ? DialogRequest::Kind::open_files
                               : DialogRequest::Kind::open_file;
    if (auto path = options.find("defaultPath"); path != options.end() && path->is_string()) {
        const std::filesystem::path p = path->get<std::string>();
        // For a save, "/data/out/a.zip" becomes start folder "/data/out" and suggested name
        // "a.zip". If the path is an existing directory, it is the start folder itself and no name
        // is suggested.
        if (save && !std::filesystem::is_directory(p)) {
            request.start_folder = p.parent_path();
            request.suggested_name = p.filename().string();
        } else {
            request.start_folder = p;
        }
    }
    request.filters = page_filters(options);
    GtkFileChooserNative* dialog = chooser_new(request, w.window);
    // A folder dialog may take several too.
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), multiple);
    // From here the response handler owns the call; this function returns without waiting and the
    // reply is resolved later.
    auto* call = new PageDialogCall{std::move(reply), multiple};
    g_signal_connect(dialog, "response", G_CALLBACK(on_page_dialog_response), call);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

} // namespace kesra::shell::internal
