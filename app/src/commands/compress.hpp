// The compress commands of the window: compress_start (one archive of every input),
// compress_each_start (one archive per item, one job), each_items (the items such a start would
// make) and pick_documents (no document picker here); their starters, which resolve the request,
// refuse what cannot run and register the job; and the two workers with their outcomes.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/batch_job.hpp"
#include "commands/context.hpp"
#include "commands/door.hpp"
#include "commands/operation_options.hpp"
#include "jobs/job_hooks.hpp"
#include "jobs/payloads.hpp"
#include "kesra/compress_request.hpp"
#include "launch/routing.hpp"

namespace kesra::app {

using CompressStartArgs = OperationArgs<CompressOpts>;

struct PickDocumentsArgs {
    std::string kind;
    static constexpr auto fields() { return std::array{field<&PickDocumentsArgs::kind>("kind")}; }
};

// Register the job under `id`; nothing, or why not (nothing registered, every secret copy wiped).
std::optional<ErrorDto> start_compress(const CommandContext& context, const Uuid& id,
                                       std::vector<std::filesystem::path> paths, CompressOpts opts);
std::optional<ErrorDto> start_compress_each(const CommandContext& context, const Uuid& id,
                                            std::vector<std::filesystem::path> paths, CompressOpts opts);

// What a compress-each job runs with.
using CompressEachJob = BatchJob<CompressRequest>;

// The compress-each worker: the items one after another, each resolved again and given the silent
// reporter; one progress step per item on `progress`, one snapshot after the last; stops before an
// item once the job is cancelled. The batch's outcome (batch_outcome_to_json).
JobOutcome run_compress_each(CompressEachJob job, JobReporter& progress, const JobContext& context);

// The restart's and the background's starters of "compress" and "compress_each".
void compress_starters_add(JobHooks& jobs, LaunchHooks& launch);

namespace commands {

Result<Answer> compress_start(CommandContext& context, const CompressStartArgs& args);
Result<Answer> compress_each_start(CommandContext& context, const CompressStartArgs& args);
Result<Answer> each_items(CommandContext& context, const PathsArgs& args);
Result<Answer> pick_documents(CommandContext& context, const PickDocumentsArgs& args);

} // namespace commands
} // namespace kesra::app
