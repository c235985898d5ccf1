// The parsed document behind LoadedPdf, for the PDF module's own files: qpdf's document over the
// file's bytes, and what loading learned about its encryption.
//
// qpdf keeps an opened file's /Encrypt entry in the trailer. We take it out once the document is
// decrypted, and keep the parameters here: a decrypted document then reads as "no Encrypt dictionary,
// but encryption parameters", and the Encrypt object is left out of the document's objects.
#pragma once

// JSON first: qpdf's headers use it as an incomplete type, which clang's library checks refuse.
#include <qpdf/JSON.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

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

namespace kesra::pdf {

// The parameters of a document that was decrypted on load.
struct EncryptionState {
    int v = 0;
    int r = 0;
    std::int64_t p = 0;
    std::vector<std::uint8_t> u;
    std::optional<QPDFObjGen> dict_ref; // the Encrypt object, when /Encrypt referenced one
};

class Document {
public:
    std::vector<char> bytes;    // the whole file; qpdf reads it in place
    std::unique_ptr<QPDF> qpdf; // null when the document could not be opened (see `locked`)
    std::optional<EncryptionState> encryption;
    // An encrypted file the reader could not open: what our trailer reader found.
    std::optional<RawTrailer> locked;

    bool opened() const { return qpdf != nullptr; }
};

// The document's objects in id order: every in-use entry of the cross-reference, one per object
// number (the newest generation), without the decrypted Encrypt object.
std::vector<QPDFObjGen> document_objects(Document& doc);

// Reads the whole file through a 1 MiB buffer and parses it with the password (none: the empty
// one), without a size, header or count check. With `allow_locked`, a file the password does not
// open comes back locked. IO_ERROR when the file cannot be opened.
Result<LoadedPdf> load_path(const std::filesystem::path& path, const SecretBytes* password, bool allow_locked);

// The bytes of a string object.
inline std::vector<std::uint8_t> string_bytes(QPDFObjectHandle h) {
    const std::string s = h.getStringValue();
    return {s.begin(), s.end()};
}

} // namespace kesra::pdf
