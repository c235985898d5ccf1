#include "commands/jobs.hpp"

#include "jobs/interrupted.hpp"
#include "jobs/questions.hpp"
#include "jobs/views.hpp"
#include "jobs/worker.hpp"
#include "windows/progress_window.hpp"

namespace kesra::app::commands {

Result<Answer> job_start_now(CommandContext&, const JobIdArgs& args) {
    return nlohmann::json(start_now_name(app::job_start_now(args.job_id)));
}

Result<Answer> job_cancel(CommandContext& context, const JobIdArgs& args) {
    jobs_cancel(context.state(), args.job_id);
    return Answer();
}

Result<Answer> job_confirm(CommandContext& context, const JobConfirmArgs& args) {
    job_confirm_answer(context.state(), args.job_id, args.proceed);
    return Answer();
}

Result<Answer> job_conflict(CommandContext& context, const JobConflictArgs& args) {
    job_conflict_answer(context.state(), args.job_id, ConflictAnswer{args.choice, args.all});
    return Answer();
}

Result<Answer> job_describe(CommandContext& context, const JobDescribeArgs& args) {
    jobs_panel_describe(args.job_id, args.title, context.label() == "main");
    describe_job(args.job_id, args.title, args.inputs.value_or(std::vector<std::string>{}), context.label());
    sync_progress_window();
    return Answer();
}

Result<Answer> queue_rerun(CommandContext& context, const NoArgs&) {
    return Answer::text(replay_outcome_json(replay_start(context.state())));
}

Result<Answer> jobs_snapshot(CommandContext&, const NoArgs&) { return Answer::text(jobs_snapshot_text()); }

Result<Answer> panel_take_jobs(CommandContext&, const NoArgs&) { return Answer::text(panel_take_jobs_text()); }

Result<Answer> panel_release(CommandContext&, const PanelReleaseArgs& args) {
    app::panel_release(args.job_ids);
    return Answer();
}

// The rows' times are the registry's, on the steady clock.
Result<Answer> mini_progress(CommandContext&, const NoArgs&) {
    return Answer::text(mini_progress_text(std::chrono::steady_clock::now()));
}

} // namespace kesra::app::commands
