// Windows by label: made from their entries, each with one web view; the requests and questions
// of the program about them; monitors. Sizes and positions outside are physical pixels: GTK 3's
// logical ones times the window's scale.
#include "shell/internal.hpp"

// X11 defines Status, which is a type of ours.
#include <gdk/gdkx.h>
#undef Status

namespace kesra::shell {
namespace internal {
namespace {

// A window manager may refuse an activation whose time is older than the user's last action. A
// request from the program has no user event to take a time from, so the X server is asked for its
// present one. Without an X11 GdkWindow (not realized yet, or another backend) GDK_CURRENT_TIME
// stands in.
guint32 server_time(GtkWindow* window) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    if (gdk && GDK_IS_X11_WINDOW(gdk))
        return gdk_x11_get_server_time(gdk);
    return GDK_CURRENT_TIME;
}

void hook(const WindowEvent& event) {
    if (shell().options.on_window_event)
        shell().options.on_window_event(event);
}

// The frame's extents, title bar and borders included, in physical pixels: at scale 2 a logical
// frame of 800x600 at (100, 50) gives {200, 100, 1600, 1200}. A window not yet realized has no
// GdkWindow and yields all zeros.
Rect outer_of(Window& w) {
    GtkWidget* widget = GTK_WIDGET(w.window);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    Rect r{};
    if (gdk) {
        GdkRectangle frame;
        gdk_window_get_frame_extents(gdk, &frame);
        r = {frame.x, frame.y, frame.width, frame.height};
    }
    const int scale = gtk_widget_get_scale_factor(widget);
    return {r.x * scale, r.y * scale, r.width * scale, r.height * scale};
}

gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
    auto& w = *static_cast<Window*>(data);
    const Rect outer = outer_of(w);
    // The new rectangle is stored before any hook runs, so a hook and a later on_state find the
    // current one. last_outer starts as zeros, which makes the first configure of a new window
    // count as a resize.
    const Rect before = std::exchange(w.last_outer, outer);
    window_state_remember(w);
    // One configure can report both changes, one, or neither: from 800x600 at (10, 10) to 800x600
    // at (20, 10) sends moved alone.
    if (outer.width != before.width || outer.height != before.height)
        hook({WindowEvent::Kind::resized, w.label, outer});
    if (outer.x != before.x || outer.y != before.y)
        hook({WindowEvent::Kind::moved, w.label, outer});
    // FALSE lets GTK's own configure handling run after this one; TRUE would stop it.
    return FALSE;
}

gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto& w = *static_cast<Window*>(data);
    w.last_minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    window_state_remember(w);
    // The rectangle is the one on_configure stored last; it is not measured again here.
    WindowEvent e{WindowEvent::Kind::state_changed, w.label, w.last_outer};
    e.minimized = w.last_minimized;
    e.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    hook(e);
    return FALSE;
}

gboolean on_map(GtkWidget*, GdkEvent*, gpointer data) {
    auto& w = *static_cast<Window*>(data);
    w.mapped = true;
    // The exchange clears the request, so a focus asked for before the map is repeated once and a
    // later map does not take the focus again.
    if (std::exchange(w.focus_when_mapped, false))
        gtk_window_present_with_time(w.window, server_time(w.window));
    return FALSE;
}

gboolean on_unmap(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<Window*>(data)->mapped = false;
    return FALSE;
}

// TRUE stops the delete event and keeps the window; FALSE lets GTK go on to destroy it, which
// leads to on_destroy.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    // A window that is not closable stays.
    return static_cast<Window*>(data)->entry.closable ? FALSE : TRUE;
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    // The label is copied because the hook below needs it after the entry has left the map.
    const std::string label = w->label;
    // Remembered and saved while the Window is still whole and in the map.
    window_state_remember(*w);
    window_state_save();
    auto& windows = shell().windows;
    const auto it = windows.find(label);
    // Keeps the Window alive until this function returns, although the map lets go of it earlier.
    // The signal handlers hold its bare address, so it must not be freed before GTK destroys the
    // widget.
    std::unique_ptr<Window> gone;
    // The pointer is compared as well as the label, so that this handler removes its own Window
    // and no other one under the same label.
    if (it != windows.end() && it->second.get() == w) {
        gone = std::move(it->second);
        windows.erase(it);
    }
    // Sent after the erase: a hook that looks the label up finds it free. window_gone comes last
    // and so sees a map without this window.
    hook({WindowEvent::Kind::destroyed, label, {}});
    window_gone();
}

// What an entry cannot say through GtkWindow alone: the frame's buttons.
void on_realize(GtkWidget* widget, gpointer data) {
    const auto& entry = static_cast<Window*>(data)->entry;
    GdkWindow* gdk = gtk_widget_get_window(widget);
    // With all three allowed the window manager's defaults already fit, and no hint is set.
    if (!gdk || (entry.minimizable && entry.maximizable && entry.resizable))
        return;
    // The set names what is allowed. An entry that may be minimized but neither resized nor
    // maximized gives move, close and minimize. Close stays in it for a window that is not
    // closable too; on_delete holds that one.
    int functions = GDK_FUNC_MOVE | GDK_FUNC_CLOSE;
    if (entry.resizable)
        functions |= GDK_FUNC_RESIZE;
    if (entry.minimizable)
        functions |= GDK_FUNC_MINIMIZE;
    if (entry.maximizable)
        functions |= GDK_FUNC_MAXIMIZE;
    gdk_window_set_functions(gdk, static_cast<GdkWMFunction>(functions));
}

// The user cannot resize a window whose least and largest sizes are one.
void pin_size(GtkWindow* window, int width, int height) {
    GdkGeometry geometry{};
    geometry.min_width = geometry.max_width = width;
    geometry.min_height = geometry.max_height = height;
    gtk_window_set_geometry_hints(window, nullptr, &geometry,
                                  static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

// Runs on the main thread, through window_create. The handlers are connected and the Window is in
// the map before the first show, so the events of realizing and mapping find both ready.
Status make_window(const WindowSpec& spec) {
    auto& s = shell();
    const WindowEntry& entry = spec.entry;
    if (find_window(entry.label))
        return CoreError::invalid_argument("a window labelled " + std::string(entry.label) + " exists already");
    auto w = std::make_unique<Window>();
    w->label = std::string(entry.label);
    w->entry = entry;
    w->entry.label = w->label;
    w->window = GTK_WINDOW(gtk_application_window_new(s.app));
    GtkWindow* window = w->window;
    gtk_window_set_title(window, spec.title.c_str());
    gtk_window_set_default_size(window, static_cast<int>(entry.width), static_cast<int>(entry.height));
    // A side without a minimum becomes 0, which sets no limit: min_width 400 alone gives 400x0.
    // GTK keeps one set of geometry hints for a window, so pin_size below replaces these when the
    // entry is not resizable.
    if (entry.min_width || entry.min_height) {
        GdkGeometry geometry{};
        geometry.min_width = static_cast<int>(entry.min_width.value_or(0));
        geometry.min_height = static_cast<int>(entry.min_height.value_or(0));
        gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    // GTK keeps a window it may not resize at least as large as its web view asks, which no
    // smaller panel could then undo; such a window stays resizable to GTK and is held at its
    // size by hints the window manager honours.
    if (!entry.resizable)
        pin_size(window, static_cast<int>(entry.width), static_cast<int>(entry.height));
    gtk_window_set_decorated(window, entry.decorations);
    gtk_window_set_keep_above(window, entry.always_on_top);
    gtk_window_set_skip_taskbar_hint(window, entry.skip_taskbar);
    gtk_window_set_skip_pager_hint(window, entry.skip_taskbar);
    gtk_window_set_accept_focus(window, entry.focusable);
    // Showing never takes the focus by itself; focus is its own request.
    gtk_window_set_focus_on_map(window, FALSE);
    if (entry.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window));
        // An alpha visual shows through only under a compositor; without either the window stays
        // opaque. The visual must be set before the window is realized, since the GdkWindow is
        // created with it.
        if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen); rgba && gdk_screen_is_composited(screen)) {
            gtk_widget_set_visual(GTK_WIDGET(window), rgba);
            gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
        }
    }
    window_state_restore(*w);

    w->view = web_view_create(*w);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(w->view));
    gtk_widget_show(GTK_WIDGET(w->view));

    // The handlers keep this address. Moving the unique_ptr into the map does not move the Window
    // itself, so the address holds until on_destroy gives it up.
    Window* raw = w.get();
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), raw);
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_state), raw);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), raw);
    g_signal_connect(window, "map-event", G_CALLBACK(on_map), raw);
    g_signal_connect(window, "unmap-event", G_CALLBACK(on_unmap), raw);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), raw);
    g_signal_connect(window, "realize", G_CALLBACK(on_realize), raw);
    s.windows.emplace(raw->label, std::move(w));

    const std::string url = "kesra://app/" + std::string(entry.url);
    webkit_web_view_load_uri(raw->view, url.c_str());
    // The page loads in either case; a hidden window can be shown later with window_show.
    if (entry.visible && !spec.hidden) {
        gtk_widget_show(GTK_WIDGET(window));
        if (entry.focus)
            gtk_window_present_with_time(window, server_time(window));
    }
    return {};
}

// Runs `op` on the window of the label on the main thread.
template <class T, class Op> Result<T> on_window(std::string_view label, Op op) {
    // Stays empty until the lambda has run on the main thread, which tells a shell that has ended
    // from an operation that failed. The Window pointer is used inside the lambda alone: once the
    // main thread goes on, the window may be destroyed.
    std::optional<Result<T>> out;
    const std::string name(label);
    const bool ran = run_on_main_wait([&] {
        Window* w = find_window(name);
        if (!w)
            out.emplace(no_window(name).error());
        else
            out.emplace(op(*w));
    });
    // An unknown label is not this case: it comes back as the error of no_window.
    if (!ran || !out)
        return CoreError::internal("the window shell has ended");
    return std::move(*out);
}

// For operations without a result: the bool is a filler that lets them go through on_window.
// Success means that GTK was asked; the window manager may act later or not at all.
template <class Op> Status window_request(std::string_view label, Op op) {
    auto done = on_window<bool>(label, [&](Window& w) {
        op(w);
        return true;
    });
    if (!done.ok())
        return std::move(done).error();
    return {};
}

Monitor monitor_info(GdkMonitor* monitor) {
    Monitor m;
    const int scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle g;
    gdk_monitor_get_geometry(monitor, &g);
    GdkRectangle a;
    // The part of the monitor left free by panels and docks, in the same coordinates as the
    // geometry.
    gdk_monitor_get_workarea(monitor, &a);
    // GDK gives null when the model is not known; the name is then empty.
    const char* model = gdk_monitor_get_model(monitor);
    m.name = model ? model : "";
    m.geometry = {g.x * scale, g.y * scale, g.width * scale, g.height * scale};
    m.work_area = {a.x * scale, a.y * scale, a.width * scale, a.height * scale};
    m.scale = scale;
    return m;
}

} // namespace
} // namespace internal

using namespace internal;

Status window_create(const WindowSpec& spec) {
    std::optional<Status> out;
    if (!run_on_main_wait([&] { out = make_window(spec); }) || !out)
        return CoreError::internal("the window shell has ended");
    return std::move(*out);
}

// False also when the main thread could not run the lookup.
bool window_exists(std::string_view label) {
    bool found = false;
    const std::string name(label);
    run_on_main_wait([&] { found = find_window(name) != nullptr; });
    return found;
}

// In the map's order, sorted by label; empty when the main thread could not run the lambda.
std::vector<std::string> window_labels() {
    std::vector<std::string> labels;
    run_on_main_wait([&] {
        for (const auto& [label, w] : shell().windows)
            labels.push_back(label);
    });
    return labels;
}

Status window_show(std::string_view label) {
    return window_request(label, [](Window& w) { gtk_widget_show(GTK_WIDGET(w.window)); });
}

Status window_hide(std::string_view label) {
    return window_request(label, [](Window& w) { gtk_widget_hide(GTK_WIDGET(w.window)); });
}

Status window_focus(std::string_view label) {
    return window_request(label, [](Window& w) {
        // A window shown a moment ago may not be mapped yet, and the window manager ignores an
        // activation before the map: it is asked again once the window is mapped.
        if (!w.mapped)
            w.focus_when_mapped = true;
        // Presenting also shows a hidden window, so this call can itself bring about the map that
        // on_map waits for.
        gtk_window_present_with_time(w.window, server_time(w.window));
    });
}

Status window_unminimize(std::string_view label) {
    return window_request(label, [](Window& w) { gtk_window_deiconify(w.window); });
}

Status window_minimize(std::string_view label) {
    return window_request(label, [](Window& w) { gtk_window_iconify(w.window); });
}

// For a realized window GTK sends the delete event later from the main loop, so the window may
// still exist on return, and on_delete may keep it. A window that is not closable stays on both
// paths, and the status is still success.
Status window_close(std::string_view label) {
    return window_request(label, [](Window& w) {
        // GTK drops a close request for a window that was never shown: such a window goes at once.
        if (gtk_widget_get_realized(GTK_WIDGET(w.window)))
            gtk_window_close(w.window);
        else if (w.entry.closable)
            gtk_widget_destroy(GTK_WIDGET(w.window));
    });
}

Status window_set_title(std::string_view label, std::string_view title) {
    // GTK needs text ending in a null character, which a string_view does not promise.
    const std::string text(title);
    return window_request(label, [&](Window& w) { gtk_window_set_title(w.window, text.c_str()); });
}

Status window_set_size(std::string_view label, int width, int height) {
    return window_request(label, [&](Window& w) {
        const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w.window));
        // Whole logical pixels, rounded down: at scale 2 a width of 801 becomes 400, that is 800
        // physical. A width of 1 would become 0, which GTK refuses, so the least is 1.
        const int logical_width = std::max(1, width / scale);
        const int logical_height = std::max(1, height / scale);
        if (!w.entry.resizable)
            pin_size(w.window, logical_width, logical_height);
        // Comes after pin_size: GTK keeps a resize within the hints, and the old pinned size would
        // hold the window where it was.
        gtk_window_resize(w.window, logical_width, logical_height);
    });
}

Status window_set_position(std::string_view label, int x, int y) {
    return window_request(label, [&](Window& w) {
        const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w.window));
        // The division drops the fraction toward zero: at scale 2, x = 101 goes to logical 50 and
        // x = -3 to -1.
        gtk_window_move(w.window, x / scale, y / scale);
    });
}

// GTK's own flag, set as soon as showing is asked for; it stays true while the window is
// minimized.
Result<bool> window_visible(std::string_view label) {
    return on_window<bool>(label, [](Window& w) { return gtk_widget_get_visible(GTK_WIDGET(w.window)) != FALSE; });
}

Result<bool> window_minimized(std::string_view label) {
    return on_window<bool>(label, [](Window& w) {
        // Asks GDK for the present state; a window not yet realized counts as not minimized.
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window));
        return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
    });
}

Result<bool> window_focused(std::string_view label) {
    return on_window<bool>(label, [](Window& w) { return gtk_window_is_active(w.window) != FALSE; });
}

Result<std::string> window_title(std::string_view label) {
    return on_window<std::string>(label, [](Window& w) {
        const char* title = gtk_window_get_title(w.window);
        return std::string(title ? title : "");
    });
}

Result<Rect> window_outer_geometry(std::string_view label) {
    return on_window<Rect>(label, [](Window& w) { return outer_of(w); });
}

// The area inside the frame: its origin on the screen and the size GTK holds for it. Before the
// window is realized the origin is (0, 0), while the size is still asked of GTK.
Result<Rect> window_inner_geometry(std::string_view label) {
    return on_window<Rect>(label, [](Window& w) {
        GtkWidget* widget = GTK_WIDGET(w.window);
        int x = 0;
        int y = 0;
        if (GdkWindow* gdk = gtk_widget_get_window(widget))
            gdk_window_get_origin(gdk, &x, &y);
        int width = 0;
        int height = 0;
        gtk_window_get_size(w.window, &width, &height);
        const int scale = gtk_widget_get_scale_factor(widget);
        return Rect{x * scale, y * scale, width * scale, height * scale};
    });
}

Result<double> window_scale(std::string_view label) {
    return on_window<double>(label,
                             [](Window& w) { return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(w.window))); });
}

// An empty optional is a success: the window exists but is not realized or GDK names no monitor
// for it. An unknown label is an error.
Result<std::optional<Monitor>> window_monitor(std::string_view label) {
    return on_window<std::optional<Monitor>>(label, [](Window& w) -> std::optional<Monitor> {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window));
        if (!gdk)
            return std::nullopt;
        GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_display_get_default(), gdk);
        if (!monitor)
            return std::nullopt;
        return monitor_info(monitor);
    });
}

Result<Point> cursor_position() {
    std::optional<Point> out;
    run_on_main_wait([&] {
        GdkDisplay* display = gdk_display_get_default();
        GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer)
            return;
        int x = 0;
        int y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
        // GDK's position is logical; the scale of the monitor under the pointer makes it physical,
        // so (300, 200) at scale 2 becomes (600, 400). With no monitor there the position is kept
        // as it is.
        const int scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
        out = Point{x * scale, y * scale};
    });
    // Empty when there is no display, seat or pointer, and also when the main thread could not run
    // the lambda.
    if (!out)
        return CoreError::internal("the cursor position is not known");
    return *out;
}

std::vector<Monitor> monitors() {
    std::vector<Monitor> out;
    run_on_main_wait([&] {
        GdkDisplay* display = gdk_display_get_default();
        const int n = display ? gdk_display_get_n_monitors(display) : 0;
        for (int i = 0; i < n; ++i)
            out.push_back(monitor_info(gdk_display_get_monitor(display, i)));
    });
    return out;
}

// The point is in physical pixels, as the geometries are.
std::optional<Monitor> monitor_at(Point point) {
    for (auto& m : monitors()) {
        const Rect& g = m.geometry;
        // The right and bottom edges are outside: a monitor at x = 0 with width 1920 holds 0 to
        // 1919, and 1920 belongs to a neighbour starting there. Where monitors overlap, as
        // mirrored ones do, the first in GDK's order wins.
        if (point.x >= g.x && point.x < g.x + g.width && point.y >= g.y && point.y < g.y + g.height)
            return m;
    }
    return std::nullopt;
}

std::optional<Monitor> primary_monitor() {
    std::optional<Monitor> out;
    run_on_main_wait([&] {
        GdkDisplay* display = gdk_display_get_default();
        GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
        // Some setups mark no monitor as primary, so the first one stands in. The result is empty
        // when there is no display or no monitor.
        if (!monitor && display && gdk_display_get_n_monitors(display) > 0)
            monitor = gdk_display_get_monitor(display, 0);
        if (monitor)
            out = monitor_info(monitor);
    });
    return out;
}

} // namespace kesra::shell
