// The records the PDF operations pass between them: the protect request with its password choice,
// output target and restrictions, and the output plan made from the target. The refusal a PDF
// operation gives is PdfIssue (pdf_issue.hpp); the restrictions are the ledger's PdfRestrictions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "kesra/ledger_record.hpp"
#include "kesra/password.hpp"
#include "kesra/result.hpp"
#include "kesra/secret.hpp"

namespace kesra {

// The exact output file, or a folder and a name template.
struct PdfOutputFile {
    std::filesystem::path path;
};
struct PdfOutputFolder {
    std::filesystem::path dir;
    std::string name_template;
};
using PdfOutputTarget = std::variant<PdfOutputFile, PdfOutputFolder>;

// The request of one PDF protect job; the job takes it over.
struct PdfProtectOptions {
    PasswordChoice password = NoPassword{}; // none: only the owner password and restrictions protect it
    std::filesystem::path input;
    std::string note;
    PdfOutputTarget output = PdfOutputFolder{};
    PdfRestrictions restrictions;
    bool stamp = false;
    bool verify = false;
    bool accept_pdfa = false;
    bool accept_xfa = false;
    bool purge = false;
};

struct PdfOutputPlan {
    std::filesystem::path dir; // an existing folder
    std::optional<std::filesystem::path> file;
    std::optional<std::string> name_template;
};

// The plan for a target: an exact file must not exist (OUTPUT_EXISTS) and lies in its parent, or in
// "." without one; a folder's template must pass the template check. The folder must exist
// (following links), else INVALID_ARGUMENT "output directory does not exist: {folder}".
Result<PdfOutputPlan> pdf_output_path(const PdfOutputTarget& target);

} // namespace kesra
