/*
 * Decides whether an exit request passes at once or waits for pending work. on_run_event prevents
 * a request without a code while anything is pending and starts a detached thread, which polls the
 * counts and calls shell::exit(0) once they are all zero. A stop signal goes through the same
 * thread, but then open windows are ignored and jobs are counted by the function handed in. That
 * thread keeps a reference to the state, so the state must outlive it.
 */
#include "state/run_events.hpp"

#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "state/notice_map.hpp"
#include "state/process_log.hpp"

namespace kesra::app {
namespace {

// Allows one waiter at a time: exchange(true) claims the place, and the ending waiter or a failed
// thread start gives it back.
std::atomic<bool> exit_waiter_running{false};
// Set by a stop signal: open windows and waiting jobs no longer keep the program.
std::atomic<bool> stopping{false};
std::atomic<std::size_t (*)(const AppState&)> running_jobs_count{nullptr};

void wait_until_idle(const AppState& state) {
    // The text logged last, so that a long wait writes a line only when the counts change, not at
    // each poll.
    std::string last;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kExitWaiterPollMs));
        // Tested before the counts, so a window opened during the wait ends the waiter without an
        // exit; a later postponed request starts a new one.
        if (!stopping && !shell::window_labels().empty()) {
            append_process_log("wait-ended", "a window opened");
            break;
        }
        PendingWork counts = pending_work_of(state);
        // spawn_stop_waiter stores the function before it sets stopping, so the pointer is already
        // in place when the flag is seen here.
        if (stopping)
            counts.jobs = running_jobs_count.load()(state);
        if (counts.idle()) {
            append_process_log("exit", stopping ? "idle, stopped by a signal" : "idle, no window");
            shell::exit(0);
            break;
        }
        if (std::string text = counts.text(); text != last) {
            append_process_log("waiting", text);
            last = std::move(text);
        }
    }
    exit_waiter_running = false;
}

} // namespace

PendingWork pending_work_of(const AppState& state) {
    std::size_t jobs = 0;
    {
        const std::lock_guard lock(state.job_controls_lock);
        jobs = state.job_controls.size();
    }
    return {jobs, state.pending_clears->load(), state.notices.pending.load()};
}

std::string PendingWork::text() const { return fmt::format("jobs={} clears={} background={}", jobs, clears, background); }

std::string process_log_job_counts(const AppState& state) { return pending_work_of(state).text(); }

void spawn_exit_waiter(const AppState& state) {
    if (exit_waiter_running.exchange(true))
        return;
    try {
        std::thread(wait_until_idle, std::cref(state)).detach();
    } catch (const std::system_error& e) {
        // The exit stays postponed: pending work is not cut off.
        std::fprintf(stderr, "kesra-zip: cannot start the exit waiter: %s\n", e.what());
        exit_waiter_running = false;
    }
}

void spawn_stop_waiter(const AppState& state, std::size_t (*running_jobs)(const AppState& state)) {
    running_jobs_count = running_jobs;
    stopping = true;
    // If a waiter is already polling, no second one starts; it notices the flag on its next round.
    spawn_exit_waiter(state);
}

void on_run_event(const AppState& state, shell::RunEvent& event) {
    if (event.kind == shell::RunEvent::Kind::exit) {
        ledger_checkpoint_if_open(state, CheckpointWait::empty);
        append_process_log("exit", "process ends");
        return;
    }
    shell::ExitRequest& request = *event.request;
    // A request that carries a code passes even while work is pending.
    if (request.code) {
        append_process_log("exit-requested", fmt::format("code=Some({})", *request.code));
        return;
    }
    if (pending_work_of(state).idle()) {
        append_process_log("exit-requested", "code=None");
        return;
    }
    append_process_log("exit-postponed", process_log_job_counts(state));
    request.prevented = true;
    spawn_exit_waiter(state);
}

} // namespace kesra::app
