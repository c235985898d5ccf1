// The shell's services: window state kept across runs, the opener.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shell/internal.hpp"

namespace kesra::shell {
namespace internal {
namespace {

// Size, position, maximized, decorations and full screen per label; never whether it was shown.
Json& window_states() {
    // Allocated once and not deleted, so it stays usable while other statics are destroyed at
    // exit.
    static Json* states = new Json(Json::object());
    return *states;
}

} // namespace

void window_state_load() {
    const auto& file = shell().options.window_state_file;
    if (!file)
        return;
    std::ifstream in(*file, std::ios::binary);
    if (!in)
        return;
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions off, bad text gives a discarded value, which is not an object, so the states
    // in memory stay as they were.
    Json parsed = Json::parse(text.str(), nullptr, false);
    if (parsed.is_object())
        window_states() = std::move(parsed);
}

// Has to run before the window is first shown, since that is when GTK uses the default size. Each
// value is applied on its own, so an entry that lacks some still restores the others.
void window_state_restore(Window& w) {
    if (!shell().options.window_state_file)
        return;
    const Json& states = window_states();
    const auto it = states.find(w.label);
    if (it == states.end() || !it->is_object())
        return;
    const Json& st = *it;
    const auto number = [&](const char* key) -> std::optional<int> {
        const auto v = st.find(key);
        if (v == st.end() || !v->is_number_integer())
            return std::nullopt;
        return v->get<int>();
    };
    // Width and height count only as a pair and above zero. The position needs both values too,
    // but may be negative, as it can be on a desktop with several monitors.
    if (auto width = number("width"), height = number("height"); width && height && *width > 0 && *height > 0)
        gtk_window_set_default_size(w.window, *width, *height);
    if (auto x = number("x"), y = number("y"); x && y)
        gtk_window_move(w.window, *x, *y);
    if (st.value("maximized", false))
        gtk_window_maximize(w.window);
    if (st.value("fullscreen", false))
        gtk_window_fullscreen(w.window);
    if (auto decorations = st.find("decorations"); decorations != st.end() && decorations->is_boolean())
        gtk_window_set_decorated(w.window, decorations->get<bool>());
}

void window_state_remember(Window& w) {
    if (!shell().options.window_state_file || !w.window)
        return;
    GtkWidget* widget = GTK_WIDGET(w.window);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    // A window that is hidden or not yet realized has no useful state to read, so its last
    // remembered entry stays.
    if (!gdk || !gtk_widget_get_visible(widget))
        return;
    const auto state = gdk_window_get_state(gdk);
    const bool maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    const bool fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    // A new label gets a null entry here, which the next check turns into an object before keys
    // are set.
    Json& entry = window_states()[w.label];
    if (!entry.is_object())
        entry = Json::object();
    // The normal size is kept while maximized, so that a restore goes back to it.
    if (!maximized && !fullscreen && (state & GDK_WINDOW_STATE_ICONIFIED) == 0) {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        gtk_window_get_position(w.window, &x, &y);
        gtk_window_get_size(w.window, &width, &height);
        entry["x"] = x;
        entry["y"] = y;
        entry["width"] = width;
        entry["height"] = height;
    }
    // Written in every state: a window of 800 by 600 that is then maximized keeps 800 and 600 and
    // gets maximized true, and the restore sets the size before it maximizes.
    entry["maximized"] = maximized;
    entry["fullscreen"] = fullscreen;
    entry["decorations"] = gtk_window_get_decorated(w.window) != FALSE;
}

// Writes a temporary file and renames it over the old one, so a reader finds either the old states
// or the new ones in full. With no states in memory the existing file is left alone.
void window_state_save() {
    const auto& file = shell().options.window_state_file;
    if (!file || window_states().empty())
        return;
    std::error_code ec;
    // The error is not looked at, because a folder that could not be made lets the open below
    // fail.
    std::filesystem::create_directories(file->parent_path(), ec);
    // Beside the target, because rename works only within one file system.
    const auto temp = file->string() + ".tmp";
    const std::string text = window_states().dump();
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // Synced before the rename, so that the final name does not come to stand for data that has
    // not reached the disk.
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    // A short write counts as a failure. The rename is tried only after both steps succeeded;
    // otherwise the temporary file goes and the old states stay.
    if (!written || !synced || std::rename(temp.c_str(), file->c_str()) != 0)
        ::unlink(temp.c_str());
}

} // namespace internal

// Takes an absolute path, text with "://" in it or a "mailto:" address; a relative name such as
// "notes.txt" is refused.
Status open_uri(std::string_view uri) {
    std::string target(uri);
    if (!target.starts_with("/") && target.find("://") == std::string::npos && !target.starts_with("mailto:"))
        return CoreError::invalid_argument("not a path or a link: " + target);
    if (target.starts_with("/")) {
        gchar* converted = g_filename_to_uri(target.c_str(), nullptr, nullptr);
        if (!converted)
            return CoreError::invalid_argument("not a path: " + target);
        target = converted;
        g_free(converted);
    }
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(target.c_str(), nullptr, &error)) {
        // The message is copied first, since clearing the error frees it.
        std::string why = error ? error->message : "unknown error";
        g_clear_error(&error);
        return CoreError::io(IoError::other(IoError::Kind::Other, why));
    }
    return {};
}

} // namespace kesra::shell
