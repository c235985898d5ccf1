// Where a launch request goes: a window (main, the quick window, a popup) or, when the settings
// choose background mode and nothing needs a window, jobs started at once without one.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string_view>

#include "kesra/settings.hpp"
#include "kesra/uuid.hpp"
#include "state/app_state.hpp"
#include "state/error_dto.hpp"
#include "state/launch_request.hpp"

namespace kesra::app {

// Sends the request to its window or starts it in the background.
void route_launch_request(AppState& state, LaunchRequest request);

// The window-free rules of each kind; never in portable mode.
bool background_allowed(const Settings& settings, bool portable, const LaunchRequest& request);

// Starts one job of a background start under the given id; nothing or the starter's error.
using BackgroundStarter =
    std::function<std::optional<ErrorDto>(AppState& state, const Uuid& job_id, const LaunchRequest& request)>;

// What the launch routing tells the layers above it, given by the program at set-up inside
// AppState: the starter of each launch kind ("compress", "compress_each", "extract",
// "pdf_protect"). A kind without one starts nothing, and its requests go to the quick window.
struct LaunchHooks {
    std::map<LaunchKind, BackgroundStarter> background_starters;
};

// Starts the request's jobs; true when some started.
bool start_background(AppState& state, const LaunchRequest& request);

} // namespace kesra::app
