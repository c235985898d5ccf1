#include "commands/pdf.hpp"

#include "jobs/batch_items.hpp"
#include "jobs/interrupted.hpp"
#include "jobs/job_events.hpp"
#include "jobs/worker.hpp"
#include "kesra/i18n.hpp"
#include "kesra/ledger_records.hpp"
#include "kesra/output_names.hpp"
#include "kesra/utf8.hpp"
#include "kesra/wire.hpp"
#include "launch/routing.hpp"
#include "shell/shell.hpp"

namespace kesra::app {

// ---- Protect ----

namespace {

std::optional<ErrorDto> protect_refusal(CoreError error) {
    return error_dto_from_core(std::move(error));
}

bool replay_pdf_protect(AppState& state, const Uuid& id, const Replay& replay) {
    const auto* r = std::get_if<ReplayPdfProtect>(&replay);
    if (!r)
        return false;
    // The text form never throws on a stored text that is not UTF-8.
    auto value = nlohmann::json::parse(json_text(r->opts), nullptr, false);
    if (value.is_discarded())
        return false;
    auto opts = pdf_opts_read(value);
    if (!opts.ok())
        return false;
    return !queue_pdf_protect(state, id, {r->paths.begin(), r->paths.end()}, std::move(*opts));
}

} // namespace

JobOutcome run_pdf_job(PdfEachJob job, JobReporter& progress, const JobContext& context) {
    SilentReporter silent;
    const auto outcome = run_batch_items(
        job.paths, progress, *context.control, job.ledger->ledger,
        [&](const std::filesystem::path& path) -> Result<OrderedJson> {
            KESRA_TRY_ASSIGN(report,
                             pdf_protect_job(*job.ledger,
                                             pdf_opts_resolve(job.settings, job.default_password, path, job.opts),
                                             silent, context.control->cancelled));
            return pdf_report_to_json(report);
        });
    job.default_password.reset();
    job.opts.manual_password.reset();
    job_open_output_folder(job.open_target, outcome.succeeded > 0);
    return batch_outcome_to_json(outcome);
}

std::optional<ErrorDto> queue_pdf_protect(AppState& state, const Uuid& id, std::vector<std::filesystem::path> paths,
                                          PdfOpts opts) {
    auto slot = ledger_handle(state);
    if (auto* error = std::get_if<ErrorDto>(&slot))
        return *error;
    auto ledger = std::get<LedgerHandle>(std::move(slot));
    if (!ledger)
        return ErrorDto{.code = "INTERNAL", .message = "the ledger is not open"};
    if (paths.empty())
        return protect_refusal(CoreError::invalid_argument("no input given"));
    Settings settings = app_settings(state);
    const PdfPasswordMode mode = pdf_opts_mode(settings, opts);
    const bool restrict_only = pdf_opts_restrict_only(opts);
    std::optional<SecretString> default_password;
    if (!restrict_only && mode == PdfPasswordMode::fixed) {
        auto stored = ledger_default_password(ledger->ledger, true);
        if (!stored.ok())
            return protect_refusal(std::move(stored).error());
        if (!*stored) {
            const Language language = ui_is_english(settings.ui.language) ? Language::En : Language::Ja;
            return protect_refusal(CoreError::invalid_argument(text(TextId::text_no_default_password, language)));
        }
        default_password = std::move(**stored);
    }
    PdfProtectOptions probe = pdf_opts_resolve(settings, default_password, paths.front(), opts);
    const auto& folder = std::get<PdfOutputFolder>(probe.output);
    if (auto checked = naming_template_check(folder.name_template); !checked.ok())
        return protect_refusal(std::move(checked).error());
    std::optional<std::filesystem::path> open_target;
    if (settings.pdf.output.open_folder) {
        const auto parent = paths.front().parent_path();
        if (parent.empty() || parent != folder.dir)
            open_target = folder.dir;
    }
    const bool typed = mode == PdfPasswordMode::manual && std::holds_alternative<ManualPassword>(probe.password);

    const bool single = paths.size() == 1;
    JobRequest request{.id = id,
                       .kind = single ? "pdf_protect" : "pdf_protect_each",
                       .replay = std::nullopt,
                       .start_at_once = typed,
                       .body = {}};
    if (!typed) {
        std::vector<std::string> shown;
        for (const auto& p : paths)
            shown.push_back(utf8_lossy(p.native()));
        request.replay = ReplayPdfProtect{std::move(shown), pdf_opts_replay_json(opts)};
    }
    if (single) {
        default_password.reset();
        opts.manual_password.reset();
        request.body = [ledger = std::move(ledger), options = std::move(probe),
                        open_target](JobEvents& events, const JobContext& context) mutable -> JobOutcome {
            auto report = pdf_protect_job(*ledger, std::move(options), events, context.control->cancelled);
            job_open_output_folder(open_target, report.ok());
            if (!report.ok())
                return std::move(report).error();
            return pdf_report_to_json(*report);
        };
    } else {
        probe = PdfProtectOptions{}; // its password copy goes now
        PdfEachJob job{.ledger = std::move(ledger),
                       .paths = std::move(paths),
                       .opts = std::move(opts),
                       .settings = std::move(settings),
                       .default_password = std::move(default_password),
                       .open_target = std::move(open_target)};
        request.body = [job = std::move(job)](JobEvents& events, const JobContext& context) mutable {
            return run_pdf_job(std::move(job), events, context);
        };
    }
    jobs_register(state, std::move(request));
    return std::nullopt;
}

void pdf_protect_starters_register() {
    replay_starter_set("pdf_protect", replay_pdf_protect);
    // A file manager's request: every option from the settings.
    background_starter_set(
        LaunchKind::pdf_protect, [](const Uuid& id, const LaunchRequest& request) -> std::optional<ErrorDto> {
            const auto state = shell::managed<AppState>();
            if (!state)
                return ErrorDto{.code = "INTERNAL", .message = "the program is not set up"};
            return queue_pdf_protect(*state, id, {request.paths.begin(), request.paths.end()}, PdfOpts{});
        });
}

namespace commands {

Result<Answer> pdf_protect_start(CommandContext& context, const PdfProtectStartArgs& args) {
    KESRA_TRY_ASSIGN(id, Uuid::new_v4());
    if (auto refused = queue_pdf_protect(context.state(), id, args.paths, args.opts.clone()))
        return Answer::error(std::move(*refused));
    return nlohmann::json(id.to_string());
}

} // namespace commands
} // namespace kesra::app
