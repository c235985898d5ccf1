/*
 * Moves launch requests between windows: a window takes those queued under its own label, and
 * paths are handed on to the main window or the identification popup.
 */
#include "commands/launch.hpp"

#include "launch/launch_requests.hpp"
#include "windows/program_windows.hpp"

namespace kesra::app::commands {
namespace {

// A path converts to its native string by itself, so the iterator pair is enough.
std::vector<std::string> path_texts(const std::vector<std::filesystem::path>& paths) {
    return {paths.begin(), paths.end()};
}

} // namespace

Result<Answer> take_launch_requests(CommandContext& context, const NoArgs&) {
    const auto mine = launch_queue_take(context.state(), context.label());
    return nlohmann::json::parse(launch_requests_text(mine));
}

Result<Answer> stage_in_main(CommandContext& context, const PathsArgs& args) {
    // Queued before the event goes out: the event carries no paths, so the main window must find
    // them in its queue.
    launch_queue_push(context.state(), "main", {.kind = LaunchKind::stage, .paths = path_texts(args.paths)});
    window_bring_up(context.state(), "main", context.language());
    shell::emit_to("main", "shell://request", nullptr);
    return Answer();
}

Result<Answer> inspect_in_popup(CommandContext& context, const PathsArgs& args) {
    emit_shell_request(context.state(), "identify", {.kind = LaunchKind::inspect, .paths = path_texts(args.paths)});
    return Answer();
}

} // namespace kesra::app::commands
