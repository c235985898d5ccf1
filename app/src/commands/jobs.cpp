/*
 * Answers the page's commands on jobs by passing each one to the job system and wrapping what
 * comes back. A handler takes the whole state or only the job registry from its context, makes its
 * call and returns. Commands that only act give an empty answer, while those that read hand on
 * JSON text built by the job system. No handler here builds an error of its own. Two do more than
 * one step: describing a job stores the title twice and then syncs the progress window, and
 * rerunning interrupted work may also show a notice.
 */
#include "commands/jobs.hpp"

#include "jobs/interrupted.hpp"
#include "jobs/questions.hpp"
#include "jobs/views.hpp"
#include "jobs/worker.hpp"
#include "notices/notifications.hpp"
#include "windows/progress_window.hpp"

namespace kesra::app::commands {
namespace {

// The notice of the records that did not start again, in the user's language.
void tell_failed(const ReplayOutcome& outcome, Language lang) {
    // Needs at least one failed record, because front() on an empty list is undefined; queue_rerun
    // checks this before it calls. Three failures give the count 3 with the message of the first
    // alone.
    const bool english = lang == Language::En;
    const std::string count = std::to_string(outcome.failed.size());
    const std::string& first = outcome.failed.front().second.message;
    show_notification(english ? "Interrupted work could not start again" : "中断された作業を再開できませんでした",
                      english ? count + " could not start (" + first + "). They are kept for the next try."
                              : count + " 件を開始できませんでした（" + first + "）。次に試せるよう残してあります。");
}

} // namespace

Result<Answer> job_start_now(CommandContext& context, const JobIdArgs& args) {
    // The app:: prefix names the job system's function, not this command of the same name.
    return nlohmann::json(start_now_name(app::job_start_now(context.state(), args.job_id)));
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
    // The panel is also told whether the describing window is the main one. Missing inputs become
    // an empty list for the registry.
    jobs_panel_describe(context.jobs(), args.job_id, args.title, context.label() == "main");
    describe_job(context.jobs(), args.job_id, args.title, args.inputs.value_or(std::vector<std::string>{}),
                 context.label());
    // Comes last, when both descriptions are stored, so the sync works with the new title.
    sync_progress_window(context.state());
    return Answer();
}

Result<Answer> queue_rerun(CommandContext& context, const NoArgs&) {
    // The notice's task holds its own copies of the outcome and the language, so it depends on
    // nothing in this frame. Its result is dropped: the page gets the full outcome either way.
    const ReplayOutcome outcome = replay_start(context.state());
    // The notice is a D-Bus call that may wait for the service: not on the main thread.
    if (!outcome.failed.empty())
        (void)context.run_blocking([outcome, lang = context.language()] { tell_failed(outcome, lang); });
    return Answer::text(replay_outcome_json(outcome));
}

Result<Answer> jobs_snapshot(CommandContext& context, const NoArgs&) {
    return Answer::text(jobs_snapshot_text(context.jobs()));
}

Result<Answer> panel_take_jobs(CommandContext& context, const NoArgs&) {
    return Answer::text(panel_take_jobs_text(context.jobs()));
}

Result<Answer> panel_release(CommandContext& context, const PanelReleaseArgs& args) {
    app::panel_release(context.state(), args.job_ids);
    return Answer();
}

// The rows' times are the registry's, on the steady clock.
Result<Answer> mini_progress(CommandContext& context, const NoArgs&) {
    return Answer::text(mini_progress_text(context.jobs(), std::chrono::steady_clock::now()));
}

} // namespace kesra::app::commands
