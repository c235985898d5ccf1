/*
 * Handlers for calls that act on the window whose label the context carries, apart from the one
 * that raises the main window. Shell results cast to void are best effort, so those commands still
 * answer success; the corner placement alone reports refusals.
 */
#include "commands/window_commands.hpp"

#include "windows/quick_place.hpp"
#include "windows/program_windows.hpp"

namespace kesra::app::commands {

Result<Answer> popup_title(CommandContext& context, const PopupTitleArgs& args) {
    popup_name_set(context.state(), context.label(), args.name);
    (void)shell::window_set_title(context.label(), window_title(context.state(), context.label(), context.language()));
    return Answer();
}

Result<Answer> window_ready(CommandContext& context, const NoArgs&) {
    // A window that is already visible, or whose visibility can't be read, is left alone, so a
    // repeated call doesn't take the focus again.
    const auto visible = shell::window_visible(context.label());
    if (visible.ok() && !*visible) {
        (void)shell::window_show(context.label());
        (void)shell::window_focus(context.label());
    }
    return Answer();
}

Result<Answer> show_main_window(CommandContext& context, const NoArgs&) {
    window_bring_up(context.state(), "main", context.language());
    return Answer();
}

Result<Answer> quick_place(CommandContext& context, const QuickPlaceArgs& args) {
    const std::string& label = context.label();
    if (!shell::window_exists(label))
        return Answer::shell_refusal("window not found");
    const auto monitor = quick_place_monitor(label, args.show);
    if (!monitor)
        return Answer::shell_refusal("no monitor");
    if (auto s = quick_place_apply(label, *monitor, args.height, args.show); !s)
        return Answer::shell_refusal(s.error().message());
    return Answer();
}

} // namespace kesra::app::commands
