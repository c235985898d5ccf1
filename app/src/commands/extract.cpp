/*
 * Runs an archive extraction as a job and keeps a used password until the user decides about
 * saving it. The start command, job replays and background launches build an ExtractRequest and
 * meet in start_extract, which plans the destination, notes whether the ledger is locked and
 * submits a body. That body later calls run_extract_job, which looks at the lock again, extracts
 * and answers with the report as JSON. When a save is pending, the report and a typed password
 * wait in state.extract_saves under a token, and extracted_save settles such an entry by writing
 * the ledger record.
 */
#include "commands/extract.hpp"

#include <sys/stat.h>

#include <system_error>
#include <utility>
#include <vector>

#include "jobs/interrupted.hpp"
#include "jobs/job_events.hpp"
#include "kesra/archive_detect.hpp"
#include "kesra/archive_kind.hpp"
#include "kesra/auto_backup.hpp"
#include "kesra/extraction_record.hpp"
#include "kesra/identify_file.hpp"
#include "kesra/ledger_lock.hpp"
#include "kesra/ledger_passwords.hpp"
#include "kesra/operation_plans.hpp"
#include "kesra/utf8.hpp"
#include "kesra/wire.hpp"
#include "launch/routing.hpp"
#include "shell/shell.hpp"

namespace kesra::app {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> path_of(const std::optional<std::string>& text) {
    return text ? std::optional<fs::path>(*text) : std::nullopt;
}

// What the job's body owns: the core's request, the ledger, the job's own copy of a typed password
// (the pending save takes it) and whether to open the result.
struct ExtractJob {
    ExtractOptions options;
    LedgerHandle ledger;
    std::optional<SecretString> typed;
    bool open_when_done = false;
};

// The ledger was changed for this extraction: a typed password recorded, or one found on another
// record recorded for this archive.
bool recorded_a_password(const ExtractReport& report) {
    // While a save is pending the password is not recorded yet, and without a record id there is
    // no record that could have changed.
    if (report.save_pending || !report.record_id)
        return false;
    if (report.matched == LedgerSource::manual)
        return true;
    // A search hit counts unless it came from this archive's own record: source A with record B
    // gives true, source A with record A gives false, and a hit without a source gives true.
    return report.matched == LedgerSource::ledger_search &&
           (!report.ledger_source || *report.ledger_source != *report.record_id);
}

JobOutcome run_extract_job(AppState& state, ExtractJob job, JobEvents& events, const JobContext& context) {
    ExtractOptions& options = job.options;
    LedgerContext& ledger = *job.ledger;
    // A lock turned off since the start lets the ledger in; one still on keeps it out, even in an
    // unlocked period.
    if (options.ledger_gate == LedgerGate::locked) {
        KESRA_TRY_ASSIGN(status, ledger_lock_status(ledger));
        if (!status.on)
            options.ledger_gate = LedgerGate::open;
    }
    // Copied before options is moved into extract_run, because the error path and the pending save
    // below still need the path.
    const fs::path archive = options.archive;
    struct stat st {};
    // stat follows links, so a link to a regular file passes, while a folder or a pipe is answered
    // like a missing path.
    if (::stat(archive.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return CoreError::input_not_found(archive);
    KESRA_TRY_ASSIGN(format, detect_archive_file(archive));

    auto extracted = extract_run(ledger.ledger, std::move(options), format, self_extractor_start, events,
                                 context.control->cancelled);
    if (!extracted.ok()) {
        // An unknown format does not stop the job by itself: extraction is tried first, and only
        // its failure leads to an explanation of the file. For a known format the core's error is
        // passed on unchanged.
        if (format == ArchiveFormat::unknown)
            return explain_unsupported_archive(std::move(extracted).error(), archive, identify_file);
        return std::move(extracted).error();
    }
    ExtractReport report = std::move(extracted).value();
    if (recorded_a_password(report))
        backup_auto_request(ledger.ledger);
    if (report.save_pending) {
        KESRA_TRY_ASSIGN(token, Uuid::new_v4());
        // The entry copies the report before save_token is set, so the token goes only into the
        // answered report. The password stays empty unless it was typed; extracted_save then reads
        // it from the source record.
        PendingExtractSave entry{.archive = archive, .report = report, .password = std::nullopt};
        if (report.matched == LedgerSource::manual)
            entry.password = std::move(job.typed);
        state.extract_saves.insert(*state.clock, token, std::move(entry));
        report.save_token = token;
    }
    // Drops the typed copy when no pending save took it, before the result is shown.
    job.typed.reset();
    if (job.open_when_done)
        extract_show_result(state, report.dest);
    return extract_report_to_json(report);
}

std::optional<ErrorDto> replay_extract(AppState& state, const Uuid& id, const Replay& replay) {
    const auto* extract = std::get_if<ReplayExtract>(&replay);
    if (!extract)
        return replay_options_unreadable();
    // The temporary context is enough here, because the submitted body keeps a reference to the
    // state and not to the context.
    ExtractRequest request{.path = fs::path(extract->path), .dest_dir = extract->dest_dir, .flat = extract->flat};
    return start_extract(CommandContext(state, ""), id, std::move(request));
}

std::optional<ErrorDto> background_extract(AppState& state, const Uuid& id, const LaunchRequest& launch) {
    if (launch.paths.empty())
        return ErrorDto{.code = "INTERNAL", .message = "internal error: nothing to extract"};
    // Just the first path is extracted; further paths in the launch request are not looked at
    // here.
    return start_extract(CommandContext(state, ""), id, ExtractRequest{.path = fs::path(launch.paths.front())});
}

} // namespace

void extract_show_result(AppState& state, const fs::path& dest) {
    std::error_code ec;
    // With an error code passed, a path that cannot be read gives false instead of throwing, so it
    // falls through to the reveal below.
    if (fs::is_directory(dest, ec)) {
        if (state.services)
            (void)state.services->open_folder(dest);
        return;
    }
    const fs::path absolute = fs::absolute(dest, ec);
    if (!ec && state.services)
        (void)state.services->reveal_in_folder(absolute);
}

std::optional<ErrorDto> start_extract(const CommandContext& context, const Uuid& id, ExtractRequest request) {
    const LedgerAccess access = context.ledger();
    if (!access)
        return access.problem();
    LedgerHandle ledger = access.handle();
    // An empty typed password counts as none, so it neither makes the job start at once nor costs
    // it its replay entry.
    if (request.manual_password && request.manual_password->view().empty())
        request.manual_password.reset();
    // A closed lock is no refusal here: the job looks again when it runs.
    const bool locked = !context.require_unlocked(*ledger).ok();
    auto plan = extract_plan(context.settings(), ExtractAsk{.archive = request.path,
                                                            .dest = path_of(request.dest),
                                                            .dest_dir = path_of(request.dest_dir),
                                                            .flat = request.flat});
    if (!plan.ok())
        return error_dto_from_core(std::move(plan).error());

    ExtractJob job;
    job.open_when_done = plan->opens_when_done;
    job.options = std::move(plan->options);
    ExtractOptions& o = job.options;
    o.ledger_gate = locked ? LedgerGate::locked : LedgerGate::open;
    o.saved_search = request.ledger_source;
    const bool typed = request.manual_password.has_value();
    if (typed) {
        // Two copies are needed: the one in the options is moved into extract_run, and this clone
        // is left for a pending save.
        job.typed = request.manual_password->clone();
        o.password = std::move(request.manual_password);
    }
    // Moved only now, since the lock check above still used the handle.
    job.ledger = std::move(ledger);

    JobRequest registered{.id = id, .kind = "extract", .replay = std::nullopt, .start_at_once = typed, .body = {}};
    // The replay is filled without a password or ledger source, so a request carrying either gets
    // no replay rather than one that would restart without it.
    if (!typed && !request.ledger_source)
        registered.replay =
            ReplayExtract{.path = request.path.native(), .dest_dir = request.dest_dir, .flat = request.flat};
    // The state is captured by reference and must outlive the job. The lambda is mutable because
    // it moves the job out, so the body is good for one run.
    registered.body = [&state = context.state(), job = std::move(job)](JobEvents& events,
                                                                       const JobContext& job_context) mutable {
        return run_extract_job(state, std::move(job), events, job_context);
    };
    context.submit(std::move(registered));
    return std::nullopt;
}

void extract_starters_add(JobHooks& jobs, LaunchHooks& launch) {
    jobs.replay_starters.insert_or_assign("extract", replay_extract);
    launch.background_starters.insert_or_assign(LaunchKind::extract, background_extract);
}

namespace commands {

Result<Answer> extract_start(CommandContext& context, const ExtractStartArgs& args) {
    KESRA_TRY_ASSIGN(id, Uuid::new_v4());
    ExtractRequest request{
        .path = fs::path(args.path), .dest = args.dest, .dest_dir = args.dest_dir, .flat = args.flat};
    if (args.manual_password)
        request.manual_password = args.manual_password->clone();
    if (auto refused = start_extract(context, id, std::move(request)))
        return Answer::error(std::move(*refused));
    return nlohmann::json(id.to_string());
}

Result<Answer> extracted_save(CommandContext& context, const SaveAnswerArgs& args) {
    return answer_pending_save(
        context, context.state().extract_saves, args,
        [](LedgerContext& ledger, PendingExtractSave& entry) -> Result<Uuid> {
            if (entry.password)
                return ledger_record_extraction(ledger.ledger, entry.archive, entry.report, *entry.password);
            if (!entry.report.ledger_source)
                return CoreError::invalid_argument("no password to keep for this extraction");
            std::optional<SecretString> password;
            {
                // The guard ends with this block, so it no longer holds the ledger when
                // ledger_record_extraction is handed the same ledger below.
                auto guard = ledger.ledger.lock();
                KESRA_TRY_ASSIGN(found, ledger_password_by_id(guard.conn(), *entry.report.ledger_source));
                password = std::move(found);
            }
            if (!password)
                return CoreError::invalid_argument("the source row is gone");
            return ledger_record_extraction(ledger.ledger, entry.archive, entry.report, *password);
        });
}

} // namespace commands
} // namespace kesra::app
