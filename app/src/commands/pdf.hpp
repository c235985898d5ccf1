// The PDF commands of the window. Protect: pdf_protect_start makes one job of the request, kind
// "pdf_protect" for one PDF and "pdf_protect_each" for several; its starter resolves and checks
// the request, and the batch's worker protects the PDFs one after another. Password removal:
// pdf_unprotect_start and its starter, the job's body over the core's unprotect job, and
// pdf_password_save, the answer to its pending save. Inspection: pdf_inspect (no ledger) and
// pdf_candidates (the ledger rows that may hold a PDF's password).
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/app.hpp"
#include "commands/batch_job.hpp"
#include "commands/context.hpp"
#include "commands/door.hpp"
#include "commands/operation_options.hpp"
#include "commands/save_answer.hpp"
#include "jobs/job_hooks.hpp"
#include "jobs/payloads.hpp"
#include "kesra/pdf_document.hpp"
#include "kesra/pdf_protect.hpp"
#include "launch/routing.hpp"

namespace kesra::app {

// ---- Protect ----

using PdfProtectStartArgs = OperationArgs<PdfOpts>;

// Registers the job under `id`; nothing, or why not (nothing registered, every secret copy wiped).
std::optional<ErrorDto> queue_pdf_protect(const CommandContext& context, const Uuid& id,
                                          std::vector<std::filesystem::path> paths, PdfOpts opts);

// What a "pdf_protect_each" job runs with.
using PdfEachJob = BatchJob<PdfRequest>;

// The batch worker: the PDFs one after another with the silent reporter, one progress step per PDF
// on `progress`, one snapshot after the last; stops before a PDF once the job is cancelled. The
// batch's outcome (batch_outcome_to_json).
JobOutcome run_pdf_job(PdfEachJob job, JobReporter& progress, const JobContext& context);

// The restart's and the background's starters of "pdf_protect".
void pdf_protect_starters_add(JobHooks& jobs, LaunchHooks& launch);

// ---- Password removal

struct PdfUnprotectStartArgs {
    std::string path;
    std::optional<SecretString> password;
    std::optional<std::string> out_dir;
    static constexpr auto fields() {
        return std::array{field<&PdfUnprotectStartArgs::path>("path", PathRule::input),
                          field<&PdfUnprotectStartArgs::password>("password"),
                          field<&PdfUnprotectStartArgs::out_dir>("outDir", PathRule::input)};
    }
};

// The configured folder when the PDF output goes to a folder and one is set; else the PDF's own
// folder ("." when its path names none).
std::filesystem::path pdf_unprotect_folder(const PdfOutput& output, const std::filesystem::path& pdf);

// Registers the unprotect job under `id`: at once with a typed password, whatever the limit and
// never in the queue file; otherwise it may wait. Nothing, or the ledger's open problem.
std::optional<ErrorDto> start_pdf_unprotect(const CommandContext& context, const Uuid& id,
                                            const std::filesystem::path& path,
                                            std::optional<SecretString> password,
                                            const std::optional<std::string>& out_dir);

// The restart of a waiting unprotect job.
void pdf_unprotect_starters_add(JobHooks& jobs);

namespace commands {

Result<Answer> pdf_protect_start(CommandContext& context, const PdfProtectStartArgs& args);

Result<Answer> pdf_unprotect_start(CommandContext& context, const PdfUnprotectStartArgs& args);
Result<Answer> pdf_password_save(CommandContext& context, const SaveAnswerArgs& args);
Result<Answer> pdf_inspect(CommandContext& context, const PathArgs& args);
Result<Answer> pdf_candidates(CommandContext& context, const PathArgs& args);

} // namespace commands
} // namespace kesra::app
