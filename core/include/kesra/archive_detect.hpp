// Archive magic detection: which archive, installer or container format a file's first bytes hold,
// with self-extracting executables and installers told apart by the executable's section table and
// the data behind its last section. The catalogue rows themselves are in archive_format.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kesra/archive_format.hpp"
#include "kesra/result.hpp"

namespace kesra {

// The bytes from the absolute `offset` up to `limit` bytes or the end of the file.
Result<std::string> read_head_64k(int fd, std::uint64_t offset, std::size_t limit);

struct PeSections {
    std::vector<std::string> names;  // up to 8 bytes each, cut at the first zero byte
    std::uint64_t overlay_start = 0; // the largest end of a section's raw data
};

// The section table of a PE image in these first bytes, or nullopt when they hold none.
std::optional<PeSections> pe_read_sections(std::string_view head);

// Where the data appended to the PE executable at the start of the open file begins: the largest
// end of its sections' raw data. Nullopt when its first 64 KiB hold no section table or the
// sections end at 0. Extraction asks this of self-extractors; read failures are Io.
Result<std::optional<std::uint64_t>> executable_overlay_start(int fd);

// Where the 7z archive behind a self-extracting executable starts: at the end of its sections, or
// at the first 7z signature header that checks out behind them (a settings block may come first)
// or in its first 8 MiB. Nothing when there is none.
Result<std::optional<std::uint64_t>> seven_zip_sfx_start(int fd);

// Where the archive inside a self-extracting executable of that format starts: the 7z search above
// for a 7z self-extractor, the end of the executable's sections otherwise. This answers the
// extraction's OverlayFinder.
Result<std::optional<std::uint64_t>> self_extractor_start(int fd, ArchiveFormat format);

// The format of an open file; `extension` (lower-case, without the dot) matters only for
// compound files. Read failures are Io.
Result<ArchiveFormat> detect_archive_kind(int fd, std::optional<std::string_view> extension);

// The same for a path, with the extension taken from its last component.
Result<ArchiveFormat> detect_archive_file(const std::filesystem::path& path);

// The display name ("ZIP", "7z") when `paths` is exactly one regular file holding an archive or
// compressed stream that the core reads itself; nothing otherwise.
std::optional<std::string_view> detect_archive_path(std::span<const std::filesystem::path> paths);

} // namespace kesra
