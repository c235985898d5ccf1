// The peer of the desktop start-up benchmark: a bare GtkApplication with one WebKitGTK view that
// serves the same page folder under its own scheme, shows its window when the page has loaded and
// writes "shown" to the file in argv[2]. A second start hands its arguments over and ends.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

namespace {

// Both are set in main before the application runs, and the callbacks only read them.
std::string page_dir;
std::string shown_file;

void serve(WebKitURISchemeRequest* request, gpointer) {
    const std::string path = page_dir + webkit_uri_scheme_request_get_path(request);
    gchar* bytes = nullptr;
    gsize size = 0;
    if (!g_file_get_contents(path.c_str(), &bytes, &size, nullptr)) {
        // A request has to be finished on failure too, or the page would go on waiting for it.
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The stream takes over the buffer and releases it with g_free, so it is not freed here.
    GInputStream* stream = g_memory_input_stream_new_from_data(bytes, static_cast<gssize>(size), g_free);
    const bool js = path.size() > 3 && path.compare(path.size() - 3, 3, ".js") == 0;
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), js ? "text/javascript" : "text/html");
    g_object_unref(stream);
}

void loaded(WebKitWebView* view, WebKitLoadEvent event, gpointer window) {
    // The signal fires at several stages of a load; only the last one shows the window.
    if (event != WEBKIT_LOAD_FINISHED)
        return;
    gtk_widget_show(GTK_WIDGET(window));
    if (FILE* f = std::fopen(shown_file.c_str(), "a")) {
        std::fputs("shown\n", f);
        std::fclose(f);
    }
    (void)view;
}

int command_line(GApplication* app, GApplicationCommandLine*, gpointer) {
    // A later start is forwarded to the running instance, where this handler runs again and finds
    // the flag cleared. It builds no second window and returns 0 as that start's exit status.
    static bool first = true;
    if (!first)
        return 0;
    first = false;
    WebKitWebContext* context = webkit_web_context_new();
    // The scheme must be known to the context before the view loads a page from it.
    webkit_web_context_register_uri_scheme(context, "bench", serve, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "bench");
    GtkWidget* window = gtk_application_window_new(GTK_APPLICATION(app));
    gtk_window_set_default_size(GTK_WINDOW(window), 760, 600);
    GtkWidget* view = webkit_web_view_new_with_context(context);
    gtk_container_add(GTK_CONTAINER(window), view);
    // Showing the window later does not show its child, so the view is made visible here.
    gtk_widget_show(view);
    g_signal_connect(view, "load-changed", G_CALLBACK(loaded), window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bench://app/index.html");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_bare_webkit PAGE_DIR SHOWN_FILE [ARGS...]\n");
        return 2;
    }
    page_dir = argv[1];
    shown_file = argv[2];
    GtkApplication* app = gtk_application_new("com.kesrazip.bench", G_APPLICATION_HANDLES_COMMAND_LINE);
    g_signal_connect(app, "command-line", G_CALLBACK(command_line), nullptr);
    // The count of 1 passes on only the program name; the folder and file were already taken from
    // argv.
    const int status = g_application_run(G_APPLICATION(app), 1, argv);
    g_object_unref(app);
    return status;
}
