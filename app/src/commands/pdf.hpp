// The PDF commands. Password removal: pdf_unprotect_start and its starter, the job's body over the
// core's unprotect job, and pdf_password_save, the answer to its pending save. Inspection:
// pdf_inspect (no ledger) and pdf_candidates (the ledger rows that may hold a PDF's password).
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>

#include "commands/app.hpp"
#include "commands/context.hpp"
#include "commands/door.hpp"
#include "commands/save_answer.hpp"
#include "kesra/pdf_document.hpp"

namespace kesra::app {

// ---- Password removal

struct PdfUnprotectStartArgs {
    std::string path;
    std::optional<SecretString> password;
    std::optional<std::string> out_dir;
    static constexpr auto fields() {
        return std::array{field<&PdfUnprotectStartArgs::path>("path"),
                          field<&PdfUnprotectStartArgs::password>("password"),
                          field<&PdfUnprotectStartArgs::out_dir>("outDir")};
    }
};

// The configured folder when the PDF output goes to a folder and one is set; else the PDF's own
// folder ("." when its path names none).
std::filesystem::path pdf_unprotect_folder(const PdfOutput& output, const std::filesystem::path& pdf);

// Registers the unprotect job under `id`: at once with a typed password, whatever the limit and
// never in the queue file; otherwise it may wait. Nothing, or the ledger's open problem.
std::optional<ErrorDto> start_pdf_unprotect(AppState& state, const Uuid& id, const std::filesystem::path& path,
                                            std::optional<SecretString> password,
                                            const std::optional<std::string>& out_dir);

// The restart of a waiting unprotect job.
void pdf_unprotect_starters_register();

// ---- Inspection

// {"size", "pages", "version", "encrypted", "handler", "open_without_password", "signed", "pdfa",
// "xfa", "has_forms"}
OrderedJson pdf_info_to_json(const PdfInfo& info);

namespace commands {

Result<Answer> pdf_unprotect_start(CommandContext& context, const PdfUnprotectStartArgs& args);
Result<Answer> pdf_password_save(CommandContext& context, const SaveAnswerArgs& args);
Result<Answer> pdf_inspect(CommandContext& context, const PathArgs& args);
Result<Answer> pdf_candidates(CommandContext& context, const PathArgs& args);

} // namespace commands
} // namespace kesra::app
