#include "start/signal_shutdown.hpp"

#include <signal.h>

#include <fmt/format.h>

#include "jobs/registry.hpp"
#include "jobs/worker.hpp"
#include "shell/shell.hpp"
#include "state/app_state.hpp"
#include "state/process_log.hpp"
#include "state/run_events.hpp"

namespace kesra::app {

std::string signal_name(int signal) {
    switch (signal) {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    case SIGHUP:
        return "SIGHUP";
    default:
        return fmt::format("signal {}", signal);
    }
}

void on_stop_signal(AppState& state, int signal) {
    auto& jobs = jobs_of(state);
    jobs_hold_waiting(jobs);
    const auto running = scheduler_running_ids(jobs);
    append_process_log("signal", fmt::format("{} cancels running={} keeps waiting={}", signal_name(signal),
                                             running.size(), scheduler_waiting_ids(jobs).size()));
    for (const auto& id : running)
        jobs_cancel(state, id);
    // The wait that follows (jobs winding down, a clipboard clear) must not swallow a new start:
    // from now on a start is an instance of its own.
    if (shell::instance_name_release())
        append_process_log("name-released", "later starts get an instance of their own");
    spawn_stop_waiter(state, [](const AppState& s) { return scheduler_running_count(jobs_of(s)); });
}

} // namespace kesra::app
