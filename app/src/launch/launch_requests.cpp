/*
 * Carries launch requests to the windows through one queue in AppState, where each entry is tagged
 * with a window's label and guarded by launch_requests_lock. emit_shell_request puts a request in,
 * and launch_queue_take gets it out for its label; the event sent to the window carries no data of
 * its own. Arguments that hold no request just bring up the main window.
 */
#include "launch/launch_requests.hpp"

#include <thread>

#include "launch/routing.hpp"
#include "launch/launch_args.hpp"
#include "state/process_log.hpp"
#include "windows/program_windows.hpp"

namespace kesra::app {

void launch_queue_push(AppState& state, std::string label, LaunchRequest request) {
    const std::lock_guard lock(state.launch_requests_lock);
    state.launch_requests.emplace_back(std::move(label), std::move(request));
}

// Sorting the entries and putting the rest back happen under one lock, so no push can fall in
// between and be lost.
std::vector<LaunchRequest> launch_queue_take(AppState& state, std::string_view label) {
    std::vector<LaunchRequest> mine;
    const std::lock_guard lock(state.launch_requests_lock);
    auto& queue = state.launch_requests;
    std::vector<std::pair<std::string, LaunchRequest>> others;
    for (auto& [l, r] : queue) {
        if (l == label)
            mine.push_back(std::move(r));
        else
            others.emplace_back(std::move(l), std::move(r));
    }
    queue = std::move(others);
    return mine;
}

void emit_shell_request(AppState& state, std::string_view label, LaunchRequest request) {
    // Queued before the window comes up and gets the event, so that a window looking at either
    // moment finds the request.
    launch_queue_push(state, std::string(label), std::move(request));
    window_bring_up(state, label, app_language(state));
    shell::emit_to(label, "shell://request", nullptr);
}

void handle_launch_request(AppState& state, std::span<const std::string> args) {
    if (auto request = parse_launch_request(args))
        route_launch_request(state, std::move(*request));
    else
        window_bring_up(state, "main", app_language(state));
}

// The thread gets its own copies of argv and cwd, since start is only borrowed for this call;
// state is held by reference and must outlive the detached thread.
void on_second_instance(AppState& state, const shell::SecondStart& start) {
    append_process_log("forwarded", launch_args_summary(args_to_strings(start.argv)));
    // A forwarded start names its files from its own folder, which is not ours.
    std::thread([&state, argv = start.argv, cwd = start.cwd] {
        auto request = parse_launch_request(argv);
        if (request)
            route_launch_request(state, absolute_against(std::move(*request), cwd));
        else
            window_bring_up(state, "main", app_language(state));
    }).detach();
}

} // namespace kesra::app
