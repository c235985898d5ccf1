// The job worker every kind shares: it runs the kind's body on the blocking pool with the job's
// JobEvents under a catch of every exception, then ends the job in one fixed order: the last
// progress event, the job's control, row and view removed (the taskbar cleared with the last
// job), exactly one "job://done" or "job://error", and the start of the waiting jobs that now fit.
// Also the cancellation of a job, waiting or running.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "jobs/registry.hpp"

namespace kesra::app {

// A job's end as the program's own listeners get it: beside the page's "job://done" (the outcome)
// or "job://error" (the error), with the same id, kind and after-job flags.
struct JobEnd {
    Uuid id;
    std::string kind;
    AfterJob after{};
    std::optional<OrderedJson> outcome{};
    std::optional<CoreError> error{};
};

// Hands the worker to the blocking pool and returns at once. When the pool cannot take it, the job
// ends at once with INTERNAL, so that it still gets its one end event. Every end is told to the
// state's job_ended hook once its event is queued, on a thread of the blocking pool.
void spawn_job_worker(AppState& state, JobContext context, JobBody body);

// The worker's body, on the calling thread.
void run_job_worker(AppState& state, JobContext context, JobBody body);

// After a PDF protect job: opens the folder of its results with the system's handler when the job
// succeeded and it names one; a failure to open is ignored.
void job_open_output_folder(const std::optional<std::filesystem::path>& folder, bool succeeded);

// A waiting job leaves the queue with "job://error" CANCELLED and never starts; a running job has
// its cancel flag raised and ends through its worker; an unknown id changes nothing.
void jobs_cancel(AppState& state, const Uuid& id);

} // namespace kesra::app
