// The PDF commands of the window. Protect: pdf_protect_start makes one job of the request, kind
// "pdf_protect" for one PDF and "pdf_protect_each" for several; its starter resolves and checks
// the request, and the batch's worker protects the PDFs one after another.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/context.hpp"
#include "commands/door.hpp"
#include "commands/pdf_options.hpp"
#include "jobs/payloads.hpp"
#include "kesra/pdf_protect.hpp"

namespace kesra::app {

// ---- Protect ----

struct PdfProtectStartArgs {
    std::vector<std::filesystem::path> paths;
    PdfOpts opts;
    static constexpr auto fields() {
        return std::array{field<&PdfProtectStartArgs::paths>("paths"), field<&PdfProtectStartArgs::opts>("opts")};
    }
};

// Registers the job under `id`; nothing, or why not (nothing registered, every secret copy wiped).
std::optional<ErrorDto> queue_pdf_protect(AppState& state, const Uuid& id, std::vector<std::filesystem::path> paths,
                                          PdfOpts opts);

// What a "pdf_protect_each" job runs with: the settings and the default password as they were
// when it was queued.
struct PdfEachJob {
    LedgerHandle ledger;
    std::vector<std::filesystem::path> paths;
    PdfOpts opts;
    Settings settings;
    std::optional<SecretString> default_password;
    std::optional<std::filesystem::path> open_target;
};

// The batch worker: the PDFs one after another with the silent reporter, one progress step per PDF
// on `progress`, one snapshot after the last; stops before a PDF once the job is cancelled. The
// batch's outcome (batch_outcome_to_json).
JobOutcome run_pdf_job(PdfEachJob job, JobReporter& progress, const JobContext& context);

// The restart's and the background's starters of "pdf_protect".
void pdf_protect_starters_register();

namespace commands {

Result<Answer> pdf_protect_start(CommandContext& context, const PdfProtectStartArgs& args);

} // namespace commands
} // namespace kesra::app
