// The parsed document behind LoadedPdf, for the PDF module's own files: qpdf's document over the
// open file, which it reads as it needs it, and what loading learned about its encryption.
//
// qpdf keeps an opened file's /Encrypt entry in the trailer. We take it out once the document is
// decrypted, and keep the parameters here: a decrypted document then reads as "no Encrypt dictionary,
// but encryption parameters", and the Encrypt object is left out of the document's objects.
#pragma once

// JSON first: qpdf's headers use it as an incomplete type, which clang's library checks refuse.
#include <qpdf/JSON.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kesra/pdf_document.hpp"
#include "kesra/result.hpp"
#include "kesra/secret.hpp"
#include "pdf/trailer_reader.hpp"
#include "util/fd.hpp"

namespace kesra::pdf {

// The parameters of a document that was decrypted on load.
struct EncryptionState {
    int v = 0;
    int r = 0;
    std::int64_t p = 0;
    std::vector<std::uint8_t> u;
    std::optional<QPDFObjGen> dict_ref; // the Encrypt object, when /Encrypt referenced one
};

// What the file was when it was opened. Stream data is read from the file only when it is written
// or hashed, so a file changed meanwhile must not pass for the one that was loaded.
struct FileIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    timespec ctime{};
};

class Document {
public:
    util::UniqueFd file;        // the file as opened; qpdf reads it through a descriptor of its own
    FileIdentity identity;      // the file when it was opened
    std::unique_ptr<QPDF> qpdf; // null when the document could not be opened (see `locked`)
    std::optional<EncryptionState> encryption;
    // An encrypted file the reader could not open: what our trailer reader found, and the file's
    // bytes it read them from.
    std::optional<RawTrailer> locked;
    std::vector<char> bytes;

    bool opened() const { return qpdf != nullptr; }
};

// PDF_REFUSED (corrupt) when the file is no longer what it was when the document was opened.
Status check_unchanged(const Document& doc);

// The document's objects in id order: every in-use entry of the cross-reference, one per object
// number (the newest generation), without the decrypted Encrypt object.
std::vector<QPDFObjGen> document_objects(Document& doc);

// Parses the file with the password (none: the empty one), without a size, header or count check.
// With `allow_locked`, a file the password does not open comes back locked. IO_ERROR when the file
// cannot be opened.
Result<LoadedPdf> load_path(const std::filesystem::path& path, const SecretBytes* password, bool allow_locked);

// A regular file opened for reading, without waiting on a FIFO or a device. A missing file is
// INPUT_NOT_FOUND with `missing_is_input_not_found`, else IO_ERROR.
Result<util::UniqueFd> open_input(const std::filesystem::path& path, bool missing_is_input_not_found = true);

// Lets qpdf parse the open file with the password, reading it through a 1 MiB buffer as it needs
// it; qpdf's exceptions pass through.
void process_file(QPDF& q, int fd, const std::string& name, const char* password);

// The bytes of a string object.
inline std::vector<std::uint8_t> string_bytes(QPDFObjectHandle h) {
    const std::string s = h.getStringValue();
    return {s.begin(), s.end()};
}

} // namespace kesra::pdf
