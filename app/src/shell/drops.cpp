// Files dropped on a window whose entry allows it: the view's own drop handling never sees them; the
// page gets "drag://enter", "drag://over", "drag://leave" and "drag://drop" with the paths and the
// position in physical pixels.
#include "shell/internal.hpp"

namespace kesra::shell::internal {
namespace {

// Scales GTK's logical coordinates to physical pixels: at scale 2, (100, 40) is sent as (200, 80).
// The replace handler turns bytes that are not UTF-8 into U+FFFD, where a plain dump would throw
// on such a file name.
void drop_event(Window& w, std::string_view name, const Json& paths, int x, int y) {
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w.view));
    Json payload{{"paths", paths}, {"position", {{"x", x * scale}, {"y", y * scale}}}};
    enqueue(w.label, name, payload.dump(-1, ' ', false, Json::error_handler_t::replace));
}

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    auto& w = *static_cast<Window*>(data);
    // drops_setup asks GTK for none of its default handling, so each motion has to be answered
    // here for the source to know that a copy is accepted.
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    // The mark on the widget tells the first motion from the later ones. The paths stay empty
    // until the drop, because the data is fetched only then.
    if (!g_object_get_data(G_OBJECT(widget), "kesra-drag-in")) {
        g_object_set_data(G_OBJECT(widget), "kesra-drag-in", GINT_TO_POINTER(1));
        drop_event(w, "drag://enter", Json::array(), x, y);
    } else {
        drop_event(w, "drag://over", Json::array(), x, y);
    }
    return TRUE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
    if (g_object_get_data(G_OBJECT(widget), "kesra-drag-dropping"))
        return;
    g_object_set_data(G_OBJECT(widget), "kesra-drag-in", nullptr);
    drop_event(*static_cast<Window*>(data), "drag://leave", Json::array(), 0, 0);
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
    g_object_set_data(G_OBJECT(widget), "kesra-drag-dropping", GINT_TO_POINTER(1));
    // This only requests the data; the paths arrive in on_drag_data, which also ends the drag.
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
    return TRUE;
}

void on_drag_data(GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* selection, guint,
                  guint time, gpointer data) {
    // Connected handlers run before the view's class handler; stopping the emission keeps the view
    // from handling the same data.
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    g_object_set_data(G_OBJECT(widget), "kesra-drag-in", nullptr);
    g_object_set_data(G_OBJECT(widget), "kesra-drag-dropping", nullptr);
    Json paths = Json::array();
    if (gchar** uris = gtk_selection_data_get_uris(selection)) {
        for (gchar** u = uris; *u; ++u) {
            // A URI that does not name a local file gives null and is left out, so a drop may be
            // reported with an empty list.
            if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
                paths.push_back(path);
                g_free(path);
            }
        }
        g_strfreev(uris);
    }
    drop_event(*static_cast<Window*>(data), "drag://drop", paths, x, y);
    gtk_drag_finish(context, TRUE, FALSE, time);
}

} // namespace

void drops_setup(Window& w) {
    GtkWidget* view = GTK_WIDGET(w.view);
    if (!w.entry.drag_drop_enabled) {
        gtk_drag_dest_unset(view);
        return;
    }
    // Our handlers run before the view's own, which never sees the drop.
    gtk_drag_dest_set(view, static_cast<GtkDestDefaults>(0), nullptr, 0, GDK_ACTION_COPY);
    gtk_drag_dest_add_uri_targets(view);
    // The handlers keep a bare pointer to w, so the Window must stay at its address while the view
    // can still send these signals.
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), &w);
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), &w);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), &w);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data), &w);
}

} // namespace kesra::shell::internal
