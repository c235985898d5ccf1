#include "jobs/worker.hpp"

#include <exception>
#include <memory>
#include <string>

#include "jobs/job_events.hpp"
#include "jobs/job_hooks.hpp"
#include "shell/pools.hpp"
#include "shell/shell.hpp"

namespace kesra::app {

namespace {

// Hands the end to the listener on a thread of its own, so that a slow notice never holds the
// worker or the scheduler; without a thread it is told here.
void tell_end(AppState& state, JobEnd end) {
    auto listener = job_hooks_of(state).job_ended;
    if (!listener)
        return;
    auto moved = std::make_shared<JobEnd>(std::move(end));
    if (!shell::blocking_pool().submit([&state, listener, moved] { listener(state, *moved); }))
        listener(state, *moved);
}

// Removes the job's control; true when no job is left.
bool control_remove(AppState& state, const Uuid& id) {
    std::shared_ptr<JobControl> removed;
    const std::lock_guard lock(state.job_controls_lock);
    if (const auto it = state.job_controls.find(id); it != state.job_controls.end()) {
        removed = std::move(it->second);
        state.job_controls.erase(it);
    }
    return state.job_controls.empty();
}

// The end event's text; a payload that cannot be written becomes an INTERNAL error, so that the
// job still ends with one event. `end` gets what the event tells.
std::pair<std::string_view, std::string> end_event(const JobContext& context, JobOutcome outcome, JobEnd& end) {
    if (outcome.ok()) {
        try {
            end.outcome = outcome.value();
            return {"job://done",
                    json_text(job_done_payload(context.id, context.kind, std::move(outcome).value(), context.after))};
        } catch (const std::exception& e) {
            end.outcome.reset();
            outcome = CoreError::internal(std::string("the result could not be written: ") + e.what());
        }
    }
    try {
        end.error = outcome.error();
        return {"job://error", json_text(job_error_payload(context.id, context.kind, outcome.error(), context.after))};
    } catch (...) {
        end.error = CoreError::internal("the error could not be written");
        return {"job://error", json_text(job_error_payload(context.id, context.kind, *end.error, context.after))};
    }
}

void finish_job(AppState& state, const JobContext& context, JobOutcome outcome) {
    if (control_remove(state, context.id))
        set_main_window_progress(std::nullopt);
    jobs_panel_remove(state, context.id);
    jobs_table_remove(jobs_of(state), context.id);
    JobEnd end{.id = context.id, .kind = context.kind, .after = context.after};
    auto [event, text] = end_event(context, std::move(outcome), end);
    shell::emit_text(event, std::move(text));
    tell_end(state, std::move(end));
}

JobOutcome run_body(JobBody& body, JobEvents& events, const JobContext& context) {
    try {
        return std::move(body)(events, context);
    } catch (const std::exception& e) {
        return CoreError::internal(std::string("job panicked: ") + e.what());
    } catch (...) {
        return CoreError::internal("job panicked: job stopped unexpectedly");
    }
}

} // namespace

void spawn_job_worker(AppState& state, JobContext context, JobBody body) {
    auto moved = std::make_shared<std::pair<JobContext, JobBody>>(std::move(context), std::move(body));
    if (shell::blocking_pool().submit(
            [&state, moved] { run_job_worker(state, std::move(moved->first), std::move(moved->second)); }))
        return;
    finish_job(state, moved->first, CoreError::internal("the job could not start"));
    jobs_schedule_next(state, moved->first.id);
}

void run_job_worker(AppState& state, JobContext context, JobBody body) {
    auto events = std::make_unique<JobEvents>(state, context.id, context.control);
    JobOutcome outcome = run_body(body, *events, context);
    events->flush();
    // The job's record is in kesra.db itself before its end is told; a reader elsewhere is not
    // waited for (the exit's checkpoint empties the WAL).
    ledger_checkpoint_if_open(state, CheckpointWait::passive);
    finish_job(state, context, std::move(outcome));
    events.reset();
    jobs_schedule_next(state, context.id);
}

void job_open_output_folder(const std::optional<std::filesystem::path>& folder, bool succeeded) {
    if (succeeded && folder)
        (void)shell::open_uri(std::filesystem::absolute(*folder).string());
}

void jobs_cancel(AppState& state, const Uuid& id) {
    if (auto waiting = scheduler_take_waiting(state, id)) {
        if (control_remove(state, id))
            set_main_window_progress(std::nullopt);
        jobs_panel_remove(state, id);
        jobs_table_remove(jobs_of(state), id);
        shell::emit_text("job://error",
                         json_text(job_error_payload(id, waiting->kind, CoreError::cancelled(), waiting->after)));
        tell_end(state, {.id = id, .kind = waiting->kind, .after = waiting->after, .error = CoreError::cancelled()});
        return;
    }
    const std::lock_guard lock(state.job_controls_lock);
    if (const auto it = state.job_controls.find(id); it != state.job_controls.end())
        it->second->cancelled = true;
}

} // namespace kesra::app
