// The switch grammar of a start's arguments: what they ask for as a launch request, its paths made
// absolute for a forwarded start, and the requests' JSON for the page. Paths keep their bytes as the
// arguments hold them; the JSON shows invalid UTF-8 as U+FFFD.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "state/launch_request.hpp"

namespace kesra::app {

// The request of an argument list (the program's path first), or nothing.
std::optional<LaunchRequest> parse_launch_request(std::span<const std::string> args);

// Whether the argument is one of the launch switches; what follows one is its folder and paths,
// whatever they look like.
bool is_launch_switch(std::string_view arg);

// A forwarded start's relative paths and folder made absolute against the sender's folder.
LaunchRequest absolute_against(LaunchRequest request, std::string_view cwd);

// {"kind": ..., then the fields in their order}.
nlohmann::ordered_json launch_request_json(const LaunchRequest& request);
// The compact JSON text of a list of requests.
std::string launch_requests_text(std::span<const LaunchRequest> requests);

} // namespace kesra::app
