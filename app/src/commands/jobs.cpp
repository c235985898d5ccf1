#include "commands/jobs.hpp"

#include "jobs/interrupted.hpp"
#include "jobs/questions.hpp"
#include "jobs/views.hpp"
#include "jobs/worker.hpp"

namespace kesra::app {
namespace {

// The dispatcher has checked that the argument is a UUID text.
Uuid job_id_arg(const shell::InvokeCall& call) {
    return *Uuid::parse(call.args["jobId"].get<std::string>());
}

} // namespace

std::optional<ConflictChoice> conflict_choice_from_value(const nlohmann::json& value) {
    if (value.is_string())
        return conflict_choice_from_name(value.get<std::string>());
    if (value.is_object() && value.size() == 1 && value.begin().value().is_null())
        return conflict_choice_from_name(value.begin().key());
    return std::nullopt;
}

void command_job_start_now(shell::InvokeCall& call, AppState&) {
    call.reply.resolve(std::string(start_now_name(job_start_now(job_id_arg(call)))));
}

void command_job_cancel(shell::InvokeCall& call, AppState& state) {
    jobs_cancel(state, job_id_arg(call));
    call.reply.resolve(nullptr);
}

void command_job_confirm(shell::InvokeCall& call, AppState& state) {
    job_confirm_answer(state, job_id_arg(call), call.args["proceed"].get<bool>());
    call.reply.resolve(nullptr);
}

void command_job_conflict(shell::InvokeCall& call, AppState& state) {
    const ConflictChoice choice = *conflict_choice_from_value(call.args["choice"]);
    job_conflict_answer(state, job_id_arg(call), ConflictAnswer{choice, call.args["all"].get<bool>()});
    call.reply.resolve(nullptr);
}

void command_queue_rerun(shell::InvokeCall& call, AppState& state) {
    call.reply.resolve(replay_start(state));
}

void command_jobs_snapshot(shell::InvokeCall& call, AppState&) {
    call.reply.resolve_text(jobs_snapshot_text());
}

void command_panel_take_jobs(shell::InvokeCall& call, AppState&) {
    call.reply.resolve_text(panel_take_jobs_text());
}

void command_panel_release(shell::InvokeCall& call, AppState&) {
    std::vector<Uuid> ids;
    for (const auto& item : call.args["jobIds"])
        ids.push_back(*Uuid::parse(item.get<std::string>()));
    panel_release(ids);
    call.reply.resolve(nullptr);
}

void command_mini_progress(shell::InvokeCall& call, AppState&) {
    call.reply.resolve_text(mini_progress_text(std::chrono::steady_clock::now()));
}

} // namespace kesra::app
