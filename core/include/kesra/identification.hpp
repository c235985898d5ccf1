// Identification: the answer to "What is this file?" as plain data, with its enumerations and
// bilingual guide types, and the helpers every road of identification shares: the record made from
// a detector format, the kinds by file extension and the budgeted reader. Detection itself (magic
// bytes, containers, text kinds) lives in the other identify headers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kesra/archive_format.hpp"
#include "kesra/i18n.hpp"
#include "kesra/result.hpp"

namespace kesra {

enum class FileKind : std::uint8_t {
    image,
    video,
    audio,
    document,
    spreadsheet,
    presentation,
    ebook,
    executable,
    script,
    package,
    archive,
    compressed,
    installer,
    disk_image,
    font,
    database,
    model,
    text,
    other,
    unknown,
};
inline constexpr std::size_t kFileKindCount = 20;

enum class Confidence : std::uint8_t { certain, likely, unknown };

enum class IdentWarning : std::uint8_t { extension_mismatch, executable, double_extension, macros };

// Wire names: "disk_image", "likely", "double_extension".
std::string_view file_kind_name(FileKind kind);
std::string_view confidence_name(Confidence confidence);
std::string_view ident_warning_name(IdentWarning warning);

// An application suggestion; url is its web page.
struct App {
    Bilingual name;
    std::optional<std::string_view> url;
};

struct Guide {
    Bilingual about;
    std::span<const App> windows;
    std::optional<Bilingual> caution;
};

struct Identification {
    std::string id;                        // "portable_document_format"
    std::string name;                      // "Encrypted Office Document"
    std::optional<std::string> short_name; // "PDF"
    FileKind kind = FileKind::unknown;
    std::string mime;
    std::string extension; // usual extension of the format, without the dot; may be empty
    Confidence confidence = Confidence::unknown;
    std::optional<std::string> file_extension; // of the inspected file's own name, lower-case
    std::vector<IdentWarning> warnings;        // in the order added
    const FormatInfo* archive = nullptr;       // a static catalogue row, or none
    bool zip_container = false;
    std::optional<bool> encrypted; // none while no step has decided it
    const Guide* guide = nullptr;  // static guide data, or none
    std::optional<std::string_view> text_encoding;
    std::optional<std::string> evidence;
    std::optional<std::string_view> reference; // "tika:application/vnd.fdf; pronom:fmt/1500"
};

struct SignatureFormat; // kesra/file_signature.hpp

// A fresh record for one detector format: its id, names, media type, usual extension and kind,
// the given confidence, and nothing else.
Identification ident_from_format(const SignatureFormat& format, Confidence confidence);

// The kind of a lower-case extension without the dot ("png" -> image), or nullopt.
std::optional<FileKind> kind_by_extension(std::string_view extension);

// A reader over an open file that delivers at most `budget` bytes in all. A read asked for when
// the budget is spent delivers nothing and marks the reader exhausted. Seeks cost nothing.
class CappedReader {
public:
    CappedReader(int fd, std::uint64_t budget) : fd_(fd), left_(budget) {}

    // Up to `n` bytes from the current position into `out`; 0 at the end of the file or budget.
    Result<std::size_t> read(char* out, std::size_t n);
    // Reads until `n` bytes, the end of the file or the end of the budget.
    Result<std::string> read_up_to(std::size_t n);
    void seek(std::uint64_t offset) { pos_ = offset; }
    std::uint64_t position() const { return pos_; }
    bool exhausted() const { return exhausted_; }

private:
    int fd_;
    std::uint64_t left_;
    std::uint64_t pos_ = 0;
    bool exhausted_ = false;
};

} // namespace kesra
