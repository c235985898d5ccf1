// The back end's file dialogs: GTK's native file chooser, brought up on the main thread through its
// response signal (never a nested loop), while the task that asked waits for the answer.
#include <condition_variable>
#include <memory>
#include <mutex>

#include "shell/desktop_services.hpp"
#include "shell/internal.hpp"

namespace kesra::shell::internal {
namespace {

using Paths = std::vector<std::filesystem::path>;

struct DialogWait {
    std::mutex mutex;
    std::condition_variable cv;
    bool started = false;
    bool answered = false;
    bool abandoned = false; // the waiter gave up before the dialog came up
    Paths chosen;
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

void forget_dialog(DialogWait& wait) {
    if (!wait.dialog)
        return;
    GtkFileChooserNative* dialog = wait.dialog;
    wait.dialog = nullptr;
    g_signal_handlers_disconnect_matched(dialog, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &wait);
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog));
    g_object_unref(dialog);
}

void on_response(GtkNativeDialog* native, gint response, gpointer data) {
    auto& wait = *static_cast<std::shared_ptr<DialogWait>*>(data);
    Paths chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native));
        for (GSList* f = files; f; f = f->next) {
            chosen.emplace_back(static_cast<const char*>(f->data));
            g_free(f->data);
        }
        g_slist_free(files);
    }
    const auto keep = wait; // the signal's own reference goes with the handler
    {
        const std::lock_guard lock(keep->mutex);
        keep->chosen = std::move(chosen);
        keep->answered = true;
    }
    keep->cv.notify_all();
    forget_dialog(*keep);
}

void bring_up(const DialogRequest& request, const std::shared_ptr<DialogWait>& wait) {
    Window* parent = request.parent_label.empty() ? nullptr : find_window(request.parent_label);
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(request.title.empty() ? nullptr : request.title.c_str(),
                                    parent ? parent->window : nullptr, action_of(request.kind), nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, request.kind == DialogRequest::Kind::open_files);
    if (request.kind == DialogRequest::Kind::save_file) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (!request.suggested_name.empty())
            gtk_file_chooser_set_current_name(chooser, request.suggested_name.c_str());
    }
    if (request.start_folder)
        gtk_file_chooser_set_current_folder(chooser, request.start_folder->c_str());
    for (const auto& f : request.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const auto& pattern : f.patterns)
            gtk_file_filter_add_pattern(filter, pattern.c_str());
        gtk_file_chooser_add_filter(chooser, filter);
    }
    wait->dialog = dialog;
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(on_response), new std::shared_ptr<DialogWait>(wait),
        [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<DialogWait>*>(data); }, GConnectFlags{});
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), parent != nullptr);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

} // namespace

Result<Paths> native_file_dialog(const DialogRequest& request, std::chrono::milliseconds start_timeout,
                                 std::chrono::milliseconds answer_timeout) {
    if (on_main_thread())
        return CoreError::internal("a file dialog cannot be awaited on the main thread");
    if (shell().loop_ended)
        return CoreError::internal("the window shell has ended");
    auto wait = std::make_shared<DialogWait>();
    run_on_main([wait, request] {
        {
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
        wait->cv.wait_for(lock, slice);
    }
    const auto answer_end = std::chrono::steady_clock::now() + answer_timeout;
    while (!wait->answered) {
        const bool ended = shell().loop_ended;
        if (ended || std::chrono::steady_clock::now() >= answer_end) {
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

} // namespace kesra::shell::internal
