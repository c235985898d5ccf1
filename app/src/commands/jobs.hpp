// The invoke commands of the job system, as the dispatcher's table calls them with arguments it
// has already checked.
#pragma once

#include "shell/shell.hpp"
#include "state/app_state.hpp"

namespace kesra::app {

void command_job_start_now(shell::InvokeCall& call, AppState& state);
void command_job_cancel(shell::InvokeCall& call, AppState& state);
void command_job_confirm(shell::InvokeCall& call, AppState& state);
void command_job_conflict(shell::InvokeCall& call, AppState& state);
void command_queue_rerun(shell::InvokeCall& call, AppState& state);
void command_jobs_snapshot(shell::InvokeCall& call, AppState& state);
void command_panel_take_jobs(shell::InvokeCall& call, AppState& state);
void command_panel_release(shell::InvokeCall& call, AppState& state);
void command_mini_progress(shell::InvokeCall& call, AppState& state);

// A conflict choice as the page sends it: "skip", or {"skip": null}.
std::optional<ConflictChoice> conflict_choice_from_value(const nlohmann::json& value);

} // namespace kesra::app
