// The set-up step the shell runs once on the main thread before its loop: AppState filled with its
// job system, the data directory, the secret store, the clipboard and the opened ledger, and given the hooks by
// which the job system, the notices and the launch routing reach the windows and the commands; then
// the `after_setup` hook, and the launch of this start.
#pragma once

#include <functional>

#include "kesra/result.hpp"
#include "state/app_state.hpp"

namespace kesra::app {

Status app_setup(AppState& state, const std::function<void(AppState&)>& after_setup);

} // namespace kesra::app
