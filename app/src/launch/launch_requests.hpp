// Launch requests: what a start's arguments ask for (the switch grammar), their JSON for the page,
// the queue in AppState from which each window takes its own, and the hand-off of later starts.
// Paths keep their bytes as the arguments hold them; the JSON shows invalid UTF-8 as U+FFFD.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/shell.hpp"
#include "state/app_state.hpp"
#include "state/launch_request.hpp"

namespace kesra::app {

// The request of an argument list (the program's path first), or nothing.
std::optional<LaunchRequest> parse_launch_request(std::span<const std::string> args);

// A forwarded start's relative paths and folder made absolute against the sender's folder.
LaunchRequest absolute_against(LaunchRequest request, std::string_view cwd);

// {"kind": ..., then the fields in their order}.
nlohmann::ordered_json launch_request_json(const LaunchRequest& request);
// The compact JSON text of a list of requests.
std::string launch_requests_text(std::span<const LaunchRequest> requests);

// Appends the request for the window under the queue's lock.
void launch_queue_push(AppState& state, std::string label, LaunchRequest request);
// Removes and answers the requests for the label, in push order; the others stay queued.
std::vector<LaunchRequest> launch_queue_take(AppState& state, std::string_view label);

// Queues the request for the window, brings the window up and sends it "shell://request".
void emit_shell_request(std::string_view label, LaunchRequest request);

// Parses the arguments and routes the request; without one the main window comes up.
void handle_launch_request(std::span<const std::string> args);

// The single-instance callback: logs "forwarded", then handles the start on a thread of its own.
void on_second_instance(const shell::SecondStart& start);

} // namespace kesra::app
