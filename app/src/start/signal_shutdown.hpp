// What the desktop program does with SIGTERM, SIGINT and SIGHUP: the running jobs are cancelled, so
// that their temporary files go and their records are settled; waiting jobs stay in the queue file
// for the next start; the program ends the normal way once nothing runs. The shell ends the process
// at once on a second signal.
#pragma once

#include <string>

#include "state/app_state.hpp"

namespace kesra::app {

// "SIGTERM", "SIGINT", "SIGHUP"; "signal N" for another number.
std::string signal_name(int signal);

// Runs on the main thread for the first stop signal.
void on_stop_signal(AppState& state, int signal);

} // namespace kesra::app
