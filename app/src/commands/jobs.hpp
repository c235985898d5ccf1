// The commands of the job system: starting a waiting job now, cancelling, the answers to the
// questions of running jobs, descriptions, the three places of jobs and the run of interrupted work.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "commands/context.hpp"
#include "commands/door.hpp"

namespace kesra::app {

// fields() ties a member to the page's key for it: the member can be renamed freely, but changing
// the text "jobId" breaks the page's calls. The same holds for the structs below.
struct JobIdArgs {
    Uuid job_id;
    static constexpr auto fields() { return std::array{field<&JobIdArgs::job_id>("jobId")}; }
};

struct JobConfirmArgs {
    Uuid job_id;
    // Starts as false, so a value nobody filled in does not let the job go on.
    bool proceed = false;
    static constexpr auto fields() {
        return std::array{field<&JobConfirmArgs::job_id>("jobId"), field<&JobConfirmArgs::proceed>("proceed")};
    }
};

struct JobConflictArgs {
    Uuid job_id;
    // Travels with `all` to the job system as one ConflictAnswer.
    ConflictChoice choice = ConflictChoice::keep_both;
    bool all = false;
    static constexpr auto fields() {
        return std::array{field<&JobConflictArgs::job_id>("jobId"), field<&JobConflictArgs::choice>("choice"),
                          field<&JobConflictArgs::all>("all")};
    }
};

struct JobDescribeArgs {
    Uuid job_id;
    std::string title;
    // A missing list and an empty one differ here, but job_describe turns both into an empty list.
    std::optional<std::vector<std::string>> inputs;
    static constexpr auto fields() {
        return std::array{field<&JobDescribeArgs::job_id>("jobId"), field<&JobDescribeArgs::title>("title"),
                          field<&JobDescribeArgs::inputs>("inputs")};
    }
};

struct PanelReleaseArgs {
    // One call can release several jobs.
    std::vector<Uuid> job_ids;
    static constexpr auto fields() { return std::array{field<&PanelReleaseArgs::job_ids>("jobIds")}; }
};

namespace commands {

// Shares JobIdArgs with job_cancel, and answers with the name of the start's outcome where
// job_cancel answers with nothing.
Result<Answer> job_start_now(CommandContext& context, const JobIdArgs& args);
Result<Answer> job_cancel(CommandContext& context, const JobIdArgs& args);
Result<Answer> job_confirm(CommandContext& context, const JobConfirmArgs& args);
Result<Answer> job_conflict(CommandContext& context, const JobConflictArgs& args);
Result<Answer> job_describe(CommandContext& context, const JobDescribeArgs& args);
// Records that fail to start are no error of the command: they are part of the outcome it answers
// with.
Result<Answer> queue_rerun(CommandContext& context, const NoArgs& args);
Result<Answer> jobs_snapshot(CommandContext& context, const NoArgs& args);
Result<Answer> panel_take_jobs(CommandContext& context, const NoArgs& args);
Result<Answer> panel_release(CommandContext& context, const PanelReleaseArgs& args);
// Progress is worked out for the moment of the call.
Result<Answer> mini_progress(CommandContext& context, const NoArgs& args);

} // namespace commands
} // namespace kesra::app
