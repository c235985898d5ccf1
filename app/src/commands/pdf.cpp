/*
 * Starts and runs the jobs that protect PDFs or remove their passwords, and answers questions
 * about a PDF. A start command makes an id and calls its starter, which resolves settings and
 * password, builds a JobRequest and submits it; the replay functions reach the same starters with
 * a stored request. A request with a typed password starts at once and leaves no replay record.
 * After a removal, the typed password may be kept in the ledger at once or wait in the state's
 * pdf_saves until pdf_password_save answers. pdf_candidates lists the ledger records that match a
 * PDF's marks.
 */
#include "commands/pdf.hpp"

#include <utility>
#include <vector>

#include "commands/blocking_work.hpp"
#include "jobs/batch_items.hpp"
#include "jobs/interrupted.hpp"
#include "jobs/job_events.hpp"
#include "jobs/worker.hpp"
#include "kesra/auto_backup.hpp"
#include "kesra/file_hash.hpp"
#include "kesra/i18n.hpp"
#include "kesra/ledger_lock.hpp"
#include "kesra/ledger_passwords.hpp"
#include "kesra/ledger_query.hpp"
#include "kesra/ledger_writes.hpp"
#include "kesra/output_names.hpp"
#include "kesra/pdf_job_ledger.hpp"
#include "kesra/pdf_stamp.hpp"
#include "kesra/pdf_unprotect.hpp"
#include "kesra/utf8.hpp"
#include "kesra/wire.hpp"
#include "launch/routing.hpp"
#include "shell/shell.hpp"
#include "state/lock_gate.hpp"

namespace kesra::app {

// ---- Protect ----

namespace {

std::optional<ErrorDto> protect_refusal(CoreError error) {
    return error_dto_from_core(std::move(error));
}

// A record of another kind and options that cannot be read end the same way. The job keeps its id,
// and queue_pdf_protect picks the kind again from the number of paths.
std::optional<ErrorDto> replay_pdf_protect(AppState& state, const Uuid& id, const Replay& replay) {
    const auto* r = std::get_if<ReplayPdfProtect>(&replay);
    auto args = r ? replay_args<PdfOpts>(*r) : std::nullopt;
    if (!args)
        return replay_options_unreadable();
    return queue_pdf_protect(CommandContext(state, ""), id, std::move(args->paths), std::move(args->opts));
}

} // namespace

JobOutcome run_pdf_job(PdfEachJob job, JobReporter& progress, const JobContext& context) {
    return run_batch_job(job, progress, context,
                         [&](const std::filesystem::path& path, const SecretString* password,
                             JobReporter& silent) -> Result<OrderedJson> {
                             // Options are resolved anew for each PDF, since the output folder can
                             // depend on its path. An error returns from this lambda, not from
                             // run_pdf_job.
                             KESRA_TRY_ASSIGN(
                                 report, pdf_protect_job(*job.ledger,
                                                         pdf_request_options(job.settings, path, job.request, password),
                                                         silent, context.control->cancelled));
                             return pdf_report_to_json(report);
                         });
}

std::optional<ErrorDto> queue_pdf_protect(const CommandContext& context, const Uuid& id,
                                          std::vector<std::filesystem::path> paths, PdfOpts opts) {
    const LedgerAccess ledger = context.ledger();
    if (!ledger)
        return ledger.problem();
    if (paths.empty())
        return protect_refusal(CoreError::invalid_argument("no input given"));
    Settings settings = context.settings();
    PdfRequest pdf_request = pdf_request_of(opts);
    const PdfPasswordMode mode = pdf_request_mode(settings, pdf_request);
    // Resolved before the job is registered, so a password that cannot be had refuses the request
    // instead of failing a job later.
    auto password = mode_password(context, *ledger, mode, opts.manual_password);
    if (!password.ok())
        return protect_refusal(std::move(password).error());
    // opts goes into the replay record below; the typed password has served its purpose and leaves
    // it first.
    opts.manual_password.reset();
    // Options for the first PDF. Their name template is checked on behalf of the whole request,
    // and when there is only one PDF they become the job's own options.
    PdfProtectOptions probe =
        pdf_request_options(settings, paths.front(), pdf_request, *password ? &**password : nullptr);
    const auto& folder = std::get<PdfOutputFolder>(probe.output);
    if (auto checked = naming_template_check(folder.name_template); !checked.ok())
        return protect_refusal(std::move(checked).error());
    std::optional<std::filesystem::path> open_target;
    if (settings.pdf.output.open_folder) {
        // The folder is opened only when the result lands elsewhere: /a/x.pdf written to /b opens
        // /b, written to /a opens nothing. A bare x.pdf has no parent to compare, so its output
        // folder is opened. In a batch the first PDF decides.
        const auto parent = paths.front().parent_path();
        if (parent.empty() || parent != folder.dir)
            open_target = folder.dir;
    }
    const bool typed = mode == PdfPasswordMode::manual;

    const bool single = paths.size() == 1;
    JobRequest request{.id = id,
                       .kind = single ? "pdf_protect" : "pdf_protect_each",
                       .replay = std::nullopt,
                       .start_at_once = typed,
                       .body = {}};
    // A job with a typed password gets no replay record, because the record could not bring the
    // password back. This step must stay ahead of the batch branch, which moves paths away.
    if (!typed)
        request.replay = ReplayPdfProtect{display_paths(paths), opts_replay_json(opts)};
    if (single) {
        // The probe carries the password the job needs, so this copy is dropped.
        password->reset();
        request.body = [ledger = ledger.handle(), options = std::move(probe),
                        open_target](JobEvents& events, const JobContext& job) mutable -> JobOutcome {
            // The options are moved into the core, so the body can run only once.
            auto report = pdf_protect_job(*ledger, std::move(options), events, job.control->cancelled);
            job_open_output_folder(open_target, report.ok());
            if (!report.ok())
                return std::move(report).error();
            return pdf_report_to_json(*report);
        };
    } else {
        probe = PdfProtectOptions{}; // its password copy goes now
        request.body = batch_job_body(PdfEachJob{.ledger = ledger.handle(),
                                                 .items = std::move(paths),
                                                 .request = std::move(pdf_request),
                                                 .password = std::move(*password),
                                                 .settings = std::move(settings),
                                                 .open_folder = std::move(open_target)},
                                      run_pdf_job);
    }
    context.submit(std::move(request));
    return std::nullopt;
}

void pdf_protect_starters_add(JobHooks& jobs, LaunchHooks& launch) {
    jobs.replay_starters.insert_or_assign("pdf_protect", replay_pdf_protect);
    // A file manager's request: every option from the settings.
    launch.background_starters.insert_or_assign(
        LaunchKind::pdf_protect, [](AppState& state, const Uuid& id, const LaunchRequest& request) {
            return queue_pdf_protect(CommandContext(state, ""), id, {request.paths.begin(), request.paths.end()},
                                     PdfOpts{});
        });
}

namespace {

namespace fs = std::filesystem;

// ---- Password removal

// What the job's body owns besides the core's request: the ledger, the job's own copy of a typed
// password for a pending save, and what to do with it.
struct UnprotectJob {
    PdfUnprotectRequest request;
    LedgerHandle ledger;
    // A separate clone, because the request is moved into the core's job with its own password and
    // cannot be read afterwards.
    std::optional<SecretString> typed;
    RememberMode remember = RememberMode::ask;
};

// Keeps a PDF's password for the file: a record of the same SHA-256 is only marked used, with its
// passwords as they are; otherwise a new record holds it.
Result<Uuid> keep_pdf_password(Ledger& ledger, const fs::path& pdf, const SecretString& password,
                               const std::string& output) {
    NullJobReporter quiet;
    // Stays false, so the hash is not cut short by a cancelled job.
    const CancelFlag never{false};
    KESRA_TRY_ASSIGN(sha256, file_sha256(pdf, quiet, never));
    KESRA_TRY_ASSIGN(existing, ledger_record_by_sha256(ledger, sha256));
    // Marking the record used is best effort: the result is dropped and the id is returned either
    // way.
    if (existing) {
        (void)ledger_mark_used_locked(ledger, *existing);
        return *existing;
    }
    return pdf_record_password(ledger, pdf, password, output);
}

// matched_record is written as null when there is none, while save_token is left out altogether
// when no save is waiting.
OrderedJson unprotect_report_to_json(const PdfUnprotectReport& report, const std::optional<Uuid>& token) {
    OrderedJson out;
    out["output"] = utf8_lossy(report.output.native());
    out["pages"] = report.pages;
    out["sha256"] = report.sha256;
    out["verified"] = report.verified;
    out["matched_record"] = report.matched_record ? OrderedJson(report.matched_record->to_string()) : OrderedJson();
    out["save_pending"] = report.save_pending;
    out["opened_as_owner"] = report.opened_as_owner;
    if (token)
        out["save_token"] = token->to_string();
    return out;
}

Result<PdfUnprotectReport> unprotect_and_keep(UnprotectJob& job, JobEvents& events, const JobContext& context) {
    Ledger& ledger = job.ledger->ledger;
    const fs::path pdf = job.request.input;
    KESRA_TRY_ASSIGN(report, pdf_unprotect_job(ledger, std::move(job.request), events, context.control->cancelled));
    // The core offers every typed password that opened the PDF; remember decides what becomes of it.
    if (report.save_pending && job.remember == RememberMode::auto_) {
        // Cleared before the attempt, so automatic keeping leads to no question even when it
        // fails. A failure leaves matched_record as the core set it, and the job still succeeds,
        // since the PDF has been written.
        report.save_pending = false;
        auto kept = keep_pdf_password(ledger, pdf, *job.typed, utf8_lossy(report.output.native()));
        if (kept.ok()) {
            report.matched_record = *kept;
            backup_auto_request(ledger);
        }
    }
    return report;
}

JobOutcome run_pdf_unprotect_job(AppState& state, UnprotectJob job, JobEvents& events, const JobContext& context) {
    // A lock turned off since the start lets the ledger in.
    if (job.request.ledger == PdfLedgerAccess::locked) {
        KESRA_TRY_ASSIGN(status, ledger_lock_status(*job.ledger));
        if (!status.on)
            job.request.ledger = PdfLedgerAccess::usable;
    }
    const fs::path pdf = job.request.input;
    // One snapshot at the end, also after a failure: the core's own step and a kept password
    // fold into it.
    Ledger& ledger = job.ledger->ledger;
    // The mode found here must reach auto_backup_batch_end, so nothing between the two may return
    // early. The steps that can fail sit in unprotect_and_keep, where an early return stays inside
    // that function.
    const AutoBackupMode found = auto_backup_batch_begin();
    auto done = unprotect_and_keep(job, events, context);
    if (!done.ok())
        backup_auto_request(ledger);
    auto_backup_batch_end(ledger, found);
    if (!done.ok()) {
        job.typed.reset();
        return std::move(done).error();
    }
    PdfUnprotectReport report = std::move(done).value();
    std::optional<Uuid> token;
    // The password moves into pdf_saves under a fresh UUID, with the source path to hash and the
    // output to record. The token in the report is the key to that entry.
    if (report.save_pending && job.typed) {
        KESRA_TRY_ASSIGN(made, Uuid::new_v4());
        token = made;
        state.pdf_saves.insert(*state.clock, made,
                               PendingPdfSave{.source = pdf,
                                              .output = utf8_lossy(report.output.native()),
                                              .password = std::move(*job.typed)});
    }
    job.typed.reset();
    return unprotect_report_to_json(report, token);
}

std::optional<ErrorDto> replay_pdf_unprotect(AppState& state, const Uuid& id, const Replay& replay) {
    const auto* unprotect = std::get_if<ReplayPdfUnprotect>(&replay);
    if (!unprotect)
        return replay_options_unreadable();
    // The replay record holds no password, so the restarted job runs without a typed one and gets
    // a replay record again.
    return start_pdf_unprotect(CommandContext(state, ""), id, fs::path(unprotect->path), std::nullopt,
                               unprotect->out_dir);
}

// ---- Inspection

Result<PdfInfo> inspect(const std::string& path) {
    return pdf_inspect_path(fs::path(path));
}

// The stamped record first, whatever its status, then the ok records of the fingerprint, newest
// first; each record once.
Result<std::vector<LedgerRecord>> candidate_rows(Ledger& ledger, const PdfTrailerId& marks) {
    std::vector<LedgerRecord> rows;
    auto guard = ledger.lock();
    std::optional<Uuid> stamped;
    if (marks.id) {
        // Set even when the ledger has no such record. With A stamped and B, A, C found by
        // fingerprint, the rows are A, B, C: the loop below skips A by this id.
        stamped = Uuid{*marks.id};
        KESRA_TRY_ASSIGN(found, ledger_record_by_id(guard.conn(), *stamped));
        if (found)
            rows.push_back(std::move(*found));
    }
    if (marks.fingerprint) {
        KESRA_TRY_ASSIGN(ids, ledger_ids_by_fingerprint(guard.conn(), *marks.fingerprint));
        for (const Uuid& id : ids) {
            if (stamped && id == *stamped)
                continue;
            KESRA_TRY_ASSIGN(found, ledger_record_by_id(guard.conn(), id));
            if (found)
                rows.push_back(std::move(*found));
        }
    }
    return rows;
}

} // namespace

// ---- Password removal

fs::path pdf_unprotect_folder(const PdfOutput& output, const fs::path& pdf) {
    // A folder setting with an empty path counts as not set.
    if (output.location == OutputLocation::folder && output.folder && !output.folder->empty())
        return *output.folder;
    return pdf.has_parent_path() ? pdf.parent_path() : fs::path(".");
}

std::optional<ErrorDto> start_pdf_unprotect(const CommandContext& context, const Uuid& id, const fs::path& path,
                                            std::optional<SecretString> password,
                                            const std::optional<std::string>& out_dir) {
    const LedgerAccess access = context.ledger();
    if (!access)
        return access.problem();
    LedgerHandle ledger = access.handle();
    const Settings settings = context.settings();
    // A folder given with the request goes before the settings; an empty one counts as not given.
    const fs::path folder =
        out_dir && !out_dir->empty() ? fs::path(*out_dir) : pdf_unprotect_folder(settings.pdf.output, path);
    // An empty password counts as none typed, so the job may wait and gets a replay record.
    if (password && password->view().empty())
        password.reset();
    // A locked ledger does not refuse the start: the job is told, and looks again when it runs.
    // This must be read before ledger is moved into the job.
    const bool locked = !context.require_unlocked(*ledger).ok();

    UnprotectJob job;
    job.request.input = path;
    job.request.output = PdfOutputFolder{.dir = folder, .name_template = settings.pdf.unprotect_template};
    job.request.verify = settings.pdf.verify;
    // The job asks the core to offer a typed password that opened the file; what becomes of it
    // is the desktop's, by remember.
    job.remember = settings.extract.remember;
    // Both asking and automatic keeping become ask_later. The core then only reports save_pending,
    // and the keeping is done by unprotect_and_keep or by the later answer to the save.
    job.request.keep = job.remember == RememberMode::never ? PdfKeepPassword::never : PdfKeepPassword::ask_later;
    job.request.ledger = locked ? PdfLedgerAccess::locked : PdfLedgerAccess::usable;
    const bool typed = password.has_value();
    if (typed) {
        job.typed = password->clone();
        job.request.typed_password = std::move(password);
    }
    job.ledger = std::move(ledger);

    JobRequest registered{
        .id = id, .kind = "pdf_unprotect", .replay = std::nullopt, .start_at_once = typed, .body = {}};
    if (!typed)
        registered.replay = ReplayPdfUnprotect{.path = path.native(), .out_dir = out_dir};
    // The body holds state by reference, so the AppState must outlive the job. The captured job is
    // moved out on the call, so the body serves a single run.
    registered.body = [&state = context.state(), job = std::move(job)](JobEvents& events,
                                                                       const JobContext& job_context) mutable {
        return run_pdf_unprotect_job(state, std::move(job), events, job_context);
    };
    context.submit(std::move(registered));
    return std::nullopt;
}

void pdf_unprotect_starters_add(JobHooks& jobs) {
    jobs.replay_starters.insert_or_assign("pdf_unprotect", replay_pdf_unprotect);
}

namespace commands {

Result<Answer> pdf_protect_start(CommandContext& context, const PdfProtectStartArgs& args) {
    KESRA_TRY_ASSIGN(id, Uuid::new_v4());
    // args is const, so the options are cloned. The answer is the id of a registered job, not the
    // job's result.
    if (auto refused = queue_pdf_protect(context, id, args.paths, args.opts.clone()))
        return Answer::error(std::move(*refused));
    return nlohmann::json(id.to_string());
}

Result<Answer> pdf_unprotect_start(CommandContext& context, const PdfUnprotectStartArgs& args) {
    KESRA_TRY_ASSIGN(id, Uuid::new_v4());
    std::optional<SecretString> password;
    if (args.password)
        password = args.password->clone();
    if (auto refused = start_pdf_unprotect(context, id, fs::path(args.path), std::move(password), args.out_dir))
        return Answer::error(std::move(*refused));
    return nlohmann::json(id.to_string());
}

Result<Answer> pdf_password_save(CommandContext& context, const SaveAnswerArgs& args) {
    // Keeps the password in the same way as the automatic mode, so a PDF whose SHA-256 is already
    // in the ledger gets no second record. The file is hashed now, at the path stored with the
    // save.
    return answer_pending_save(context, context.state().pdf_saves, args,
                               [](LedgerContext& ledger, PendingPdfSave& entry) {
                                   return keep_pdf_password(ledger.ledger, entry.source, entry.password, entry.output);
                               });
}

// Loading a PDF reads the whole file: off the task workers.
Result<Answer> pdf_inspect(CommandContext& context, const PathArgs& args) {
    KESRA_TRY_ASSIGN(info, blocking_wait(context, [&] { return inspect(args.path); }));
    return Answer::text(json_text(pdf_info_to_json(info)));
}

// The rows are the ledger's labels, paths and notes, which the lock keeps in: the gate comes first.
Result<Answer> pdf_candidates(CommandContext& context, const PathArgs& args) {
    const LedgerAccess ledger = context.ledger();
    if (!ledger)
        return Answer::error(ledger.problem());
    // The lock check, the file reads and the ledger lookups all run inside the blocking call, and
    // the first failure ends it before any row is returned.
    return blocking_wait(context, [&]() -> Result<Answer> {
        KESRA_TRY(context.require_unlocked(*ledger));
        KESRA_TRY_ASSIGN(info, inspect(args.path));
        KESRA_TRY_ASSIGN(marks, pdf_trailer_id(fs::path(args.path)));
        KESRA_TRY_ASSIGN(rows, candidate_rows(ledger->ledger, marks));
        OrderedJson out;
        out["info"] = pdf_info_to_json(info);
        // Given even when no row carries this id, which tells a stamped PDF without a record in
        // this ledger from one that has no stamp.
        out["id_hint"] = marks.id ? OrderedJson(Uuid{*marks.id}.to_string()) : OrderedJson();
        out["rows"] = records_to_json(rows);
        return Answer::text(json_text(out));
    });
}

} // namespace commands
} // namespace kesra::app
