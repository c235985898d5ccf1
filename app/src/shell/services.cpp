// The shell's services: window state kept across runs, the GTK clipboard, the opener.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "shell/internal.hpp"

namespace kesra::shell {
namespace internal {
namespace {

// Size, position, maximized, decorations and full screen per label; never whether it was shown.
Json& window_states() {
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
    Json parsed = Json::parse(text.str(), nullptr, false);
    if (parsed.is_object())
        window_states() = std::move(parsed);
}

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
    if (!gdk || !gtk_widget_get_visible(widget))
        return;
    const auto state = gdk_window_get_state(gdk);
    const bool maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    const bool fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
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
    entry["maximized"] = maximized;
    entry["fullscreen"] = fullscreen;
    entry["decorations"] = gtk_window_get_decorated(w.window) != FALSE;
}

void window_state_save() {
    const auto& file = shell().options.window_state_file;
    if (!file || window_states().empty())
        return;
    std::error_code ec;
    std::filesystem::create_directories(file->parent_path(), ec);
    const auto temp = file->string() + ".tmp";
    const std::string text = window_states().dump();
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (!written || !synced || std::rename(temp.c_str(), file->c_str()) != 0)
        ::unlink(temp.c_str());
}

namespace {

// What we offer while we own the clipboard: the text (target info 0) and the extra types' fixed
// contents (info 1, 2, ...); the text is wiped when GTK lets it go.
struct Offer {
    SecretString text;
    std::vector<std::string> extras;
};

void offer_get(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data) {
    const auto* offer = static_cast<Offer*>(data);
    if (info == 0) {
        gtk_selection_data_set_text(selection, offer->text.c_str(), static_cast<gint>(offer->text.view().size()));
        return;
    }
    if (info > offer->extras.size())
        return;
    const std::string& content = offer->extras[info - 1];
    gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                           reinterpret_cast<const guchar*>(content.data()), static_cast<gint>(content.size()));
}

void offer_clear(GtkClipboard*, gpointer data) { delete static_cast<Offer*>(data); }

class GtkClipboardBackend final : public ClipboardBackend {
public:
    std::optional<ClipboardFault> put_text(std::string_view text, std::span<const ClipboardExtra> extras) override {
        std::optional<ClipboardFault> fault;
        const bool ran = run_on_main_wait([&] {
            GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
            GtkTargetList* list = gtk_target_list_new(nullptr, 0);
            gtk_target_list_add_text_targets(list, 0);
            auto* offer = new Offer{SecretString(text), {}};
            for (const auto& extra : extras) {
                offer->extras.emplace_back(extra.content);
                gtk_target_list_add(list, gdk_atom_intern(std::string(extra.mime_type).c_str(), FALSE), 0,
                                    static_cast<guint>(offer->extras.size()));
            }
            int n = 0;
            GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &n);
            // No gtk_clipboard_set_can_store: a clipboard manager would be handed the text at exit
            // and keep it in its history.
            if (!gtk_clipboard_set_with_data(clipboard, targets, static_cast<guint>(n), offer_get, offer_clear, offer)) {
                delete offer;
                fault = ClipboardFault{"the clipboard could not be taken"};
            }
            gtk_target_table_free(targets, n);
            gtk_target_list_unref(list);
        });
        if (!ran)
            return ClipboardFault{"the window shell has ended"};
        return fault;
    }

    // The UTF-8 text, as we offer it, read as raw selection data: GTK's text readers make copies
    // of their own that they free unwiped; this buffer is wiped here before GTK frees it.
    std::optional<SecretString> read_text() override {
        GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        if (on_main_thread()) {
            GtkSelectionData* selection = gtk_clipboard_wait_for_contents(clipboard, utf8_target());
            auto text = take(selection);
            if (selection)
                gtk_selection_data_free(selection);
            return text;
        }
        struct Wait {
            std::mutex mutex;
            std::condition_variable cv;
            bool done = false;
            std::optional<SecretString> text;
        };
        auto wait = std::make_shared<Wait>();
        run_on_main([wait] {
            gtk_clipboard_request_contents(
                gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), utf8_target(),
                [](GtkClipboard*, GtkSelectionData* selection, gpointer data) {
                    auto* w = static_cast<std::shared_ptr<Wait>*>(data);
                    const std::lock_guard lock((*w)->mutex);
                    (*w)->text = take(selection);
                    (*w)->done = true;
                    (*w)->cv.notify_all();
                    delete w;
                },
                new std::shared_ptr<Wait>(wait));
        });
        std::unique_lock lock(wait->mutex);
        if (!wait->cv.wait_for(lock, std::chrono::seconds(3), [&] { return wait->done; }))
            return std::nullopt;
        return std::move(wait->text);
    }

    std::optional<ClipboardFault> clear() override {
        const bool ran = run_on_main_wait([] { gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "", 0); });
        if (!ran)
            return ClipboardFault{"the window shell has ended"};
        return std::nullopt;
    }

private:
    static GdkAtom utf8_target() { return gdk_atom_intern_static_string("UTF8_STRING"); }

    static std::optional<SecretString> take(GtkSelectionData* selection) {
        if (!selection)
            return std::nullopt;
        const gint n = gtk_selection_data_get_length(selection);
        const guchar* data = gtk_selection_data_get_data(selection);
        if (n < 0 || !data || gtk_selection_data_get_data_type(selection) != utf8_target())
            return std::nullopt;
        SecretString out(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
        // GTK's own buffer, freed by GTK right after this.
        explicit_bzero(const_cast<guchar*>(data), static_cast<std::size_t>(n));
        return out;
    }
};

} // namespace
} // namespace internal

std::unique_ptr<ClipboardBackend> clipboard_backend() { return std::make_unique<internal::GtkClipboardBackend>(); }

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
        std::string why = error ? error->message : "unknown error";
        g_clear_error(&error);
        return CoreError::io(IoError::other(IoError::Kind::Other, why));
    }
    return {};
}

} // namespace kesra::shell
