// The PDF unprotect job: the password found (the typed one first, then those of the ledger records
// the PDF's ID stamp and fingerprint lead to), the PDF opened with it, an unencrypted copy written
// through a ".part" file, checked, hashed and named, the event recorded, and a typed password kept
// in the ledger when the caller wants it. Also keeping a PDF's password on its own.
// Not here: opening with candidates (pdf_decrypt.hpp), the ledger statements (pdf_job_ledger.hpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kesra/job_reporter.hpp"
#include "kesra/ledger.hpp"
#include "kesra/pdf_options.hpp"
#include "kesra/result.hpp"
#include "kesra/secret.hpp"
#include "kesra/uuid.hpp"

namespace kesra {

// The name template of unprotected copies when the request names none.
inline constexpr std::string_view kPdfUnprotectTemplate = "{name}_解除";

// What to do with a typed password that opened the PDF and is not in the ledger yet.
enum class PdfKeepPassword : std::uint8_t { at_once, ask_later, never };

// Whether the ledger's passwords may be read: `locked` when the app lock forbids it now.
enum class PdfLedgerAccess : std::uint8_t { usable, locked, unused };

struct PdfUnprotectRequest {
    std::filesystem::path input;
    std::optional<SecretString> typed_password;
    PdfOutputTarget output = PdfOutputFolder{};
    bool verify = false;
    PdfKeepPassword keep = PdfKeepPassword::never;
    PdfLedgerAccess ledger = PdfLedgerAccess::usable;
};

struct PdfUnprotectReport {
    std::filesystem::path output;
    std::uint64_t pages = 0;
    std::string sha256;
    bool verified = false;
    std::optional<Uuid> matched_record; // whose password opened it, or the record of the kept one
    bool save_pending = false;          // a typed password opened it and waits for the user's word
    bool opened_as_owner = false;
};

// Removes the password of one PDF into an unencrypted copy. With a locked ledger, LEDGER_LOCKED as
// soon as some record holds a password for the PDF, before any password is read; with no candidate
// at all for a PDF that needs one, NO_PASSWORD. No failure leaves the ".part" file; the source is
// never touched. A finished job ends with the automatic backup step.
Result<PdfUnprotectReport> pdf_unprotect_job(Ledger& ledger, PdfUnprotectRequest request, JobReporter& reporter,
                                             const CancelFlag& cancel);

// Keeps the password of the PDF at `path` in the ledger and returns the record that holds it. The
// password must open the PDF (the errors of pdf_remove_password: for a PDF with restrictions only
// its owner password). A record of the same file (by SHA-256) is reused and counted as used, and
// an owner password is stored on it; otherwise a new record is written.
Result<Uuid> pdf_record_password(Ledger& ledger, const std::filesystem::path& path, const SecretString& password,
                                 std::string_view output_path);

} // namespace kesra
