// Where a launch request goes: a window (main, the quick window, a popup) or, when the settings
// choose background mode and nothing needs a window, jobs started at once without one.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "state/error_dto.hpp"
#include "kesra/settings.hpp"
#include "kesra/uuid.hpp"
#include "state/launch_request.hpp"

namespace kesra::app {

// Sends the request to its window or starts it in the background.
void route_launch_request(LaunchRequest request);

// The window-free rules of each kind; never in portable mode.
bool background_allowed(const Settings& settings, bool portable, const LaunchRequest& request);

// Starts one job of a background start under the given id; nothing or the starter's error.
using BackgroundStarter = std::function<std::optional<ErrorDto>(const Uuid& job_id, const LaunchRequest& request)>;

// The starter of a launch kind ("compress", "compress_each", "extract", "pdf_protect"); a kind
// without one starts nothing, and its requests go to the quick window.
void background_starter_set(LaunchKind kind, BackgroundStarter starter);

// Starts the request's jobs; true when some started.
bool start_background(const LaunchRequest& request);

} // namespace kesra::app
