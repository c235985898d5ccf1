// Identification: the answer to "What is this file?" as plain data, with its enumerations, the
// bilingual guide types and the kinds by file extension. It stands at the bottom because archive
// errors carry it. Detection itself (magic bytes, containers, text kinds) and the budgeted reader
// live in the identify module.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kesra/archive_format.hpp"
#include "kesra/i18n.hpp"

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

// The kind of a lower-case extension without the dot ("png" -> image), or nullopt.
std::optional<FileKind> kind_by_extension(std::string_view extension);

} // namespace kesra
