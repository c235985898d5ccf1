// PDF encryption and writing: our own standard security handler, revision 6 (AES-256, crypt filter
// StdCF with AESV3, metadata encrypted too), and the writer that serialises a document keeping
// every object number and generation: objects from object streams become ordinary objects, the
// cross-reference and object streams themselves are left out, and the cross-reference is a
// classic table. Strings and streams are encrypted as they are written, each with its own IV.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "kesra/ledger_record.hpp"
#include "kesra/pdf_document.hpp"
#include "kesra/result.hpp"
#include "kesra/secret.hpp"

namespace kesra {

// The permission value P for the restrictions: from bits 3-6 and 9-12, no_print clears 3 and 12,
// no_copy 5, no_modify 4, 6, 9 and 11; every bit outside 1-12 and bits 7 and 8 are set.
std::int64_t pdf_permissions(const PdfRestrictions& restrictions);

// The security handler's state for one file: the random 32-byte file key, wiped when this is
// released, and the values of the Encrypt dictionary.
class PdfEncryption {
public:
    struct State;
    explicit PdfEncryption(std::unique_ptr<State> state);
    ~PdfEncryption();
    PdfEncryption(PdfEncryption&&) noexcept;
    PdfEncryption& operator=(PdfEncryption&&) noexcept;

    // The /U string as written, for the fingerprint.
    std::span<const std::uint8_t> u() const;
    std::int64_t p() const;
    State& state() { return *s_; }
    const State& state() const { return *s_; }

private:
    std::unique_ptr<State> s_;
};

// Prepares the encryption of the document: draws the file key, computes O, U, OE, UE and Perms, and
// adds the Encrypt dictionary as a new object one above the highest object number, generation 0,
// referenced from the trailer. A document whose trailer already has an Encrypt dictionary is
// refused. A failing random source is INTERNAL "random source: {}".
Result<PdfEncryption> pdf_encrypt(LoadedPdf& document, const SecretBytes& user_password,
                                  const SecretBytes& owner_password, const PdfRestrictions& restrictions);

// Where the writer puts the bytes of the file.
class PdfSink {
public:
    virtual ~PdfSink() = default;
    virtual Status write(std::span<const std::uint8_t> bytes) = 0;
};

// Serialises the document, encrypted when `encryption` is given (it must come from pdf_encrypt on
// the same document). Errors of the object reader are PDF_REFUSED; the sink's errors pass through.
Status pdf_write(LoadedPdf& document, const PdfEncryption* encryption, PdfSink& sink);

// The same into an open file through a 1 MiB buffer, then flushed and fsynced. Every write lowers
// the calling thread's disk-space claim by the bytes written. Failures of the file are IO_ERROR.
Status pdf_write_fd(LoadedPdf& document, const PdfEncryption* encryption, int fd);

// The same into a new file (created exclusively, mode 0600).
Status pdf_write_file(LoadedPdf& document, const PdfEncryption* encryption, const std::filesystem::path& path);

} // namespace kesra
