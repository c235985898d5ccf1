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
#include "kesra/i18n.hpp"
#include "kesra/utf8.hpp"
#include "kesra/wire.hpp"
#include "launch/routing.hpp"
#include "shell/shell.hpp"

namespace kesra::app {
namespace {

Language language_of(const Settings& settings) {
    return ui_is_english(settings.ui.language) ? Language::En : Language::Ja;
}

std::vector<std::string> display_paths(const std::vector<std::filesystem::path>& paths) {
    std::vector<std::string> out;
    out.reserve(paths.size());
    for (const auto& p : paths)
        out.push_back(utf8_lossy(p.native()));
    return out;
}

// The open ledger, or the page's record of why there is none.
std::variant<LedgerHandle, ErrorDto> open_ledger(const AppState& state) {
    auto handle = ledger_handle(state);
    if (auto* h = std::get_if<LedgerHandle>(&handle); h && !*h)
        return ErrorDto{.code = "INTERNAL", .message = "the ledger is not open"};
    return handle;
}

JobOutcome run_compress(LedgerContext& ledger, CompressOptions options, const InputSet& input, bool open_when_done,
                        const std::shared_ptr<shell::DesktopServices>& services, JobEvents& events,
                        const JobContext& context) {
    auto report = compress_run(ledger, std::move(options), input, events, context.control->cancelled);
    if (!report.ok())
        return std::move(report).error();
    if (open_when_done && services) {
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
    const auto* r = std::get_if<R>(&replay);
    if (!r)
        return replay_options_unreadable();
    // The text form never throws on a stored text that is not UTF-8.
    auto value = nlohmann::json::parse(json_text(r->opts), nullptr, false);
    if (value.is_discarded())
        return replay_options_unreadable();
    auto opts = compress_opts_read(value);
    if (!opts.ok())
        return replay_options_unreadable();
    std::vector<std::filesystem::path> paths(r->paths.begin(), r->paths.end());
    return each ? start_compress_each(state, id, std::move(paths), std::move(*opts))
                : start_compress(state, id, std::move(paths), std::move(*opts));
}

// A file manager's request: every option from the settings, the folder of a "here" request.
std::optional<ErrorDto> start_background(const Uuid& id, const LaunchRequest& request, bool each) {
    const auto state = shell::managed<AppState>();
    if (!state)
        return ErrorDto{.code = "INTERNAL", .message = "the program is not set up"};
    CompressOpts opts;
    if (request.has_dir())
        opts.out_dir = request.dir;
    std::vector<std::filesystem::path> paths(request.paths.begin(), request.paths.end());
    return each ? start_compress_each(*state, id, std::move(paths), std::move(opts))
                : start_compress(*state, id, std::move(paths), std::move(opts));
}

Result<Answer> started(const std::optional<ErrorDto>& refused, const Uuid& id) {
    if (refused)
        return Answer::error(*refused);
    return nlohmann::json(id.to_string());
}

} // namespace

JobOutcome run_compress_each(CompressEachJob job, JobReporter& progress, const JobContext& context) {
    SilentReporter silent;
    const auto outcome = run_batch_items(
        job.items, progress, *context.control, job.ledger->ledger,
        [&](const std::filesystem::path& item) -> Result<OrderedJson> {
            const std::vector<std::filesystem::path> one{item};
            KESRA_TRY_ASSIGN(input, source_walk_inputs(one));
            KESRA_TRY_ASSIGN(plan, compress_opts_resolve(job.settings, item, 1, job.opts));
            KESRA_TRY_ASSIGN(report,
                             compress_run(*job.ledger,
                                          compress_options_build(std::move(plan), job.opts, job.default_password),
                                          input, silent, context.control->cancelled));
            return compress_report_to_json(report);
        });
    job.default_password.reset();
    job.opts.manual_password.reset();
    job_open_output_folder(job.open_when_done ? std::optional(job.out_dir) : std::nullopt, outcome.succeeded > 0);
    return batch_outcome_to_json(outcome);
}

std::optional<ErrorDto> start_compress(AppState& state, const Uuid& id, std::vector<std::filesystem::path> paths,
                                       CompressOpts opts) {
    auto slot = open_ledger(state);
    if (auto* error = std::get_if<ErrorDto>(&slot))
        return *error;
    auto ledger = std::get<LedgerHandle>(std::move(slot));
    const Settings settings = app_settings(state);
    const std::filesystem::path first = paths.empty() ? std::filesystem::path() : paths.front();
    auto plan = compress_opts_resolve(settings, first, paths.size(), opts);
    if (!plan.ok())
        return dto(std::move(plan).error());
    auto default_password = default_password_or_error(ledger->ledger, plan->mode, language_of(settings));
    if (!default_password.ok())
        return dto(std::move(default_password).error());
    const bool open_when_done = compress_open_when_done(settings, *plan, first);
    const bool typed = plan->mode == PasswordMode::manual;
    CompressOptions options = compress_options_build(std::move(*plan), opts, *default_password);
    default_password->reset();
    auto input = source_walk_inputs(paths);
    if (!input.ok())
        return dto(std::move(input).error());

    JobRequest request{.id = id, .kind = "compress", .replay = std::nullopt, .start_at_once = typed, .body = {}};
    if (!typed)
        request.replay = ReplayCompress{display_paths(paths), compress_opts_replay_json(opts)};
    opts.manual_password.reset();
    request.body = [ledger = std::move(ledger), options = std::move(options), input = std::move(*input), open_when_done,
                    services = state.services](JobEvents& events, const JobContext& context) mutable {
        return run_compress(*ledger, std::move(options), input, open_when_done, services, events, context);
    };
    jobs_register(state, std::move(request));
    return std::nullopt;
}

std::optional<ErrorDto> start_compress_each(AppState& state, const Uuid& id, std::vector<std::filesystem::path> paths,
                                            CompressOpts opts) {
    auto slot = open_ledger(state);
    if (auto* error = std::get_if<ErrorDto>(&slot))
        return *error;
    auto ledger = std::get<LedgerHandle>(std::move(slot));
    if (opts.output)
        return dto(CoreError::invalid_argument("one exact output path cannot take one ZIP per item"));
    auto items = collect_each_items(paths);
    if (!items.ok())
        return dto(std::move(items).error());
    Settings settings = app_settings(state);
    auto plan = compress_opts_resolve(settings, items->front(), 1, opts);
    if (!plan.ok())
        return dto(std::move(plan).error());
    auto default_password = default_password_or_error(ledger->ledger, plan->mode, language_of(settings));
    if (!default_password.ok())
        return dto(std::move(default_password).error());
    const bool typed = plan->mode == PasswordMode::manual;

    JobRequest request{.id = id, .kind = "compress_each", .replay = std::nullopt, .start_at_once = typed, .body = {}};
    if (!typed)
        request.replay = ReplayCompressEach{display_paths(paths), compress_opts_replay_json(opts)};
    CompressEachJob job{.ledger = std::move(ledger),
                        .items = std::move(*items),
                        .opts = std::move(opts),
                        .settings = std::move(settings),
                        .default_password = std::move(*default_password),
                        .out_dir = plan->out_dir,
                        .open_when_done = false};
    job.open_when_done = compress_open_when_done(job.settings, *plan, job.items.front());
    request.body = [job = std::move(job)](JobEvents& events, const JobContext& context) mutable {
        return run_compress_each(std::move(job), events, context);
    };
    jobs_register(state, std::move(request));
    return std::nullopt;
}

void compress_starters_register() {
    replay_starter_set("compress", [](AppState& state, const Uuid& id, const Replay& replay) {
        return replay_with<ReplayCompress>(state, id, replay, false);
    });
    replay_starter_set("compress_each", [](AppState& state, const Uuid& id, const Replay& replay) {
        return replay_with<ReplayCompressEach>(state, id, replay, true);
    });
    background_starter_set(LaunchKind::compress, [](const Uuid& id, const LaunchRequest& request) {
        return start_background(id, request, false);
    });
    background_starter_set(LaunchKind::compress_each, [](const Uuid& id, const LaunchRequest& request) {
        return start_background(id, request, true);
    });
}

namespace commands {

// The starts walk their inputs, which may be large folders: off the task workers.
Result<Answer> compress_start(CommandContext& context, const CompressStartArgs& args) {
    KESRA_TRY_ASSIGN(id, Uuid::new_v4());
    return blocking_wait(
        context, [&] { return started(app::start_compress(context.state(), id, args.paths, args.opts.clone()), id); });
}

Result<Answer> compress_each_start(CommandContext& context, const CompressStartArgs& args) {
    KESRA_TRY_ASSIGN(id, Uuid::new_v4());
    return blocking_wait(context, [&] {
        return started(app::start_compress_each(context.state(), id, args.paths, args.opts.clone()), id);
    });
}

Result<Answer> each_items(CommandContext& context, const EachItemsArgs& args) {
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
