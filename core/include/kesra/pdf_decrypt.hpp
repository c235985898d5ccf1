// Removing a PDF's password in memory: the PDF is opened with one of a list of candidates and
// handed back decrypted, ready to be written without encryption. An owner password always lifts
// the password; a user password only when the PDF restricts nothing. Reads and decides, writes
// nothing. Not here: the unprotect job that finds the candidates and writes the copy
// (pdf_unprotect.hpp).
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>

#include "kesra/ledger_record.hpp"
#include "kesra/pdf_document.hpp"
#include "kesra/result.hpp"
#include "kesra/secret.hpp"

namespace kesra {

struct PdfRemoveOutcome {
    LoadedPdf document;                 // decrypted
    std::optional<std::size_t> matched; // the candidate that opened it; none when none was needed
    bool opened_as_owner = false;
    PdfRestrictions restrictions; // what the PDF forbade; all false unless the owner opened it
};

// Loads like pdf_load_from_path. Without a password the empty one is still tried: when it opens
// the file, the document comes back decrypted; else it comes back locked (its objects unread, its
// trailer read by our own reader). IO_ERROR for a file that cannot be opened, PDF_REFUSED corrupt
// for one that cannot be parsed.
Result<LoadedPdf> pdf_load_optional_password(const std::filesystem::path& path, const SecretBytes* password);

// Opens the PDF with the first candidate, in order, that is its owner password; else with the
// first that is its user password, when the PDF restricts nothing. Refusals are PDF_REFUSED:
// not_encrypted "the PDF has no password", unsupported_encryption "the PDF uses an encryption
// scheme other than a password", needs_owner_password "the PDF restricts printing, copying or
// editing; the owner password is needed". No candidate that opens it: WRONG_PASSWORD. Candidates
// are checked against the file's bytes already read, without reading the file again.
Result<PdfRemoveOutcome> pdf_remove_password(const std::filesystem::path& path,
                                             std::span<const SecretBytes> candidates);

} // namespace kesra
