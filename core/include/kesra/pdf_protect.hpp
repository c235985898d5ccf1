// The PDF protect job: one PDF encrypted with an open and an owner password and the viewer
// restrictions, under the machine policy, with its ledger record (pending, then ok or failed), its
// job journal, the automatic snapshot and, when asked, the source moved to the Trash. Also the
// writing of one protected file: a ".part" file in the output folder, synced, checked, hashed and
// only then given its final name, never replacing a file.
// Not here: loading, encryption, verification and the stamp themselves (pdf_document.hpp,
// pdf_encrypt.hpp, pdf_verify.hpp, pdf_stamp.hpp), removing a password (pdf_unprotect.hpp).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kesra/job_reporter.hpp"
#include "kesra/journal.hpp"
#include "kesra/ledger_context.hpp"
#include "kesra/output_names.hpp"
#include "kesra/pdf_document.hpp"
#include "kesra/pdf_options.hpp"
#include "kesra/policy.hpp"
#include "kesra/purge.hpp"
#include "kesra/result.hpp"
#include "kesra/secret.hpp"
#include "kesra/uuid.hpp"

namespace kesra {

// The name template of protected copies when the request names none.
inline constexpr std::string_view kPdfProtectTemplate = "{name}_暗号化";

// The result of one protect job; the fields, in this order, are also its JSON keys.
struct PdfReport {
    Uuid id;
    std::filesystem::path output;
    std::uint64_t pages = 0;
    std::uint64_t bytes_in = 0;
    std::uint64_t bytes_out = 0;
    bool password_generated = false;
    bool encrypted = false; // a password is needed to open the result
    PdfRestrictions restrictions;
    bool verified = false;
    std::string sha256;
    std::vector<std::string> warnings; // "pdfa", then "xfa", when they were accepted
    std::optional<PurgeReport> purge;
};

// What the job hands to the writing of one protected file.
struct PdfProtectRequest {
    std::string stem;   // {name}
    std::string parent; // {parent}
    NamingTime when;
    std::filesystem::path dir;
    std::optional<std::filesystem::path> file;
    std::optional<std::string> name_template;
    std::uint64_t pages = 0;
    Uuid record_id;
    PdfRestrictions restrictions;
    bool stamp = false;
    bool verify = false;
    SecretBytes user_password; // may be empty: the file then opens without one
    SecretBytes owner_password;
    std::uint64_t input_size = 0;
};

struct PdfProtectOutcome {
    std::filesystem::path output;
    std::string fingerprint;
    std::string sha256;
    std::uint64_t bytes_out = 0;
};

// Encrypts the document (consumed) into its final file. The ".part" file is named in the journal
// (when one is given) from its creation, and the final target with its digests right before the
// rename. No failure leaves the ".part" file or a partial output; the source is never touched.
Result<PdfProtectOutcome> pdf_protect_file(const PdfProtectRequest& request, LoadedPdf document, JobReporter& reporter,
                                           const CancelFlag& cancel, JournalGuard* journal);

// The SHA-256 of the file's content, read in 1 MiB chunks; IO_ERROR when it cannot be read.
Result<std::array<std::uint8_t, 32>> pdf_source_digest(const std::filesystem::path& path);

// Protects one PDF. The request is consumed (a manual password is wiped on every way out). Policy
// refusals come first and leave everything untouched; every later way out runs the automatic
// backup step. A record that cannot be settled after a failure keeps its journal, so that the
// next start settles it. The first form reads the machine policy, the second uses the one given.
Result<PdfReport> pdf_protect_job(LedgerContext& context, PdfProtectOptions&& options, JobReporter& reporter,
                                  const CancelFlag& cancel);
Result<PdfReport> pdf_protect_job(LedgerContext& context, PdfProtectOptions&& options, JobReporter& reporter,
                                  const CancelFlag& cancel, const MachinePolicy& policy);

} // namespace kesra
