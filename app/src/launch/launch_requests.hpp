// Launch requests: the grammar of a start's arguments and the requests' JSON (launch_grammar.hpp),
// the queue in AppState from which each window takes its own, and the hand-off of later starts.
// Paths keep their bytes as the arguments hold them; the JSON shows invalid UTF-8 as U+FFFD.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "launch/launch_grammar.hpp"
#include "shell/shell.hpp"
#include "state/app_state.hpp"
#include "state/launch_request.hpp"

namespace kesra::app {

// Appends the request for the window under the queue's lock.
void launch_queue_push(AppState& state, std::string label, LaunchRequest request);
// Removes and answers the requests for the label, in push order; the others stay queued.
std::vector<LaunchRequest> launch_queue_take(AppState& state, std::string_view label);

// Queues the request for the window, brings the window up and sends it "shell://request".
void emit_shell_request(AppState& state, std::string_view label, LaunchRequest request);

// Parses the arguments and routes the request; without one the main window comes up.
void handle_launch_request(AppState& state, std::span<const std::string> args);

// The single-instance callback: logs "forwarded", then handles the start on a thread of its own.
void on_second_instance(AppState& state, const shell::SecondStart& start);

} // namespace kesra::app
