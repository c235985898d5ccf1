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

// What keeps the program from ending: registered jobs, timed clipboard clears still due and
// background notices not yet shown.
struct PendingWork {
    std::size_t jobs = 0;
    std::size_t clears = 0;
    std::size_t background = 0;
    bool idle() const { return jobs == 0 && clears == 0 && background == 0; }
    // "jobs={} clears={} background={}".
    std::string text() const;
};
PendingWork pending_work_of(const AppState& state);

// pending_work_of(state).text().
std::string process_log_job_counts(const AppState& state);

void on_run_event(const AppState& state, shell::RunEvent& event);
void spawn_exit_waiter(const AppState& state);
// After a stop signal: the exit waiter ends the program once no job runs (by the counter) and
// nothing else is pending, whatever windows are open; waiting jobs do not keep it.
void spawn_stop_waiter(const AppState& state, std::size_t (*running_jobs)(const AppState& state));

} // namespace kesra::app
