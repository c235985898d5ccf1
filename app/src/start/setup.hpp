// The set-up step the shell runs once on the main thread before its loop: AppState with the data
// directory, the secret store, the clipboard and the opened ledger, the job starters; then the
// `after_setup` hook, and the launch of this start.
#pragma once

#include <functional>

#include "kesra/result.hpp"

namespace kesra::app {

Status app_setup(const std::function<void()>& after_setup);

} // namespace kesra::app
