// The archive format ids and their catalogue rows: display name, kind, built-in support and the
// outside programs that can read each format. Detection by content lives in the identify module.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace kesra {

// Outside extraction programs; the registry rows live in the tools module.
enum class ToolId : std::uint8_t { seven_zip = 0, un_rar = 1, inno_unp = 2 };

enum class ArchiveFormat : std::uint8_t {
    zip,
    zip_sfx,
    seven_zip,
    seven_zip_sfx,
    rar,
    rar_sfx,
    tar,
    gzip,
    bzip2,
    xz,
    zstd,
    cab,
    msi,
    iso,
    lzh,
    arj,
    nsis,
    inno_setup,
    install_shield,
    wix_burn,
    executable,
    ole_document,
    unknown,
};
inline constexpr std::size_t kArchiveFormatCount = 23;

enum class ArchiveKind : std::uint8_t { archive, compressed, self_extracting, installer, disk_image, not_archive };
enum class BuiltinSupport : std::uint8_t { yes, planned, no };

// One catalogue row. Rows are static: holders keep references, never copies.
struct FormatInfo {
    ArchiveFormat id;
    ArchiveKind kind;
    std::string_view name;
    std::span<const ToolId> tools;
    BuiltinSupport builtin;
};

// The row of a format; any number past the catalogue gives the row of "unknown".
const FormatInfo& format_info(ArchiveFormat format);
const FormatInfo& format_info(unsigned number);

// Wire names ("zip", "seven_zip_sfx", ...) and their reverse; nullopt for any other text.
std::string_view archive_format_name(ArchiveFormat format);
std::optional<ArchiveFormat> archive_format_from_name(std::string_view name);
std::span<const std::string_view> archive_format_names();

std::string_view archive_kind_name(ArchiveKind kind);    // "self_extracting"
std::string_view archive_kind_label(ArchiveKind kind);   // "self-extracting archive"
std::string_view builtin_support_name(BuiltinSupport b); // "yes", "planned", "no"

} // namespace kesra
