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
#include "kesra/utf8.hpp"
#include "kesra/wire.hpp"
#include "launch/routing.hpp"
#include "shell/shell.hpp"

namespace kesra::app {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> given(const std::optional<std::string>& text) {
    if (text && !text->empty())
        return text;
    return std::nullopt;
}

// "Out/" names the folder Out, as the core reads it.
fs::path folder_named(fs::path path) {
    if (!path.has_filename() && path.has_relative_path())
        return path.parent_path();
    return path;
}

// A path's components as they name a place: no empty ones (doubled or trailing separators), no
// "." after the first.
std::vector<std::string> place_components(const fs::path& path) {
    std::vector<std::string> out;
    for (const auto& part : path) {
        const std::string& name = part.native();
        if (name.empty() || (name == "." && !out.empty()))
            continue;
        out.push_back(name);
    }
    return out;
}

PasswordSaveMode save_mode_of(RememberMode remember) {
    switch (remember) {
    case RememberMode::ask:
        return PasswordSaveMode::ask;
    case RememberMode::auto_:
        return PasswordSaveMode::always;
    case RememberMode::never:
        break;
    }
    return PasswordSaveMode::never;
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
    if (report.save_pending || !report.record_id)
        return false;
    if (report.matched == LedgerSource::manual)
        return true;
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
    const fs::path archive = options.archive;
    struct stat st {};
    if (::stat(archive.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return CoreError::input_not_found(archive);
    KESRA_TRY(extract_destination_folder(options));
    KESRA_TRY_ASSIGN(format, detect_archive_file(archive));

    auto extracted = extract_run(ledger.ledger, std::move(options), format, self_extractor_start, events,
                                 context.control->cancelled);
    if (!extracted.ok()) {
        if (format == ArchiveFormat::unknown)
            return explain_unsupported_archive(std::move(extracted).error(), archive, identify_file);
        return std::move(extracted).error();
    }
    ExtractReport report = std::move(extracted).value();
    if (recorded_a_password(report))
        backup_auto_request(ledger.ledger);
    if (report.save_pending) {
        KESRA_TRY_ASSIGN(token, Uuid::new_v4());
        PendingExtractSave entry{.archive = archive, .report = report, .password = std::nullopt};
        if (report.matched == LedgerSource::manual)
            entry.password = std::move(job.typed);
        state.extract_saves.insert(*state.clock, token, std::move(entry));
        report.save_token = token;
    }
    job.typed.reset();
    if (job.open_when_done)
        extract_show_result(state, report.dest);
    return extract_report_to_json(report);
}

std::optional<ErrorDto> replay_extract(AppState& state, const Uuid& id, const Replay& replay) {
    const auto* extract = std::get_if<ReplayExtract>(&replay);
    if (!extract)
        return replay_options_unreadable();
    ExtractRequest request{.path = fs::path(extract->path), .dest_dir = extract->dest_dir, .flat = extract->flat};
    return start_extract(CommandContext(state, ""), id, std::move(request));
}

std::optional<ErrorDto> background_extract(AppState& state, const Uuid& id, const LaunchRequest& launch) {
    if (launch.paths.empty())
        return ErrorDto{.code = "INTERNAL", .message = "internal error: nothing to extract"};
    return start_extract(CommandContext(state, ""), id, ExtractRequest{.path = fs::path(launch.paths.front())});
}

} // namespace

void extract_show_result(AppState& state, const fs::path& dest) {
    std::error_code ec;
    if (fs::is_directory(dest, ec)) {
        if (state.services)
            (void)state.services->open_folder(dest);
        return;
    }
    const fs::path absolute = fs::absolute(dest, ec);
    if (!ec && state.services)
        (void)state.services->reveal_in_folder(absolute);
}

std::string extract_folder_stem(const fs::path& archive) {
    const fs::path name = archive.filename();
    if (name.empty() || name == "." || name == "..")
        return "extracted";
    return utf8_lossy(name.stem().native());
}

Result<ExtractPlace> extract_place(const fs::path& archive, const std::optional<std::string>& dest,
                                   const std::optional<std::string>& dest_dir, const std::optional<bool>& flat,
                                   const ExtractSettings& settings) {
    std::optional<fs::path> folder;
    if (const auto text = given(dest_dir))
        folder = fs::path(*text);
    else if (settings.destination == ExtractDestination::folder && settings.folder && !settings.folder->empty())
        folder = *settings.folder;

    ExtractPlace place;
    place.folder = folder;
    if (flat.value_or(false)) {
        if (!folder)
            return CoreError::invalid_argument("no destination folder given");
        place.dest = folder_named(*folder);
        place.flat = true;
    } else if (const auto text = given(dest)) {
        place.dest = folder_named(fs::path(*text));
    } else if (folder) {
        place.dest = *folder / extract_folder_stem(archive);
    }
    return place;
}

bool extract_opens_when_done(const fs::path& archive, const std::optional<bool>& flat,
                             const std::optional<fs::path>& folder, const ExtractSettings& settings) {
    if (flat || !settings.open_folder || !folder)
        return false;
    if (!archive.has_parent_path())
        return true;
    return place_components(*folder) != place_components(archive.parent_path());
}

std::optional<ErrorDto> start_extract(const CommandContext& context, const Uuid& id, ExtractRequest request) {
    const LedgerAccess access = context.ledger();
    if (!access)
        return access.problem();
    LedgerHandle ledger = access.handle();
    if (request.manual_password && request.manual_password->view().empty())
        request.manual_password.reset();
    // A closed lock is no refusal here: the job looks again when it runs.
    const bool locked = !context.require_unlocked(*ledger).ok();
    const Settings settings = context.settings();
    auto place = extract_place(request.path, request.dest, request.dest_dir, request.flat, settings.extract);
    if (!place.ok())
        return error_dto_from_core(std::move(place).error());

    ExtractJob job;
    job.open_when_done = extract_opens_when_done(request.path, request.flat, place->folder, settings.extract);
    ExtractOptions& o = job.options;
    o.max_entries = kDefaultMaxEntries;
    o.max_ratio = kDefaultMaxRatio;
    o.tidy_names = settings.extract.names.tidy;
    o.skip_mac_files = settings.extract.names.skip_mac_files;
    o.archive = request.path;
    o.dest = place->dest;
    o.flat = place->flat;
    o.smart_single = settings.extract.smart_single;
    o.overwrite_only_newer = settings.extract.overwrite_only_newer;
    o.overwrite_confirm = settings.extract.overwrite_confirm;
    o.on_conflict = static_cast<ConflictRule>(settings.extract.on_conflict);
    o.ledger_gate = locked ? LedgerGate::locked : LedgerGate::open;
    o.save_password = save_mode_of(settings.extract.remember);
    o.saved_search = request.ledger_source;
    o.external_tools = settings.external_tools;
    const bool typed = request.manual_password.has_value();
    if (typed) {
        job.typed = request.manual_password->clone();
        o.password = std::move(request.manual_password);
    }
    job.ledger = std::move(ledger);

    JobRequest registered{.id = id, .kind = "extract", .replay = std::nullopt, .start_at_once = typed, .body = {}};
    if (!typed && !request.ledger_source)
        registered.replay =
            ReplayExtract{.path = request.path.native(), .dest_dir = request.dest_dir, .flat = request.flat};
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
