// PDF loading and inspection: the limits around the PDF object reader, the refusals with their
// texts, and what the protect job asks of a parsed document (encrypted, signed, PDF/A, XFA, forms).
// Loads are read-only. Not here: encryption and writing (pdf_encrypt.hpp), verification
// (pdf_verify.hpp), the ID stamp (pdf_stamp.hpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kesra/result.hpp"
#include "kesra/secret.hpp"

namespace kesra {

// Every inspection and protect load passes this size limit.
inline constexpr std::uint64_t kPdfSizeLimit = 268'435'456;
inline constexpr std::uint64_t kPdfMaxObjects = 2'000'000;
// The refusal (PDF_REFUSED, reason corrupt) of a document to protect whose pages cannot be found.
inline constexpr std::string_view kPdfNoPageTree = "the PDF is damaged: its catalog or page tree cannot be read";

namespace pdf {
class Document;
}

// A parsed document and the size of the file it came from. It keeps the file open: stream data is
// read from there when it is needed, and never held whole.
class LoadedPdf {
public:
    LoadedPdf(std::unique_ptr<pdf::Document> document, std::uint64_t size);
    ~LoadedPdf();
    LoadedPdf(LoadedPdf&&) noexcept;
    LoadedPdf& operator=(LoadedPdf&&) noexcept;

    std::uint64_t size() const { return size_; }
    pdf::Document& document() { return *doc_; }
    const pdf::Document& document() const { return *doc_; }

private:
    std::unique_ptr<pdf::Document> doc_;
    std::uint64_t size_ = 0;
};

// What inspection reports about one file; the fields, in this order, are also its JSON keys.
struct PdfInfo {
    std::uint64_t size = 0;
    std::uint64_t pages = 0; // 0 for a PDF whose trailer has an /Encrypt dictionary
    std::string version;     // from the header line, "1.7"
    bool encrypted = false;
    std::optional<std::string> handler;
    bool open_without_password = false; // encrypted, but opened with the empty password
    bool signed_ = false;
    bool pdfa = false;
    bool xfa = false;
    bool has_forms = false;

    bool operator==(const PdfInfo&) const = default;
};

// Loads a PDF without a password under the size limit, the header search and the object count.
// A file the reader cannot open for want of the password, or because its security handler is not
// the standard one, still loads: its trailer is then read by our own reader, for inspection and the
// fingerprint only.
Result<LoadedPdf> pdf_inspect_header(const std::filesystem::path& path, std::uint64_t limit);

// What the protect job must know about a loaded document; never fails.
PdfInfo pdf_inspect_document(LoadedPdf& document, std::uint64_t size);

// The pages of the document's page tree, counted strictly: none when the catalog or the page tree
// cannot be read as other readers read it (a kid that leads nowhere, a node met twice, a root
// /Count that is not the number of pages), or the document did not open. Inspection counts the
// same tree leniently, passing over what it cannot read.
std::optional<std::uint64_t> pdf_page_count(LoadedPdf& document);

// Both of the above for one path, with the limit kPdfSizeLimit.
Result<PdfInfo> pdf_inspect_path(const std::filesystem::path& path);

// Opens a written, encrypted copy with a password and decrypts it; no size, header or count check.
Result<LoadedPdf> pdf_load_from_path(const std::filesystem::path& path, const SecretBytes& password);

// PDF_REFUSED, reason corrupt, with the reader's text.
CoreError error_from_pdf_parser(std::string reader_text);

} // namespace kesra
