// The shell's own commands ("plugin:<plugin>|<command>"): page event listeners, the window's theme,
// focus, hiding and closing, and the file dialogs; each allowed by the program's check.
#include "shell/internal.hpp"

namespace kesra::shell {
namespace internal {

bool shell_command(InvokeCall& call, Window& w) {
    const std::string& name = call.command;
    if (!name.starts_with("plugin:"))
        return false;
    const auto& check = shell().options.command_check;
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
        call.reply.resolve(page_listener_id());
    } else if (name == "plugin:event|unlisten") {
        call.reply.resolve(nullptr);
    } else if (name == "plugin:window|set_theme") {
        const Json theme = args.value("value", Json(nullptr));
        if (!theme.is_null() && !(theme == "light" || theme == "dark")) {
            call.reply.reject_text("invalid args `value` for command `set_theme`: expected \"light\", \"dark\" or null");
            return true;
        }
        // GTK 3 has one theme choice for the whole application. No theme hands it back to what the
        // user's GTK settings said before the page first chose one, which may well be dark.
        GtkSettings* gtk = gtk_settings_get_default();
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
        call.reply.resolve(nullptr);
        gtk_window_close(w.window);
    } else if (name == "plugin:dialog|open" || name == "plugin:dialog|save") {
        page_file_dialog(w, args, name == "plugin:dialog|save", std::move(call.reply));
    } else {
        // Granted by the tables, but not a command of this shell.
        call.reply.reject_text(unknown_command_text(name));
    }
    return true;
}

} // namespace internal
} // namespace kesra::shell
