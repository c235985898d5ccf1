// What the job system tells the layers above it: a window for a question, the rows of the small
// progress window, each job's end, and the restart of work an earlier run left. The program gives
// them at set-up inside AppState; the job system knows no windows, notices or commands of its own.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "jobs/interrupted.hpp"
#include "jobs/worker.hpp"
#include "state/app_state.hpp"

namespace kesra::app {

struct JobHooks {
    // A question of a job waits for the window of that label.
    std::function<void(AppState& state, std::string_view label)> bring_up_window;
    // A progress row went.
    std::function<void(AppState& state)> progress_rows_changed;
    // A job ended, its event queued; on a thread of the blocking pool.
    std::function<void(AppState& state, const JobEnd& end)> job_ended;
    // The starter of each replay kind ("compress", "compress_each", "extract", "pdf_protect",
    // "pdf_unprotect"); a kind without one starts nothing.
    std::map<std::string, ReplayStarter, std::less<>> replay_starters;
};

// The state's hooks; none set for a state without them.
const JobHooks& job_hooks_of(const AppState& state);

} // namespace kesra::app
