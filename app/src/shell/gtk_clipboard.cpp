// The regular clipboard: on X11 and on Wayland compositors without clipboard control through GTK's
// clipboard object, elsewhere on Wayland through the compositor's clipboard control.
#include <gdk/gdkwayland.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "shell/internal.hpp"
#include "shell/wayland_clipboard.hpp"

namespace kesra::shell {
namespace internal {
namespace {

// What we offer while we own the clipboard: the text (target info 0) and the extra types' fixed
// contents (info 1, 2, ...); the text is wiped when GTK lets it go. Once expired it serves nothing.
struct Offer {
    SecretString text;
    std::vector<std::string> extras;
    bool expired = false;
};

// The offer GTK holds for us, until it lets it go (main thread only).
Offer* current_offer = nullptr;

void offer_get(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data) {
    const auto* offer = static_cast<Offer*>(data);
    if (offer->expired)
        return;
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

void offer_clear(GtkClipboard*, gpointer data) {
    auto* offer = static_cast<Offer*>(data);
    if (offer == current_offer)
        current_offer = nullptr;
    delete offer;
}

bool on_wayland() {
#ifdef GDK_WINDOWING_WAYLAND
    return GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default());
#else
    return false;
#endif
}

// A Wayland compositor without clipboard control takes a copy only from the window with the
// keyboard focus, and says no by cancelling it, which GTK learns only from a later event: a round
// trip lets it learn before we look.
void wayland_round_trip() {
    if (on_wayland())
        gdk_display_sync(gdk_display_get_default());
}

// GTK hands the compositor's cancel to the clipboard object only at a later event, but forgets the
// owner at once.
bool offer_is_current(const Offer* offer) {
    return offer && offer == current_offer && (!on_wayland() || gdk_selection_owner_get(GDK_SELECTION_CLIPBOARD));
}

bool a_window_has_focus() {
    GList* windows = gtk_window_list_toplevels();
    bool focused = false;
    for (GList* w = windows; w && !focused; w = w->next)
        focused = gtk_window_has_toplevel_focus(GTK_WINDOW(w->data));
    g_list_free(windows);
    return focused;
}

// Main thread: puts the offer on the clipboard; false when GTK or the compositor refused it.
bool offer_put(Offer* offer, std::span<const ClipboardExtra> extras) {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_text_targets(list, 0);
    for (const auto& extra : extras) {
        offer->extras.emplace_back(extra.content);
        gtk_target_list_add(list, gdk_atom_intern(std::string(extra.mime_type).c_str(), FALSE), 0,
                            static_cast<guint>(offer->extras.size()));
    }
    int n = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &n);
    // No gtk_clipboard_set_can_store: a clipboard manager would be handed the text at exit
    // and keep it in its history.
    const bool taken =
        gtk_clipboard_set_with_data(clipboard, targets, static_cast<guint>(n), offer_get, offer_clear, offer);
    gtk_target_table_free(targets, n);
    gtk_target_list_unref(list);
    if (!taken) {
        delete offer;
        return false;
    }
    current_offer = offer;
    wayland_round_trip();
    return offer_is_current(offer);
}

// Once the focus is back, a clear the compositor refused is made after all, unless the clipboard
// has changed hands since.
gboolean clear_when_focused(GSignalInvocationHint*, guint, const GValue*, gpointer) {
    if (current_offer && current_offer->expired && offer_is_current(current_offer))
        (void)offer_put(new Offer{}, {});
    return TRUE;
}

void clear_when_focused_install() {
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    g_signal_add_emission_hook(g_signal_lookup("focus-in-event", GTK_TYPE_WIDGET), 0, clear_when_focused, nullptr,
                               nullptr);
}

class GtkClipboardBackend final : public ClipboardBackend {
public:
    std::optional<ClipboardFault> put_text(std::string_view text, std::span<const ClipboardExtra> extras) override {
        std::optional<ClipboardFault> fault;
        const bool ran = run_on_main_wait([&] {
            if (!offer_put(new Offer{SecretString(text), {}}, extras))
                fault = ClipboardFault{on_wayland() ? "the desktop did not take the copy (it takes copies only from "
                                                      "the window with the keyboard focus)"
                                                    : "the clipboard could not be taken"};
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
            wayland_round_trip();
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
            wayland_round_trip();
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
        std::optional<ClipboardFault> fault;
        const bool ran = run_on_main_wait([&] {
            if (!on_wayland()) {
                gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "", 0);
                return;
            }
            // Without the focus the compositor refuses an empty copy, and letting ours go would
            // hand the clipboard back to the copy the compositor may keep of it: ours stays, serves
            // nothing it has not served already (GTK answers again what it answered once), and is
            // replaced when one of our windows has the focus again.
            if (!a_window_has_focus() || !offer_put(new Offer{}, {})) {
                if (current_offer) {
                    current_offer->expired = true;
                    clear_when_focused_install();
                }
                fault = ClipboardFault{"the desktop lets only the window with the keyboard focus change the clipboard"};
            }
        });
        if (!ran)
            return ClipboardFault{"the window shell has ended"};
        return fault;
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

// Picks the backend at its first use, on the main thread, once the display is open.
class SystemClipboard final : public ClipboardBackend {
public:
    std::optional<ClipboardFault> put_text(std::string_view text, std::span<const ClipboardExtra> extras) override {
        return chosen().put_text(text, extras);
    }
    std::optional<SecretString> read_text() override { return chosen().read_text(); }
    std::optional<ClipboardFault> clear() override { return chosen().clear(); }

private:
    ClipboardBackend& chosen() {
        std::call_once(once_, [this] {
#ifdef GDK_WINDOWING_WAYLAND
            (void)run_on_main_wait([this] {
                GdkDisplay* display = gdk_display_get_default();
                if (display && GDK_IS_WAYLAND_DISPLAY(display))
                    backend_ = wayland_clipboard_create(gdk_wayland_display_get_wl_display(display));
            });
#endif
            if (!backend_)
                backend_ = std::make_unique<GtkClipboardBackend>();
        });
        return *backend_;
    }

    std::once_flag once_;
    std::unique_ptr<ClipboardBackend> backend_;
};

} // namespace
} // namespace internal

std::unique_ptr<ClipboardBackend> clipboard_backend() {
    return std::make_unique<internal::SystemClipboard>();
}

} // namespace kesra::shell
