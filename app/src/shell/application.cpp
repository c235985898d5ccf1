// The held GtkApplication: single instance, the main loop, main-thread work and the exit.
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "shell/internal.hpp"

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace kesra::shell {
namespace internal {

Shell& shell() {
    static Shell* s = new Shell;
    return *s;
}

Window* find_window(std::string_view label) {
    auto& windows = shell().windows;
    const auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
}

Status no_window(std::string_view label) {
    return CoreError::invalid_argument("no window labelled " + std::string(label));
}

int physical(GtkWidget* widget, int logical) { return logical * gtk_widget_get_scale_factor(widget); }

void quit(int code) {
    auto& s = shell();
    if (s.quitting)
        return;
    s.quitting = true;
    s.exit_code = code;
    window_state_save();
    g_application_quit(G_APPLICATION(s.app));
}

void window_gone() {
    auto& s = shell();
    if (!s.windows.empty() || s.quitting)
        return;
    ExitRequest request;
    RunEvent event{RunEvent::Kind::exit_requested, &request};
    if (s.options.on_run_event)
        s.options.on_run_event(event);
    if (!request.prevented)
        quit(0);
}

namespace {

// The second start's arguments arrive as byte strings, so that nothing is parsed or converted on
// the way ("--" and non-UTF-8 names stay as they were).
void on_forward(GSimpleAction*, GVariant* parameter, gpointer) {
    SecondStart start;
    GVariant* args = g_variant_get_child_value(parameter, 0);
    GVariant* cwd = g_variant_get_child_value(parameter, 1);
    const gsize n = g_variant_n_children(args);
    for (gsize i = 0; i < n; ++i) {
        GVariant* arg = g_variant_get_child_value(args, i);
        start.argv.emplace_back(g_variant_get_bytestring(arg));
        g_variant_unref(arg);
    }
    start.cwd = g_variant_get_bytestring(cwd);
    g_variant_unref(args);
    g_variant_unref(cwd);
    if (shell().options.on_second_instance)
        shell().options.on_second_instance(std::move(start));
}

void on_activate(GApplication*, gpointer) {}

// GApplication's own object path for an id.
std::string object_path_of(const std::string& app_id) {
    std::string path = "/" + app_id;
    for (char& c : path) {
        if (c == '.')
            c = '/';
        else if (c == '-')
            c = '_';
    }
    return path;
}

// True when another process holds the id and its main loop does not answer in time. Registering
// asks that process for its actions and would block for D-Bus's default timeout instead. The call
// goes to the id itself, so that the bus routes it to the holder: an id nobody holds answers at
// once with an error, and no separate question for the holder's name is needed.
bool primary_silent(GDBusConnection* bus, const std::string& app_id) {
    if (bus == nullptr)
        return false; // registering reports why
    GError* error = nullptr;
    const std::string path = object_path_of(app_id);
    GVariant* reply = g_dbus_connection_call_sync(bus, app_id.c_str(), path.c_str(), "org.gtk.Actions", "List",
                                                  nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                  kPrimaryReplyMs, nullptr, &error);
    const bool silent = reply == nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
    if (reply != nullptr)
        g_variant_unref(reply);
    g_clear_error(&error);
    return silent;
}

int forward_to_primary(GApplication* app, std::span<const std::string> argv) {
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("aay"));
    for (const auto& arg : argv)
        g_variant_builder_add_value(&args, g_variant_new_bytestring(arg.c_str()));
    gchar* cwd = g_get_current_dir();
    GVariant* parameter = g_variant_new("(@aay@ay)", g_variant_builder_end(&args), g_variant_new_bytestring(cwd));
    g_free(cwd);
    g_action_group_activate_action(G_ACTION_GROUP(app), "forward", parameter);
    // The action goes out as a D-Bus call; it must leave before the process does.
    if (GDBusConnection* bus = g_application_get_dbus_connection(app))
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    return 0;
}

// GTK 3 sends the program name as each Wayland window's app id. X11 keeps it: its WM_CLASS is
// derived from it and matches the entry's StartupWMClass.
void window_app_id_install() {
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default())) {
        // The name shown to people stays the program's.
        g_set_application_name(g_get_application_name());
        g_set_prgname(shell().options.desktop_id.c_str());
    }
#endif
}

// Every window takes the default icon: the theme's, which the window manager gets in each size the
// theme has, or the built-in picture where the theme has none (GTK would show its generic one).
void window_icon_install() {
    const auto& o = shell().options;
    if (!o.icon_name.empty() && gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), o.icon_name.c_str())) {
        gtk_window_set_default_icon_name(o.icon_name.c_str());
        return;
    }
    if (o.icon_png.empty())
        return;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader == nullptr)
        return;
    const bool read = gdk_pixbuf_loader_write(loader, o.icon_png.data(), o.icon_png.size(), nullptr) &&
                      gdk_pixbuf_loader_close(loader, nullptr);
    if (GdkPixbuf* icon = read ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr)
        gtk_window_set_default_icon(icon);
    else
        std::fprintf(stderr, "kesra-zip: the built-in window icon could not be read\n");
    g_object_unref(loader);
}

} // namespace
} // namespace internal

using namespace internal;

std::filesystem::path default_window_state_file(std::string_view app_id) {
    return std::filesystem::path(g_get_user_config_dir()) / std::string(app_id) / ".window-state.json";
}

int run(ShellOptions options, std::span<const std::string> argv) {
    auto& s = shell();
    s.options = std::move(options);
    s.main_thread = std::this_thread::get_id();

    s.app = gtk_application_new(s.options.app_id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    GSimpleAction* forward = g_simple_action_new("forward", G_VARIANT_TYPE("(aayay)"));
    g_signal_connect(forward, "activate", G_CALLBACK(on_forward), nullptr);
    g_action_map_add_action(G_ACTION_MAP(s.app), G_ACTION(forward));
    g_object_unref(forward);
    g_signal_connect(s.app, "activate", G_CALLBACK(on_activate), nullptr);

    // One connection for the check and the registration: the bus keeps only a weak hold on its
    // shared connection, and a second one would repeat the handshake a second start waits for.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (primary_silent(bus, s.options.app_id)) {
        if (bus != nullptr)
            g_object_unref(bus);
        if (s.options.on_primary_silent)
            s.options.on_primary_silent(argv);
        return 1;
    }
    GError* error = nullptr;
    const bool registered = g_application_register(G_APPLICATION(s.app), nullptr, &error);
    if (bus != nullptr)
        g_object_unref(bus);
    if (!registered) {
        std::fprintf(stderr, "kesra-zip: building the application failed: %s\n", error->message);
        g_error_free(error);
        return 1;
    }
    if (g_application_get_is_remote(G_APPLICATION(s.app)))
        return forward_to_primary(G_APPLICATION(s.app), argv);

    // The primary: registering ran GTK's start-up. The application is held: the last window
    // closing is our request, not GLib's decision.
    g_application_hold(G_APPLICATION(s.app));
    window_app_id_install();
    window_icon_install();
    window_state_load();
    if (s.options.assets)
        s.options.assets->setup();
    web_context_create();
    if (s.options.setup) {
        auto done = s.options.setup();
        if (!done.ok()) {
            std::fprintf(stderr, "kesra-zip: %s\n", done.error().message().c_str());
            return 1;
        }
    }
    stop_signals_install();
    g_application_run(G_APPLICATION(s.app), 0, nullptr);
    s.loop_ended = true;
    RunEvent last{RunEvent::Kind::exit};
    if (s.options.on_run_event)
        s.options.on_run_event(last);
    return s.exit_code;
}

bool instance_name_release() {
    auto& s = shell();
    GDBusConnection* bus = s.app ? g_application_get_dbus_connection(G_APPLICATION(s.app)) : nullptr;
    if (bus == nullptr)
        return false;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "ReleaseName",
                                                  g_variant_new("(s)", s.options.app_id.c_str()), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, kPrimaryReplyMs, nullptr, &error);
    if (reply == nullptr) {
        std::fprintf(stderr, "kesra-zip: the instance name stays taken: %s\n", error ? error->message : "no reply");
        g_clear_error(&error);
        return false;
    }
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    return result == 1; // DBUS_RELEASE_NAME_REPLY_RELEASED
}

bool on_main_thread() { return std::this_thread::get_id() == shell().main_thread; }

void run_on_main(std::function<void()> work) {
    // Always queued, also on the main thread: callers may hold a lock the work takes.
    auto* boxed = new std::function<void()>(std::move(work));
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

bool run_on_main_wait(const std::function<void()>& work) {
    if (on_main_thread()) {
        work();
        return true;
    }
    if (shell().loop_ended)
        return false;
    struct Wait {
        std::mutex mutex;
        std::condition_variable done_cv;
        bool done = false;
        bool ran = false;
    };
    auto wait = std::make_shared<Wait>();
    run_on_main([wait, work] {
        work();
        const std::lock_guard lock(wait->mutex);
        wait->ran = wait->done = true;
        wait->done_cv.notify_all();
    });
    std::unique_lock lock(wait->mutex);
    // The loop may end before the work runs: look again every while.
    while (!wait->done) {
        if (wait->done_cv.wait_for(lock, std::chrono::milliseconds(200)) == std::cv_status::timeout &&
            shell().loop_ended)
            return false;
    }
    return wait->ran;
}

void exit(int code) {
    run_on_main([code] {
        auto& s = shell();
        if (s.quitting)
            return;
        ExitRequest request{.code = code};
        RunEvent event{RunEvent::Kind::exit_requested, &request};
        if (s.options.on_run_event)
            s.options.on_run_event(event);
        quit(code);
    });
}

} // namespace kesra::shell
