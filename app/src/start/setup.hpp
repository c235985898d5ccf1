// The set-up step the shell runs once on the main thread before its loop: AppState with the data
// directory, the secret store, the clipboard and the opened ledger; then the launch of this start.
#pragma once

#include "kesra/result.hpp"

namespace kesra::app {

Status app_setup();

} // namespace kesra::app
