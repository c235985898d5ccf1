// When the desktop program may end: the answer to the shell's exit requests, and the exit waiter
// that ends the program once no job, clipboard clear or background notice is pending and no
// window is open.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

#include "shell/shell.hpp"
#include "state/app_state.hpp"

namespace kesra::app {

inline constexpr int kExitWaiterPollMs = 500;

// "jobs={} clears={} background={}".
std::string process_log_job_counts(const AppState& state);

void on_run_event(shell::RunEvent& event);
void spawn_exit_waiter();
// After a stop signal: the exit waiter ends the program once no job runs (by the counter) and
// nothing else is pending, whatever windows are open; waiting jobs do not keep it.
void spawn_stop_waiter(std::size_t (*running_jobs)());

} // namespace kesra::app
