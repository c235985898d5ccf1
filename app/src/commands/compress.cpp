/*
 * Turns a request to compress into a registered job and runs it, whether the request comes from a
 * window command, a restart's replay or a file manager. All three supply a CompressOpts and meet
 * in start_compress or start_compress_each, which check the ledger, resolve settings and password,
 * and submit a body that calls run_compress or run_compress_each. A refused start returns its
 * error before the submit, so no job exists for it. The body owns what it needs, since a job can
 * outlast the command that started it.
 */
#include "commands/compress.hpp"

#include <system_error>

#include "commands/blocking_work.hpp"
#include "jobs/batch_items.hpp"
#include "jobs/interrupted.hpp"
#include "jobs/job_events.hpp"
#include "jobs/worker.hpp"
#include "kesra/compress_inputs.hpp"
#include "kesra/compress_items.hpp"
#include "kesra/compress_job.hpp"
#include "kesra/utf8.hpp"
#include "kesra/wire.hpp"
#include "launch/routing.hpp"
#include "shell/shell.hpp"

namespace kesra::app {
namespace {

// Runs inside the job's body. A failed run ends here with its error as the outcome; the folder is
// shown only after success and cannot change the outcome.
JobOutcome run_compress(LedgerContext& ledger, CompressOptions options, const InputSet& input, bool open_when_done,
                        const std::shared_ptr<shell::DesktopServices>& services, JobEvents& events,
                        const JobContext& context) {
    auto report = compress_run(ledger, std::move(options), input, events, context.control->cancelled);
    if (!report.ok())
        return std::move(report).error();
    if (open_when_done && services) {
        // The error_code form reports a failed path resolution without throwing: the run has
        // already succeeded, so the folder is just not shown.
        std::error_code ec;
        const auto shown = std::filesystem::absolute(report->output, ec);
        if (!ec)
            (void)services->reveal_in_folder(shown); // a file manager that does not answer changes nothing
    }
    return compress_report_to_json(*report);
}

std::optional<ErrorDto> dto(CoreError error) {
    return error_dto_from_core(std::move(error));
}

// The stored options back into a request; false when they do not read.
template <class R>
std::optional<ErrorDto> replay_with(AppState& state, const Uuid& id, const Replay& replay, bool each) {
    // get_if gives null when the stored replay holds another alternative than R; that case and
    // options that do not parse end in the same refusal.
    const auto* r = std::get_if<R>(&replay);
    auto args = r ? replay_args<CompressOpts>(*r) : std::nullopt;
    if (!args)
        return replay_options_unreadable();
    // No window made this request, so the label is empty.
    const CommandContext context(state, "");
    return each ? start_compress_each(context, id, std::move(args->paths), std::move(args->opts))
                : start_compress(context, id, std::move(args->paths), std::move(args->opts));
}

// A file manager's request: every option from the settings, the folder of a "here" request.
std::optional<ErrorDto> start_background(AppState& state, const Uuid& id, const LaunchRequest& request, bool each) {
    CompressOpts opts;
    if (request.has_dir())
        opts.out_dir = request.dir;
    std::vector<std::filesystem::path> paths(request.paths.begin(), request.paths.end());
    const CommandContext context(state, "");
    return each ? start_compress_each(context, id, std::move(paths), std::move(opts))
                : start_compress(context, id, std::move(paths), std::move(opts));
}

// The id is answered once the job is registered, not when it is done. After a refusal the id names
// no job.
Result<Answer> started(const std::optional<ErrorDto>& refused, const Uuid& id) {
    if (refused)
        return Answer::error(*refused);
    return nlohmann::json(id.to_string());
}

} // namespace

JobOutcome run_compress_each(CompressEachJob job, JobReporter& progress, const JobContext& context) {
    return run_batch_job(job, progress, context,
                         [&](const std::filesystem::path& item, const SecretString* password,
                             JobReporter& silent) -> Result<OrderedJson> {
                             // A list of one gives each archive this item alone. A failed walk or
                             // run returns from the lambda, not from the worker, and so becomes
                             // this item's result.
                             const std::vector<std::filesystem::path> one{item};
                             KESRA_TRY_ASSIGN(input, source_walk_inputs(one));
                             // This item takes the place of the first input, so a folder derived
                             // from the input follows each item. Settings and password are those
                             // taken at the start, so a change made while the batch runs does not
                             // reach later items.
                             const CompressPlan plan = compress_plan(job.settings, item, job.request);
                             KESRA_TRY_ASSIGN(report, compress_run(*job.ledger, compress_plan_options(plan, password),
                                                                   input, silent, context.control->cancelled));
                             return compress_report_to_json(report);
                         });
}

std::optional<ErrorDto> start_compress(const CommandContext& context, const Uuid& id,
                                       std::vector<std::filesystem::path> paths, CompressOpts opts) {
    const LedgerAccess ledger = context.ledger();
    if (!ledger)
        return ledger.problem();
    // Has to come before front(), which is undefined on an empty vector.
    if (paths.empty())
        return dto(CoreError::invalid_argument("no input given"));
    const Settings settings = context.settings();
    const std::filesystem::path& first = paths.front();
    const CompressPlan plan = compress_plan(settings, first, compress_request_of(opts));
    auto password = mode_password(context, *ledger, plan.mode, opts.manual_password);
    if (!password.ok())
        return dto(std::move(password).error());
    const bool open_when_done = compress_open_when_done(settings, plan, first);
    const bool typed = plan.mode == PasswordMode::manual;
    // The options are built while the password is still held, because they read it through a
    // pointer; null stands for no password. The two local copies are then wiped before the walk,
    // which can take long on large folders.
    CompressOptions options = compress_plan_options(plan, *password ? &**password : nullptr);
    password->reset();
    opts.manual_password.reset();
    auto input = source_walk_inputs(paths);
    if (!input.ok())
        return dto(std::move(input).error());

    // A typed password is not kept for a restart, so such a job has no replay and asks to start at
    // once. The other modes store their paths and options, from which replay_with can start the
    // job again.
    JobRequest request{.id = id, .kind = "compress", .replay = std::nullopt, .start_at_once = typed, .body = {}};
    if (!typed)
        request.replay = ReplayCompress{display_paths(paths), opts_replay_json(opts)};
    // The lambda holds its own shares of the ledger and the services, so both live as long as the
    // body. It is mutable because the options are moved out when it is called, which makes the
    // body good for one run.
    request.body = [ledger = ledger.handle(), options = std::move(options), input = std::move(*input), open_when_done,
                    services = context.services_handle()](JobEvents& events, const JobContext& job) mutable {
        return run_compress(*ledger, std::move(options), input, open_when_done, services, events, job);
    };
    context.submit(std::move(request));
    return std::nullopt;
}

// Follows the order of start_compress but only collects the items here; the walk into each item is
// left to the worker.
std::optional<ErrorDto> start_compress_each(const CommandContext& context, const Uuid& id,
                                            std::vector<std::filesystem::path> paths, CompressOpts opts) {
    const LedgerAccess ledger = context.ledger();
    if (!ledger)
        return ledger.problem();
    if (opts.output)
        return dto(CoreError::invalid_argument("one exact output path cannot take one ZIP per item"));
    auto items = collect_each_items(paths);
    if (!items.ok())
        return dto(std::move(items).error());
    Settings settings = context.settings();
    CompressRequest request = compress_request_of(opts);
    // This plan serves to pick the password mode and the folder to show; the worker resolves
    // another for each item. front() relies on a successful collect_each_items holding at least
    // one item.
    const CompressPlan plan = compress_plan(settings, items->front(), request);
    auto password = mode_password(context, *ledger, plan.mode, opts.manual_password);
    if (!password.ok())
        return dto(std::move(password).error());
    opts.manual_password.reset();
    const bool typed = plan.mode == PasswordMode::manual;

    JobRequest job_request{.id = id, .kind = "compress_each", .replay = std::nullopt, .start_at_once = typed, .body = {}};
    // Keeps the paths as they were given, not the collected items, so a restart collects the items
    // again.
    if (!typed)
        job_request.replay = ReplayCompressEach{display_paths(paths), opts_replay_json(opts)};
    std::optional<std::filesystem::path> open_folder;
    // std::get throws for an exact target, so this relies on compress_open_when_done answering
    // false for one.
    if (compress_open_when_done(settings, plan, items->front()))
        open_folder = std::get<OutputFolder>(plan.target).folder;
    // The moves come after the last reads of items, request and settings. The job is then moved,
    // never copied, through the body into the worker, which wipes the password after the last
    // item.
    job_request.body = batch_job_body(CompressEachJob{.ledger = ledger.handle(),
                                                      .items = std::move(*items),
                                                      .request = std::move(request),
                                                      .password = std::move(*password),
                                                      .settings = std::move(settings),
                                                      .open_folder = std::move(open_folder)},
                                      run_compress_each);
    context.submit(std::move(job_request));
    return std::nullopt;
}

// The replay keys repeat the kind strings that the two starts give their JobRequest, so a rename
// has to touch both. A second call replaces the entries instead of adding to them.
void compress_starters_add(JobHooks& jobs, LaunchHooks& launch) {
    jobs.replay_starters.insert_or_assign("compress", [](AppState& state, const Uuid& id, const Replay& replay) {
        return replay_with<ReplayCompress>(state, id, replay, false);
    });
    jobs.replay_starters.insert_or_assign("compress_each", [](AppState& state, const Uuid& id, const Replay& replay) {
        return replay_with<ReplayCompressEach>(state, id, replay, true);
    });
    launch.background_starters.insert_or_assign(LaunchKind::compress,
                                                [](AppState& state, const Uuid& id, const LaunchRequest& request) {
                                                    return start_background(state, id, request, false);
                                                });
    launch.background_starters.insert_or_assign(LaunchKind::compress_each,
                                                [](AppState& state, const Uuid& id, const LaunchRequest& request) {
                                                    return start_background(state, id, request, true);
                                                });
}

namespace commands {

// The starts walk their inputs, which may be large folders: off the task workers.
Result<Answer> compress_start(CommandContext& context, const CompressStartArgs& args) {
    // Made first, so a failure here answers before any work is queued. The lambda may capture by
    // reference because blocking_wait returns only after the work has ended or failed to start.
    KESRA_TRY_ASSIGN(id, Uuid::new_v4());
    return blocking_wait(
        context, [&] { return started(app::start_compress(context, id, args.paths, args.opts.clone()), id); });
}

Result<Answer> compress_each_start(CommandContext& context, const CompressStartArgs& args) {
    KESRA_TRY_ASSIGN(id, Uuid::new_v4());
    return blocking_wait(context, [&] {
        return started(app::start_compress_each(context, id, args.paths, args.opts.clone()), id);
    });
}

Result<Answer> each_items(CommandContext& context, const PathsArgs& args) {
    // Needs no ledger and registers no job. Invalid UTF-8 is replaced in the answer, so such a
    // text is for display and may not lead back to the file.
    KESRA_TRY_ASSIGN(items, blocking_wait(context, [&] { return collect_each_items(args.paths); }));
    OrderedJson out = OrderedJson::array();
    for (const auto& item : items)
        out.push_back(utf8_lossy(item.native()));
    return Answer::text(json_text(out));
}

Result<Answer> pick_documents(CommandContext&, const PickDocumentsArgs&) {
    return CoreError::invalid_argument("document pickers are Android only");
}

} // namespace commands
} // namespace kesra::app
