/*
 * Describes the archive formats in constant tables: kind, display label, outside tools and
 * built-in support, plus the wire names. Rows are found by the numeric value of an enum, so the
 * tables and the enums must keep the same order. Returned references and views point into static
 * storage and stay valid for the whole run.
 */
#include "kesra/archive_format.hpp"

#include <array>

#include "util/enum_names.hpp"

namespace kesra {
namespace {

// Same order as kCatalogue below. An entry too many fails to compile, but one too few would leave
// an empty name at the end.
constexpr std::array<std::string_view, kArchiveFormatCount> kFormatNames{
    "zip", "zip_sfx", "seven_zip", "seven_zip_sfx", "rar",  "rar_sfx",    "tar",            "gzip",
    "bzip2", "xz", "zstd", "cab", "msi", "iso", "lzh", "arj", "nsis", "inno_setup", "install_shield",
    "wix_burn", "executable", "ole_document", "unknown",
};

// Named arrays with static storage, because the spans in the catalogue only point at their tools
// and own nothing.
constexpr std::array<ToolId, 1> kSevenZip{ToolId::seven_zip};
constexpr std::array<ToolId, 1> kInnoUnp{ToolId::inno_unp};
constexpr std::span<const ToolId> kNone{};

using K = ArchiveKind;
using B = BuiltinSupport;
using F = ArchiveFormat;

// format_info picks a row by position and does not look at its first field, so a misplaced row
// would describe another format. Self-extracting variants repeat the plain format's label and
// differ in kind: zip and zip_sfx are both "ZIP".
constexpr std::array<FormatInfo, kArchiveFormatCount> kCatalogue{{
    {F::zip, K::archive, "ZIP", kNone, B::yes},
    {F::zip_sfx, K::self_extracting, "ZIP", kNone, B::yes},
    {F::seven_zip, K::archive, "7z", kNone, B::yes},
    {F::seven_zip_sfx, K::self_extracting, "7z", kNone, B::yes},
    {F::rar, K::archive, "RAR", kNone, B::yes},
    {F::rar_sfx, K::self_extracting, "RAR", kNone, B::yes},
    {F::tar, K::archive, "tar", kNone, B::yes},
    {F::gzip, K::compressed, "gzip", kNone, B::yes},
    {F::bzip2, K::compressed, "bzip2", kNone, B::yes},
    {F::xz, K::compressed, "xz", kNone, B::yes},
    {F::zstd, K::compressed, "Zstandard", kNone, B::yes},
    {F::cab, K::archive, "CAB", kNone, B::yes},
    {F::msi, K::installer, "Windows Installer (MSI)", kNone, B::yes},
    {F::iso, K::disk_image, "ISO", kSevenZip, B::no},
    {F::lzh, K::archive, "LZH", kSevenZip, B::no},
    {F::arj, K::archive, "ARJ", kSevenZip, B::no},
    {F::nsis, K::installer, "NSIS", kSevenZip, B::no},
    {F::inno_setup, K::installer, "Inno Setup", kInnoUnp, B::no},
    {F::install_shield, K::installer, "InstallShield", kNone, B::no},
    {F::wix_burn, K::installer, "WiX Burn", kNone, B::no},
    {F::executable, K::not_archive, "Windows executable", kNone, B::no},
    {F::ole_document, K::not_archive, "OLE compound file", kNone, B::no},
    {F::unknown, K::not_archive, "unknown", kNone, B::no},
}};

// Names and labels are both indexed by ArchiveKind: self_extracting is the name, "self-extracting
// archive" the text for people.
constexpr std::array<std::string_view, 6> kKindNames{"archive",   "compressed", "self_extracting",
                                                     "installer", "disk_image", "not_archive"};
constexpr std::array<std::string_view, 6> kKindLabels{"archive",   "compressed file", "self-extracting archive",
                                                      "installer", "disk image",      "not an archive"};
constexpr std::array<std::string_view, 3> kBuiltinNames{"yes", "planned", "no"};

} // namespace

// Any number past the table gets the last row, which must therefore stay the unknown one. With 23
// rows, 22 is unknown itself and 23 or more lands there too.
const FormatInfo& format_info(unsigned number) {
    return number < kCatalogue.size() ? kCatalogue[number] : kCatalogue.back();
}

const FormatInfo& format_info(ArchiveFormat format) { return format_info(static_cast<unsigned>(format)); }

std::string_view archive_format_name(ArchiveFormat format) {
    return detail::enum_name(kFormatNames, format);
}

// "unknown" is a listed name, so it yields ArchiveFormat::unknown and not an empty optional.
std::optional<ArchiveFormat> archive_format_from_name(std::string_view name) {
    return detail::enum_from_name<ArchiveFormat>(kFormatNames, name);
}

std::span<const std::string_view> archive_format_names() { return kFormatNames; }

// These three index without a bounds check, so the value must be a declared enumerator.
std::string_view archive_kind_name(ArchiveKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }
std::string_view archive_kind_label(ArchiveKind kind) { return kKindLabels[static_cast<std::size_t>(kind)]; }
std::string_view builtin_support_name(BuiltinSupport b) { return kBuiltinNames[static_cast<std::size_t>(b)]; }

} // namespace kesra
